// Inside libzebhost: the host object, its service table and the hooks each service file installs.
// Owns: ZebHost and the per-module record; each service family lives in its own file (pools.cpp, modules.cpp,
// locks.cpp, messages.cpp, encodings.cpp, registry.cpp, files.cpp) and registers its entries through installService.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zeb/embed.h"
#include "zeb/host.h"
#include "zeb/module.h"

struct addrinfo;   // <netdb.h>: the addresses resolveAddresses hands out

namespace zebhost {

struct FileTable;   // the file references and open files (host/files.cpp)
struct SocketTable; // the sockets and their events (host/sockets.cpp)
struct SpoolTable;  // the spool storages (host/spool.cpp)
struct KernelState;    // item lists, the task and host contexts, metadata objects (host/itemlists.cpp)
struct LanguageStore;  // the host language's lists, objects and classes (host/language.cpp)

// Every service entry point, indexed [vector][number]; the HostVector array points into it.
class ServiceTable {
 public:
  ServiceTable();
  template <uint32_t V, uint32_t N>
  void install(typename HostService<V, N>::Fn fn) {
    put(V, N, reinterpret_cast<void (*)()>(fn));
  }
  const HostVector* vectors() const { return vectors_.data(); }

 private:
  void put(uint32_t vector, uint32_t number, void (*fn)());
  std::vector<std::vector<void (*)()>> entries_;
  std::vector<HostVector> vectors_;
};

// The host's record of one module (loaded from a file or built in).
struct ModuleRecord {
  std::string name;                 // lower case, 8 characters blank-padded
  std::string file;                 // the file it came from; empty for a built-in
  void* dl = nullptr;               // dlopen handle; closed only at host teardown
  ModuleMainFn mainRoutine = nullptr;
  const ModuleImageInfo* image = nullptr;
  uint32_t references = 0;
  ZebModuleStats stats{};
  uint32_t entriesOut = 0;          // entries handed out by 0/81 and not yet released by 1/6
  HostRecord record{};              // the module's own host record
  ModuleAnchor anchor{};
  void* trackerAnchor = nullptr;
  uint32_t loadValue = 0;           // the value given to mcn_main
};

}  // namespace zebhost

struct ZebHost {
  zebhost::ServiceTable services;
  std::vector<uint8_t> flags = std::vector<uint8_t>(HOST_VECTOR_COUNT, 0);

  // settings
  std::vector<std::string> modulePath;
  uint32_t sessionEncoding = ENC_WINDOWS_1252;
  ZebSink printSink = nullptr;
  ZebSink traceSink = nullptr;
  void* sinkContext = nullptr;
  uint32_t ioTimeoutSeconds = 120;
  std::string tempDirectory;
  bool poolDebug = false;
  uint32_t publishedWords[2] = {1, 4096};   // host interface level and page size, copied by mcn_main

  // modules
  std::recursive_mutex moduleMutex;   // recursive: mcn_main and instance creation may load modules
  std::map<std::string, std::unique_ptr<zebhost::ModuleRecord>> modules;
  std::map<std::string, ModuleMainFn> builtins;
  uint32_t nextLoadValue = 1;

  // memory accounting (pools.cpp)
  std::atomic<uint64_t> livePools{0};
  std::atomic<uint64_t> liveBlocks{0};
  std::atomic<uint64_t> liveBytes{0};
  std::atomic<uint64_t> allocationPoints{0};
  std::atomic<uint64_t> failAt{0};   // allocation point number that fails; 0 = none
  std::mutex poolListMutex;
  std::vector<MemoryPool*> pools;    // every live pool, destroyed at teardown

  // locks (locks.cpp)
  std::mutex lockMutex;
  std::condition_variable lockWake;
  std::mutex nodeMutex;
  std::vector<std::unique_ptr<LockOwnerNode>> nodes;   // every node ever made, freed at teardown

  // messages (messages.cpp)
  std::mutex messageMutex;
  uint32_t lastCode = 0, lastKind = 0, lastCount = 0;
  std::string lastArguments;
  std::atomic<uint32_t> messageResult{0};
  std::atomic<uint32_t> errorMode{0};

  // registry of module tables (registry.cpp)
  std::mutex registryMutex;
  std::map<uint32_t, std::pair<void*, uint32_t>> tables;
  std::atomic<int64_t> instances{0};

  // files and file references (files.cpp): made on first use under fileMutex; its destruction closes
  // every file still open and removes the temporary files the host made
  std::mutex fileMutex;
  std::shared_ptr<zebhost::FileTable> files;

  // sockets and their events (sockets.cpp), spool storage (spool.cpp): made on first use under their
  // mutex; their destruction closes every socket and spool still open
  std::mutex socketMutex;
  std::shared_ptr<zebhost::SocketTable> sockets;
  std::mutex spoolMutex;
  std::shared_ptr<zebhost::SpoolTable> spools;

  // the default memory pool every module record points to (trace.cpp); destroyed with the other pools
  MemoryPool* defaultPool = nullptr;

  // the kernel's contexts and list factory (itemlists.cpp) and the host language's store (language.cpp):
  // made by createKernelState at host creation; their pools go with the others at teardown
  std::shared_ptr<zebhost::KernelState> kernel;
  std::shared_ptr<zebhost::LanguageStore> language;
};

namespace zebhost {

ZebHost* currentHost();   // the one host of the process, or null

// Called once at host creation, in this order, each installing its services.
void installPoolServices(ServiceTable& table);
void installModuleServices(ServiceTable& table);
void installLockServices(ServiceTable& table);
void installMessageServices(ServiceTable& table);
void installEncodingServices(ServiceTable& table);
void installRegistryServices(ServiceTable& table);
void installFileServices(ServiceTable& table);
void installSocketServices(ServiceTable& table);   // sockets, I/O events, sleep (sockets.cpp)
void installNameServices(ServiceTable& table);     // host names and addresses (names.cpp)
void installSpoolServices(ServiceTable& table);    // spool storage (spool.cpp)
void installNumberServices(ServiceTable& table);   // hex pairs, integers, status reports (numbers.cpp)
void installCollateServices(ServiceTable& table);  // the name order, 1/44 (collate.cpp)
void installNumberTextServices(ServiceTable& table);   // number digits and reading (number_format.cpp)
void installFormatServices(ServiceTable& table);   // named formats and allocator resizing (formats.cpp)
void installLanguageServices(ServiceTable& table); // host-language lists, objects, classes (language.cpp)
// Makes the kernel state and the language store (itemlists.cpp); called after createDefaultPool.
void createKernelState(ZebHost* host);
// The host context every module record points to (null before createKernelState).
HostContext* hostContextOf(ZebHost* host);
// Makes the default memory pool (trace.cpp); called after the services are installed.
void createDefaultPool(ZebHost* host);

// The trace-line writer every module record points to (trace.cpp).
uint32_t writeTraceLine(uintptr_t callerValue, uint32_t group, uint32_t messageNumber, uint32_t textLength,
                        uint32_t textLength2, const char* text);

// Session-encoding text to UTF-8 and back, for the names the system's calls take (names.cpp). A text
// that does not convert is its conversion status.
uint32_t sessionTextToUtf8(ZebHost* host, const char* text, uint32_t length, std::string* out);
uint32_t utf8ToSessionText(ZebHost* host, const std::string& text, std::string* out);
// The addresses of a host name or numeric address (brackets around an IPv6 address allowed) for a
// stream connection to `port` (names.cpp); the caller frees them with freeaddrinfo.
uint32_t resolveAddresses(const std::string& host, uint32_t port, struct addrinfo** out);

// The name order of 1/44 over `length` bytes: < 0, 0 or > 0 (collate.cpp).
int32_t compareNames(const char* a, const char* b, size_t length);

// True when the current allocation point must fail (counts the point). Every host allocation made on a
// module's behalf asks this first.
bool allocationFails(ZebHost* host);

// Whether `pool` is one of the host's pools (0/118), and a resize of one of its blocks, newSize not 0: the
// contents kept up to the smaller size, nothing changed on failure, a block of its own resized in place when
// the C library can (pools.cpp). Counts one allocation point.
bool isHostPool(const MemoryPool* pool);
uint32_t resizeHostPoolBlock(MemoryPool* pool, void* block, uint32_t oldSize, void** newBlock, uint32_t newSize);

// Teardown helpers, called by zebHostDestroy.
void destroyAllPools(ZebHost* host);
void closeAllModules(ZebHost* host);
void freeAllNodes(ZebHost* host);

// The per-thread record published through HostRecord::currentThread.
HostThread* currentThreadRecord();

// Encoding registry and conversion, shared by the services and the embedding API (encodings.cpp).
// Number of a name (case-insensitive, any form or alias); false when unknown.
bool encodingNumberOf(const char* name, size_t length, uint32_t* number);
// Name of a number in a form (2, 3 or 6); null when the number is unknown or has no name of that form.
const char* encodingNameOf(uint32_t number, uint32_t form);

}  // namespace zebhost
