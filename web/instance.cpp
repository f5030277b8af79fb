// The web client's instance: creation in a pool of its own and destroyInstance.
// Owns: createClientInstance, destroyInstance and the operation table. Sessions (slots 1, 2) and the request
// operations (slots 3..12) arrive with their issues; until then they answer 0x8000080B.
#include "web/web_frame.h"

namespace {

constexpr int32_t REDIRECT_LIMIT = 10;

uint32_t closeSession(ClientSession*) noexcept { return 0; }   // no session can exist yet; null is ignored

uint32_t openSession(ClientInstance*, const SessionParams*, ClientSession** sessionOut) noexcept {
  if (sessionOut != nullptr) *sessionOut = nullptr;
  return ZEB_UNSUPPORTED;
}

uint32_t notYet(ClientSession*, ...) noexcept { return ZEB_UNSUPPORTED; }

// Slot 0: releases the thirteen operation entries (host service 1/6), then the pool and with it the record.
uint32_t destroyInstance(ClientInstance* instance) noexcept {
  if (instance == nullptr) return 0;
  HostRecord* host = webHost();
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
  auto* instance = static_cast<ClientInstance*>(pool->allocate(pool, sizeof(ClientInstance), POOL_ZERO));
  if (instance == nullptr) {
    hostCall<0, 113>(host, pool);
    return ZEB_NO_MEMORY;
  }
  instance->destroyInstance = &destroyInstance;   // slot 0
  instance->closeSession = &closeSession;         // slot 1
  instance->openSession = &openSession;           // slot 2
  instance->lockResource = &notYet;               // slot 3
  instance->queryOptions = &notYet;               // slot 4
  instance->getResource = &notYet;                // slot 5
  instance->simpleRequest = &notYet;              // slot 6
  instance->copyResource = &notYet;               // slot 7
  instance->sendResource = &notYet;               // slot 8
  instance->findProperties = &notYet;             // slot 9
  instance->patchProperties = &notYet;            // slot 10
  instance->refreshLock = &notYet;                // slot 11
  instance->unlockResource = &notYet;             // slot 12
  instance->callerValue = callerValue;
  instance->pool = pool;
  instance->redirectLimit = REDIRECT_LIMIT;
  *instanceOut = instance;
  return 0;
}
