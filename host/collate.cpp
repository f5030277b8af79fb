// The name order of the system's sorted tables (1/44): bytes as unsigned values, ASCII letters as their
// upper case.
// Owns: compareNames and its service. The tables that depend on the order (the catalogue, the list item
// kinds) are generated with the same rule.
#include <cstdint>

#include "host/host_internal.h"

namespace zebhost {

namespace {

// 1/44 (a, b, length)
int32_t compareNamesService(HostRecord*, uint32_t, uint32_t, const char* a, const char* b, uint32_t length) {
  if (length == 0) return 0;
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  return compareNames(a, b, length);
}

}  // namespace

int32_t compareNames(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    unsigned x = static_cast<unsigned char>(a[i]);
    unsigned y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 'a' - 'A';
    if (y >= 'a' && y <= 'z') y -= 'a' - 'A';
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

void installCollateServices(ServiceTable& table) { table.install<1, 44>(&compareNamesService); }

}  // namespace zebhost
