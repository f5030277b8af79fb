// The registry of module tables by number (services 0/71 register, 0/79 deregister) and the instance
// bookkeeping of services 448/3 and 448/5.
// Owns: ZebHost::tables and zebRegisteredTable. A module reaches its table again through the number.
#include "host/host_internal.h"

namespace zebhost {

namespace {

// 0/71 (module number, table, value): one table per number.
uint32_t registerModuleTable(HostRecord*, uint32_t, uint32_t, uint32_t moduleNumber, void* table, uint32_t value) {
  ZebHost* host = currentHost();
  if (host == nullptr || table == nullptr) return ZEB_BAD_ARGUMENT;
  if (allocationFails(host)) return ZEB_NO_MEMORY;   // the registry entry is the host's allocation
  std::lock_guard<std::mutex> guard(host->registryMutex);
  auto [it, inserted] = host->tables.emplace(moduleNumber, std::make_pair(table, value));
  if (!inserted) return it->second.first == table ? 0 : ZEB_ALREADY_REGISTERED;
  return 0;
}

// 0/79 (module number)
uint32_t deregisterModuleTable(HostRecord*, uint32_t, uint32_t, uint32_t moduleNumber) {
  ZebHost* host = currentHost();
  if (host == nullptr) return ZEB_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(host->registryMutex);
  return host->tables.erase(moduleNumber) != 0 ? 0 : ZEB_NOT_REGISTERED;
}

// 448/3 (): an instance of a registered module was created.
uint32_t instanceCreated(HostRecord*, uint32_t, uint32_t) {
  ZebHost* host = currentHost();
  if (host == nullptr) return ZEB_BAD_ARGUMENT;
  ++host->instances;
  return 0;
}

// 448/5 (): that instance is being released.
uint32_t instanceReleased(HostRecord*, uint32_t, uint32_t) {
  ZebHost* host = currentHost();
  if (host == nullptr) return ZEB_BAD_ARGUMENT;
  --host->instances;
  return 0;
}

}  // namespace

void installRegistryServices(ServiceTable& table) {
  table.install<0, 71>(&registerModuleTable);
  table.install<0, 79>(&deregisterModuleTable);
  table.install<448, 3>(&instanceCreated);
  table.install<448, 5>(&instanceReleased);
}

}  // namespace zebhost

extern "C" void* zebRegisteredTable(ZebHost* host, uint32_t moduleNumber) {
  if (host == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(host->registryMutex);
  auto it = host->tables.find(moduleNumber);
  return it != host->tables.end() ? it->second.first : nullptr;
}
