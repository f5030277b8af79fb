// A start tag in one pass: readPlainStartTag (xml/engine/start_tag_plain.h).
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/codepages.h"
#include "frame/text.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/start_tag_plain.h"
#include "xml/engine/strict.h"
#include "xml/engine/token_frame.h"
#include "xml/engine/tree.h"
#include "xml/input/input_state.h"
#include "xml/input/reader.h"
#include "zeb/status.h"

namespace {

// What a byte is to the one pass.
constexpr uint8_t PLAIN_NAME = 1;         // an ASCII name character but ':'
constexpr uint8_t PLAIN_NAME_START = 2;   // an ASCII letter or '_': begins a name
constexpr uint8_t PLAIN_BLANK = 4;        // blank, TAB, LF or CR
constexpr uint8_t PLAIN_VALUE = 8;        // stands for itself in a value: printable ASCII and DEL but '<', '&' and
                                          // the quotes
struct PlainByteTable {
  uint8_t kind[256];
};
constexpr PlainByteTable PLAIN_BYTES = [] {
  PlainByteTable table{};
  for (uint32_t b = 0; b < 0x80; ++b) {
    bool letter = (b | 0x20) - 'a' < 26;
    bool name = letter || (b >= '0' && b <= '9') || b == '.' || b == '-' || b == '_';
    uint8_t kind = 0;
    if (name) kind |= PLAIN_NAME;
    if (letter || b == '_') kind |= PLAIN_NAME_START;
    if (b == ' ' || b == '\t' || b == '\n' || b == '\r') kind |= PLAIN_BLANK;
    if (b >= 0x20 && b != '<' && b != '&' && b != '"' && b != '\'') kind |= PLAIN_VALUE;
    table.kind[b] = kind;
  }
  return table;
}();

inline bool plainKind(uint8_t byte, uint8_t kind) noexcept { return (PLAIN_BYTES.kind[byte] & kind) != 0; }

// The parser's text form as the one pass writes ASCII in it.
struct PlainForm {
  uint32_t unit;          // bytes a character: 1, or 2 (a zero byte first) in the wide form
  const uint8_t* ascii;   // the session encoding's byte of each ASCII character (0: it has none); null when the
                          // character is its own byte
};

bool plainFormOf(const XmlParser* parser, PlainForm* form) noexcept {
  AppendCharFn append = parser->input->appendChar;
  if (append == &appendUtf8Char) {
    *form = PlainForm{1, nullptr};
  } else if (append == &appendWideChar) {
    *form = PlainForm{2, nullptr};
  } else if (append == &appendByteChar && parser->byteTable != nullptr && parser->byteTable->pages[0] != nullptr) {
    *form = PlainForm{1, parser->byteTable->pages[0]};
  } else {
    return false;
  }
  return true;
}

// Where the one pass stands: the next byte, the chunk's end, and the position of that byte as the reader keeps it.
// Columns are counted by address: the column of a byte of the line is its distance from `origin` (every byte the
// one pass takes is one ASCII character, one column).
struct PlainCursor {
  const uint8_t* at;
  const uint8_t* end;
  uintptr_t origin;
  uint32_t line;
  uint32_t lineEndColumn;

  uint32_t columnOf(const uint8_t* byte) const noexcept {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(byte) - origin);
  }
  // An LF at `byte`: the next line begins after it.
  void lineEndAt(const uint8_t* byte) noexcept {
    lineEndColumn = columnOf(byte);
    ++line;
    origin = reinterpret_cast<uintptr_t>(byte);
  }
};

// Skips blanks, TABs and line ends as the reader counts them (CR LF and a CR alone are one line end each); a CR
// that ends the chunk is left, for the reader to see what follows it. True when anything was skipped.
inline bool skipPlainTagBlanks(PlainCursor& c) noexcept {
  const uint8_t* start = c.at;
  const uint8_t* p = start;
  if (p == c.end || !plainKind(*p, PLAIN_BLANK)) return false;
  do {
    if (*p == '\n') {
      c.lineEndAt(p);
    } else if (*p == '\r') {
      if (p + 1 == c.end) break;
      c.lineEndAt(p);
      if (p[1] == '\n') c.origin = reinterpret_cast<uintptr_t>(++p);   // the LF of CR LF takes no column
    }
    ++p;
  } while (p != c.end && plainKind(*p, PLAIN_BLANK));
  c.at = p;
  return p != start;
}

// A name as it lies in the chunk: the prefix (0 bytes without one) and the local part, which follows the colon.
struct PlainName {
  const uint8_t* prefix;
  uint32_t prefixLength;
  const uint8_t* local;
  uint32_t localLength;
};

// The first byte from `p` on (before `end`) that is no ASCII name character or is ':', or `end`.
inline const uint8_t* plainNameRun(const uint8_t* p, const uint8_t* end) noexcept {
#if defined(__SSE2__)
  // Letters (in either case) and digits by a signed comparison once moved to the bottom of the signed range.
  const __m128i lowerCase = _mm_set1_epi8(0x20);
  const __m128i toLetters = _mm_set1_epi8(static_cast<char>(0x80 - 'a'));
  const __m128i letters = _mm_set1_epi8(static_cast<char>(0x80 + 26));
  const __m128i toDigits = _mm_set1_epi8(static_cast<char>(0x80 - '0'));
  const __m128i digits = _mm_set1_epi8(static_cast<char>(0x80 + 10));
  const __m128i dot = _mm_set1_epi8('.');
  const __m128i hyphen = _mm_set1_epi8('-');
  const __m128i underscore = _mm_set1_epi8('_');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(v, lowerCase), toLetters), letters);
    __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, toDigits), digits);
    __m128i other = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, dot), _mm_cmpeq_epi8(v, hyphen)),
                                 _mm_cmpeq_epi8(v, underscore));
    auto name = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), other)));
    if (name != 0xFFFF) return p + __builtin_ctz(~name);
    p += 16;
  }
#endif
  while (p != end && plainKind(*p, PLAIN_NAME)) ++p;
  return p;
}

// An ASCII name at the cursor, with an ASCII character that ends it after it in the chunk: the cursor moves past
// it, true. With PARSE_NAMESPACES its one colon splits it; a second colon, or one that leaves the local part
// empty, is readName's to refuse. False with the cursor unmoved otherwise.
inline bool readPlainTagName(PlainCursor& c, bool namespaces, PlainName* name) noexcept {
  const uint8_t* p = c.at;
  const uint8_t* end = c.end;
  if (p == end || !plainKind(*p, PLAIN_NAME_START)) return false;
  p = plainNameRun(p + 1, end);
  const uint8_t* colon = nullptr;
  if (p != end && *p == ':') {
    if (namespaces) {
      colon = p;
      p = plainNameRun(p + 1, end);
      if (p == colon + 1 || (p != end && *p == ':')) return false;
    } else {
      do {
        p = plainNameRun(p + 1, end);
      } while (p != end && *p == ':');
    }
  }
  if (p == end || *p >= 0x80) return false;
  name->prefix = c.at;
  name->prefixLength = colon != nullptr ? static_cast<uint32_t>(colon - c.at) : 0;
  name->local = colon != nullptr ? colon + 1 : c.at;
  name->localLength = static_cast<uint32_t>(p - name->local);
  c.at = p;
  return true;
}

// A name's parts in the parser's text form, as beginElement and addAttribute take them (empty parts null).
struct PlainNameText {
  const char* prefix;
  uint32_t prefixLength;
  const char* local;
  uint32_t localLength;
};

// ASCII bytes in the parser's text form at `out`, TABs and LFs as blanks when `blanks`; returns the end. In the
// byte form a character the session encoding lacks comes out as 0.
inline uint8_t* putPlainText(uint8_t* out, const PlainForm& form, const uint8_t* in, uint32_t length,
                             bool blanks) noexcept {
  auto blank = [](uint8_t byte) { return byte == '\t' || byte == '\n' ? static_cast<uint8_t>(' ') : byte; };
  uint32_t i = 0;
  if (form.unit == 2) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i space = _mm_set1_epi8(' ');
    auto toBlanks = [&](__m128i v) {
      if (!blanks) return v;
      __m128i white = _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf));
      return _mm_or_si128(_mm_andnot_si128(white, v), _mm_and_si128(white, space));
    };
    for (; i + 16 <= length; i += 16) {
      __m128i v = toBlanks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(zero, v));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(zero, v));
      out += 32;
    }
    // Names and most values are short: eight and four characters at a time, never past either end.
    if (i + 8 <= length) {
      __m128i v = toBlanks(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(zero, v));
      out += 16;
      i += 8;
    }
    if (i + 4 <= length) {
      int32_t word = 0;
      std::memcpy(&word, in + i, 4);
      __m128i v = toBlanks(_mm_cvtsi32_si128(word));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(zero, v));
      out += 8;
      i += 4;
    }
    // The last three at most, two and one: a loop costs more here than the characters.
    if (i + 2 <= length) {
      out[0] = 0;
      out[1] = blanks ? blank(in[i]) : in[i];
      out[2] = 0;
      out[3] = blanks ? blank(in[i + 1]) : in[i + 1];
      out += 4;
      i += 2;
    }
    if (i < length) {
      out[0] = 0;
      out[1] = blanks ? blank(in[i]) : in[i];
      out += 2;
      ++i;
    }
#endif
    if (blanks) {
      for (; i < length; ++i, out += 2) {
        out[0] = 0;
        out[1] = blank(in[i]);
      }
    } else {
      for (; i < length; ++i, out += 2) {
        out[0] = 0;
        out[1] = in[i];
      }
    }
  } else if (form.ascii != nullptr) {
    for (; i < length; ++i) *out++ = form.ascii[blanks ? blank(in[i]) : in[i]];
  } else {
    for (; i < length; ++i) *out++ = blanks ? blank(in[i]) : in[i];
  }
  return out;
}

// plainNameText for the wide and single-byte forms: the name written into the text buffer.
uint32_t convertPlainName(XmlParser* parser, const PlainForm& form, const PlainName& name, PlainNameText* text,
                          bool* inForm) noexcept {
  uint32_t status = reserveTextBytes(parser, uint64_t{name.prefixLength + name.localLength} * form.unit);
  if (status != 0) return status;
  auto* buffer = reinterpret_cast<uint8_t*>(parser->textBuffer);
  uint8_t* local = putPlainText(buffer, form, name.prefix, name.prefixLength, false);
  uint8_t* end = putPlainText(local, form, name.local, name.localLength, false);
  if (form.ascii != nullptr) {
    for (const uint8_t* b = buffer; b != end; ++b) {
      if (*b == 0) *inForm = false;
    }
  }
  *text = PlainNameText{name.prefixLength != 0 ? parser->textBuffer : nullptr, static_cast<uint32_t>(local - buffer),
                        reinterpret_cast<const char*>(local), static_cast<uint32_t>(end - local)};
  return 0;
}

// The UTF-8 form takes the name where it lies in the chunk; the other forms get it written into the text buffer,
// which counts as empty all the same (as after readName). 0 with *inForm false when the session encoding lacks a
// character of it (appendChar refuses it then), or ZEB_NO_MEMORY.
inline uint32_t plainNameText(XmlParser* parser, const PlainForm& form, const PlainName& name, PlainNameText* text,
                              bool* inForm) noexcept {
  *inForm = true;
  if (form.unit == 1 && form.ascii == nullptr) {
    *text = PlainNameText{name.prefixLength != 0 ? reinterpret_cast<const char*>(name.prefix) : nullptr,
                          name.prefixLength, reinterpret_cast<const char*>(name.local), name.localLength};
    return 0;
  }
  return convertPlainName(parser, form, name, text, inForm);
}

// A quoted value as it lies in the chunk, between its quotes.
struct PlainValue {
  const uint8_t* text;
  uint32_t length;
  bool blanks;   // it holds TABs or LFs, each a blank in the value
};

// The first byte from `p` on (before `end`) that does not stand for itself in a value, or `end`.
inline const uint8_t* plainValueRun(const uint8_t* p, const uint8_t* end) noexcept {
#if defined(__SSE2__)
  // Signed, the bytes below a blank and those above ASCII are both less than a blank.
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i quotation = _mm_set1_epi8('"');
  const __m128i apostrophe = _mm_set1_epi8('\'');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, blank), _mm_cmpeq_epi8(v, quotation)),
                                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, apostrophe), _mm_cmpeq_epi8(v, lt)),
                                             _mm_cmpeq_epi8(v, amp)));
    auto mask = static_cast<uint32_t>(_mm_movemask_epi8(stop));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p != end && plainKind(*p, PLAIN_VALUE)) ++p;
  return p;
}

// A value at the cursor (its opening quote next) of printable ASCII, TABs and LFs, closed in the chunk: the cursor
// moves past the closing quote, true. False with the cursor unmoved otherwise.
inline bool readPlainValue(PlainCursor& c, PlainValue* value) noexcept {
  PlainCursor v = c;
  uint8_t quote = *v.at;
  const uint8_t* start = v.at + 1;
  const uint8_t* p = start;
  bool blanks = false;
  for (;;) {
    p = plainValueRun(p, v.end);
    if (p == v.end) return false;
    uint8_t byte = *p;
    if (byte == quote) break;
    if (byte == '\n') {
      v.lineEndAt(p);
      blanks = true;
    } else if (byte == '\t') {
      blanks = true;
    } else if (byte != '"' && byte != '\'') {
      return false;
    }
    ++p;
  }
  *value = PlainValue{start, static_cast<uint32_t>(p - start), blanks};
  v.at = p + 1;
  c = v;
  return true;
}

// `length` bytes to `out` exactly (the value's room in the tree ends there): a short value, as most are, in
// two loads and stores that overlap.
inline void copyPlainValue(char* out, const uint8_t* in, uint32_t length) noexcept {
  if (length > 16) {
    std::memcpy(out, in, length);
  } else if (length >= 8) {
    uint64_t head = 0;
    uint64_t tail = 0;
    std::memcpy(&head, in, 8);
    std::memcpy(&tail, in + length - 8, 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + length - 8, &tail, 8);
  } else if (length >= 4) {
    uint32_t head = 0;
    uint32_t tail = 0;
    std::memcpy(&head, in, 4);
    std::memcpy(&tail, in + length - 4, 4);
    std::memcpy(out, &head, 4);
    std::memcpy(out + length - 4, &tail, 4);
  } else {
    for (uint32_t i = 0; i < length; ++i) out[i] = static_cast<char>(in[i]);
  }
}

// Whether the session encoding has every character of the value, its TABs and LFs as blanks.
bool plainValueInForm(const PlainForm& form, const PlainValue& value) noexcept {
  if (form.ascii == nullptr) return true;
  for (uint32_t i = 0; i < value.length; ++i) {
    uint8_t byte = value.text[i];
    if (form.ascii[byte == '\t' || byte == '\n' ? ' ' : byte] == 0) return false;
  }
  return true;
}

// A start tag of a UTF-16 or single-byte input is read by the same pass from a copy of its ASCII characters, one
// byte each: every character the copy holds is one character and one column to the reader, as a byte is in
// UTF-8, and the copy ends where the chunk does or before a character the one pass would leave to the steps
// anyway (one above ASCII, NUL), so its end is just another cut. It takes the tag up to its likely '>' (outside
// quotes), at most this many characters.
constexpr uint32_t PLAIN_COPY_CHARS = 2048;

// Follows the quotes over one copied character; true at a '>' outside them.
inline bool plainCopyEnds(uint32_t ch, uint32_t* quote) noexcept {
  if (ch == *quote) {
    *quote = 0;
  } else if (*quote == 0) {
    if (ch == '"' || ch == '\'') *quote = ch;
    else if (ch == '>') return true;
  }
  return false;
}

template <typename Decode>
inline uint32_t copyPlainAscii(const uint8_t* in, uint32_t from, uint32_t count, uint32_t width, Decode decode,
                               uint32_t quote, uint8_t* out) noexcept {
  in += from * width;
  for (uint32_t i = from; i < count; ++i, in += width) {
    uint32_t ch = decode(in);
    if (ch - 1 >= 0x7F) return i;
    out[i] = static_cast<uint8_t>(ch);
    if (plainCopyEnds(ch, &quote)) return i + 1;
  }
  return count;
}

// copyPlainAscii for UTF-16, eight units at a time while they are all ASCII (the copy may then go a few characters
// past the '>', which are characters of the chunk all the same).
template <bool BIG>
inline uint32_t copyPlainAscii16(const uint8_t* in, uint32_t count, uint8_t* out) noexcept {
  uint32_t i = 0;
  uint32_t quote = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i above = _mm_set1_epi16(0x80);
  const __m128i quotation = _mm_set1_epi16('"');
  const __m128i apostrophe = _mm_set1_epi16('\'');
  const __m128i gt = _mm_set1_epi16('>');
  for (; i + 8 <= count; i += 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    if (BIG) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    // Signed, a unit from 0x8000 on is below zero: 1..0x7F are the units above zero and below 0x80.
    __m128i ascii = _mm_and_si128(_mm_cmpgt_epi16(v, zero), _mm_cmplt_epi16(v, above));
    if (_mm_movemask_epi8(ascii) != 0xFFFF) break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(v, v));
    __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, quotation), _mm_cmpeq_epi16(v, apostrophe)),
                                 _mm_cmpeq_epi16(v, gt));
    auto mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(marks, marks))) & 0xFF;
    bool ends = false;
    for (; mask != 0; mask &= mask - 1) {
      if (plainCopyEnds(out[i + __builtin_ctz(mask)], &quote)) ends = true;
    }
    if (ends) return i + 8;
  }
#endif
  return BIG ? copyPlainAscii(in, i, count, 2, [](const uint8_t* u) { return uint32_t{u[0]} << 8 | uint32_t{u[1]}; },
                              quote, out)
             : copyPlainAscii(in, i, count, 2, [](const uint8_t* u) { return uint32_t{u[0]} | uint32_t{u[1]} << 8; },
                              quote, out);
}

// The input's characters as the one pass reads them: the chunk itself for UTF-8 input, else `copy` filled with
// copyPlainAscii; `width` bytes of the chunk a character. False for an input the one pass does not read.
bool plainSourceOf(const InputState* s, uint8_t* copy, const uint8_t** at, const uint8_t** end,
                   uint32_t* width) noexcept {
  NextCharFn next = s->nextChar;
  const uint8_t* in = s->data;
  if (next == &readUtf8) {
    *at = in;
    *end = in + s->remaining;
    *width = 1;
    return true;
  }
  uint32_t count = 0;
  if (next == &readUtf16Le || next == &readUtf16Be) {
    *width = 2;
    uint32_t units = s->remaining / 2 < PLAIN_COPY_CHARS ? s->remaining / 2 : PLAIN_COPY_CHARS;
    count = next == &readUtf16Le ? copyPlainAscii16<false>(in, units, copy) : copyPlainAscii16<true>(in, units, copy);
  } else if (next == &readSingleByte && s->codePage != nullptr) {
    *width = 1;
    const uint16_t* page = s->codePage;
    uint32_t bytes = s->remaining < PLAIN_COPY_CHARS ? s->remaining : PLAIN_COPY_CHARS;
    count = copyPlainAscii(in, 0, bytes, 1, [page](const uint8_t* b) { return uint32_t{page[*b]}; }, 0, copy);
  } else {
    return false;
  }
  *at = copy;
  *end = copy + count;
  return true;
}

// The one pass from the element name on, or (`begun`) from after a value the steps read; readPlainStartTag's
// results, with nothing consumed given as PLAIN_TAG_OPEN once the element has begun.
uint32_t readPlainTag(XmlParser* parser, TokenFrame* frame, uint32_t* status, bool begun) noexcept {
  const uint32_t unread = begun ? PLAIN_TAG_OPEN : PLAIN_TAG_UNREAD;
  InputState* s = parser->input;
  PlainForm form{};
  if (s->pushbackCount != 0 || s->partialCount != 0 || s->afterCR != 0 || parser->textLength != 0 ||
      callbackAs<DOC_WHITESPACE>(parser->documentCallbacks) != nullptr || !plainFormOf(parser, &form)) {
    return unread;
  }
  uint8_t copy[PLAIN_COPY_CHARS];
  const uint8_t* start = nullptr;
  const uint8_t* end = nullptr;
  uint32_t width = 1;
  if (!plainSourceOf(s, copy, &start, &end, &width)) return unread;
  bool namespaces = (parser->flags & PARSE_NAMESPACES) != 0;
  bool strict = isStrict(parser);
  PlainCursor c{start, end, reinterpret_cast<uintptr_t>(start) - s->column, s->line, s->lineEndColumn};
  const uint8_t* data = s->data;
  uint32_t remaining = s->remaining;
  auto consume = [s, start, data, remaining, width](const PlainCursor& to) {
    auto taken = static_cast<uint32_t>(to.at - start) * width;
    s->remaining = remaining - taken;
    s->data = data + taken;
    s->line = to.line;
    s->column = to.columnOf(to.at);
    s->lineEndColumn = to.lineEndColumn;
  };
  PlainName name{};
  PlainNameText text{};
  bool inForm = true;
  if (!begun) {
    if (!readPlainTagName(c, namespaces, &name)) return PLAIN_TAG_UNREAD;
    *status = plainNameText(parser, form, name, &text, &inForm);
    if (*status != 0 || !inForm) return PLAIN_TAG_UNREAD;
    consume(c);
    *status = beginElement(parser, text.prefix, text.prefixLength, text.local, text.localLength);
    if (*status != 0) return PLAIN_TAG_UNREAD;
  }
  // From here on c stands where the steps would go on: after the element name or a value.
  for (;;) {
    PlainCursor next = c;
    bool spaced = skipPlainTagBlanks(next);
    if (next.at == next.end) return PLAIN_TAG_OPEN;
    uint8_t byte = *next.at;
    if (byte == '>' || byte == '/') {
      if (byte == '/' && (next.end - next.at < 2 || next.at[1] != '>')) return PLAIN_TAG_OPEN;
      next.at += byte == '>' ? 1 : 2;
      consume(next);
      if (byte == '/') parser->pendingElement->isEmpty = 1;
      return PLAIN_TAG_CLOSED;
    }
    // Strict: an attribute straight after a value is the steps' to refuse.
    if (!spaced && strict) return PLAIN_TAG_OPEN;
    uint32_t nameLine = next.line;
    uint32_t nameColumn = next.columnOf(next.at);
    if (!readPlainTagName(next, namespaces, &name)) return PLAIN_TAG_OPEN;
    skipPlainTagBlanks(next);
    if (next.at == next.end || *next.at != '=') return PLAIN_TAG_OPEN;
    ++next.at;
    skipPlainTagBlanks(next);
    PlainValue value{};
    if (next.at == next.end || (*next.at != '"' && *next.at != '\'') || !readPlainValue(next, &value) ||
        !plainValueInForm(form, value)) {
      return PLAIN_TAG_OPEN;
    }
    *status = plainNameText(parser, form, name, &text, &inForm);
    if (*status != 0 || !inForm) return PLAIN_TAG_OPEN;
    consume(next);
    c = next;
    AttributeRecord* attribute = nullptr;
    char* out = nullptr;
    *status = addAttributeWithValue(parser, text.prefix, text.prefixLength, text.local, text.localLength, nameLine,
                                    nameColumn, value.length * form.unit, &attribute, &out);
    if (*status != 0) return PLAIN_TAG_OPEN;
    frame->attribute = attribute;
    if (out == nullptr) continue;
    if (form.unit == 1 && form.ascii == nullptr && !value.blanks) {
      copyPlainValue(out, value.text, value.length);
    } else {
      putPlainText(reinterpret_cast<uint8_t*>(out), form, value.text, value.length, value.blanks);
    }
  }
}

}  // namespace

uint32_t readPlainStartTag(XmlParser* parser, TokenFrame* frame, uint32_t* status) noexcept {
  return readPlainTag(parser, frame, status, false);
}

uint32_t readPlainAttributes(XmlParser* parser, TokenFrame* frame, uint32_t* status) noexcept {
  return readPlainTag(parser, frame, status, true);
}
