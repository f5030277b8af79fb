// The parser module's side of resource trackers: creation with the anchor and service on first use, callbacks,
// destruction. Owns the TrackerAnchor in the module's host record; the service owns the records.
#include "xml/input/tracker.h"

#include "common/id_table.h"
#include "xml/engine/pxml_frame.h"

namespace {

uint32_t createPool(HostRecord* host, MemoryPool** poolOut) noexcept {
  return hostCall<0, 118>(host, poolOut, nullptr, POOL_GRANULE, 0u, host->memoryParent);
}

// count x entryBytes as a block size; ZEB_NO_MEMORY when it does not fit 32 bits.
uint32_t tableBytes(uint32_t count, uint32_t entryBytes, uint32_t* bytes) noexcept {
  uint64_t size = uint64_t{count} * entryBytes;
  if (size > UINT32_MAX) return ZEB_NO_MEMORY;
  *bytes = static_cast<uint32_t>(size);
  return 0;
}

// A zero-filled table of count x entryBytes from the pool; a count of 0 leaves it null.
uint32_t allocateTable(MemoryPool* pool, uint32_t count, uint32_t entryBytes, void** out) noexcept {
  if (count == 0) return 0;
  uint32_t bytes = 0;
  uint32_t status = tableBytes(count, entryBytes, &bytes);
  if (status != 0) return status;
  *out = pool->allocate(pool, bytes, POOL_ZERO);
  return *out != nullptr ? 0 : ZEB_NO_MEMORY;
}

// Loads the service and lets its entry fill anchor->ops. On failure nothing stays loaded.
uint32_t startService(HostRecord* host, TrackerAnchor* anchor, ModuleHandle** handleOut) noexcept {
  ModuleHandle* handle = nullptr;
  uint32_t status = hostCall<0, 85>(host, &handle, TRACKER_SERVICE_NAME, LOAD_FLAGS, 1u, 0u, host->loadContext);
  if (status != 0) return status;
  ModuleEntry entry = nullptr;
  status = hostCall<0, 81>(host, handle, &entry);
  if (status == 0 && entry == nullptr) status = ZEB_MODULE_INVALID;
  if (status == 0) status = reinterpret_cast<TrackerServiceEntry>(entry)(anchor);
  if (status != 0) {
    hostCall<0, 78>(host, handle, 0u);
    return status;
  }
  *handleOut = handle;
  return 0;
}

// The module's anchor: its pool, the started service and the tracker registry. Stored in the host record
// before the registry is made (the registry's own creation must find it); any failure empties the slot,
// unloads the service and destroys the pool again.
uint32_t createAnchor(HostRecord* host, TrackerAnchor** anchorOut) noexcept {
  MemoryPool* pool = nullptr;
  uint32_t status = createPool(host, &pool);
  if (status != 0) return status;
  auto* anchor = static_cast<TrackerAnchor*>(pool->allocate(pool, sizeof(TrackerAnchor), POOL_ZERO));
  if (anchor == nullptr) {
    hostCall<0, 113>(host, pool);
    return ZEB_NO_MEMORY;
  }
  anchor->pool = pool;
  ModuleHandle* service = nullptr;
  status = startService(host, anchor, &service);
  if (status != 0) {
    hostCall<0, 113>(host, pool);
    return status;
  }
  *host->trackerAnchorSlot = anchor;
  status = dtdTrakCreate(TRK_FINDBYADDRESS, 0, 0, 1, 0, &anchor->registry);
  if (status != 0) {
    *host->trackerAnchorSlot = nullptr;
    hostCall<0, 78>(host, service, 0u);
    hostCall<0, 113>(host, pool);
    return status;
  }
  // The service stays loaded for the host's life; its handle is not needed again.
  *anchorOut = anchor;
  return 0;
}

// The tables the capability bits ask for, then the registration; ZEB_NO_MEMORY when any of them fails.
uint32_t fillTracker(Tracker* tracker, uint32_t shift) noexcept {
  MemoryPool* pool = tracker->pool;
  uint32_t status = allocateTable(pool, tracker->typeCount, TRK_TYPE_SLOT_BYTES, &tracker->typeTable);
  if (status == 0 && (tracker->flags & TRK_FINDBYID) != 0) status = createIdTable(pool, shift, &tracker->idTable);
  if (status == 0 && (tracker->flags & TRK_REMOVEBYOWNER) != 0) {
    status = allocateTable(pool, tracker->ownerTypeCount, TRK_TYPE_SLOT_BYTES, &tracker->ownerTable);
  }
  if (status != 0) return ZEB_NO_MEMORY;
  TrackerAnchor* anchor = tracker->anchor;
  if (anchor->registry != nullptr &&
      anchor->ops.insertItem(anchor->registry, 0, 0, tracker, 0, anchor) == nullptr) {
    return ZEB_NO_MEMORY;
  }
  return 0;
}

}  // namespace

uint32_t dtdTrakCreate(uint32_t flags, uint32_t reserved, uint32_t shift, uint32_t typeCount, uint32_t ownerTypeCount,
                       Tracker** out) noexcept {
  if (out == nullptr) return ZEB_BAD_ARGUMENT;
  *out = nullptr;
  HostRecord* host = pxmlHost();
  if (host == nullptr || host->trackerAnchorSlot == nullptr) return ZEB_UNSUPPORTED;
  auto* anchor = static_cast<TrackerAnchor*>(*host->trackerAnchorSlot);
  if (anchor == nullptr) {
    uint32_t status = createAnchor(host, &anchor);
    if (status != 0) return status;
  }

  MemoryPool* pool = nullptr;
  uint32_t status = createPool(host, &pool);
  if (status != 0) return status;
  auto* tracker = static_cast<Tracker*>(pool->allocate(pool, sizeof(Tracker), POOL_ZERO));
  if (tracker == nullptr) {
    hostCall<0, 113>(host, pool);
    return ZEB_NO_MEMORY;
  }
  if (reserved != 0) {
    hostCall<0, 113>(host, pool);
    return ZEB_UNSUPPORTED;
  }
  // A shift only matters with IDs, but a tracker is never made with one the ID table would refuse.
  if (shift > ID_SHIFT_MAX) {
    hostCall<0, 113>(host, pool);
    return ZEB_NO_MEMORY;
  }
  tracker->ops = &anchor->ops;
  tracker->anchor = anchor;
  tracker->pool = pool;
  tracker->flags = flags;
  tracker->typeCount = typeCount;
  tracker->ownerTypeCount = ownerTypeCount;
  status = fillTracker(tracker, shift);
  if (status != 0) {
    dtdTrakDestroy(tracker);
    return status;
  }
  *out = tracker;
  return 0;
}

TrackerCallback dtdTrakSetCallback(Tracker* tracker, uint32_t type, TrackerCallback callback) noexcept {
  if (tracker == nullptr || type >= tracker->typeCount) return nullptr;
  if (tracker->callbacks == nullptr) {
    void* table = nullptr;
    if (allocateTable(tracker->pool, tracker->typeCount, sizeof(TrackerCallback), &table) != 0) return nullptr;
    tracker->callbacks = static_cast<TrackerCallback*>(table);
  }
  TrackerCallback previous = tracker->callbacks[type];
  tracker->callbacks[type] = callback;
  return previous;
}

uint32_t dtdTrakInstallCallback(Tracker* tracker, uint32_t type, TrackerCallback callback) noexcept {
  if (tracker == nullptr || type >= tracker->typeCount) return ZEB_BAD_ARGUMENT;
  dtdTrakSetCallback(tracker, type, callback);
  // The array exists once any callback was set; without it the callback was not installed.
  return tracker->callbacks != nullptr ? 0 : ZEB_NO_MEMORY;
}

void dtdTrakDestroy(Tracker* tracker) noexcept {
  if (tracker == nullptr) return;
  tracker->ops->terminate(tracker);
  Tracker* registry = tracker->anchor->registry;
  // Not registered (a half-built tracker, or the registry itself): the removal answers ZEB_END_OF_DATA, ignored.
  if (registry != nullptr && registry != tracker) tracker->ops->removeItem(registry, 0, 0, tracker);
  hostCall<0, 113>(pxmlHost(), tracker->pool);
}
