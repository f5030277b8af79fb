// The parser's text buffer from the input side: the appendChar forms and the choice among them.
// Owns: appendByteChar, appendRefusedChar, appendWideChar, appendUtf8Char, selectAppendChar and the buffer's
// growth. What is gathered and when it is delivered is the scanner's.
//
// Invariant: textLength < textCapacity after every append (a form grows before the bytes it writes would
// reach the capacity), so a buffer is never written past its end, whatever the width of the character.
#include "common/codepages.h"
#include "common/shared_state.h"
#include "frame/grow.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "xml/input/reader.h"

namespace {

constexpr uint32_t TEXT_INITIAL_CAPACITY = 1024;
// 0/144 kind of PX_NOT_IN_SESSION_ENCODING: the character as "U+XXXX", the session encoding's number and,
// when the host has one, its name.
constexpr uint32_t SESSION_CHAR_MESSAGE_KIND = 4;

// Grows the text buffer until `needed` bytes stay below its capacity. ZEB_NO_MEMORY when the size does not
// fit 32 bits or the pool refuses.
uint32_t growText(XmlParser* parser, uint64_t needed) noexcept {
  return growArray(pxmlHost(), parser->shared->pool, &parser->textBuffer, &parser->textCapacity, needed + 1,
                   TEXT_INITIAL_CAPACITY);
}

// Makes room for `width` more bytes.
inline uint32_t reserveText(XmlParser* parser, uint32_t width) noexcept {
  uint64_t needed = uint64_t{parser->textLength} + width;
  if (needed < parser->textCapacity) return 0;
  return growText(parser, needed);
}

}  // namespace

uint32_t refuseSessionChar(XmlParser* parser, uint32_t ch) noexcept {
  HostRecord* host = pxmlHost();
  uint32_t encoding = parser->shared->sessionEncoding;
  // "U+" and four to six hexadecimal digits, as characters are named.
  char character[8] = {'U', '+'};
  uint32_t digits = ch > 0xFFFFF ? 6 : ch > 0xFFFF ? 5 : 4;
  for (uint32_t i = 0; i < digits; ++i) {
    character[2 + i] = "0123456789ABCDEF"[(ch >> (4 * (digits - 1 - i))) & 0xF];
  }
  uint32_t characterLength = 2 + digits;
  char name[32];
  uint32_t nameLength = sizeof name;
  if (hostCall<21, 7>(host, encoding, ENC_FORM_STANDARD, name, &nameLength) != 0) nameLength = 0;
  const MessageArg args[3] = {{MSG_TEXT, characterLength, character, 0},
                              {MSG_NUMBER, 0, nullptr, encoding},
                              {MSG_TEXT, nameLength, name, 0}};
  uint32_t status = hostCall<0, 144>(host, PX_NOT_IN_SESSION_ENCODING, SESSION_CHAR_MESSAGE_KIND,
                                     nameLength != 0 ? 3u : 2u, static_cast<const MessageArg*>(args));
  return status != 0 ? status : PX_NOT_IN_SESSION_ENCODING;
}

uint32_t reserveTextBytes(XmlParser* parser, uint64_t bytes) noexcept {
  uint64_t needed = uint64_t{parser->textLength} + bytes;
  if (needed < parser->textCapacity) return 0;
  return growText(parser, needed);
}

uint32_t appendByteChar(XmlParser* parser, uint32_t ch) noexcept {
  uint8_t byte = encodeCodePoint(parser->byteTable, ch);
  // Byte 0 is the table's answer for a character it lacks (NUL itself never reaches the text).
  if (byte == 0 && ch != 0) return refuseSessionChar(parser, ch);
  uint32_t status = reserveText(parser, 1);
  if (status != 0) return status;
  parser->textBuffer[parser->textLength++] = static_cast<char>(byte);
  return 0;
}

uint32_t appendRefusedChar(XmlParser* parser, uint32_t) noexcept {
  uint32_t status = reserveText(parser, 1);
  if (status != 0) return status;
  return ZEB_UNSUPPORTED;   // the session encoding has no byte for any character
}

uint32_t appendWideChar(XmlParser* parser, uint32_t ch) noexcept {
  if (ch > 0x10FFFF) ch = 0xFFFD;
  // A pair needs four bytes: reserving for the pair, not for one unit, keeps the second unit inside.
  uint32_t width = ch > 0xFFFF ? 4 : 2;
  uint32_t status = reserveText(parser, width);
  if (status != 0) return status;
  putWideChar(reinterpret_cast<uint8_t*>(parser->textBuffer + parser->textLength), ch);
  parser->textLength += width;
  return 0;
}

uint32_t appendUtf8Char(XmlParser* parser, uint32_t ch) noexcept {
  if (ch > 0x10FFFF) ch = 0xFFFD;
  uint32_t status = reserveText(parser, utf8Width(ch));
  if (status != 0) return status;
  parser->textLength += putUtf8Char(reinterpret_cast<uint8_t*>(parser->textBuffer + parser->textLength), ch);
  return 0;
}

void selectAppendChar(XmlParser* parser) noexcept {
  AppendCharFn form;
  if ((parser->flags & PARSE_WIDE_TEXT) != 0) {
    parser->byteTable = nullptr;
    form = &appendWideChar;
  } else if (parser->shared->sessionEncoding == ENC_UTF8) {
    // A UTF-8 session has no byte table: its text is every character's UTF-8 bytes, which lose nothing.
    parser->byteTable = nullptr;
    form = &appendUtf8Char;
  } else {
    parser->byteTable = encodingTableOf(parser->shared->sessionEncoding);
    form = parser->byteTable != nullptr ? &appendByteChar : &appendRefusedChar;
  }
  if (parser->input != nullptr) parser->input->appendChar = form;
}
