// Module loading by 8-character name (services 0/85, 0/81, 0/78, 1/6) and the embedding API's module calls.
// Owns: the module table, the per-module host records and the search of the module path. Loads are
// reference counted; a module whose last reference goes is never unmapped before host teardown, because
// the caller dropping it may be running inside it (a module unloads its own self-reference last thing).
#include <dlfcn.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>

#include "host/host_internal.h"

namespace zebhost {

namespace {

// "ZEBPXML ", "zebpxml" -> "zebpxml"; false when the name is empty, longer than 8 or not [A-Za-z0-9_].
bool normalizeName(const char* name, size_t length, std::string* key) {
  // The key is emptied first, but on false it may hold the part read so far: "ab-c" leaves "ab".
  // Callers use it only after true.
  key->clear();
  if (name == nullptr) return false;
  while (length > 0 && name[length - 1] == ' ') --length;
  // The length is tested after the trailing blanks are gone, so "ZEBPXML" padded to 12 characters
  // passes with 7 left, while a name of blanks alone fails as empty.
  if (length == 0 || length > 8) return false;
  for (size_t i = 0; i < length; ++i) {
    // The cast matters: std::isalnum and std::tolower are undefined for the negative values that a
    // signed char gives for bytes from 0x80 up.
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c) && c != '_') return false;
    key->push_back(static_cast<char>(std::tolower(c)));
  }
  return true;
}

// The first directory in path order that holds a regular file wins; an empty string means none
// does. The key comes from normalizeName, so it adds no slash or dot of its own to the path.
std::string findModuleFile(ZebHost* host, const std::string& key) {
  for (const auto& dir : host->modulePath) {
    std::string file = dir + "/" + key + ".so";
    struct stat st{};
    if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return file;
  }
  return {};
}

// Accepts what a main routine returned before anything else relies on it. Each pointer is tested
// before it is followed, which is why moduleEntry can later go through descriptorWord without
// testing it again.
bool imageIsValid(const ModuleImageInfo* image, const std::string& key) {
  if (image == nullptr || std::strncmp(image->tag, IMAGE_TAG, sizeof image->tag) != 0 || image->magic != IMAGE_MAGIC)
    return false;
  if (image->descriptorWord == nullptr || *image->descriptorWord == nullptr) return false;
  const ModuleDescriptor* d = *image->descriptorWord;
  // The descriptor's name is a field of 8 bytes padded with blanks, with no terminating zero
  // needed, so exactly 8 bytes are taken and the padding is dropped before the comparison.
  std::string name(d->name, 8);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // The key is lower case and the comparison is exact: a descriptor naming itself "zebpxml "
  // matches the key "zebpxml", one with "ZEBPXML " does not.
  return name == key && d->create != nullptr;
}

// Fills the record handed to the module's main routine. It stores pointers into both the host and
// `rec` itself, so `rec` must keep its address for as long as the module can run; the heap
// allocation behind the table's unique_ptr gives that.
void initRecord(ZebHost* host, ModuleRecord* rec) {
  rec->anchor.anchorLock.magic = LOCK_MAGIC;
  HostRecord& r = rec->record;
  r.vectors = host->services.vectors();
  r.flags = host->flags.data();
  r.moduleAnchor = &rec->anchor;
  r.trackerAnchorSlot = &rec->trackerAnchor;
  r.memoryParent = rec;
  r.loadContext = rec;
  r.publishedWords[0] = &host->publishedWords[0];
  r.publishedWords[1] = &host->publishedWords[1];
  r.sessionEncoding = &host->sessionEncoding;
  r.currentThread = &currentThreadRecord;
  r.hostPrivate = rec;
  r.defaultPool = host->defaultPool;
  r.traceLine = &writeTraceLine;
  r.hostContext = hostContextOf(host);
}

// Takes one reference on the module `key`, opening and entering it when it has none.
uint32_t acquireModule(ZebHost* host, const std::string& key, ModuleRecord** out) {
  // The mutex stays held while the module's main routine runs below. It is recursive so that a
  // main routine which loads another module on the same thread gets through instead of
  // deadlocking.
  std::lock_guard<std::recursive_mutex> guard(host->moduleMutex);
  auto it = host->modules.find(key);
  ModuleRecord* rec = it != host->modules.end() ? it->second.get() : nullptr;
  // A record can exist with no references, after its last unload. Then this shortcut is skipped,
  // and so is the opening below, and only the main routine runs again.
  if (rec != nullptr && rec->references > 0) {
    ++rec->references;
    rec->stats.references = rec->references;
    *out = rec;
    return 0;
  }
  if (rec == nullptr) {
    auto fresh = std::make_unique<ModuleRecord>();
    fresh->name = key;
    auto builtin = host->builtins.find(key);
    // A registered builtin is preferred to a file of the same name on the module path. Its `dl`
    // stays null, which tells closeAllModules that there is nothing to close.
    if (builtin != host->builtins.end()) {
      fresh->mainRoutine = builtin->second;
    } else {
      fresh->file = findModuleFile(host, key);
      if (fresh->file.empty()) return ZEB_MODULE_NOT_FOUND;
      // RTLD_NOW makes unresolved functions fail here, as a status, and not at their first call.
      // RTLD_LOCAL keeps one module's symbols, such as the mcn_main they share, from satisfying
      // another's references.
      fresh->dl = dlopen(fresh->file.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (fresh->dl == nullptr) return ZEB_MODULE_INVALID;
      fresh->mainRoutine = reinterpret_cast<ModuleMainFn>(dlsym(fresh->dl, "mcn_main"));
      if (fresh->mainRoutine == nullptr) {
        dlclose(fresh->dl);
        return ZEB_MODULE_INVALID;
      }
    }
    // This must come before the main routine is called, since that routine receives the record.
    // The load value is drawn once per record and is passed again on every later entry.
    initRecord(host, fresh.get());
    fresh->loadValue = host->nextLoadValue++;
    rec = fresh.get();
    host->modules.emplace(key, std::move(fresh));
  }
  // Runs when the count goes from zero to one, not on every load. Load, load, unload, unload, load
  // gives mainCalls 2, loads 2 and unloads 1.
  const ModuleImageInfo* image = rec->mainRoutine(&rec->record, rec->loadValue);
  ++rec->stats.mainCalls;
  // On this failure the record stays in the table with no references, so the next load of the name
  // calls the main routine again without searching or opening the file.
  if (!imageIsValid(image, key)) return ZEB_MODULE_INVALID;
  rec->image = image;
  rec->references = 1;
  ++rec->stats.loads;
  rec->stats.references = 1;
  *out = rec;
  return 0;
}

uint32_t releaseModule(ZebHost* host, ModuleRecord* rec) {
  std::lock_guard<std::recursive_mutex> guard(host->moduleMutex);
  // A count of zero is refused, because decrementing it would wrap the unsigned value and make the
  // module look loaded.
  if (rec == nullptr || rec->references == 0) return ZEB_BAD_ARGUMENT;
  // The last release only counts an unload. The record, its image and its library handle stay in
  // place for the next acquireModule.
  if (--rec->references == 0) ++rec->stats.unloads;
  rec->stats.references = rec->references;
  return 0;
}

ModuleRecord* asRecord(ModuleHandle* handle) { return reinterpret_cast<ModuleRecord*>(handle); }

// 0/85 (handle out, 8-character name, 0x4000, 1, 0, parent value)
uint32_t loadModule(HostRecord*, uint32_t, uint32_t, ModuleHandle** handleOut, const char* name8, uint32_t, uint32_t,
                    uint32_t, void*) {
  if (handleOut == nullptr) return ZEB_BAD_ARGUMENT;
  *handleOut = nullptr;
  ZebHost* host = currentHost();
  std::string key;
  // The service's name is a fixed field that may lack a terminating zero, so at most 8 bytes are
  // read. zebLoadModule measures the whole string instead and refuses one that is too long.
  if (host == nullptr || !normalizeName(name8, name8 != nullptr ? strnlen(name8, 8) : 0, &key)) return ZEB_BAD_ARGUMENT;
  ModuleRecord* rec = nullptr;
  uint32_t status = acquireModule(host, key, &rec);
  if (status == 0) *handleOut = reinterpret_cast<ModuleHandle*>(rec);
  return status;
}

// 0/81 (handle, entry out): the instance-creation routine of the module's descriptor.
uint32_t moduleEntry(HostRecord*, uint32_t, uint32_t, ModuleHandle* handle, ModuleEntry* entryOut) {
  ZebHost* host = currentHost();
  if (host == nullptr || handle == nullptr || entryOut == nullptr) return ZEB_BAD_ARGUMENT;
  std::lock_guard<std::recursive_mutex> guard(host->moduleMutex);
  ModuleRecord* rec = asRecord(handle);
  // The count is tested as well as the image, because the image pointer outlives the last unload.
  if (rec->references == 0 || rec->image == nullptr) return ZEB_BAD_ARGUMENT;
  *entryOut = reinterpret_cast<ModuleEntry>((*rec->image->descriptorWord)->create);
  ++rec->entriesOut;
  return 0;
}

// 0/78 (handle, 0): result ignored by callers.
uint32_t unloadModule(HostRecord*, uint32_t, uint32_t, ModuleHandle* handle, uint32_t) {
  ZebHost* host = currentHost();
  if (host == nullptr || handle == nullptr) return ZEB_BAD_ARGUMENT;
  return releaseModule(host, asRecord(handle));
}

// 1/6 (entry): the entry handed out by 0/81 is no longer used.
uint32_t releaseEntry(HostRecord*, uint32_t, uint32_t, ModuleEntry entry) {
  ZebHost* host = currentHost();
  if (host == nullptr || entry == nullptr) return ZEB_BAD_ARGUMENT;
  std::lock_guard<std::recursive_mutex> guard(host->moduleMutex);
  // The caller passes only the routine's address, so the owner is found by comparing it with each
  // module's create routine. Modules without references still match, and the count stops at zero.
  for (auto& [key, rec] : host->modules) {
    if (rec->image != nullptr && reinterpret_cast<ModuleEntry>((*rec->image->descriptorWord)->create) == entry) {
      if (rec->entriesOut > 0) --rec->entriesOut;
      return 0;
    }
  }
  return 0;   // an operation entry of a module's own table: nothing to count
}

}  // namespace

// Ends the life of every handle, host record, image and entry given out, so no module code may be
// running or be called afterwards. Libraries are closed before the records go, so termination code
// run by dlclose can still reach its host record.
void closeAllModules(ZebHost* host) {
  std::lock_guard<std::recursive_mutex> guard(host->moduleMutex);
  for (auto& [key, rec] : host->modules) {
    if (rec->dl != nullptr) dlclose(rec->dl);
    rec->dl = nullptr;
  }
  host->modules.clear();
}

void installModuleServices(ServiceTable& table) {
  table.install<0, 85>(&loadModule);
  table.install<0, 81>(&moduleEntry);
  table.install<0, 78>(&unloadModule);
  table.install<1, 6>(&releaseEntry);
}

}  // namespace zebhost

using namespace zebhost;

struct ZebModule {};   // a ZebModule* is a ModuleRecord*

namespace {
ModuleRecord* recordOf(ZebModule* module) { return reinterpret_cast<ModuleRecord*>(module); }
}

extern "C" uint32_t zebLoadModule(ZebHost* host, const char* name, ZebModule** moduleOut) {
  if (host == nullptr || moduleOut == nullptr) return ZEB_BAD_ARGUMENT;
  *moduleOut = nullptr;
  std::string key;
  if (!normalizeName(name, name != nullptr ? std::strlen(name) : 0, &key)) return ZEB_BAD_ARGUMENT;
  ModuleRecord* rec = nullptr;
  uint32_t status = acquireModule(host, key, &rec);
  if (status == 0) *moduleOut = reinterpret_cast<ZebModule*>(rec);
  return status;
}

extern "C" uint32_t zebModuleEntry(ZebModule* module, void (**entryOut)(void)) {
  // Calls the service function directly; its first three parameters are unused, so the null record
  // does no harm.
  return moduleEntry(nullptr, 0, 81, reinterpret_cast<ModuleHandle*>(module), entryOut);
}

extern "C" const ModuleImageInfo* zebModuleImage(ZebModule* module) {
  return module != nullptr ? recordOf(module)->image : nullptr;
}

extern "C" const char* zebModuleFile(ZebModule* module) {
  // A builtin has no file and yields an empty string; null is answered only for a null module. The
  // text belongs to the record and lasts until closeAllModules.
  return module != nullptr ? recordOf(module)->file.c_str() : nullptr;
}

extern "C" uint32_t zebUnloadModule(ZebModule* module) {
  ZebHost* host = currentHost();
  if (host == nullptr || module == nullptr) return ZEB_BAD_ARGUMENT;
  return releaseModule(host, recordOf(module));
}

extern "C" uint32_t zebRegisterBuiltinModule(ZebHost* host, const char* name,
                                             const ModuleImageInfo* (*mainRoutine)(HostRecord*, uint32_t)) {
  std::string key;
  if (host == nullptr || mainRoutine == nullptr || !normalizeName(name, std::strlen(name), &key))
    return ZEB_BAD_ARGUMENT;
  std::lock_guard<std::recursive_mutex> guard(host->moduleMutex);
  // A name with a record is refused even when its references are gone, so builtins must be
  // registered before the first load of that name. Until then, registering the name again replaces
  // the routine.
  if (host->modules.count(key) != 0) return ZEB_ALREADY_REGISTERED;
  host->builtins[key] = mainRoutine;
  return 0;
}

extern "C" uint32_t zebModuleStats(ZebHost* host, const char* name, ZebModuleStats* out) {
  std::string key;
  if (host == nullptr || out == nullptr || !normalizeName(name, std::strlen(name), &key)) return ZEB_BAD_ARGUMENT;
  std::lock_guard<std::recursive_mutex> guard(host->moduleMutex);
  auto it = host->modules.find(key);
  if (it == host->modules.end()) {
    *out = ZebModuleStats{};
    // Also the answer for a builtin that is registered but not yet loaded, since the statistics
    // live in the module record.
    return ZEB_MODULE_NOT_FOUND;
  }
  *out = it->second->stats;
  return 0;
}

extern "C" HostRecord* zebModuleHostRecord(ZebModule* module) {
  return module != nullptr ? &recordOf(module)->record : nullptr;
}
