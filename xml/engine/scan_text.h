// Text-scanning primitives shared by the scanner and the construct handlers.
// Owns: skipWhitespace (white space), readUntil (text up to a stop character), skipAndDeliver (white space to
// onWhitespace), measureTextInPlace, widenTextInPlace, measureText16InPlace and copyText16InPlace (character data
// where it lies in a UTF-8 or UTF-16 chunk) and
// stopByCallback (recording the stop of a callback; entries are called through callbackAs of zeb/xml.h). Which
// construct gathers what, and what an end of input means inside it, is the caller's.
//
// Every routine but the two in-place ones is resumable: what it gathered stays in the parser's text buffer when
// the chunk ends, and the next call continues from there. None keeps a pointer into the caller's chunk.
#pragma once

#include <cstdint>

struct XmlParser;
struct InputState;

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

// Character data that lies whole in the chunk of a UTF-8 input with nothing pending (no pushed-back character,
// partial sequence or pending CR), from the next byte up to the '<' after it. The text must hold nothing the
// reader or the character-data construct decides one character at a time: no '&', no CR, no "]]>", no byte that
// is not well-formed UTF-8, no character the reader refuses. Then its characters are exactly its bytes, and
// `end` is the '<'; line, column and lineEndColumn are the input's position there, as reading the characters one
// by one would leave it. False when any of that fails or the chunk ends first (nothing is consumed either way:
// the input is only looked at).
struct TextInPlace {
  const uint8_t* end;
  uint32_t line;
  uint32_t column;
  uint32_t lineEndColumn;
};
bool measureTextInPlace(const InputState* input, TextInPlace* text) noexcept;

// The characters of such a text (`length` bytes at `text`, as measureTextInPlace accepted them) in the wide form,
// written at `out`, which has room for 2 * length bytes; returns the bytes written.
uint32_t widenTextInPlace(const uint8_t* text, uint32_t length, uint8_t* out) noexcept;

// The same for a UTF-16 input of either byte order: character data up to the '<' after it, whole in the chunk,
// with no '&', CR, "]]>", lone surrogate or character the reader refuses.
bool measureText16InPlace(const InputState* input, TextInPlace* text) noexcept;

// The characters of such a text (`length` bytes at `text`, big-endian units when `big`) written at `out` in the
// wide form (`wide`: room for `length` bytes) or in UTF-8 (room for 3 * length / 2 bytes); returns the bytes
// written.
uint32_t copyText16InPlace(const uint8_t* text, uint32_t length, bool big, bool wide, uint8_t* out) noexcept;

// Every place that calls a callback passes its result through here: a non-zero result is recorded in
// parser->callbackStatus, so that the scanner stops with it even when its low part looks like end of data.
inline uint32_t stopByCallback(XmlParser* parser, uint32_t status) noexcept;

#include "xml/engine/parser_record.h"

inline uint32_t stopByCallback(XmlParser* parser, uint32_t status) noexcept {
  if (status != 0) parser->callbackStatus = status;
  return status;
}
