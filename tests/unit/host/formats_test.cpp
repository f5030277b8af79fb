// The named formats and informats (DATE, TIME, DATETIME), allocator resizing (30/34), and the number
// texts: integer digits (0/295), shortest fraction digits (0/292) and number reading (0/305).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "unit/host/service_host.h"
#include "zeb/items.h"

namespace {

// Runs each test against a freshly started host and reaches the services by number through
// hostCall. The helpers look up a format by name, write a value as text or read text into a
// double, and hand back the status so tests can check refusals as well as results. Format round
// trips go from find to format and back through read, while readNumber takes the plain number path
// without a format. The allocator tests carry one block through a chain of resizes, so each step
// depends on the size left by the step before. The digit tests compare with fixed tables and with
// printf.
class Formats : public ServiceHost {
 protected:
  void SetUp() override { start(); }

  // The length passed is a fixed 8, so a shorter name must be padded with blanks to eight
  // characters. A failed lookup is recorded but does not stop the test, and the pointer starts as
  // null.
  const HostFormat* find(const char* name, uint32_t type) {
    const HostFormat* format = nullptr;
    EXPECT_EQ((hostCall<30, 27>)(record, record->hostContext, name, 8u, type, 0u, &format), 0u) << name;
    return format;
  }

  // The text 30/8 writes at width 19, without its leading blanks.
  std::string format(const char* name, double value, uint32_t* status = nullptr) {
    char field[20] = {};
    uint32_t s = (hostCall<30, 8>)(record, value, FORMAT_WIDTH, 0u, find(name, FORMAT_OUTPUT), field);
    if (status != nullptr) *status = s;
    std::string text(field, FORMAT_WIDTH);
    // For an all-blank field find_first_not_of gives npos, and substr would throw on that. Taking
    // the smaller of npos and the size yields an empty string instead.
    return text.substr(std::min(text.find_first_not_of(' '), text.size()));
  }

  // The request only points at the text and at the caller's double, so both must outlive the call.
  uint32_t read(const char* name, const std::string& text, double* value) {
    ConversionRequest request{};
    request.textLength = request.textLength2 = static_cast<uint32_t>(text.size());
    request.text = text.data();
    request.result = value;
    request.resultSize = 8;
    request.context = record->hostContext;
    return (hostCall<30, 20>)(record, find(name, FORMAT_INPUT), &request);
  }

  // Differs from read in that no format is looked up and the context keeps the zero it got from
  // the braces.
  uint32_t readNumber(const std::string& text, double* value) {
    ConversionRequest request{};
    request.textLength = request.textLength2 = static_cast<uint32_t>(text.size());
    request.text = text.data();
    request.result = value;
    request.resultSize = 8;
    return (hostCall<0, 305>)(record, &request);
  }
};

TEST_F(Formats, RoundTripTable) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  };
  // DATE counts days from 1970-01-01, TIME counts seconds, and DATETIME counts seconds from the
  // same day. For 2026-12-22T13:48:31 that is 20809 * 86400 + 49711 = 1797947311, where 49711 = 13
  // * 3600 + 48 * 60 + 31. TIME is a span rather than a time of day, so it may pass 24 hours or be
  // negative.
  const Case cases[] = {
      {"DATE    ", 0, "1970-01-01"},
      {"DATE    ", 20809, "2026-12-22"},
      {"DATE    ", -1, "1969-12-31"},
      {"DATE    ", 11016, "2000-02-29"},
      {"DATE    ", -719528, "0000-01-01"},
      {"DATE    ", 2932896, "9999-12-31"},
      {"TIME    ", 0, "00:00:00"},
      {"TIME    ", 49711, "13:48:31"},
      {"TIME    ", 86399, "23:59:59"},
      {"TIME    ", 360000, "100:00:00"},
      {"TIME    ", -3600, "-01:00:00"},
      {"DATETIME", 0, "1970-01-01T00:00:00"},
      {"DATETIME", 1797947311, "2026-12-22T13:48:31"},
      {"DATETIME", -1, "1969-12-31T23:59:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + c.text);
    uint32_t status = 1;
    EXPECT_EQ(format(c.format, c.value, &status), c.text);
    EXPECT_EQ(status, 0u);
    // No row expects 12345, so a read that reports success without storing anything still fails
    // the comparison.
    double back = 12345;
    ASSERT_EQ(read(c.format, c.text, &back), 0u);
    EXPECT_EQ(back, c.value);
  }
  // Fractions go towards the earlier instant.
  EXPECT_EQ(format("DATETIME", 1.75), "1970-01-01T00:00:01");
  // Half a day before the epoch rounds down to day -1. Cutting towards zero would give day 0,
  // 1970-01-01.
  EXPECT_EQ(format("DATE    ", -0.5), "1969-12-31");
  EXPECT_EQ(format("DATETIME", -0.5), "1969-12-31T23:59:59");
  EXPECT_EQ(format("TIME    ", -0.5), "-00:00:01");
  // A span of 9e15 seconds fills the nineteen characters; with its sign it no longer fits.
  EXPECT_EQ(format("TIME    ", 9.0e15), "2500000000000:00:00");
  uint32_t status = 0;
  // The span alone takes 13 hour digits and 6 more characters, 19 in all, so the minus sign would
  // be the twentieth. The field is filled with asterisks rather than cut.
  EXPECT_EQ(format("TIME    ", -9.0e15, &status), std::string(19, '*'));
  EXPECT_EQ(status, ZEB_FORMAT_FAILED);
}

TEST_F(Formats, MissingValueAndRefusals) {
  // The missing value formats as blanks and reads back from an empty or blank text.
  char field[20] = {};
  // Called directly because the format helper strips leading blanks, which would hide whether all
  // nineteen were written.
  EXPECT_EQ((hostCall<30, 8>)(record, hostMissingValue(), FORMAT_WIDTH, 0u, find("DATETIME", FORMAT_OUTPUT), field), 0u);
  EXPECT_EQ(std::string(field, 19), std::string(19, ' '));
  for (const char* name : {"DATE    ", "TIME    ", "DATETIME"}) {
    for (const char* text : {"", "   "}) {
      double value = 0;
      ASSERT_EQ(read(name, text, &value), 0u);
      EXPECT_TRUE(isHostMissing(value));
    }
  }
  uint32_t status = 0;
  EXPECT_EQ(format("DATE    ", 2932897, &status), std::string(19, '*'));   // year 10000
  EXPECT_EQ(status, ZEB_FORMAT_FAILED);
  format("TIME    ", HUGE_VAL, &status);
  EXPECT_EQ(status, ZEB_FORMAT_FAILED);
  char narrow[8] = {};
  // The asterisks fill the width that was asked for, here 5, not the usual nineteen.
  EXPECT_EQ((hostCall<30, 8>)(record, 0.0, 5u, 0u, find("DATE    ", FORMAT_OUTPUT), narrow), ZEB_FORMAT_FAILED);
  EXPECT_EQ(std::string(narrow, 5), "*****");

  struct Bad {
    const char* format;
    const char* text;
  };
  // The rows cover a leap day in a common year, month 13, a two-digit year, trailing text, minute
  // 60, hours alone, a date without its time, hour 24 and a wrong separator. Hour 24 is refused in
  // a DATETIME although TIME accepts 100:00:00.
  const Bad bad[] = {
      {"DATE    ", "2026-02-29"}, {"DATE    ", "2026-13-01"}, {"DATE    ", "26-12-22"},
      {"DATE    ", "2026-12-22x"}, {"TIME    ", "12:60:00"},  {"TIME    ", "12"},
      {"DATETIME", "2026-12-22"}, {"DATETIME", "2026-12-22T24:00:00"}, {"DATETIME", "2026-12-22X13:48:31"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    double value = 7;
    EXPECT_EQ(read(b.format, b.text, &value), ZEB_INVALID_NUMERIC);
    EXPECT_EQ(value, 7);   // untouched
  }
  // The forms the informats accept beside the written ones.
  double value = 0;
  // Outer blanks, a blank in place of the T, a fraction and a closing Z are all accepted. The Z
  // does not shift the result: it is the table's 1797947311 plus 0.5.
  ASSERT_EQ(read("DATETIME", " 2026-12-22 13:48:31.5Z ", &value), 0u);
  EXPECT_EQ(value, 1797947311.5);
  // Seconds may be left out: 13 * 3600 + 48 * 60 = 49680.
  ASSERT_EQ(read("TIME    ", "13:48", &value), 0u);
  EXPECT_EQ(value, 49680);

  const HostFormat* none = nullptr;
  EXPECT_EQ((hostCall<30, 27>)(record, record->hostContext, "MONEY   ", 8u, FORMAT_OUTPUT, 0u, &none), ZEB_BAD_ARGUMENT);
  EXPECT_EQ((hostCall<30, 27>)(record, record->hostContext, "DATE    ", 8u, 99u, 0u, &none), ZEB_BAD_ARGUMENT);
  const HostFormat* lower = nullptr;   // any case, padding optional
  EXPECT_EQ((hostCall<30, 27>)(record, record->hostContext, "date", 4u, FORMAT_OUTPUT, 0u, &lower), 0u);
  // The pointers are compared, so both spellings must lead to the same format object, not to equal
  // copies.
  EXPECT_EQ(lower, find("DATE    ", FORMAT_OUTPUT));
}

TEST_F(Formats, ResizeThroughAnyAllocator) {
  MemoryPool* pool = record->defaultPool;
  void* block = nullptr;
  // The arguments after the block's address are its old size and its new size. The caller keeps
  // track of the size and must pass the current one at each step.
  ASSERT_EQ((hostCall<30, 34>)(record, pool, &block, 0u, 20u, 0u), 0u);   // a null block allocates
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "2026-12-22", 11);
  // Shrinking to 10 drops the NUL that was copied as the eleventh byte, so later checks build the
  // string with an explicit length.
  ASSERT_EQ((hostCall<30, 34>)(record, pool, &block, 20u, 10u, 0u), 0u);
  EXPECT_EQ(std::string(static_cast<char*>(block), 10), "2026-12-22");
  ASSERT_EQ((hostCall<30, 34>)(record, pool, &block, 10u, 40000u, 0u), 0u);
  EXPECT_EQ(std::string(static_cast<char*>(block), 10), "2026-12-22");
  EXPECT_EQ(static_cast<char*>(block)[39999], 0);   // the new part is zero-filled
  void* kept = block;
  // Makes the next allocation fail. The setting is put back to 0 straight after the call so that
  // the later resizes can succeed.
  zebFailAllocation(host, 1);
  EXPECT_EQ((hostCall<30, 34>)(record, pool, &block, 40000u, 80000u, 0u), ZEB_NO_MEMORY);
  zebFailAllocation(host, 0);
  EXPECT_EQ(block, kept);   // unchanged on failure
  // Filling up to the last old byte makes the border visible: 39999 must still hold 'y' and 40000
  // must be zero.
  std::memset(static_cast<char*>(block) + 10, 'y', 40000 - 10);   // a large block grown again: kept, zero beyond
  ASSERT_EQ((hostCall<30, 34>)(record, pool, &block, 40000u, 90000u, 0u), 0u);
  EXPECT_EQ(std::string(static_cast<char*>(block), 10), "2026-12-22");
  EXPECT_EQ(static_cast<char*>(block)[39999], 'y');
  EXPECT_EQ(static_cast<char*>(block)[40000], 0);
  EXPECT_EQ(static_cast<char*>(block)[89999], 0);
  ASSERT_EQ((hostCall<30, 34>)(record, pool, &block, 90000u, 40000u, 0u), 0u);
  // A new size of 0 releases the block and sets the caller's pointer to null.
  ASSERT_EQ((hostCall<30, 34>)(record, pool, &block, 40000u, 0u, 0u), 0u);
  EXPECT_EQ(block, nullptr);
}

// An allocator that is none of the host's pools: the block moves through its own allocate and release, and
// every block it gave is released exactly once with its size.
TEST_F(Formats, ResizeThroughAForeignAllocator) {
  // Deriving from MemoryPool lets the callbacks, which capture nothing, get back to the counter
  // from the pool pointer they are given.
  struct Counting : MemoryPool {
    // Bytes handed out minus bytes given back. Being signed, it goes negative instead of wrapping
    // if too much is released.
    int64_t live = 0;
  };
  Counting counting{};
  counting.allocate = [](MemoryPool* pool, uint32_t size, uint32_t flags) -> void* {
    // The zero flag has to be honoured here, since malloc leaves the memory's contents undefined.
    void* block = (flags & POOL_ZERO) != 0 ? std::calloc(1, size) : std::malloc(size);
    if (block != nullptr) static_cast<Counting*>(pool)->live += size;
    return block;
  };
  counting.release = [](MemoryPool* pool, void* block, uint32_t size, uint32_t) -> uint32_t {
    std::free(block);
    // Subtracts the size the caller states, so a release with a wrong size leaves the count off.
    static_cast<Counting*>(pool)->live -= size;
    return 0;
  };
  void* block = nullptr;
  ASSERT_EQ((hostCall<30, 34>)(record, &counting, &block, 0u, 8u, 0u), 0u);
  std::memcpy(block, "abcdefgh", 8);
  ASSERT_EQ((hostCall<30, 34>)(record, &counting, &block, 8u, 70000u, 0u), 0u);
  EXPECT_EQ(std::string(static_cast<char*>(block), 8), "abcdefgh");
  EXPECT_EQ(static_cast<char*>(block)[69999], 0);
  ASSERT_EQ((hostCall<30, 34>)(record, &counting, &block, 70000u, 3u, 0u), 0u);
  EXPECT_EQ(std::string(static_cast<char*>(block), 3), "abc");
  // The count runs 8, 70000, 3. A shrink that kept the old block would leave 70000 here, so even
  // shrinking has to move to a new block.
  EXPECT_EQ(counting.live, 3);
  ASSERT_EQ((hostCall<30, 34>)(record, &counting, &block, 3u, 0u, 0u), 0u);
  EXPECT_EQ(counting.live, 0);
}

TEST_F(Formats, ShortestFractionDigitsTable) {
  struct Case {
    double value;
    const char* integer;
    const char* fraction;
  };
  // Zeros right after the point are kept because they hold place, as in 1e-7. Near 1e15
  // neighbouring doubles are 0.125 apart, so ".2" is already enough to identify 0.25. The literal
  // 9007199254740993 has no double of its own and becomes the even neighbour ending in 992.
  const Case cases[] = {
      {0.1, "0", "1"},
      {1.0 / 3, "0", "3333333333333333"},
      {2.0 / 3, "0", "6666666666666666"},   // rounded at the sixteenth digit
      {1e-7, "0", "0000001"},
      {123456789.125, "123456789", "125"},
      {-12.5, "12", "5"},                    // digits of the magnitude; the caller writes the sign
      {0.0, "0", ""},
      {8.0, "8", ""},
      {1e-17, "0", ""},                      // no 16-digit form: rounded to zeros, dropped
      {1e15 + 0.25, "1000000000000000", "2"},
      {9007199254740993.0, "9007199254740992", ""},
      {1e20, "100000000000000000000", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.integer + std::string(".") + c.fraction);
    char integer[NUMBER_DIGITS_CAPACITY];
    uint32_t count = (hostCall<0, 295>)(record, c.value, integer, NUMBER_DIGITS_CAPACITY);
    EXPECT_EQ(std::string(integer, count), c.integer);
    char fraction[FRACTION_DIGITS_MAX];
    uint32_t digits = 99;
    ASSERT_EQ((hostCall<0, 292>)(record, c.value, FRACTION_DIGITS_MAX, fraction, FRACTION_DIGITS_MAX, &digits), 0u);
    std::string f(fraction, digits);
    EXPECT_EQ(f, c.fraction);
    // What the digits say reads back as the value whenever a 16-digit form exists.
    if (c.value != 1e-17 && c.value != 2.0 / 3) {
      double back = 0;
      // With no fraction digits the point is left out too. The digits carry no sign, so the result
      // is compared with the magnitude.
      ASSERT_EQ(readNumber(std::string(c.integer) + (f.empty() ? "" : "." + f), &back), 0u);
      EXPECT_EQ(back, std::fabs(c.value));
    }
  }
  uint32_t digits = 0;
  char fraction[16];
  EXPECT_EQ((hostCall<0, 292>)(record, hostMissingValue(), 16u, fraction, 16u, &digits), ZEB_FORMAT_FAILED);
  // 0.5 needs a single digit, yet 8 bytes are refused: the target is measured against the 16
  // digits allowed, not against those needed.
  EXPECT_EQ((hostCall<0, 292>)(record, 0.5, 16u, fraction, 8u, &digits), ZEB_TARGET_TOO_SMALL);
  char largest[NUMBER_DIGITS_CAPACITY];
  ASSERT_EQ((hostCall<0, 295>)(record, 1.7976931348623157e308, largest, NUMBER_DIGITS_CAPACITY), 309u);
  EXPECT_EQ(std::string(largest, 18), "179769313486231570");   // every digit of the exact integer
  // The last nine of the 309 digits, at indexes 300 to 308.
  EXPECT_EQ(std::string(largest + 300, 9), "124858368");
  char integer[4];
  EXPECT_EQ((hostCall<0, 295>)(record, 0.25, integer, 4u), 1u);   // below one: the digit 0
  EXPECT_EQ(integer[0], '0');
  // The '0' from the call before serves as the marker that shows the buffer was left alone.
  EXPECT_EQ((hostCall<0, 295>)(record, 12345.0, integer, 4u), 5u);   // too small: the count, nothing written
  EXPECT_EQ(integer[0], '0');
}

// The digits against printf's correctly rounded forms: the integer digits are %.0f of the integer part, the
// fraction digits those of the least precision n <= 16 whose %.nf reads back as the value (at 16 when none
// does), without trailing zeros. Over the edges and a sweep of bit patterns across the exponents.
TEST_F(Formats, DigitsAgreeWithPrintf) {
  auto integerReference = [](double value) {
    char buffer[400];
    // The fraction is cut off first because %.0f rounds: 9.5 would print as "10", while its
    // integer digits are "9".
    int n = std::snprintf(buffer, sizeof buffer, "%.0f", std::trunc(std::fabs(value)));
    return std::string(buffer, static_cast<size_t>(n));
  };
  auto fractionReference = [](double value) {
    const double magnitude = std::fabs(value);
    char buffer[400];
    std::string digits;
    // For 0.5, precision 0 gives "0", which does not read back, and precision 1 gives "0.5", which
    // does, leaving "5". If no precision matches, the text from precision 16 stays in digits.
    for (int precision = 0; precision <= 16; ++precision) {
      int n = std::snprintf(buffer, sizeof buffer, "%.*f", precision, magnitude);
      digits.assign(buffer, static_cast<size_t>(n));
      if (std::strtod(buffer, nullptr) == magnitude) break;
    }
    size_t dot = digits.find('.');
    // A whole number already matches at precision 0, whose text has no point, so the fraction is
    // empty.
    digits = dot == std::string::npos ? std::string() : digits.substr(dot + 1);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return digits;
  };
  // Chosen around the borders of the double format: the last halves below 2^52, the whole numbers
  // around 2^53, the neighbours of 2^64, and the largest and smallest magnitudes.
  std::vector<double> values = {
      0.0, -0.0, 0.1, -0.1, 1.0 / 3, 0.5, 0.999999999999999, 0.9999999999999999, 1 - 1e-17, 9.5, 123.456,
      1e15, 1e16, 1e16 - 2, 1e16 + 2, 9999999999999998.0, 4503599627370495.5, 4503599627370496.5,
      9007199254740991.0, 9007199254740992.0, 9007199254740993.0, 18446744073709549568.0, 18446744073709551616.0,
      18446744073709555712.0, 1e300, 1.7976931348623157e308, 5e-324, 2.2250738585072014e-308, 1e-5, 0.000123,
      2147483647.5, -2147483648.25, 0.05, 0.15, 0.25, 0.35, 1.005, 100.0 / 7,
  };
  // A fixed start gives the same values on every run. It must not be zero, because the shifts and
  // xors below would then yield zero forever.
  uint64_t bits = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    bits ^= bits << 13;
    bits ^= bits >> 7;
    bits ^= bits << 17;
    // Exponents from 2^-60 to 2^70, where fractions and the integer ranges of both paths meet.
    const uint64_t exponent = 1023 - 60 + (bits >> 52) % 131;
    double value = 0;
    // Keeps the random sign and the 52 fraction bits and puts the chosen exponent between them, so
    // no infinity or NaN can arise.
    const uint64_t pattern = (bits & 0x800FFFFFFFFFFFFFull) | (exponent << 52);
    std::memcpy(&value, &pattern, sizeof value);
    values.push_back(value);
    if (i % 4 == 0) values.push_back(std::round(value * 1000) / 1000);   // few fraction digits
    // Binary fractions of 1 to 20 places, whose exact decimals are short, beside integer parts up to 2^53.
    const int places = 1 + static_cast<int>(bits % 20);
    // At most 1000002 * 2^33, about 8.6e15, which stays below 2^53.
    const double whole = std::ldexp(static_cast<double>((bits >> 8) % 1000003), static_cast<int>((bits >> 40) % 34));
    // Setting the lowest bit makes the numerator odd, so the fraction needs exactly that many
    // binary places: 5 over 2^3 is 0.625. Added to a large whole part, the sum may be rounded to
    // fewer.
    values.push_back(whole + std::ldexp(static_cast<double>((bits >> 20) % (uint64_t{1} << places) | 1), -places));
  }
  for (double value : values) {
    // Hexadecimal output names the failing double exactly, which a short decimal would not.
    SCOPED_TRACE(testing::Message() << std::hexfloat << value);
    char integer[NUMBER_DIGITS_CAPACITY];
    uint32_t count = (hostCall<0, 295>)(record, value, integer, NUMBER_DIGITS_CAPACITY);
    ASSERT_EQ(std::string(integer, count), integerReference(value));
    char fraction[FRACTION_DIGITS_MAX];
    uint32_t digits = 99;
    ASSERT_EQ((hostCall<0, 292>)(record, std::fabs(value), FRACTION_DIGITS_MAX, fraction, FRACTION_DIGITS_MAX, &digits),
              0u);
    ASSERT_EQ(std::string(fraction, digits), fractionReference(value));
  }
}

TEST_F(Formats, ReadNumberTable) {
  struct Case {
    const char* text;
    uint32_t want;
    double value;
  };
  // Commas must separate groups of three, so "1,250.75" is read and "1,25" is refused. A digit on
  // one side of the point is enough, but a lone point or an empty exponent is not. Too small a
  // number becomes 0 with success, while too large a one is refused.
  const Case cases[] = {
      {"42", 0, 42},         {" -1.5E3 ", 0, -1500}, {"4e2", 0, 400},      {"+.5", 0, 0.5},
      {"1,250.75", 0, 1250.75}, {"5.", 0, 5},        {"1e-400", 0, 0},     {"0.1", 0, 0.1},
      {"", ZEB_INVALID_NUMERIC, 0}, {"  ", ZEB_INVALID_NUMERIC, 0}, {".", ZEB_INVALID_NUMERIC, 0},
      {"1e", ZEB_INVALID_NUMERIC, 0}, {"1,25", ZEB_INVALID_NUMERIC, 0}, {"4x", ZEB_INVALID_NUMERIC, 0},
      {"1e999", ZEB_INVALID_NUMERIC, 0}, {"--1", ZEB_INVALID_NUMERIC, 0}, {"1 2", ZEB_INVALID_NUMERIC, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double value = 7;
    EXPECT_EQ(readNumber(c.text, &value), c.want);
    // A refused text must leave the 7 in place, so failure never stores a partial result.
    EXPECT_EQ(value, c.want == 0 ? c.value : 7);
  }
  ConversionRequest request{};
  double value = 0;
  request.text = "1";
  request.textLength = 1;
  request.result = &value;
  // "1" is a valid number, so the refusal is for the 4-byte result and comes back as a bad
  // argument, not as an invalid numeric.
  request.resultSize = 4;
  EXPECT_EQ((hostCall<0, 305>)(record, &request), ZEB_BAD_ARGUMENT);
}

}  // namespace
