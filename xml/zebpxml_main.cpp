// The one exported symbol of zebpxml.so.
#include "xml/engine/pxml_frame.h"

extern "C" __attribute__((visibility("default"))) const ModuleImageInfo* mcn_main(HostRecord* host, uint32_t value) {
  return pxmlMain(host, value);
}
