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
// Files and file references (services 0/224, 0/228, 0/250, 0/240, 0/257, 0/258, 0/227)
//
// A file reference is an 8-character name, blank-padded and compared without regard to case, that the
// host maps to a real file. References are host-wide: every module and the embedding program
// (zebAssignFile) see the same table. The context argument of these services is the caller's context
// value; the host keeps no per-context state and does not read it.
//
// 0/224 (reference, context, device, path, path length, 0): assigns a reference on FILE_DEVICE_DISK.
//   A reference whose first byte is 0 or a blank receives a generated name ("#LN00001"); any other is
//   assigned under its own name, replacing an earlier assignment. A path (not NUL-terminated; bytes as
//   the file system takes them; a relative one is taken from the working directory now) names a real
//   file that need not exist yet. No path (null or length 0) makes a new empty file of mode 0600 in the
//   host's temporary directory, removed when its reference is released or replaced.
// 0/228 (reference, context): forgets the reference. Handles open on it stay usable until closed.
// 0/250 (handle out, reference, context, request): opens the reference's file. Input of a missing file
//   is ZEB_FILE_NOT_FOUND. A reference the embedding program assigned with a record length
//   (zebAssignFile) reads in pieces of that length whatever the request asks.
// 0/240 (handle or null, reference, context, kind, 0, block out): with a handle, about the open file
//   (the reference may be null; otherwise it must be the handle's); without, about the reference's file.
// 0/257 (handle, data out, length in/out, flag out or null): the next piece of the file, at most
//   min(length in, the handle's record length) bytes (length in 0: the record length). The data stays
//   valid until the next read or the close of the handle. At the end: ZEB_END_OF_DATA, length 0.
// 0/258 (handle, data, length): writes the bytes after those written before.
// 0/227 (handle): closes. An unknown or already closed handle is ZEB_FILE_BAD_HANDLE, never a crash.
//
// The print routine, 0/340 (text, length): prints one line. The text is in the session encoding; the
// host converts it for the terminal (the locale's character set, UTF-8 when the locale names none or
// plain ASCII) and writes it with a line end to standard output, or hands it in UTF-8 without a line
// end to the embedding program's print sink. A character the target lacks is printed as \xNN escapes of
// its bytes and the status is ZEB_NO_MAPPING (or ZEB_MALFORMED_INPUT); the line is printed all the same.

constexpr char FILE_DEVICE_DISK[8] = {'D', 'I', 'S', 'K', ' ', ' ', ' ', ' '};   // the one device (0/224)
constexpr uint32_t FILE_DEFAULT_RECORD_LENGTH = 8192;   // a file's own record length unless assigned one
constexpr uint32_t FILE_RECORD_LIMIT = 16u << 20;       // the largest record length an open accepts

// Open mode bits (FileOpenRequest::mode). Exactly one of FILE_OPEN_INPUT and FILE_OPEN_OUTPUT.
constexpr uint32_t FILE_OPEN_INPUT = 0x0001;      // read from the start
constexpr uint32_t FILE_OPEN_OUTPUT = 0x0002;     // write; without FILE_OPEN_TRUNCATE writes append
constexpr uint32_t FILE_OPEN_SEQUENTIAL = 0x0010; // accepted, and implied: every file is sequential
constexpr uint32_t FILE_OPEN_TRUNCATE = 0x0080;   // output: an existing file is emptied first
constexpr uint32_t FILE_OPEN_CREATE = 0x1000;     // output: a missing file is created
constexpr uint32_t FILE_OPEN_READ = FILE_OPEN_INPUT;   // the mode the modules pass to read a file (1)
constexpr uint32_t FILE_OPEN_REPLACE = FILE_OPEN_CREATE | FILE_OPEN_TRUNCATE | FILE_OPEN_SEQUENTIAL |
                                       FILE_OPEN_OUTPUT;   // 0x1092: create or empty, then write
constexpr uint32_t FILE_ACCESS_SEQUENTIAL = 2;   // FileOpenRequest::access: the only access the host offers
constexpr uint32_t FILE_FORMAT_STREAM = 2;       // FileOpenRequest::format: bytes without record marks

// The open request of 0/250: seven words, e.g. {1, 2, 8092, 0, 2, 0, 0} to read in pieces of 8092 bytes.
struct FileOpenRequest {
  uint32_t mode;           // FILE_OPEN_* bits
  uint32_t access;         // FILE_ACCESS_SEQUENTIAL
  uint32_t recordLength;   // the largest piece one read delivers; 0: the file's own record length
  uint32_t reserved0;      // 0
  uint32_t format;         // FILE_FORMAT_STREAM
  uint32_t reserved1;      // 0
  uint32_t reserved2;      // 0
};
static_assert(sizeof(FileOpenRequest) == 28);

// Information kinds of 0/240: both fill the whole block.
constexpr uint32_t FILE_INFO_OPEN = 4;        // asked about an open handle (or a reference)
constexpr uint32_t FILE_INFO_DEFAULTS = 20;   // asked about a reference, before it is opened

// FileInformation::flags
constexpr uint32_t FILE_INFO_EXISTS = 0x1;     // the file exists
constexpr uint32_t FILE_INFO_IS_OPEN = 0x2;    // answered for an open handle
constexpr uint32_t FILE_INFO_OUTPUT = 0x4;     // that handle is open for output
constexpr uint32_t FILE_INFO_TEMPORARY = 0x8;  // the host made the file and removes it when the reference goes

// The 14-word information block of 0/240. Only 32-bit words, so a caller may pass any word-aligned block;
// 64-bit values are split into low and high words.
struct FileInformation {
  uint32_t kind;                    // 0: the kind asked for
  uint32_t flags;                   // 1: FILE_INFO_*
  uint32_t openMode;                // 2: the handle's FileOpenRequest::mode; 0 without a handle
  uint32_t recordLength;            // 3: the piece length reads deliver (the handle's, else the file's own)
  uint32_t sizeLow, sizeHigh;       // 4, 5: the file's size in bytes
  uint32_t ownRecordLength[2];      // 6, 7: the file's own record length as an 8-byte IEEE double
                                    //       (native byte order; read it with memcpy)
  uint32_t positionLow, positionHigh;   // 8, 9: bytes read or written through the handle
  uint32_t pieces;                  // 10: reads or writes through the handle (stops at 0xFFFFFFFF)
  uint32_t pathLength;              // 11: bytes of the file's path
  uint32_t modifiedLow, modifiedHigh;   // 12, 13: last modification, seconds since 1970-01-01
};
static_assert(sizeof(FileInformation) == 56 && offsetof(FileInformation, recordLength) == 12);
static_assert(offsetof(FileInformation, ownRecordLength) == 24);

// 0/257 flag byte: this piece ends at the end of the file; the next read answers end of data.
constexpr uint8_t FILE_READ_LAST = 1;

struct HostFile;                 // opaque: a handle is a number the host looks up, never dereferenced
using FileHandle = HostFile*;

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
ZEB_HOST_SERVICE(0, 224, "assign file reference",   uint32_t(char* reference8, void* context, const char* device8, const char* path, uint32_t pathLength, uint32_t zero))
ZEB_HOST_SERVICE(0, 227, "close file",              uint32_t(FileHandle handle))
ZEB_HOST_SERVICE(0, 228, "release file reference",  uint32_t(const char* reference8, void* context))
ZEB_HOST_SERVICE(0, 240, "file information",        uint32_t(FileHandle handle, const char* reference8, void* context, uint32_t kind, uint32_t zero, FileInformation* infoOut))
ZEB_HOST_SERVICE(0, 250, "open file",               uint32_t(FileHandle* handleOut, const char* reference8, void* context, const FileOpenRequest* request))
ZEB_HOST_SERVICE(0, 257, "read file",               uint32_t(FileHandle handle, const uint8_t** dataOut, uint32_t* length, uint8_t* flagOut))
ZEB_HOST_SERVICE(0, 258, "write file",              uint32_t(FileHandle handle, const void* data, uint32_t length))
ZEB_HOST_SERVICE(0, 333, "convert text",            uint32_t(const void* source, uint32_t sourceLength, uint32_t sourceEncoding, void* target, uint32_t* targetLength, uint32_t targetEncoding, uint32_t* neededOut))
ZEB_HOST_SERVICE(0, 340, "print line",              uint32_t(const char* text, uint32_t length))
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
