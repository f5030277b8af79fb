// Host encodings: the registry and its names (services 21/6, 21/7) and text conversion (service 0/333).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/convert.h"
#include "host/host_internal.h"
#include "support/test_host.h"

namespace {

using zebhost::convertText;
using zebhost::encodingInfoOf;
using zebhost::encodingNameOf;
using zebhost::encodingNumberOf;
using zebhost::EncodingInfo;
using Bytes = std::vector<uint8_t>;

// Checks the table of encodings the host knows, the look-up between numbers and names, and the
// conversion of text between any two of them. The same ground is covered at three levels: the
// host's internal functions, the numbered services called through a host record, and the embedding
// API. Most tests are tables of cases run by one loop, and several loops walk the registry itself,
// so a new entry is tested without a new case. Conversions that should succeed go through
// convert(), which asks for the size first and then converts into a buffer of that size.
std::vector<EncodingInfo> registryEntries() {
  size_t count = 0;
  const EncodingInfo* entries = zebhost::encodingRegistry(&count);
  return std::vector<EncodingInfo>(entries, entries + count);
}

std::vector<std::string> namesOf(const EncodingInfo& entry) {
  std::vector<std::string> names = {entry.shortName, entry.longName};
  if (entry.standardName != nullptr) names.emplace_back(entry.standardName);
  // The aliases are one string with single blanks between the names. An entry without aliases
  // needs an empty string rather than null, and a doubled blank would produce an empty name that
  // no look-up finds.
  std::string_view aliases(entry.aliases);
  while (!aliases.empty()) {
    size_t blank = aliases.find(' ');
    names.emplace_back(aliases.substr(0, blank));
    // Without a further blank, the piece just taken was the last alias, and the empty view ends
    // the loop.
    aliases = blank == std::string_view::npos ? std::string_view() : aliases.substr(blank + 1);
  }
  return names;
}

// Folds "not found" into 0, which works because no registry entry has the number 0. The tables
// below use 0 in the same sense.
uint32_t numberOf(std::string_view name) {
  uint32_t number = 0;
  return encodingNumberOf(name.data(), name.size(), &number) ? number : 0;
}

// Swaps the case of ASCII letters and leaves digits, signs and other bytes alone, so "utf-8"
// becomes "UTF-8" and "IBM037" becomes "ibm037".
std::string caseFlipped(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// The numbers the host must know: every number the parser module and the code-page tables name.
std::set<uint32_t> expectedNumbers() {
  // The numbers have gaps, and 77, 94 and 107 are among them. Later tests use 94 as their unknown
  // number, so they need another one if 94 is ever added to the registry.
  std::set<uint32_t> numbers = {20, 161, 163, 164, 170};
  auto range = [&](uint32_t first, uint32_t last) {
    for (uint32_t n = first; n <= last; ++n) numbers.insert(n);
  };
  range(24, 27);
  range(28, 76);
  range(78, 93);
  range(95, 106);
  range(108, 116);
  range(173, 202);
  return numbers;
}

// ---------------------------------------------------------------------------------------------
// Registry and names

TEST(EncodingRegistry, KnowsExactlyTheHostNumbers) {
  std::set<uint32_t> expected = expectedNumbers();
  for (uint32_t n = 0; n < 512; ++n) {
    SCOPED_TRACE(n);
    bool known = expected.count(n) != 0;
    EXPECT_EQ(encodingInfoOf(n) != nullptr, known);
    EXPECT_EQ(encodingNameOf(n, ENC_FORM_SHORT) != nullptr, known);
  }
  EXPECT_EQ(encodingInfoOf(0xFFFFFFFFu), nullptr);
  // The loop asks only for numbers below 512. The equal count also rules out an entry beyond that
  // range and an entry listed twice.
  EXPECT_EQ(registryEntries().size(), expected.size());
}

TEST(EncodingRegistry, NamesFitTheBuffersCallersUse) {
  for (const EncodingInfo& entry : registryEntries()) {
    SCOPED_TRACE(entry.number);
    const char* shortName = encodingNameOf(entry.number, ENC_FORM_SHORT);
    const char* longName = encodingNameOf(entry.number, ENC_FORM_LONG);
    const char* standardName = encodingNameOf(entry.number, ENC_FORM_STANDARD);
    ASSERT_NE(shortName, nullptr);
    ASSERT_NE(longName, nullptr);
    EXPECT_GT(std::strlen(shortName), 0u);
    EXPECT_LT(std::strlen(shortName), 12u);   // a 12-byte buffer with its NUL
    EXPECT_LT(std::strlen(longName), 32u);
    // A standard name is optional, so only one that exists has to fit, while the short and the
    // long name are required of every entry.
    if (standardName != nullptr) {
      EXPECT_LT(std::strlen(standardName), 32u);
    }
  }
}

// Also rejects a name shared by two numbers: one of them would map to the other.
TEST(EncodingRegistry, EveryNameAndAliasMapsBackToItsNumber) {
  for (const EncodingInfo& entry : registryEntries()) {
    for (const std::string& name : namesOf(entry)) {
      SCOPED_TRACE(name);
      EXPECT_EQ(numberOf(name), entry.number);
      // Flipping the case of the registry's own spelling shows that the look-up ignores case
      // whichever way the name is stored.
      EXPECT_EQ(numberOf(caseFlipped(name)), entry.number);
    }
    // The round trip the parser module makes for the session encoding: form 2 name, then its number.
    EXPECT_EQ(numberOf(encodingNameOf(entry.number, ENC_FORM_SHORT)), entry.number);
  }
}

// Also fixes what a name without a byte order means: "UTF-16" and "UCS-2" give 25, the same as
// "UTF-16BE", and "UTF-32" and "UCS-4" give 27, the same as "utf-32be".
TEST(EncodingRegistry, WellKnownNamesMapToTheirNumbers) {
  struct Case {
    const char* name;
    uint32_t number;
  };
  const Case cases[] = {
      {"utf-8", 20},           {"UTF8", 20},          {"UTF-16", 25},         {"utf-16le", 24},
      {"UTF-16BE", 25},        {"UCS-2", 25},         {"ISO-10646-UCS-2", 25}, {"UCS-4", 27},
      {"UTF-32", 27},          {"UTF-32LE", 26},      {"utf-32be", 27},       {"US-ASCII", 28},
      {"ascii", 28},           {"ISO-8859-1", 29},    {"latin1", 29},         {"L1", 29},
      {"iso_8859-1", 29},      {"ISO-8859-2", 30},    {"latin2", 30},         {"ISO-8859-15", 40},
      {"windows-1250", 60},    {"windows-1252", 62},  {"CP1252", 62},         {"windows-1258", 68},
      {"macintosh", 69},       {"mac", 69},           {"IBM437", 41},         {"hp-roman8", 114},
      {"IBM037", 78},          {"cp037", 78},         {"EBCDIC-CP-US", 78},   {"IBM278", 81},
      {"IBM1047", 97},         {"IBM01140", 183},     {"IBM01141", 184},      {"ebcdic-de-273+euro", 184},
      {"IBM01148", 191},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(numberOf(c.name), c.number);
  }
}

// Several numbers can describe nearly the same code page, but a standard name has to lead to one
// number, so the others have no such name. ISO-8859-1 belongs to 29, and its variants 53 and 115
// must not claim it.
TEST(EncodingRegistry, StandardNamesBelongToOneNumberOfASharedCodePage) {
  struct Case {
    uint32_t number;
    const char* standardName;   // null: none
  };
  const Case cases[] = {
      {20, "UTF-8"},        {24, "UTF-16LE"},      {25, "UTF-16BE"},     {26, "UTF-32LE"},
      {27, "UTF-32BE"},     {29, "ISO-8859-1"},    {62, "windows-1252"}, {68, "windows-1258"},
      {69, "macintosh"},    {78, "IBM037"},        {184, "IBM01141"},    {161, nullptr},
      {170, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const char* name = encodingNameOf(c.number, ENC_FORM_STANDARD);
    if (c.standardName == nullptr) {
      EXPECT_EQ(name, nullptr);
    } else {
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, c.standardName);
    }
  }
  // The variants of a shared code page have names of their own.
  for (uint32_t variant : {53u, 115u, 54u, 116u, 99u, 173u}) {
    SCOPED_TRACE(variant);
    for (uint32_t form : {ENC_FORM_SHORT, ENC_FORM_LONG, ENC_FORM_STANDARD}) {
      const char* name = encodingNameOf(variant, form);
      // A variant may lack a name of some form. A name it does have must lead back to the variant
      // and not to the page it is derived from.
      if (name != nullptr) {
        EXPECT_EQ(numberOf(name), variant);
      }
    }
  }
}

// Blanks, tabs and NULs around a name are skipped, but a blank inside it is not, so "u tf-8" stays
// unknown. The case with a NUL gives its length of 6, because a view made from the literal alone
// would end before the NUL.
TEST(EncodingRegistry, LookUpIgnoresBlanksAndRejectsUnknownText) {
  struct Case {
    std::string_view text;
    uint32_t number;   // 0: unknown
  };
  const Case cases[] = {
      {"  utf-8", 20},
      {"utf-8 \t", 20},
      {std::string_view("utf-8\0", 6), 20},
      {"utf-8x", 0},
      {"utf", 0},
      {"", 0},
      {"   ", 0},
      {"u tf-8", 0},
      {"62", 0},   // numbers are the callers' business
      {"x-this-name-is-far-longer-than-any-name-the-registry-holds-at-all", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(numberOf(c.text), c.number);
  }
  uint32_t number = 99;
  EXPECT_FALSE(encodingNumberOf(nullptr, 0, &number));
  // A failed look-up leaves the caller's number as it was.
  EXPECT_EQ(number, 99u);
}

TEST(EncodingRegistry, LineEndVariantsNameAnEbcdicBasePage) {
  std::set<uint32_t> bases;
  for (const EncodingInfo& entry : registryEntries()) {
    // A base number of 0 marks an entry that is not a line-end variant.
    if (entry.baseNumber == 0) continue;
    SCOPED_TRACE(entry.number);
    const EncodingInfo* base = encodingInfoOf(entry.baseNumber);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->family, zebhost::ENC_FAMILY_EBCDIC_PAGE);
    // The base may not be a variant itself, so one step always reaches the real page.
    EXPECT_EQ(base->baseNumber, 0u);
    EXPECT_TRUE(bases.insert(entry.baseNumber).second) << "two variants of one page";
  }
  EXPECT_EQ(bases.size(), 32u);
  // The pair shows what such a variant is: page 78 reads 0x25 as U+000A and 0x15 as U+0085, while
  // 173 reads 0x15 as U+000A. The conversion table below tests both.
  EXPECT_EQ(encodingInfoOf(173)->baseNumber, 78u);
  EXPECT_EQ(encodingInfoOf(193)->baseNumber, 184u);
  EXPECT_EQ(bases.count(92), 0u);
}

// ---------------------------------------------------------------------------------------------
// Conversion

struct Converted {
  uint32_t status;
  Bytes bytes;
  // The size convertText reported for the whole result, or 0 when the size query already failed.
  uint32_t needed;
};

// Converts with a buffer of exactly the needed size, after asking for that size with (null, 0).
Converted convert(const Bytes& source, uint32_t from, uint32_t to) {
  uint32_t length = 0;
  uint32_t needed = 0;
  uint32_t status = convertText(source.data(), static_cast<uint32_t>(source.size()), from, nullptr, &length, to,
                                &needed);
  // A size query normally ends in ZEB_TARGET_TOO_SMALL. It ends in ZEB_OK when nothing has to be
  // written, as with an empty source. Any other status is a real failure and goes back to the
  // test.
  if (status != ZEB_OK && status != ZEB_TARGET_TOO_SMALL) return {status, {}, 0};
  if (status == ZEB_TARGET_TOO_SMALL) {
    EXPECT_EQ(length, needed);
  }
  // Exactly as large as reported: a size reported too low makes the second call fail, and one
  // reported too high shows in the written length.
  Bytes target(needed);
  uint32_t written = needed;
  uint32_t again = 0;
  status = convertText(source.data(), static_cast<uint32_t>(source.size()), from, target.data(), &written, to,
                       &again);
  EXPECT_EQ(status, ZEB_OK);
  EXPECT_EQ(written, needed);
  EXPECT_EQ(again, needed);
  target.resize(written);
  return {status, target, needed};
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes allBytes() {
  Bytes bytes(256);
  for (uint32_t i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

// Both ends are included, so range(0, 0x9F) gives 160 bytes. The counter is wider than a byte and
// can therefore pass a last value of 0xFF.
Bytes range(uint32_t first, uint32_t last) {
  Bytes bytes;
  for (uint32_t i = first; i <= last; ++i) bytes.push_back(static_cast<uint8_t>(i));
  return bytes;
}

// A UTF-8 text with characters of every length, the BMP's last one and the largest scalar value.
const Bytes MULTILINGUAL = bytesOf("A\x7F \xC2\x80\xC3\xA9\xDF\xBF \xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF "
                                   "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");

// Sends each text into five Unicode forms and back. For the pages tested with every byte, this
// also proves that no two bytes share a character, since the way back could return only one of
// them.
TEST(ConvertText, RoundTripsThroughEveryUnicodeForm) {
  struct Case {
    const char* name;
    Bytes text;
    uint32_t encoding;
  };
  // The US-ASCII case stops at 0x9F because higher bytes need not have a character there: 0xE9 is
  // refused in the failure table below.
  const Case cases[] = {
      {"Windows-1252, every byte", allBytes(), ENC_WINDOWS_1252},
      {"ISO 8859-1, every byte", allBytes(), 29},
      {"US-ASCII with C1", range(0, 0x9F), 28},
      {"ISO 8859-1 S/Z caron variant, every byte", allBytes(), 53},
      {"ISO 8859-1 box-drawing variant, every byte", allBytes(), 115},
      {"UTF-8 of every length", MULTILINGUAL, ENC_UTF8},
  };
  for (const Case& c : cases) {
    for (uint32_t middle : {ENC_UTF8, ENC_UTF16LE, ENC_UTF16BE, ENC_UCS4LE, ENC_UCS4BE}) {
      SCOPED_TRACE(std::string(c.name) + " via " + std::to_string(middle));
      Converted there = convert(c.text, c.encoding, middle);
      ASSERT_EQ(there.status, ZEB_OK);
      Converted back = convert(there.bytes, middle, c.encoding);
      ASSERT_EQ(back.status, ZEB_OK);
      EXPECT_EQ(back.bytes, c.text);
    }
  }
}

// Compares with literal bytes, because a round trip would not notice a mistake that both
// directions make alike, such as a swapped byte order.
TEST(ConvertText, ProducesTheExactBytesOfEachForm) {
  struct Case {
    const char* name;
    Bytes source;
    uint32_t from;
    uint32_t to;
    Bytes want;
  };
  // In the supplementary cases, the bytes F0 9F 98 80 are U+1F600. Less 0x10000 that is 0xF600,
  // whose upper ten bits are 0x3D and lower ten 0x200, which gives the surrogates 0xD83D and
  // 0xDE00. The two UTF-16 forms differ only in the byte order within each unit. A byte-order mark
  // is neither dropped nor used to choose the order; it is converted like any other character.
  const Case cases[] = {
      {"euro from Windows-1252", {0x80}, ENC_WINDOWS_1252, ENC_UTF8, {0xE2, 0x82, 0xAC}},
      {"undefined 1252 byte is its C1 control", {0x81, 0x8D, 0x8F, 0x90, 0x9D}, ENC_WINDOWS_1252, ENC_UTF16BE,
       {0x00, 0x81, 0x00, 0x8D, 0x00, 0x8F, 0x00, 0x90, 0x00, 0x9D}},
      {"1252 punctuation", {0x93, 0x9F}, ENC_WINDOWS_1252, ENC_UTF16BE, {0x20, 0x1C, 0x01, 0x78}},
      {"euro into Windows-1252", {0xE2, 0x82, 0xAC}, ENC_UTF8, ENC_WINDOWS_1252, {0x80}},
      {"Latin-1 byte", {0xE9}, 29, ENC_UTF8, {0xC3, 0xA9}},
      {"S caron variant", {0xD0, 0xFE}, 53, ENC_UTF16BE, {0x01, 0x60, 0x01, 0x7E}},
      {"box drawing variant", {0x82, 0x9F}, 115, ENC_UTF16BE, {0x25, 0x02, 0x25, 0x5D}},
      {"supplementary to UTF-16LE", {0xF0, 0x9F, 0x98, 0x80}, ENC_UTF8, ENC_UTF16LE, {0x3D, 0xD8, 0x00, 0xDE}},
      {"supplementary to UTF-16BE", {0xF0, 0x9F, 0x98, 0x80}, ENC_UTF8, ENC_UTF16BE, {0xD8, 0x3D, 0xDE, 0x00}},
      {"supplementary to UCS-4LE", {0xF0, 0x9F, 0x98, 0x80}, ENC_UTF8, ENC_UCS4LE, {0x00, 0xF6, 0x01, 0x00}},
      {"supplementary to UCS-4BE", {0xF0, 0x9F, 0x98, 0x80}, ENC_UTF8, ENC_UCS4BE, {0x00, 0x01, 0xF6, 0x00}},
      {"UTF-16LE to UTF-8", {0x41, 0x00, 0xAC, 0x20}, ENC_UTF16LE, ENC_UTF8, {0x41, 0xE2, 0x82, 0xAC}},
      {"byte-order mark is a character", {0xFE, 0xFF, 0x00, 0x41}, ENC_UTF16BE, ENC_UTF8, {0xEF, 0xBB, 0xBF, 0x41}},
      {"UCS-4LE to UCS-4BE", {0x00, 0xF6, 0x01, 0x00}, ENC_UCS4LE, ENC_UCS4BE, {0x00, 0x01, 0xF6, 0x00}},
      {"NUL survives", {0x00}, ENC_UTF8, ENC_WINDOWS_1252, {0x00}},
      {"IBM 864 percent is Arabic", {0x25}, 47, ENC_UTF16BE, {0x06, 0x6A}},
      {"IBM 437 control swap", {0x1A, 0x1C, 0x7F}, 41, ENC_UTF8, {0x1C, 0x7F, 0x1A}},
      {"Roman-8 0x60 is a quote", {0x60}, 114, ENC_UTF16BE, {0x20, 0x18}},
      {"170 below 0x64 is ASCII", {0x63}, 170, ENC_UTF8, {0x63}},
      {"ISO 8859-2 high half", {0xA1, 0xE9}, 30, ENC_UTF16BE, {0x01, 0x04, 0x00, 0xE9}},
      {"e acute into ISO 8859-2", {0xC3, 0xA9}, ENC_UTF8, 30, {0xE9}},
      {"EBCDIC 037 letters and its line end", {0xC1, 0x81, 0x25, 0x15}, 78, ENC_UTF16BE,
       {0x00, 0x41, 0x00, 0x61, 0x00, 0x0A, 0x00, 0x85}},
      {"into IBM 1141 the euro", {0xE2, 0x82, 0xAC}, ENC_UTF8, 184, {0x9F}},
      {"line-end variant 173", {0x15}, 173, ENC_UTF8, {0x0A}},
      {"empty source", {}, ENC_UTF8, ENC_UTF16LE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Converted result = convert(c.source, c.from, c.to);
    ASSERT_EQ(result.status, ZEB_OK);
    EXPECT_EQ(result.bytes, c.want);
  }
}

TEST(ConvertText, AsciiTextPassesBetweenEveryAsciiBasedPageAndWindows1252) {
  // The text has no percent sign: page 47 reads 0x25 as U+066A, so it could not pass through that
  // page unchanged. Anything added here must mean the same in every page of the family.
  const Bytes text =
      bytesOf("<?xml version=\"1.0\"?>\r\n<a b='c'>Text 0123456789 &amp; [more]; {x|y} ~^_ #@$!\t</a>\n");
  for (const EncodingInfo& entry : registryEntries()) {
    // Number 170 has no characters from 0x64 on, and the text is full of higher bytes, such as "x"
    // at 0x78.
    if (entry.family != zebhost::ENC_FAMILY_ASCII_PAGE || entry.number == 170) continue;
    SCOPED_TRACE(entry.number);
    Converted there = convert(text, entry.number, ENC_WINDOWS_1252);
    ASSERT_EQ(there.status, ZEB_OK);
    EXPECT_EQ(there.bytes, text);
    Converted back = convert(text, ENC_WINDOWS_1252, entry.number);
    ASSERT_EQ(back.status, ZEB_OK);
    EXPECT_EQ(back.bytes, text);
  }
}

// The statuses separate four causes. Malformed input breaks the rules of the source encoding, and
// no mapping means a character that one of the two sides lacks. Unsupported is a number the
// registry lists but cannot convert, and an unknown number is not in the registry at all.
TEST(ConvertText, FailsRatherThanLoseOrMisreadACharacter) {
  struct Case {
    const char* name;
    Bytes source;
    uint32_t from;
    uint32_t to;
    uint32_t want;
  };
  // The boundary cases lie just past what is allowed: F4 90 80 80 would be 0x110000, one above the
  // highest code point, and E0 9F BF would be U+07FF, which fits in two bytes. Converting an
  // encoding into itself does not skip these checks, as the last two malformed cases show.
  const Case cases[] = {
      // malformed sources
      {"UTF-8 overlong NUL", {0xC0, 0x80}, ENC_UTF8, ENC_UTF16LE, ZEB_MALFORMED_INPUT},
      {"UTF-8 overlong 3-byte", {0xE0, 0x9F, 0xBF}, ENC_UTF8, ENC_UTF16LE, ZEB_MALFORMED_INPUT},
      {"UTF-8 overlong 4-byte", {0xF0, 0x8F, 0xBF, 0xBF}, ENC_UTF8, ENC_UTF16LE, ZEB_MALFORMED_INPUT},
      {"UTF-8 encoded surrogate", {0xED, 0xA0, 0x80}, ENC_UTF8, ENC_UTF16LE, ZEB_MALFORMED_INPUT},
      {"UTF-8 above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, ENC_UTF8, ENC_UTF16LE, ZEB_MALFORMED_INPUT},
      {"UTF-8 lead F5", {0xF5, 0x80, 0x80, 0x80}, ENC_UTF8, ENC_UTF16LE, ZEB_MALFORMED_INPUT},
      {"UTF-8 lone continuation", {0x41, 0x80}, ENC_UTF8, ENC_UTF16LE, ZEB_MALFORMED_INPUT},
      {"UTF-8 cut at the end", {0x41, 0xE2, 0x82}, ENC_UTF8, ENC_UTF16LE, ZEB_MALFORMED_INPUT},
      {"UTF-8 continuation missing", {0xE2, 0x41, 0x41}, ENC_UTF8, ENC_UTF16LE, ZEB_MALFORMED_INPUT},
      {"UTF-16 odd length", {0x41, 0x00, 0x42}, ENC_UTF16LE, ENC_UTF8, ZEB_MALFORMED_INPUT},
      {"UTF-16 high surrogate at the end", {0x00, 0x41, 0xD8, 0x3D}, ENC_UTF16BE, ENC_UTF8, ZEB_MALFORMED_INPUT},
      {"UTF-16 lone low surrogate", {0xDE, 0x00, 0x00, 0x41}, ENC_UTF16BE, ENC_UTF8, ZEB_MALFORMED_INPUT},
      {"UTF-16 high then no low", {0x3D, 0xD8, 0x41, 0x00}, ENC_UTF16LE, ENC_UTF8, ZEB_MALFORMED_INPUT},
      {"UTF-16 low then low", {0xDC, 0x00, 0xDC, 0x00}, ENC_UTF16BE, ENC_UTF8, ZEB_MALFORMED_INPUT},
      {"UCS-4 length not a multiple of 4", {0, 0, 0, 0x41, 0}, ENC_UCS4BE, ENC_UTF8, ZEB_MALFORMED_INPUT},
      {"UCS-4 above U+10FFFF", {0x00, 0x11, 0x00, 0x00}, ENC_UCS4BE, ENC_UTF8, ZEB_MALFORMED_INPUT},
      {"UCS-4 surrogate", {0x00, 0xD8, 0x00, 0x00}, ENC_UCS4LE, ENC_UTF8, ZEB_MALFORMED_INPUT},
      {"malformed UTF-8 into itself", {0xC0, 0x80}, ENC_UTF8, ENC_UTF8, ZEB_MALFORMED_INPUT},
      {"odd UTF-16 into itself", {0x41}, ENC_UTF16LE, ENC_UTF16LE, ZEB_MALFORMED_INPUT},
      // characters without a mapping
      {"euro into ISO 8859-1", {0xE2, 0x82, 0xAC}, ENC_UTF8, 29, ZEB_NO_MAPPING},
      {"U+0100 into Windows-1252", {0xC4, 0x80}, ENC_UTF8, ENC_WINDOWS_1252, ZEB_NO_MAPPING},
      {"C1 control 0x80 into Windows-1252", {0xC2, 0x80}, ENC_UTF8, ENC_WINDOWS_1252, ZEB_NO_MAPPING},
      {"supplementary into Windows-1252", {0xF0, 0x9F, 0x98, 0x80}, ENC_UTF8, ENC_WINDOWS_1252, ZEB_NO_MAPPING},
      {"undefined US-ASCII byte", {0x41, 0xE9}, 28, ENC_UTF8, ZEB_NO_MAPPING},
      {"Windows-1252 euro into US-ASCII", {0x80}, ENC_WINDOWS_1252, 28, ZEB_NO_MAPPING},
      {"box drawing variant lacks U+0082", {0xC2, 0x82}, ENC_UTF8, 115, ZEB_NO_MAPPING},
      {"Windows-1252 euro into ISO 8859-2", {0x80}, ENC_WINDOWS_1252, 30, ZEB_NO_MAPPING},
      {"Mac OS Central European lacks the euro", {0xE2, 0x82, 0xAC}, ENC_UTF8, 74, ZEB_NO_MAPPING},
      {"170 from 0x64 on", {0x64}, 170, ENC_UTF8, ZEB_NO_MAPPING},
      {"U+FFFD is no byte of US-ASCII", {0xEF, 0xBF, 0xBD}, ENC_UTF8, 28, ZEB_NO_MAPPING},
      {"U+FFFD is no byte of ISO 8859-2", {0xEF, 0xBF, 0xBD}, ENC_UTF8, 30, ZEB_NO_MAPPING},
      {"IBM 864 lacks the ASCII percent", {0x25}, ENC_UTF8, 47, ZEB_NO_MAPPING},
      {"IBM 420 lacks the tilde, also in a run of ASCII", {'x', '-', 'i', 'b', 'm', '0', '~', '1'}, ENC_UTF8, 86,
       ZEB_NO_MAPPING},
      // numbers
      {"IBM 875 undefined byte", {0xC1, 0xDC}, 91, ENC_UTF8, ZEB_NO_MAPPING},
      {"unsettled 161", {0x41}, 161, ENC_UTF8, ZEB_UNSUPPORTED},
      {"number 0", {0x41}, 0, ENC_UTF8, ZEB_UNKNOWN_ENCODING_NUMBER},
      {"number not in the registry", {0x41}, ENC_UTF8, 94, ZEB_UNKNOWN_ENCODING_NUMBER},
      {"number far out", {0x41}, 0xFFFFFFFFu, ENC_UTF8, ZEB_UNKNOWN_ENCODING_NUMBER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Larger than any result in the table, so a lack of room cannot hide the status under test.
    Bytes target(64, 0xEE);
    uint32_t length = static_cast<uint32_t>(target.size());
    uint32_t needed = 12345;
    uint32_t status = convertText(c.source.data(), static_cast<uint32_t>(c.source.size()), c.from, target.data(),
                                  &length, c.to, &needed);
    EXPECT_EQ(status, c.want);
    EXPECT_EQ(length, target.size());   // nothing reported on failure
    EXPECT_EQ(needed, 12345u);
  }
}

TEST(ConvertText, ReportsTheWholeNeededLengthWhenTheTargetIsTooSmall) {
  // 12 characters of 1..4 UTF-8 bytes; UTF-16LE needs 2 or 4 bytes each.
  const Bytes source = MULTILINGUAL;
  Converted full = convert(source, ENC_UTF8, ENC_UTF16LE);
  ASSERT_EQ(full.status, ZEB_OK);
  const uint32_t needed = full.needed;
  ASSERT_GT(needed, 8u);

  // The text needs 34 bytes: eleven characters of 2 bytes and three surrogate pairs of 4. The
  // capacities are thus 0, 1, 3, 17 and 33, and the odd ones end in the middle of a code unit.
  for (uint32_t capacity : {0u, 1u, 3u, needed / 2, needed - 1}) {
    SCOPED_TRACE(capacity);
    Bytes target(needed + 8, 0xEE);   // guard bytes beyond the capacity
    uint32_t length = capacity;
    uint32_t reported = 0;
    EXPECT_EQ(convertText(source.data(), static_cast<uint32_t>(source.size()), ENC_UTF8, target.data(), &length,
                          ENC_UTF16LE, &reported),
              ZEB_TARGET_TOO_SMALL);
    // The reported size is that of the whole result, whatever the capacity, so a caller has to
    // enlarge its buffer only once.
    EXPECT_EQ(reported, needed);
    EXPECT_EQ(length, needed);
    // Starts at the capacity the call was told, not at the end of the vector: bytes before it may
    // have been written, bytes from there on may not.
    for (size_t i = capacity; i < target.size(); ++i) ASSERT_EQ(target[i], 0xEE) << "written at " << i;
  }

  // Without a needed-length pointer the length comes back in the in/out length.
  uint32_t length = 2;
  Bytes small(2);
  EXPECT_EQ(convertText(source.data(), static_cast<uint32_t>(source.size()), ENC_UTF8, small.data(), &length,
                        ENC_UTF16LE, nullptr),
            ZEB_TARGET_TOO_SMALL);
  EXPECT_EQ(length, needed);

  // A larger buffer: the written length, not the capacity.
  Bytes large(needed + 10);
  length = static_cast<uint32_t>(large.size());
  EXPECT_EQ(convertText(source.data(), static_cast<uint32_t>(source.size()), ENC_UTF8, large.data(), &length,
                        ENC_UTF16LE, nullptr),
            ZEB_OK);
  EXPECT_EQ(length, needed);
  large.resize(needed);
  EXPECT_EQ(large, full.bytes);
}

TEST(ConvertText, ScansTheWholeSourceEvenAfterTheTargetIsFull) {
  // A malformed or unmappable character after the point where the target is full still decides.
  struct Case {
    const char* name;
    Bytes source;
    uint32_t from;
    uint32_t to;
    uint32_t want;
  };
  const Case cases[] = {
      {"malformed late", {'a', 'b', 'c', 'd', 0xC0, 0x80}, ENC_UTF8, ENC_UTF16BE, ZEB_MALFORMED_INPUT},
      {"unmappable late", {'a', 'b', 'c', 'd', 0xC4, 0x80}, ENC_UTF8, ENC_WINDOWS_1252, ZEB_NO_MAPPING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two bytes are full after "a" in UTF-16BE and after "b" in Windows-1252, well before the bad
    // character at offset 4. Its status must win over ZEB_TARGET_TOO_SMALL, or a caller would
    // enlarge its buffer for a text that cannot be converted.
    uint8_t target[2];
    uint32_t length = sizeof(target);
    uint32_t needed = 0;
    EXPECT_EQ(convertText(c.source.data(), static_cast<uint32_t>(c.source.size()), c.from, target, &length, c.to,
                          &needed),
              c.want);
  }
}

// With the same number on both sides the bytes come back unchanged. The Unicode forms are still
// checked on the way, so the cases for them hold well-formed text; the failure table covers the
// malformed ones.
TEST(ConvertText, CopiesBetweenIdenticalNumbers) {
  struct Case {
    const char* name;
    Bytes source;
    uint32_t encoding;
  };
  const Case cases[] = {
      {"Windows-1252", allBytes(), ENC_WINDOWS_1252},
      {"an interim page keeps its high half", allBytes(), 30},
      {"EBCDIC, which the host cannot yet decode", allBytes(), ENC_EBCDIC_1047},
      {"UTF-8", MULTILINGUAL, ENC_UTF8},
      {"UTF-16BE with a surrogate pair", {0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x41}, ENC_UTF16BE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Converted copy = convert(c.source, c.encoding, c.encoding);
    ASSERT_EQ(copy.status, ZEB_OK);
    EXPECT_EQ(copy.bytes, c.source);
  }
}

TEST(ConvertText, RejectsMissingPointers) {
  uint8_t source[1] = {0x41};
  uint8_t target[4];
  uint32_t length = sizeof(target);
  EXPECT_EQ(convertText(source, 1, ENC_UTF8, target, nullptr, ENC_UTF16LE, nullptr), ZEB_BAD_ARGUMENT);
  EXPECT_EQ(convertText(nullptr, 1, ENC_UTF8, target, &length, ENC_UTF16LE, nullptr), ZEB_BAD_ARGUMENT);
  EXPECT_EQ(convertText(source, 1, ENC_UTF8, nullptr, &length, ENC_UTF16LE, nullptr), ZEB_BAD_ARGUMENT);
  // Null pointers are refused only when their length promises bytes. With both lengths 0 the same
  // pointers are valid, and the result is an empty text.
  length = 0;
  uint32_t needed = 0;
  EXPECT_EQ(convertText(nullptr, 0, ENC_UTF8, nullptr, &length, ENC_UTF16LE, &needed), ZEB_OK);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(needed, 0u);
}

// ---------------------------------------------------------------------------------------------
// The services, called through a real host's vectors as a module calls them

class EncodingServices : public ::testing::Test {
 protected:
  // Fills a bare host record with only the service vectors and the flags of a real host. That is
  // enough for hostCall to reach the services without loading a module.
  EncodingServices() {
    record_.vectors = host_.host()->services.vectors();
    record_.flags = host_.host()->flags.data();
  }
  // The length goes in as the size of the buffer and comes back as the length of the name.
  uint32_t name(uint32_t number, uint32_t form, char* buffer, uint32_t* length) {
    return hostCall<21, 7>(&record_, number, form, buffer, length);
  }
  // The length is passed separately, so the text needs no NUL at its end.
  uint32_t number(uint32_t form, std::string_view text, uint32_t* numberOut) {
    return hostCall<21, 6>(&record_, form, text.data(), static_cast<uint32_t>(text.size()), numberOut);
  }
  // Declared before the record because the constructor copies pointers out of it, and the record
  // must not outlive the host they belong to.
  TestHost host_;
  HostRecord record_{};
};

TEST_F(EncodingServices, EveryNumberNamesItselfWithinTheCallersBuffer) {
  for (const EncodingInfo& entry : registryEntries()) {
    SCOPED_TRACE(entry.number);
    struct Form {
      uint32_t form;
      uint32_t bufferSize;
    };
    // Each form is tried with a buffer of the size its names must fit into, as the registry test
    // above demands: 12 bytes for short names, 32 for the others.
    for (Form f : {Form{ENC_FORM_SHORT, 12}, Form{ENC_FORM_LONG, 32}, Form{ENC_FORM_STANDARD, 32}}) {
      // Larger than the biggest size passed to the service, so the byte just past that size exists
      // and still has to be an X afterwards.
      char buffer[40];
      std::memset(buffer, 'X', sizeof(buffer));
      uint32_t length = f.bufferSize;
      uint32_t status = name(entry.number, f.form, buffer, &length);
      if (f.form == ENC_FORM_STANDARD && entry.standardName == nullptr) {
        EXPECT_EQ(status, ZEB_NO_ENCODING_NAME);
        continue;
      }
      ASSERT_EQ(status, ZEB_OK) << f.form;
      ASSERT_LT(length, f.bufferSize);
      EXPECT_EQ(buffer[length], '\0');   // there was room for the NUL
      EXPECT_EQ(buffer[f.bufferSize], 'X');
      uint32_t back = 0;
      // A short name is looked up with the form that accepts any name, the others with the form
      // they came from, so three of the look-up forms are used.
      EXPECT_EQ(number(f.form == ENC_FORM_SHORT ? ENC_FORM_ANY : f.form, std::string_view(buffer, length), &back),
                ZEB_OK);
      EXPECT_EQ(back, entry.number);
    }
  }
  // Calls into service group 21 leave that group's flag set in the host. The conversion test below
  // checks the same for group 0.
  EXPECT_EQ(host_.host()->flags[21], 1);
}

// The length that comes back depends on the status: the name's length on success or when the room
// is too small, and the caller's own value on every other failure. Number 0 means that no encoding
// is known yet and counts as success with an empty name, even without any room.
TEST_F(EncodingServices, NameServiceStatuses) {
  struct Case {
    const char* name;
    uint32_t number;
    uint32_t form;
    uint32_t capacity;
    uint32_t want;
    uint32_t wantLength;
  };
  const Case cases[] = {
      {"not yet detected: empty name", 0, ENC_FORM_STANDARD, 32, ZEB_OK, 0},
      {"not yet detected, no room at all", 0, ENC_FORM_SHORT, 0, ZEB_OK, 0},
      {"exact fit without NUL", ENC_UTF8, ENC_FORM_STANDARD, 5, ZEB_OK, 5},
      {"too small reports the length", ENC_WINDOWS_1252, ENC_FORM_STANDARD, 4, ZEB_TARGET_TOO_SMALL, 12},
      {"length query with no room", ENC_UTF8, ENC_FORM_SHORT, 0, ZEB_TARGET_TOO_SMALL, 5},
      {"unknown number", 94, ENC_FORM_SHORT, 32, ZEB_UNKNOWN_ENCODING_NUMBER, 32},
      {"unknown number far out", 0xFFFFFFFFu, ENC_FORM_LONG, 32, ZEB_UNKNOWN_ENCODING_NUMBER, 32},
      {"no standard name", 161, ENC_FORM_STANDARD, 32, ZEB_NO_ENCODING_NAME, 32},
      {"form 0 is not a name form", ENC_UTF8, ENC_FORM_ANY, 32, ZEB_BAD_ARGUMENT, 32},
      {"unknown form", ENC_UTF8, 4, 32, ZEB_BAD_ARGUMENT, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[40];
    std::memset(buffer, 'X', sizeof(buffer));
    uint32_t length = c.capacity;
    EXPECT_EQ(name(c.number, c.form, buffer, &length), c.want);
    EXPECT_EQ(length, c.wantLength);
    // With the exact fit, "UTF-8" fills all 5 bytes and the X at index 5 must survive, so the NUL
    // is written only when there is room for it.
    EXPECT_EQ(buffer[c.capacity], 'X');
  }
  uint32_t length = 12;
  // A null buffer is refused when the length claims 12 bytes. The length query in the table passes
  // a real buffer with a size of 0 instead.
  EXPECT_EQ(name(ENC_UTF8, ENC_FORM_SHORT, nullptr, &length), ZEB_BAD_ARGUMENT);
  EXPECT_EQ(name(ENC_UTF8, ENC_FORM_SHORT, nullptr, nullptr), ZEB_BAD_ARGUMENT);
}

TEST_F(EncodingServices, NumberServiceStatuses) {
  struct Case {
    const char* name;
    uint32_t form;
    std::string_view text;
    uint32_t want;
    uint32_t wantNumber;   // when the status is ZEB_OK
  };
  // The form does not limit which kind of name is found: the short form accepts the alias "latin1"
  // and the long form a standard name. Only an unknown form is refused, even when the name itself
  // would be found.
  const Case cases[] = {
      {"form 0", ENC_FORM_ANY, "UTF-8", ZEB_OK, ENC_UTF8},
      {"form 2 finds an alias", ENC_FORM_SHORT, "latin1", ZEB_OK, 29},
      {"form 3 finds a standard name", ENC_FORM_LONG, "windows-1252", ZEB_OK, ENC_WINDOWS_1252},
      {"form 6 with blanks", ENC_FORM_STANDARD, " IBM037 ", ZEB_OK, 78},
      {"unknown name", ENC_FORM_ANY, "no-such-encoding", ZEB_UNKNOWN_ENCODING_NAME, 0},
      {"empty name", ENC_FORM_SHORT, "", ZEB_UNKNOWN_ENCODING_NAME, 0},
      {"unknown form", 5, "UTF-8", ZEB_BAD_ARGUMENT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t found = 7777;
    EXPECT_EQ(number(c.form, c.text, &found), c.want);
    // 7777 is no encoding number, so it shows that a failed call stores nothing.
    EXPECT_EQ(found, c.want == ZEB_OK ? c.wantNumber : 7777u);
  }
  EXPECT_EQ(number(ENC_FORM_ANY, "UTF-8", nullptr), ZEB_BAD_ARGUMENT);
}

TEST_F(EncodingServices, ConvertServiceAsTheModulesCallIt) {
  // The literal constants go from Windows-1252 into UTF-16 with no needed-length pointer.
  const char literal[] = "xmlns";
  uint8_t target[16];
  uint32_t length = sizeof(target);
  EXPECT_EQ((hostCall<0, 333>(&record_, literal, 5u, ENC_WINDOWS_1252, target, &length, ENC_UTF16BE, nullptr)),
            ZEB_OK);
  // Has to stop the test on failure, because the next line reads this many bytes. Five characters
  // without the NUL make ten bytes of UTF-16.
  ASSERT_EQ(length, 10u);
  EXPECT_EQ(Bytes(target, target + length), Bytes({0, 'x', 0, 'm', 0, 'l', 0, 'n', 0, 's'}));

  uint32_t needed = 0;
  // Room for two of the five characters; the service still has to report all 10 bytes.
  length = 4;
  EXPECT_EQ((hostCall<0, 333>(&record_, literal, 5u, ENC_WINDOWS_1252, target, &length, ENC_UTF16BE, &needed)),
            ZEB_TARGET_TOO_SMALL);
  EXPECT_EQ(needed, 10u);
  EXPECT_EQ(host_.host()->flags[0], 1);
}

// ---------------------------------------------------------------------------------------------
// The embedding API: the registry and conversion as programs see them (include/zeb/embed.h)

TEST(EmbeddingApi, WalksTheRegistryAndLooksUpNames) {
  const std::vector<EncodingInfo> entries = registryEntries();
  ASSERT_EQ(zebEncodingCount(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].number);
    const ZebEncodingInfo* entry = zebEncodingAt(i);
    ASSERT_NE(entry, nullptr);
    // The entries vector holds copies, so their addresses would differ. The pointer is compared
    // with the one the internal look-up returns.
    EXPECT_EQ(entry, encodingInfoOf(entries[i].number));   // the registry itself, in its order
    EXPECT_EQ(zebEncodingOf(entry->number), entry);
    EXPECT_NE(entry->aliases, nullptr);
  }
  // One index past the end gives null, which lets a program walk the registry without asking for
  // the count.
  EXPECT_EQ(zebEncodingAt(entries.size()), nullptr);
  EXPECT_EQ(zebEncodingOf(0), nullptr);
  EXPECT_EQ(zebEncodingOf(94), nullptr);

  struct Case {
    const char* name;
    uint32_t number;   // 0: unknown
  };
  const Case cases[] = {
      {"UTF-8", 20}, {" Windows-1252\t", 62}, {"ibm-1047", 97}, {"437", 41},   // digits are a name: cp437's alias
      {"62", 0},     {"", 0},                  {"no-such-encoding", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zebEncodingNumber(c.name), c.number);
  }
  EXPECT_EQ(zebEncodingNumber(nullptr), 0u);
}

// The offset of the failing character, with a target that holds the whole result (the in-place loop) and
// with none (the counting loop): both name the same byte, and report no length.
TEST(EmbeddingApi, ConvertNamesTheOffsetOfTheFailingCharacter) {
  struct Case {
    const char* name;
    Bytes source;
    uint32_t from;
    uint32_t to;
    uint32_t want;
    uint32_t failedAt;
  };
  // The offset counts source bytes and points at the start of the bad character, not at the place
  // where decoding gave up: the text cut after 0xE2 0x82 fails at 1, where 0xE2 stands. In the run
  // of ASCII the tilde is the seventh byte, so its offset is 6.
  const Case cases[] = {
      {"euro into ISO 8859-1", {'a', 'b', 0xE2, 0x82, 0xAC}, ENC_UTF8, 29, ZEB_NO_MAPPING, 2},
      {"tilde in a run of ASCII into IBM 420", {'x', '-', 'i', 'b', 'm', '0', '~', '1'}, ENC_UTF8, 86,
       ZEB_NO_MAPPING, 6},
      {"undefined US-ASCII byte", {0x41, 0x42, 0xE9}, 28, ENC_UTF8, ZEB_NO_MAPPING, 2},
      {"UTF-8 cut at the end", {0x41, 0xE2, 0x82}, ENC_UTF8, ENC_UTF16LE, ZEB_MALFORMED_INPUT, 1},
      {"UTF-16 odd length", {0x41, 0x00, 0x42}, ENC_UTF16LE, ENC_UTF8, ZEB_MALFORMED_INPUT, 2},
      {"UTF-16 lone low surrogate", {0x00, 0x41, 0xDE, 0x00}, ENC_UTF16BE, ENC_UTF8, ZEB_MALFORMED_INPUT, 2},
      {"malformed UTF-8 into itself", {0x41, 0xC0, 0x80}, ENC_UTF8, ENC_UTF8, ZEB_MALFORMED_INPUT, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t capacity : {0u, 64u}) {
      SCOPED_TRACE(capacity);
      Bytes target(64);
      uint32_t length = capacity, needed = 7777, failedAt = 12345;
      // A capacity of 0 goes with a null target, which is the size query. It has to find the same
      // error at the same offset as the real conversion.
      EXPECT_EQ(zebConvertText(c.source.data(), static_cast<uint32_t>(c.source.size()), c.from,
                               capacity != 0 ? target.data() : nullptr, &length, c.to, &needed, &failedAt),
                c.want);
      EXPECT_EQ(failedAt, c.failedAt);
      // The length keeps the capacity and needed keeps its preset, so only the offset tells the
      // caller how far the source was good.
      EXPECT_EQ(length, capacity);
      EXPECT_EQ(needed, 7777u);
    }
  }

  // Outcomes without a failing character leave the offset alone.
  uint8_t target[16];
  uint32_t length = sizeof target, needed = 0, failedAt = 12345;
  EXPECT_EQ(zebConvertText("abc", 3, ENC_UTF8, target, &length, ENC_UTF16LE, &needed, &failedAt), ZEB_OK);
  EXPECT_EQ(Bytes(target, target + length), Bytes({'a', 0, 'b', 0, 'c', 0}));
  EXPECT_EQ(needed, 6u);
  length = 2;
  EXPECT_EQ(zebConvertText("abc", 3, ENC_UTF8, target, &length, ENC_UTF16LE, &needed, &failedAt), ZEB_TARGET_TOO_SMALL);
  EXPECT_EQ(needed, 6u);
  // Both this call and the next fail because of an encoding number. No character is to blame, so
  // there is no offset to report.
  EXPECT_EQ(zebConvertText("abc", 3, 161, target, &length, ENC_UTF8, &needed, &failedAt), ZEB_UNSUPPORTED);
  EXPECT_EQ(zebConvertText("abc", 3, ENC_UTF8, target, &length, 94, &needed, &failedAt), ZEB_UNKNOWN_ENCODING_NUMBER);
  // One check covers all four calls, since a write by any of them would have replaced the preset.
  EXPECT_EQ(failedAt, 12345u);
}

}  // namespace
