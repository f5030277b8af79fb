// The parser module's diagnostic event printer: factory slot 1.
// Owns: printEvents, the file-backed pull source it parses from and the per-call printer state.
#pragma once

#include <cstdint>

#include "zeb/xml.h"

// Parses the request's input file with a parser of `factory` and prints one line per parse event through
// the host print routine. Returns the parse status, or the status of the setup step that failed;
// ZEB_UNSUPPORTED without a factory, an input or an output.
uint32_t printEvents(ParserFactory* factory, const PrintRequest* request) noexcept;
