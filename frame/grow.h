// The one growth routine behind every growable buffer of the modules.
// Owns: grownCapacity, growBuffer and its typed form growArray. Call sites say how many elements they need;
// the doubling, the 64-bit overflow check and the out-of-memory status are here and nowhere else. The memory
// is the caller's pool; the move is the host's resize service (0/117).
#pragma once

#include <cstdint>

struct HostRecord;
struct MemoryPool;

// The capacity, in elements of `elementSize` bytes, that a buffer of `capacity` elements takes so that it
// holds `needed`: `initial` when it has none yet, then doublings, the last one cut back to `limit` when it
// would pass it. The limit never exceeds the most elements whose byte size fits the 32-bit size field, and is
// that by default, so a buffer grows to the end of what its length field allows rather than stopping at the
// last power of two below. 0 with *grownOut set (to `capacity` when it already holds `needed`);
// ZEB_NO_MEMORY, *grownOut untouched, when `needed` exceeds the limit.
uint32_t grownCapacity(uint32_t capacity, uint64_t needed, uint32_t initial, uint32_t elementSize, uint32_t* grownOut,
                       uint32_t limit = UINT32_MAX) noexcept;

// Makes `*buffer` (of `*capacity` elements, null when the capacity is 0) hold at least `needed` elements,
// moving it within `pool` through the host's resize service with its contents kept; a buffer that already
// holds them is left alone. 0, or ZEB_NO_MEMORY or the host's status with the buffer and capacity unchanged.
uint32_t growBuffer(HostRecord* host, MemoryPool* pool, void** buffer, uint32_t* capacity, uint64_t needed,
                    uint32_t initial, uint32_t elementSize = 1) noexcept;

// growBuffer for an array of T, its capacity counted in elements.
template <typename T>
inline uint32_t growArray(HostRecord* host, MemoryPool* pool, T** array, uint32_t* capacity, uint64_t needed,
                          uint32_t initial) noexcept {
  void* buffer = *array;
  uint32_t status = growBuffer(host, pool, &buffer, capacity, needed, initial, static_cast<uint32_t>(sizeof(T)));
  if (status == 0) *array = static_cast<T*>(buffer);
  return status;
}
