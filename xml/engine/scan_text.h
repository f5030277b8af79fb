// Text-scanning primitives shared by the scanner and the construct handlers.
// Owns: skipWhitespace (white space), readUntil (text up to a stop character), skipAndDeliver (white space to
// onWhitespace) and stopByCallback (recording the stop of a callback; entries are called through callbackAs
// of zeb/xml.h). Which construct gathers what, and what an end of input means inside it, is the caller's.
//
// Every routine is resumable: what it gathered stays in the parser's text buffer when the chunk ends, and the
// next call continues from there. None keeps a pointer into the caller's chunk.
#pragma once

#include <cstdint>

struct XmlParser;

// Reads characters while their class has CC_SPACE, appending them to the text buffer when `append` is set,
// and gives the first other character back. 0 once that character is given back (it is the next one read);
// otherwise the reader's status (end of data: the chunk ended inside the white space) or a pool error.
uint32_t skipWhitespace(XmlParser* parser, bool append) noexcept;

// Reads characters up to `stop`, which is consumed and not appended; the others are appended when `append`
// is set. 0 after the stop character; otherwise the reader's or appendChar's status.
uint32_t readUntil(XmlParser* parser, uint32_t stop, bool append) noexcept;

// skipWhitespace gathering when onWhitespace exists; once the white space is complete, gathered text goes
// to onWhitespace(userData, text, length, 0) in one piece however the input was cut, and textLength
// becomes 0. The text buffer must hold nothing else when the skip begins. 0, the skip's status (end of data
// with the white space kept for the next call), or the callback's non-zero status (see stopByCallback).
uint32_t skipAndDeliver(XmlParser* parser) noexcept;

// Every place that calls a callback passes its result through here: a non-zero result is recorded in
// parser->callbackStatus, so that the scanner stops with it even when its low part looks like end of data.
inline uint32_t stopByCallback(XmlParser* parser, uint32_t status) noexcept;

#include "xml/engine/parser_record.h"

inline uint32_t stopByCallback(XmlParser* parser, uint32_t status) noexcept {
  if (status != 0) parser->callbackStatus = status;
  return status;
}
