// The readers of the character input: one decoder per encoding family, their common tail (line-end
// folding, the NUL option, class lookup, position), the pushback stack and reader selection.
// Owns: readUtf8, readUtf16Le/Be, readUcs4Le/Be, readSingleByte, classify, pushBackChar, selectReader.
// Chunks, detection and the declared-encoding switch are reader_feed.cpp's.
//
// Invariants every decoder keeps: a character cut by the end of a chunk lives in partialValue /
// partialCount (utf8Length for UTF-8) and nowhere else, so the next chunk continues it; nothing is
// allocated; each byte is looked at once. A decoder answers 0 with a character, ZEB_END_OF_DATA when the
// chunk ends before one is complete, or PX_MALFORMED_INPUT for bytes that are no character (also a character
// cut by the end of the final chunk). A malformed sequence leaves the position at its first byte, whichever
// chunk that byte came in, since a position moves only when a character is complete; its bytes up to the
// one that shows the fault are consumed (that byte is not, unless it is the lead), so the bytes after it
// are read the same way however the input was cut.
#include "xml/input/reader.h"

#include "common/codepages.h"
#include "common/shared_state.h"
#include "frame/grow.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "xml/input/char_class.h"

namespace {

// classify's answer for the LF of a CR LF pair: nothing is delivered and the reader goes on.
constexpr uint32_t CLASSIFY_DROPPED = 1;

// The common tail. `fromBytes` is false for a character popped from the pushback stack: such a character
// was classified once already, so it neither folds nor changes afterCR.
inline uint32_t classify(XmlParser* parser, InputState* s, uint32_t ch, bool fromBytes, uint32_t* chOut,
                         uint32_t* classOut) noexcept {
  uint32_t charClass;
  if (ch > 0x7F) {
    if (ch > CH_MAX) ch = CH_REPLACEMENT;
    charClass = classAboveAscii(ch);
    // Every decoded character other than CR ends a pending CR, so "CR x LF" keeps its later LF.
    if (fromBytes) s->afterCR = 0;
  } else {
    if (fromBytes) {
      if (ch == CH_CR) {
        ch = CH_LF;
        s->afterCR = 1;
      } else if (s->afterCR != 0) {
        s->afterCR = 0;
        if (ch == CH_LF) return CLASSIFY_DROPPED;   // counts in neither line nor column
      }
    }
    if (ch == 0 && (parser->flags & PARSE_NUL_AS_SPACE) != 0) ch = CH_SPACE;
    charClass = AsciiClassTable[ch];
  }
  if (ch == CH_LF) {
    s->lineEndColumn = s->column;
    ++s->line;
    s->column = 1;
  } else {
    ++s->column;
  }
  *chOut = ch;
  *classOut = charClass;
  return charClass != 0 ? 0 : ZEB_CHARACTER_NOT_ALLOWED;
}

// Every reader: pushed-back characters first, then characters decoded from the chunk.
template <uint32_t (*decode)(InputState*, uint32_t*)>
uint32_t readWith(XmlParser* parser, uint32_t* chOut, uint32_t* classOut) noexcept {
  InputState* s = parser->input;
  if (s->pushbackCount > 0) {
    uint32_t ch = s->pushback[--s->pushbackCount];
    if (ch == PUSHBACK_MALFORMED) return PX_MALFORMED_INPUT;   // the position stays at the sequence's first byte
    return classify(parser, s, ch, false, chOut, classOut);
  }
  for (;;) {
    uint32_t ch;
    uint32_t status = decode(s, &ch);
    if (status != 0) return status;
    status = classify(parser, s, ch, true, chOut, classOut);
    if (status != CLASSIFY_DROPPED) return status;
  }
}

// Where a decoder stops inside a character: the bytes so far are kept for the next chunk, unless this chunk
// is the last, in which case the character can never be completed.
inline uint32_t keepPartial(InputState* s, const uint8_t* data, uint32_t count, uint32_t value) noexcept {
  s->data = data;
  s->remaining = 0;
  if (s->final != 0 && count != 0) {
    s->partialCount = 0;
    s->partialValue = 0;
    s->utf8Length = 0;
    return PX_MALFORMED_INPUT;
  }
  s->partialCount = count;
  s->partialValue = value;
  return ZEB_END_OF_DATA;
}

uint32_t decodeSingleByte(InputState* s, uint32_t* ch) noexcept {
  if (s->remaining == 0) return ZEB_END_OF_DATA;
  *ch = s->codePage[*s->data];
  ++s->data;
  --s->remaining;
  return 0;
}

// UTF-8 as RFC 3629 has it. By lead byte: the number of trailing bytes, 0 for an ASCII byte, 0xFF for a byte
// that begins no character (a trailing byte, C0 and C1, which could only begin overlong forms, and F5..FF,
// which could only begin values above U+10FFFF).
constexpr uint8_t UTF8_BAD_LEAD = 0xFF;
constexpr auto UTF8_TRAILING = [] {
  struct Table {
    uint8_t trailing[256];
  } table{};
  for (uint32_t b = 0; b < 256; ++b) {
    table.trailing[b] = b < 0x80                ? 0
                        : b >= 0xC2 && b <= 0xDF ? 1
                        : b >= 0xE0 && b <= 0xEF ? 2
                        : b >= 0xF0 && b <= 0xF4 ? 3
                                                 : UTF8_BAD_LEAD;
  }
  return table;
}();

// The range the first trailing byte must lie in, which rules out the overlong forms of three and four bytes, the
// surrogates (ED A0..BF) and the values above U+10FFFF (F4 90..BF); every later trailing byte is 80..BF. `bits`
// are the lead's value bits, as kept between chunks.
inline bool firstTrailOk(uint32_t trailing, uint32_t bits, uint32_t byte) noexcept {
  uint32_t low = 0x80;
  uint32_t high = 0xBF;
  if (trailing == 2) {
    if (bits == 0x0) low = 0xA0;         // E0: below U+0800 is overlong
    else if (bits == 0xD) high = 0x9F;   // ED: U+D800..U+DFFF are surrogates
  } else if (trailing == 3) {
    if (bits == 0x0) low = 0x90;         // F0: below U+10000 is overlong
    else if (bits == 0x4) high = 0x8F;   // F4: above U+10FFFF
  }
  return byte >= low && byte <= high;
}

// partialCount: bytes of the sequence consumed (the lead included); partialValue: its value bits so far;
// utf8Length: its trailing-byte count.
uint32_t decodeUtf8(InputState* s, uint32_t* ch) noexcept {
  const uint8_t* data = s->data;
  uint32_t remaining = s->remaining;
  uint32_t count = s->partialCount;
  uint32_t value = s->partialValue;
  uint32_t trailing = s->utf8Length;
  if (count == 0) {
    if (remaining == 0) return ZEB_END_OF_DATA;
    uint8_t lead = *data;
    if (lead < 0x80) {   // the common case: no state to keep
      s->data = data + 1;
      s->remaining = remaining - 1;
      *ch = lead;
      return 0;
    }
    trailing = UTF8_TRAILING.trailing[lead];
    ++data;
    --remaining;
    if (trailing == UTF8_BAD_LEAD) {
      s->data = data;
      s->remaining = remaining;
      return PX_MALFORMED_INPUT;
    }
    value = lead & (0x3Fu >> trailing);
    count = 1;
  }
  while (count <= trailing) {
    if (remaining == 0) {
      s->utf8Length = trailing;
      return keepPartial(s, data, count, value);
    }
    uint32_t byte = *data;
    bool ok = count == 1 ? firstTrailOk(trailing, value, byte) : (byte & 0xC0) == 0x80;
    if (!ok) {
      // The byte that shows the fault is not part of the sequence: it is read again in its own right.
      s->data = data;
      s->remaining = remaining;
      s->partialCount = 0;
      s->partialValue = 0;
      s->utf8Length = 0;
      return PX_MALFORMED_INPUT;
    }
    ++data;
    --remaining;
    value = (value << 6) | (byte & 0x3F);
    ++count;
  }
  s->data = data;
  s->remaining = remaining;
  s->partialCount = 0;
  s->partialValue = 0;
  s->utf8Length = 0;
  *ch = value;
  return 0;
}

constexpr bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// UTF-16. partialCount: 1 = one byte of the first unit (in partialValue); 2 = the first unit whole (a high
// surrogate waiting for its partner, or a unit kept for the next call); 3 = the first unit in bits 8..23
// and the first byte of the second unit in bits 0..7.
//
// A high surrogate not followed by a low one is delivered alone (class 0, so the reader fails with
// ZEB_CHARACTER_NOT_ALLOWED) and the unit after it is kept whole for the next call, to be decoded in its own right:
// a second high surrogate starts the next pair; anything else is read as the character it is, with
// line-end folding, which giving it back through the pushback stack would lose.
template <bool BIG>
uint32_t decodeUtf16(InputState* s, uint32_t* ch) noexcept {
  auto unitOf = [](uint32_t first, uint32_t second) {
    return BIG ? (first << 8) | second : (second << 8) | first;
  };
  const uint8_t* data = s->data;
  uint32_t remaining = s->remaining;
  uint32_t count = s->partialCount;
  uint32_t value = s->partialValue;
  while (count < 2) {   // the first unit
    if (remaining == 0) return keepPartial(s, data, count, value);
    uint32_t byte = *data++;
    --remaining;
    value = count == 0 ? byte : unitOf(value, byte);
    ++count;
  }
  uint32_t first = count == 3 ? value >> 8 : value;
  uint32_t result = first;
  uint32_t keptCount = 0;   // what the next call starts from
  uint32_t keptValue = 0;
  if (isHighSurrogate(first)) {
    if (count == 2 && remaining > 0) {
      value = (value << 8) | *data++;
      --remaining;
      count = 3;
    }
    if (remaining == 0) {
      if (s->final == 0) return keepPartial(s, data, count, value);
      // The document ends inside the pair: the high surrogate alone; a stray byte begins a unit.
      if (count == 3) {
        keptCount = 1;
        keptValue = value & 0xFF;
      }
    } else {
      uint32_t second = unitOf(value & 0xFF, *data++);
      --remaining;
      if (isLowSurrogate(second)) {
        result = (first - 0xD800) * 0x400 + (second - 0xDC00) + 0x10000;
      } else {
        keptCount = 2;
        keptValue = second;
      }
    }
  }
  s->data = data;
  s->remaining = remaining;
  s->partialCount = keptCount;
  s->partialValue = keptValue;
  *ch = result;
  return 0;
}

// UCS-4: four bytes, and a value no higher than U+10FFFF.
template <bool BIG>
uint32_t decodeUcs4(InputState* s, uint32_t* ch) noexcept {
  const uint8_t* data = s->data;
  uint32_t remaining = s->remaining;
  uint32_t count = s->partialCount;
  uint32_t value = s->partialValue;
  while (count < 4) {
    if (remaining == 0) return keepPartial(s, data, count, value);
    uint32_t byte = *data++;
    --remaining;
    value = BIG ? (value << 8) | byte : value | (byte << (8 * count));
    ++count;
  }
  s->data = data;
  s->remaining = remaining;
  s->partialCount = 0;
  s->partialValue = 0;
  if (value > CH_MAX) return PX_MALFORMED_INPUT;
  *ch = value;
  return 0;
}

}  // namespace

uint32_t readUtf8(XmlParser* parser, uint32_t* ch, uint32_t* charClass) noexcept {
  // Most characters of most documents: an ASCII byte with nothing pending, which needs no folding (not CR, not
  // an LF a CR drops) and no NUL option. The same tail as classify's, in line.
  InputState* s = parser->input;
  if (s->pushbackCount == 0 && s->partialCount == 0 && s->remaining != 0) {
    uint32_t byte = *s->data;
    if (byte < 0x80 && byte != CH_CR && byte != 0 && (byte != CH_LF || s->afterCR == 0)) {
      ++s->data;
      --s->remaining;
      s->afterCR = 0;
      if (byte == CH_LF) {
        s->lineEndColumn = s->column;
        ++s->line;
        s->column = 1;
      } else {
        ++s->column;
      }
      uint32_t cls = AsciiClassTable[byte];
      *ch = byte;
      *charClass = cls;
      return cls != 0 ? 0 : ZEB_CHARACTER_NOT_ALLOWED;
    }
  }
  return readWith<&decodeUtf8>(parser, ch, charClass);
}
uint32_t readUtf16Le(XmlParser* parser, uint32_t* ch, uint32_t* charClass) noexcept {
  return readWith<&decodeUtf16<false>>(parser, ch, charClass);
}
uint32_t readUtf16Be(XmlParser* parser, uint32_t* ch, uint32_t* charClass) noexcept {
  return readWith<&decodeUtf16<true>>(parser, ch, charClass);
}
uint32_t readUcs4Le(XmlParser* parser, uint32_t* ch, uint32_t* charClass) noexcept {
  return readWith<&decodeUcs4<false>>(parser, ch, charClass);
}
uint32_t readUcs4Be(XmlParser* parser, uint32_t* ch, uint32_t* charClass) noexcept {
  return readWith<&decodeUcs4<true>>(parser, ch, charClass);
}
uint32_t readSingleByte(XmlParser* parser, uint32_t* ch, uint32_t* charClass) noexcept {
  return readWith<&decodeSingleByte>(parser, ch, charClass);
}

uint32_t pushBackChar(XmlParser* parser, uint32_t ch) noexcept {
  InputState* s = parser->input;
  uint32_t status = growArray(pxmlHost(), parser->shared->pool, &s->pushback, &s->pushbackCapacity,
                              uint64_t{s->pushbackCount} + 1, INPUT_PUSHBACK_CAPACITY);
  if (status != 0) return status;
  s->pushback[s->pushbackCount++] = ch;
  // The column before a line end is known for the last LF delivered only; giving back more than one line end
  // leaves the columns of the earlier lines at 1, never below (a column must not wrap into a huge number).
  if (ch == CH_LF) {
    --s->line;
    s->column = s->lineEndColumn != 0 ? s->lineEndColumn : 1;
    s->lineEndColumn = 0;
  } else if (s->column > 1) {
    --s->column;
  }
  return 0;
}

uint32_t selectReader(XmlParser* parser) noexcept {
  InputState* s = parser->input;
  switch (s->encoding) {
    case ENC_UTF8: s->nextChar = &readUtf8; return 0;
    case ENC_UTF16LE: s->nextChar = &readUtf16Le; return 0;
    case ENC_UTF16BE: s->nextChar = &readUtf16Be; return 0;
    case ENC_UCS4LE: s->nextChar = &readUcs4Le; return 0;
    case ENC_UCS4BE: s->nextChar = &readUcs4Be; return 0;
    // 161 is a known number whose character mapping is not settled: no reader decodes it, so it is
    // refused like a number without a decoding table.
    case 161: return PX_NO_READER;
    default: break;
  }
  const uint16_t* table = decodingTableOf(s->encoding);
  if (table == nullptr) return PX_NO_READER;
  s->codePage = table;
  s->nextChar = &readSingleByte;
  return 0;
}
