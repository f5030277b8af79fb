// The web client's sessions: openSession, closeSession and the management of the connection.
// Owns: the ClientSession's life (its URLs, credentials and buffers), ensureConnection with its reuse rule, the
// failure helpers over host service 0/144 and the wiping of credentials. Composition is web/request.cpp's,
// reading web/response.cpp's.
#include <cstring>

#include "web/multistatus.h"
#include "web/session.h"

namespace {

constexpr uint32_t SOCKET_FAMILY_STREAM = 1;
constexpr uint32_t SOCKET_CREATE_FLAGS = 0x80000000u;

// Every text freed here sits in a block one byte longer than its length, for the NUL, and the pool
// is given that same size back. Pointer and length are reset afterwards, so a second call on the
// same fields does nothing.
void freeText(MemoryPool* pool, char** text, uint32_t* length, bool wipe) noexcept {
  if (*text != nullptr) {
    if (wipe) wipeMemory(*text, uint64_t{*length} + 1);
    pool->release(pool, *text, *length + 1, 0);
  }
  *text = nullptr;
  *length = 0;
}

// On failure the outputs stay untouched. A null text with length 0 yields an empty string in a
// block of one byte; a length of 5 takes a block of 6, the size freeText later gives back.
uint32_t copyText(MemoryPool* pool, const char* text, uint32_t length, char** out, uint32_t* lengthOut) noexcept {
  if (length == UINT32_MAX) return ZEB_NO_MEMORY;   // the NUL would not fit the size field
  if (text == nullptr && length != 0) return ZEB_BAD_ARGUMENT;
  auto* copy = static_cast<char*>(pool->allocate(pool, length + 1, 0));
  if (copy == nullptr) return ZEB_NO_MEMORY;
  if (length > 0) std::memcpy(copy, text, length);
  copy[length] = '\0';
  *out = copy;
  *lengthOut = length;
  return 0;
}

// Does no harm without a socket. The event is cleared too, or clearForRequest would take its old
// pending mark as a reason to close the next connection.
void closeSocket(ClientSession* s) noexcept {
  if (s->socket != nullptr) hostCall<443, 4>(sessionHost(s), s->socket);
  s->socket = nullptr;
  s->event.pending = 0;
  s->event.pendingStatus = 0;
}

// Parses the session's URL; a relative one is joined with the base session's URL first: a text that begins
// with '/' takes the base's scheme, host and port, any other is appended to the base's absolute form.
uint32_t parseTarget(ClientSession* s, const SessionParams* params) noexcept {
  const UrlLiterals* literals = sessionLiterals(s);
  MemoryPool* pool = sessionPool(s);
  uint32_t status = parseUrl(literals, pool, params->url, params->urlLength, &s->target);
  const ClientSession* base = params->base;
  // Success and every other failure end here; only a URL without a scheme, on a session with a
  // base, is tried again as a relative one.
  if (!statusIs(status, WEB_URL_NO_SCHEME) || base == nullptr || base->target == nullptr) return status;
  // The URL is in the session encoding, so the slash is converted before the comparison: in an
  // EBCDIC encoding it is 0x61, not 0x2F.
  if (params->urlLength > 0 && params->url[0] == sessionByte('/'))
    return resolveUrlReference(literals, pool, base->target, params->url, params->urlLength, &s->target);
  HostRecord* host = sessionHost(s);
  MemoryPool* scratch = host->defaultPool != nullptr ? host->defaultPool : pool;
  char* baseText = nullptr;
  uint32_t baseLength = 0;
  status = formatUrlAbsolute(literals, scratch, base->target, &baseText, &baseLength);
  if (status != 0) return status;
  // Summed in 64 bits, as two 32-bit lengths can pass the 32-bit size the pool and parseUrl take.
  // The texts are joined byte for byte with nothing put between them: a base ending in "/a/" and
  // the text "b" give "/a/b".
  uint64_t joinedLength = uint64_t{baseLength} + params->urlLength;
  if (joinedLength >= UINT32_MAX) {
    scratch->release(scratch, baseText, baseLength + 1, 0);
    return ZEB_NO_MEMORY;
  }
  // No byte for a NUL: parseUrl is given the length, and the release below must name this same
  // size.
  auto* joined = static_cast<char*>(scratch->allocate(scratch, static_cast<uint32_t>(joinedLength), 0));
  if (joined == nullptr) {
    scratch->release(scratch, baseText, baseLength + 1, 0);
    return ZEB_NO_MEMORY;
  }
  std::memcpy(joined, baseText, baseLength);
  if (params->urlLength > 0) std::memcpy(joined + baseLength, params->url, params->urlLength);
  scratch->release(scratch, baseText, baseLength + 1, 0);
  status = parseUrl(literals, pool, joined, static_cast<uint32_t>(joinedLength), &s->target);
  scratch->release(scratch, joined, static_cast<uint32_t>(joinedLength), 0);
  return status;
}

// Puts the session at the head of the list. Its previousOpen must already be null, which the
// zeroed allocation in openSession provides.
void linkOpen(ClientSession* s) noexcept {
  WebInstance* instance = webInstance(s->owner);
  s->nextOpen = instance->openSessions;
  if (s->nextOpen != nullptr) s->nextOpen->previousOpen = s;
  instance->openSessions = s;
}

// With the list C, B, A, removing B sets C's next to A and A's previous to C. A session without a
// predecessor moves the list head only if it is the head.
void unlinkOpen(ClientSession* s) noexcept {
  WebInstance* instance = webInstance(s->owner);
  if (s->previousOpen != nullptr) s->previousOpen->nextOpen = s->nextOpen;
  else if (instance->openSessions == s) instance->openSessions = s->nextOpen;
  if (s->nextOpen != nullptr) s->nextOpen->previousOpen = s->previousOpen;
  s->nextOpen = s->previousOpen = nullptr;
}

// Step 1 of ensureConnection: forget the previous answer; decide whether the connection can serve again.
void clearForRequest(ClientSession* s, bool keepRequest) noexcept {
  // Must run before clearHeadState, which resets the response fields read here. The test only ever
  // sets closeConnection, so a request to close made earlier stands.
  if (s->event.pending != 0 || s->response.closeAfterResponse != 0 || s->exchangeClean == 0) s->closeConnection = 1;
  clearHeadState(s);
  s->receiveHeld = 0;
  s->lastReceive = 0;
  s->discardBody = 0;
  if (keepRequest) {
    dropDecoders(s);   // only what the lost answer pushed; the caller's consumer or source stays the chain
  } else {
    // Only the lengths of the output go back to 0; the buffers stay allocated for the next
    // request, with their old bytes still in them.
    releaseChain(s);
    s->output.length = 0;
    s->output.traceLength = 0;
  }
  if (s->closeConnection != 0) closeSocket(s);
  // The demand to close has been met; left set, it would make every later request reconnect.
  s->closeConnection = 0;
  s->exchangeClean = 1;
}

// Returns at once when a socket exists. A new one stays in a local until the connect call
// succeeds, so a non-null s->socket means that call returned 0.
uint32_t connect(ClientSession* s) noexcept {
  if (s->socket != nullptr) return 0;
  HostRecord* host = sessionHost(s);
  SocketHandle socket = nullptr;
  uint32_t status = hostCall<443, 26>(host, SOCKET_FAMILY_STREAM, SOCKET_CREATE_FLAGS, 0u, callerWord(s), &socket);
  if (status != 0) return status;
  // The results of the option calls are not looked at: an option the host refuses does not fail
  // the connection.
  hostCall<443, 27>(host, socket, SOCKET_OPTION_LINGER, 0u);
  hostCall<443, 27>(host, socket, SOCKET_OPTION_NO_DELAY, 1u);
  hostCall<443, 27>(host, socket, SOCKET_OPTION_KEEP_ALIVE, 1u);
  hostCall<443, 27>(host, socket, SOCKET_OPTION_NON_BLOCKING, 1u);
  hostCall<0, 164>(host, &s->event);
  status = hostCall<443, 24>(host, socket, &s->event);
  // Through a proxy the connection goes to the proxy's host and port, and the target appears only
  // in the request text. Reading the http member relies on openSession having checked both URLs
  // for kind URL_HTTP.
  const HttpUrl& to = s->proxy != nullptr ? s->proxy->http : s->target->http;
  if (status == 0) status = hostCall<443, 5>(host, socket, to.host.text, to.host.length, 0u, 0u, to.port);
  if (status != 0) {
    // The session does not hold this socket yet, so closeSession could not close it later.
    hostCall<443, 4>(host, socket);
    s->event = IoEvent{};
    return status;
  }
  s->socket = socket;
  s->exchangeClean = 1;
  return 0;
}

}  // namespace

// Converts one character through host service 0/333. The four-byte target leaves room for a longer
// result, but only a result of exactly one byte is used; otherwise the input comes back unchanged.
char sessionByte(char c) noexcept {
  char target[4] = {};
  uint32_t length = sizeof target;
  uint32_t status = hostCall<0, 333>(webHost(), static_cast<const void*>(&c), 1u, ENC_LITERAL,
                                     static_cast<void*>(target), &length, sessionEncoding(), nullptr);
  return status == 0 && length == 1 ? target[0] : c;
}

// The writes are volatile because the compiler may drop an ordinary memset on memory that is
// released right after. The 64-bit length lets freeText add 1 for the NUL without wrapping.
void wipeMemory(void* block, uint64_t length) noexcept {
  if (block == nullptr) return;
  volatile auto* bytes = static_cast<volatile uint8_t*>(block);
  for (uint64_t i = 0; i < length; ++i) bytes[i] = 0;
}

// The host's own non-zero status wins; a 0 from it falls back to `code`, so a non-zero `code` can
// never come out as success.
uint32_t webFailNumber(uint32_t code, uint32_t kind, int64_t number) noexcept {
  MessageArg arg{MSG_NUMBER, 0, nullptr, number};
  uint32_t status = hostCall<0, 144>(webHost(), code, kind, 1u, &arg);
  return status != 0 ? status : code;
}

uint32_t webFailNumbers(uint32_t code, uint32_t kind, int64_t first, int64_t second) noexcept {
  MessageArg args[2] = {{MSG_NUMBER, 0, nullptr, first}, {MSG_NUMBER, 0, nullptr, second}};
  uint32_t status = hostCall<0, 144>(webHost(), code, kind, 2u, args);
  return status != 0 ? status : code;
}

uint32_t webFailTexts(uint32_t code, uint32_t kind, const char* first, uint32_t firstLength, const char* second,
                      uint32_t secondLength) noexcept {
  constexpr uint32_t MESSAGE_TEXT_LIMIT = 200;   // a hostile header value is cut, not copied whole
  MessageArg args[2] = {
      {MSG_TEXT, firstLength < MESSAGE_TEXT_LIMIT ? firstLength : MESSAGE_TEXT_LIMIT, first, 0},
      {MSG_TEXT, secondLength < MESSAGE_TEXT_LIMIT ? secondLength : MESSAGE_TEXT_LIMIT, second, 0}};
  uint32_t status = hostCall<0, 144>(webHost(), code, kind, 2u, args);
  return status != 0 ? status : code;
}

uint32_t serverStatusFailure(const ClientSession* s) noexcept {
  return webFailNumber(WEB_SERVER_STATUS, 1, s->response.status);
}

uint32_t buildRequestTarget(ClientSession* s) noexcept {
  MemoryPool* pool = sessionPool(s);
  char* text = nullptr;
  uint32_t length = 0;
  uint32_t status = s->proxy != nullptr ? formatUrlProxyTarget(sessionLiterals(s), pool, s->target, &text, &length)
                                        : formatUrlPath(sessionLiterals(s), pool, s->target, &text, &length);
  if (status != 0) return status;
  freeText(pool, &s->requestTarget, &s->requestTargetLength, false);
  s->requestTarget = text;
  s->requestTargetLength = length;
  return 0;
}

void dropCredentials(ClientSession* s) noexcept {
  MemoryPool* pool = sessionPool(s);
  freeText(pool, &s->user, &s->userLength, true);
  freeText(pool, &s->password, &s->passwordLength, true);
}

// Stops at the first link that is not a chunked decoder, so decoders must be pushed in front of
// the caller's link. Each one is released as a pool block without a look at `pooled`.
void dropDecoders(ClientSession* s) noexcept {
  MemoryPool* pool = sessionPool(s);
  while (s->chain != nullptr && s->chain->kind == BODY_CHUNKED) {
    // The cast holds because the handler is the decoder's first member.
    auto* decoder = reinterpret_cast<ChunkedDecoder*>(s->chain);
    s->chain = decoder->handler.next;
    if (decoder->chunk != nullptr) pool->release(pool, decoder->chunk, decoder->chunkCapacity, 0);
    pool->release(pool, decoder, sizeof(ChunkedDecoder), 0);
  }
}

void releaseChain(ClientSession* s) noexcept {
  MemoryPool* pool = sessionPool(s);
  while (s->chain != nullptr) {
    BodyHandler* link = s->chain;
    // The chain moves on before the link is released, since its next pointer is gone afterwards.
    s->chain = link->next;
    // The caller's own link is only taken out of the chain; freeing it here would hand the pool
    // memory it never gave out.
    if (link->pooled == 0) continue;
    // The pool is told the size of each block, so a decoder must go back as a whole ChunkedDecoder
    // and not as the smaller BodyHandler at its start.
    if (link->kind == BODY_CHUNKED) {
      auto* decoder = reinterpret_cast<ChunkedDecoder*>(link);
      if (decoder->chunk != nullptr) pool->release(pool, decoder->chunk, decoder->chunkCapacity, 0);
      pool->release(pool, decoder, sizeof(ChunkedDecoder), 0);
    } else {
      if (link->spare != nullptr) pool->release(pool, link->spare, link->spareSize, 0);
      pool->release(pool, link, sizeof(BodyHandler), 0);
    }
  }
}

uint32_t ensureConnection(ClientSession* s, uint32_t keep) noexcept {
  if (keep == 0) clearMultistatus(s);   // the previous answer's records (the lock taken over stays the session's)
  if (keep == 0) clearForRequest(s, false);
  return connect(s);
}

// Setting closeConnection first forces clearForRequest to drop the socket even when the last
// exchange looked clean; otherwise connect would find it and keep it. The output lengths are kept,
// so the composed bytes can be sent again.
uint32_t reconnectKeepingRequest(ClientSession* s) noexcept {
  s->closeConnection = 1;
  clearForRequest(s, true);
  return connect(s);
}

uint32_t openSession(ClientInstance* instance, const SessionParams* params, ClientSession** sessionOut) noexcept {
  // Cleared before the arguments are checked, so the caller sees null after any failure.
  if (sessionOut != nullptr) *sessionOut = nullptr;
  if (instance == nullptr || params == nullptr || sessionOut == nullptr) return ZEB_BAD_ARGUMENT;
  if (params->url == nullptr && params->urlLength != 0) return ZEB_BAD_ARGUMENT;
  MemoryPool* pool = instance->pool;
  // The zeroed record lets closeSession run on a half-built session: a pointer not yet set is null
  // and has nothing to release.
  auto* s = static_cast<ClientSession*>(pool->allocate(pool, sizeof(ClientSession), POOL_ZERO));
  if (s == nullptr) return ZEB_NO_MEMORY;
  s->owner = instance;
  s->output.owner = instance;
  s->trace = params->trace;
  s->options = params->options;
  s->exchangeClean = 1;
  // Linked before the first step that can fail, as every failure from here on goes through
  // closeSession, which unlinks.
  linkOpen(s);
  uint32_t status = parseTarget(s, params);
  if (status == 0 && s->target->kind != URL_HTTP) status = WEB_URL_NOT_HTTP;
  if (status == 0 && params->proxyUrl != nullptr) {
    status = parseUrl(sessionLiterals(s), pool, params->proxyUrl, params->proxyUrlLength, &s->proxy);
    if (status == 0 && s->proxy->kind != URL_HTTP) status = WEB_URL_NOT_HTTP;
  }
  if (status == 0) status = buildRequestTarget(s);
  // Without a user name a password is ignored; a user name without a password gets an empty one.
  if (status == 0 && params->user != nullptr) {
    status = copyText(pool, params->user, params->userLength, &s->user, &s->userLength);
    if (status == 0)
      status = copyText(pool, params->password != nullptr ? params->password : "",
                        params->password != nullptr ? params->passwordLength : 0, &s->password, &s->passwordLength);
  }
  // A new session has no previous answer to clear, so keep is 1. The connection is made now, and a
  // server that cannot be reached fails the open.
  if (status == 0) status = ensureConnection(s, 1);
  if (status != 0) {
    closeSession(s);
    return status;
  }
  *sessionOut = s;
  return 0;
}

// Serves both the caller and a failed openSession. The pool is fetched through the session at the
// start, and the record itself is released last because each step before reads its fields.
uint32_t closeSession(ClientSession* s) noexcept {
  if (s == nullptr) return 0;
  MemoryPool* pool = sessionPool(s);
  closeSocket(s);
  clearHeadState(s);
  releaseMultistatus(s);   // before the chain: its feeding link is the reader's
  releaseChain(s);
  unlinkOpen(s);
  dropCredentials(s);
  freeText(pool, &s->requestTarget, &s->requestTargetLength, false);
  freeText(pool, &s->lockToken, &s->lockTokenLength, false);
  freeUrl(s->target);
  freeUrl(s->proxy);
  // The request buffer held the Base64 credentials of every request that carried them.
  if (s->output.buffer != nullptr) {
    // The whole capacity is wiped, not just the current length: clearForRequest sets the length to
    // 0 but leaves the bytes of earlier requests behind.
    wipeMemory(s->output.buffer, s->output.capacity);
    pool->release(pool, s->output.buffer, s->output.capacity, 0);
  }
  if (s->output.trace != nullptr) pool->release(pool, s->output.trace, s->output.traceCapacity, 0);
  if (s->receive != nullptr) pool->release(pool, s->receive, s->receiveSize, 0);
  if (s->bodyBuffer != nullptr) pool->release(pool, s->bodyBuffer, BODY_BUFFER_SIZE, 0);
  if (s->carry != nullptr) pool->release(pool, s->carry, s->carryCapacity, 0);
  pool->release(pool, s, sizeof(ClientSession), 0);
  return 0;
}
