// The routines the factory takes from the parser handle: the operation template and the release of a parser.
// Owns: the declarations of fillParserTemplate and freeParserRecord (defined in xml/engine/parser.cpp).
#pragma once

#include <cstdint>

#include "zeb/host.h"
#include "zeb/xml.h"

struct SharedParserState;

// Fills the 13 operation slots copied into every new parser (slot 9 stays null) and pullParseFn, the slot 1
// of parsers with an input source (xml/engine/parser.cpp).
void fillParserTemplate(SharedParserState* state) noexcept;
// Frees one parser record and everything it owns, without touching any tracker (xml/engine/parser.cpp).
uint32_t freeParserRecord(MemoryPool* pool, XmlParser* parser) noexcept;
