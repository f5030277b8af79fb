// Name/value lists: the session encoding's characters, the text reader and writer, node making and freeing.
// Owns the grammar below; contracts in web/namevalue.h.
//
// Grammar. Items are separated by blanks. An item is a name, ending at the first blank or '='.
//   Raw-value mode: when '=' or a blank ends the name, the rest of the text after that character is the one
//   value of the item and nothing after it is read ('=' with nothing after it is WEB_LIST_VALUE_MISSING; a blank
//   with nothing after it leaves the node without a value).
//   Parsed-value mode: after the name and any blanks, '=' and blanks are followed by the value:
//     a quoted string  "..." or '...': the text between the quotes, recorded with its quote character;
//     a bracketed list ( [ {: values separated by commas and/or blanks up to the matching ) ] }, each a quoted
//                      string or a word ending at a blank, a comma or a bracket;
//     a word:          the characters up to the next blank.
//   Without '=' the item has no value and the next item starts after the blanks. An item or a value that begins
//   with a comma or a closing bracket is WEB_LIST_STRAY_SEPARATOR; a comma or bracket inside a word is part of it.
#include "web/namevalue.h"

#include <cstring>

#include "web/web_frame.h"

namespace {

constexpr uint32_t NODE_HEAD = offsetof(NameValueNode, values);

bool nodeBytes(uint32_t valueCount, uint32_t* bytesOut) noexcept {
  uint64_t bytes = NODE_HEAD + uint64_t{valueCount > 0 ? valueCount : 1} * sizeof(NameValue);
  if (bytes > UINT32_MAX) return false;
  *bytesOut = static_cast<uint32_t>(bytes);
  return true;
}

void freeNode(NameValueNode* node, MemoryPool* pool) noexcept {
  freeTextCopy(pool, node->name, node->nameLength);
  for (uint32_t i = 0; i < node->valueCount; ++i) freeTextCopy(pool, node->values[i].text, node->values[i].length);
  uint32_t bytes = 0;
  nodeBytes(node->valueCount, &bytes);
  pool->release(pool, node, bytes, 0);
}

// The failure of a list character: host service 0/144 with the character, or the code itself (the two
// failures that have no offending character go without it).
uint32_t listFailure(uint32_t code, char character) noexcept {
  HostRecord* host = webHost();
  if (host == nullptr || statusIs(code, WEB_LIST_NO_VALUE) || statusIs(code, WEB_LIST_VALUE_MISSING)) return code;
  MessageArg arg{MSG_TEXT, 1, &character, 0};
  uint32_t status = hostCall<0, 144>(host, code, 1u, 1u, &arg);
  return status != 0 ? status : code;
}

// One pass over an item's value: validates it and hands each value to the sink. The reader runs it twice, to
// count and then to copy, so that a node is stored only once its whole value is known to be good.
struct Scan {
  const char* text;
  uint32_t end;
  const DavCharacters* chars;
  uint8_t classOf(uint32_t at) const noexcept { return chars->classOf[static_cast<uint8_t>(text[at])]; }
  bool is(uint32_t at, uint8_t bits) const noexcept { return (classOf(at) & bits) != 0; }
  uint32_t skip(uint32_t at, uint8_t bits) const noexcept {
    while (at < end && is(at, bits)) ++at;
    return at;
  }
  // The closing quote of the string opening at `at`, or `end`.
  uint32_t closingQuote(uint32_t at) const noexcept {
    const void* found = std::memchr(text + at + 1, text[at], end - at - 1);
    return found != nullptr ? static_cast<uint32_t>(static_cast<const char*>(found) - text) : end;
  }
};

struct Failure {
  uint32_t code = 0;
  char character = 0;
  uint32_t at = 0;
};

// Scans the value starting at `at` (a non-blank character). sink(start, length, quote) receives each value.
// 0 with *endOut after the value and *bracketOut the list's opening bracket (0 for a single value).
template <typename Sink>
bool scanValue(const Scan& s, uint32_t at, Sink&& sink, uint32_t* endOut, uint8_t* bracketOut, Failure* f) noexcept {
  uint8_t cls = s.classOf(at);
  *bracketOut = 0;
  if (cls & CH_QUOTE) {
    uint32_t close = s.closingQuote(at);
    if (close == s.end) {
      *f = {WEB_LIST_QUOTE_OPEN, s.text[at], at};
      return false;
    }
    sink(at + 1, close - at - 1, static_cast<uint8_t>(s.text[at]));
    *endOut = close + 1;
    return true;
  }
  if (cls & (CH_CLOSE | CH_COMMA)) {
    *f = {WEB_LIST_STRAY_SEPARATOR, s.text[at], at};
    return false;
  }
  if ((cls & CH_OPEN) == 0) {
    uint32_t q = at;
    while (q < s.end && !s.is(q, CH_BLANK)) ++q;
    sink(at, q - at, 0);
    *endOut = q;
    return true;
  }
  auto open = static_cast<uint8_t>(s.text[at]);
  char expected = static_cast<char>(s.chars->closeOf[open]);
  uint32_t p = at + 1;
  if (s.skip(p, CH_BLANK) == s.end) {
    *f = {WEB_LIST_VALUE_MISSING, 0, at};
    return false;
  }
  uint32_t count = 0;
  for (;;) {
    p = s.skip(p, CH_BLANK | CH_COMMA);
    if (p == s.end) {
      *f = {WEB_LIST_BRACKET_MISMATCH, expected, p};
      return false;
    }
    uint8_t c = s.classOf(p);
    if (c & CH_CLOSE) {
      if (s.text[p] != expected) {
        *f = {WEB_LIST_BRACKET_MISMATCH, expected, p};
        return false;
      }
      if (count == 0) {
        *f = {WEB_LIST_NO_VALUE, 0, at};
        return false;
      }
      *bracketOut = open;
      *endOut = p + 1;
      return true;
    }
    if (c & CH_OPEN) {
      *f = {WEB_LIST_NESTED_BRACKET, s.text[p], p};
      return false;
    }
    if (c & CH_QUOTE) {
      uint32_t close = s.closingQuote(p);
      if (close == s.end) {
        *f = {WEB_LIST_QUOTE_OPEN, s.text[p], p};
        return false;
      }
      sink(p + 1, close - p - 1, static_cast<uint8_t>(s.text[p]));
      p = close + 1;
    } else {
      uint32_t q = p;
      while (q < s.end && !s.is(q, CH_BLANK | CH_COMMA | CH_OPEN | CH_CLOSE)) ++q;
      sink(p, q - p, 0);
      p = q;
    }
    ++count;
  }
}

// Frees the nodes appended after `mark` and cuts the list there.
void dropAfter(NameValueNode** mark, MemoryPool* pool) noexcept {
  freeNameValueList(*mark, pool);
  *mark = nullptr;
}

}  // namespace

void asciiDavCharacters(DavCharacters* out) noexcept {
  std::memset(out, 0, sizeof *out);
  out->encoding = ENC_WINDOWS_1252;
  for (uint32_t c = 1; c < 128; ++c) {
    out->fromAscii[c] = static_cast<uint8_t>(c);
    out->toAscii[c] = static_cast<uint8_t>(c);
  }
  const char pairs[] = "()[]{}";
  for (uint32_t i = 0; i < 6; i += 2) {
    out->classOf[static_cast<uint8_t>(pairs[i])] = CH_OPEN;
    out->classOf[static_cast<uint8_t>(pairs[i + 1])] = CH_CLOSE;
    out->closeOf[static_cast<uint8_t>(pairs[i])] = static_cast<uint8_t>(pairs[i + 1]);
  }
  out->classOf[uint8_t{' '}] = out->classOf[uint8_t{'\t'}] = out->classOf[uint8_t{'\r'}] = CH_BLANK;
  out->classOf[uint8_t{'\n'}] = CH_BLANK;
  out->classOf[uint8_t{'"'}] = out->classOf[uint8_t{'\''}] = CH_QUOTE;
  out->classOf[uint8_t{','}] = CH_COMMA;
  out->classOf[uint8_t{'='}] = CH_EQUALS;
  for (uint32_t c = '0'; c <= '9'; ++c) out->classOf[c] = CH_DIGIT;
}

uint32_t loadDavCharacters(HostRecord* host, uint32_t encoding, DavCharacters* out) noexcept {
  if (encoding == 0) {
    encoding = host != nullptr && host->sessionEncoding != nullptr ? *host->sessionEncoding : ENC_WINDOWS_1252;
  }
  DavCharacters ascii;
  asciiDavCharacters(&ascii);
  if (encoding == ENC_WINDOWS_1252 || encoding == ENC_UTF8) {
    *out = ascii;
    out->encoding = encoding;
    return 0;
  }
  // Tab, LF, CR and the printable range in one conversion; a single-byte result maps them one to one.
  char source[98];
  uint32_t n = 0;
  source[n++] = '\t';
  source[n++] = '\n';
  source[n++] = '\r';
  for (char c = 0x20; c < 0x7F; ++c) source[n++] = c;
  char converted[sizeof source * 4];
  uint32_t length = sizeof converted;
  uint32_t status = hostCall<0, 333>(host, static_cast<const void*>(source), n, ENC_WINDOWS_1252, static_cast<void*>(converted),
                                     &length, encoding, nullptr);
  std::memset(out, 0, sizeof *out);
  out->encoding = encoding;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t byte = 0;
    if (status == 0 && length == n) {
      byte = static_cast<uint8_t>(converted[i]);
    } else {
      char one[4];
      uint32_t oneLength = sizeof one;
      if (hostCall<0, 333>(host, static_cast<const void*>(&source[i]), 1u, ENC_WINDOWS_1252, static_cast<void*>(one),
                           &oneLength, encoding, nullptr) == 0 &&
          oneLength == 1)
        byte = static_cast<uint8_t>(one[0]);
    }
    if (byte == 0) continue;
    auto c = static_cast<uint8_t>(source[i]);
    out->fromAscii[c] = byte;
    out->toAscii[byte] = c;
    out->classOf[byte] = ascii.classOf[c];
  }
  for (uint32_t c = 0; c < 128; ++c) {
    uint8_t closing = ascii.closeOf[c];
    if (closing != 0 && out->fromAscii[c] != 0) out->closeOf[out->fromAscii[c]] = out->fromAscii[closing];
  }
  return 0;
}

uint32_t copyTextBlock(MemoryPool* pool, const char* text, uint32_t length, char** out) noexcept {
  *out = nullptr;
  if (length == UINT32_MAX) return ZEB_NO_MEMORY;
  auto* copy = static_cast<char*>(pool->allocate(pool, length + 1, 0));
  if (copy == nullptr) return ZEB_NO_MEMORY;
  if (length > 0) std::memcpy(copy, text, length);
  copy[length] = '\0';
  *out = copy;
  return 0;
}

uint32_t makeNameValueNode(MemoryPool* pool, const char* name, uint32_t nameLength, uint32_t valueCount,
                           NameValueNode** nodeOut) noexcept {
  *nodeOut = nullptr;
  uint32_t bytes = 0;
  if (!nodeBytes(valueCount, &bytes)) return ZEB_NO_MEMORY;
  auto* node = static_cast<NameValueNode*>(pool->allocate(pool, bytes, POOL_ZERO));
  if (node == nullptr) return ZEB_NO_MEMORY;
  char* copy = nullptr;
  uint32_t status = copyTextBlock(pool, name, nameLength, &copy);
  if (status != 0) {
    pool->release(pool, node, bytes, 0);
    return status;
  }
  node->name = copy;
  node->nameLength = nameLength;
  node->valueCount = valueCount;
  *nodeOut = node;
  return 0;
}

uint32_t setNameValue(MemoryPool* pool, NameValueNode* node, uint32_t index, const char* text, uint32_t length,
                      uint32_t quote) noexcept {
  char* copy = nullptr;
  uint32_t status = copyTextBlock(pool, text, length, &copy);
  if (status != 0) return status;
  node->values[index].text = copy;
  node->values[index].length = length;
  node->values[index].quote = quote;
  return 0;
}

void freeNameValueList(NameValueNode* list, MemoryPool* pool) noexcept {
  while (list != nullptr) {
    NameValueNode* next = list->next;
    freeNode(list, pool);
    list = next;
  }
}

uint64_t countNameValueNodes(const NameValueNode* list) noexcept {
  uint64_t n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

uint32_t parseNameValueText(NameValueNode** list, const char* text, uint32_t* length, uint32_t mode,
                            MemoryPool* pool, const DavCharacters* chars) noexcept {
  if (list == nullptr || length == nullptr) return ZEB_BAD_ARGUMENT;
  NameValueNode** tail = list;
  while (*tail != nullptr) tail = &(*tail)->next;
  return appendNameValueText(&tail, text, length, mode, pool, chars);
}

uint32_t appendNameValueText(NameValueNode*** tail, const char* text, uint32_t* length, uint32_t mode,
                             MemoryPool* pool, const DavCharacters* chars) noexcept {
  if (tail == nullptr || *tail == nullptr || length == nullptr || pool == nullptr || (text == nullptr && *length != 0))
    return ZEB_BAD_ARGUMENT;
  DavCharacters ascii;
  if (chars == nullptr) {
    asciiDavCharacters(&ascii);
    chars = &ascii;
  }
  NameValueNode** mark = *tail;
  NameValueNode** at = *tail;
  const Scan s{text, *length, chars};
  Failure f;
  uint32_t status = 0;
  uint32_t p = s.skip(0, CH_BLANK);
  while (p < s.end) {
    if (mode != NAME_VALUE_RAW && s.is(p, CH_CLOSE | CH_COMMA)) {
      f = {WEB_LIST_STRAY_SEPARATOR, text[p], p};
      break;
    }
    uint32_t nameEnd = p;
    while (nameEnd < s.end && !s.is(nameEnd, CH_BLANK | CH_EQUALS)) ++nameEnd;
    uint32_t valueAt = s.end;      // where the value starts; s.end: no value
    uint32_t valueEnd = s.end;
    uint32_t next = s.end;         // where the next item starts
    uint32_t count = 0;
    uint8_t bracket = 0;
    bool raw = mode == NAME_VALUE_RAW;
    if (raw) {
      if (nameEnd < s.end && s.is(nameEnd, CH_EQUALS) && nameEnd + 1 == s.end) {
        f = {WEB_LIST_VALUE_MISSING, 0, nameEnd};
        break;
      }
      if (nameEnd + 1 < s.end) {
        valueAt = nameEnd + 1;
        count = 1;
      }
    } else {
      uint32_t r = s.skip(nameEnd, CH_BLANK);
      if (r < s.end && s.is(r, CH_EQUALS)) {
        uint32_t v = s.skip(r + 1, CH_BLANK);
        if (v == s.end) {
          f = {WEB_LIST_VALUE_MISSING, 0, r};
          break;
        }
        auto counter = [&count](uint32_t, uint32_t, uint8_t) { ++count; };
        if (!scanValue(s, v, counter, &valueEnd, &bracket, &f)) break;
        valueAt = v;
        next = valueEnd;
      } else {
        next = r;
      }
    }
    NameValueNode* node = nullptr;
    status = makeNameValueNode(pool, text + p, nameEnd - p, count, &node);
    if (status != 0) break;
    *at = node;
    at = &node->next;
    node->bracket = bracket;
    if (raw && count == 1) {
      status = setNameValue(pool, node, 0, text + valueAt, s.end - valueAt, 0);
      node->valueCount = status == 0 ? 1 : 0;
    } else if (count > 0) {
      uint32_t index = 0;
      node->valueCount = 0;
      auto copier = [&](uint32_t start, uint32_t n, uint8_t quote) {
        if (status != 0) return;
        status = setNameValue(pool, node, index, text + start, n, quote);
        if (status == 0) node->valueCount = ++index;
      };
      scanValue(s, valueAt, copier, &valueEnd, &bracket, &f);
      if (status == 0 && node->valueCount != count) status = ZEB_NO_MEMORY;   // cannot differ: same scan
    }
    if (status != 0) break;
    p = s.skip(next, CH_BLANK);
  }
  if (status == 0 && f.code != 0) {
    status = listFailure(f.code, f.character);
    p = f.at;
  }
  if (status != 0) {
    // A node whose values were only partly copied still counts its copies in valueCount, so it frees alike.
    dropAfter(mark, pool);
    *length = p;
    return status;
  }
  *tail = at;
  return 0;
}

uint32_t writeNameValueText(const NameValueNode* node, char* buffer, uint32_t capacity, uint32_t* lengthOut,
                            const DavCharacters* chars) noexcept {
  if (node == nullptr || lengthOut == nullptr) return ZEB_BAD_ARGUMENT;
  DavCharacters ascii;
  if (chars == nullptr) {
    asciiDavCharacters(&ascii);
    chars = &ascii;
  }
  *lengthOut = 0;
  uint64_t n = node->nameLength;
  bool list = node->bracket != 0;
  if (node->valueCount > 0) {
    n += 1;                                  // '='
    if (list) n += 2 + (node->valueCount - 1);   // brackets and commas
    for (uint32_t i = 0; i < node->valueCount; ++i) {
      const NameValue& v = node->values[i];
      n += v.length + (v.quote != 0 ? 2 : 0);
      // What the reader would read differently: a quote inside its own quotes; an unquoted value that is empty
      // or holds what ends it (a blank; in a list also a comma or a bracket) or begins another form.
      if (v.quote != 0) {
        if (std::memchr(v.text, static_cast<int>(v.quote), v.length) != nullptr) return ZEB_BAD_ARGUMENT;
        continue;
      }
      if (v.length == 0) return ZEB_BAD_ARGUMENT;
      uint8_t stops = list ? (CH_BLANK | CH_COMMA | CH_OPEN | CH_CLOSE | CH_QUOTE) : CH_BLANK;
      uint8_t first = chars->classOf[static_cast<uint8_t>(v.text[0])];
      if (first & (CH_QUOTE | CH_OPEN | CH_CLOSE | CH_COMMA)) return ZEB_BAD_ARGUMENT;
      for (uint32_t k = 0; k < v.length; ++k)
        if (chars->classOf[static_cast<uint8_t>(v.text[k])] & (stops & ~CH_QUOTE)) return ZEB_BAD_ARGUMENT;
    }
    if (!list && node->valueCount > 1) return ZEB_BAD_ARGUMENT;
  }
  if (n > UINT32_MAX) return ZEB_NO_MEMORY;
  *lengthOut = static_cast<uint32_t>(n);
  if (buffer == nullptr) return 0;
  if (capacity < n) return ZEB_TARGET_TOO_SMALL;
  char* out = buffer;
  auto put = [&out](const void* data, uint32_t length) {
    if (length > 0) std::memcpy(out, data, length);
    out += length;
  };
  put(node->name, node->nameLength);
  if (node->valueCount == 0) return 0;
  *out++ = davByte(chars, '=');
  if (list) *out++ = static_cast<char>(node->bracket);
  for (uint32_t i = 0; i < node->valueCount; ++i) {
    const NameValue& v = node->values[i];
    if (i > 0) *out++ = davByte(chars, ',');
    if (v.quote != 0) *out++ = static_cast<char>(v.quote);
    put(v.text, v.length);
    if (v.quote != 0) *out++ = static_cast<char>(v.quote);
  }
  if (list) *out++ = static_cast<char>(chars->closeOf[static_cast<uint8_t>(node->bracket)]);
  return 0;
}
