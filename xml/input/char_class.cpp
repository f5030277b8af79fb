// The class tables' data: AsciiClassTable and the two-level table that classAboveAscii reads, built at
// compile time from RangeClassTable so that the generated ranges stay the one source.
// Owns: AsciiClassTable, classAboveAscii. RangeClassTable itself is generated (char_class_ranges.h).
#include "xml/input/char_class.h"

// Rows of eight characters. Spaces: TAB has no public-identifier bit; LF, CR and space have it.
const uint32_t AsciiClassTable[128] = {
    0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000,   // 00..07
    0x00000000, 0x40000000, 0x40000002, 0x00000000, 0x00000000, 0x40000002, 0x00000000, 0x00000000,   // 08..0F
    0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000,   // 10..17
    0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000,   // 18..1F
    0x40000002, 0x80000002, 0x80000000, 0x80000002, 0x80000002, 0x80000002, 0x80000000, 0x80000002,   // 20..27
    0x80000002, 0x80000002, 0x80000002, 0x80000002, 0x80000002, 0x8000000B, 0x8000000B, 0x80000002,   // 28..2F
    0x04000007, 0x04000007, 0x04000007, 0x04000007, 0x04000007, 0x04000007, 0x04000007, 0x04000007,   // 30..37
    0x04000007, 0x04000007, 0x80000003, 0x80000002, 0x80000000, 0x80000002, 0x80000000, 0x80000002,   // 38..3F
    0x80000002, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F,   // 40..47
    0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F,   // 48..4F
    0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F,   // 50..57
    0x2000000F, 0x2000000F, 0x2000000F, 0x80000000, 0x80000000, 0x80000000, 0x80000000, 0x8000000B,   // 58..5F
    0x80000000, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F,   // 60..67
    0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F,   // 68..6F
    0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F, 0x2000000F,   // 70..77
    0x2000000F, 0x2000000F, 0x2000000F, 0x80000000, 0x80000000, 0x80000000, 0x80000000, 0x80000000,   // 78..7F
};

namespace {

// The lookup's binary search would be correct too; the two-level table makes every non-ASCII character
// three loads, whatever the script of the document.

// The table below stores a small index per character; this is the word of each index.
constexpr uint32_t CLASS_OF_INDEX[] = {
    0,            // 0: not allowed (surrogates, U+FFFE, U+FFFF), and U+0000..U+007F, which never come here
    CC_OTHER,     // 1: allowed, in no range
    0x20000001u,  // 2..6: the five range classes
    0x10000001u,
    0x08000001u,
    0x04000001u,
    0x02000001u,
};
constexpr uint32_t CLASS_INDEX_COUNT = sizeof(CLASS_OF_INDEX) / sizeof(CLASS_OF_INDEX[0]);

constexpr uint8_t indexOfWord(uint32_t word) {
  for (uint32_t i = 2; i < CLASS_INDEX_COUNT; ++i) {
    if (CLASS_OF_INDEX[i] == word) return static_cast<uint8_t>(i);
  }
  return 0xFF;   // a word the index list lacks: rejected by the static_assert below
}

constexpr bool rangesAreOrdered() {
  for (uint32_t i = 0; i < RANGE_CLASS_COUNT; ++i) {
    const ClassRange& r = RangeClassTable[i];
    if (r.first <= 0x7F || r.last < r.first || r.last > 0xFFFD || indexOfWord(r.classWord) == 0xFF) return false;
    if (i > 0 && r.first <= RangeClassTable[i - 1].last) return false;
  }
  return true;
}
// The walk below relies on it (every range is a BMP range above U+007F, ascending, without overlap).
static_assert(rangesAreOrdered());

constexpr uint32_t BLOCK_COUNT_LIMIT = 256;   // the BMP in blocks of 256 characters

// Every block of 256 characters, with equal blocks stored once.
struct PlaneDraft {
  uint8_t blockOf[256];
  uint8_t blocks[BLOCK_COUNT_LIMIT][256];
  uint32_t blockCount;
};

constexpr PlaneDraft draftPlane() {
  PlaneDraft draft{};
  uint32_t next = 0;   // the first range that does not end before the character in hand
  for (uint32_t block = 0; block < 256; ++block) {
    uint8_t row[256] = {};
    for (uint32_t low = 0; low < 256; ++low) {
      uint32_t ch = block * 256 + low;
      while (next < RANGE_CLASS_COUNT && RangeClassTable[next].last < ch) ++next;
      uint8_t index = 1;
      if (ch <= 0x7F || (ch >= 0xD800 && ch <= 0xDFFF) || ch >= 0xFFFE) {
        index = 0;
      } else if (next < RANGE_CLASS_COUNT && RangeClassTable[next].first <= ch) {
        index = indexOfWord(RangeClassTable[next].classWord);
      }
      row[low] = index;
    }
    uint32_t found = draft.blockCount;
    for (uint32_t k = 0; k < draft.blockCount && found == draft.blockCount; ++k) {
      bool same = true;
      for (uint32_t low = 0; low < 256 && same; ++low) same = draft.blocks[k][low] == row[low];
      if (same) found = k;
    }
    if (found == draft.blockCount) {
      for (uint32_t low = 0; low < 256; ++low) draft.blocks[found][low] = row[low];
      ++draft.blockCount;
    }
    draft.blockOf[block] = static_cast<uint8_t>(found);
  }
  return draft;
}

// The draft is only evaluated, never stored: it is built once for its count and once for its contents.
constexpr uint32_t BLOCK_COUNT = draftPlane().blockCount;

// What is kept: the block index and only the distinct blocks.
struct ClassPlane {
  uint8_t blockOf[256];
  uint8_t blocks[BLOCK_COUNT][256];
};

constexpr ClassPlane makePlane() {
  const PlaneDraft draft = draftPlane();
  ClassPlane plane{};
  for (uint32_t b = 0; b < 256; ++b) plane.blockOf[b] = draft.blockOf[b];
  for (uint32_t k = 0; k < BLOCK_COUNT; ++k) {
    for (uint32_t low = 0; low < 256; ++low) plane.blocks[k][low] = draft.blocks[k][low];
  }
  return plane;
}

constexpr ClassPlane CLASS_PLANE = makePlane();

constexpr uint32_t planeClass(uint32_t ch) {
  return CLASS_OF_INDEX[CLASS_PLANE.blocks[CLASS_PLANE.blockOf[ch >> 8]][ch & 0xFF]];
}
static_assert(planeClass(0x4E00) == 0x10000001u && planeClass(0x0B01) == 0x08000001u);
static_assert(planeClass(0x00A9) == CC_OTHER && planeClass(0xFFFE) == 0 && planeClass(0xD800) == 0);

}  // namespace

uint32_t classAboveAscii(uint32_t ch) noexcept {
  if (ch > 0xFFFF) return CC_OTHER;   // no range lies above the BMP; the readers cap ch at U+10FFFF
  return planeClass(ch);
}
