// The parser's table of element and attribute names: in the default mode every distinct name is stored once
// per document, and every record that carries it points at that one copy.
// Owns: InternEntry, internHash, sameNameBytes, findInterned, enterInterned, freeInternTable. The copies themselves
// live in the tree arena (xml/engine/tree.cpp), which decides what is interned; with PARSE_BOUNDED_MEMORY nothing
// is, because a table of every distinct name would grow with the document.
//
// The table only ever points into the arena, so it lives exactly as long as the tree: freeElementTree frees
// both. A look-up probes at most a fixed number of slots and the table stops growing at a fixed size; a name
// that finds no place is simply not shared (its record gets a copy of its own), so names an adversary makes
// collide cost a bounded probe each, never a long one.
#pragma once

#include <cstdint>
#include <cstring>

struct XmlParser;

struct InternEntry {
  char* text;           // the interned copy, in the tree arena; null for an empty slot
  uint32_t length;      // bytes, never 0
  uint32_t hash;
};

// The hash that findInterned and enterInterned agree on.
uint32_t internHash(const char* text, uint32_t length) noexcept;

// Whether `length` bytes at a and b are the same: names are short, so a word at a time, the last word (or a short
// name's bytes) loaded over what came before.
inline bool sameNameBytes(const char* a, const char* b, uint32_t length) noexcept {
  if (length >= 8) {
    uint64_t x = 0;
    uint64_t y = 0;
    for (uint32_t i = 0; i + 8 < length; i += 8) {
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, a + length - 8, 8);
    std::memcpy(&y, b + length - 8, 8);
    return x == y;
  }
  if (length >= 4) {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t u = 0;
    uint32_t v = 0;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(&u, a + length - 4, 4);
    std::memcpy(&v, b + length - 4, 4);
    return ((x ^ y) | (u ^ v)) == 0;
  }
  // Up to three bytes: the first, the middle and the last are all of them.
  return length == 0 || (a[0] == b[0] && a[length / 2] == b[length / 2] && a[length - 1] == b[length - 1]);
}

// The interned copy of the `length` bytes at `text` (length > 0), or null when the name is not in the table.
char* findInterned(const XmlParser* parser, const char* text, uint32_t length, uint32_t hash) noexcept;

// Enters `copy` (length > 0, living as long as the tree, not yet in the table) under `hash`. Grows the table
// when it is half full. 0 also when the name finds no place (the table at its largest or the probe run
// full): the copy is then just not shared. ZEB_NO_MEMORY when growing failed, with the table as it was.
uint32_t enterInterned(XmlParser* parser, char* copy, uint32_t length, uint32_t hash) noexcept;

// Frees the table; for freeElementTree, with the arena.
void freeInternTable(XmlParser* parser) noexcept;
