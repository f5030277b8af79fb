// The one exported symbol of zebhttpu.so.
#include "web/web_frame.h"

extern "C" __attribute__((visibility("default"))) const ModuleImageInfo* mcn_main(HostRecord* host, uint32_t value) {
  return webMain(host, value);
}
