// The parser's character read with its most common case in line.
// Owns: readChar. The readers themselves are xml/input/reader.h.
#pragma once

#include <cstdint>

#include "xml/engine/parser_record.h"
#include "xml/input/char_class.h"
#include "xml/input/input_state.h"
#include "xml/input/reader.h"

// The current input's nextChar, except that printable ASCII, TAB and LF of a UTF-8 input with nothing pending
// (no pushed-back character, no partial sequence, no CR whose LF is to be dropped) are taken here without a
// call: such a character needs no folding, no NUL option and is always allowed, so the result is the reader's
// own.
inline uint32_t readChar(XmlParser* parser, uint32_t* ch, uint32_t* charClass) noexcept {
  InputState* s = parser->input;
  if (s->nextChar == &readUtf8 && s->pushbackCount == 0 && s->partialCount == 0 && s->remaining != 0) {
    uint32_t byte = *s->data;
    if ((byte >= 0x20 && byte < 0x7F) || byte == 0x09 || (byte == 0x0A && s->afterCR == 0)) {
      ++s->data;
      --s->remaining;
      if (byte == 0x0A) {
        s->lineEndColumn = s->column;
        ++s->line;
        s->column = 1;
      } else {
        ++s->column;
      }
      s->afterCR = 0;
      *ch = byte;
      *charClass = AsciiClassTable[byte];
      return 0;
    }
  }
  return s->nextChar(parser, ch, charClass);
}
