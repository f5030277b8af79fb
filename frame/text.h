// Small text routines shared by every module: comparisons of counted texts, decimal formatting into a field and
// the upper-case table of the literal encoding.
#pragma once

#include <cstdint>
#include <cstring>

// Whether two counted texts hold the same bytes. Inline: the scanner compares every end tag's name with it.
inline bool textEqual(const char* a, uint32_t aLength, const char* b, uint32_t bLength) noexcept {
  return aLength == bLength && (aLength == 0 || std::memcmp(a, b, aLength) == 0);
}
// ASCII letters compared without regard to case.
bool textEqualFolded(const char* a, uint32_t aLength, const char* b, uint32_t bLength) noexcept;

// Decimal digits of `value`, without sign or blanks, into buffer[0, capacity). `digits` gives the ten
// characters '0'..'9' in the caller's encoding; null means the literal encoding (Windows-1252). When the
// number has more digits than `capacity` nothing is written and the status is ZEB_NUMBER_TOO_WIDE (a port
// field of five characters refuses values above 99999 this way).
uint32_t formatDecimal(uint64_t value, char* buffer, uint32_t capacity, const char* digits,
                       uint32_t* lengthOut) noexcept;
// The same for a length written into a header line: a value that cannot be formatted into the field is
// ZEB_FORMAT_FAILED, the status a Content-Length line reports (the field would hold no digit).
uint32_t formatLength(uint64_t value, char* buffer, uint32_t capacity, const char* digits,
                      uint32_t* lengthOut) noexcept;

// The upper-case table of the literal encoding (Windows-1252): each letter's capital, every other byte
// itself: ASCII a-z, the Latin-1 letters 0xE0..0xFE except the division sign, and the letters of 0x80..0x9F
// whose capitals sit 0x10 lower (s, oe and z with caron) or at 0x9F (y with diaeresis). Letters without a
// capital in the encoding (sharp s, micro sign) stay as they are. Constant data, built at compile time.
struct UpperCaseTable {
  uint8_t bytes[256];
  constexpr UpperCaseTable() : bytes{} {
    for (uint32_t c = 0; c < 256; ++c) {
      uint32_t upper = c;
      if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) upper = c - 0x20;
      if (c == 0x9A || c == 0x9C || c == 0x9E) upper = c - 0x10;
      if (c == 0xFF) upper = 0x9F;
      bytes[c] = static_cast<uint8_t>(upper);
    }
  }
};
inline constexpr UpperCaseTable UPPER_CASE_TABLE{};
constexpr uint8_t upperCase(uint8_t c) noexcept { return UPPER_CASE_TABLE.bytes[c]; }

// The lower-case table of the literal encoding, the inverse of UPPER_CASE_TABLE on its letters: each capital's
// small letter, every other byte itself (the WebDAV bodies take "a".."z" from "A".."Z" through it).
struct LowerCaseTable {
  uint8_t bytes[256];
  constexpr LowerCaseTable() : bytes{} {
    for (uint32_t c = 0; c < 256; ++c) bytes[c] = static_cast<uint8_t>(c);
    for (uint32_t c = 0; c < 256; ++c) {
      uint8_t upper = UPPER_CASE_TABLE.bytes[c];
      if (upper != c) bytes[upper] = static_cast<uint8_t>(c);
    }
  }
};
inline constexpr LowerCaseTable LOWER_CASE_TABLE{};
constexpr uint8_t lowerCase(uint8_t c) noexcept { return LOWER_CASE_TABLE.bytes[c]; }
