// The web client's instance: creation in a pool of its own and destroyInstance.
// Owns: createClientInstance, destroyInstance and the operation table. Sessions are web/session.cpp's, the
// request operations web/operations.cpp's and web/upload.cpp's.
#include "web/multistatus.h"
#include "web/session.h"
#include "web/url.h"
#include "web/web_frame.h"

// The entries appended after the documented fields (web/url_slots.cpp).
uint32_t webParseUrl(ClientInstance* instance, const char* text, uint32_t length, ParsedUrlView* out) noexcept;
uint32_t webFormatUrl(ClientInstance* instance, const ParsedUrlView* url, uint32_t form, char* buffer,
                      uint32_t capacity, uint32_t* lengthOut) noexcept;
uint32_t webReleaseUrl(ClientInstance* instance, ParsedUrlView* url) noexcept;
uint32_t webDescribeResponse(ClientSession* session, ResponseView* out) noexcept;
// The lock-token entries (web/dav_operations.cpp).
uint32_t webSetLockToken(ClientSession* session, const char* token, uint32_t length) noexcept;
uint32_t webGetLockToken(ClientSession* session, WebText* out) noexcept;
uint32_t webSetTarget(ClientSession* session, const char* text, uint32_t length) noexcept;

namespace {

constexpr int32_t REDIRECT_LIMIT = 10;

// Slot 0: closes the sessions still open (their sockets are the host's), releases the thirteen operation
// entries (host service 1/6), then the pool and with it the record.
uint32_t destroyInstance(ClientInstance* instance) noexcept {
  if (instance == nullptr) return 0;
  HostRecord* host = webHost();
  while (webInstance(instance)->openSessions != nullptr) closeSession(webInstance(instance)->openSessions);
  releaseParserBinding(instance);   // after the sessions: their parsers came from the factory
  auto** slots = reinterpret_cast<ModuleEntry*>(instance);
  for (int i = 0; i < 13; ++i) {
    if (slots[i] != nullptr) hostCall<1, 6>(host, slots[i]);
  }
  return hostCall<0, 113>(host, instance->pool);
}

}  // namespace

uint32_t createClientInstance(void* callerValue, ClientInstance** instanceOut) noexcept {
  if (instanceOut == nullptr) return ZEB_BAD_ARGUMENT;
  *instanceOut = nullptr;
  HostRecord* host = webHost();
  MemoryPool* pool = nullptr;
  uint32_t status = hostCall<0, 118>(host, &pool, nullptr, POOL_GRANULE, 0u, callerValue);
  if (status != 0) return status;
  auto* record = static_cast<WebInstance*>(pool->allocate(pool, sizeof(WebInstance), POOL_ZERO));
  if (record == nullptr) {
    hostCall<0, 113>(host, pool);
    return ZEB_NO_MEMORY;
  }
  status = createUrlLiterals(host, pool, &record->urlLiterals);
  if (status != 0) {
    hostCall<0, 113>(host, pool);
    return status;
  }
  ClientInstance* instance = &record->instance;
  instance->destroyInstance = &destroyInstance;   // slot 0
  instance->closeSession = &closeSession;         // slot 1
  instance->openSession = &openSession;           // slot 2
  instance->lockResource = &lockResource;         // slot 3
  instance->queryOptions = &queryOptions;         // slot 4
  instance->getResource = &getResource;           // slot 5
  instance->simpleRequest = &simpleRequest;       // slot 6
  instance->copyResource = &copyResource;         // slot 7
  instance->sendResource = &sendResource;         // slot 8
  instance->findProperties = &findProperties;     // slot 9
  instance->patchProperties = &patchProperties;   // slot 10
  instance->refreshLock = &refreshLock;           // slot 11
  instance->unlockResource = &unlockResource;     // slot 12
  instance->callerValue = callerValue;
  instance->pool = pool;
  instance->redirectLimit = REDIRECT_LIMIT;
  instance->parseUrl = &webParseUrl;                 // the appended entries (web/url_slots.cpp)
  instance->formatUrl = &webFormatUrl;
  instance->releaseUrl = &webReleaseUrl;
  instance->describeResponse = &webDescribeResponse;
  instance->setLockToken = &webSetLockToken;         // (web/dav_operations.cpp)
  instance->getLockToken = &webGetLockToken;
  instance->setTarget = &webSetTarget;               // (web/operations.cpp)
  *instanceOut = instance;
  return 0;
}

const UrlLiterals* instanceUrlLiterals(const ClientInstance* instance) noexcept {
  return reinterpret_cast<const WebInstance*>(instance)->urlLiterals;
}
