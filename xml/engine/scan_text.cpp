// Text-scanning primitives shared by the scanner and the construct handlers.
// Owns: skipWhitespace, readUntil, skipAndDeliver. Contracts in xml/engine/scan_text.h.
#include "xml/engine/scan_text.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "xml/engine/parser_record.h"
#include "xml/input/char_class.h"
#include "xml/input/read_char.h"
#include "xml/input/reader.h"

namespace {

// By byte: 1 for printable ASCII (DEL too) other than '<', '&' and ']', which text takes as it stands.
constexpr auto PLAIN_TEXT = [] {
  struct Table {
    uint8_t plain[256];
  } table{};
  for (uint32_t b = 0x20; b < 0x80; ++b) table.plain[b] = b != '<' && b != '&' && b != ']' ? 1 : 0;
  return table;
}();

// The first byte from `p` on that is no PLAIN_TEXT byte (a stop, a control character or a byte above ASCII), or
// `end`.
inline const uint8_t* skipPlainText(const uint8_t* p, const uint8_t* end) noexcept {
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x20);
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i bracket = _mm_set1_epi8(']');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpeq_epi8(v, lt));   // signed: 0x80 up is below
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, bracket)));
    uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(stop));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  while (p != end && PLAIN_TEXT.plain[*p] != 0) ++p;
  return p;
}

// Consumes the blanks and line feeds at s->data, up to `end`, in units of STEP bytes that `unit` reads, moving the
// position as readChar would. True when a printable ASCII character that is no white space follows, unread.
template <uint32_t STEP, typename Unit>
bool consumeBlankUnits(InputState* s, const uint8_t* end, Unit unit) noexcept {
  const uint8_t* p = s->data;
  uint32_t line = s->line;
  uint32_t column = s->column;
  uint32_t lineEndColumn = s->lineEndColumn;
  for (; p != end; p += STEP) {
    uint32_t u = unit(p);
    if (u == 0x20 || u == 0x09) {
      ++column;
    } else if (u == 0x0A) {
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
  if (p == end) return false;
  uint32_t u = unit(p);
  return u > 0x20 && u < 0x7F;
}

// skipPlainBlanks (below) for a UTF-16 input: its units read as the reader would decode them.
bool skipPlainBlanks16(InputState* s) noexcept {
  bool big = s->nextChar == &readUtf16Be;
  if (!big && s->nextChar != &readUtf16Le) return false;
  const uint8_t* end = s->data + (s->remaining & ~1u);
  return consumeBlankUnits<2>(s, end, [big](const uint8_t* p) {
    return big ? (uint32_t{p[0]} << 8) | p[1] : (uint32_t{p[1]} << 8) | p[0];
  });
}

// White space that nothing gathers, in a UTF-8 or UTF-16 chunk with nothing pending, consumed here byte by byte as
// readChar would read it (the white space inside tags is mostly a few blanks or a line end and tabs: a run
// costs more to set up than it saves). True when the character after it is printable ASCII that is no white
// space, left unread; false when the general loop must go on from where this stopped.
bool skipPlainBlanks(InputState* s) noexcept {
  if (s->pushbackCount != 0 || s->partialCount != 0 || s->afterCR != 0 || s->remaining == 0) return false;
  if (s->nextChar != &readUtf8) return skipPlainBlanks16(s);
  const uint8_t* p = s->data;
  if (*p > 0x20 && *p < 0x7F) return true;   // mostly no white space at all: a tag's end, '=' or a value
  return consumeBlankUnits<1>(s, p + s->remaining, [](const uint8_t* q) { return uint32_t{*q}; });
}

// skipWhitespace past its common case, apart so that the common case stays a short call.
__attribute__((noinline)) uint32_t skipWhitespaceInRuns(XmlParser* parser, bool append) noexcept {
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

}  // namespace

uint32_t skipWhitespace(XmlParser* parser, bool append) noexcept {
  if (!append && skipPlainBlanks(parser->input)) return 0;
  return skipWhitespaceInRuns(parser, append);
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

bool measureTextInPlace(const InputState* s, TextInPlace* text) noexcept {
  if (s->nextChar != &readUtf8 || s->pushbackCount != 0 || s->partialCount != 0 || s->afterCR != 0) return false;
  const uint8_t* p = s->data;
  const uint8_t* const end = p + s->remaining;
  const uint8_t* counted = p;   // the column stands at `counted`; ASCII from there on adds one a byte
  uint32_t line = s->line;
  uint32_t column = s->column;
  uint32_t lineEndColumn = s->lineEndColumn;
  for (;;) {
    p = skipPlainText(p, end);
    if (p == end) return false;
    uint32_t byte = *p;
    if (byte == '<') break;
    if (byte == 0x09) {
      ++p;
    } else if (byte == CH_LF) {
      lineEndColumn = column + static_cast<uint32_t>(p - counted);
      ++line;
      column = 1;
      counted = ++p;
    } else if (byte == CH_BRACKET) {
      if (end - p >= 3 && p[1] == CH_BRACKET && p[2] == CH_GT) return false;
      ++p;
    } else if (byte < 0x80) {
      return false;   // '&', CR, a control character
    } else {
      uint32_t ch = 0;
      uint32_t width = decodeUtf8AboveAscii(p, end, &ch);
      if (width == 0 || classAboveAscii(ch) == 0) return false;
      column += static_cast<uint32_t>(p - counted) + 1;
      p += width;
      counted = p;
    }
  }
  text->end = p;
  text->line = line;
  text->column = column + static_cast<uint32_t>(p - counted);
  text->lineEndColumn = lineEndColumn;
  return true;
}

uint32_t widenTextInPlace(const uint8_t* text, uint32_t length, uint8_t* out) noexcept {
  const uint8_t* p = text;
  const uint8_t* const end = text + length;
  uint8_t* to = out;
  auto one = [&]() {
    uint32_t byte = *p;
    if (byte < 0x80) {
      to[0] = 0;
      to[1] = static_cast<uint8_t>(byte);
      to += 2;
      ++p;
    } else {
      uint32_t ch = 0;
      p += decodeUtf8AboveAscii(p, end, &ch);   // measured before: well formed
      to += putWideChar(to, ch);
    }
  };
#if defined(__SSE2__)
  // ASCII sixteen bytes at a time; when fewer are left, the last sixteen of the text whole if they are ASCII: the
  // ones among them before p went out two bytes each just before `to`, and are written again the same.
  const __m128i zero = _mm_setzero_si128();
  auto store = [&](__m128i v, uint8_t* into) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(into), _mm_unpacklo_epi8(zero, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(into + 16), _mm_unpackhi_epi8(zero, v));
  };
  if (length >= 16) {
    while (p != end) {
      // (A byte above ASCII among the sixteen shows in the mask.)
      if (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(v) == 0) {
          store(v, to);
          p += 16;
          to += 32;
          continue;
        }
      } else {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
        if (_mm_movemask_epi8(v) == 0) {
          auto back = static_cast<uint32_t>(16 - (end - p));
          store(v, to - 2 * back);
          to += 2 * (end - p);
          break;
        }
      }
      one();
    }
    return static_cast<uint32_t>(to - out);
  }
#endif
  while (p != end) one();
  return static_cast<uint32_t>(to - out);
}

namespace {

inline uint32_t unitAt(const uint8_t* p, bool big) noexcept {
  return big ? (uint32_t{p[0]} << 8) | p[1] : (uint32_t{p[1]} << 8) | p[0];
}

}  // namespace

bool measureText16InPlace(const InputState* s, TextInPlace* text) noexcept {
  bool big = s->nextChar == &readUtf16Be;
  if ((!big && s->nextChar != &readUtf16Le) || s->pushbackCount != 0 || s->partialCount != 0 || s->afterCR != 0) {
    return false;
  }
  const uint8_t* p = s->data;
  const uint8_t* const end = p + (s->remaining & ~1u);
  uint32_t line = s->line;
  uint32_t column = s->column;
  uint32_t lineEndColumn = s->lineEndColumn;
  while (end - p >= 2) {
    uint32_t unit = unitAt(p, big);
    if (unit < 0x80) {
      if (unit == CH_LT) {
        text->end = p;
        text->line = line;
        text->column = column;
        text->lineEndColumn = lineEndColumn;
        return true;
      }
      if (unit == CH_LF) {
        lineEndColumn = column;
        ++line;
        column = 1;
      } else if (unit == CH_BRACKET) {
        if (end - p >= 6 && unitAt(p + 2, big) == CH_BRACKET && unitAt(p + 4, big) == CH_GT) return false;
        ++column;
      } else if (PLAIN_TEXT.plain[unit] != 0 || unit == 0x09) {
        ++column;
      } else {
        return false;   // '&', CR, a control character
      }
      p += 2;
      continue;
    }
    uint32_t ch = unit;
    uint32_t width = 2;
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (unit >= 0xDC00 || end - p < 4) return false;
      uint32_t low = unitAt(p + 2, big);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      ch = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      width = 4;
    }
    if (classAboveAscii(ch) == 0) return false;
    ++column;
    p += width;
  }
  return false;
}

uint32_t copyText16InPlace(const uint8_t* text, uint32_t length, bool big, bool wide, uint8_t* out) noexcept {
  if (wide && big) {
    std::memcpy(out, text, length);
    return length;
  }
  if (wide) {
    uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= length; i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
    }
#endif
    for (; i < length; i += 2) {
      out[i] = text[i + 1];
      out[i + 1] = text[i];
    }
    return length;
  }
  uint8_t* to = out;
  for (uint32_t i = 0; i < length; i += 2) {
    uint32_t ch = unitAt(text + i, big);
    if (ch >= 0xD800 && ch <= 0xDBFF) {   // measured before: a pair
      ch = 0x10000 + ((ch - 0xD800) << 10) + (unitAt(text + i + 2, big) - 0xDC00);
      i += 2;
    }
    to += putUtf8Char(to, ch);
  }
  return static_cast<uint32_t>(to - out);
}
