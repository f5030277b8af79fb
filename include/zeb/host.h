// The host record, its service call form and the typed declaration of every host service the modules call.
// Owns: HostRecord, the records the host shares with modules (pools, locks, anchors, messages) and
// hostCall<V, N>. The services themselves live in host/ (libzebhost); modules never reach the host otherwise.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "zeb/status.h"

struct HostRecord;

// ---------------------------------------------------------------------------------------------
// Memory pools (services 0/118, 0/117, 0/113)

constexpr uint32_t POOL_ZERO = 2;         // allocation flag: zero-filled block
constexpr uint32_t POOL_GRANULE = 1024;   // the granule every module asks for

// A pool is an object whose first two words are its operations: callers call them directly.
struct MemoryPool {
  // slot 0: (pool, size, flags) -> block or null when out of memory; flags POOL_ZERO zero-fills.
  void* (*allocate)(MemoryPool* pool, uint32_t size, uint32_t flags);
  // slot 1: (pool, block, size given at allocation, 0) -> status; the block may be reused at once.
  uint32_t (*release)(MemoryPool* pool, void* block, uint32_t size, uint32_t flags);
};
static_assert(offsetof(MemoryPool, release) == 1 * sizeof(void*));

// ---------------------------------------------------------------------------------------------
// The anchor lock (fast path in frame/anchor_lock.cpp, slow path services 0/196, 0/195, 0/148)

constexpr uint32_t LOCK_MAGIC = 0x4239256u;     // a lightweight lock whose fast path a module may take
constexpr uintptr_t LOCK_CONTENDED = 1;         // bit 0 of the owner word: a waiter is parked in the host
constexpr uint32_t LOCK_NODE_TAKEN = 0;         // LockOwnerNode::state values
constexpr uint32_t LOCK_NODE_FREE = 2;

struct LockRecord;

// One per holder of a lock; host-owned, recycled through the owning thread's free list (HostThread).
struct LockOwnerNode {
  LockOwnerNode* next;      // free-list link
  uint32_t reserved0;
  LockOwnerNode* self;
  uintptr_t thread;         // identity of the owning thread (HostThread::identity)
  LockRecord* lock;         // the lock this node holds
  uint32_t waiterCount;     // recursion count; the anchor lock is not recursive, so always 0
  uint32_t reserved1;
  uint32_t state;           // LOCK_NODE_TAKEN or LOCK_NODE_FREE
  uint32_t held;            // 1 while held
};

// {magic, reserved, owner}. The owner word is the holder's LockOwnerNode address, with LOCK_CONTENDED
// set once a waiter has parked: the holder's fast release (a compare-and-swap from its bare node
// address to 0) then fails, and the release goes through service 0/195, which wakes the waiters.
struct LockRecord {
  uint32_t magic;
  uint32_t reserved;
  std::atomic<uintptr_t> owner;
};
static_assert(offsetof(LockRecord, owner) == 8 && sizeof(LockRecord) == 16);

// The thread record the host publishes for the calling thread: its identity and its own free list of
// owner nodes (per thread, so the fast path needs no lock to pop or push a node).
struct HostThread {
  uintptr_t identity;
  LockOwnerNode* freeNodes;
};

// Host-owned, one per loaded module: the anchor lock and the module's shared-state slot.
struct ModuleAnchor {
  LockRecord anchorLock;
  std::atomic<void*> sharedState;   // read with acquire order where it is tested without the lock
};
static_assert(offsetof(ModuleAnchor, sharedState) == 16);

// ---------------------------------------------------------------------------------------------
// Messages (service 0/144)

constexpr uint32_t MSG_TEXT = 1;     // MessageArg::type: text of `length` bytes at `text`
constexpr uint32_t MSG_NUMBER = 2;   // MessageArg::type: the signed integer `number`

struct MessageArg {
  uint32_t type;
  uint32_t length;
  const void* text;
  int64_t number;
};

// ---------------------------------------------------------------------------------------------
// Modules (services 0/85, 0/81, 0/78, 1/6)

struct ModuleHandle;                 // opaque, host-owned
using ModuleEntry = void (*)();      // an instance-creation routine; callers cast it to its real type

constexpr uint32_t LOAD_FLAGS = 0x4000;   // the flags every module passes to 0/85

// ---------------------------------------------------------------------------------------------
// The host record

constexpr uint32_t HOST_VECTOR_COUNT = 449;   // vectors 0 .. 448

struct HostVector {
  uint32_t count;                // entries 0 .. count-1 exist
  void (*const* entries)();      // entry N, or null when the host does not provide it
};

// Handed to mcn_main. The first two words bind (vectors, flags); the rest are the per-module values.
// Each loaded module has its own record; the vectors and flags are shared by all of them.
struct HostRecord {
  const HostVector* vectors;            // indexed by vector number
  uint8_t* flags;                       // one byte per vector; set to 1 by every call
  ModuleAnchor* moduleAnchor;           // this module's anchor (lock and shared-state slot)
  void** trackerAnchorSlot;             // this module's TrackerAnchor (tracker client), null until first use
  void* memoryParent;                   // owner value for the module's pools
  void* loadContext;                    // parent value for the module's own loads
  const uint32_t* publishedWords[2];    // the two words mcn_main copies into its preamble
  const uint32_t* sessionEncoding;      // the host's current session encoding number
  HostThread* (*currentThread)();       // the calling thread's record
  void* hostPrivate;                    // the host's own per-module record; modules never read it
};
static_assert(offsetof(HostRecord, vectors) == 0 && offsetof(HostRecord, flags) == 8);
static_assert(offsetof(HostRecord, currentThread) == 72 && sizeof(HostRecord) == 88);
static_assert(offsetof(LockOwnerNode, thread) == 24 && offsetof(LockOwnerNode, held) == 52);
static_assert(offsetof(MessageArg, text) == 8 && sizeof(MessageArg) == 24);

// ---------------------------------------------------------------------------------------------
// Typed services. HostService<V, N> exists only for declared services, so calling an undeclared one
// does not compile. Every entry receives the caller's host record, then the vector index and the
// service number, then the caller's arguments unchanged.

template <class Signature>
struct ServiceSignature;
template <class R, class... A>
struct ServiceSignature<R(A...)> {
  using Result = R;
  using Fn = R (*)(HostRecord*, uint32_t, uint32_t, A...);
};

template <uint32_t V, uint32_t N>
struct HostService;

#define ZEB_HOST_SERVICE(V, N, NAME, SIGNATURE)                  \
  template <>                                                   \
  struct HostService<V, N> : ServiceSignature<SIGNATURE> {      \
    static constexpr const char* name = NAME;                   \
  };

// clang-format off
ZEB_HOST_SERVICE(0, 71,  "register module table",   uint32_t(uint32_t moduleNumber, void* table, uint32_t value))
ZEB_HOST_SERVICE(0, 78,  "unload module",           uint32_t(ModuleHandle* handle, uint32_t zero))
ZEB_HOST_SERVICE(0, 79,  "deregister module table", uint32_t(uint32_t moduleNumber))
ZEB_HOST_SERVICE(0, 81,  "module entry",            uint32_t(ModuleHandle* handle, ModuleEntry* entryOut))
ZEB_HOST_SERVICE(0, 85,  "load module",             uint32_t(ModuleHandle** handleOut, const char* name8, uint32_t flags, uint32_t one, uint32_t zero, void* parent))
ZEB_HOST_SERVICE(0, 113, "destroy pool",            uint32_t(MemoryPool* pool))
ZEB_HOST_SERVICE(0, 117, "resize block",            uint32_t(MemoryPool* pool, void* block, uint32_t oldSize, void** newBlock, uint32_t newSize, uint32_t zero))
ZEB_HOST_SERVICE(0, 118, "create pool",             uint32_t(MemoryPool** poolOut, void* parent, uint32_t granule, uint32_t flags, void* owner))
ZEB_HOST_SERVICE(0, 140, "error mode",              uint32_t(uint32_t mode))
ZEB_HOST_SERVICE(0, 144, "status with arguments",   uint32_t(uint32_t code, uint32_t kind, uint32_t count, const MessageArg* args))
ZEB_HOST_SERVICE(0, 148, "new lock owner node",     LockOwnerNode*())
ZEB_HOST_SERVICE(0, 195, "release lock",            uint32_t(LockRecord* lock))
ZEB_HOST_SERVICE(0, 196, "acquire lock",            uint32_t(LockRecord* lock, uint32_t zero))
ZEB_HOST_SERVICE(0, 333, "convert text",            uint32_t(const void* source, uint32_t sourceLength, uint32_t sourceEncoding, void* target, uint32_t* targetLength, uint32_t targetEncoding, uint32_t* neededOut))
ZEB_HOST_SERVICE(1, 6,   "release entry",           uint32_t(ModuleEntry entry))
ZEB_HOST_SERVICE(21, 6,  "encoding number",         uint32_t(uint32_t form, const char* name, uint32_t length, uint32_t* numberOut))
ZEB_HOST_SERVICE(21, 7,  "encoding name",           uint32_t(uint32_t number, uint32_t form, char* buffer, uint32_t* length))
ZEB_HOST_SERVICE(448, 3, "instance created",        uint32_t())
ZEB_HOST_SERVICE(448, 5, "instance released",       uint32_t())
// clang-format on

// What a missing service answers: 0x8000080B for status services, null for the others.
template <class R>
constexpr R unsupportedResult() noexcept {
  if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    return static_cast<R>(ZEB_UNSUPPORTED);
  }
}

// The one way a module calls the host.
template <uint32_t V, uint32_t N, class... Args>
inline typename HostService<V, N>::Result hostCall(HostRecord* host, Args&&... args) noexcept {
  using Service = HostService<V, N>;
  static_assert(V < HOST_VECTOR_COUNT);
  if (host != nullptr && host->vectors != nullptr) {
    const HostVector& vector = host->vectors[V];
    if (N < vector.count && vector.entries[N] != nullptr) {
      // Any thread may call: the flag is set atomically (relaxed: it orders nothing).
      std::atomic_ref<uint8_t>(host->flags[V]).store(1, std::memory_order_relaxed);
      auto entry = reinterpret_cast<typename Service::Fn>(vector.entries[N]);
      return entry(host, V, N, std::forward<Args>(args)...);
    }
  }
  return unsupportedResult<typename Service::Result>();
}

// Encoding name forms (services 21/6 and 21/7).
constexpr uint32_t ENC_FORM_ANY = 0;        // 21/6: any known name or alias
constexpr uint32_t ENC_FORM_SHORT = 2;      // at most 11 characters (fits 12 bytes with NUL)
constexpr uint32_t ENC_FORM_LONG = 3;       // at most 31 characters
constexpr uint32_t ENC_FORM_STANDARD = 6;   // the IANA name where one exists; at most 31 characters

// Host encoding numbers the modules name in code.
constexpr uint32_t ENC_UTF8 = 20;
constexpr uint32_t ENC_UTF16LE = 24;
constexpr uint32_t ENC_UTF16BE = 25;
constexpr uint32_t ENC_UCS4LE = 26;
constexpr uint32_t ENC_UCS4BE = 27;
constexpr uint32_t ENC_WINDOWS_1252 = 62;   // the modules' literal encoding
constexpr uint32_t ENC_EBCDIC_1047 = 97;
