// The tracker service module's entry routine (exported as mcn_main by host/tracker/tracker_main.cpp).
#include "host/tracker/tracker_frame.h"

const ModuleImageInfo* dtdtdMain(HostRecord* host, uint32_t value) noexcept { return DtdtdFrame::entry(host, value); }
