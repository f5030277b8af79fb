// The request operations of slots 4 to 7 and the redirect rule.
// Owns: getResource, simpleRequest, copyResource, queryOptions, followRedirect. POST and PUT are web/upload.cpp's,
// the WebDAV operations (slots 3, 9 to 12) and the 207 path these share with them web/dav_operations.cpp's.
#include <cstring>

#include "web/dav_operations.h"
#include "web/session.h"

namespace {

bool isRedirect(uint32_t status) noexcept { return status >= 300 && status < 400; }

const char* depthLine(uint32_t depth) noexcept {
  return depth == 0 ? "Depth: 0" : depth == 1 ? "Depth: 1" : "Depth: infinity";
}

void setOut(uint32_t* statusOut, DavResponse** resultsOut, const ClientSession* s) noexcept {
  if (statusOut != nullptr) *statusOut = s != nullptr ? s->response.status : 0;
  if (resultsOut != nullptr) *resultsOut = nullptr;
}

// The Location value as the URL routines read it: converted from the wire into the session encoding, in a
// block of the host's default pool (*capacityOut bytes) that the caller gives back.
uint32_t locationText(ClientSession* s, MemoryPool* scratch, char** textOut, uint32_t* lengthOut,
                      uint32_t* capacityOut) noexcept {
  const ResponseState& r = s->response;
  uint32_t capacity = r.locationLength > 0 ? r.locationLength : 1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto* text = static_cast<char*>(scratch->allocate(scratch, capacity, 0));
    if (text == nullptr) return ZEB_NO_MEMORY;
    uint32_t length = capacity;
    uint32_t needed = 0;
    uint32_t status = hostCall<0, 333>(sessionHost(s), static_cast<const void*>(r.location), r.locationLength,
                                       ENC_WIRE, static_cast<void*>(text), &length, sessionEncoding(), &needed);
    if (status == 0) {
      *textOut = text;
      *lengthOut = length;
      *capacityOut = capacity;
      return 0;
    }
    scratch->release(scratch, text, capacity, 0);
    if (!statusIs(status, ZEB_TARGET_TOO_SMALL) || needed <= capacity) return status;
    capacity = needed;
  }
  return ZEB_TARGET_TOO_SMALL;
}

}  // namespace

uint32_t followRedirect(ClientSession* s) noexcept {
  const ResponseState& r = s->response;
  uint32_t code = r.status;
  if (code != 301 && code != 302 && code != 303 && code != 307) return serverStatusFailure(s);
  if (s->redirectCount >= s->owner->redirectLimit)
    return webFailNumbers(WEB_REDIRECT_LIMIT, 2, s->redirectCount, code);
  if (r.location == nullptr) return serverStatusFailure(s);
  HostRecord* host = sessionHost(s);
  MemoryPool* pool = sessionPool(s);
  MemoryPool* scratch = host->defaultPool != nullptr ? host->defaultPool : pool;
  char* text = nullptr;
  uint32_t length = 0;
  uint32_t capacity = 0;
  uint32_t status = locationText(s, scratch, &text, &length, &capacity);
  if (status != 0) return status;
  // A relative Location is resolved against the URL that answered.
  ParsedUrl* next = nullptr;
  status = resolveUrlReference(sessionLiterals(s), pool, s->target, text, length, &next);
  scratch->release(scratch, text, capacity, 0);
  if (status != 0) return status;
  if (next->kind != URL_HTTP) {
    freeUrl(next);
    return WEB_URL_NOT_HTTP;
  }
  // Credentials were given for one origin: another never sees them, in this operation or any later one.
  if (!urlSameOrigin(sessionLiterals(s), s->target, next)) dropCredentials(s);
  ParsedUrl* previous = s->target;
  s->target = next;
  status = buildRequestTarget(s);
  if (status != 0) {
    s->target = previous;
    freeUrl(next);
    return status;
  }
  freeUrl(previous);
  ++s->redirectCount;
  s->closeConnection = 1;
  return 0;
}

// The appended entry that points a session at another URL (a caller walking a server, like the tool's shell):
// `text` is resolved against the current target, so a relative path works. On the same origin the connection
// and the credentials stay; another origin gets a new connection and never sees them. On failure the session
// keeps its target.
uint32_t webSetTarget(ClientSession* s, const char* text, uint32_t length) noexcept {
  if (s == nullptr || (text == nullptr && length != 0)) return ZEB_BAD_ARGUMENT;
  ParsedUrl* next = nullptr;
  uint32_t status = resolveUrlReference(sessionLiterals(s), sessionPool(s), s->target, text != nullptr ? text : "",
                                        length, &next);
  if (status != 0) return status;
  if (next->kind != URL_HTTP) {
    freeUrl(next);
    return WEB_URL_NOT_HTTP;
  }
  bool sameOrigin = urlSameOrigin(sessionLiterals(s), s->target, next);
  ParsedUrl* previous = s->target;
  s->target = next;
  status = buildRequestTarget(s);
  if (status != 0) {
    s->target = previous;
    freeUrl(next);
    return status;
  }
  freeUrl(previous);
  if (!sameOrigin) {
    dropCredentials(s);
    if (s->proxy == nullptr) s->closeConnection = 1;
  }
  return 0;
}

uint32_t getResource(ClientSession* s, uint32_t kind, ReceiveCallback receive, void* userContext) noexcept {
  if (s == nullptr) return ZEB_BAD_ARGUMENT;
  uint32_t requestKind = kind == REQUEST_GET ? REQUEST_GET : REQUEST_TRACE;
  BodyHandler consumer{};
  consumer.receive = receive;
  consumer.userContext = userContext;
  consumer.kind = BODY_CONSUMER;
  consumer.trace = s->trace;
  uint32_t status = 0;
  for (;;) {
    status = ensureConnection(s, 0);
    if (status != 0) break;
    s->chain = &consumer;
    s->requestKind = requestKind;
    status = writeRequestLine(s, requestKind == REQUEST_GET ? "GET " : "TRACE ", nullptr, 0);
    if (status == 0) status = writeCommonHeaders(s, requestKind);
    if (status == 0) status = exchangeRequest(s, 1);
    if (requestKind == REQUEST_GET && s->response.headersComplete != 0 && isRedirect(s->response.status)) {
      status = followRedirect(s);
      if (status == 0) continue;
    }
    if (status == 0) status = readResponseBody(s);
    else finishResponse(s);   // an error page is not the caller's body, nor the next request's answer
    break;
  }
  releaseChain(s);   // the consumer lives on this stack only
  s->redirectCount = 0;
  return status;
}

uint32_t simpleRequest(ClientSession* s, uint32_t kind, uint32_t* statusOut, DavResponse** resultsOut) noexcept {
  setOut(statusOut, resultsOut, nullptr);
  if (s == nullptr) return ZEB_BAD_ARGUMENT;
  uint32_t requestKind = kind == REQUEST_DELETE ? REQUEST_DELETE : kind == REQUEST_HEAD ? REQUEST_HEAD : REQUEST_MKCOL;
  const char* method = requestKind == REQUEST_DELETE ? "DELETE " : requestKind == REQUEST_HEAD ? "HEAD " : "MKCOL ";
  uint32_t status = 0;
  for (;;) {
    status = ensureConnection(s, 0);
    if (status != 0) break;
    s->requestKind = requestKind;
    status = writeRequestLine(s, method, nullptr, 0);
    if (status == 0) status = writeCommonHeaders(s, requestKind);
    if (status == 0) status = exchangeRequest(s, 1);
    if (requestKind == REQUEST_HEAD && s->response.headersComplete != 0 && isRedirect(s->response.status)) {
      status = followRedirect(s);
      if (status == 0) continue;
    }
    break;
  }
  uint32_t http = 0;
  status = judgeAnswer(s, status, &http);   // a 207 is read into records; any other body read off
  if (statusOut != nullptr) *statusOut = http;
  if (resultsOut != nullptr) *resultsOut = sessionResults(s);
  s->redirectCount = 0;
  return status;
}

uint32_t copyResource(ClientSession* s, uint32_t kind, uint32_t overwrite, uint32_t depth, const char* destination,
                      uint32_t destinationLength, uint32_t* statusOut, DavResponse** resultsOut) noexcept {
  setOut(statusOut, resultsOut, nullptr);
  if (s == nullptr || (destination == nullptr && destinationLength != 0)) return ZEB_BAD_ARGUMENT;
  uint32_t requestKind = kind == REQUEST_COPY ? REQUEST_COPY : REQUEST_MOVE;
  uint32_t status = ensureConnection(s, 0);
  if (status == 0) {
    s->requestKind = requestKind;
    status = writeRequestLine(s, requestKind == REQUEST_COPY ? "COPY " : "MOVE ", nullptr, 0);
  }
  if (status == 0) status = writeLiteral(s, "Destination: ");
  if (status == 0) status = writeValue(s, destination, destinationLength);
  if (status == 0) status = writeLine(s, nullptr, 0, ENC_LITERAL);
  if (status == 0) status = writeLiteralLine(s, overwrite != 0 ? "Overwrite: T" : "Overwrite: F");
  if (status == 0) status = writeLiteralLine(s, depthLine(depth));
  if (status == 0) status = writeCommonHeaders(s, requestKind);
  if (status == 0) status = exchangeRequest(s, 1);
  uint32_t http = 0;
  status = judgeAnswer(s, status, &http);
  if (statusOut != nullptr) *statusOut = http;
  if (resultsOut != nullptr) *resultsOut = sessionResults(s);
  return status;
}

uint32_t queryOptions(ClientSession* s, uint32_t* statusOut, uint32_t* allowOut) noexcept {
  if (statusOut != nullptr) *statusOut = 0;
  if (allowOut != nullptr) *allowOut = 0;
  if (s == nullptr) return ZEB_BAD_ARGUMENT;
  uint32_t status = ensureConnection(s, 0);
  if (status == 0) {
    s->requestKind = REQUEST_OPTIONS;
    bool star = s->requestTargetLength == 0;
    const char* asterisk = "*";   // the literal encoding: the whole server rather than one resource
    status = writeRequestLine(s, "OPTIONS ", star ? asterisk : nullptr, star ? 1 : 0);
  }
  if (status == 0) status = writeCommonHeaders(s, REQUEST_OPTIONS);
  if (status == 0) status = exchangeRequest(s, 1);
  if (statusOut != nullptr) *statusOut = s->response.status;
  if (status == 0 && allowOut != nullptr) *allowOut = s->response.allow;
  finishResponse(s);
  return status;
}
