// Heap accounting for the benchmarks: every malloc of the process (ours and the peers') passes here and is
// counted by its usable size. Linked into a benchmark that reports peak heap; see bench/heap_count.h.
#include "heap_count.h"

#include <malloc.h>

#include <cerrno>
#include <cstddef>

extern "C" {
// glibc's own entry points; calling malloc from its replacement below would recurse.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

// Constant-initialised, so allocations made before main by other constructors are counted
// correctly.
std::atomic<int64_t> heapInUse{0};
std::atomic<int64_t> heapPeak{0};

namespace {

inline void heapAdd(void* p) {
  if (p == nullptr) return;
  int64_t size = static_cast<int64_t>(malloc_usable_size(p));
  int64_t now = heapInUse.fetch_add(size, std::memory_order_relaxed) + size;
  int64_t peak = heapPeak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak: with now 150, if another thread has just stored 180, the loop
  // ends and 180 stands.
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

// Must run before the block is released, while its usable size can still be read.
inline void heapSub(void* p) {
  if (p != nullptr) heapInUse.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  heapAdd(p);
  return p;
}
void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  heapAdd(p);
  return p;
}
void* realloc(void* old, size_t n) {
  // Taken first because old may no longer be valid after the call.
  size_t before = old != nullptr ? malloc_usable_size(old) : 0;
  void* p = __libc_realloc(old, n);
  // A null result for a nonzero n means failure: the old block is still held, so the count stays.
  if (p != nullptr || n == 0) {
    heapInUse.fetch_sub(static_cast<int64_t>(before), std::memory_order_relaxed);
    heapAdd(p);
  }
  return p;
}
void free(void* p) {
  heapSub(p);
  __libc_free(p);
}
void* memalign(size_t alignment, size_t n) {
  void* p = __libc_memalign(alignment, n);
  heapAdd(p);
  return p;
}
// Counted once, inside memalign.
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, size_t alignment, size_t n) {
  void* p = memalign(alignment, n);
  // Failure is reported by the return value, and *out is left untouched.
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}
