// Text-scanning primitives shared by the scanner and the construct handlers.
// Owns: skipWhitespace, readUntil, skipAndDeliver. Contracts in xml/engine/scan_text.h.
#include "xml/engine/scan_text.h"

#include "xml/engine/parser_record.h"
#include "xml/input/char_class.h"
#include "xml/input/read_char.h"
#include "xml/input/reader.h"

namespace {

// White space that nothing gathers, in a UTF-8 chunk with nothing pending, consumed here byte by byte as
// readChar would read it (the white space inside tags is mostly a few blanks or a line end and tabs: a run
// costs more to set up than it saves). True when the character after it is printable ASCII that is no white
// space, left unread; false when the general loop must go on from where this stopped.
bool skipPlainBlanks(InputState* s) noexcept {
  if (s->nextChar != &readUtf8 || s->pushbackCount != 0 || s->partialCount != 0 || s->afterCR != 0 ||
      s->remaining == 0) {
    return false;
  }
  const uint8_t* p = s->data;
  if (*p > 0x20 && *p < 0x7F) return true;   // mostly no white space at all: a tag's end, '=' or a value
  const uint8_t* end = p + s->remaining;
  uint32_t line = s->line;
  uint32_t column = s->column;
  uint32_t lineEndColumn = s->lineEndColumn;
  for (; p != end; ++p) {
    if (*p == 0x20 || *p == 0x09) {
      ++column;
    } else if (*p == 0x0A) {
      lineEndColumn = column;
      ++line;
      column = 1;
    } else {
      break;
    }
  }
  s->remaining -= static_cast<uint32_t>(p - s->data);
  s->data = p;
  s->line = line;
  s->column = column;
  s->lineEndColumn = lineEndColumn;
  return p != end && *p > 0x20 && *p < 0x7F;
}

}  // namespace

uint32_t skipWhitespace(XmlParser* parser, bool append) noexcept {
  if (!append && skipPlainBlanks(parser->input)) return 0;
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
