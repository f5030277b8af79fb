// Fuzzes the host's text conversion and encoding-name look-up with hostile bytes: no crash, no write past
// the target, and every success converts back to the same characters.
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/convert.h"
#include "host/host_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  size_t count = 0;
  const zebhost::EncodingInfo* registry = zebhost::encodingRegistry(&count);
  uint32_t from = registry[data[0] % count].number;
  uint32_t to = registry[data[1] % count].number;
  uint32_t capacity = data[2];
  const uint8_t* text = data + 3;
  auto length = static_cast<uint32_t>(size - 3);

  uint32_t number = 0;
  zebhost::encodingNumberOf(reinterpret_cast<const char*>(text), length, &number);

  // A guard zone after the target shows any write beyond the capacity.
  std::vector<uint8_t> target(capacity + 64, 0xA5);
  uint32_t written = capacity;
  uint32_t needed = 0;
  uint32_t status = zebhost::convertText(text, length, from, target.data(), &written, to, &needed);
  for (size_t i = capacity; i < target.size(); ++i) {
    if (target[i] != 0xA5) __builtin_trap();
  }
  if (status != 0) return 0;
  if (written != needed || written > capacity) __builtin_trap();
  if (from == to) return 0;   // a byte copy: nothing was decoded
  // Back again: the same characters (compared in UCS-4).
  std::vector<uint8_t> a(4 * (length + 1)), b(4 * (length + 1));
  uint32_t aLength = static_cast<uint32_t>(a.size()), bLength = static_cast<uint32_t>(b.size());
  if (zebhost::convertText(text, length, from, a.data(), &aLength, 27, nullptr) != 0) __builtin_trap();
  if (zebhost::convertText(target.data(), written, to, b.data(), &bLength, 27, nullptr) != 0) __builtin_trap();
  if (aLength != bLength || std::memcmp(a.data(), b.data(), aLength) != 0) __builtin_trap();
  return 0;
}
