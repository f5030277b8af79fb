// The WebDAV request operations (slots 3 and 9 to 12) and the rules they share with the transport's operations:
// the status rule after a multistatus answer, the repetition of requests answered 423, the take-over of lock
// tokens.
// Owns: lockResource, findProperties, patchProperties, refreshLock, unlockResource, judgeAnswer, sessionResults and
// the appended lock-token entries. The bodies are web/dav_bodies.cpp's, the reader web/multistatus.cpp's, the
// request head web/request.cpp's.
//
// Choices where the operations' rules leave room or would lose a live lock:
//   - a LOCK answered 201 (the answer for locking an unmapped URL) is read and taken over like 200;
//   - a lock answer of 2xx that holds no activelock with a token fails with WEB_NO_LOCK_TOKEN: the caller is told
//     that it holds no lock rather than succeeding without one;
//   - refreshLock keeps the held token until a new one replaces it (a refresh answer without a token leaves it);
//     unlockResource forgets the token only when the server answered 2xx, so that a lost connection or a refused
//     UNLOCK leaves the caller the token of a lock that is still live;
//   - a LOCK answered 200 or 201 whose body gives no token, or does not parse (one server echoes the owner under
//     the request's prefix without declaring it), takes the token from the Lock-Token header: the lock is live
//     on the server either way, and the caller keeps the granted status with the requested timeout; a refresh
//     answered so keeps the held token and succeeds the same way;
//   - a PROPPATCH answered 2xx without a body is success with the head's status;
//   - the 423 rule repeats an attempt whose final status is 423, from the answer's records or from its head.
#include "web/dav_operations.h"

#include <cstring>

#include "frame/text.h"
#include "web/dav_bodies.h"
#include "web/multistatus.h"

namespace {

constexpr uint32_t LOCKED_ATTEMPTS = 3;   // the 423 rule: the first attempt and two repetitions

MultistatusState* stateOf(const ClientSession* s) noexcept { return static_cast<MultistatusState*>(s->multistatus); }

const char* depthLine(uint32_t depth) noexcept {
  return depth == 0 ? "Depth: 0" : depth == 1 ? "Depth: 1" : "Depth: infinity";
}

void freeToken(ClientSession* s) noexcept {
  freeTextCopy(sessionPool(s), s->lockToken, s->lockTokenLength);
  s->lockToken = nullptr;
  s->lockTokenLength = 0;
}

bool hasBody(const ClientSession* s) noexcept {
  const ResponseState& r = s->response;
  if (!responseHasBody(s)) return false;
  return !(r.contentLengthKnown != 0 && r.contentLength == 0);
}

// Reads the body of the answer whose head was read into the session's records; *sessionStatus: the smallest
// response status (NO_STATUS_YET when none). Whatever happens the answer is read to its end or the connection
// marked for closing.
uint32_t readRecords(ClientSession* s, NameValueNode* callerNamespaces, uint32_t kind,
                     uint32_t* sessionStatus) noexcept {
  *sessionStatus = NO_STATUS_YET;
  uint32_t status = prepareMultistatus(s, callerNamespaces, kind);
  if (status == 0) status = readResponseBody(s);
  uint32_t finished = finishMultistatus(s, sessionStatus);
  if (status == 0) status = finished;
  finishResponse(s);
  return status;
}

// The status rule: NO_STATUS_YET becomes 200 when `noneIsSuccess`; 300 or more fails through host service 0/144.
// findProperties (`keepProperties`) still succeeds when the host names no status of its own and the first
// response carries properties: the caller reads them with the status beside them. An answer without any status
// is no such answer: it fails with NO_STATUS_YET whatever it holds.
uint32_t judge(ClientSession* s, uint32_t sessionStatus, bool noneIsSuccess, bool keepProperties,
               uint32_t* httpOut) noexcept {
  if (sessionStatus == NO_STATUS_YET && noneIsSuccess) sessionStatus = 200;
  *httpOut = sessionStatus;
  if (sessionStatus < 300) return 0;
  uint32_t failure = webFailNumber(WEB_SERVER_STATUS, 1, sessionStatus);
  if (keepProperties && failure == WEB_SERVER_STATUS && sessionStatus != NO_STATUS_YET) {
    const DavResponse* first = sessionResults(s);
    // The reader keeps resourcetype, getcontentlength, getcontenttype and lockdiscovery in the record's own
    // fields: those are properties that came as much as the ones in its lists.
    if (first != nullptr && (first->davProperties != nullptr || first->otherProperties != nullptr ||
                             first->collection != 0 || first->contentLengthKnown != 0 ||
                             first->contentType != nullptr || first->locks != nullptr))
      return 0;
  }
  return failure;
}

void setOuts(const ClientSession* s, uint32_t http, uint32_t* statusOut, DavResponse** resultsOut) noexcept {
  if (statusOut != nullptr) *statusOut = http;
  if (resultsOut != nullptr) *resultsOut = s != nullptr ? sessionResults(s) : nullptr;
}

// ---- one WebDAV exchange under the 423 rule

// What an operation's answer is read as.
constexpr uint32_t READ_207 = 1;        // PROPFIND: a 207 is read into records
constexpr uint32_t READ_2XX = 2;        // PROPPATCH: any 2xx, a bodiless one being success
constexpr uint32_t READ_LOCK = 3;       // LOCK and its refresh: 200, 201 and 207
constexpr uint32_t READ_UNLOCK = 4;     // UNLOCK: a 207 is read and judged like DELETE's

struct DavExchange {
  uint32_t kind;                     // RequestKind
  uint32_t read;                     // READ_*
  NameValueNode* callerNamespaces;   // PROPFIND: the caller's declarations name the answer's prefixes
  uint32_t (*compose)(ClientSession*, const void* context) noexcept;   // request line to the end of the body
  const void* context;
};

bool readsAnswer(uint32_t read, uint32_t http) noexcept {
  switch (read) {
    case READ_207:
    case READ_UNLOCK:
      return http == 207;
    case READ_2XX:
      return http >= 200 && http < 300;
    default:
      return http == 200 || http == 201 || http == 207;
  }
}

uint32_t exchangeOnce(ClientSession* s, const DavExchange& x, uint32_t* httpOut) noexcept {
  *httpOut = 0;
  uint32_t status = ensureConnection(s, 0);
  if (status != 0) return status;
  s->requestKind = x.kind;
  status = x.compose(s, x.context);
  if (status == 0) status = exchangeRequest(s, 1);
  uint32_t http = s->response.headersComplete != 0 ? s->response.status : 0;
  *httpOut = http;
  if (status != 0 || !readsAnswer(x.read, http)) {
    finishResponse(s);   // an error page is nobody's answer, nor the next request's
    return status;
  }
  uint32_t sessionStatus = NO_STATUS_YET;
  if (!hasBody(s)) {
    finishResponse(s);
    if (x.read == READ_2XX) return 0;   // one server answers a PROPPATCH that it applied with 204
  } else {
    status = readRecords(s, x.callerNamespaces, x.kind, &sessionStatus);
    if (status != 0) return status;
  }
  bool none = x.read != READ_207 && x.read != READ_2XX;
  return judge(s, sessionStatus, none, x.read == READ_207, httpOut);
}

uint32_t exchangeLocked(ClientSession* s, const DavExchange& x, uint32_t* httpOut) noexcept {
  uint32_t status = 0;
  for (uint32_t attempt = 1;; ++attempt) {
    status = exchangeOnce(s, x, httpOut);
    if (*httpOut != 423 || attempt == LOCKED_ATTEMPTS || x.read == READ_UNLOCK) break;
    if (status == 0) break;   // properties kept beside a 423 are an answer, not a refusal
  }
  return status;
}

// ---- composition: the request line, the operation's own headers, the common block, the body

// A body composed first (untraced) into the request buffer, moved aside so that the head with its length can go
// first, then appended and traced as one line.
struct BodyBlock {
  char* bytes;
  uint32_t length;
  MemoryPool* pool;
};

uint32_t composeBody(ClientSession* s, uint32_t (*write)(ClientSession*, const void*) noexcept, const void* context,
                     BodyBlock* out) noexcept {
  *out = BodyBlock{};
  uint32_t trace = s->trace;
  s->trace = 0;
  uint32_t start = s->output.length;
  uint32_t status = write(s, context);
  s->trace = trace;
  if (status != 0) {
    s->output.length = start;
    return status;
  }
  uint32_t length = s->output.length - start;
  HostRecord* host = sessionHost(s);
  MemoryPool* pool = host->defaultPool != nullptr ? host->defaultPool : sessionPool(s);
  auto* bytes = static_cast<char*>(pool->allocate(pool, length > 0 ? length : 1, 0));
  if (bytes == nullptr) {
    s->output.length = start;
    return ZEB_NO_MEMORY;
  }
  if (length > 0) std::memcpy(bytes, s->output.buffer + start, length);
  s->output.length = start;
  *out = BodyBlock{bytes, length, pool};
  return 0;
}

void freeBody(BodyBlock* body) noexcept {
  if (body->bytes != nullptr) body->pool->release(body->pool, body->bytes, body->length > 0 ? body->length : 1, 0);
  *body = BodyBlock{};
}

// "Content-Length", the XML Content-Type and the Depth line, the common block, then the body.
uint32_t writeXmlRequest(ClientSession* s, const char* method, uint32_t kind, const char* depth,
                         uint32_t (*write)(ClientSession*, const void*) noexcept, const void* context,
                         const char* timeoutLine, uint32_t timeoutSeconds) noexcept {
  BodyBlock body{};
  uint32_t status = composeBody(s, write, context, &body);
  if (status != 0) return status;
  status = writeRequestLine(s, method, nullptr, 0);
  if (status == 0 && timeoutLine != nullptr) status = writeNumberLine(s, timeoutLine, timeoutSeconds);
  if (status == 0) status = writeNumberLine(s, "Content-Length: ", body.length);
  if (status == 0) status = writeLiteralLine(s, "Content-Type: text/xml; charset=\"utf-8\"");
  if (status == 0) status = writeLiteralLine(s, depth);
  if (status == 0) status = writeCommonHeaders(s, kind);
  if (status == 0) status = writeText(s, 1, body.bytes, body.length, ENC_WIRE);
  freeBody(&body);
  return status;
}

struct LockArgs {
  uint32_t exclusive, write, depth;
  const char* owner;
  uint32_t ownerLength;
  uint32_t timeoutSeconds;
};

uint32_t writeLock(ClientSession* s, const void* context) noexcept {
  const auto* a = static_cast<const LockArgs*>(context);
  return writeLockBody(s, a->exclusive, a->write, a->owner, a->ownerLength);
}

uint32_t composeLock(ClientSession* s, const void* context) noexcept {
  const auto* a = static_cast<const LockArgs*>(context);
  return writeXmlRequest(s, "LOCK ", REQUEST_LOCK, a->depth != 0 ? "Depth: infinity" : "Depth: 0", &writeLock, a,
                         "Timeout: Second-", a->timeoutSeconds);
}

uint32_t composeRefresh(ClientSession* s, const void* context) noexcept {
  uint32_t timeout = *static_cast<const uint32_t*>(context);
  uint32_t status = writeRequestLine(s, "LOCK ", nullptr, 0);
  if (status == 0) status = writeNumberLine(s, "Timeout: Second-", timeout);
  if (status == 0) status = writeLiteral(s, "If: (<");
  if (status == 0) status = writeValue(s, s->lockToken, s->lockTokenLength);
  if (status == 0) status = writeLiteralLine(s, ">)");
  if (status == 0) status = writeCommonHeaders(s, REQUEST_LOCK_REFRESH);
  return status;
}

uint32_t composeUnlock(ClientSession* s, const void*) noexcept {
  uint32_t status = writeRequestLine(s, "UNLOCK ", nullptr, 0);
  if (status == 0) status = writeLiteral(s, "Lock-Token: <");
  if (status == 0) status = writeValue(s, s->lockToken, s->lockTokenLength);
  if (status == 0) status = writeLiteralLine(s, ">");
  if (status == 0) status = writeCommonHeaders(s, REQUEST_UNLOCK);
  return status;
}

struct PropArgs {
  uint32_t namesOnly, depth;
  NameValueNode* namespaces;
  NameValueNode* properties;   // PROPFIND
  NameValueNode* setList;      // PROPPATCH
  NameValueNode* removeList;
};

uint32_t writePropfind(ClientSession* s, const void* context) noexcept {
  const auto* a = static_cast<const PropArgs*>(context);
  return writePropfindBody(s, a->namesOnly, a->namespaces, a->properties);
}

uint32_t writeProppatch(ClientSession* s, const void* context) noexcept {
  const auto* a = static_cast<const PropArgs*>(context);
  return writeProppatchBody(s, a->namespaces, a->setList, a->removeList);
}

// Names are checked by the parser before anything is composed; the wildcard expansion is redone per attempt,
// since each attempt's ensureConnection clears the previous one's lists.
uint32_t composePropfind(ClientSession* s, const void* context) noexcept {
  const auto* a = static_cast<const PropArgs*>(context);
  uint32_t status = expandWildcardNamespaces(s, a->namespaces);
  if (status == 0 && (a->namespaces != nullptr || a->properties != nullptr))
    status = checkPropertyNames(s, a->namespaces, a->properties);
  if (status == 0) status = writeXmlRequest(s, "PROPFIND ", REQUEST_PROPFIND, depthLine(a->depth), &writePropfind, a,
                                            nullptr, 0);
  return status;
}

uint32_t composeProppatch(ClientSession* s, const void* context) noexcept {
  const auto* a = static_cast<const PropArgs*>(context);
  uint32_t status = expandWildcardNamespaces(s, a->namespaces);
  if (status == 0 && a->setList != nullptr) status = checkPropertyNames(s, a->namespaces, a->setList);
  if (status == 0 && a->removeList != nullptr) status = checkPropertyNames(s, a->namespaces, a->removeList);
  if (status == 0 && a->setList == nullptr && a->removeList == nullptr && a->namespaces != nullptr)
    status = checkPropertyNames(s, a->namespaces, nullptr);
  if (status == 0) status = writeXmlRequest(s, "PROPPATCH ", REQUEST_PROPPATCH, depthLine(a->depth), &writeProppatch,
                                            a, nullptr, 0);
  return status;
}

// After a successful lock answer: the current lock's token becomes the session's (the old one freed only now that
// a new one replaces it) and its timeout the caller's. WEB_NO_LOCK_TOKEN when the answer held no token and the
// session keeps none from before.
uint32_t takeOver(ClientSession* s, uint32_t* timeoutSeconds) noexcept {
  MultistatusState* st = stateOf(s);
  DavLock* lock = st != nullptr ? st->currentLock : nullptr;
  if (lock == nullptr || lock->lockToken == nullptr || lock->lockTokenLength == 0) {
    if (lock != nullptr && timeoutSeconds != nullptr) *timeoutSeconds = lock->timeoutSeconds;
    return s->lockToken != nullptr && s->requestKind == REQUEST_LOCK_REFRESH ? 0 : WEB_NO_LOCK_TOKEN;
  }
  if (timeoutSeconds != nullptr) *timeoutSeconds = lock->timeoutSeconds;
  freeToken(s);
  s->lockToken = const_cast<char*>(lock->lockToken);
  s->lockTokenLength = lock->lockTokenLength;
  lock->lockToken = nullptr;
  lock->lockTokenLength = 0;
  return 0;
}

// The fallback of a lock answer of 200 or 201 that gave no token: the Lock-Token header's, without its angle
// brackets, replaces the session's. `failure` stays the status when the header holds none.
uint32_t takeHeaderToken(ClientSession* s, uint32_t failure) noexcept {
  const ResponseState& r = s->response;
  const char* text = r.lockToken;
  uint32_t length = r.lockTokenLength;
  if (text != nullptr && length >= 2 && text[0] == '<' && text[length - 1] == '>') {
    ++text;
    length -= 2;
  }
  if (text == nullptr || length == 0) return failure;
  char* copy = nullptr;
  uint32_t status = copyTextBlock(sessionPool(s), text, length, &copy);
  if (status != 0) return status;
  freeToken(s);
  s->lockToken = copy;
  s->lockTokenLength = length;
  return 0;
}

}  // namespace

DavResponse* sessionResults(const ClientSession* s) noexcept {
  const MultistatusState* st = stateOf(s);
  return st != nullptr ? st->results : nullptr;
}

uint32_t judgeAnswer(ClientSession* s, uint32_t headStatus, uint32_t* httpOut) noexcept {
  *httpOut = s->response.headersComplete != 0 ? s->response.status : 0;
  if (headStatus != 0 || s->response.status != 207 || s->response.headersComplete == 0) {
    finishResponse(s);
    return headStatus;
  }
  uint32_t sessionStatus = NO_STATUS_YET;
  if (hasBody(s)) {
    uint32_t status = readRecords(s, nullptr, s->requestKind, &sessionStatus);
    if (status != 0) return status;
  } else {
    finishResponse(s);
  }
  return judge(s, sessionStatus, true, false, httpOut);
}

uint32_t lockResource(ClientSession* s, uint32_t exclusive, uint32_t write, uint32_t depth, const char* ownerHref,
                      uint32_t ownerHrefLength, uint32_t* timeoutSeconds, uint32_t* statusOut,
                      DavResponse** resultsOut) noexcept {
  setOuts(nullptr, 0, statusOut, resultsOut);
  if (s == nullptr || timeoutSeconds == nullptr) return ZEB_BAD_ARGUMENT;
  LockArgs args{exclusive, write, depth, ownerHref, ownerHrefLength, *timeoutSeconds};
  DavExchange x{REQUEST_LOCK, READ_LOCK, nullptr, &composeLock, &args};
  uint32_t http = 0;
  uint32_t status = exchangeLocked(s, x, &http);
  if (status == 0) {
    if (http == 207 || http == 201) http = 200;
    status = takeOver(s, timeoutSeconds);
  }
  if (status != 0 && (http == 200 || http == 201) && s->response.headersComplete != 0) {
    status = takeHeaderToken(s, status);
    if (status == 0) http = 200;
  }
  setOuts(s, http, statusOut, resultsOut);
  return status;
}

uint32_t refreshLock(ClientSession* s, uint32_t* timeoutSeconds, uint32_t* statusOut,
                     DavResponse** resultsOut) noexcept {
  setOuts(nullptr, 0, statusOut, resultsOut);
  if (s == nullptr || timeoutSeconds == nullptr) return ZEB_BAD_ARGUMENT;
  if (s->lockToken == nullptr) return WEB_NO_LOCK_TOKEN;
  uint32_t timeout = *timeoutSeconds;
  DavExchange x{REQUEST_LOCK_REFRESH, READ_LOCK, nullptr, &composeRefresh, &timeout};
  uint32_t http = 0;
  uint32_t status = exchangeLocked(s, x, &http);
  if (status == 0) {
    if (http == 207 || http == 201) http = 200;
    status = takeOver(s, timeoutSeconds);
  }
  // Refreshed on the server whatever its body held: the held token stays, the requested timeout stands.
  if (status != 0 && (http == 200 || http == 201) && s->response.headersComplete != 0 && s->lockToken != nullptr) {
    status = 0;
    http = 200;
  }
  setOuts(s, http, statusOut, resultsOut);
  return status;
}

uint32_t unlockResource(ClientSession* s, uint32_t* statusOut, DavResponse** resultsOut) noexcept {
  setOuts(nullptr, 0, statusOut, resultsOut);
  if (s == nullptr) return ZEB_BAD_ARGUMENT;
  if (s->lockToken == nullptr) return WEB_NO_LOCK_TOKEN;
  DavExchange x{REQUEST_UNLOCK, READ_UNLOCK, nullptr, &composeUnlock, nullptr};
  uint32_t http = 0;
  uint32_t status = exchangeLocked(s, x, &http);
  if (status == 0) freeToken(s);
  setOuts(s, http, statusOut, resultsOut);
  return status;
}

uint32_t findProperties(ClientSession* s, uint32_t namesOnly, uint32_t depth, NameValueNode* namespaces,
                        NameValueNode* properties, uint32_t* statusOut, DavResponse** resultsOut) noexcept {
  setOuts(nullptr, 0, statusOut, resultsOut);
  if (s == nullptr) return ZEB_BAD_ARGUMENT;
  PropArgs args{namesOnly, depth, namespaces, properties, nullptr, nullptr};
  DavExchange x{REQUEST_PROPFIND, READ_207, namespaces, &composePropfind, &args};
  uint32_t http = 0;
  uint32_t status = exchangeLocked(s, x, &http);
  setOuts(s, http, statusOut, resultsOut);
  return status;
}

uint32_t patchProperties(ClientSession* s, uint32_t depth, NameValueNode* namespaces, NameValueNode* setList,
                         NameValueNode* removeList, uint32_t* statusOut, DavResponse** resultsOut) noexcept {
  setOuts(nullptr, 0, statusOut, resultsOut);
  if (s == nullptr) return ZEB_BAD_ARGUMENT;
  PropArgs args{0, depth, namespaces, nullptr, setList, removeList};
  DavExchange x{REQUEST_PROPPATCH, READ_2XX, nullptr, &composeProppatch, &args};
  uint32_t http = 0;
  uint32_t status = exchangeLocked(s, x, &http);
  setOuts(s, http, statusOut, resultsOut);
  return status;
}

// ---- the appended entries: the lock token a caller holds across sessions

uint32_t webSetLockToken(ClientSession* s, const char* token, uint32_t length) noexcept {
  if (s == nullptr || (token == nullptr && length != 0)) return ZEB_BAD_ARGUMENT;
  if (token == nullptr) {
    freeToken(s);
    return 0;
  }
  char* copy = nullptr;
  uint32_t status = copyTextBlock(sessionPool(s), token, length, &copy);
  if (status != 0) return status;
  freeToken(s);
  s->lockToken = copy;
  s->lockTokenLength = length;
  return 0;
}

uint32_t webGetLockToken(ClientSession* s, WebText* out) noexcept {
  if (out != nullptr) *out = WebText{nullptr, 0};
  if (s == nullptr || out == nullptr) return ZEB_BAD_ARGUMENT;
  *out = WebText{s->lockToken, s->lockTokenLength};
  return 0;
}
