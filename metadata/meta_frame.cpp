// The metadata utilities module's entry routine (exported as mcn_main by metadata/zebcmutl_main.cpp).
#include "metadata/meta_frame.h"

const ModuleImageInfo* metaMain(HostRecord* host, uint32_t value) noexcept { return MetaFrame::entry(host, value); }
