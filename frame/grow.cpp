// The one growth routine behind every growable buffer of the modules (contracts in frame/grow.h).
// Geometric growth keeps a buffer that receives n elements one by one linear in n; the sizes are computed
// in 64 bits, so no request wraps the 32-bit size the pool is asked for.
#include "frame/grow.h"

#include "zeb/host.h"
#include "zeb/status.h"

uint32_t grownCapacity(uint32_t capacity, uint64_t needed, uint32_t initial, uint32_t elementSize, uint32_t* grownOut,
                       uint32_t limit) noexcept {
  if (needed <= capacity) {
    *grownOut = capacity;
    return 0;
  }
  uint64_t most = elementSize == 0 ? limit : UINT32_MAX / elementSize;
  if (most > limit) most = limit;
  if (needed > most) return ZEB_NO_MEMORY;
  uint64_t grown = capacity != 0 ? capacity : (initial != 0 ? initial : 1);
  while (grown < needed) grown *= 2;
  *grownOut = static_cast<uint32_t>(grown < most ? grown : most);
  return 0;
}

uint32_t growBuffer(HostRecord* host, MemoryPool* pool, void** buffer, uint32_t* capacity, uint64_t needed,
                    uint32_t initial, uint32_t elementSize) noexcept {
  if (needed <= *capacity) return 0;
  uint32_t grown = 0;
  uint32_t status = grownCapacity(*capacity, needed, initial, elementSize, &grown);
  if (status != 0) return status;
  void* fresh = nullptr;
  status = hostCall<0, 117>(host, pool, *buffer, static_cast<uint32_t>(uint64_t{*capacity} * elementSize), &fresh,
                            static_cast<uint32_t>(uint64_t{grown} * elementSize), 0u);
  if (status != 0) return status;
  *buffer = fresh;
  *capacity = grown;
  return 0;
}
