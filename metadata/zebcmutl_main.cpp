// The one exported symbol of zebcmutl.so.
#include "metadata/meta_frame.h"

extern "C" __attribute__((visibility("default"))) const ModuleImageInfo* mcn_main(HostRecord* host, uint32_t value) {
  return metaMain(host, value);
}
