// The web client module's entry routine (exported as mcn_main by web/zebhttpu_main.cpp).
#include "web/web_frame.h"

const ModuleImageInfo* webMain(HostRecord* host, uint32_t value) noexcept { return WebFrame::entry(host, value); }
