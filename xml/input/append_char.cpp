// The parser's text buffer from the input side: the three appendChar forms and the choice among them.
// Owns: appendByteChar, appendRefusedChar, appendWideChar, selectAppendChar and the buffer's growth. What is
// gathered and when it is delivered is the scanner's.
//
// Invariant: textLength < textCapacity after every append (a form grows before the bytes it writes would
// reach the capacity), so a buffer is never written past its end, whatever the width of the character.
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "xml/engine/shared_state.h"
#include "xml/input/codepages.h"
#include "xml/input/reader.h"

namespace {

constexpr uint32_t TEXT_INITIAL_CAPACITY = 1024;

// Grows the text buffer, by doubling, until `needed` bytes stay below its capacity. Geometric growth keeps
// a long text linear in its length. 0x80000803 when the size does not fit 32 bits or the pool refuses.
uint32_t growText(XmlParser* parser, uint64_t needed) noexcept {
  uint64_t capacity = parser->textCapacity == 0 ? TEXT_INITIAL_CAPACITY : parser->textCapacity;
  while (capacity <= needed) capacity *= 2;
  if (capacity > UINT32_MAX) return ZEB_NO_MEMORY;
  void* grown = nullptr;
  uint32_t status = hostCall<0, 117>(pxmlHost(), parser->shared->pool, static_cast<void*>(parser->textBuffer),
                                     parser->textCapacity, &grown, static_cast<uint32_t>(capacity), 0u);
  if (status != 0) return status;
  parser->textBuffer = static_cast<char*>(grown);
  parser->textCapacity = static_cast<uint32_t>(capacity);
  return 0;
}

// Makes room for `width` more bytes.
inline uint32_t reserveText(XmlParser* parser, uint32_t width) noexcept {
  uint64_t needed = uint64_t{parser->textLength} + width;
  if (needed < parser->textCapacity) return 0;
  return growText(parser, needed);
}

}  // namespace

uint32_t reserveTextBytes(XmlParser* parser, uint64_t bytes) noexcept {
  uint64_t needed = uint64_t{parser->textLength} + bytes;
  if (needed < parser->textCapacity) return 0;
  return growText(parser, needed);
}

uint32_t appendByteChar(XmlParser* parser, uint32_t ch) noexcept {
  uint32_t status = reserveText(parser, 1);
  if (status != 0) return status;
  parser->textBuffer[parser->textLength++] = static_cast<char>(encodeCodePoint(parser->byteTable, ch));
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

void selectAppendChar(XmlParser* parser) noexcept {
  AppendCharFn form;
  if ((parser->flags & PARSE_WIDE_TEXT) != 0) {
    parser->byteTable = nullptr;
    form = &appendWideChar;
  } else {
    parser->byteTable = encodingTableOf(parser->shared->sessionEncoding);
    form = parser->byteTable != nullptr ? &appendByteChar : &appendRefusedChar;
  }
  if (parser->input != nullptr) parser->input->appendChar = form;
}
