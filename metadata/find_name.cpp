// findName (entry 7): the binary search over tables of fixed-width name records, and the module's name order.
// Owns: compareNames and findName. The tables it searches are the callers' (the catalogue's among them).
#include "metadata/catalogue.h"

namespace cmutl {

namespace {

constexpr uint8_t folded(uint8_t c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

}  // namespace

// Byte by byte over the key; the name's NUL (or the record's end) ends the name. Past it the key can only be
// greater or, when the key itself ends there, equal over the key but longer: positive either way, so the loop
// stops at the name's end instead of reading its padding (or beyond a record the key is longer than).
int32_t compareNames(const char* key, uint32_t keyLength, const char* name, uint32_t recordSize) noexcept {
  const auto* k = reinterpret_cast<const uint8_t*>(key);
  const auto* n = reinterpret_cast<const uint8_t*>(name);
  uint32_t i = 0;
  for (; i < keyLength; ++i) {
    if (i == recordSize || n[i] == 0) return 1;
    int32_t difference = int32_t{folded(k[i])} - int32_t{folded(n[i])};
    if (difference != 0) return difference;
  }
  // Equal over the key: the sign of the key length minus the name's length (0 only for a name as long as the key).
  return (i < recordSize && n[i] != 0) ? -1 : 0;
}

// The search over the half-open range [0, count): low is a record already known smaller than the key (or 0,
// not yet compared), high one known greater (or count). The next probe is (low + high) / 2; when that is the
// probe just made, no record is left between them.
int32_t findName(const void* table, uint32_t recordSize, uint32_t recordCount, const char* key,
                 uint32_t keyLength) noexcept {
  if (recordCount == 0 || recordCount > INT32_MAX) return -1;
  if (table == nullptr || recordSize == 0 || (key == nullptr && keyLength > 0)) return -1;
  const char* records = static_cast<const char*>(table);
  uint32_t low = 0;
  uint32_t high = recordCount;
  uint32_t mid = recordCount / 2;
  for (;;) {
    const char* name = records + static_cast<size_t>(mid) * recordSize;
    int32_t order = compareNames(key, keyLength, name, recordSize);
    if (order == 0) return static_cast<int32_t>(mid);
    if (order < 0) {
      high = mid;
    } else {
      low = mid;
    }
    uint32_t next = low + (high - low) / 2;
    if (next == mid) return -1;
    mid = next;
  }
}

}  // namespace cmutl
