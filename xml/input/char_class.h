// The class word of every character the readers deliver: the class bits, the two constant class tables
// and the lookup for characters above U+007F.
// Owns: CC_* bits, the CH_* characters, ClassRange, AsciiClassTable, RangeClassTable (generated into
// char_class_ranges.h by tools/gen/gen_char_classes.py) and classAboveAscii. Line-end folding and the NUL option are
// the readers' (xml/input/reader.cpp).
#pragma once

#include <cstdint>

// ORDER CLASS_WORDS: tools/gen/gen_char_classes.py writes the same words for its five classes.
constexpr uint32_t CC_NAME = 0x00000001u;          // name characters, ASCII and above
constexpr uint32_t CC_PUBID = 0x00000002u;         // public-identifier characters (all ASCII)
constexpr uint32_t CC_ALNUM = 0x00000004u;         // ASCII letters and digits
constexpr uint32_t CC_ALPHAPUNCT = 0x00000008u;    // ASCII letters and '-', '.', '_'
constexpr uint32_t CC_EXTENDER = 0x02000000u;
constexpr uint32_t CC_DIGIT = 0x04000000u;         // ASCII digits included
constexpr uint32_t CC_COMBINING = 0x08000000u;
constexpr uint32_t CC_IDEOGRAPHIC = 0x10000000u;
constexpr uint32_t CC_LETTER = 0x20000000u;        // base characters, ASCII letters included
constexpr uint32_t CC_SPACE = 0x40000000u;         // TAB, LF, CR, space
constexpr uint32_t CC_OTHER = 0x80000000u;         // every other allowed character
// A class word of 0 means the character is not allowed in a document.

// The characters the readers and the scanner name, as the code points they compare with.
constexpr uint32_t CH_LF = 0x0A;
constexpr uint32_t CH_CR = 0x0D;
constexpr uint32_t CH_SPACE = 0x20;          // also what white space in an attribute value becomes
constexpr uint32_t CH_QUOTATION = '"';
constexpr uint32_t CH_AMP = '&';
constexpr uint32_t CH_APOSTROPHE = '\'';
constexpr uint32_t CH_HYPHEN = '-';
constexpr uint32_t CH_SLASH = '/';
constexpr uint32_t CH_SEMICOLON = ';';
constexpr uint32_t CH_LT = '<';
constexpr uint32_t CH_EQUALS = '=';
constexpr uint32_t CH_GT = '>';
constexpr uint32_t CH_QUESTION = '?';
constexpr uint32_t CH_BRACKET = ']';
constexpr uint32_t CH_REPLACEMENT = 0xFFFD;  // U+FFFD REPLACEMENT CHARACTER
constexpr uint32_t CH_MAX = 0x10FFFF;        // the highest code point

// Characters first..last (inclusive) have classWord.
struct ClassRange {
  uint32_t first;
  uint32_t last;
  uint32_t classWord;
};

constexpr uint32_t RANGE_CLASS_COUNT = 323;

// Indexed by the character U+0000..U+007F.
extern const uint32_t AsciiClassTable[128];

#include "xml/input/char_class_ranges.h"

// The class word of ch > 0x7F (ch <= 0x10FFFF): the word of the range of RangeClassTable holding ch;
// outside every range CC_OTHER for an allowed character and 0 for surrogates, U+FFFE and U+FFFF.
// Constant time: a two-level table built at compile time from RangeClassTable.
uint32_t classAboveAscii(uint32_t ch) noexcept;
