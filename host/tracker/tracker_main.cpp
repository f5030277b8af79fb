// The one exported symbol of zebdtdtd.so.
#include "host/tracker/tracker_frame.h"

extern "C" __attribute__((visibility("default"))) const ModuleImageInfo* mcn_main(HostRecord* host, uint32_t value) {
  return dtdtdMain(host, value);
}
