// Resource trackers: the records shared between the parser module (tracker client) and zebdtdtd (the service).
// Owns: TrackerRecord, Tracker, TrackerAnchor, TrackerOps, the ID table's blocks, the capability bits and the
// service's entry type. The client side is xml/input/tracker.* and common/id_table.*, the service
// host/tracker/. Both modules read and write these records, so their 64-bit layouts are pinned here.
#pragma once

#include "zeb/config.h"

typedef struct MemoryPool MemoryPool;
typedef struct Tracker Tracker;
typedef struct TrackerRecord TrackerRecord;
typedef struct TrackerOps TrackerOps;
typedef struct TrackerAnchor TrackerAnchor;
typedef struct IdTableIndex IdTableIndex;
typedef struct IdTableBlock IdTableBlock;

#define TRK_FINDBYADDRESS 0x80000000u
#define TRK_FINDBYID 0x40000000u
#define TRK_NEXTBYRESOURCETYPE 0x20000000u
#define TRK_REMOVEBYOWNER 0x10000000u
#define TRK_ALL 0xFFFFFFFFu

// dtdTrakRemoveItem / dtdTrakRemoveByOwner option: the caller frees the object itself, so no release
// callback runs.
#define TRK_NOCALLBACK 0x08000000u

#define TRK_TYPE_SLOT_BYTES 16u   // typeTable and ownerTable entry size, per type

// One tracked object. Handed to release callbacks, which may read every field and free the resource.
// A record handed to a callback is no longer in its tracker: removing its resource again answers ZEB_END_OF_DATA.
struct TrackerRecord {
  uint32_t resourceT;   // resource type, 0 .. typeCount - 1
  void* resource;       // the tracked object
  uint32_t ownerT;      // owner type
  void* owner;          // the owning object, or null
  uint32_t id;          // the record's ID (trackers with TRK_FINDBYID), else 0
};
ZEB_STATIC_ASSERT(offsetof(TrackerRecord, resource) == 8 && offsetof(TrackerRecord, ownerT) == 16);
ZEB_STATIC_ASSERT(offsetof(TrackerRecord, owner) == 24 && offsetof(TrackerRecord, id) == 32);
ZEB_STATIC_ASSERT(sizeof(TrackerRecord) == 40);

// A release callback: runs once per removed record (unless TRK_NOCALLBACK), outside the tracker's lock, so
// it may call the tracker again (remove other records, or its own again: ZEB_END_OF_DATA) and destroy other trackers,
// but not its own tracker. Its status is reported by the removing operation but never stops a walk.
typedef uint32_t (*TrackerCallback)(TrackerRecord* record);

// The service's operations, slot k called with the tracker first. Slots 0, 2, 5 and 8 are the ones the
// parser module relies on; the others serve the tool and the tests. Every slot may be called by several
// threads on the same tracker at once. A record pointer is valid until its record is removed.
// ORDER TRACKER_OPS: host/tracker/tracker_service.cpp fills the slots in this order.
struct TrackerOps {
  // 0 dtdTrakFindItem: (tracker, 0, type, resource) -> the record registered for the resource with that
  //   resource type, or null.
  TrackerRecord* (*findItem)(Tracker*, uint32_t options, uint32_t type, void* resource);
  // 1 dtdTrakFindById: (tracker, id) -> the record with that ID (TRK_FINDBYID trackers; the caller's top
  //   `shift` bits are ignored), or null.
  TrackerRecord* (*findById)(Tracker*, uint32_t id);
  // 2 dtdTrakInsertItem: (tracker, 0, resourceT, resource, ownerT, owner) -> new record, null when out of
  //   memory, when a type is out of range or when the resource is already registered.
  TrackerRecord* (*insertItem)(Tracker*, uint32_t options, uint32_t resourceT, void* resource, uint32_t ownerT, void* owner);
  // 3 dtdTrakNextByType: (tracker, type, previous or null) -> the next record of that resource type, oldest
  //   first, or null at the end. Needs TRK_NEXTBYRESOURCETYPE; `previous` must still be registered.
  TrackerRecord* (*nextByType)(Tracker*, uint32_t type, TrackerRecord* previous);
  // 4 dtdTrakRemoveByOwner: (tracker, options, ownerT, owner) -> status; removes every record of that owner
  //   as slot 5 would (0 also when there was none). Needs TRK_REMOVEBYOWNER, else ZEB_UNSUPPORTED.
  uint32_t (*removeByOwner)(Tracker*, uint32_t options, uint32_t ownerT, void* owner);
  // 5 dtdTrakRemoveItem: (tracker, options, type, resource) -> status; ZEB_END_OF_DATA when not registered. Options 0
  //   call the type's release callback with the record (its status is the result); TRK_NOCALLBACK does not.
  uint32_t (*removeItem)(Tracker*, uint32_t options, uint32_t type, void* resource);
  // 6 dtdTrakCount: (tracker) -> number of live records.
  uint32_t (*count)(Tracker*);
  // 7 dtdTrakNextItem: (tracker, previous or null) -> the next record in insertion order, or null.
  //   `previous` must still be registered.
  TrackerRecord* (*nextItem)(Tracker*, TrackerRecord* previous);
  // 8 dtdTrakTerminate: (tracker) -> status; removes every remaining record as slot 5 with options 0, also
  //   those that callbacks insert meanwhile; the first failing callback status is the result.
  uint32_t (*terminate)(Tracker*);
};
ZEB_STATIC_ASSERT(offsetof(TrackerOps, findItem) == 0 * sizeof(void (*)()));
ZEB_STATIC_ASSERT(offsetof(TrackerOps, insertItem) == 2 * sizeof(void (*)()));
ZEB_STATIC_ASSERT(offsetof(TrackerOps, removeItem) == 5 * sizeof(void (*)()));
ZEB_STATIC_ASSERT(offsetof(TrackerOps, terminate) == 8 * sizeof(void (*)()));
ZEB_STATIC_ASSERT(sizeof(TrackerOps) == 9 * sizeof(void (*)()));

// One per module (kept through HostRecord::trackerAnchorSlot); created on first dtdTrakCreate and kept for
// the life of the host, as is the loaded service.
struct TrackerAnchor {
  MemoryPool* pool;      // holds the anchor itself
  Tracker* registry;     // the tracker of every Tracker (resource type 0, owner the anchor)
  void* serviceWord;     // the service's own
  TrackerOps ops;        // filled by the service's entry when it is loaded
};
ZEB_STATIC_ASSERT(offsetof(TrackerAnchor, ops) == 24 && sizeof(TrackerAnchor) == 96);

// The service module's instance-creation routine: fills anchor->ops; 0 or a status.
typedef uint32_t (*TrackerServiceEntry)(TrackerAnchor* anchor);

// ---------------------------------------------------------------------------------------------
// The ID table: a chain of blocks of 256 slots. An ID is bits 20..31 block number, bits 8..19 reuse counter,
// bits 0..7 slot index; the caller's top `shift` bits are ignored by look-up and release. Routines in
// common/id_table.h.

#define ID_BLOCK_SLOTS 256u
#define ID_SHIFT_MAX 11u          // creation with a larger shift fails
#define ID_MAX_BLOCKS 4095u       // block numbers 1 .. 4095 (with shift 0)
#define ID_FREE_END UINTPTR_MAX       // a free slot's link that ends the free list (a uintptr_t)
#define ID_NONE_FREE UINT32_MAX       // firstFree of a full block


// Kept with the first block: finds a block by number and the first block with a free slot in constant
// time, so neither look-up nor allocation walks the chain.
struct IdTableIndex {
  IdTableBlock** blocks;                      // blocks[n - 1] is block number n
  uint32_t blockCount;                        // blocks in the chain
  uint32_t blockCapacity;                     // entries of `blocks`
  uint64_t withFree[(ID_MAX_BLOCKS + 64) / 64];   // bit n set: block n has a free slot
  IdTableBlock* initialBlocks[4];             // `blocks` until the chain outgrows it
};
ZEB_STATIC_ASSERT(offsetof(IdTableIndex, blockCount) == 8 && offsetof(IdTableIndex, withFree) == 16);
ZEB_STATIC_ASSERT(offsetof(IdTableIndex, initialBlocks) == 528 && sizeof(IdTableIndex) == 560);

struct IdTableBlock {
  IdTableBlock* next;                // the block numbered one higher, or null
  uintptr_t slots[ID_BLOCK_SLOTS];   // used: the value; free: the next free slot index (ID_FREE_END ends)
  uint32_t tags[ID_BLOCK_SLOTS];     // used: the slot's ID (without caller bits); free: next reuse counter
  uint32_t blockNumber;              // the first block is 1
  uint32_t firstFree;                // head of the free list; ID_NONE_FREE when full
  uint32_t shift;                    // 0 .. 11, the same in every block of a chain
  uint32_t freeCount;                // free slots in this block
  MemoryPool* pool;                  // where the chain's blocks come from (the tracker's pool)
  IdTableIndex* index;               // the chain's index; every block points at the same one
};
ZEB_STATIC_ASSERT(offsetof(IdTableBlock, slots) == 8 && offsetof(IdTableBlock, tags) == 2056);
ZEB_STATIC_ASSERT(offsetof(IdTableBlock, blockNumber) == 3080 && offsetof(IdTableBlock, freeCount) == 3092);
ZEB_STATIC_ASSERT(offsetof(IdTableBlock, pool) == 3096 && offsetof(IdTableBlock, index) == 3104);
ZEB_STATIC_ASSERT(sizeof(IdTableBlock) == 3112);

// ---------------------------------------------------------------------------------------------

// Allocated zero-filled from its own pool by dtdTrakCreate; everything it holds lives in that pool.
struct Tracker {
  const TrackerOps* ops;          // the service's table (inside the anchor)
  TrackerAnchor* anchor;
  MemoryPool* pool;               // the tracker's own pool: destroying it frees the tracker and its tables
  uint32_t flags;                 // capability bits
  uint32_t typeCount;
  uint32_t ownerTypeCount;
  TrackerCallback* callbacks;     // typeCount entries, allocated zeroed on first dtdTrakSetCallback
  void* typeTable;                // typeCount x 16 bytes, for the service (null when typeCount is 0)
  void* ownerTable;               // ownerTypeCount x 16 bytes, with TRK_REMOVEBYOWNER
  IdTableBlock* idTable;          // with TRK_FINDBYID
  void* serviceWords[3];          // for the service (zebdtdtd: its lock word, its state, spare)
};
ZEB_STATIC_ASSERT(offsetof(Tracker, flags) == 24 && offsetof(Tracker, callbacks) == 40);
ZEB_STATIC_ASSERT(offsetof(Tracker, idTable) == 64 && offsetof(Tracker, serviceWords) == 72 && sizeof(Tracker) == 96);
