// The parser's table of element and attribute names: in the default mode every distinct name is stored once
// per document, and every record that carries it points at that one copy.
// Owns: InternEntry, findInterned, enterInterned, freeInternTable. The copies themselves live in the tree
// arena (xml/engine/tree.cpp), which decides what is interned; with PARSE_BOUNDED_MEMORY nothing is, because a
// table of every distinct name would grow with the document.
//
// The table only ever points into the arena, so it lives exactly as long as the tree: freeElementTree frees
// both. A look-up probes at most a fixed number of slots and the table stops growing at a fixed size; a name
// that finds no place is simply not shared (its record gets a copy of its own), so names an adversary makes
// collide cost a bounded probe each, never a long one.
#pragma once

#include <cstdint>

struct XmlParser;

struct InternEntry {
  char* text;           // the interned copy, in the tree arena; null for an empty slot
  uint32_t length;      // bytes, never 0
  uint32_t hash;
};

// The hash that findInterned and enterInterned agree on.
uint32_t internHash(const char* text, uint32_t length) noexcept;

// The interned copy of the `length` bytes at `text` (length > 0), or null when the name is not in the table.
char* findInterned(const XmlParser* parser, const char* text, uint32_t length, uint32_t hash) noexcept;

// Enters `copy` (length > 0, living as long as the tree, not yet in the table) under `hash`. Grows the table
// when it is half full. 0 also when the name finds no place (the table at its largest or the probe run
// full): the copy is then just not shared. ZEB_NO_MEMORY when growing failed, with the table as it was.
uint32_t enterInterned(XmlParser* parser, char* copy, uint32_t length, uint32_t hash) noexcept;

// Frees the table; for freeElementTree, with the arena.
void freeInternTable(XmlParser* parser) noexcept;
