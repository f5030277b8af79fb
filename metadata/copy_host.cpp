// The metadata utilities' side of the escaping sources they share with the parser module: their host
// record, whose anchor slot holds their own copy of the constants.
#include "metadata/meta_frame.h"
#include "xml/engine/escape.h"

HostRecord* cmutl::copyHost() noexcept { return metaHost(); }
