// The parser module's entry routine (exported as mcn_main by xml/zebpxml_main.cpp).
#include "xml/engine/pxml_frame.h"

const ModuleImageInfo* pxmlMain(HostRecord* host, uint32_t value) noexcept { return PxmlFrame::entry(host, value); }
