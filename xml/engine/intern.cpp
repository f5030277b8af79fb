// The table of interned names: open addressing with linear probing over entries that point into the tree arena.
// Owns: the routines of xml/engine/intern.h. Contracts there.
#include "xml/engine/intern.h"

#include <cstring>

#include "common/shared_state.h"
#include "xml/engine/parser_record.h"
#include "zeb/host.h"
#include "zeb/status.h"

namespace {

constexpr uint32_t INITIAL_CAPACITY = 256;        // slots, a power of two (probing masks the hash)
constexpr uint32_t LARGEST_CAPACITY = 1u << 20;   // 16 MiB of slots; past half of it new names stay unshared
constexpr uint32_t PROBE_LIMIT = 32;              // slots a look-up or an entry examines at most

uint32_t slotSize(uint32_t capacity) noexcept { return capacity * static_cast<uint32_t>(sizeof(InternEntry)); }

// Places an entry into a table that has room for it within the probe limit; false when the run is full.
bool place(InternEntry* table, uint32_t capacity, const InternEntry& entry) noexcept {
  uint32_t mask = capacity - 1;
  for (uint32_t i = 0, at = entry.hash & mask; i < PROBE_LIMIT; ++i, at = (at + 1) & mask) {
    if (table[at].text == nullptr) {
      table[at] = entry;
      return true;
    }
  }
  return false;
}

// Doubles the table (or makes the first) and enters every entry again; an entry whose run is full in the new
// table is dropped, which only unshares its name from here on. 0 or ZEB_NO_MEMORY with the table unchanged.
uint32_t grow(XmlParser* parser) noexcept {
  uint32_t capacity = parser->internCapacity == 0 ? INITIAL_CAPACITY : parser->internCapacity * 2;
  MemoryPool* pool = poolOf(parser);
  auto* table = static_cast<InternEntry*>(pool->allocate(pool, slotSize(capacity), POOL_ZERO));
  if (table == nullptr) return ZEB_NO_MEMORY;
  uint32_t count = 0;
  for (uint32_t i = 0; i < parser->internCapacity; ++i) {
    if (parser->internEntries[i].text != nullptr && place(table, capacity, parser->internEntries[i])) ++count;
  }
  freeInternTable(parser);
  parser->internEntries = table;
  parser->internCapacity = capacity;
  parser->internCount = count;
  return 0;
}

}  // namespace

uint32_t internHash(const char* text, uint32_t length) noexcept {
  // Eight bytes at a time with a multiply and a fold, the last eight (or a short name's bytes) loaded at once,
  // overlapping what came before: names are short, and the table never relies on the hash to bound a probe
  // (PROBE_LIMIT does). The length is mixed in, so overlapping loads of different lengths do not collide.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
  uint64_t last = 0;
  if (length >= 8) {
    for (uint32_t i = 0; i + 8 < length; i += 8) {
      uint64_t word;
      std::memcpy(&word, text + i, 8);
      h = (h ^ word) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    std::memcpy(&last, text + length - 8, 8);
  } else if (length >= 4) {
    uint32_t first = 0;
    uint32_t end = 0;
    std::memcpy(&first, text, 4);
    std::memcpy(&end, text + length - 4, 4);
    last = first | uint64_t{end} << 32;
  } else if (length != 0) {
    last = uint64_t{static_cast<uint8_t>(text[0])} | uint64_t{static_cast<uint8_t>(text[length / 2])} << 8 |
           uint64_t{static_cast<uint8_t>(text[length - 1])} << 16;
  }
  h = (h ^ last) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 29;
  return static_cast<uint32_t>(h);
}

char* findInterned(const XmlParser* parser, const char* text, uint32_t length, uint32_t hash) noexcept {
  if (parser->internCapacity == 0) return nullptr;
  uint32_t mask = parser->internCapacity - 1;
  const InternEntry* table = parser->internEntries;
  for (uint32_t i = 0, at = hash & mask; i < PROBE_LIMIT; ++i, at = (at + 1) & mask) {
    const InternEntry& e = table[at];
    if (e.text == nullptr) return nullptr;
    if (e.hash == hash && e.length == length && sameNameBytes(e.text, text, length)) return e.text;
  }
  return nullptr;
}

uint32_t enterInterned(XmlParser* parser, char* copy, uint32_t length, uint32_t hash) noexcept {
  if (uint64_t{parser->internCount} + 1 > parser->internCapacity / 2) {
    if (parser->internCapacity >= LARGEST_CAPACITY) return 0;
    uint32_t status = grow(parser);
    if (status != 0) return status;
  }
  if (place(parser->internEntries, parser->internCapacity, InternEntry{copy, length, hash})) ++parser->internCount;
  return 0;
}

void freeInternTable(XmlParser* parser) noexcept {
  if (parser->internEntries != nullptr) {
    MemoryPool* pool = poolOf(parser);
    pool->release(pool, parser->internEntries, slotSize(parser->internCapacity), 0);
  }
  parser->internEntries = nullptr;
  parser->internCapacity = 0;
  parser->internCount = 0;
}
