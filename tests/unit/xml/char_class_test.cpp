// The character-class tables: the generated ranges, the ASCII table rebuilt from its character lists,
// and the constant-time lookup against the ranges' definition for every code point.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "xml/input/char_class.h"

namespace {

// Pins the shape of RangeClassTable, rebuilds AsciiClassTable from character lists, and compares
// classAboveAscii with a slow definition for each code point from 0x80 to 0x10FFFF. The order
// checked first matters to the rest: classByDefinition walks the ranges with a cursor that only
// moves forward, which gives right answers only if they ascend without overlap. The last test runs
// the generator in check mode and skips where python3 or the source tree is not found.
TEST(CharClass, TheRangesAreTheAppendixBClassesAboveAsciiInAscendingOrder) {
  ASSERT_EQ(sizeof(RangeClassTable) / sizeof(RangeClassTable[0]), 323u);
  std::map<uint32_t, int> perClass;
  for (uint32_t i = 0; i < RANGE_CLASS_COUNT; ++i) {
    const ClassRange& r = RangeClassTable[i];
    SCOPED_TRACE(testing::Message() << "entry " << i << " U+" << std::hex << r.first);
    EXPECT_GT(r.first, 0x7Fu);
    EXPECT_LE(r.first, r.last);
    EXPECT_LE(r.last, 0xFFFDu);
    if (i > 0) {
      EXPECT_GT(r.first, RangeClassTable[i - 1].last) << "ascending, no overlap";
    }
    // A class word met for the first time starts at zero, so an unexpected word becomes an extra
    // key and fails the map comparison.
    ++perClass[r.classWord];
  }
  // The productions' sizes: BaseChar 202 less its two ASCII ranges, Digit 15 less the ASCII digits.
  std::map<uint32_t, int> want = {
      {0x20000001u, 200}, {0x10000001u, 3}, {0x08000001u, 95}, {0x04000001u, 14}, {0x02000001u, 11}};
  // The five sizes add up to 200 + 3 + 95 + 14 + 11 = 323, the table length asserted at the start.
  EXPECT_EQ(perClass, want);
}

TEST(CharClass, TheAsciiTableMatchesItsCharacterLists) {
  // Starts at zero, so a character that none of the lists names, such as 0x01, is expected to have
  // class 0.
  uint32_t want[128] = {};
  want[uint8_t{'\t'}] = 0x40000000u;
  for (char c : std::string("\n\r ")) want[static_cast<uint8_t>(c)] = 0x40000002u;
  for (char c : std::string("!#$%'()*+,/;=?@")) want[static_cast<uint8_t>(c)] = 0x80000002u;
  for (char c : std::string("\"&<>[\\]^`{|}~\x7F")) want[static_cast<uint8_t>(c)] = 0x80000000u;
  for (char c : std::string("-._")) want[static_cast<uint8_t>(c)] = 0x8000000Bu;
  for (char c = '0'; c <= '9'; ++c) want[static_cast<uint8_t>(c)] = 0x04000007u;
  want[uint8_t{':'}] = 0x80000003u;
  for (char c = 'A'; c <= 'Z'; ++c) {
    want[static_cast<uint8_t>(c)] = 0x2000000Fu;
    // ASCII lower case lies 32 above upper case: 'A' is 65 and 'a' is 97.
    want[static_cast<uint8_t>(c + 32)] = 0x2000000Fu;
  }
  for (uint32_t c = 0; c < 128; ++c) EXPECT_EQ(AsciiClassTable[c], want[c]) << "character " << c;
}

// The lookup's contract, written the slow way: the first range holding ch, else CC_OTHER for an allowed
// character, else 0.
uint32_t classByDefinition(uint32_t ch, uint32_t* next) {
  while (*next < RANGE_CLASS_COUNT && RangeClassTable[*next].last < ch) ++*next;
  // The loop stopped at the first range that does not end before ch, so ch is inside it unless the
  // range starts later; then ch lies in a gap and falls through.
  if (*next < RANGE_CLASS_COUNT && RangeClassTable[*next].first <= ch) return RangeClassTable[*next].classWord;
  bool allowed = (ch >= 0x80 && ch <= 0xD7FF) || (ch >= 0xE000 && ch <= 0xFFFD) || (ch >= 0x10000 && ch <= 0x10FFFF);
  return allowed ? CC_OTHER : 0;
}

TEST(CharClass, TheLookupAgreesWithTheRangesForEveryCodePointAboveAscii) {
  // Carried from call to call, so the whole sweep passes over the table once. It works only while
  // ch ascends, because a range once skipped is not looked at again.
  uint32_t next = 0;
  int disagreements = 0;
  for (uint32_t ch = 0x80; ch <= 0x10FFFF; ++ch) {
    uint32_t want = classByDefinition(ch, &next);
    // The counter moves only on a mismatch; the first ten are printed, while the rest still count
    // towards the total.
    if (classAboveAscii(ch) != want && ++disagreements <= 10) {
      ADD_FAILURE() << "U+" << std::hex << ch << ": " << classAboveAscii(ch) << ", want " << want;
    }
  }
  EXPECT_EQ(disagreements, 0);
}

TEST(CharClass, NamedCharacters) {
  struct Case {
    uint32_t ch;
    uint32_t want;
  } cases[] = {
      {0x00A9, CC_OTHER},     {0x20AC, CC_OTHER},     {0x4E00, 0x10000001u}, {0x0B01, 0x08000001u},
      {0xFFFE, 0},            {0xFFFF, 0},            {0xD800, 0},           {0xDFFF, 0},
      {0x00C0, 0x20000001u},  {0x00D7, CC_OTHER},     {0xD7A3, 0x20000001u}, {0xD7A4, CC_OTHER},
      {0x0660, 0x04000001u},  {0x00B7, 0x02000001u},  {0x3007, 0x10000001u}, {0x9FA5, 0x10000001u},
      {0x10000, CC_OTHER},    {0x10FFFF, CC_OTHER},   {0xFFFD, CC_OTHER},    {0xE000, CC_OTHER},
  };
  for (const Case& c : cases) EXPECT_EQ(classAboveAscii(c.ch), c.want) << "U+" << std::hex << c.ch;
}

// The generated table is the generator's output for the productions it holds.
TEST(CharClass, TheCommittedRangesAreTheGeneratorsOutput) {
  std::string here = __FILE__;   // <tree>/tests/unit/xml/char_class_test.cpp
  // Searching from the end cuts at the last match, so a tree that sits below a directory of the
  // same name is still found.
  size_t cut = here.rfind("/tests/unit/xml/");
  if (cut == std::string::npos || std::system("python3 --version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no source tree or no python3";
  }
  std::string command = "python3 " + here.substr(0, cut) + "/tools/gen/gen_char_classes.py --check";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
