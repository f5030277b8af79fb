// Resource trackers: the records shared between the parser module (tracker client) and zebdtdtd (the service).
// Owns: TrackerRecord, Tracker, TrackerAnchor, TrackerOps, IdTableBlock, the capability bits and the
// service's entry type. The client side is xml/input/tracker.*, the service host/tracker/.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct MemoryPool;
struct Tracker;

constexpr uint32_t TRK_FINDBYADDRESS = 0x80000000u;
constexpr uint32_t TRK_FINDBYID = 0x40000000u;
constexpr uint32_t TRK_NEXTBYRESOURCETYPE = 0x20000000u;
constexpr uint32_t TRK_REMOVEBYOWNER = 0x10000000u;
constexpr uint32_t TRK_ALL = 0xFFFFFFFFu;

// dtdTrakRemoveItem option: the caller frees the object itself, so no release callback runs.
constexpr uint32_t TRK_NOCALLBACK = 0x08000000u;

constexpr uint32_t TRK_TYPE_SLOT_BYTES = 16;   // typeTable and ownerTable entry size, per type

// One tracked object. Handed to release callbacks, which may read every field and free the resource.
struct TrackerRecord {
  uint32_t resourceT;   // resource type, 0 .. typeCount - 1
  void* resource;       // the tracked object
  uint32_t ownerT;      // owner type
  void* owner;          // the owning object, or null
  uint32_t id;          // the record's ID (trackers with TRK_FINDBYID)
};

// A release callback: runs once per removed record (unless TRK_NOCALLBACK); its status is reported by
// the removing operation but never stops a terminate.
using TrackerCallback = uint32_t (*)(TrackerRecord* record);

// The service's operations, slot k called with the tracker first. Slots 0, 2, 5 and 8 are the ones the
// parser module relies on; the others serve the tool and the tests.
struct TrackerOps {
  // 0 dtdTrakFindItem: (tracker, 0, type, resource) -> the record registered for the resource, or null.
  TrackerRecord* (*findItem)(Tracker*, uint32_t options, uint32_t type, void* resource);
  // 1 dtdTrakFindById: (tracker, id) -> the record with that ID (TRK_FINDBYID trackers), or null.
  TrackerRecord* (*findById)(Tracker*, uint32_t id);
  // 2 dtdTrakInsertItem: (tracker, 0, resourceT, resource, ownerT, owner) -> new record, null when out of
  //   memory, when a type is out of range or when the resource is already registered.
  TrackerRecord* (*insertItem)(Tracker*, uint32_t options, uint32_t resourceT, void* resource, uint32_t ownerT, void* owner);
  // 3 dtdTrakNextByType: (tracker, type, previous or null) -> the next record of that resource type, oldest
  //   first, or null at the end. Needs TRK_NEXTBYRESOURCETYPE.
  TrackerRecord* (*nextByType)(Tracker*, uint32_t type, TrackerRecord* previous);
  // 4 dtdTrakRemoveByOwner: (tracker, options, ownerT, owner) -> status; removes every record of that owner
  //   as slot 5 would. Needs TRK_REMOVEBYOWNER.
  uint32_t (*removeByOwner)(Tracker*, uint32_t options, uint32_t ownerT, void* owner);
  // 5 dtdTrakRemoveItem: (tracker, options, type, resource) -> status; 0x801 when not registered. Options 0
  //   call the type's release callback with the record; TRK_NOCALLBACK does not.
  uint32_t (*removeItem)(Tracker*, uint32_t options, uint32_t type, void* resource);
  // 6 dtdTrakCount: (tracker) -> number of live records.
  uint32_t (*count)(Tracker*);
  // 7 dtdTrakNextItem: (tracker, previous or null) -> the next record in insertion order, or null.
  TrackerRecord* (*nextItem)(Tracker*, TrackerRecord* previous);
  // 8 dtdTrakTerminate: (tracker) -> status; removes every remaining record as slot 5 with options 0.
  uint32_t (*terminate)(Tracker*);
};
static_assert(offsetof(TrackerOps, terminate) == 8 * sizeof(void*));

// One per module (kept through HostRecord::trackerAnchorSlot); created on first dtdTrakCreate.
struct TrackerAnchor {
  MemoryPool* pool;
  Tracker* registry;     // the tracker of every Tracker (resource type 0, owner the anchor)
  void* serviceWord;     // the service's own
  TrackerOps ops;        // filled by the service's entry when it is loaded
};

// The service module's instance-creation routine: fills anchor->ops.
using TrackerServiceEntry = uint32_t (*)(TrackerAnchor* anchor);

// A block of the ID table: 256 slots. An ID is bits 20..31 block number, bits 8..19 reuse counter,
// bits 0..7 slot index; the caller's top `shift` bits are ignored by look-up and release.
constexpr uint32_t ID_BLOCK_SLOTS = 256;
struct IdTableBlock {
  IdTableBlock* next;
  uintptr_t slots[ID_BLOCK_SLOTS];   // used: the value; free: the next free slot index (UINTPTR_MAX ends)
  uint32_t tags[ID_BLOCK_SLOTS];     // used: the slot's ID (without caller bits); free: next reuse counter
  uint32_t blockNumber;              // the first block is 1
  uint32_t firstFree;                // head of the free list; UINT32_MAX when full
  uint32_t shift;                    // 0 .. 11
};

struct Tracker {
  const TrackerOps* ops;          // the service's table (inside the anchor)
  TrackerAnchor* anchor;
  MemoryPool* pool;               // the tracker's own pool: destroying it frees the tracker and its tables
  uint32_t flags;                 // capability bits
  uint32_t typeCount;
  uint32_t ownerTypeCount;
  TrackerCallback* callbacks;     // typeCount entries, allocated zeroed on first dtdTrakSetCallback
  void* typeTable;                // typeCount x 16 bytes, for the service
  void* ownerTable;               // ownerTypeCount x 16 bytes, with TRK_REMOVEBYOWNER
  IdTableBlock* idTable;          // with TRK_FINDBYID
  void* serviceWords[3];          // for the service
};
