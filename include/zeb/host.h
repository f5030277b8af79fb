// The host record, its service call form and the typed declaration of every host service the modules call.
// Owns: HostRecord, the records the host shares with modules (pools, locks, anchors, messages) and
// hostCall<V, N>. The services themselves live in host/ (libzebhost); modules never reach the host otherwise.
// The records and constants read the same in C; hostCall and the typed services are C++ only.
#pragma once

#ifdef __cplusplus
#include <atomic>
#include <type_traits>
#include <utility>
#endif

#include "zeb/config.h"
#include "zeb/status.h"

typedef struct HostRecord HostRecord;
typedef struct HostVector HostVector;
typedef struct HostThread HostThread;
typedef struct MemoryPool MemoryPool;
typedef struct LockOwnerNode LockOwnerNode;
typedef struct LockRecord LockRecord;
typedef struct ModuleAnchor ModuleAnchor;
typedef struct MessageArg MessageArg;
typedef struct ModuleHandle ModuleHandle;
typedef struct FileOpenRequest FileOpenRequest;
typedef struct FileInformation FileInformation;
typedef struct HostFile HostFile;
typedef struct HostContext HostContext;   // zeb/items.h
// The trace-line writer of HostRecord::traceLine (see "Web client services").
typedef uint32_t (*TraceLineWriter)(uintptr_t callerValue, uint32_t group, uint32_t messageNumber,
                                    uint32_t textLength, uint32_t textLength2, const char* text);

// ---------------------------------------------------------------------------------------------
// Memory pools (services 0/118, 0/117, 0/113)

#define POOL_ZERO 2u         // allocation flag: zero-filled block
#define POOL_GRANULE 1024u   // the granule every module asks for

// A pool is an object whose first two words are its operations: callers call them directly.
struct MemoryPool {
  // slot 0: (pool, size, flags) -> block or null when out of memory; flags POOL_ZERO zero-fills.
  void* (*allocate)(MemoryPool* pool, uint32_t size, uint32_t flags);
  // slot 1: (pool, block, size given at allocation, 0) -> status; the block may be reused at once.
  uint32_t (*release)(MemoryPool* pool, void* block, uint32_t size, uint32_t flags);
};
ZEB_STATIC_ASSERT(offsetof(MemoryPool, release) == 1 * sizeof(void*));

// ---------------------------------------------------------------------------------------------
// The anchor lock (fast path in frame/anchor_lock.cpp, slow path services 0/196, 0/195, 0/148)

#define LOCK_MAGIC 0x4239256u           // a lightweight lock whose fast path a module may take
#define LOCK_CONTENDED ((uintptr_t)1)   // bit 0 of the owner word: a waiter is parked in the host
#define LOCK_NODE_TAKEN 0u              // LockOwnerNode::state values
#define LOCK_NODE_FREE 2u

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
ZEB_STATIC_ASSERT(offsetof(LockOwnerNode, self) == 16 && offsetof(LockOwnerNode, lock) == 32);
ZEB_STATIC_ASSERT(offsetof(LockOwnerNode, waiterCount) == 40 && offsetof(LockOwnerNode, state) == 48);
ZEB_STATIC_ASSERT(sizeof(LockOwnerNode) == 56);

// {magic, reserved, owner}. The owner word is the holder's LockOwnerNode address, with LOCK_CONTENDED
// set once a waiter has parked: the holder's fast release (a compare-and-swap from its bare node
// address to 0) then fails, and the release goes through service 0/195, which wakes the waiters.
struct LockRecord {
  uint32_t magic;
  uint32_t reserved;
  ZEB_ATOMIC(uintptr_t) owner;
};
ZEB_STATIC_ASSERT(offsetof(LockRecord, owner) == 8 && sizeof(LockRecord) == 16);

// The thread record the host publishes for the calling thread: its identity and its own free list of
// owner nodes (per thread, so the fast path needs no lock to pop or push a node).
struct HostThread {
  uintptr_t identity;
  LockOwnerNode* freeNodes;
};
ZEB_STATIC_ASSERT(offsetof(HostThread, freeNodes) == 8 && sizeof(HostThread) == 16);

// Host-owned, one per loaded module: the anchor lock and the module's shared-state slot.
struct ModuleAnchor {
  LockRecord anchorLock;
  ZEB_ATOMIC(void*) sharedState;   // read with acquire order where it is tested without the lock
};
ZEB_STATIC_ASSERT(offsetof(ModuleAnchor, sharedState) == 16 && sizeof(ModuleAnchor) == 24);

// ---------------------------------------------------------------------------------------------
// Messages (service 0/144)

#define MSG_TEXT 1u     // MessageArg::type: text of `length` bytes at `text`
#define MSG_NUMBER 2u   // MessageArg::type: the signed integer `number`

struct MessageArg {
  uint32_t type;
  uint32_t length;
  const void* text;
  int64_t number;
};

// ---------------------------------------------------------------------------------------------
// Modules (services 0/85, 0/81, 0/78, 1/6)

// ModuleHandle: opaque, host-owned.
typedef void (*ModuleEntry)(void);   // an instance-creation routine; callers cast it to its real type

#define LOAD_FLAGS 0x4000u   // the flags every module passes to 0/85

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

#define FILE_DEVICE_DISK "DISK    "   // the one device (0/224): its first 8 bytes, blank-padded
#define FILE_DEFAULT_RECORD_LENGTH 8192u   // a file's own record length unless assigned one
#define FILE_RECORD_LIMIT (16u << 20)      // the largest record length an open accepts

// Open mode bits (FileOpenRequest::mode). Exactly one of FILE_OPEN_INPUT and FILE_OPEN_OUTPUT.
#define FILE_OPEN_INPUT 0x0001u      // read from the start
#define FILE_OPEN_OUTPUT 0x0002u     // write; without FILE_OPEN_TRUNCATE writes append
#define FILE_OPEN_SEQUENTIAL 0x0010u // accepted, and implied: every file is sequential
#define FILE_OPEN_TRUNCATE 0x0080u   // output: an existing file is emptied first
#define FILE_OPEN_CREATE 0x1000u     // output: a missing file is created
#define FILE_OPEN_READ FILE_OPEN_INPUT   // the mode the modules pass to read a file (1)
#define FILE_OPEN_REPLACE \
  (FILE_OPEN_CREATE | FILE_OPEN_TRUNCATE | FILE_OPEN_SEQUENTIAL | FILE_OPEN_OUTPUT)   // 0x1092: create or empty, then write
#define FILE_ACCESS_SEQUENTIAL 2u   // FileOpenRequest::access: the only access the host offers
#define FILE_FORMAT_STREAM 2u       // FileOpenRequest::format: bytes without record marks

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
ZEB_STATIC_ASSERT(sizeof(FileOpenRequest) == 28);
ZEB_STATIC_ASSERT(offsetof(FileOpenRequest, recordLength) == 8 && offsetof(FileOpenRequest, format) == 16);

// Information kinds of 0/240: both fill the whole block.
#define FILE_INFO_OPEN 4u        // asked about an open handle (or a reference)
#define FILE_INFO_DEFAULTS 20u   // asked about a reference, before it is opened

// FileInformation::flags
#define FILE_INFO_EXISTS 0x1u     // the file exists
#define FILE_INFO_IS_OPEN 0x2u    // answered for an open handle
#define FILE_INFO_OUTPUT 0x4u     // that handle is open for output
#define FILE_INFO_TEMPORARY 0x8u  // the host made the file and removes it when the reference goes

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
ZEB_STATIC_ASSERT(sizeof(FileInformation) == 56 && offsetof(FileInformation, recordLength) == 12);
ZEB_STATIC_ASSERT(offsetof(FileInformation, ownRecordLength) == 24);
ZEB_STATIC_ASSERT(offsetof(FileInformation, sizeLow) == 16 && offsetof(FileInformation, positionLow) == 32);
ZEB_STATIC_ASSERT(offsetof(FileInformation, pathLength) == 44 && offsetof(FileInformation, modifiedLow) == 48);

// 0/257 flag byte: this piece ends at the end of the file; the next read answers end of data.
#define FILE_READ_LAST ((uint8_t)1)

// HostFile: opaque; a handle is a number the host looks up, never dereferenced.
typedef HostFile* FileHandle;

// ---------------------------------------------------------------------------------------------
// The host record

#define HOST_VECTOR_COUNT 449u   // vectors 0 .. 448

struct HostVector {
  uint32_t count;                // entries 0 .. count-1 exist
  void (*const* entries)(void);  // entry N, or null when the host does not provide it
};
ZEB_STATIC_ASSERT(offsetof(HostVector, entries) == 8 && sizeof(HostVector) == 16);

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
  HostThread* (*currentThread)(void);   // the calling thread's record
  void* hostPrivate;                    // the host's own per-module record; modules never read it
  MemoryPool* defaultPool;              // the host's default memory pool (see "Web client services")
  TraceLineWriter traceLine;            // the trace-line writer (see "Web client services")
  HostContext* hostContext;             // the host's current context (see "Metadata utilities services")
};
ZEB_STATIC_ASSERT(offsetof(HostRecord, vectors) == 0 && offsetof(HostRecord, flags) == 8);
ZEB_STATIC_ASSERT(offsetof(HostRecord, currentThread) == 72 && offsetof(HostRecord, defaultPool) == 88);
ZEB_STATIC_ASSERT(offsetof(HostRecord, traceLine) == 96 && offsetof(HostRecord, hostContext) == 104);
ZEB_STATIC_ASSERT(sizeof(HostRecord) == 112);
ZEB_STATIC_ASSERT(offsetof(HostRecord, moduleAnchor) == 16 && offsetof(HostRecord, trackerAnchorSlot) == 24);
ZEB_STATIC_ASSERT(offsetof(HostRecord, memoryParent) == 32 && offsetof(HostRecord, loadContext) == 40);
ZEB_STATIC_ASSERT(offsetof(HostRecord, publishedWords) == 48 && offsetof(HostRecord, sessionEncoding) == 64);
ZEB_STATIC_ASSERT(offsetof(HostRecord, hostPrivate) == 80);
ZEB_STATIC_ASSERT(offsetof(LockOwnerNode, thread) == 24 && offsetof(LockOwnerNode, held) == 52);
ZEB_STATIC_ASSERT(offsetof(MessageArg, text) == 8 && sizeof(MessageArg) == 24);
ZEB_STATIC_ASSERT(offsetof(MessageArg, length) == 4 && offsetof(MessageArg, number) == 16);

#ifdef __cplusplus
// ---------------------------------------------------------------------------------------------
// Typed services (C++ only: C callers are the embedding program, which calls no service). HostService<V, N> exists only
// for declared services, so calling an undeclared one does not compile. Every entry receives the caller's host record,
// then the vector index and the service number, then the caller's arguments unchanged.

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

// What a missing service answers: ZEB_UNSUPPORTED for status services, null for the others.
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
#endif  // __cplusplus

// Encoding name forms (services 21/6 and 21/7).
#define ENC_FORM_ANY 0u        // 21/6: any known name or alias
#define ENC_FORM_SHORT 2u      // at most 11 characters (fits 12 bytes with NUL)
#define ENC_FORM_LONG 3u       // at most 31 characters
#define ENC_FORM_STANDARD 6u   // the IANA name where one exists; at most 31 characters

// Host encoding numbers the modules name in code.
#define ENC_UTF8 20u
#define ENC_UTF16LE 24u
#define ENC_UTF16BE 25u
#define ENC_UCS4LE 26u
#define ENC_UCS4BE 27u
#define ENC_WINDOWS_1252 62u   // the modules' literal encoding
#define ENC_EBCDIC_1047 97u

// ---------------------------------------------------------------------------------------------
// Web client services: sockets and names (vector 443), I/O events, sleep, spool storage, small text
// readers, the default memory pool and the trace-line writer.
//
// Texts the caller passes or receives here (host names, numbers, hexadecimal pairs) are in the session
// encoding; the host converts them where the system needs another form. Handles (SocketHandle,
// SpoolHandle, IoEvent::handle) are numbers the host looks up, never dereferenced: an unknown or closed
// one is a status (ZEB_SOCKET_BAD_HANDLE, ZEB_SPOOL_BAD_HANDLE), never a crash. Every wait is bounded by
// the host's I/O timeout (ZebHostOptions::ioTimeoutSeconds, else ZEB_TIMEOUT, else 120 s).
//
// Sockets are stream connections (TCP over IPv4 or IPv6), non-blocking inside the host. Behind each
// connected socket the host keeps a read-ahead buffer (SOCKET_READ_AHEAD bytes): one system read fills
// it, and receives are served from it, so small receives cost no system call.
//
// The caller value of 443/26, 0/108 and the trace-line writer is pointer-sized: what the web client's caller
// handed to its instance, unchanged (an address in practice). The host keeps it and never reads through it.
//
// 443/26 (1, 0x80000000, 0, caller value, socket out): a new unconnected socket; ZEB_NO_MEMORY.
// 443/27 (socket, option, value): sets SOCKET_OPTION_*; an unknown option is ZEB_BAD_ARGUMENT (callers
//   may ignore the result). Options set before 443/5 apply to the connection it makes.
// 443/24 (socket, event): attaches the caller's IoEvent record (see below) to the socket and fills its
//   handle. One event per socket; attaching again replaces the earlier record.
// 443/5 (socket, host, host length, 0, 0, port): resolves the host (a name or a numeric IPv4/IPv6
//   address; every address it has is tried in turn) and connects within the I/O timeout. Statuses:
//   ZEB_HOST_NOT_FOUND, ZEB_NAME_SERVICE_FAILED, ZEB_CONNECTION_REFUSED, ZEB_HOST_UNREACHABLE,
//   ZEB_CONNECT_TIMEOUT, ZEB_SOCKET_NOT_CONNECTED (already connected), ZEB_BAD_ARGUMENT (port 0 or
//   above 65535, empty host).
// 443/25 (socket, data, length, flags): sends all `length` bytes, or fails. flags 0: everything held
//   and these bytes go out now. SOCKET_SEND_MORE: more follows at once; the host may hold the bytes
//   (up to SOCKET_WRITE_HOLD) and send them together with the next send, so a chunk-size line, its
//   data and its CR LF leave in one segment. A wait (0/171) or receive (443/23) sends what is held
//   first. Statuses: ZEB_CONNECTION_RESET, ZEB_CONNECTION_LOST (the peer stopped reading and closed),
//   ZEB_IO_TIMEOUT (the peer took nothing for the whole timeout), ZEB_SEND_INTERRUPTED (the peer
//   answered while the send waited for room, then took nothing for a second: bytes may be left
//   unsent, the connection is spent, the answer can be received).
//   When the peer has sent bytes by the time a send returns, the attached event is posted with status
//   0 (an early answer: an upload checks IoEvent::pending before each piece).
// 443/23 (socket, buffer, capacity, received out): at least one byte and at most `capacity`, from the
//   read-ahead first. With nothing held it waits (bounded by the timeout) like 0/171. A capacity of
//   64 KiB or more with nothing held is filled straight from the system, without the read-ahead's copy.
//   End of the stream: ZEB_CONNECTION_LOST with 0 bytes; a reset: ZEB_CONNECTION_RESET; ZEB_IO_TIMEOUT.
// 443/4 (socket): closes and forgets the socket; the attached event is detached. Null is ignored.
// 443/19 (buffer, capacity, length out): the local machine's host name, at most 99 characters, not
//   NUL-terminated; ZEB_TARGET_TOO_SMALL with the needed length when it does not fit.
// 443/13 (host, length, address out): resolves a name (or numeric text) to its first address;
//   ZEB_HOST_NOT_FOUND, ZEB_NAME_SERVICE_FAILED.
// 443/20 (text, length, address out): a numeric IPv4 ("127.0.0.1") or IPv6 ("::1", brackets allowed)
//   address without any look-up; ZEB_ADDRESS_INVALID for anything else.
//
// I/O events. The IoEvent record belongs to the caller (the web client's session embeds it, zero-
// filled); 443/24 fills its handle, and the host writes `pendingStatus` and `pending` only inside the
// socket and event services called on that socket or event, never in the background. The record must
// stay in place while attached; 443/4 detaches it.
// 0/164 (event): clears the pending condition (pending 0, pendingStatus 0). It does not read: data
//   that is still held posts the event again at the next wait.
// 0/171 (event, milliseconds): waits until bytes can be received or the connection fails, at most
//   `milliseconds` (0: the host's I/O timeout; a longer wait is cut to it). It posts the event (pending
//   1) and answers the pendingStatus: 0 bytes can be received, ZEB_CONNECTION_LOST the peer closed (no
//   byte held any more), ZEB_CONNECTION_RESET, ZEB_CONNECTION_ABORTED (the network dropped the
//   connection), ZEB_IO_TIMEOUT the time ran out (the wait for an interim answer ends this way and the
//   caller goes on after 0/164). An event already posted answers at once. ZEB_SOCKET_BAD_HANDLE for an
//   event that is not attached.
// 0/204 (milliseconds): sleeps.
//
// Spool storage: bytes appended in order, then read back from the start, in an unlinked temporary
// file of mode 0600 in the host's temporary directory (nothing is left behind, even after a crash).
// 0/108 (block size, 4, 1, caller value, spool out): a new empty spool; the block size (0x8000) is the
//   most one 0/116 delivers. ZEB_NO_MEMORY, ZEB_FILE_IO_ERROR.
// 0/122 (spool, data, length): appends. ZEB_FILE_IO_ERROR (disk full).
// 0/111 (spool): the next read starts at the first byte again.
// 0/116 (spool, buffer, capacity, length out): the next min(capacity, block size) bytes; at the end
//   ZEB_END_OF_DATA with length 0.
// 0/102 (spool): deletes the spool and its storage. Null is ignored.
//
// Small text readers.
// 0/303 (two characters, byte out): the byte the two hexadecimal digits name ("4a" and "4A" give 0x4A);
//   ZEB_NOT_HEX when either is no hexadecimal digit (the byte is left unchanged).
// 0/132 (status): records the status as the message of the failure the caller is about to return,
//   the way 0/144 records a message without arguments; answers 0.
// 0/320 (text, length, mode, scratch out or null, integer out): a decimal integer, leading and trailing
//   blanks skipped. INTEGER_READ_PLAIN (0): digits only (a URL port). INTEGER_READ_GROUPED (1): an
//   optional sign ("+" or "-") and digits grouped by "," in threes ("-1,250"). The scratch word receives
//   the number of bytes read up to the end of the number. ZEB_INVALID_NUMERIC when the text is empty
//   or is no number in that mode; ZEB_INTEGER_OVERFLOW when the value does not fit 32 bits signed.
//   The integer out is 0 after a failure.
//
// The default memory pool (HostRecord::defaultPool): a pool the host makes at its creation and
// destroys at its end, for short-lived work that belongs to no instance (a joined text freed at once).
//
// The trace-line writer (HostRecord::traceLine, called directly, not through a numbered service):
// (caller value, group, message number, text length, text length again, text). One call is one line,
// without line end, bytes as given. The host hands it to the embedding program's trace sink, else to
// standard error, marked by the message number: TRACE_LINE_SENT "> ", TRACE_LINE_RECEIVED "< ", any
// other "* ". Answers 0.

#define SOCKET_READ_AHEAD (256u * 1024u)   // bytes the host reads ahead behind each socket
#define SOCKET_WRITE_HOLD (256u * 1024u)   // the most SOCKET_SEND_MORE holds before sending
#define SOCKET_SEND_MORE 1u                // 443/25 flag: more follows; the bytes may wait for it

// 443/27 options and what the host makes of them.
#define SOCKET_OPTION_LINGER 0x800000u         // value 0: close returns at once, unsent bytes go on
#define SOCKET_OPTION_NO_DELAY 0x1000000u      // value 1: small segments are not delayed (TCP_NODELAY)
#define SOCKET_OPTION_NON_BLOCKING 0x8000000u  // accepted: the host's sockets are always non-blocking
#define SOCKET_OPTION_KEEP_ALIVE 0x40000000u   // value 1: the system probes an idle connection

#define INTEGER_READ_PLAIN 0u     // 0/320 mode: digits only
#define INTEGER_READ_GROUPED 1u   // 0/320 mode: a sign and "," grouping allowed

#define TRACE_GROUP_WEB 659u      // the trace group of the web client's lines
#define TRACE_LINE_RECEIVED 251u  // a line received
#define TRACE_LINE_SENT 252u      // a line sent

typedef struct HostSocket HostSocket;   // opaque
typedef HostSocket* SocketHandle;
typedef struct HostSpool HostSpool;     // opaque
typedef HostSpool* SpoolHandle;
typedef struct HostEvent HostEvent;     // opaque
typedef struct IoEvent IoEvent;
typedef struct HostAddress HostAddress;

// The caller's event record (three words): filled by 443/24, posted by 0/171, 443/23, 443/25, cleared by 0/164.
struct IoEvent {
  HostEvent* handle;        // the host's event; null until attached
  uint32_t pendingStatus;   // when pending: 0 bytes can be received, else the connection's failure
  uint32_t pending;         // 1: a condition is pending (data or failure), 0: none
};
ZEB_STATIC_ASSERT(offsetof(IoEvent, pendingStatus) == 8 && sizeof(IoEvent) == 16);

#define HOST_ADDRESS_IPV4 4u
#define HOST_ADDRESS_IPV6 6u

// An address filled by 443/13 and 443/20: the family, then 4 or 16 bytes in network order.
struct HostAddress {
  uint32_t family;      // HOST_ADDRESS_IPV4 or HOST_ADDRESS_IPV6; 0 when none
  uint8_t bytes[16];    // IPv4 uses the first 4
};
ZEB_STATIC_ASSERT(offsetof(HostAddress, bytes) == 4 && sizeof(HostAddress) == 20);


#ifdef __cplusplus
// clang-format off
ZEB_HOST_SERVICE(443, 26, "create socket",          uint32_t(uint32_t one, uint32_t flags, uint32_t zero, uintptr_t callerValue, SocketHandle* socketOut))
ZEB_HOST_SERVICE(443, 27, "set socket option",      uint32_t(SocketHandle socket, uint32_t option, uint32_t value))
ZEB_HOST_SERVICE(443, 24, "attach event",           uint32_t(SocketHandle socket, IoEvent* event))
ZEB_HOST_SERVICE(443, 5,  "connect",                uint32_t(SocketHandle socket, const char* host, uint32_t hostLength, uint32_t zero1, uint32_t zero2, uint32_t port))
ZEB_HOST_SERVICE(443, 25, "send",                   uint32_t(SocketHandle socket, const void* data, uint32_t length, uint32_t flags))
ZEB_HOST_SERVICE(443, 23, "receive",                uint32_t(SocketHandle socket, void* buffer, uint32_t capacity, uint32_t* receivedOut))
ZEB_HOST_SERVICE(443, 4,  "close socket",           uint32_t(SocketHandle socket))
ZEB_HOST_SERVICE(443, 19, "local host name",        uint32_t(char* buffer, uint32_t capacity, uint32_t* lengthOut))
ZEB_HOST_SERVICE(443, 13, "resolve host name",      uint32_t(const char* host, uint32_t length, HostAddress* addressOut))
ZEB_HOST_SERVICE(443, 20, "numeric address",        uint32_t(const char* text, uint32_t length, HostAddress* addressOut))
ZEB_HOST_SERVICE(0, 164, "reset event",             uint32_t(IoEvent* event))
ZEB_HOST_SERVICE(0, 171, "wait for event",          uint32_t(IoEvent* event, uint32_t milliseconds))
ZEB_HOST_SERVICE(0, 204, "sleep",                   uint32_t(uint32_t milliseconds))
ZEB_HOST_SERVICE(0, 108, "create spool",            uint32_t(uint32_t blockSize, uint32_t four, uint32_t one, uintptr_t callerValue, SpoolHandle* spoolOut))
ZEB_HOST_SERVICE(0, 122, "append to spool",         uint32_t(SpoolHandle spool, const void* data, uint32_t length))
ZEB_HOST_SERVICE(0, 111, "rewind spool",            uint32_t(SpoolHandle spool))
ZEB_HOST_SERVICE(0, 116, "read spool block",        uint32_t(SpoolHandle spool, void* buffer, uint32_t capacity, uint32_t* lengthOut))
ZEB_HOST_SERVICE(0, 102, "delete spool",            uint32_t(SpoolHandle spool))
ZEB_HOST_SERVICE(0, 303, "hex pair to byte",        uint32_t(const char* pair, uint8_t* byteOut))
ZEB_HOST_SERVICE(0, 132, "report status",           uint32_t(uint32_t status))
ZEB_HOST_SERVICE(0, 320, "read integer",            uint32_t(const char* text, uint32_t length, uint32_t mode, uint32_t* scratch, int32_t* integerOut))
// clang-format on
#endif  // __cplusplus

// ---------------------------------------------------------------------------------------------
// Metadata utilities services: name comparison (1/44), number texts (0/295, 0/292, 0/305), named
// formats and informats with allocator resizing (vector 30), and the host language's lists, objects and
// classes (vectors 232 and 233). The records they exchange are in zeb/items.h (item lists, the host and
// task contexts, the missing value) and zeb/language.h (the host language).
//
// 1/44 (a, b, length): compares the first `length` bytes of two texts; < 0, 0 or > 0 as a sorts before,
//   with or after b. Bytes compare as unsigned values, except that ASCII letters compare as their upper
//   case: "ColumnTransform" < "COMConnection" < "Connection", and "_" sorts after every letter. This is
//   the order the module's sorted name tables follow.
//
// Number texts. Digits are ASCII, written in the session encoding's ASCII (every encoding the host runs
// modules in writes digits as ASCII; EBCDIC sessions get them converted).
// 0/295 (value, buffer, capacity): the integer digits of |value| (its integer part, exactly, no sign);
//   a value below one has the single digit "0". The result is the count of digits; nothing is written
//   when they do not fit (NUMBER_DIGITS_CAPACITY always suffices) or the value is not finite (result 0).
// 0/292 (value, most digits, buffer, capacity, count out): the fraction digits of |value|, at most `most`
//   (16 for the modules): the fewest digits d such that integer digits "." d reads back as exactly the
//   value; when no string of at most `most` digits does, the value rounded to `most` digits with its
//   trailing zeros dropped. No fraction (an integer, or a value of 2^53 or more): count 0.
//   ZEB_FORMAT_FAILED for an infinity or a NaN (the missing value included), ZEB_TARGET_TOO_SMALL when
//   the capacity is below `most`.
// 0/305 (request): reads the number in request->text: blanks around, an optional sign, digits that may
//   be grouped in threes by ",", an optional "." with digits, an optional exponent (E or e, an optional
//   sign, digits). ZEB_INVALID_NUMERIC for anything else (an empty text too) and for a value beyond the
//   range of an 8-byte number; ZEB_BAD_ARGUMENT when resultSize is not 8. The result is untouched on
//   failure.
//
// Formats (vector 30). The three named formats, each an output format (FORMAT_OUTPUT) and an informat
// (FORMAT_INPUT), with ISO 8601 texts and 1970-based values:
//   "DATE    "  days since 1970-01-01            "2026-12-22"
//   "TIME    "  seconds since midnight           "13:48:31"   (hours go past 23 for longer spans)
//   "DATETIME"  seconds since 1970-01-01T00:00   "2026-12-22T13:48:31"
// Fractions of a day or second are dropped (towards the earlier instant). The missing value formats as
// blanks and an empty or blank text reads as the missing value.
// 30/27 (context, name, length, type, 0, handle out): the format of that name (blank-padded or not, any
//   case) and type; ZEB_BAD_ARGUMENT for a name or type the host does not know.
// 30/8 (value, width, decimals, format, field): writes the value right-aligned in exactly `width` bytes
//   (blanks in front; no NUL is added). Years outside 0000..9999, a value that is not finite (other than
//   the missing value) or a width too small fill the field with "*" and answer ZEB_FORMAT_FAILED.
//   `decimals` is ignored.
// 30/20 (informat, request): reads request->text; ZEB_INVALID_NUMERIC when it is not the informat's ISO
//   form (a DATETIME may separate date and time by "T" or a blank and end in "Z"; seconds may carry a
//   fraction), with the result untouched.
// 30/34 (allocator, block in/out, old size, new size, 0): resizes a block of any allocator (a record whose
//   first two slots allocate and release, as MemoryPool's) through those two slots: a new zero-filled
//   block of the new size receives the first min(old, new) bytes, then the old block is released. A null
//   block allocates; new size 0 releases and gives null. ZEB_NO_MEMORY leaves the block as it was.
//
// The host language (vectors 232 and 233): numbered lists whose items are N, C, L or P with an optional
// name (NUL-terminated when handed out), and objects (lists with LANG_OBJECT_FLAG) with named variables
// and a class name. An L item refers to a list by number, so a list may hold itself. Positions count from
// 1. The set and append services put the item at `position` when 1 <= position <= itemCount (replacing
// the item there) and after the last item otherwise (LANG_APPEND); a set service never looks for an item
// of the same name, so repeated names stay repeated. The trailing counts ("1") are ignored.
// 232/96 (number, environment) -> the record, or null for a number that names no list.
// 232/94 (record out, environment, LANG_LIST_TYPE) -> the new empty list's number; 0 on failure.
// 232/59 (record, 0, environment): removes every item.
// 232/109, 232/76, 232/110, 232/77, 232/112, 232/79, 232/113: put a text, number, list or P value
//   (unnamed with a position, or named with LANG_APPEND). ZEB_BAD_ARGUMENT for a text longer than
//   LANG_TEXT_LIMIT or a list number that names no list; ZEB_NO_MEMORY.
// 232/132 (record, position) -> the item's type letter; 0 when there is no such item.
// 232/95, 232/86, 232/85, 232/88, 232/89 (record, position, out...): the item's name (null and length 0
//   without one), number, text, list number or P value. ZEB_END_OF_LIST when there is no such item,
//   ZEB_BAD_ARGUMENT when the item is of another type.
// 232/73 (object, name, length, 1, 1, value out, type out): an object variable (names compare as 1/44
//   does, trailing blanks ignored); ZEB_END_OF_LIST when the object has no such variable.
// 232/120 (object, value, name, length, 1, 1): sets the variable to a pointer value (type
//   LANG_VARIABLE_POINTER), creating it when needed.
// 233/21 (name, 32, environment, classPath, class out, defining class out): loads a class whose
//   (blank-padded) name is one of the task's class names; both outputs receive it. ZEB_BAD_ARGUMENT for
//   a name that is no class.
// 233/17 (environment, calling object, class, 0, method, length, arguments, 1, result out, flag out):
//   "_NEW_" makes an object of the class whose "C_OBJECT" variable holds a new metadata object of the
//   class's number, linked to the object; the result is the object's number and the flag byte 1. Any
//   other method is ZEB_UNSUPPORTED.

#define NUMBER_DIGITS_CAPACITY 320u   // 0/295: room for the integer digits of any finite value
#define FRACTION_DIGITS_MAX 16u       // 0/292: the most fraction digits the modules ask for

#define FORMAT_OUTPUT 70u   // 30/27 type: an output format ('F')
#define FORMAT_INPUT 73u    // 30/27 type: an informat ('I')
#define FORMAT_NAME_LENGTH 8u
#define FORMAT_WIDTH 19u    // the width the modules format dates and times at

typedef struct HostFormat HostFormat;   // opaque, host-owned constant data
typedef struct ConversionRequest ConversionRequest;
typedef struct LanguageList LanguageList;
typedef struct LanguageEnvironment LanguageEnvironment;
typedef struct LanguageText LanguageText;
typedef struct LanguageClass LanguageClass;
typedef struct MethodArguments MethodArguments;

// The conversion request of 0/305 and 30/20 (ten words in the modules' terms).
struct ConversionRequest {
  uint32_t textLength;
  uint32_t reserved0;      // 0
  const char* text;        // in the session encoding
  uint32_t textLength2;    // the same length again
  uint32_t reserved1;
  double* result;          // receives the value
  uint32_t resultSize;     // 8
  uint32_t reserved2;      // 0
  uint32_t reserved3;      // 0
  uint32_t reserved4;
  HostContext* context;    // the host context handle
  uint32_t reserved5;      // 0
  uint32_t reserved6;
};
ZEB_STATIC_ASSERT(offsetof(ConversionRequest, text) == 8 && offsetof(ConversionRequest, result) == 24);
ZEB_STATIC_ASSERT(offsetof(ConversionRequest, resultSize) == 32 && offsetof(ConversionRequest, context) == 48);
ZEB_STATIC_ASSERT(sizeof(ConversionRequest) == 64);

#ifdef __cplusplus
// clang-format off
ZEB_HOST_SERVICE(1, 44,   "compare names",          int32_t(const char* a, const char* b, uint32_t length))
ZEB_HOST_SERVICE(0, 295,  "integer digits",         uint32_t(double value, char* buffer, uint32_t capacity))
ZEB_HOST_SERVICE(0, 292,  "fraction digits",        uint32_t(double value, uint32_t mostDigits, char* buffer, uint32_t capacity, uint32_t* countOut))
ZEB_HOST_SERVICE(0, 305,  "read number",            uint32_t(const ConversionRequest* request))
ZEB_HOST_SERVICE(30, 27,  "find format",            uint32_t(HostContext* context, const char* name, uint32_t length, uint32_t type, uint32_t zero, const HostFormat** formatOut))
ZEB_HOST_SERVICE(30, 8,   "format value",           uint32_t(double value, uint32_t width, uint32_t decimals, const HostFormat* format, char* field))
ZEB_HOST_SERVICE(30, 20,  "read with informat",     uint32_t(const HostFormat* informat, const ConversionRequest* request))
ZEB_HOST_SERVICE(30, 34,  "resize allocator block", uint32_t(MemoryPool* allocator, void** block, uint32_t oldSize, uint32_t newSize, uint32_t zero))
ZEB_HOST_SERVICE(232, 96, "find list",              LanguageList*(uint32_t number, LanguageEnvironment* environment))
ZEB_HOST_SERVICE(232, 94, "create list",            uint32_t(LanguageList** recordOut, LanguageEnvironment* environment, uint32_t type))
ZEB_HOST_SERVICE(232, 59, "clear list",             uint32_t(LanguageList* list, uint32_t zero, LanguageEnvironment* environment))
ZEB_HOST_SERVICE(232, 109, "append text",           uint32_t(LanguageList* list, int32_t position, const char* text, uint32_t length, uint32_t one))
ZEB_HOST_SERVICE(232, 76, "set named text",         uint32_t(LanguageList* list, const char* text, uint32_t length, int32_t position, const char* name, uint32_t nameLength))
ZEB_HOST_SERVICE(232, 110, "append number",         uint32_t(LanguageList* list, int32_t position, double value, uint32_t one))
ZEB_HOST_SERVICE(232, 77, "set named number",       uint32_t(LanguageList* list, double value, int32_t position, const char* name, uint32_t nameLength))
ZEB_HOST_SERVICE(232, 112, "append list",           uint32_t(LanguageList* list, int32_t position, uint32_t number, uint32_t one))
ZEB_HOST_SERVICE(232, 79, "set named list",         uint32_t(LanguageList* list, uint32_t number, int32_t position, const char* name, uint32_t nameLength))
ZEB_HOST_SERVICE(232, 113, "append handle",         uint32_t(LanguageList* list, int32_t position, uint32_t value, uint32_t one))
ZEB_HOST_SERVICE(232, 132, "item type",             uint32_t(LanguageList* list, int32_t position))
ZEB_HOST_SERVICE(232, 95, "item name",              uint32_t(LanguageList* list, int32_t position, const char** nameOut, uint32_t* lengthOut))
ZEB_HOST_SERVICE(232, 86, "item number",            uint32_t(LanguageList* list, int32_t position, double* valueOut))
ZEB_HOST_SERVICE(232, 85, "item text",              uint32_t(LanguageList* list, int32_t position, const LanguageText** textOut))
ZEB_HOST_SERVICE(232, 88, "item list number",       uint32_t(LanguageList* list, int32_t position, uint32_t* numberOut))
ZEB_HOST_SERVICE(232, 89, "item handle",            uint32_t(LanguageList* list, int32_t position, uint32_t* valueOut))
ZEB_HOST_SERVICE(232, 73, "read variable",          uint32_t(LanguageList* object, const char* name, uint32_t length, uint32_t one1, uint32_t one2, void** valueOut, uint32_t* typeOut))
ZEB_HOST_SERVICE(232, 120, "set variable",          uint32_t(LanguageList* object, void* value, const char* name, uint32_t length, uint32_t one1, uint32_t one2))
ZEB_HOST_SERVICE(233, 21, "load class",             uint32_t(const char* name, uint32_t length, LanguageEnvironment* environment, void* classPath, LanguageClass** classOut, LanguageClass** definingClassOut))
ZEB_HOST_SERVICE(233, 17, "send method",            uint32_t(LanguageEnvironment* environment, LanguageList* callingObject, LanguageClass* languageClass, uint32_t zero, const char* method, uint32_t length, const MethodArguments* arguments, uint32_t one, double* resultOut, uint8_t* flagOut))
// clang-format on
#endif  // __cplusplus
