// formatValue and parseValue (entries 8 and 9): every kind, the missing values, the guesses of kind 0.
#include <cstring>

#include "metadata/catalogue.h"
#include "unit/metadata/meta_fixture.h"

namespace {

using namespace cmutl;

// Turns values into text and back through two entries that take an untyped pointer, so the type
// behind it has to match the kind: int32_t for integer and long, double for numbers, dates and
// times, two bytes for a short. format() takes that type from its argument, expects success and
// releases the text. For parsing, the kind is both input and output: 0 asks for a guess, and the
// kind chosen comes back even when the text is refused.
class ValueText : public MetaFixture {
 protected:
  // The text of a value, "(null)" for a null text; the status must be 0.
  template <typename T>
  std::string format(T value, uint32_t kind) {
    char* text = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(table_->formatValue(&value, kind, &text, &length, allocator_), 0u);
    if (text == nullptr) {
      EXPECT_EQ(length, 0u);
      return "(null)";
    }
    std::string s(text, length);
    allocator_->release(allocator_, text, length, 0);
    return s;
  }
};

TEST_F(ValueText, FormatsEveryKind) {
  EXPECT_EQ(format(int32_t{0}, KIND_INTEGER), "0");
  // The smallest int32_t has no positive counterpart in its type, so a conversion that negates
  // first and then writes digits would fail here.
  EXPECT_EQ(format(int32_t{-2147483647 - 1}, KIND_INTEGER), "-2147483648");
  EXPECT_EQ(format(int32_t{-2147483647 - 1}, KIND_LONG), "-2147483648");
  EXPECT_EQ(format(int32_t{8080}, KIND_LONG), "8080");
  // The missing integer is the ordinary value 2147483646, so that number can never be written as
  // digits under these two kinds.
  EXPECT_EQ(format(int32_t{ITEM_MISSING_INTEGER}, KIND_INTEGER), "(null)");
  EXPECT_EQ(format(int32_t{ITEM_MISSING_INTEGER}, KIND_LONG), "(null)");
  EXPECT_EQ(format(8.5, KIND_NUMBER), "8.5");
  EXPECT_EQ(format(-12.5, KIND_NUMBER), "-12.5");
  EXPECT_EQ(format(0.0, KIND_NUMBER), "0");
  EXPECT_EQ(format(0.25, KIND_NUMBER), "0.25");
  // Written out in full with no exponent, although it is too large for a 64-bit integer.
  EXPECT_EQ(format(1e21, KIND_NUMBER), "1000000000000000000000");
  EXPECT_EQ(format(hostMissingValue(), KIND_NUMBER), "(null)");
  // The division gives infinity, which is treated like the missing value.
  EXPECT_EQ(format(1.0 / 0.0, KIND_NUMBER), "(null)");
  // Dates count days from 1970-01-01 and times count seconds from midnight: 13 times 3600 plus 48
  // times 60 plus 31 is 49711. A date-time is the days times 86400 plus those seconds.
  EXPECT_EQ(format(20809.0, KIND_DATE), "2026-12-22");
  EXPECT_EQ(format(49711.0, KIND_TIME), "13:48:31");
  EXPECT_EQ(format(20809.0 * 86400 + 49711, KIND_DATETIME), "2026-12-22T13:48:31");
  EXPECT_EQ(format(hostMissingValue(), KIND_DATETIME), "(null)");
}

TEST_F(ValueText, KindsWithoutATextLeaveTheOutputs) {
  for (uint32_t kind : {KIND_TEXT, KIND_SHORT, KIND_REFERENCE, KIND_REFERENCE_LIST, 3u}) {
    SCOPED_TRACE(kind);
    int32_t value = 5;
    char marker = 0;
    // The outputs start with recognisable values, as status 0 alone does not tell whether a text
    // was made. A caller has to set its own outputs beforehand for the same reason, and must not
    // release them for these kinds.
    char* text = &marker;
    uint32_t length = 77;
    EXPECT_EQ(table_->formatValue(&value, kind, &text, &length, allocator_), 0u);
    EXPECT_EQ(text, &marker);
    EXPECT_EQ(length, 77u);
  }
}

TEST_F(ValueText, ParsesAndGuessesKinds) {
  struct Case {
    const char* text;
    uint32_t kindIn;
    uint32_t want;
    uint32_t kindOut;
    double number;   // the value read (integers compared as numbers)
  };
  // With kind 0, digits with a sign and commas are guessed as a long and the commas are skipped,
  // so "-1,250" reads as -1250. A point or an exponent in either case makes it a number.
  // "99999999999" is well formed but lies above 2147483647, so it is an overflow and not a bad
  // character.
  const Case cases[] = {
      {"42", 0, 0, KIND_LONG, 42},
      {"-1,250", 0, 0, KIND_LONG, -1250},
      {"4,200", 0, 0, KIND_LONG, 4200},
      {"4.2", 0, 0, KIND_NUMBER, 4.2},
      {"4e2", 0, 0, KIND_NUMBER, 400},
      {"4E2", 0, 0, KIND_NUMBER, 400},
      {"1.5E3", 0, 0, KIND_NUMBER, 1500},
      {"4x", 0, META_NUMBER_CHARACTER, KIND_LONG, 0},
      {"12", KIND_INTEGER, 0, KIND_INTEGER, 12},
      {"x", KIND_INTEGER, ZEB_INVALID_NUMERIC, KIND_INTEGER, 0},
      {"99999999999", KIND_LONG, ZEB_INTEGER_OVERFLOW, KIND_LONG, 0},
      {"8.25", KIND_NUMBER, 0, KIND_NUMBER, 8.25},
      {"2026-12-22", KIND_DATE, 0, KIND_DATE, 20809},
      {"13:48:31", KIND_TIME, 0, KIND_TIME, 49711},
      {"2026-12-22T13:48:31", KIND_DATETIME, 0, KIND_DATETIME, 20809.0 * 86400 + 49711},
      {"yesterday", KIND_DATETIME, META_NOT_CARRIED, KIND_DATETIME, 0},
      {"a", KIND_TEXT, META_KIND_NOT_PARSED, KIND_TEXT, 0},
      {"a", KIND_REFERENCE, META_KIND_NOT_PARSED, KIND_REFERENCE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t kind = c.kindIn;
    uint8_t value[8] = {};
    EXPECT_EQ(table_->parseValue(c.text, static_cast<uint32_t>(std::strlen(c.text)), value, &kind), c.want);
    EXPECT_EQ(kind, c.kindOut);
    // After a refusal only the status and the kind are checked, not the bytes of the value.
    if (c.want != 0) continue;
    double got = 0;
    // The kind that came back decides how many bytes are meaningful: four for the integers, eight
    // for a double. The bytes are copied out because the array need not be aligned for either
    // type.
    if (kind == KIND_LONG || kind == KIND_INTEGER) {
      int32_t integer = 0;
      std::memcpy(&integer, value, 4);
      got = integer;
    } else {
      std::memcpy(&got, value, 8);
    }
    EXPECT_EQ(got, c.number);
  }
}

TEST_F(ValueText, ARefusedGuessReportsTheText) {
  uint32_t kind = 0;
  int32_t value = 0;
  EXPECT_EQ(table_->parseValue("4x", 2, &value, &kind), META_NUMBER_CHARACTER);
  uint32_t messageKind = 0, count = 0;
  EXPECT_EQ(zebLastMessage(host(), &messageKind, &count), META_NUMBER_CHARACTER);
  EXPECT_EQ(count, 1u);
  char message[256];
  // The refused text itself has to appear in the message, so the parse must hand it over along
  // with the status.
  zebStatusMessage(host(), META_NUMBER_CHARACTER, message, sizeof message);
  EXPECT_NE(std::string(message).find("4x"), std::string::npos) << message;
}

TEST_F(ValueText, AShortWritesTwoBytes) {
  // The filler shows how far the write goes. Storing -2 in four bytes would change the last two,
  // which would become 0xFF on a little-endian machine.
  uint8_t value[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  uint32_t kind = KIND_SHORT;
  EXPECT_EQ(table_->parseValue("-2", 2, value, &kind), 0u);
  int16_t half = 0;
  std::memcpy(&half, value, 2);
  EXPECT_EQ(half, -2);
  EXPECT_EQ(value[2], 0xAA);
  EXPECT_EQ(value[3], 0xAA);
}

}  // namespace
