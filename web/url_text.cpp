// The URL routines' text helpers: searching and comparing in the session encoding, failure messages, copies,
// percent-decoding, and the serializers' writer with percent-encoding.
// Owns: the helpers declared in web/url_internal.h except urlAllocate and urlTakeHost (web/url_parse.cpp).
#include "frame/text.h"
#include "web/url_internal.h"

namespace {

// Lets the URL parser and serializers work on text in the session encoding while their syntax
// characters are written as ordinary literals. Lookups compare through the UrlLiterals tables, and
// texts copied or decoded here are NUL-terminated pool blocks that urlFreeText releases by length.
// Output goes through a UrlWriter whose first error sticks, so a serializer can chain its calls
// and check the status once at the end. A writer without a buffer only counts, which gives the
// size for a second, writing pass.
constexpr uint32_t MESSAGE_TEXT_LIMIT = 96;   // the most of a URL one message quotes
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// Whether the byte is written as an escape in a component whose extra characters are `extra`.
bool mustEscape(const UrlLiterals* l, uint8_t byte, const char* extra) noexcept {
  const uint8_t c = l->literal[byte];
  // Tested on the translated character, not the session byte. Controls, space, everything from
  // 0x7F up and '%' itself are escaped whatever `extra` says; a bare '%' would read back as the
  // start of an escape.
  if (c <= 0x20 || c >= 0x7F || c == '%') return true;
  for (const char* e = extra; *e != '\0'; ++e) {
    if (c == static_cast<uint8_t>(*e)) return true;
  }
  return false;
}

void putByte(UrlWriter* w, uint16_t byte) noexcept {
  if (w->status != 0) return;
  if (byte == URL_NO_BYTE) {
    w->status = ZEB_NO_MAPPING;   // the session encoding cannot spell a syntax character
    return;
  }
  // There is no capacity here, so the buffer must already be large enough for everything written.
  // The length advances with or without a buffer, which keeps both passes equal.
  if (w->buffer != nullptr) w->buffer[w->length] = static_cast<char>(byte);
  ++w->length;
}

}  // namespace

// Returns `length` when the character is absent, so the result can serve directly as the end of a
// component.
uint32_t urlFind(const UrlLiterals* l, const char* text, uint32_t from, uint32_t length, char c) noexcept {
  const uint16_t byte = urlByte(l, c);
  for (uint32_t i = from; i < length; ++i) {
    if (static_cast<uint8_t>(text[i]) == byte) return i;
  }
  return length;
}

// Only the text is folded to lower case, so `word` must be given in lower case. Both must end
// together: "HTTP" matches "http", but "htt" and "https" do not.
bool urlWordIs(const UrlLiterals* l, const char* text, uint32_t length, const char* word) noexcept {
  uint32_t i = 0;
  for (; i < length && word[i] != '\0'; ++i) {
    uint8_t c = urlChar(l, text[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    if (c != static_cast<uint8_t>(word[i])) return false;
  }
  return i == length && word[i] == '\0';
}

uint32_t urlFailText(const UrlLiterals* l, uint32_t code, uint32_t kind, const char* text, uint32_t length) noexcept {
  const uint32_t quoted = length < MESSAGE_TEXT_LIMIT ? length : MESSAGE_TEXT_LIMIT;
  const MessageArg arg = {MSG_TEXT, quoted, text, 0};
  const uint32_t status = hostCall<0, 144>(l->host, code, kind, 1u, &arg);
  // A failure of the message call itself takes precedence over `code`.
  return status != 0 ? status : code;
}

uint32_t urlFailNumber(const UrlLiterals* l, uint32_t code, uint32_t kind, int64_t number) noexcept {
  const MessageArg arg = {MSG_NUMBER, 0, nullptr, number};
  const uint32_t status = hostCall<0, 144>(l->host, code, kind, 1u, &arg);
  return status != 0 ? status : code;
}

uint32_t urlCopy(MemoryPool* pool, const char* text, uint32_t length, UrlText* out) noexcept {
  out->text = nullptr;
  out->length = 0;
  if (length == 0) return 0;
  // Length plus 1 would wrap to 0 and allocate next to nothing.
  if (length == UINT32_MAX) return ZEB_NO_MEMORY;
  auto* copy = static_cast<char*>(pool->allocate(pool, length + 1, 0));
  if (copy == nullptr) return ZEB_NO_MEMORY;
  for (uint32_t i = 0; i < length; ++i) copy[i] = text[i];
  copy[length] = '\0';
  out->text = copy;
  out->length = length;
  return 0;
}

// Works in two passes that step over the same positions, so the second writes exactly the counted
// bytes. "a%20b" has length 5 and one escape, which gives 5 - 2 = 3 bytes. Empty input yields a
// null text and success.
uint32_t urlDecode(const UrlLiterals* l, MemoryPool* pool, const char* text, uint32_t length, UrlText* out) noexcept {
  out->text = nullptr;
  out->length = 0;
  // Every escape must be whole before anything is allocated; the decoded length follows from their count.
  uint32_t escapes = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (!urlIs(l, text[i], '%')) continue;
    // An escape needs three characters from the '%' on: a trailing "%4" leaves 2 and is refused,
    // quoting the cut piece.
    if (length - i < 3) return urlFailText(l, WEB_URL_PERCENT_CUT, 2, text + i, length - i);
    ++escapes;
    i += 2;
  }
  const uint32_t decodedLength = length - 2 * escapes;
  if (decodedLength == 0) return 0;
  auto* decoded = static_cast<char*>(pool->allocate(pool, decodedLength + 1, 0));
  if (decoded == nullptr) return ZEB_NO_MEMORY;
  uint32_t at = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (!urlIs(l, text[i], '%')) {
      decoded[at++] = text[i];
      continue;
    }
    uint8_t byte = 0;
    const uint32_t status = hostCall<0, 303>(l->host, text + i + 1, &byte);
    if (status != 0) {
      // `out` was cleared at the start and is set only at the end, so it never points at this
      // released block.
      pool->release(pool, decoded, decodedLength + 1, 0);
      hostCall<0, 132>(l->host, status);
      return WEB_URL_PERCENT_NOT_HEX;
    }
    decoded[at++] = static_cast<char>(byte);
    i += 2;
  }
  decoded[at] = '\0';
  out->text = decoded;
  out->length = decodedLength;
  return 0;
}

// The length must still be the one set at allocation, because the block's size is computed from
// it. Clearing the text makes a second call do nothing.
void urlFreeText(MemoryPool* pool, UrlText* text) noexcept {
  if (text->text != nullptr) pool->release(pool, text->text, text->length + 1, 0);
  text->text = nullptr;
  text->length = 0;
}

void urlPutLiteral(UrlWriter* w, const char* literal) noexcept {
  for (const char* c = literal; *c != '\0'; ++c) putByte(w, urlByte(w->literals, *c));
}

void urlPutRaw(UrlWriter* w, const char* text, uint32_t length) noexcept {
  // The cast keeps a signed char from widening with its sign: 0xE4 would otherwise reach putByte
  // as 0xFFE4.
  for (uint32_t i = 0; i < length; ++i) putByte(w, static_cast<uint8_t>(text[i]));
}

void urlPutEncoded(UrlWriter* w, const UrlText& text, const char* extra) noexcept {
  for (uint32_t i = 0; i < text.length; ++i) {
    const auto byte = static_cast<uint8_t>(text.text[i]);
    if (!mustEscape(w->literals, byte, extra)) {
      putByte(w, byte);
      continue;
    }
    putByte(w, urlByte(w->literals, '%'));
    // The digits spell the session byte, not its translated character, so the escape stands for
    // the byte as stored: 0x2F becomes "%2F".
    putByte(w, urlByte(w->literals, HEX_DIGITS[byte >> 4]));
    putByte(w, urlByte(w->literals, HEX_DIGITS[byte & 0xF]));
  }
}

void urlPutPort(UrlWriter* w, uint32_t port) noexcept {
  if (w->status != 0) return;
  if (port == 0 || port > URL_PORT_LIMIT) {
    w->status = WEB_URL_BAD_PORT;
    return;
  }
  char digits[10];
  for (uint32_t d = 0; d < 10; ++d) {
    const uint16_t byte = urlByte(w->literals, static_cast<char>('0' + d));
    digits[d] = static_cast<char>(byte);
    // All ten digits must have a session byte, even those the port does not use.
    if (byte == URL_NO_BYTE) w->status = ZEB_NO_MAPPING;
  }
  if (w->status != 0) return;
  char field[5];   // ports have at most five digits
  uint32_t length = 0;
  w->status = formatDecimal(port, field, sizeof field, digits, &length);
  // If formatDecimal failed, the status is already set and putByte drops these bytes.
  urlPutRaw(w, field, length);
}
