// The shared text helpers of the frame: decimal formatting into a field and the upper-case table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "frame/text.h"
#include "zeb/status.h"

namespace {

// Checks the decimal formatters against a table of values and field widths, then with a digit set
// of the caller's, and the upper-case table against chosen bytes and the 7-bit range. Both
// formatters run on the same cases and differ only in the status of a refusal. A refusal must also
// leave an empty text.
TEST(FormatDecimal, WritesDigitsOrRefusesAFieldTooNarrow) {
  struct Case {
    uint64_t value;
    uint32_t capacity;
    uint32_t wantDecimal;   // formatDecimal
    uint32_t wantLength;    // formatLength
    const char* text;
  };
  const Case cases[] = {
      {0, 1, 0, 0, "0"},
      {7, 5, 0, 0, "7"},
      {65535, 5, 0, 0, "65535"},
      {99999, 5, 0, 0, "99999"},
      {100000, 5, ZEB_NUMBER_TOO_WIDE, ZEB_FORMAT_FAILED, ""},
      {4294967295u, 10, 0, 0, "4294967295"},
      {4294967296u, 32, 0, 0, "4294967296"},   // Content-Length of 4 GiB: 64-bit values
      {UINT64_MAX, 20, 0, 0, "18446744073709551615"},
      {UINT64_MAX, 19, ZEB_NUMBER_TOO_WIDE, ZEB_FORMAT_FAILED, ""},
      {1, 0, ZEB_NUMBER_TOO_WIDE, ZEB_FORMAT_FAILED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " in " + std::to_string(c.capacity));
    char field[32];
    std::memset(field, '#', sizeof field);
    // The preset 99 shows that the length is stored on a refusal too: the expected text is then
    // empty, so the length has to come back as 0.
    uint32_t length = 99;
    EXPECT_EQ(formatDecimal(c.value, field, c.capacity, nullptr, &length), c.wantDecimal);
    EXPECT_EQ(std::string(field, length), c.text);
    if (c.wantDecimal != 0) {
      EXPECT_EQ(field[0], '#') << "nothing is written into a field too narrow";
    }
    length = 99;
    EXPECT_EQ(formatLength(c.value, field, c.capacity, nullptr, &length), c.wantLength);
    EXPECT_EQ(std::string(field, length), c.text);
  }
}

TEST(FormatDecimal, WritesTheCallersDigits) {
  const char ebcdic[10] = {'\xF0', '\xF1', '\xF2', '\xF3', '\xF4', '\xF5', '\xF6', '\xF7', '\xF8', '\xF9'};
  char field[5];
  uint32_t length = 0;
  // Each decimal digit indexes the caller's table, so 8080 becomes entries 8, 0, 8, 0. A null
  // table, as in the test above, gives ASCII digits.
  ASSERT_EQ(formatDecimal(8080, field, sizeof field, ebcdic, &length), 0u);
  EXPECT_EQ(std::string(field, length), "\xF8\xF0\xF8\xF0");
}

TEST(UpperCase, MapsTheLettersOfTheLiteralEncoding) {
  const struct {
    uint8_t from, to;
  } cases[] = {
      {'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'0', '0'}, {'{', '{'}, {'`', '`'},
      {0xE0, 0xC0}, {0xFE, 0xDE}, {0xF7, 0xF7}, {0xDF, 0xDF}, {0xB5, 0xB5},
      {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E}, {0xFF, 0x9F}, {0x8A, 0x8A},
  };
  // One subtraction cannot serve all pairs: 0xE0 goes down by 0x20, 0x9A by 0x10 and 0xFF by 0x60,
  // while 0xF7, 0xDF and 0xB5 stay as they are.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.from));
    EXPECT_EQ(upperCase(c.from), c.to);
  }
  static_assert(upperCase('i') == 'I', "the table is constant data");
  for (uint32_t c = 0; c < 128; ++c) {
    if (c < 'a' || c > 'z') {
      EXPECT_EQ(upperCase(static_cast<uint8_t>(c)), c) << c;
    }
  }
}

}  // namespace
