// The upload protocol of POST and PUT: the HTTP version probe, Expect: 100-continue with its bounded wait,
// the chunked body for HTTP/1.1 servers, and the counted body (spooled when its length is unknown) for
// HTTP/1.0 servers and for those that refuse the expectation.
// Owns: sendResource. The head's lines are web/request.cpp's, the answers are read by web/response.cpp.
//
// Body bytes are sent as the source gives them, never converted. Lengths are 64-bit. A source that gives
// more or fewer bytes than the caller announced fails the upload with WEB_UPLOAD_LENGTH, and the connection,
// which then carries a body the server cannot frame, is closed; so is every connection on which the server
// answered before the body was complete.
#include <cstring>

#include "frame/text.h"
#include "web/dav_operations.h"
#include "web/session.h"

namespace {

// How a pass of the upload ended besides a status.
constexpr uint32_t PASS_DONE = 0;       // the final answer has been read (or the upload failed)
constexpr uint32_t PASS_AS_HTTP10 = 1;  // the server refused the expectation or closed: again, counted

struct Upload {
  ClientSession* session;
  BodyHandler* source;     // the chain link with the caller's SourceCallback
  uint64_t announced;      // the caller's content length; 0: unknown
  uint32_t requestKind;
  const char* contentType;
  uint32_t contentTypeLength;
  const char* charset;
  uint32_t charsetLength;
  SpoolHandle spool;
  uint64_t spooled;        // bytes in the spool
  bool spoolComplete;
};

bool isLost(uint32_t status) noexcept {
  return statusIs(status, ZEB_CONNECTION_RESET) || statusIs(status, ZEB_CONNECTION_LOST) ||
         statusIs(status, ZEB_CONNECTION_CLOSED);
}

void treatAsHttp10(ClientSession* s) noexcept {
  s->httpVersionKnown = 1;
  s->serverMajor = 1;
  s->serverMinor = 0;
}

// One piece from the source: *endOut when it reports the end (the bytes given with the end status are not
// sent).
uint32_t nextPiece(Upload& u, uint32_t most, const uint8_t** dataOut, uint32_t* lengthOut, bool* endOut) noexcept {
  const uint8_t* data = nullptr;
  uint32_t length = most;
  uint32_t status = u.source->source(u.source->userContext, u.session, &data, &length);
  *endOut = false;
  if (isEndOfData(status)) {
    *endOut = true;
    length = 0;
  } else if (status != 0) {
    return status;
  } else if (length == 0) {
    *endOut = true;
  } else if (data == nullptr) {
    return ZEB_BAD_ARGUMENT;
  }
  *dataOut = data;
  *lengthOut = length;
  return 0;
}

uint32_t send(ClientSession* s, const void* data, uint32_t length, uint32_t flags) noexcept {
  return hostCall<443, 25>(sessionHost(s), s->socket, data, length, flags);
}

uint32_t writeContentType(Upload& u) noexcept {
  ClientSession* s = u.session;
  uint32_t status = 0;
  if (u.contentTypeLength > 0) {
    status = writeLiteral(s, "Content-Type: ");
    if (status == 0) status = writeValue(s, u.contentType, u.contentTypeLength);
    if (status == 0 && u.charset != nullptr) {
      status = writeLiteral(s, "; charset=");
      if (status == 0) status = writeValue(s, u.charset, u.charsetLength);
    }
    if (status == 0) status = writeLine(s, nullptr, 0, ENC_LITERAL);
    return status;
  }
  return writeLiteralLine(s, "Content-Type: application/octet-stream");
}

// An answer that came before the body was complete: read its head; a late interim answer lets the upload
// go on (*finalOut false). A final one ends the upload, and the connection closes after it.
uint32_t readEarlyAnswer(ClientSession* s, bool* finalOut) noexcept {
  *finalOut = true;
  uint32_t status = readResponseHead(s, HEAD_STOP_AT_INTERIM);
  if (status == 0 && s->response.headersComplete != 0 && s->response.status < 200) {
    dropDecoders(s);
    clearHeadState(s);
    *finalOut = false;
    return 0;
  }
  s->closeConnection = 1;
  return status;
}

uint32_t spoolBody(Upload& u) noexcept {
  ClientSession* s = u.session;
  HostRecord* host = sessionHost(s);
  uint32_t status = hostCall<0, 108>(host, SPOOL_BLOCK, 4u, 1u, callerWord(s), &u.spool);
  if (status != 0) return status;
  for (;;) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    bool end = false;
    status = nextPiece(u, SPOOL_BLOCK, &data, &length, &end);
    if (status != 0 || end) break;
    status = hostCall<0, 122>(host, u.spool, static_cast<const void*>(data), length);
    if (status != 0) break;
    u.spooled += length;
  }
  u.spoolComplete = status == 0;
  return status;
}

// The counted body: "Content-Length", the head sent without waiting, then the body from the spool or the
// source, watching for an answer before each piece.
uint32_t uploadCounted(Upload& u) noexcept {
  ClientSession* s = u.session;
  HostRecord* host = sessionHost(s);
  uint32_t status = 0;
  if (u.announced == 0 && !u.spoolComplete) {
    if (u.spool != nullptr) {   // a spool cut short by an earlier pass is not reused
      hostCall<0, 102>(host, u.spool);
      u.spool = nullptr;
      u.spooled = 0;
    }
    status = spoolBody(u);
    if (status != 0) return status;
  }
  uint64_t total = u.announced != 0 ? u.announced : u.spooled;
  status = writeNumberLine(s, "Content-Length: ", total);
  if (status == 0) status = writeCommonHeaders(s, u.requestKind);
  if (status != 0) return status;
  s->exchangeClean = 0;
  s->responseBytes = 0;
  status = send(s, s->output.buffer, s->output.length, total > 0 ? SOCKET_SEND_MORE : 0u);
  if (status != 0 && !statusIs(status, ZEB_SEND_INTERRUPTED)) {
    s->closeConnection = 1;
    return status;
  }
  uint8_t* block = nullptr;
  MemoryPool* pool = sessionPool(s);
  if (u.announced == 0 && total > 0) {
    block = static_cast<uint8_t*>(pool->allocate(pool, SPOOL_BLOCK, 0));
    if (block == nullptr) {
      s->closeConnection = 1;
      return ZEB_NO_MEMORY;
    }
    status = hostCall<0, 111>(host, u.spool);
  }
  uint64_t sent = 0;
  bool answered = statusIs(status, ZEB_SEND_INTERRUPTED);
  if (answered) status = 0;
  while (status == 0 && !answered && sent < total) {
    if (s->event.pending != 0) {
      bool final = false;
      status = readEarlyAnswer(s, &final);
      if (final) {
        answered = true;
        break;
      }
      if (status != 0) break;
    }
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (block != nullptr) {
      status = hostCall<0, 116>(host, u.spool, static_cast<void*>(block), SPOOL_BLOCK, &length);
      if (isEndOfData(status) || (status == 0 && length == 0)) status = WEB_UPLOAD_LENGTH;   // the spool shrank
      data = block;
    } else {
      bool end = false;
      status = nextPiece(u, UPLOAD_PIECE, &data, &length, &end);
      if (status == 0 && end) status = WEB_UPLOAD_LENGTH;   // fewer bytes than announced
    }
    if (status != 0) break;
    if (length > total - sent) {
      status = WEB_UPLOAD_LENGTH;   // more bytes than announced: never sent, so no second request is smuggled
      break;
    }
    sent += length;
    status = send(s, data, length, sent < total ? SOCKET_SEND_MORE : 0u);
    if (statusIs(status, ZEB_SEND_INTERRUPTED)) {
      status = 0;
      answered = true;
    }
  }
  if (block != nullptr) pool->release(pool, block, SPOOL_BLOCK, 0);
  if (status == 0 && u.announced != 0 && !answered) {
    // The source must also end where it said: a byte more would be the start of another request.
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    bool end = false;
    status = nextPiece(u, UPLOAD_PIECE, &data, &length, &end);
    if (status == 0 && !end) status = WEB_UPLOAD_LENGTH;
  }
  if (status != 0) {
    s->closeConnection = 1;
    return status;
  }
  if (answered) {
    s->closeConnection = 1;
    if (s->response.headersComplete != 0) return s->response.status >= 300 ? serverStatusFailure(s) : 0;
  }
  status = readResponseHead(s, 0);
  if (answered) return status;
  if (s->response.headersComplete != 0 && s->response.status != 207) finishResponse(s);   // a 207 is judged
  return status;
}

// The chunked body after the interim answer (or after the wait for it has run out).
uint32_t uploadChunked(Upload& u, bool* answeredOut) noexcept {
  ClientSession* s = u.session;
  *answeredOut = false;
  uint64_t sent = 0;
  for (;;) {
    if (s->event.pending != 0) {
      bool final = false;
      uint32_t status = readEarlyAnswer(s, &final);
      if (final) {
        *answeredOut = true;
        return status;
      }
      if (status != 0) return status;
    }
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    bool end = false;
    uint32_t status = nextPiece(u, UPLOAD_PIECE, &data, &length, &end);
    if (status == 0 && (length > UINT64_MAX - sent || (u.announced != 0 && sent + length > u.announced)))
      status = WEB_UPLOAD_LENGTH;
    if (status == 0 && end && u.announced != 0 && sent != u.announced) status = WEB_UPLOAD_LENGTH;
    if (status != 0) {
      s->closeConnection = 1;   // the server holds a body without its last chunk
      return status;
    }
    if (end) {
      status = send(s, "0\r\n\r\n", 5, 0u);   // the last chunk and an empty trailer; never traced
      if (statusIs(status, ZEB_SEND_INTERRUPTED)) status = 0;
      return status;
    }
    sent += length;
    char line[12];
    uint32_t digits = 0;
    for (uint32_t v = length; v != 0 || digits == 0; v >>= 4) ++digits;
    for (uint32_t i = 0, v = length; i < digits; ++i, v >>= 4) line[digits - 1 - i] = "0123456789abcdef"[v & 15];
    line[digits] = '\r';
    line[digits + 1] = '\n';
    // The size line waits for its data and leaves in one system call with it, the data uncopied; the CR LF
    // after the data waits for the next size line (or the last chunk).
    status = send(s, line, digits + 2, SOCKET_SEND_MORE);
    if (status == 0) status = send(s, data, length, 0u);
    if (status == 0) status = send(s, "\r\n", 2, SOCKET_SEND_MORE);
    if (statusIs(status, ZEB_SEND_INTERRUPTED)) continue;   // the answer is read before the next piece
    if (status != 0) {
      s->closeConnection = 1;
      return status;
    }
  }
}

// One pass on an HTTP/1.1 server: the head with Expect, the wait for 100, the chunked body, the answer.
uint32_t uploadExpecting(Upload& u, uint32_t* passOut) noexcept {
  ClientSession* s = u.session;
  HostRecord* host = sessionHost(s);
  *passOut = PASS_DONE;
  uint32_t status = writeCommonHeaders(s, u.requestKind);
  if (status != 0) return status;
  s->exchangeClean = 0;
  s->responseBytes = 0;
  status = send(s, s->output.buffer, s->output.length, 0u);
  if (status != 0 && !statusIs(status, ZEB_SEND_INTERRUPTED)) {
    s->closeConnection = 1;
    if (isLost(status)) {
      treatAsHttp10(s);
      *passOut = PASS_AS_HTTP10;
      return 0;
    }
    return status;
  }
  // A proxy may forward the 100 only after the body, so the wait is short; an answer that comes later is
  // read before the next piece of the body.
  uint32_t waited = hostCall<0, 171>(host, &s->event, EXPECT_WAIT_MS);
  if (statusIs(waited, ZEB_IO_TIMEOUT)) {
    hostCall<0, 164>(host, &s->event);
  } else {
    status = readResponseHead(s, HEAD_STOP_AT_INTERIM);
    ResponseState& r = s->response;
    if (isLost(status) && s->responseBytes == 0) {
      s->closeConnection = 1;
      treatAsHttp10(s);
      *passOut = PASS_AS_HTTP10;
      return 0;
    }
    if (r.headersComplete != 0 && r.status >= 200) {
      // A final answer instead of 100: the body is never sent, so the connection cannot serve again.
      s->closeConnection = 1;
      if (r.status == 417) {
        treatAsHttp10(s);
        *passOut = PASS_AS_HTTP10;
        return 0;
      }
      return status;
    }
    if (status != 0) return status;
    dropDecoders(s);
    clearHeadState(s);
  }
  bool answered = false;
  status = uploadChunked(u, &answered);
  if (answered || status != 0) return status;
  status = readResponseHead(s, 0);
  if (s->response.headersComplete != 0 && s->response.status != 207) finishResponse(s);   // a 207 is judged
  return status;
}

}  // namespace

uint32_t sendResource(ClientSession* s, uint32_t kind, const char* contentType, int32_t contentTypeLength,
                      const char* charset, uint32_t charsetLength, uint64_t contentLength, SourceCallback source,
                      void* userContext) noexcept {
  if (s == nullptr || source == nullptr) return ZEB_BAD_ARGUMENT;
  Upload u{};
  u.session = s;
  u.announced = contentLength;
  u.requestKind = kind == REQUEST_POST ? REQUEST_POST : REQUEST_PUT;
  u.contentType = contentType;
  if (contentType != nullptr) {
    uint64_t length = contentTypeLength >= 0 ? static_cast<uint64_t>(contentTypeLength) : std::strlen(contentType);
    char blank = sessionByte(' ');
    while (length > 0 && contentType[length - 1] == blank) --length;
    if (length > UINT32_MAX) return ZEB_BAD_ARGUMENT;
    u.contentTypeLength = static_cast<uint32_t>(length);
  }
  u.charset = charset;
  u.charsetLength = charset != nullptr ? charsetLength : 0;

  if (s->httpVersionKnown == 0) {
    // The version decides the framing. A missing resource (404) is what a PUT usually meets; a 500 is
    // given a moment. Anything else refuses the upload.
    uint32_t probed = 0;
    uint32_t status = simpleRequest(s, REQUEST_HEAD, &probed, nullptr);
    if (status != 0) {
      if (s->response.headersComplete == 0 || (probed != 404 && probed != 500)) return status;
      if (probed == 500) hostCall<0, 204>(sessionHost(s), RETRY_SLEEP_MS);
    }
  }

  BodyHandler link{};
  link.source = source;
  link.userContext = userContext;
  link.kind = BODY_SOURCE;
  link.trace = s->trace;
  u.source = &link;
  uint32_t status = 0;
  for (int pass = 0; pass < 2; ++pass) {
    status = ensureConnection(s, 0);
    if (status != 0) break;
    s->chain = &link;
    s->requestKind = u.requestKind;
    status = writeRequestLine(s, u.requestKind == REQUEST_POST ? "POST " : "PUT ", nullptr, 0);
    if (status == 0) status = writeContentType(u);
    if (status != 0) break;
    if (s->httpVersionKnown != 0 && s->serverMajor == 1 && s->serverMinor == 0) {
      status = uploadCounted(u);
      break;
    }
    uint32_t next = PASS_DONE;
    status = uploadExpecting(u, &next);
    if (next != PASS_AS_HTTP10) break;
  }
  // A 207 (one server answers a PUT into a locked collection so, with 423 inside) is read into records and
  // judged by the status rule like any other operation's.
  if (status == 0 && s->response.headersComplete != 0 && s->response.status == 207 && s->response.bodyComplete == 0) {
    // The source link is done: the reader's link follows the chunked decoder the answer's head may have pushed.
    for (BodyHandler** at = &s->chain; *at != nullptr; at = &(*at)->next) {
      if (*at == &link) {
        *at = link.next;
        break;
      }
    }
    uint32_t http = 0;
    status = judgeAnswer(s, status, &http);
  }
  if (u.spool != nullptr) hostCall<0, 102>(sessionHost(s), u.spool);
  releaseChain(s);   // the source link lives on this stack only
  return status;
}
