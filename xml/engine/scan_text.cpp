// Text-scanning primitives shared by the scanner and the construct handlers.
// Owns: skipWhitespace, readUntil, skipAndDeliver. Contracts in xml/engine/scan_text.h.
#include "xml/engine/scan_text.h"

#include "xml/engine/parser_record.h"
#include "xml/input/char_class.h"
#include "xml/input/read_char.h"
#include "xml/input/reader.h"

uint32_t skipWhitespace(XmlParser* parser, bool append) noexcept {
  // Blanks in runs (indentation, line ends); the character after them is mostly seen rather than read and
  // given back. A seen LF is read: giving it back would move the column.
  static constexpr RunStops SPACE_STOPS = spaceRunStops();
  for (;;) {
    uint32_t next = peekChar(parser->input);
    if (next != NO_PEEK && next != 0x0A && (next > 0x7F || (AsciiClassTable[next] & CC_SPACE) == 0)) return 0;
    uint32_t run = 0;
    uint32_t status = readRun(parser, SPACE_STOPS, CC_SPACE, append ? RUN_APPEND : RUN_SKIP, &run);
    if (status != 0) return status;
    next = peekChar(parser->input);
    if (next != NO_PEEK && next != 0x0A && (next > 0x7F || (AsciiClassTable[next] & CC_SPACE) == 0)) return 0;
    uint32_t ch = 0;
    uint32_t charClass = 0;
    status = readChar(parser, &ch, &charClass);
    if (status != 0) return status;
    if ((charClass & CC_SPACE) == 0) return pushBackChar(parser, ch);
    if (append) {
      status = parser->input->appendChar(parser, ch);
      if (status != 0) return status;
    }
  }
}

uint32_t readUntil(XmlParser* parser, uint32_t stop, bool append) noexcept {
  for (;;) {
    uint32_t ch = 0;
    uint32_t charClass = 0;
    uint32_t status = readChar(parser, &ch, &charClass);
    if (status != 0) return status;
    if (ch == stop) return 0;
    if (append) {
      status = parser->input->appendChar(parser, ch);
      if (status != 0) return status;
    }
  }
}

uint32_t skipAndDeliver(XmlParser* parser) noexcept {
  auto onWhitespace = callbackAs<DOC_WHITESPACE>(parser->documentCallbacks);
  uint32_t status = skipWhitespace(parser, onWhitespace != nullptr);
  if (status != 0) return status;
  if (onWhitespace == nullptr || parser->textLength == 0) return 0;
  uint32_t length = parser->textLength;
  parser->textLength = 0;
  return stopByCallback(parser, onWhitespace(parser->userData, parser->textBuffer, length, 0));
}
