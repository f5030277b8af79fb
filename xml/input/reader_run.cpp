// Runs of ordinary characters read in one call: the bulk path beside the character-at-a-time readers.
// Owns: readRun and its decoders, peekCharAnyForm (peekChar's general case). Contracts in xml/input/reader.h.
//
// A run delivers exactly what the reader and the appendChar form would for the same characters, with the
// same position afterwards; it only declines more: whatever needs the reader's state (a pushed-back character,
// a pending CR, a character cut by the chunk, a CR to fold, bytes that are not well formed, a character of
// class 0) ends the run before it, and the caller's next nextChar takes it from there.
#include "common/codepages.h"
#include "xml/engine/parser_record.h"
#include "xml/input/char_class.h"
#include "xml/input/reader.h"
#include "zeb/status.h"

#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <type_traits>

namespace {

// Each decoder reads one character at p (p < end); 0 when it leaves the character to the reader.
// `ascii` gives the character of the UNIT bytes at p when it is ASCII, and some value of 0x80 or more when it is
// not (the lane then leaves it to `next`).
struct Utf8Run {
  static constexpr uint32_t UNIT = 1;
  static uint32_t ascii(const InputState*, const uint8_t* p) noexcept { return p[0]; }
  static uint32_t next(const InputState*, const uint8_t* p, const uint8_t* end, uint32_t* ch) noexcept {
    uint32_t lead = p[0];
    if (lead < 0x80) {
      *ch = lead;
      return 1;
    }
    return decodeUtf8AboveAscii(p, end, ch);
  }
};

struct SingleByteRun {
  static constexpr uint32_t UNIT = 1;
  static uint32_t ascii(const InputState* s, const uint8_t* p) noexcept { return s->codePage[*p]; }
  static uint32_t next(const InputState* s, const uint8_t* p, const uint8_t*, uint32_t* ch) noexcept {
    *ch = s->codePage[*p];
    return 1;
  }
};

template <bool BIG>
struct Utf16Run {
  static constexpr uint32_t UNIT = 2;
  static uint32_t ascii(const InputState*, const uint8_t* p) noexcept {
    uint32_t high = BIG ? p[0] : p[1];
    return high == 0 ? (BIG ? p[1] : p[0]) : 0x100;
  }
  static uint32_t next(const InputState*, const uint8_t* p, const uint8_t* end, uint32_t* ch) noexcept {
    if (end - p < 2) return 0;
    uint32_t unit = BIG ? (uint32_t{p[0]} << 8) | p[1] : (uint32_t{p[1]} << 8) | p[0];
    if (unit >= 0xD800 && unit <= 0xDFFF) return 0;   // pairs and lone halves are the reader's
    *ch = unit;
    return 2;
  }
};

#if defined(__SSE2__)
// Sixteen ASCII bytes become sixteen big-endian units, each byte behind a zero byte (TAB as a blank for BLANKS).
template <bool BLANKS>
inline void widenSixteen(const uint8_t* from, uint8_t* to) noexcept {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  if (BLANKS) {
    __m128i tab = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x09));
    v = _mm_or_si128(_mm_andnot_si128(tab, v), _mm_and_si128(tab, _mm_set1_epi8(CH_SPACE)));
  }
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi8(zero, v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), _mm_unpackhi_epi8(zero, v));
}

// Sixteen ASCII bytes copied as they stand (TAB as a blank for BLANKS).
template <bool BLANKS>
inline void copySixteen(const uint8_t* from, uint8_t* to) noexcept {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  if (BLANKS) {
    __m128i tab = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x09));
    v = _mm_or_si128(_mm_andnot_si128(tab, v), _mm_and_si128(tab, _mm_set1_epi8(CH_SPACE)));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
}
#endif

constexpr uint32_t OUT_NONE = 0;
constexpr uint32_t OUT_BYTE = 1;
constexpr uint32_t OUT_WIDE = 2;
constexpr uint32_t OUT_UTF8 = 3;

// Room for `bytes` more bytes behind `length` (the text written so far, not yet stored in the record).
inline uint32_t makeRoom(XmlParser* parser, uint32_t length, uint64_t bytes) noexcept {
  if (uint64_t{length} + bytes < parser->textCapacity) return 0;
  parser->textLength = length;
  return reserveTextBytes(parser, bytes);
}

// Each form its own function: the dispatch stays small, and so does each form's prologue.
template <typename Decoder, uint32_t OUT, bool BLANKS, bool SPLIT = false>
__attribute__((noinline)) uint32_t runWith(XmlParser* parser, const RunStops& stops, uint32_t classMask,
                                           uint32_t* count) noexcept {
  InputState* s = parser->input;
  const uint8_t* p = s->data;
  const uint8_t* const end = p + s->remaining;
  uint32_t line = s->line;
  uint32_t column = s->column;
  uint32_t length = parser->textLength;
  uint32_t colonOffset = SPLIT ? parser->colonOffset : 0;   // kept here: the text stores alias the record
  uint32_t characters = 0;
  uint32_t status = 0;
  for (;;) {
    {
      // The lane most characters take: a stretch of ASCII that no stop names and holds no LF, found first and
      // then written out in one loop (one unit in, one character out), with room made for exactly that.
      constexpr uint32_t W = Decoder::UNIT;
      const uint8_t* q = p;
      const uint8_t* lane = stops.lane;
      if constexpr (std::is_same_v<Decoder, Utf8Run>) {
#if defined(__SSE2__)
        if (stops.printableCount != 0xFF) {
          // Sixteen bytes at a time while they are all printable ASCII and none is a stop: a stretch of text.
          const __m128i below = _mm_set1_epi8(0x20);
          while (end - q >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            __m128i bad = _mm_cmplt_epi8(v, below);   // signed: bytes from 0x80 up, and controls
            for (uint32_t k = 0; k < stops.printableCount; ++k) {
              bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(stops.printable[k]))));
            }
            auto mask = static_cast<uint32_t>(_mm_movemask_epi8(bad));
            if (mask != 0) {
              q += std::countr_zero(mask);   // the first byte the lane below must look at (a TAB it passes)
              break;
            }
            q += 16;
          }
        }
#endif
        while (end - q >= 4 && (lane[q[0]] | lane[q[1]] | lane[q[2]] | lane[q[3]]) == 0) q += 4;
      }
      for (;;) {
        if (static_cast<size_t>(end - q) < W) break;
        uint32_t c = Decoder::ascii(s, q);
        if (c >= 0x80 || lane[c] != 0) break;
        q += W;
      }
      uint32_t n = static_cast<uint32_t>(q - p) / W;
      if (n != 0) {
        if (OUT != OUT_NONE) {
          // (The wide and UTF-8 forms of UTF-8 write their last sixteen characters whole: 32 or 16 bytes beyond,
          // never read.)
          constexpr bool FROM_UTF8 = std::is_same_v<Decoder, Utf8Run>;
          constexpr uint64_t SPARE = !FROM_UTF8 ? 0 : OUT == OUT_WIDE ? 32 : OUT == OUT_UTF8 ? 16 : 0;
          status = makeRoom(parser, length, (OUT == OUT_WIDE ? 2 * uint64_t{n} : uint64_t{n}) + SPARE);
          if (status != 0) break;
          // The text buffer never overlaps the caller's chunk.
          const uint8_t* __restrict from = p;
          uint8_t* __restrict to = reinterpret_cast<uint8_t*>(parser->textBuffer) + length;
          uint32_t i = 0;
#if defined(__SSE2__)
          if constexpr (std::is_same_v<Decoder, Utf8Run> && OUT == OUT_WIDE) {
            for (; i + 16 <= n; i += 16) widenSixteen<BLANKS>(from + i, to + 2 * i);
            // The rest of a short stretch in one step too, when sixteen bytes of the chunk can be read: what lies
            // beyond the stretch is written into the spare room and later overwritten or never counted.
            if (i < n && end - (from + i) >= 16) {
              widenSixteen<BLANKS>(from + i, to + 2 * i);
              i = n;
            }
          } else if constexpr (std::is_same_v<Decoder, Utf8Run> && OUT == OUT_UTF8) {
            // ASCII is its own UTF-8: the stretch is copied as it stands, sixteen bytes at a time while sixteen can
            // be read, the last block too (what lies beyond the stretch lands in the spare room).
            for (; i < n && end - (from + i) >= 16; i += 16) copySixteen<BLANKS>(from + i, to + i);
            if (i > n) i = n;
          }
#endif
          for (; i < n; ++i) {
            uint8_t byte = static_cast<uint8_t>(Decoder::ascii(s, from + W * i));
            if (BLANKS && byte == 0x09) byte = CH_SPACE;
            if (OUT == OUT_UTF8) {
              to[i] = byte;
            } else if (OUT == OUT_BYTE) {
              uint8_t out = encodeCodePoint(parser->byteTable, byte);
              if (out == 0) break;   // the session encoding lacks it: the stretch ends before it
              to[i] = out;
            } else {
              // One big-endian unit: 0x00, then the byte.
              uint16_t unit =
                  std::endian::native == std::endian::little ? static_cast<uint16_t>(byte << 8) : byte;
              std::memcpy(to + 2 * i, &unit, 2);
            }
          }
          if (OUT == OUT_BYTE && i < n) {
            n = i;
            q = p + W * n;
          }
          length += OUT == OUT_WIDE ? 2 * n : n;
        }
        column += n;
        characters += n;
        p = q;
      }
    }
    if (p == end) break;
    uint32_t ch = 0;
    uint32_t width = Decoder::next(s, p, end, &ch);
    if (width == 0) break;
    if (ch < 0x80) {
      if (SPLIT && ch == ':') {
        // A qualified name's colon is not stored: where it stood is the split.
        colonOffset = colonOffsetAfter(colonOffset, length);
        ++column;
        p += width;
        ++characters;
        continue;
      }
      // The stops hold CR and the refused controls, so what passes is TAB, LF or a printable character.
      if (stops.ascii[ch] != 0) break;
    } else if ((classAboveAscii(ch) & classMask) == 0) {
      break;
    }
    uint8_t byte = 0;
    if (OUT == OUT_BYTE) {
      byte = encodeCodePoint(parser->byteTable, BLANKS && ch <= CH_SPACE ? CH_SPACE : ch);
      if (byte == 0) break;   // the session encoding lacks it: appendChar refuses it
    }
    if (OUT != OUT_NONE) {
      status = makeRoom(parser, length, 4);   // a surrogate pair at most
      if (status != 0) break;                 // the character stays unread
    }
    if (ch == CH_LF) {
      s->lineEndColumn = column;   // (stored at once: a local for it costs every run more than the store)
      ++line;
      column = 1;
    } else {
      ++column;
    }
    if (BLANKS && ch <= CH_SPACE) ch = CH_SPACE;
    if (OUT != OUT_NONE) {
      auto* out = reinterpret_cast<uint8_t*>(parser->textBuffer) + length;
      if (OUT == OUT_BYTE) {
        out[0] = byte;
        length += 1;
      } else if (OUT == OUT_UTF8) {
        if (std::is_same_v<Decoder, Utf8Run> && ch >= 0x80) {
          std::memcpy(out, p, width);   // the decoder took only well-formed shortest forms: they are the UTF-8
          length += width;
        } else {
          length += putUtf8Char(out, ch);
        }
      } else {
        length += putWideChar(out, ch);
      }
    }
    p += width;
    ++characters;
  }
  s->remaining -= static_cast<uint32_t>(p - s->data);
  s->data = p;
  s->line = line;
  s->column = column;
  if (OUT != OUT_NONE) parser->textLength = length;
  if (SPLIT) parser->colonOffset = colonOffset;
  *count = characters;
  return status;
}

template <typename Decoder>
uint32_t runFor(XmlParser* parser, const RunStops& stops, uint32_t classMask, uint32_t mode,
                uint32_t* count) noexcept {
  bool blanks = mode == RUN_BLANKS;
  bool split = mode == RUN_SPLIT_NAME;
  if (mode == RUN_SKIP) return runWith<Decoder, OUT_NONE, false>(parser, stops, classMask, count);
  AppendCharFn form = parser->input->appendChar;
  if (form == &appendWideChar) {
    if (split) return runWith<Decoder, OUT_WIDE, false, true>(parser, stops, classMask, count);
    return blanks ? runWith<Decoder, OUT_WIDE, true>(parser, stops, classMask, count)
                  : runWith<Decoder, OUT_WIDE, false>(parser, stops, classMask, count);
  }
  if (form == &appendUtf8Char) {
    if (split) return runWith<Decoder, OUT_UTF8, false, true>(parser, stops, classMask, count);
    return blanks ? runWith<Decoder, OUT_UTF8, true>(parser, stops, classMask, count)
                  : runWith<Decoder, OUT_UTF8, false>(parser, stops, classMask, count);
  }
  if (form == &appendByteChar && parser->byteTable != nullptr) {
    if (split) return runWith<Decoder, OUT_BYTE, false, true>(parser, stops, classMask, count);
    return blanks ? runWith<Decoder, OUT_BYTE, true>(parser, stops, classMask, count)
                  : runWith<Decoder, OUT_BYTE, false>(parser, stops, classMask, count);
  }
  return 0;   // the refusing form: every character goes through appendChar and its status
}

}  // namespace

uint32_t readRun(XmlParser* parser, const RunStops& stops, uint32_t classMask, uint32_t mode,
                 uint32_t* count) noexcept {
  *count = 0;
  InputState* s = parser->input;
  if (s == nullptr || s->pushbackCount != 0 || s->partialCount != 0 || s->afterCR != 0 || s->remaining == 0) {
    return 0;
  }
  NextCharFn reader = s->nextChar;
  if (reader == &readUtf8) return runFor<Utf8Run>(parser, stops, classMask, mode, count);
  if (reader == &readSingleByte) return runFor<SingleByteRun>(parser, stops, classMask, mode, count);
  if (reader == &readUtf16Le) return runFor<Utf16Run<false>>(parser, stops, classMask, mode, count);
  if (reader == &readUtf16Be) return runFor<Utf16Run<true>>(parser, stops, classMask, mode, count);
  return 0;   // UCS-4 and anything else: character at a time
}

uint32_t peekCharAnyForm(const InputState* s) noexcept {
  uint32_t ch;
  if (s->pushbackCount != 0) {
    ch = s->pushback[s->pushbackCount - 1];
  } else if (s->partialCount != 0 || s->remaining == 0) {
    return NO_PEEK;
  } else if (s->nextChar == &readUtf8) {
    ch = s->data[0];
    if (ch >= 0x80) return NO_PEEK;
  } else if (s->nextChar == &readSingleByte) {
    ch = s->codePage[s->data[0]];
  } else if (s->nextChar == &readUtf16Le || s->nextChar == &readUtf16Be) {
    if (s->remaining < 2) return NO_PEEK;
    ch = s->nextChar == &readUtf16Be ? (uint32_t{s->data[0]} << 8) | s->data[1]
                                     : (uint32_t{s->data[1]} << 8) | s->data[0];
    if (ch >= 0xD800 && ch <= 0xDFFF) return NO_PEEK;
  } else {
    return NO_PEEK;
  }
  // (A pushed-back character was folded when it was first read: it is never CR, and a pending CR does not drop it.)
  if (ch == 0 || ch == 0x0D || (ch == CH_LF && s->afterCR != 0 && s->pushbackCount == 0)) return NO_PEEK;
  // A character the reader refuses is read, so that its status comes from the read.
  uint32_t charClass = ch < 0x80 ? AsciiClassTable[ch] : ch <= 0x10FFFF ? classAboveAscii(ch) : 0;
  return charClass != 0 ? ch : NO_PEEK;
}
