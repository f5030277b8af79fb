// The trace-line writer and the default memory pool that every module's host record points to.
// Owns: writeTraceLine (HostRecord::traceLine) and createDefaultPool (HostRecord::defaultPool). The pool
// itself is an ordinary pool of host/pools.cpp, destroyed with the others at the host's end.
#include <cstdio>
#include <string>

#include "host/host_internal.h"

namespace zebhost {

void createDefaultPool(ZebHost* host) {
  const HostVector& vector = host->services.vectors()[0];
  if (118 >= vector.count || vector.entries[118] == nullptr) return;
  auto create = reinterpret_cast<HostService<0, 118>::Fn>(vector.entries[118]);
  MemoryPool* pool = nullptr;
  // Without memory the records carry no default pool; a module that needs one reports out of memory.
  if (create(nullptr, 0, 118, &pool, nullptr, POOL_GRANULE, 0, host) == 0) host->defaultPool = pool;
}

// One line: a mark that says which way it went, then the bytes as given. The group is the caller's
// business; the host tells lines apart by their message number only.
uint32_t writeTraceLine(uintptr_t, uint32_t, uint32_t messageNumber, uint32_t textLength, uint32_t,
                        const char* text) {
  ZebHost* host = currentHost();
  if (host == nullptr) return 0;
  const char* mark = messageNumber == TRACE_LINE_SENT ? "> " : messageNumber == TRACE_LINE_RECEIVED ? "< " : "* ";
  std::string line = mark;
  if (text != nullptr) line.append(text, textLength);
  if (host->traceSink != nullptr) {
    host->traceSink(host->sinkContext, line.data(), line.size());
  } else {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return 0;
}

}  // namespace zebhost
