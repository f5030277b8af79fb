// Response reading: exchangeRequest with its one retry, the status line and header lines, the chunked decoder
// and the body reader that frames a body by chunking, Content-Length or the end of the connection.
// Owns: exchangeRequest, readResponseHead, parseHeaderLines, readResponseBody, finishResponse, the chunked
// decoder and the response state it fills. What an operation does with the answer is web/operations.cpp's.
//
// The framing rules, so that no byte of one answer is ever taken for another: a chunked body (whatever a
// Content-Length says) ends after its trailer's empty line; otherwise a Content-Length counts the body and
// bytes beyond it are not body; otherwise the body runs to the end of the connection. Answers to HEAD and
// 1xx, 204 and 304 answers have none. A body cut short is ZEB_CONNECTION_CLOSED, and a connection whose
// answer was not read to its clean end is closed before the next request.
#include <cstring>

#include "frame/grow.h"
#include "frame/text.h"
#include "web/session.h"

namespace {

constexpr uint32_t TRACE_UNKNOWN_METHOD = 243;
constexpr uint32_t TRACE_MALFORMED_LINE = 245;
constexpr uint64_t CONTENT_LENGTH_LIMIT = 0x7FFFFFFFFFFFFFFFull;

bool isBlank(uint8_t c) noexcept { return c == ' ' || c == '\t'; }
bool isDigit(uint8_t c) noexcept { return c >= '0' && c <= '9'; }

int hexValue(uint8_t c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isLost(uint32_t status) noexcept {
  return statusIs(status, ZEB_CONNECTION_RESET) || statusIs(status, ZEB_CONNECTION_LOST) ||
         statusIs(status, ZEB_CONNECTION_CLOSED);
}

// A counted piece of a header line.
struct Span {
  const uint8_t* text;
  uint32_t length;
};

Span trimmed(const uint8_t* text, uint32_t length) noexcept {
  while (length > 0 && isBlank(text[0])) ++text, --length;
  while (length > 0 && isBlank(text[length - 1])) --length;
  return {text, length};
}

bool spanIs(Span span, const char* word) noexcept {
  return textEqualFolded(reinterpret_cast<const char*>(span.text), span.length, word,
                         static_cast<uint32_t>(std::strlen(word)));
}

// Splits `list` at any of the separators: each call gives the next trimmed element; false at the end.
bool nextElement(Span* list, const char* separators, Span* element) noexcept {
  if (list->length == 0) return false;
  uint32_t end = 0;
  while (end < list->length && std::strchr(separators, list->text[end]) == nullptr) ++end;
  *element = trimmed(list->text, end);
  uint32_t skip = end < list->length ? end + 1 : end;
  list->text += skip;
  list->length -= skip;
  return true;
}

// The number reader of status lines and headers: leading blanks skipped, a sign refused, digits up to the
// first other character (its position in *endOut), no digit an error, a value above `limit` an error.
uint32_t readDecimal(Span text, uint64_t limit, uint64_t* valueOut, uint32_t* endOut) noexcept {
  uint32_t i = 0;
  while (i < text.length && isBlank(text.text[i])) ++i;
  if (i < text.length && (text.text[i] == '+' || text.text[i] == '-')) return ZEB_NUMBER_SIGNED;
  uint64_t value = 0;
  uint32_t first = i;
  for (; i < text.length && isDigit(text.text[i]); ++i) {
    uint64_t digit = text.text[i] - '0';
    if (value > (limit - digit) / 10) return ZEB_NUMBER_TOO_LARGE;
    value = value * 10 + digit;
  }
  if (i == first) return ZEB_FORMAT_FAILED;
  *valueOut = value;
  if (endOut != nullptr) *endOut = i;
  return 0;
}

void freeCopy(MemoryPool* pool, char** text, uint32_t* length) noexcept {
  if (*text != nullptr) pool->release(pool, *text, *length + 1, 0);
  *text = nullptr;
  *length = 0;
}

uint32_t replaceCopy(ClientSession* s, Span value, char** text, uint32_t* length) noexcept {
  MemoryPool* pool = sessionPool(s);
  auto* copy = static_cast<char*>(pool->allocate(pool, value.length + 1, 0));
  if (copy == nullptr) return WEB_HEADER_NO_MEMORY;
  std::memcpy(copy, value.text, value.length);
  copy[value.length] = '\0';
  freeCopy(pool, text, length);
  *text = copy;
  *length = value.length;
  return 0;
}

struct AllowName {
  const char* name;
  uint32_t bit;
};
constexpr AllowName ALLOW_NAMES[] = {
    {"UNLOCK", ALLOW_UNLOCK},       {"TRACE", ALLOW_TRACE}, {"SEARCH", ALLOW_SEARCH}, {"PUT", ALLOW_PUT},
    {"PROPPATCH", ALLOW_PROPPATCH}, {"PROPFIND", ALLOW_PROPFIND}, {"POST", ALLOW_POST}, {"MOVE", ALLOW_MOVE},
    {"MKCOL", ALLOW_MKCOL},         {"LOCK", ALLOW_LOCK},   {"HEAD", ALLOW_HEAD},     {"GET", ALLOW_GET},
    {"DELETE", ALLOW_DELETE},       {"COPY", ALLOW_COPY},   {"CONNECT", ALLOW_CONNECT}, {"OPTIONS", 0}};

void readAllow(ClientSession* s, Span value) noexcept {
  Span element;
  while (nextElement(&value, ",", &element)) {
    if (element.length == 0) continue;
    bool known = false;
    for (const AllowName& method : ALLOW_NAMES) {
      if (spanIs(element, method.name)) {
        s->response.allow |= method.bit;
        known = true;
        break;
      }
    }
    if (!known) traceLine(s, TRACE_UNKNOWN_METHOD, reinterpret_cast<const char*>(element.text), element.length);
  }
}

// The charset parameter of a Content-Type value, read only within the value.
uint32_t readCharset(ClientSession* s, Span value) noexcept {
  if (s->response.charset != nullptr) return 0;
  Span rest = value;
  Span parameter;
  nextElement(&rest, ";", &parameter);   // the media type itself
  while (nextElement(&rest, ";", &parameter)) {
    constexpr uint32_t KEY_LENGTH = 8;   // "charset="
    if (parameter.length <= KEY_LENGTH || !spanIs(Span{parameter.text, KEY_LENGTH}, "charset=")) continue;
    Span name = trimmed(parameter.text + KEY_LENGTH, parameter.length - KEY_LENGTH);
    if (name.length >= 2 && name.text[0] == '"' && name.text[name.length - 1] == '"') {
      name.text += 1;
      name.length -= 2;
    }
    if (name.length == 0) return 0;
    return replaceCopy(s, name, &s->response.charset, &s->response.charsetLength);
  }
  return 0;
}

uint32_t readCodings(ClientSession* s, Span name, Span value, uint32_t mode) noexcept {
  Span list = value;
  Span coding;
  while (nextElement(&list, " ,", &coding)) {
    if (coding.length == 0 || spanIs(coding, "identity")) continue;
    if (!spanIs(coding, "chunked"))
      return webFailTexts(WEB_HEADER_VALUE, 4, reinterpret_cast<const char*>(name.text), name.length,
                          reinterpret_cast<const char*>(value.text), value.length);
    if (mode == LINES_TRAILER) continue;   // a coding named in a trailer comes too late to frame anything
    uint32_t status = pushChunkedDecoder(s);
    if (status != 0) return status;
  }
  return 0;
}

uint32_t handleHeader(ClientSession* s, const uint8_t* line, uint32_t length) noexcept {
  const void* colon = std::memchr(line, ':', length);
  if (colon == nullptr || colon == line) {
    traceLine(s, TRACE_MALFORMED_LINE, reinterpret_cast<const char*>(line), length);
    return 0;
  }
  Span name{line, static_cast<uint32_t>(static_cast<const uint8_t*>(colon) - line)};
  Span value = trimmed(name.text + name.length + 1, length - name.length - 1);
  if (value.length == 0) {
    traceLine(s, TRACE_MALFORMED_LINE, reinterpret_cast<const char*>(line), length);
    return 0;
  }
  ResponseState& r = s->response;
  auto failValue = [&]() {
    return webFailTexts(WEB_HEADER_VALUE, 4, reinterpret_cast<const char*>(name.text), name.length,
                        reinterpret_cast<const char*>(value.text), value.length);
  };
  switch (name.length) {
    case 3:
      if (spanIs(name, "DAV")) {
        // The compliance value is only kept; a value that is no number (a server's own class name) is ignored.
        Span list = value;
        Span element{value.text, 0};
        Span last{value.text, 0};
        while (nextElement(&list, ",", &element)) last = element;
        uint64_t number = 0;
        uint32_t end = 0;
        if (readDecimal(last, UINT32_MAX, &number, &end) == 0 && end == last.length)
          r.dav = static_cast<uint32_t>(number);
      }
      return 0;
    case 5:
      if (spanIs(name, "Allow")) readAllow(s, value);
      return 0;
    case 8:
      if (spanIs(name, "Location")) return replaceCopy(s, value, &r.location, &r.locationLength);
      return 0;
    case 10:
    case 16:
      if (spanIs(name, "Connection") || spanIs(name, "Proxy-Connection")) {
        Span list = value;
        Span token;
        while (nextElement(&list, ",", &token)) {
          if (spanIs(token, "close")) r.closeAfterResponse = 1;
          else if (spanIs(token, "keep-alive")) r.keepAlive = 1;
        }
        return 0;
      }
      if (spanIs(name, "Content-Encoding")) return readCodings(s, name, value, LINES_HEAD);
      if (spanIs(name, "Lock-Token")) return replaceCopy(s, value, &r.lockToken, &r.lockTokenLength);
      return 0;
    case 12:
      if (spanIs(name, "Content-Type")) {
        uint32_t status = replaceCopy(s, value, &r.contentType, &r.contentTypeLength);
        return status != 0 ? status : readCharset(s, value);
      }
      return 0;
    case 14:
      if (spanIs(name, "Content-Length")) {
        uint64_t number = 0;
        uint32_t end = 0;
        // Only digits: "12, 13" or "12abc" would leave the framing to a guess.
        if (readDecimal(value, CONTENT_LENGTH_LIMIT, &number, &end) != 0 || end != value.length) return failValue();
        if (r.contentLengthKnown != 0 && r.contentLength != number) return failValue();
        r.contentLength = number;
        r.contentLengthKnown = 1;
      }
      return 0;
    case 17:
      if (spanIs(name, "Transfer-Encoding")) return readCodings(s, name, value, LINES_HEAD);
      return 0;
    default:
      return 0;
  }
}

uint32_t carryAppend(ClientSession* s, const uint8_t* data, uint32_t length) noexcept {
  uint64_t needed = uint64_t{s->carryLength} + length;
  if (needed > HEADER_LINE_LIMIT) return WEB_HEADER_LINE_TOO_LONG;
  uint32_t status = growBuffer(sessionHost(s), sessionPool(s), reinterpret_cast<void**>(&s->carry), &s->carryCapacity,
                               needed, 256);
  if (status != 0) return status;
  std::memcpy(s->carry + s->carryLength, data, length);
  s->carryLength += length;
  return 0;
}

// "HTTP/" major "." minor " " three digits, then the end or a blank and the reason.
uint32_t parseStatusLine(ClientSession* s, const uint8_t* line, uint32_t length) noexcept {
  traceLine(s, TRACE_LINE_RECEIVED, reinterpret_cast<const char*>(line), length);
  if (length < 12 || std::memcmp(line, "HTTP/", 5) != 0) return WEB_STATUS_LINE_BAD;
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t status = 0;
  uint32_t end = 0;
  Span rest{line + 5, length - 5};
  if (!isDigit(rest.text[0]) || readDecimal(rest, 99, &major, &end) != 0) return WEB_STATUS_LINE_BAD;
  if (end >= rest.length || rest.text[end] != '.') return WEB_STATUS_LINE_BAD;
  rest = Span{rest.text + end + 1, rest.length - end - 1};
  if (rest.length == 0 || !isDigit(rest.text[0]) || readDecimal(rest, 99, &minor, &end) != 0) return WEB_STATUS_LINE_BAD;
  if (end + 4 > rest.length || rest.text[end] != ' ') return WEB_STATUS_LINE_BAD;
  rest = Span{rest.text + end + 1, rest.length - end - 1};
  for (uint32_t i = 0; i < 3; ++i)
    if (!isDigit(rest.text[i])) return WEB_STATUS_LINE_BAD;
  if (rest.length > 3 && rest.text[3] != ' ') return WEB_STATUS_LINE_BAD;
  status = (rest.text[0] - '0') * 100u + (rest.text[1] - '0') * 10u + (rest.text[2] - '0');
  ResponseState& r = s->response;
  r.major = static_cast<uint32_t>(major);
  r.minor = static_cast<uint32_t>(minor);
  r.status = static_cast<uint32_t>(status);
  r.statusLineParsed = 1;
  if (s->httpVersionKnown == 0) {
    s->serverMajor = r.major;
    s->serverMinor = r.minor;
    s->httpVersionKnown = 1;
  }
  return 0;
}

// Consumes what the receive buffer holds of the head; the rest (the body's start) moves to its front.
uint32_t parseHeld(ClientSession* s) noexcept {
  ResponseState& r = s->response;
  uint32_t start = 0;
  uint32_t status = 0;
  while (status == 0 && start < s->receiveHeld && r.headersComplete == 0) {
    if (r.statusLineParsed == 0) {
      const void* lf = std::memchr(s->receive + start, '\n', s->receiveHeld - start);
      if (lf == nullptr) {
        if (start == 0 && s->receiveHeld == s->receiveSize) status = WEB_STATUS_LINE_TOO_LONG;
        break;
      }
      auto end = static_cast<uint32_t>(static_cast<const uint8_t*>(lf) - s->receive);
      uint32_t length = end - start;
      if (length > 0 && s->receive[end - 1] == '\r') --length;
      if (length > 0) status = parseStatusLine(s, s->receive + start, length);   // empty lines before it are skipped
      start = end + 1;
    } else {
      uint32_t remaining = s->receiveHeld - start;
      status = parseHeaderLines(s, s->receive + start, &remaining, LINES_HEAD);
      start = s->receiveHeld - remaining;
    }
  }
  if (start > 0) {
    std::memmove(s->receive, s->receive + start, s->receiveHeld - start);
    s->receiveHeld -= start;
  }
  return status;
}

// Receives at most `capacity` bytes into `buffer`. A failure leaves the connection to be closed.
uint32_t receiveInto(ClientSession* s, uint8_t* buffer, uint32_t capacity, uint32_t* gotOut) noexcept {
  HostRecord* host = sessionHost(s);
  uint32_t got = 0;
  uint32_t status = hostCall<443, 23>(host, s->socket, static_cast<void*>(buffer), capacity, &got);
  *gotOut = got;
  if (status != 0) {
    s->closeConnection = 1;
    return status;
  }
  if (s->event.pending != 0) hostCall<0, 164>(host, &s->event);
  s->lastReceive = got;
  s->responseBytes += got;
  return 0;
}

// Receives at most `capacity` bytes after those held.
uint32_t receiveMore(ClientSession* s, uint32_t capacity) noexcept {
  uint32_t got = 0;
  uint32_t status = receiveInto(s, s->receive + s->receiveHeld, capacity, &got);
  s->receiveHeld += got;
  return status;
}

// The body buffer for a large body the caller wants (a body read off to be dropped keeps to the receive
// buffer); null when there is no memory for it, and the receive buffer serves instead.
uint8_t* bodyBufferFor(ClientSession* s, uint64_t left) noexcept {
  if (s->discardBody != 0 || left < BODY_BUFFER_MINIMUM) return nullptr;
  if (s->bodyBuffer == nullptr) {
    MemoryPool* pool = sessionPool(s);
    s->bodyBuffer = static_cast<uint8_t*>(pool->allocate(pool, BODY_BUFFER_SIZE, 0));
  }
  return s->bodyBuffer;
}

void markBodyDone(ClientSession* s) noexcept {
  s->response.bodyComplete = 1;
  if (s->receiveHeld > 0) s->response.closeAfterResponse = 1;   // stray bytes after the answer
  s->receiveHeld = 0;
  s->exchangeClean = 1;
}

uint32_t deliverTo(ClientSession* s, BodyHandler* link, const uint8_t* data, uint32_t length, uint32_t last) noexcept {
  if (link == nullptr || link->receive == nullptr) return 0;
  if (s->discardBody != 0 && link->kind == BODY_CONSUMER) return 0;
  return link->receive(link->userContext, s, data, length, last);
}

uint32_t chunkedReceive(void* context, ClientSession* s, const uint8_t* data, uint32_t length, uint32_t) noexcept {
  auto* d = static_cast<ChunkedDecoder*>(context);
  BodyHandler* next = d->handler.next;
  uint32_t i = 0;
  uint32_t status = 0;
  while (status == 0 && i < length) {
    switch (d->state) {
      case CHUNK_SIZE: {
        int digit = hexValue(data[i]);
        if (digit >= 0) {
          if (d->remaining > (UINT64_MAX >> 4)) return WEB_CHUNK_SIZE_BAD;
          d->remaining = d->remaining * 16 + static_cast<uint32_t>(digit);
          ++d->digits;
          ++i;
          break;
        }
        if (d->digits == 0) return WEB_CHUNK_SIZE_BAD;   // not the last chunk: no size at all
        d->chunkSize = d->remaining;
        d->state = CHUNK_SIZE_LINE;
        break;
      }
      case CHUNK_SIZE_LINE: {   // chunk extensions are ignored
        const void* lf = std::memchr(data + i, '\n', length - i);
        if (lf == nullptr) {
          i = length;
          break;
        }
        i = static_cast<uint32_t>(static_cast<const uint8_t*>(lf) - data) + 1;
        d->remaining = d->chunkSize;
        d->chunkLength = 0;
        d->state = d->chunkSize == 0 ? CHUNK_TRAILER : CHUNK_DATA;
        break;
      }
      case CHUNK_DATA: {
        uint64_t available = length - i;
        auto take = static_cast<uint32_t>(available < d->remaining ? available : d->remaining);
        if (d->chunkSize > CHUNK_WHOLE_LIMIT || (d->chunkLength == 0 && take == d->remaining)) {
          // A large chunk goes on in pieces as it arrives; a small one that is here whole goes on unmoved.
          status = deliverTo(s, next, data + i, take, 0);
        } else {
          status = growBuffer(sessionHost(s), sessionPool(s), reinterpret_cast<void**>(&d->chunk), &d->chunkCapacity,
                              d->chunkSize, 256);
          if (status != 0) return status;
          std::memcpy(d->chunk + d->chunkLength, data + i, take);
          d->chunkLength += take;
          if (take == d->remaining) status = deliverTo(s, next, d->chunk, d->chunkLength, 0);
        }
        i += take;
        d->remaining -= take;
        d->totalDecoded += take;
        if (d->remaining == 0) {
          d->state = CHUNK_DATA_END;
          d->remaining = 2;
        }
        break;
      }
      case CHUNK_DATA_END:
        if (data[i] != (d->remaining == 2 ? '\r' : '\n')) return WEB_CHUNK_END_MISSING;
        ++i;
        if (--d->remaining == 0) {
          d->state = CHUNK_SIZE;
          d->digits = 0;
        }
        break;
      case CHUNK_TRAILER: {
        uint32_t remaining = length - i;
        status = parseHeaderLines(s, data + i, &remaining, LINES_TRAILER);
        if (status != 0) return status;
        i = length - remaining;
        if (s->response.bodyComplete != 0) {
          d->state = CHUNK_DONE;
          if (i < length) s->response.closeAfterResponse = 1;   // bytes after the body are no answer of ours
          return deliverTo(s, next, nullptr, 0, 1);
        }
        break;
      }
      default:   // CHUNK_DONE
        s->response.closeAfterResponse = 1;
        return 0;
    }
  }
  return status;
}

uint32_t readCountedBody(ClientSession* s) noexcept {
  ResponseState& r = s->response;
  for (;;) {
    uint64_t left = r.contentLength - r.bodyDelivered;
    if (left == 0) {
      uint32_t status = deliverTo(s, s->chain, nullptr, 0, 1);
      markBodyDone(s);
      return status;
    }
    if (s->receiveHeld > 0) {
      auto n = static_cast<uint32_t>(s->receiveHeld < left ? s->receiveHeld : left);
      if (s->receiveHeld > n) r.closeAfterResponse = 1;   // bytes beyond the Content-Length are not body
      s->receiveHeld = 0;
      r.bodyDelivered += n;
      uint32_t last = r.bodyDelivered == r.contentLength ? 1 : 0;
      uint32_t status = deliverTo(s, s->chain, s->receive, n, last);
      if (status != 0) return status;
      if (last != 0) {
        markBodyDone(s);
        return 0;
      }
      continue;
    }
    uint32_t status = 0;
    if (uint8_t* buffer = bodyBufferFor(s, left)) {
      // Straight into the body buffer and on to the consumer, never past the Content-Length.
      uint32_t got = 0;
      status = receiveInto(s, buffer, left < BODY_BUFFER_SIZE ? static_cast<uint32_t>(left) : BODY_BUFFER_SIZE, &got);
      if (status == 0 && got > 0) {
        r.bodyDelivered += got;
        uint32_t last = r.bodyDelivered == r.contentLength ? 1 : 0;
        status = deliverTo(s, s->chain, buffer, got, last);
        if (status != 0) return status;
        if (last != 0) {
          markBodyDone(s);
          return 0;
        }
        continue;
      }
    } else {
      status = receiveMore(s, left < s->receiveSize ? static_cast<uint32_t>(left) : s->receiveSize);
    }
    if (status != 0) return isLost(status) ? ZEB_CONNECTION_CLOSED : status;
  }
}

}  // namespace

void clearHeadState(ClientSession* s) noexcept {
  MemoryPool* pool = sessionPool(s);
  ResponseState& r = s->response;
  freeCopy(pool, &r.charset, &r.charsetLength);
  freeCopy(pool, &r.location, &r.locationLength);
  freeCopy(pool, &r.lockToken, &r.lockTokenLength);
  freeCopy(pool, &r.contentType, &r.contentTypeLength);
  r = ResponseState{};
  s->carryLength = 0;
}

uint32_t pushChunkedDecoder(ClientSession* s) noexcept {
  MemoryPool* pool = sessionPool(s);
  auto* d = static_cast<ChunkedDecoder*>(pool->allocate(pool, sizeof(ChunkedDecoder), POOL_ZERO));
  if (d == nullptr) return ZEB_NO_MEMORY;
  d->handler.next = s->chain;
  d->handler.receive = &chunkedReceive;
  d->handler.userContext = d;
  d->handler.trace = s->trace;
  d->handler.kind = BODY_CHUNKED;
  d->handler.pooled = 1;
  d->session = s;
  s->chain = &d->handler;
  return 0;
}

bool responseHasBody(const ClientSession* s) noexcept {
  uint32_t status = s->response.status;
  return s->requestKind != REQUEST_HEAD && status >= 200 && status != 204 && status != 304;
}

uint32_t parseHeaderLines(ClientSession* s, const uint8_t* data, uint32_t* remaining, uint32_t mode) noexcept {
  uint32_t length = *remaining;
  uint32_t pos = 0;
  while (pos < length) {
    const void* lf = std::memchr(data + pos, '\n', length - pos);
    if (lf == nullptr) {
      uint32_t status = carryAppend(s, data + pos, length - pos);
      if (status != 0) return status;
      *remaining = 0;
      return 0;
    }
    auto end = static_cast<uint32_t>(static_cast<const uint8_t*>(lf) - data);
    const uint8_t* line = data + pos;
    uint32_t lineLength = end - pos;
    if (s->carryLength > 0) {
      uint32_t status = carryAppend(s, data + pos, end - pos);
      if (status != 0) return status;
      line = reinterpret_cast<const uint8_t*>(s->carry);
      lineLength = s->carryLength;
    }
    pos = end + 1;
    s->carryLength = 0;   // the joined line stays readable until the next append
    if (lineLength > 0 && line[lineLength - 1] == '\r') --lineLength;
    traceLine(s, TRACE_LINE_RECEIVED, reinterpret_cast<const char*>(line), lineLength);
    if (lineLength == 0) {
      if (mode == LINES_HEAD) s->response.headersComplete = 1;
      else s->response.bodyComplete = 1;
      *remaining = length - pos;
      return 0;
    }
    if (mode == LINES_HEAD) {
      uint32_t status = handleHeader(s, line, lineLength);
      if (status != 0) return status;
    }
  }
  *remaining = 0;
  return 0;
}

uint32_t readResponseHead(ClientSession* s, uint32_t flags) noexcept {
  if (s->receive == nullptr) {
    MemoryPool* pool = sessionPool(s);
    s->receive = static_cast<uint8_t*>(pool->allocate(pool, RECEIVE_BUFFER_SIZE, 0));
    if (s->receive == nullptr) return ZEB_NO_MEMORY;
    s->receiveSize = RECEIVE_BUFFER_SIZE;
  }
  ResponseState& r = s->response;
  for (;;) {
    uint32_t status = parseHeld(s);
    if (status != 0) return status;
    if (r.headersComplete != 0) {
      uint32_t decoders = 0;
      for (const BodyHandler* link = s->chain; link != nullptr; link = link->next)
        if (link->kind == BODY_CHUNKED) ++decoders;
      if (decoders > 1) return WEB_CHUNKED_NOT_LAST;
      if (r.status < 200) {
        if ((flags & HEAD_STOP_AT_INTERIM) != 0) return 0;
        // An interim answer that nobody waits for (a late 100, 102 Processing) is skipped whole.
        dropDecoders(s);
        clearHeadState(s);
        continue;
      }
      if (r.major == 1 && r.minor == 0 && r.keepAlive == 0) r.closeAfterResponse = 1;
      if (!responseHasBody(s)) markBodyDone(s);
      return r.status >= 300 ? serverStatusFailure(s) : 0;
    }
    status = receiveMore(s, s->receiveSize - s->receiveHeld);
    if (status != 0) return status;
  }
}

uint32_t exchangeRequest(ClientSession* s, uint32_t retry) noexcept {
  HostRecord* host = sessionHost(s);
  for (;;) {
    s->exchangeClean = 0;
    s->responseBytes = 0;
    uint32_t status = hostCall<443, 25>(host, s->socket, static_cast<const void*>(s->output.buffer),
                                        s->output.length, 0u);
    // A peer that answered before taking the whole request has its answer waiting: read it.
    if (status == 0 || statusIs(status, ZEB_SEND_INTERRUPTED)) status = readResponseHead(s, 0);
    else s->closeConnection = 1;
    if (retry == 0 || !isLost(status) || s->responseBytes != 0) return status;
    // The server closed a kept connection before this request reached it (or a proxy closes after every
    // answer without saying so): once more on a new connection.
    retry = 0;
    hostCall<0, 204>(host, RETRY_SLEEP_MS);
    status = reconnectKeepingRequest(s);
    if (status != 0) return status;
  }
}

uint32_t readResponseBody(ClientSession* s) noexcept {
  ResponseState& r = s->response;
  if (r.headersComplete == 0) return ZEB_BAD_ARGUMENT;
  if (!responseHasBody(s)) {
    // A 204 or 304 is a complete, empty body: the consumer still gets its last call (decoders that a
    // Transfer-Encoding header pushed have nothing to decode).
    BodyHandler* consumer = s->chain;
    while (consumer != nullptr && consumer->kind == BODY_CHUNKED) consumer = consumer->next;
    return deliverTo(s, consumer, nullptr, 0, 1);
  }
  if (r.bodyComplete != 0) return 0;
  bool chunked = s->chain != nullptr && s->chain->kind == BODY_CHUNKED;
  if (!chunked && r.contentLengthKnown != 0) return readCountedBody(s);
  for (;;) {
    if (s->receiveHeld > 0) {
      uint32_t n = s->receiveHeld;
      s->receiveHeld = 0;
      r.bodyDelivered += n;
      uint32_t status = deliverTo(s, s->chain, s->receive, n, 0);
      if (status != 0) return status;
      if (chunked && r.bodyComplete != 0) {
        s->exchangeClean = 1;
        return 0;
      }
      if (s->discardBody != 0 && r.bodyDelivered > DRAIN_LIMIT) return 0;   // finishResponse closes instead
    }
    // A chunked body or one that runs to the close: its length is not known, so any receive may be large.
    uint32_t status = 0;
    if (uint8_t* buffer = bodyBufferFor(s, BODY_BUFFER_MINIMUM)) {
      uint32_t got = 0;
      status = receiveInto(s, buffer, BODY_BUFFER_SIZE, &got);
      if (status == 0) {
        r.bodyDelivered += got;
        status = deliverTo(s, s->chain, buffer, got, 0);
        if (status != 0) return status;
        if (chunked && r.bodyComplete != 0) {
          s->exchangeClean = 1;
          return 0;
        }
        continue;
      }
    } else {
      status = receiveMore(s, s->receiveSize);
      if (status == 0) continue;
    }
    if (!chunked && (statusIs(status, ZEB_CONNECTION_LOST) || statusIs(status, ZEB_CONNECTION_CLOSED))) {
      // A body without length or chunking ends with the connection.
      r.closeAfterResponse = 1;
      status = deliverTo(s, s->chain, nullptr, 0, 1);
      markBodyDone(s);
      return status;
    }
    return isLost(status) ? ZEB_CONNECTION_CLOSED : status;   // a chunked body cut before its last chunk
  }
}

void finishResponse(ClientSession* s) noexcept {
  ResponseState& r = s->response;
  if (s->exchangeClean != 0) return;   // nothing sent, or the answer read to its end
  if (r.headersComplete == 0) {
    s->closeConnection = 1;
    return;
  }
  if (r.bodyComplete != 0) return;
  bool chunked = s->chain != nullptr && s->chain->kind == BODY_CHUNKED;
  if (!chunked && (r.contentLengthKnown == 0 || r.contentLength - r.bodyDelivered > DRAIN_LIMIT)) {
    s->closeConnection = 1;
    return;
  }
  s->discardBody = 1;
  uint32_t status = readResponseBody(s);
  s->discardBody = 0;
  if (status != 0 || r.bodyComplete == 0) s->closeConnection = 1;
}
