// Memory pools (services 0/118 create, 0/117 resize, 0/113 destroy) with byte accounting and fault injection.
// Owns: HostPool, the allocation-point counter behind zebFailAllocation, zebMemoryStats.
// A pool is an arena: small blocks are carved from chunks and recycled through per-size free lists;
// large blocks get their own allocation, resized in place when the C library can. A pool emptied after much
// was carved starts over from its first chunk. In debug mode every block gets its own allocation so that the
// address sanitizer sees overruns and leaks, and a release with the wrong size is caught.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "host/host_internal.h"

namespace zebhost {

namespace {

constexpr size_t ALIGN = 16;
constexpr size_t SMALL_LIMIT = 4096;                // larger blocks are allocated one by one
constexpr size_t CLASS_COUNT = SMALL_LIMIT / ALIGN;  // free list k holds blocks of (k + 1) * 16 bytes
constexpr size_t CHUNK_MIN = 16 * 1024;
constexpr size_t CHUNK_MAX = 1024 * 1024;

size_t roundUp(size_t size) { return (size + ALIGN - 1) & ~(ALIGN - 1); }

struct FreeBlock {
  FreeBlock* next;
};

struct HostPool : MemoryPool {
  ZebHost* host = nullptr;
  void* owner = nullptr;
  bool debug = false;
  std::mutex mutex;
  std::vector<void*> chunks;
  std::vector<size_t> chunkSizes;   // of each chunk
  size_t chunksInUse = 0;           // carved from since the pool last started over: chunks[0 .. n)
  size_t carvedSinceStart = 0;      // bytes carved from chunks since then
  char* cursor = nullptr;
  size_t left = 0;
  size_t nextChunk = CHUNK_MIN;
  FreeBlock* freeLists[CLASS_COUNT] = {};
  std::unordered_map<void*, size_t> separate;   // large blocks, and every block in debug mode
  uint64_t blocks = 0;
  uint64_t bytes = 0;
};

HostPool* asPool(MemoryPool* pool) { return static_cast<HostPool*>(pool); }

void* carve(HostPool* p, size_t size) {
  size_t rounded = roundUp(size == 0 ? 1 : size);
  if (p->debug || rounded > SMALL_LIMIT) {
    void* block = std::malloc(rounded);
    if (block != nullptr) p->separate.emplace(block, size);
    return block;
  }
  FreeBlock*& list = p->freeLists[rounded / ALIGN - 1];
  if (list != nullptr) {
    FreeBlock* block = list;
    list = block->next;
    return block;
  }
  if (p->left < rounded) {
    if (p->chunksInUse < p->chunks.size()) {
      // A chunk kept from before the pool started over (every chunk holds a small block).
      p->cursor = static_cast<char*>(p->chunks[p->chunksInUse]);
      p->left = p->chunkSizes[p->chunksInUse];
    } else {
      size_t chunkSize = p->nextChunk;
      void* chunk = std::malloc(chunkSize);
      if (chunk == nullptr) return nullptr;
      p->chunks.push_back(chunk);
      p->chunkSizes.push_back(chunkSize);
      p->cursor = static_cast<char*>(chunk);
      p->left = chunkSize;
      if (p->nextChunk < CHUNK_MAX) p->nextChunk *= 2;
    }
    ++p->chunksInUse;
  }
  void* block = p->cursor;
  p->cursor += rounded;
  p->left -= rounded;
  p->carvedSinceStart += rounded;
  return block;
}

// When the last block of an arena pool is released after much was carved, the pool starts over from its first
// chunk: its free lists, which hand blocks out in the reverse order of their release, are dropped, so that
// blocks allocated one after another lie one after another again (a large list built anew is walked through
// memory in order) in memory already touched. Below the threshold a pool that empties often keeps its lists.
constexpr size_t START_OVER_AFTER = 256 * 1024;
void startOverWhenEmpty(HostPool* p) {
  if (p->debug || p->blocks != 0 || p->carvedSinceStart < START_OVER_AFTER || p->chunks.empty()) return;
  std::memset(p->freeLists, 0, sizeof p->freeLists);
  p->cursor = static_cast<char*>(p->chunks[0]);
  p->left = p->chunkSizes[0];
  p->chunksInUse = 1;
  p->carvedSinceStart = 0;
}

// Returns false when the block is not one of the pool's (debug mode only can tell).
bool uncarve(HostPool* p, void* block, size_t size) {
  size_t rounded = roundUp(size == 0 ? 1 : size);
  if (!p->debug && rounded <= SMALL_LIMIT) {
    // A small block of an arena pool was carved from a chunk: it goes straight back on its free list.
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = p->freeLists[rounded / ALIGN - 1];
    p->freeLists[rounded / ALIGN - 1] = freed;
    return true;
  }
  auto it = p->separate.find(block);
  if (it != p->separate.end()) {
    if (p->debug && it->second != size) {
      std::fprintf(stderr, "zebhost: pool block %p released with size %zu, allocated with %zu\n", block, size,
                   it->second);
      std::abort();
    }
    std::free(block);
    p->separate.erase(it);
    return true;
  }
  return false;
}

void account(HostPool* p, int64_t blocks, int64_t bytes) {
  p->blocks += blocks;
  p->bytes += bytes;
  // Statistics only: no ordering with anything else is needed.
  p->host->liveBlocks.fetch_add(static_cast<uint64_t>(blocks), std::memory_order_relaxed);
  p->host->liveBytes.fetch_add(static_cast<uint64_t>(bytes), std::memory_order_relaxed);
}

void* poolAllocate(MemoryPool* pool, uint32_t size, uint32_t flags) {
  HostPool* p = asPool(pool);
  if (allocationFails(p->host)) return nullptr;
  std::lock_guard<std::mutex> guard(p->mutex);
  void* block = carve(p, size);
  if (block == nullptr) return nullptr;
  if ((flags & POOL_ZERO) != 0) std::memset(block, 0, size);
  account(p, 1, size);
  return block;
}

uint32_t poolRelease(MemoryPool* pool, void* block, uint32_t size, uint32_t flags) {
  if (block == nullptr) return 0;
  HostPool* p = asPool(pool);
  std::lock_guard<std::mutex> guard(p->mutex);
  if (!uncarve(p, block, size)) {
    if (p->debug) {
      std::fprintf(stderr, "zebhost: block %p released to a pool that does not hold it\n", block);
      std::abort();
    }
    return ZEB_BAD_ARGUMENT;
  }
  account(p, -1, -static_cast<int64_t>(size));
  startOverWhenEmpty(p);
  return 0;
}

void freeEverything(HostPool* p) {
  for (auto& [block, size] : p->separate) std::free(block);
  p->separate.clear();
  for (void* chunk : p->chunks) std::free(chunk);
  p->chunks.clear();
  p->chunkSizes.clear();
  p->chunksInUse = 0;
  p->host->liveBlocks -= p->blocks;
  p->host->liveBytes -= p->bytes;
  p->blocks = p->bytes = 0;
}

// 0/118 (pool out, parent, granule, flags, owner value)
uint32_t createPool(HostRecord*, uint32_t, uint32_t, MemoryPool** poolOut, void* parent, uint32_t granule,
                    uint32_t flags, void* owner) {
  if (poolOut == nullptr) return ZEB_BAD_ARGUMENT;
  *poolOut = nullptr;
  ZebHost* host = currentHost();
  if (host == nullptr) return ZEB_UNSUPPORTED;
  if (allocationFails(host)) return ZEB_NO_MEMORY;
  auto* p = new (std::nothrow) HostPool();
  if (p == nullptr) return ZEB_NO_MEMORY;
  p->allocate = &poolAllocate;
  p->release = &poolRelease;
  p->host = host;
  p->owner = owner;
  p->debug = host->poolDebug;
  if (granule > CHUNK_MIN) p->nextChunk = roundUp(granule);
  {
    std::lock_guard<std::mutex> guard(host->poolListMutex);
    host->pools.push_back(p);
  }
  ++host->livePools;
  *poolOut = p;
  return 0;
}

// A block of its own, before and after the resize: the C library resizes it, in place when it can (a large
// block grows by remapping its pages, neither copied nor touched), so that a text grown step by step is not
// copied at every step. Null when the block is not one of the pool's own, or on failure (nothing changed).
void* resizeSeparate(HostPool* p, void* block, size_t oldSize, size_t newSize) {
  auto it = p->separate.find(block);
  if (it == p->separate.end()) return nullptr;
  if (p->debug && it->second != oldSize) {
    std::fprintf(stderr, "zebhost: pool block %p resized from size %zu, allocated with %zu\n", block, oldSize,
                 it->second);
    std::abort();
  }
  void* moved = std::realloc(block, roundUp(newSize));
  if (moved == nullptr) return nullptr;
  if (moved == block) {
    it->second = newSize;
  } else {
    p->separate.erase(it);
    p->separate.emplace(moved, newSize);
  }
  return moved;
}

// 0/117 and 30/34 on a pool of the host, newSize not 0: contents kept; on failure nothing changes.
uint32_t resizeIn(HostPool* p, void* block, uint32_t oldSize, void** newBlock, uint32_t newSize) {
  std::lock_guard<std::mutex> guard(p->mutex);
  const bool separateBefore = p->debug || roundUp(oldSize == 0 ? 1 : oldSize) > SMALL_LIMIT;
  const bool separateAfter = p->debug || roundUp(newSize) > SMALL_LIMIT;
  if (block != nullptr && separateBefore && separateAfter) {
    void* moved = resizeSeparate(p, block, oldSize, newSize);
    if (moved != nullptr) {
      account(p, 0, static_cast<int64_t>(newSize) - static_cast<int64_t>(oldSize));
      *newBlock = moved;
      return 0;
    }
    if (p->separate.count(block) != 0) return ZEB_NO_MEMORY;
  }
  void* fresh = carve(p, newSize);
  if (fresh == nullptr) return ZEB_NO_MEMORY;
  if (block != nullptr) {
    std::memcpy(fresh, block, oldSize < newSize ? oldSize : newSize);
    uncarve(p, block, oldSize);
    account(p, -1, -static_cast<int64_t>(oldSize));
  }
  account(p, 1, newSize);
  *newBlock = fresh;
  return 0;
}

// 0/117 (pool, block or null, old size, new block out, new size, 0): contents kept; on failure nothing changes.
uint32_t resizeBlock(HostRecord*, uint32_t, uint32_t, MemoryPool* pool, void* block, uint32_t oldSize, void** newBlock,
                     uint32_t newSize, uint32_t) {
  if (pool == nullptr || newBlock == nullptr) return ZEB_BAD_ARGUMENT;
  HostPool* p = asPool(pool);
  if (newSize == oldSize && block != nullptr) {
    *newBlock = block;
    return 0;
  }
  if (newSize == 0) {
    uint32_t status = poolRelease(pool, block, oldSize, 0);
    if (status == 0) *newBlock = nullptr;
    return status;
  }
  if (newSize > oldSize && allocationFails(p->host)) return ZEB_NO_MEMORY;
  return resizeIn(p, block, oldSize, newBlock, newSize);
}

void destroy(HostPool* p) {
  freeEverything(p);
  --p->host->livePools;
  delete p;
}

// 0/113 (pool): every block of the pool is released.
uint32_t destroyPool(HostRecord*, uint32_t, uint32_t, MemoryPool* pool) {
  if (pool == nullptr) return 0;
  HostPool* p = asPool(pool);
  ZebHost* host = p->host;
  {
    std::lock_guard<std::mutex> guard(host->poolListMutex);
    auto& list = host->pools;
    bool found = false;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i] == pool) {
        list[i] = list.back();
        list.pop_back();
        found = true;
        break;
      }
    }
    if (!found) return ZEB_BAD_ARGUMENT;
  }
  destroy(p);
  return 0;
}

}  // namespace

bool isHostPool(const MemoryPool* pool) { return pool != nullptr && pool->allocate == &poolAllocate; }

uint32_t resizeHostPoolBlock(MemoryPool* pool, void* block, uint32_t oldSize, void** newBlock, uint32_t newSize) {
  HostPool* p = asPool(pool);
  if (allocationFails(p->host)) return ZEB_NO_MEMORY;
  return resizeIn(p, block, oldSize, newBlock, newSize);
}

bool allocationFails(ZebHost* host) {
  uint64_t point = host->allocationPoints.fetch_add(1, std::memory_order_relaxed) + 1;
  uint64_t failAt = host->failAt.load(std::memory_order_relaxed);
  if (failAt != 0 && point == failAt) {
    host->failAt.compare_exchange_strong(failAt, 0);
    return true;
  }
  return false;
}

void destroyAllPools(ZebHost* host) {
  std::vector<MemoryPool*> pools;
  {
    std::lock_guard<std::mutex> guard(host->poolListMutex);
    pools.swap(host->pools);
  }
  for (MemoryPool* pool : pools) destroy(asPool(pool));
}

void installPoolServices(ServiceTable& table) {
  table.install<0, 118>(&createPool);
  table.install<0, 117>(&resizeBlock);
  table.install<0, 113>(&destroyPool);
}

}  // namespace zebhost

extern "C" void zebMemoryStats(ZebHost* host, ZebMemoryStats* out) {
  if (host == nullptr || out == nullptr) return;
  out->pools = host->livePools.load();
  out->blocks = host->liveBlocks.load();
  out->bytes = host->liveBytes.load();
  out->allocations = host->allocationPoints.load();
}

extern "C" void zebFailAllocation(ZebHost* host, uint64_t n) {
  if (host == nullptr) return;
  host->failAt = n == 0 ? 0 : host->allocationPoints.load() + n;
}
