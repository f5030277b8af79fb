// Small text routines shared by every module: comparisons and formatting of counted texts, one copy for all.
// Owns: textEqualFolded, formatDecimal and formatLength (textEqual is inline in frame/text.h).
#include "frame/text.h"

#include "zeb/status.h"

// The lengths are compared first, so texts of different length are never read and two empty ones
// match even with null pointers. Only A-Z is folded; bytes from 0x80 up must be identical.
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

namespace {

constexpr char LITERAL_DIGITS[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

// Does the work of formatDecimal and formatLength, which differ only in the status they pass as
// `tooWide`.
uint32_t formatDigits(uint64_t value, char* buffer, uint32_t capacity, const char* digits, uint32_t* lengthOut,
                      uint32_t tooWide) noexcept {
  if (digits == nullptr) digits = LITERAL_DIGITS;
  // Starting at 1 gives zero its single digit; 405 adds two more through rest = 40 and 4.
  uint32_t count = 1;
  for (uint64_t rest = value / 10; rest != 0; rest /= 10) ++count;
  // Decided before the first write, so a refusal leaves the buffer untouched; a null buffer gets
  // the same status.
  if (count > capacity || buffer == nullptr) {
    if (lengthOut != nullptr) *lengthOut = 0;
    return tooWide;
  }
  // Remainders come lowest digit first, hence the backward fill: 405 stores '5', '0', '4' at
  // indexes 2, 1, 0. No NUL is appended.
  for (uint32_t i = count; i-- > 0; value /= 10) buffer[i] = digits[value % 10];
  if (lengthOut != nullptr) *lengthOut = count;
  return 0;
}

}  // namespace

uint32_t formatDecimal(uint64_t value, char* buffer, uint32_t capacity, const char* digits,
                       uint32_t* lengthOut) noexcept {
  return formatDigits(value, buffer, capacity, digits, lengthOut, ZEB_NUMBER_TOO_WIDE);
}

uint32_t formatLength(uint64_t value, char* buffer, uint32_t capacity, const char* digits,
                      uint32_t* lengthOut) noexcept {
  return formatDigits(value, buffer, capacity, digits, lengthOut, ZEB_FORMAT_FAILED);
}

