// Fuzzes the host's text conversion and encoding-name look-up with hostile bytes, through the embedding API:
// no crash, no write past the target, and every success converts back to the same characters.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zeb/embed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  size_t count = zebEncodingCount();
  uint32_t from = zebEncodingAt(data[0] % count)->number;
  uint32_t to = zebEncodingAt(data[1] % count)->number;
  uint32_t capacity = data[2];
  const uint8_t* text = data + 3;
  auto length = static_cast<uint32_t>(size - 3);

  // The look-up reads up to the first NUL, as a name from C would end.
  std::string name(reinterpret_cast<const char*>(text), length);
  uint32_t number = zebEncodingNumber(name.c_str());
  if (number != 0 && zebEncodingOf(number) == nullptr) __builtin_trap();

  // A guard zone after the target shows any write beyond the capacity.
  std::vector<uint8_t> target(capacity + 64, 0xA5);
  uint32_t written = capacity;
  uint32_t needed = 0;
  uint32_t failedAt = 0;
  uint32_t status = zebConvertText(text, length, from, target.data(), &written, to, &needed, &failedAt);
  for (size_t i = capacity; i < target.size(); ++i) {
    if (target[i] != 0xA5) __builtin_trap();
  }
  if (status != 0) {
    if (length != 0 && failedAt >= length) __builtin_trap();   // a failing character lies in the source
    return 0;
  }
  if (written != needed || written > capacity) __builtin_trap();
  if (from == to) return 0;   // a byte copy: nothing was decoded
  // Back again: the same characters (compared in UCS-4).
  std::vector<uint8_t> a(4 * (length + 1)), b(4 * (length + 1));
  uint32_t aLength = static_cast<uint32_t>(a.size()), bLength = static_cast<uint32_t>(b.size());
  if (zebConvertText(text, length, from, a.data(), &aLength, 27, nullptr, nullptr) != 0) __builtin_trap();
  if (zebConvertText(target.data(), written, to, b.data(), &bLength, 27, nullptr, nullptr) != 0) __builtin_trap();
  if (aLength != bLength || std::memcmp(a.data(), b.data(), aLength) != 0) __builtin_trap();
  return 0;
}
