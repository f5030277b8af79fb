// The single-byte code pages, by encoding number: a DecodingTable (byte to code point) for every
// single-byte number and, except for 74, an EncodingTable (code point to byte) that is its exact inverse.
// Owns the two records, their look-ups and encodeCodePoint. The data is generated into
// codepage_tables.cpp by tools/gen/gen_codepages.py (this header is written by hand); the parser module
// and the host both compile it in, each copy in its own namespace (named by the compile definition
// ZEB_COPY: pxml in the parser module, zebhost in libzebhost). Constant data, shared by every parser in
// every thread.
#pragma once

#include <cstdint>

// byte -> code point. A byte the code page leaves undefined decodes to U+FFFD; in the ASCII-based pages
// undefined bytes 0x80..0x9F decode to the C1 control of the same value. Byte 0 is U+0000.
using DecodingTable = uint16_t[256];

// code point -> byte, as 256 pages indexed by the high byte of the code point, each 256 bytes indexed by
// the low byte. A null page or a 0 entry means the code page lacks the character (U+0000 itself is byte
// 0x00). Code points above U+FFFF and U+FFFD are never contained.
struct EncodingTable {
  const uint8_t* pages[256];
};

constexpr uint32_t CODEPAGE_NUMBER_LIMIT = 203;   // tables exist for some of the numbers 0..202

// decodingTableOf: the decoding table of a number, or null when it has none (20, 24..27 and 161 among
// them: those are decoded without a table, or not at all).
using DecodingTableOfFn = const uint16_t*(uint32_t number) noexcept;
// encodingTableOf: the encoding table of a number, or null when it has none (74 decodes but has none).
using EncodingTableOfFn = const EncodingTable*(uint32_t number) noexcept;

// One copy per binary; code inside a binary calls its own copy unqualified, code outside names the copy.
namespace pxml {
DecodingTableOfFn decodingTableOf;
EncodingTableOfFn encodingTableOf;
}  // namespace pxml
namespace zebhost {
DecodingTableOfFn decodingTableOf;
EncodingTableOfFn encodingTableOf;
}  // namespace zebhost
#if defined(ZEB_COPY)
using ZEB_COPY::decodingTableOf;
using ZEB_COPY::encodingTableOf;
#endif

// The byte of a code point: two array accesses; 0 when the code page lacks it, for every code point
// above U+FFFF and for U+0000 itself (which is byte 0).
inline uint8_t encodeCodePoint(const EncodingTable* table, uint32_t codePoint) noexcept {
  if (codePoint > 0xFFFF) return 0;
  const uint8_t* page = table->pages[codePoint >> 8];
  return page == nullptr ? 0 : page[codePoint & 0xFF];
}
