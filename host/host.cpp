// The host object: creation with its settings, the service table, teardown, and the one-host-per-process rule.
// Owns: zebHostCreate, zebHostDestroy, zebSessionEncoding, ServiceTable. Each service family is installed
// by its own file.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_internal.h"

namespace zebhost {

namespace {
std::atomic<ZebHost*> theHost{nullptr};

std::vector<std::string> splitPath(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The directory holding the modules next to this library: <libdir>/../modules, then <libdir>/modules.
std::vector<std::string> defaultModulePath() {
  std::vector<std::string> path;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&defaultModulePath), &info) != 0 && info.dli_fname != nullptr) {
    std::string file = info.dli_fname;
    size_t slash = file.rfind('/');
    std::string dir = slash == std::string::npos ? "." : file.substr(0, slash);
    path.push_back(dir + "/../modules");
    path.push_back(dir + "/modules");
  }
#ifdef ZEB_DEFAULT_MODULE_DIR
  path.push_back(ZEB_DEFAULT_MODULE_DIR);
#endif
  return path;
}

// A session encoding given as a number or a name; false when the host does not know it.
bool parseEncoding(const char* text, uint32_t* number) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  if (end != text && *end == '\0') {
    if (value == 0 || value > 0xFFFFFFFFul || encodingNameOf(static_cast<uint32_t>(value), ENC_FORM_SHORT) == nullptr)
      return false;
    *number = static_cast<uint32_t>(value);
    return true;
  }
  return encodingNumberOf(text, std::strlen(text), number);
}
}  // namespace

ZebHost* currentHost() { return theHost.load(std::memory_order_acquire); }

ServiceTable::ServiceTable() : entries_(HOST_VECTOR_COUNT), vectors_(HOST_VECTOR_COUNT) {
  for (auto& v : vectors_) v = HostVector{0, nullptr};
}

void ServiceTable::put(uint32_t vector, uint32_t number, void (*fn)()) {
  auto& list = entries_[vector];
  if (list.size() <= number) list.resize(number + 1, nullptr);
  list[number] = fn;
  vectors_[vector] = HostVector{static_cast<uint32_t>(list.size()), list.data()};
}

}  // namespace zebhost

using namespace zebhost;

extern "C" uint32_t zebHostCreate(const ZebHostOptions* options, ZebHost** hostOut) {
  if (hostOut == nullptr) return ZEB_BAD_ARGUMENT;
  *hostOut = nullptr;
  ZebHostOptions none{};
  const ZebHostOptions& o = options != nullptr ? *options : none;

  auto* host = new ZebHost();
  const char* env = nullptr;
  if (o.modulePath != nullptr) {
    host->modulePath = splitPath(o.modulePath);
  } else if ((env = std::getenv("ZEB_MODULE_PATH")) != nullptr && *env != '\0') {
    host->modulePath = splitPath(env);
  } else {
    host->modulePath = defaultModulePath();
  }

  uint32_t encoding = ENC_WINDOWS_1252;
  const char* encodingText = o.sessionEncoding != nullptr ? o.sessionEncoding : std::getenv("ZEB_ENCODING");
  if (encodingText != nullptr && *encodingText != '\0' && !parseEncoding(encodingText, &encoding)) {
    delete host;
    return ZEB_UNKNOWN_ENCODING_NAME;
  }
  host->sessionEncoding = encoding;

  host->printSink = o.printSink;
  host->traceSink = o.traceSink;
  host->sinkContext = o.sinkContext;
  host->ioTimeoutSeconds = o.ioTimeoutSeconds;
  if (host->ioTimeoutSeconds == 0 && (env = std::getenv("ZEB_TIMEOUT")) != nullptr) {
    host->ioTimeoutSeconds = static_cast<uint32_t>(std::strtoul(env, nullptr, 10));
  }
  if (host->ioTimeoutSeconds == 0) host->ioTimeoutSeconds = 120;
  if (o.tempDirectory != nullptr) {
    host->tempDirectory = o.tempDirectory;
  } else if ((env = std::getenv("TMPDIR")) != nullptr && *env != '\0') {
    host->tempDirectory = env;
  } else {
    host->tempDirectory = "/tmp";
  }
#ifdef ZEB_SANITIZER_BUILD
  host->poolDebug = true;   // every block its own allocation, so the sanitizer sees overruns and leaks
#else
  env = std::getenv("ZEB_POOL_DEBUG");
  host->poolDebug = o.poolDebug != 0 || (env != nullptr && std::strcmp(env, "1") == 0);
#endif

  installPoolServices(host->services);
  installModuleServices(host->services);
  installLockServices(host->services);
  installMessageServices(host->services);
  installEncodingServices(host->services);
  installRegistryServices(host->services);
  installFileServices(host->services);
  installSocketServices(host->services);
  installNameServices(host->services);
  installSpoolServices(host->services);
  installNumberServices(host->services);
  installCollateServices(host->services);
  installNumberTextServices(host->services);
  installFormatServices(host->services);
  installLanguageServices(host->services);

  ZebHost* expected = nullptr;
  if (!theHost.compare_exchange_strong(expected, host)) {
    delete host;
    return ZEB_HOST_EXISTS;
  }
  createDefaultPool(host);   // a pool needs the host in place, so it comes after the one-host check
  createKernelState(host);   // its host context hands out the default pool
  *hostOut = host;
  return 0;
}

extern "C" void zebHostDestroy(ZebHost* host) {
  if (host == nullptr) return;
  // Pools first (they may hold module state), then the modules' code, then the lock nodes.
  destroyAllPools(host);
  closeAllModules(host);
  freeAllNodes(host);
  ZebHost* expected = host;
  theHost.compare_exchange_strong(expected, nullptr);
  delete host;
}

extern "C" uint32_t zebSessionEncoding(ZebHost* host) { return host != nullptr ? host->sessionEncoding : 0; }
