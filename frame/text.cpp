// Small text routines shared by every module (the modules use no C library string functions on counted texts).
// Owns: textEqual, textEqualFolded.
#include "frame/text.h"

bool textEqual(const char* a, uint32_t aLength, const char* b, uint32_t bLength) noexcept {
  if (aLength != bLength) return false;
  for (uint32_t i = 0; i < aLength; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

bool textEqualFolded(const char* a, uint32_t aLength, const char* b, uint32_t bLength) noexcept {
  if (aLength != bLength) return false;
  for (uint32_t i = 0; i < aLength; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
