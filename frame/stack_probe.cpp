// The stack-probe routine named in every module's data preamble.
// Owns: probeStack. The host calls it before handing a module a deep task, so that a guard-page stack
// grows one page at a time instead of being skipped over by a large frame.
#include <cstdint>

// Touches `bytes` of stack below the caller, one 4096-byte page at a time, and returns the number of pages
// touched. Each page is reached through a fresh alloca so that the touches are in address order.
__attribute__((noinline)) uint32_t probeStack(uint32_t bytes) noexcept {
  constexpr uint32_t page = 4096;
  uint32_t pages = 0;
  for (uint32_t done = 0; done < bytes; done += page) {
    volatile char* p = static_cast<volatile char*>(__builtin_alloca(page));
    p[0] = 0;
    ++pages;
  }
  return pages;
}
