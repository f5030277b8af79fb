// The parser module's factory routines shared with the parser operations (which arrive with the parser).
// Owns: fillParserTemplate, freeParserRecord.
#pragma once

#include <cstdint>

#include "zeb/host.h"
#include "zeb/xml.h"

// Fills the 13 operation slots copied into every new parser (slot 9 stays null).
void fillParserTemplate(ParserOps* ops) noexcept;
// Frees one parser record and everything it owns, without touching any tracker.
uint32_t freeParserRecord(MemoryPool* pool, XmlParser* parser) noexcept;
