// The tracker service (zebdtdtd): the nine operations that keep a tracker's records, and the entry that
// installs them in a module's TrackerAnchor.
// Owns: the record storage and its indexes, and the per-tracker lock. The tracker itself, its tables and its
// pool are the client's (xml/input/tracker.cpp); this module never calls into the client's code and never
// calls the host: all memory comes from tracker->pool through the pool's own operations.
//
// Per tracker, everything lives in its pool:
//  - serviceWords[0]: the lock word (null free, the tracker's address while held);
//  - serviceWords[1]: the ServiceState, made with the first record and freed with the last, so an empty
//    tracker holds no memory of the service's;
//  - typeTable / ownerTable: one list sentinel (head, tail) per resource type / owner type.
// A record is in a hash chain keyed by its resource address (so find, insert and remove take constant time),
// in the insertion-order list, and with the capability bits in its type's and its owner type's lists.
// Release callbacks run outside the lock on a record already unlinked from everything and freed after the
// callback returns, so a callback may use the tracker, including removing its own resource again (ZEB_END_OF_DATA).
#include <atomic>
#include <cstddef>
#include <thread>

#include "common/id_table.h"
#include "host/tracker/tracker_frame.h"
#include "zeb/host.h"
#include "zeb/status.h"

namespace {

// A node of a circular doubly linked list; a list is a sentinel whose next is the head and prev the tail.
// A node that is in no list has null links. Unlinking needs no list head, so a record can leave whichever
// list it is in (its type's, a removal's batch) without knowing which.
struct Link {
  Link* next;
  Link* prev;
};
static_assert(sizeof(Link) == TRK_TYPE_SLOT_BYTES);

struct ServiceRecord {
  TrackerRecord item;        // first: the address handed to callers is the record's own
  ServiceRecord* hashNext;   // next record of the same bucket
  Link order;                // insertion order
  Link byType;               // its resource type's list (TRK_NEXTBYRESOURCETYPE)
  Link byOwner;              // its owner type's list (TRK_REMOVEBYOWNER), or the batch of a removeByOwner
};

constexpr uint32_t INITIAL_BUCKET_BITS = 4;
constexpr uint32_t MAX_BUCKET_BITS = 28;   // 2^28 pointers: the largest table a 32-bit block size holds

struct ServiceState {
  Link order;                  // every record, oldest first
  ServiceRecord** buckets;     // 2^bucketBits chains
  uint32_t bucketBits;
  uint32_t recordCount;
  ServiceRecord* initialBuckets[1u << INITIAL_BUCKET_BITS];   // `buckets` until the first growth
};

// ---- lock ----

static_assert(std::atomic_ref<void*>::required_alignment <= alignof(void*));

// A spinlock in the tracker's first service word. Held only for a few pointer updates and the odd pool
// call, never across a callback; a waiter yields its time slice rather than burn it.
void lock(Tracker* tracker) noexcept {
  std::atomic_ref<void*> word(tracker->serviceWords[0]);
  for (;;) {
    void* expected = nullptr;
    if (word.compare_exchange_weak(expected, tracker, std::memory_order_acquire, std::memory_order_relaxed)) return;
    while (word.load(std::memory_order_relaxed) != nullptr) std::this_thread::yield();
  }
}

void unlock(Tracker* tracker) noexcept {
  std::atomic_ref<void*>(tracker->serviceWords[0]).store(nullptr, std::memory_order_release);
}

// ---- lists ----

// The record that holds a link at byte offset `Offset` (ServiceRecord is standard-layout).
template <size_t Offset>
ServiceRecord* recordAt(Link* link) noexcept {
  return reinterpret_cast<ServiceRecord*>(reinterpret_cast<char*>(link) - Offset);
}
constexpr size_t ORDER_LINK = offsetof(ServiceRecord, order);
constexpr size_t TYPE_LINK = offsetof(ServiceRecord, byType);
constexpr size_t OWNER_LINK = offsetof(ServiceRecord, byOwner);

ServiceRecord* asService(TrackerRecord* item) noexcept { return reinterpret_cast<ServiceRecord*>(item); }

// The sentinel of entry `index` of a type table; the client allocates the tables zeroed, so a sentinel is
// made circular on first use.
Link* listAt(void* table, uint32_t index) noexcept {
  Link* list = static_cast<Link*>(table) + index;
  if (list->next == nullptr) list->next = list->prev = list;
  return list;
}

void linkTail(Link* list, Link* node) noexcept {
  node->prev = list->prev;
  node->next = list;
  list->prev->next = node;
  list->prev = node;
}

void unlink(Link* node) noexcept {
  if (node->next == nullptr) return;
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->next = node->prev = nullptr;
}

// ---- state and hash chains (all under the lock) ----

ServiceState* stateOf(Tracker* tracker) noexcept { return static_cast<ServiceState*>(tracker->serviceWords[1]); }

ServiceState* ensureState(Tracker* tracker) noexcept {
  ServiceState* state = stateOf(tracker);
  if (state != nullptr) return state;
  state = static_cast<ServiceState*>(tracker->pool->allocate(tracker->pool, sizeof(ServiceState), POOL_ZERO));
  if (state == nullptr) return nullptr;
  state->order.next = state->order.prev = &state->order;
  state->buckets = state->initialBuckets;
  state->bucketBits = INITIAL_BUCKET_BITS;
  tracker->serviceWords[1] = state;
  return state;
}

uint32_t bucketBytes(uint32_t bits) noexcept { return static_cast<uint32_t>((uint64_t{1} << bits) * sizeof(void*)); }

void dropStateIfEmpty(Tracker* tracker) noexcept {
  ServiceState* state = stateOf(tracker);
  if (state == nullptr || state->recordCount != 0) return;
  MemoryPool* pool = tracker->pool;
  if (state->buckets != state->initialBuckets) pool->release(pool, state->buckets, bucketBytes(state->bucketBits), 0);
  pool->release(pool, state, sizeof(ServiceState), 0);
  tracker->serviceWords[1] = nullptr;
}

uint32_t bucketIndex(const void* resource, uint32_t bits) noexcept {
  uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(resource)) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(h >> (64 - bits));
}

ServiceRecord* findRecord(ServiceState* state, const void* resource) noexcept {
  if (state == nullptr) return nullptr;
  ServiceRecord* rec = state->buckets[bucketIndex(resource, state->bucketBits)];
  while (rec != nullptr && rec->item.resource != resource) rec = rec->hashNext;
  return rec;
}

// Doubles the chains once there are as many records as chains. Best effort: when memory is short the
// chains just grow longer until a later insertion manages it.
void growBuckets(Tracker* tracker, ServiceState* state) noexcept {
  if (state->recordCount < (1u << state->bucketBits) || state->bucketBits >= MAX_BUCKET_BITS) return;
  MemoryPool* pool = tracker->pool;
  uint32_t bits = state->bucketBits + 1;
  auto* grown = static_cast<ServiceRecord**>(pool->allocate(pool, bucketBytes(bits), POOL_ZERO));
  if (grown == nullptr) return;
  for (uint32_t b = 0; b < (1u << state->bucketBits); ++b) {
    ServiceRecord* rec = state->buckets[b];
    while (rec != nullptr) {
      ServiceRecord* next = rec->hashNext;
      uint32_t index = bucketIndex(rec->item.resource, bits);
      rec->hashNext = grown[index];
      grown[index] = rec;
      rec = next;
    }
  }
  if (state->buckets != state->initialBuckets) pool->release(pool, state->buckets, bucketBytes(state->bucketBits), 0);
  state->buckets = grown;
  state->bucketBits = bits;
}

void unhash(ServiceState* state, ServiceRecord* rec) noexcept {
  ServiceRecord** at = &state->buckets[bucketIndex(rec->item.resource, state->bucketBits)];
  while (*at != nullptr && *at != rec) at = &(*at)->hashNext;
  if (*at == rec) *at = rec->hashNext;
  rec->hashNext = nullptr;
}

// ---- removal ----

TrackerCallback callbackOf(Tracker* tracker, uint32_t type, uint32_t options) noexcept {
  if ((options & TRK_NOCALLBACK) != 0 || tracker->callbacks == nullptr) return nullptr;
  return tracker->callbacks[type];
}

// Takes the record out of every index and returns its ID; from here on nobody can reach it but the caller.
// Under the lock.
void detach(Tracker* tracker, ServiceRecord* rec) noexcept {
  ServiceState* state = stateOf(tracker);
  unhash(state, rec);
  unlink(&rec->order);
  unlink(&rec->byType);
  unlink(&rec->byOwner);
  if ((tracker->flags & TRK_FINDBYID) != 0) releaseId(tracker->idTable, rec->item.id);
  --state->recordCount;
  dropStateIfEmpty(tracker);
}

// After the lock is released: the callback sees the detached record, then the record is freed.
uint32_t finishRemoval(Tracker* tracker, ServiceRecord* rec, TrackerCallback callback) noexcept {
  uint32_t status = callback != nullptr ? callback(&rec->item) : 0;
  tracker->pool->release(tracker->pool, rec, sizeof(ServiceRecord), 0);
  return status;
}

// ---- the operations ----

TrackerRecord* dtdTrakFindItem(Tracker* tracker, uint32_t options, uint32_t type, void* resource) noexcept {
  if (tracker == nullptr) return nullptr;
  lock(tracker);
  ServiceRecord* rec = findRecord(stateOf(tracker), resource);
  if (rec != nullptr && rec->item.resourceT != type) rec = nullptr;
  unlock(tracker);
  return rec != nullptr ? &rec->item : nullptr;
}

TrackerRecord* dtdTrakFindById(Tracker* tracker, uint32_t id) noexcept {
  if (tracker == nullptr || (tracker->flags & TRK_FINDBYID) == 0 || tracker->idTable == nullptr) return nullptr;
  lock(tracker);
  uintptr_t value = lookupId(tracker->idTable, id);
  unlock(tracker);
  return reinterpret_cast<TrackerRecord*>(value);
}

TrackerRecord* dtdTrakInsertItem(Tracker* tracker, uint32_t options, uint32_t resourceT, void* resource, uint32_t ownerT,
                                 void* owner) noexcept {
  if (tracker == nullptr || resourceT >= tracker->typeCount) return nullptr;
  bool byOwner = (tracker->flags & TRK_REMOVEBYOWNER) != 0;
  if (byOwner && ownerT >= tracker->ownerTypeCount) return nullptr;
  MemoryPool* pool = tracker->pool;
  auto* rec = static_cast<ServiceRecord*>(pool->allocate(pool, sizeof(ServiceRecord), POOL_ZERO));
  if (rec == nullptr) return nullptr;
  rec->item.resourceT = resourceT;
  rec->item.resource = resource;
  rec->item.ownerT = ownerT;
  rec->item.owner = owner;

  lock(tracker);
  ServiceState* state = ensureState(tracker);
  bool refused = state == nullptr || findRecord(state, resource) != nullptr;
  if (!refused && (tracker->flags & TRK_FINDBYID) != 0) {
    refused = allocateId(tracker->idTable, reinterpret_cast<uintptr_t>(rec), &rec->item.id) != 0;
  }
  if (refused) {
    dropStateIfEmpty(tracker);   // a state made for this record alone
    unlock(tracker);
    pool->release(pool, rec, sizeof(ServiceRecord), 0);
    return nullptr;
  }
  growBuckets(tracker, state);
  ServiceRecord*& chain = state->buckets[bucketIndex(resource, state->bucketBits)];
  rec->hashNext = chain;
  chain = rec;
  linkTail(&state->order, &rec->order);
  if ((tracker->flags & TRK_NEXTBYRESOURCETYPE) != 0) linkTail(listAt(tracker->typeTable, resourceT), &rec->byType);
  if (byOwner) linkTail(listAt(tracker->ownerTable, ownerT), &rec->byOwner);
  ++state->recordCount;
  unlock(tracker);
  return &rec->item;
}

TrackerRecord* dtdTrakNextByType(Tracker* tracker, uint32_t type, TrackerRecord* previous) noexcept {
  if (tracker == nullptr || (tracker->flags & TRK_NEXTBYRESOURCETYPE) == 0 || type >= tracker->typeCount) return nullptr;
  if (previous != nullptr && previous->resourceT != type) return nullptr;
  lock(tracker);
  Link* list = listAt(tracker->typeTable, type);
  Link* at = previous != nullptr ? asService(previous)->byType.next : list->next;
  ServiceRecord* rec = at != nullptr && at != list ? recordAt<TYPE_LINK>(at) : nullptr;
  unlock(tracker);
  return rec != nullptr ? &rec->item : nullptr;
}

uint32_t dtdTrakRemoveByOwner(Tracker* tracker, uint32_t options, uint32_t ownerT, void* owner) noexcept {
  if (tracker == nullptr) return ZEB_BAD_ARGUMENT;
  if ((tracker->flags & TRK_REMOVEBYOWNER) == 0) return ZEB_UNSUPPORTED;
  if (ownerT >= tracker->ownerTypeCount) return ZEB_BAD_ARGUMENT;
  // First move the owner's records to a batch of this call's own; then remove them one at a time. A
  // record another caller (or a callback) removes meanwhile simply leaves the batch.
  Link batch{&batch, &batch};
  lock(tracker);
  Link* list = listAt(tracker->ownerTable, ownerT);
  for (Link* at = list->next; at != list;) {
    Link* next = at->next;
    if (recordAt<OWNER_LINK>(at)->item.owner == owner) {
      unlink(at);
      linkTail(&batch, at);
    }
    at = next;
  }
  uint32_t status = 0;
  while (batch.next != &batch) {
    ServiceRecord* rec = recordAt<OWNER_LINK>(batch.next);
    TrackerCallback callback = callbackOf(tracker, rec->item.resourceT, options);
    detach(tracker, rec);
    unlock(tracker);
    uint32_t result = finishRemoval(tracker, rec, callback);
    if (status == 0) status = result;
    lock(tracker);
  }
  unlock(tracker);
  return status;
}

uint32_t dtdTrakRemoveItem(Tracker* tracker, uint32_t options, uint32_t type, void* resource) noexcept {
  if (tracker == nullptr) return ZEB_BAD_ARGUMENT;
  lock(tracker);
  ServiceRecord* rec = findRecord(stateOf(tracker), resource);
  if (rec == nullptr || rec->item.resourceT != type) {
    unlock(tracker);
    return ZEB_END_OF_DATA;
  }
  TrackerCallback callback = callbackOf(tracker, rec->item.resourceT, options);
  detach(tracker, rec);
  unlock(tracker);
  return finishRemoval(tracker, rec, callback);
}

uint32_t dtdTrakCount(Tracker* tracker) noexcept {
  if (tracker == nullptr) return 0;
  lock(tracker);
  ServiceState* state = stateOf(tracker);
  uint32_t count = state != nullptr ? state->recordCount : 0;
  unlock(tracker);
  return count;
}

TrackerRecord* dtdTrakNextItem(Tracker* tracker, TrackerRecord* previous) noexcept {
  if (tracker == nullptr) return nullptr;
  lock(tracker);
  ServiceState* state = stateOf(tracker);
  ServiceRecord* rec = nullptr;
  if (state != nullptr) {
    Link* at = previous != nullptr ? asService(previous)->order.next : state->order.next;
    if (at != nullptr && at != &state->order) rec = recordAt<ORDER_LINK>(at);
  }
  unlock(tracker);
  return rec != nullptr ? &rec->item : nullptr;
}

// Always takes the oldest remaining record, so whatever a callback removes or inserts, the walk never holds a
// pointer that may have gone, and it ends only when the tracker is empty.
uint32_t dtdTrakTerminate(Tracker* tracker) noexcept {
  if (tracker == nullptr) return ZEB_BAD_ARGUMENT;
  uint32_t status = 0;
  for (;;) {
    lock(tracker);
    ServiceState* state = stateOf(tracker);
    if (state == nullptr || state->order.next == &state->order) break;
    ServiceRecord* rec = recordAt<ORDER_LINK>(state->order.next);
    TrackerCallback callback = callbackOf(tracker, rec->item.resourceT, 0);
    detach(tracker, rec);
    unlock(tracker);
    uint32_t result = finishRemoval(tracker, rec, callback);
    if (status == 0) status = result;
  }
  unlock(tracker);
  return status;
}

// ORDER TRACKER_OPS: slot order of TrackerOps in include/zeb/tracker.h.
const TrackerOps serviceOps = {
    &dtdTrakFindItem,       // findItem
    &dtdTrakFindById,       // findById
    &dtdTrakInsertItem,     // insertItem
    &dtdTrakNextByType,     // nextByType
    &dtdTrakRemoveByOwner,  // removeByOwner
    &dtdTrakRemoveItem,     // removeItem
    &dtdTrakCount,          // count
    &dtdTrakNextItem,       // nextItem
    &dtdTrakTerminate,      // terminate
};

}  // namespace

uint32_t startTrackerService(TrackerAnchor* anchor) noexcept {
  if (anchor == nullptr) return ZEB_BAD_ARGUMENT;
  anchor->ops = serviceOps;
  return 0;
}
