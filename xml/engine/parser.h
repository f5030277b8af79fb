// The parser handle: creation from options, the operations of its table, reset, destroy and release.
// Owns: newParser, initialiseParser, destroyNow and the routines of slots 1-3 and 5-8 (parser.cpp: creation,
// the template, the queries, reset, destroy and freeing; parser_ops.cpp: parse, parseFromSource, checkNames).
// Slot 0 is common/escape.h, slots 4 and 10-12 xml/engine/tree.h; the scanner behind parse is
// xml/engine/scanner.h.
//
// Re-entry: while parse, parseFromSource or checkNames runs, the caller's callbacks (and an input source's
// operations) may ask the queries of the parser, but parse, reset and checkNames of the same parser are
// refused with PARSER_BUSY and nothing changes; destroy is noted and done when the running operation returns
// (which then returns its own status, the parser gone).
#pragma once

#include <cstdint>

#include "zeb/status.h"
#include "zeb/xml.h"

struct SharedParserState;

// The answer to parse, reset or checkNames of a parser from inside one of its own operations.
constexpr uint32_t PARSER_BUSY = ZEB_BAD_ARGUMENT;

// The body of createParser once the factory has been found live: a zero-filled record from the shared pool,
// initialised from `options` (null: all fields 0) and registered in the factory's parser tracker. 0,
// ZEB_NO_MEMORY (also when the registration fails), or the status of initialisation; on failure nothing of the
// parser is left and *parserOut is null.
uint32_t newParser(SharedParserState* state, ParserFactory* factory, const ParserOptions* options,
                   XmlParser** parserOut) noexcept;

// Initialising from options (creation and reset), on a record whose document state is empty: base frame,
// flags and userData, the base copy, the document input, the text buffer, the text form, the xml binding,
// the operation table, the input encoding and callbacks, the input source. 0, ZEB_NO_MEMORY or a pool status;
// on failure what was made stays in the record, for freeParserRecord or the next reset.
uint32_t initialiseParser(XmlParser* parser, const ParserOptions* options) noexcept;

// Removes the parser from its factory's tracker (without the tracker's clean-up routine) and frees it. When
// the tracker does not hold it (the factory's release took it first), its status comes back and nothing is
// freed here.
uint32_t destroyNow(XmlParser* parser) noexcept;

// The slots.
uint32_t pushParse(XmlParser* parser, const uint8_t* data, uint32_t length, uint32_t isFinal) noexcept;   // 1
// Slot 1 of a parser with an input source; the data arguments are not used.
uint32_t parseFromSource(XmlParser* parser, const uint8_t* unused, uint32_t unusedLength,
                         uint32_t unusedFinal) noexcept;
uint32_t getColumn(XmlParser* parser) noexcept;                                                        // 2
uint32_t getBase(XmlParser* parser, const char** text, uint32_t* length) noexcept;                     // 3
uint32_t getLine(XmlParser* parser) noexcept;                                                          // 5
uint32_t checkNames(XmlParser* parser, const ListEntry* declared, const ListEntry* used) noexcept;     // 6
uint32_t resetParser(XmlParser* parser, const ParserOptions* options) noexcept;                        // 7
uint32_t destroyParser(XmlParser* parser) noexcept;                                                    // 8
