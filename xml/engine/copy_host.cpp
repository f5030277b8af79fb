// The parser module's side of the sources it shares with the metadata utilities: its host record.
#include "common/escape.h"
#include "xml/engine/pxml_frame.h"

HostRecord* pxml::copyHost() noexcept { return pxmlHost(); }
