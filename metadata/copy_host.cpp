// The metadata utilities' side of the escaping sources they share with the parser module: their host
// record, whose anchor slot holds their own copy of the constants.
#include "common/escape.h"
#include "metadata/meta_frame.h"

HostRecord* cmutl::copyHost() noexcept { return metaHost(); }
