// Character input of a parse: bytes of the current InputState in, one code point with its class word out.
// Owns: feedChunk, detectEncoding, selectReader, switchEncoding, keepEncodingName (reader_feed.cpp); the readers, their
// common tail classify and pushBackChar (reader.cpp); the appendChar forms and selectAppendChar
// (append_char.cpp); readRun, the bulk path for runs of ordinary characters, and peekChar (reader_run.cpp). The
// class tables are xml/input/char_class.h; the input stack xml/input/input_state.h.
//
// Every routine works on the parser's current input (parser->input) and the parser's shared pool; none
// takes a lock. Statuses: 0; ZEB_END_OF_DATA when the chunk is used up (also in the middle of a
// character, which is kept and completed from the next chunk); ZEB_CHARACTER_NOT_ALLOWED for a
// character of class 0, stored all the same; PX_MALFORMED_INPUT for bytes that are no character of the
// encoding (RFC 3629 UTF-8, UCS-4 up to U+10FFFF) or a character cut by the end of the final chunk, with the
// position at its first byte; PX_NO_READER; the host's statuses unchanged.
#pragma once

#include <cstdint>

#include "xml/input/input_state.h"

struct XmlParser;

// Hands the next chunk to the current input. On its first chunk (an empty one counts) the input's position
// starts at 1/1 and, for the document, onStartDocument hears the name of the encoding known at that moment;
// then, while no encoding is known, detection runs on the first four bytes, and the reader is installed.
// 0 when the input is ready to be read; ZEB_END_OF_DATA while detection has fewer than four bytes of a chunk that
// is not the final one (at the final chunk it decides with what there is; an input without a byte is never
// decoded); or an error. `data` is read during the calls of nextChar up to
// the next feedChunk and never kept.
uint32_t feedChunk(XmlParser* parser, const uint8_t* data, uint32_t length, uint32_t final) noexcept;

// Chooses the encoding from the first four bytes (held back across chunks while fewer have arrived; a final
// chunk decides with fewer); byte-order marks are consumed. Internal to feedChunk; 0 or ZEB_END_OF_DATA.
uint32_t detectEncoding(XmlParser* parser) noexcept;

// Installs nextChar (and codePage) for the current input's encoding: 20, 24..27, or any number with a
// decoding table; otherwise PX_NO_READER.
uint32_t selectReader(XmlParser* parser) noexcept;

// The value of the XML declaration's encoding pseudo-attribute, in the parser's internal text form.
// Ignored (0) unless detection chose the encoding. With onXmlDecl registered, the detected encoding's name
// is kept in the input's encodingName first. A name of the detected UTF-16 or UCS-4 family keeps the byte
// order the bytes showed; a name of another family than the bytes' (8-bit, UTF-16, UCS-4) is refused with
// PX_ENCODING_CONTRADICTED, placed at the name (errorLine/errorColumn) and with the name and the family in its
// message (host service 0/144, kind PX_MESSAGE_ENCODING_FAMILY); any other number is installed for the rest of
// the input (characters already given back stay as they are). The host's status for an unknown name.
uint32_t switchEncoding(XmlParser* parser, const char* name, uint32_t length) noexcept;

// Keeps the name of the encoding `s` is read in now (the host's form 6, else form 3) in the parser's internal
// text form in s->encodingName, replacing the name held before: the name the declaration event reports.
// 0, or ZEB_NO_MEMORY or the host's status with the old name kept.
uint32_t keepEncodingName(XmlParser* parser, InputState* s) noexcept;

// The readers (NextCharFn). A reader never delivers CR: CR and CR LF become one LF, counted as one line end.
uint32_t readUtf8(XmlParser* parser, uint32_t* ch, uint32_t* charClass) noexcept;
uint32_t readUtf16Le(XmlParser* parser, uint32_t* ch, uint32_t* charClass) noexcept;
uint32_t readUtf16Be(XmlParser* parser, uint32_t* ch, uint32_t* charClass) noexcept;
uint32_t readUcs4Le(XmlParser* parser, uint32_t* ch, uint32_t* charClass) noexcept;
uint32_t readUcs4Be(XmlParser* parser, uint32_t* ch, uint32_t* charClass) noexcept;
uint32_t readSingleByte(XmlParser* parser, uint32_t* ch, uint32_t* charClass) noexcept;

// Stands in the pushback stack for bytes that are no character: reading it answers PX_MALFORMED_INPUT without
// moving the position. Above every code point, and not NO_PEEK.
constexpr uint32_t PUSHBACK_MALFORMED = 0xFFFFFFFEu;

// Gives a character back to the current input; it is read again (last in, first out) before any byte.
// Moves the position back (an LF: one line up, to the column it stood at when it is the last LF delivered,
// else column 1; anything else: one column left, never below 1). 0, or the host's
// status when the stack cannot grow (nothing pushed then).
uint32_t pushBackChar(XmlParser* parser, uint32_t ch) noexcept;

// The appendChar forms (AppendCharFn), each appending one code point to the parser's text buffer, which
// grows by doubling through the shared pool (ZEB_NO_MEMORY when it cannot):
//  - byte form: one byte through the session encoding's EncodingTable (parser->byteTable); a character the
//    table lacks is refused (refuseSessionChar), never stored as the table's byte 0x00;
//  - refusing form (no table for the session encoding): stores nothing, ZEB_UNSUPPORTED;
//  - 16-bit form (PARSE_WIDE_TEXT): one UTF-16 big-endian code unit, or a surrogate pair above U+FFFF;
//  - UTF-8 form (a UTF-8 session without PARSE_WIDE_TEXT): the character's one to four UTF-8 bytes, so that
//    names compare byte for byte exactly as their characters do.
// Writes `ch` (at most U+10FFFF) as UTF-16 big-endian: one unit, or a surrogate pair above U+FFFF. Returns the
// bytes written, 2 or 4.
inline uint32_t putWideChar(uint8_t* out, uint32_t ch) noexcept {
  if (ch <= 0xFFFF) {
    out[0] = static_cast<uint8_t>(ch >> 8);
    out[1] = static_cast<uint8_t>(ch);
    return 2;
  }
  uint32_t high = 0xD800 + ((ch - 0x10000) >> 10);
  uint32_t low = 0xDC00 + ((ch - 0x10000) & 0x3FF);
  out[0] = static_cast<uint8_t>(high >> 8);
  out[1] = static_cast<uint8_t>(high);
  out[2] = static_cast<uint8_t>(low >> 8);
  out[3] = static_cast<uint8_t>(low);
  return 4;
}

// The bytes of `ch` (at most U+10FFFF) in UTF-8, 1 to 4.
inline uint32_t utf8Width(uint32_t ch) noexcept { return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4; }
// Writes `ch` (at most U+10FFFF; a surrogate is never handed on) in UTF-8. Returns the bytes written.
inline uint32_t putUtf8Char(uint8_t* out, uint32_t ch) noexcept {
  if (ch < 0x80) {
    out[0] = static_cast<uint8_t>(ch);
    return 1;
  }
  if (ch < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (ch >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (ch & 0x3F));
    return 2;
  }
  if (ch < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (ch >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((ch >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (ch & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (ch >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((ch >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((ch >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (ch & 0x3F));
  return 4;
}

uint32_t appendByteChar(XmlParser* parser, uint32_t ch) noexcept;
// PX_NOT_IN_SESSION_ENCODING for `ch`, which the session encoding lacks, with a message naming the character and
// the encoding (host service 0/144; its own status when it builds one). Nothing is appended.
uint32_t refuseSessionChar(XmlParser* parser, uint32_t ch) noexcept;
uint32_t appendRefusedChar(XmlParser* parser, uint32_t ch) noexcept;
uint32_t appendWideChar(XmlParser* parser, uint32_t ch) noexcept;
uint32_t appendUtf8Char(XmlParser* parser, uint32_t ch) noexcept;

// The characters of `length` bytes of text in the input's text form (as its appendChar writes them): bytes of a
// single-byte session, UTF-8 lead bytes, 16-bit units that are no trailing surrogate. For placing a fault at the
// start of a name the reader has just passed, never on the way of a parse.
inline uint32_t charactersIn(const InputState* s, const char* text, uint32_t length) noexcept {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  uint32_t count = 0;
  if (s->appendChar == &appendWideChar) {
    for (uint32_t i = 0; i + 1 < length; i += 2) count += (bytes[i] & 0xFC) != 0xDC ? 1 : 0;
  } else if (s->appendChar == &appendUtf8Char) {
    for (uint32_t i = 0; i < length; ++i) count += (bytes[i] & 0xC0) != 0x80 ? 1 : 0;
  } else {
    count = length;
  }
  return count;
}
// Where the `characters` characters just read began, on the reader's line (they hold no line end).
inline void placeBefore(const InputState* s, uint32_t characters, uint32_t* line, uint32_t* column) noexcept {
  *line = s->line;
  *column = s->column > characters ? s->column - characters : 1;
}

// Makes room for `bytes` more bytes after textLength in the text buffer (doubling, as the forms grow it).
// 0 or ZEB_NO_MEMORY with the buffer unchanged.
uint32_t reserveTextBytes(XmlParser* parser, uint64_t bytes) noexcept;

// The ASCII characters that end a run of readRun. CR always does (its folding is the reader's), and so does
// every control character XML refuses (the reader reports it), so that a run looks at one table per ASCII
// character and at class words only above ASCII.
constexpr uint32_t RUN_WIDE_STOPS = 6;   // printable stops a run can test sixteen bytes at a time for
struct RunStops {
  uint8_t ascii[128];
  uint8_t lane[256];   // by byte: 0 where a UTF-8 byte is one such character that is no LF (the fast lane)
  uint8_t printableCount;                  // stops from 0x20 to 0x7F, when at most RUN_WIDE_STOPS; else 0xFF
  uint8_t printable[RUN_WIDE_STOPS];
};
constexpr void finishRunStops(RunStops& stops) noexcept {
  for (uint32_t b = 0; b < 256; ++b) stops.lane[b] = b >= 0x80 || b == 0x0A || stops.ascii[b] != 0 ? 1 : 0;
  uint32_t count = 0;
  for (uint32_t c = 0x20; c < 0x80; ++c) {
    if (stops.ascii[c] == 0) continue;
    if (count < RUN_WIDE_STOPS) stops.printable[count] = static_cast<uint8_t>(c);
    ++count;
  }
  stops.printableCount = count <= RUN_WIDE_STOPS ? static_cast<uint8_t>(count) : 0xFF;
}
template <typename... Stop>
constexpr RunStops runStops(Stop... stop) noexcept {
  RunStops stops{};
  for (uint32_t c = 0; c < 0x20; ++c) stops.ascii[c] = c == 0x09 || c == 0x0A ? 0 : 1;
  ((stops.ascii[static_cast<uint8_t>(stop) & 0x7F] = 1), ...);
  finishRunStops(stops);
  return stops;
}
// The same for names: every ASCII character that is no name character ends the run too (letters, digits, '.',
// '-', '_' and ':' are the ASCII name characters; a caller that splits at ':' names it).
template <typename... Stop>
constexpr RunStops nameRunStops(Stop... stop) noexcept {
  RunStops stops = runStops(stop...);
  for (uint32_t c = 0; c < 0x80; ++c) {
    bool nameChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_' || c == ':';
    if (!nameChar) stops.ascii[c] = 1;
  }
  finishRunStops(stops);
  return stops;
}

// The same for white space: every ASCII character but TAB, LF and the blank ends the run.
constexpr RunStops spaceRunStops() noexcept {
  RunStops stops = runStops();
  for (uint32_t c = 0; c < 0x80; ++c) {
    if (c != 0x09 && c != 0x0A && c != 0x20) stops.ascii[c] = 1;
  }
  finishRunStops(stops);
  return stops;
}

// What readRun does with the characters of a run.
constexpr uint32_t RUN_APPEND = 0;   // appends each as appendChar would
constexpr uint32_t RUN_BLANKS = 1;   // appends each, white space (CC_SPACE) as a blank: attribute values
constexpr uint32_t RUN_SKIP = 2;     // appends nothing
constexpr uint32_t RUN_SPLIT_NAME = 3;   // appends each but ':', whose place in the text is kept in colonOffset,
                                         // as a qualified name is read (a second colon: COLON_SEVERAL)

// colonOffset once a name being read has shown more than one colon: no split is right for it, and the name
// reader refuses it. (A first colon is never at offset 0: with namespaces a name cannot start with one.) Two
// colons give COLON_SEVERAL, each further one a value one lower, down to COLON_MANY: all above every length a
// name can have, and the count says where the refused name began.
constexpr uint32_t COLON_SEVERAL = 0xFFFFFFFFu;
constexpr uint32_t COLON_MANY = 0xFFFF0000u;
inline uint32_t colonOffsetAfter(uint32_t colonOffset, uint32_t length) noexcept {
  if (colonOffset == 0) return length;
  if (colonOffset < COLON_MANY) return COLON_SEVERAL;
  return colonOffset > COLON_MANY ? colonOffset - 1 : colonOffset;
}
// The colons of a name read with `colonOffset` (they are not stored with it).
inline uint32_t colonsOf(uint32_t colonOffset) noexcept {
  if (colonOffset == 0) return 0;
  return colonOffset < COLON_MANY ? 1 : 2 + (COLON_SEVERAL - colonOffset);
}

// The bulk path beside nextChar: consumes the characters of the current chunk, one after the other, while each
// is an ASCII character not marked in `stops`, or above ASCII with a class word that has a bit of `classMask`;
// *count says how many (0 is an answer: the caller goes on with nextChar). The characters, their positions and
// the appended text are what nextChar and appendChar would give for them; a run also stops wherever the reader
// must decide itself (pushed-back characters, a pending CR, a character cut by the chunk or not well formed,
// UCS-4 input, the refusing append form), so a caller always reads the character after a run with nextChar.
// 0, or the text buffer's growth status with the characters before it consumed and counted.
uint32_t readRun(XmlParser* parser, const RunStops& stops, uint32_t classMask, uint32_t mode,
                 uint32_t* count) noexcept;

// The next character of `input` without consuming it, where knowing it needs no decision of the reader: the
// top of the pushback stack, or a character whose bytes are all in the chunk and that is neither CR (folding),
// nor an LF that a pending CR drops, nor NUL (the NUL option), nor a character the reader refuses (class 0);
// otherwise NO_PEEK. A caller that sees a character
// it does not take leaves it where it is, as a read followed by pushBackChar would (for any character but LF,
// whose give-back moves the column to 1).
constexpr uint32_t NO_PEEK = 0xFFFFFFFFu;
uint32_t peekCharAnyForm(const InputState* input) noexcept;
inline uint32_t peekChar(const InputState* input) noexcept {
  // Printable ASCII, TAB and LF in UTF-8, the common case, need no table.
  if (input->pushbackCount == 0 && input->partialCount == 0 && input->remaining != 0 && input->nextChar == &readUtf8) {
    uint32_t byte = *input->data;
    if ((byte >= 0x20 && byte < 0x7F) || byte == 0x09 || (byte == 0x0A && input->afterCR == 0)) return byte;
  }
  return peekCharAnyForm(input);
}

// Picks the form for the parser's flags and session encoding, sets parser->byteTable and installs the form
// in the current input (inputs pushed later take it over).
void selectAppendChar(XmlParser* parser) noexcept;

// A well-formed shortest-form UTF-8 sequence of two to four bytes at p (p < end, *p above ASCII): its width with
// the character, or 0 when the bytes are anything else or the chunk cuts them (the reader's own way with them
// applies then). The fast paths that decode where the bytes lie use this one routine.
inline uint32_t decodeUtf8AboveAscii(const uint8_t* p, const uint8_t* end, uint32_t* ch) noexcept {
  uint32_t lead = p[0];
  auto trail = [](uint32_t b) { return (b & 0xC0) == 0x80; };
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (end - p < 2 || !trail(p[1])) return 0;
    *ch = ((lead & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (end - p < 3 || !trail(p[1]) || !trail(p[2])) return 0;
    uint32_t value = ((lead & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3F);
    if (value < 0x800) return 0;   // an overlong form
    *ch = value;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (end - p < 4 || !trail(p[1]) || !trail(p[2]) || !trail(p[3])) return 0;
    uint32_t value = ((lead & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3F);
    if (value < 0x10000 || value > 0x10FFFF) return 0;
    *ch = value;
    return 4;
  }
  return 0;
}
