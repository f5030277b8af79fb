// The readers of the character input: one decoder per encoding family, their common tail (line-end
// folding, the NUL option, class lookup, position), the pushback stack and reader selection.
// Owns: readUtf8, readUtf16Le/Be, readUcs4Le/Be, readSingleByte, classify, pushBackChar, selectReader.
// Chunks, detection and the declared-encoding switch are reader_feed.cpp's.
//
// Invariants every decoder keeps: a character cut by the end of a chunk lives in partialValue /
// partialCount (utf8Length for UTF-8) and nowhere else, so the next chunk continues it; nothing is
// allocated; each byte is looked at once.
#include "xml/input/reader.h"

#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "xml/engine/shared_state.h"
#include "xml/input/char_class.h"
#include "xml/input/codepages.h"

namespace {

constexpr uint32_t CH_LF = 0x0A;
constexpr uint32_t CH_CR = 0x0D;
constexpr uint32_t CH_SPACE = 0x20;
constexpr uint32_t CH_REPLACEMENT = 0xFFFD;
constexpr uint32_t CH_MAX = 0x10FFFF;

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
    ++s->line;
    s->column = 1;
  } else {
    ++s->column;
  }
  *chOut = ch;
  *classOut = charClass;
  return charClass != 0 ? 0 : ZEB_CHARACTER_NOT_ALLOWED;
}

// Every reader: pushed-back characters first, then characters decoded from the chunk. A decoder answers
// false when the chunk ends before a character is complete (its partial state saved).
template <bool (*decode)(InputState*, uint32_t*)>
uint32_t readWith(XmlParser* parser, uint32_t* chOut, uint32_t* classOut) noexcept {
  InputState* s = parser->input;
  if (s->pushbackCount > 0) {
    uint32_t ch = s->pushback[--s->pushbackCount];
    return classify(parser, s, ch, false, chOut, classOut);
  }
  for (;;) {
    uint32_t ch;
    if (!decode(s, &ch)) return ZEB_END_OF_DATA;
    uint32_t status = classify(parser, s, ch, true, chOut, classOut);
    if (status != CLASSIFY_DROPPED) return status;
  }
}

bool decodeSingleByte(InputState* s, uint32_t* ch) noexcept {
  if (s->remaining == 0) return false;
  *ch = s->codePage[*s->data];
  ++s->data;
  --s->remaining;
  return true;
}

// Trailing bytes by lead byte and the offsets that remove the length marks, as the published Unicode
// sample converter has them. Trailing bytes are taken as they come (no 10xxxxxx check, overlong forms
// accepted); values above U+10FFFF become U+FFFD in classify.
constexpr uint8_t UTF8_TRAILING[256] = {
    // 00..BF: 0
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // C0..DF: 1
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // E0..EF: 2, F0..F7: 3, F8..FB: 4, FC..FF: 5
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5,
};
constexpr uint32_t UTF8_OFFSET[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                     0x03C82080u, 0xFA082080u, 0x82082080u};

bool decodeUtf8(InputState* s, uint32_t* ch) noexcept {
  const uint8_t* data = s->data;
  uint32_t remaining = s->remaining;
  uint32_t count = s->partialCount;   // bytes of the sequence consumed so far
  uint32_t value = s->partialValue;
  uint32_t trailing = s->utf8Length;
  if (count == 0) {
    if (remaining == 0) return false;
    uint8_t lead = *data;
    if (lead < 0x80) {   // the common case: no state to keep
      s->data = data + 1;
      s->remaining = remaining - 1;
      *ch = lead;
      return true;
    }
    trailing = UTF8_TRAILING[lead];
  }
  // Unsigned arithmetic wraps by design for the five-trailing-byte form, as in the sample converter.
  while (count <= trailing) {
    if (remaining == 0) {
      s->data = data;
      s->remaining = 0;
      s->partialCount = count;
      s->partialValue = value;
      s->utf8Length = trailing;
      return false;
    }
    uint32_t byte = *data++;
    --remaining;
    value = count < trailing ? (value + byte) << 6 : value + byte;
    ++count;
  }
  s->data = data;
  s->remaining = remaining;
  s->partialCount = 0;
  s->partialValue = 0;
  s->utf8Length = 0;
  *ch = value - UTF8_OFFSET[trailing];
  return true;
}

constexpr bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// UTF-16. partialCount: 1 = one byte of the first unit (in partialValue); 2 = the first unit whole (a high
// surrogate waiting for its partner, or a unit kept for the next call); 3 = the first unit in bits 8..23
// and the first byte of the second unit in bits 0..7.
//
// A high surrogate not followed by a low one is delivered alone (class 0, so the reader fails with
// 0x80002025) and the unit after it is kept whole for the next call, to be decoded in its own right:
// a second high surrogate starts the next pair; anything else is read as the character it is, with
// line-end folding, which giving it back through the pushback stack would lose.
template <bool BIG>
bool decodeUtf16(InputState* s, uint32_t* ch) noexcept {
  auto unitOf = [](uint32_t first, uint32_t second) {
    return BIG ? (first << 8) | second : (second << 8) | first;
  };
  const uint8_t* data = s->data;
  uint32_t remaining = s->remaining;
  uint32_t count = s->partialCount;
  uint32_t value = s->partialValue;
  auto keepPartial = [&] {
    s->data = data;
    s->remaining = remaining;
    s->partialCount = count;
    s->partialValue = value;
    return false;
  };
  while (count < 2) {   // the first unit
    if (remaining == 0) return keepPartial();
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
      if (s->final == 0) return keepPartial();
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
  return true;
}

template <bool BIG>
bool decodeUcs4(InputState* s, uint32_t* ch) noexcept {
  const uint8_t* data = s->data;
  uint32_t remaining = s->remaining;
  uint32_t count = s->partialCount;
  uint32_t value = s->partialValue;
  while (count < 4) {
    if (remaining == 0) {
      s->data = data;
      s->remaining = 0;
      s->partialCount = count;
      s->partialValue = value;
      return false;
    }
    uint32_t byte = *data++;
    --remaining;
    value = BIG ? (value << 8) | byte : value | (byte << (8 * count));
    ++count;
  }
  s->data = data;
  s->remaining = remaining;
  s->partialCount = 0;
  s->partialValue = 0;
  *ch = value;
  return true;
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
  if (s->pushbackCount == s->pushbackCapacity) {
    uint64_t capacity = s->pushbackCapacity == 0 ? uint64_t{INPUT_PUSHBACK_CAPACITY} : 2 * uint64_t{s->pushbackCapacity};
    uint64_t bytes = capacity * sizeof(uint32_t);
    if (bytes > UINT32_MAX) return ZEB_NO_MEMORY;
    void* grown = nullptr;
    MemoryPool* pool = parser->shared->pool;
    uint32_t status = hostCall<0, 117>(pxmlHost(), pool, static_cast<void*>(s->pushback),
                                       s->pushbackCapacity * static_cast<uint32_t>(sizeof(uint32_t)), &grown,
                                       static_cast<uint32_t>(bytes), 0u);
    if (status != 0) return status;
    s->pushback = static_cast<uint32_t*>(grown);
    s->pushbackCapacity = static_cast<uint32_t>(capacity);
  }
  s->pushback[s->pushbackCount++] = ch;
  if (ch == CH_LF) {
    --s->line;
    s->column = 1;
  } else {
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
