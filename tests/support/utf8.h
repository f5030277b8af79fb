// Test support: UTF-8 bytes of code points, for writing test inputs by character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Turns a code point into its one to four UTF-8 bytes, the lead byte taking the top bits and each
// later byte six more, and a UTF-32 text into the joined bytes of its characters.
inline std::string utf8(uint32_t v) {
  std::string out;
  if (v < 0x80) {
    out.push_back(static_cast<char>(v));
  } else if (v < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (v >> 6)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else if (v < 0x10000) {
    // U+20AC gives 0xE2 0x82 0xAC: the top bits are 2, the next six 0x02, the last six 0x2C.
    out.push_back(static_cast<char>(0xE0 | (v >> 12)));
    out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (v >> 18)));
    out.push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  }
  return out;
}

inline std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) out += utf8(static_cast<uint32_t>(c));
  return out;
}
