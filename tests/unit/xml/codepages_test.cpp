// The generated single-byte code-page tables: the rows in which each number differs from its code page,
// the derived and fully listed EBCDIC pages, line-end variants, the undefined-byte rule, and that every
// EncodingTable is the exact inverse of its DecodingTable (duplicates apart) through encodeCodePoint.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/codepages.h"

namespace {

using pxml::decodingTableOf;   // the parser module's copy of the tables
using pxml::encodingTableOf;

// Pins the decoding and encoding tables of the single-byte code pages, looked up by number through
// decodingTableOf and encodingTableOf. Two lists say which numbers must have a table; allNumbers
// joins them for the table-wide tests, while constant rows hold the expected values of single
// bytes. A decoded U+FFFD marks a byte without a character, and an encoded 0 marks a code point
// the page lacks. The tests share only constants and can run in any order, but a listed number
// must have its decoding table, because the loops index the pointer without a null check.
constexpr uint16_t NO_CHARACTER = 0xFFFD;

// ORDER: the numbers with a DecodingTable, by the kind of code page.
constexpr uint32_t ASCII_NUMBERS[] = {
    28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53,
    54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 114, 115, 116,
    163, 170};
// Separate from the ASCII-based list because the two kinds keep different rules: these pages share
// the controls of number 78, while the others keep 0x80..0x9F defined. The gaps at 94 and 107 are
// deliberate parts of the expectation: those numbers must have no table.
constexpr uint32_t EBCDIC_NUMBERS[] = {
    78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  95,  96,  97,  98,
    99,  100, 101, 102, 103, 104, 105, 106, 108, 109, 110, 111, 112, 113, 164, 173, 174, 175, 176, 177,
    178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197,
    198, 199, 200, 201, 202};

// A new number belongs in exactly one of the two lists. Left out, it fails
// ExactlyTheListedNumbersHaveTables as soon as it has a table; entered twice, it is merely tested
// twice.
std::vector<uint32_t> allNumbers() {
  std::vector<uint32_t> numbers(std::begin(ASCII_NUMBERS), std::end(ASCII_NUMBERS));
  numbers.insert(numbers.end(), std::begin(EBCDIC_NUMBERS), std::end(EBCDIC_NUMBERS));
  return numbers;
}

bool isListed(uint32_t number) {
  for (uint32_t listed : allNumbers()) {
    if (listed == number) return true;
  }
  return false;
}

// The number must have a decoding table and byte must be below 256, since neither is checked here.
uint16_t decode(uint32_t number, uint32_t byte) { return decodingTableOf(number)[byte]; }

// Gives upper-case digits without prefix or padding, so 0x0A becomes "A". A 32-bit value needs at
// most eight digits and the terminator, which the buffer holds.
std::string hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "%X", value);
  return text;
}

TEST(CodePageTables, ExactlyTheListedNumbersHaveTables) {
  // Goes well past 202, the highest listed number, so a stray table up to 259 is noticed too.
  // Numbers at or above CODEPAGE_NUMBER_LIMIT are expected to give null.
  for (uint32_t number = 0; number < 260; ++number) {
    SCOPED_TRACE("number " + std::to_string(number));
    bool listed = number < CODEPAGE_NUMBER_LIMIT && isListed(number);
    EXPECT_EQ(decodingTableOf(number) != nullptr, listed);
    // Number 74 is the one listed page that decodes but has no encoding table, so code that calls
    // encodingTableOf has to allow for null even where decoding works.
    EXPECT_EQ(encodingTableOf(number) != nullptr, listed && number != 74);
  }
  // Decoded without a table (UTF-8, UTF-16, UCS-4) or not at all.
  for (uint32_t number : {20u, 24u, 25u, 26u, 27u, 161u, 0u}) {
    SCOPED_TRACE("number " + std::to_string(number));
    EXPECT_EQ(decodingTableOf(number), nullptr);
    EXPECT_EQ(encodingTableOf(number), nullptr);
  }
  EXPECT_NE(decodingTableOf(74), nullptr);
  EXPECT_EQ(encodingTableOf(74), nullptr);
  // A number far outside the range has to come back as null, which requires a bounds test before
  // the lookup.
  EXPECT_EQ(decodingTableOf(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(encodingTableOf(0xFFFFFFFFu), nullptr);
}

// The rows in which a number differs from the code page it is based on. A range of bytes maps either
// onto one code point or (ascending) onto consecutive ones.
struct Row {
  uint32_t number;
  uint8_t first;
  // Inclusive: a row for a single byte repeats first here.
  uint8_t last;
  // In an ascending row this belongs to first, and later bytes count up from it; otherwise each
  // byte of the row decodes to this same value.
  uint16_t codePoint;
  bool ascending;
};

// Only the bytes named here are checked by these rows. Some rows belong together: in numbers 41
// and 55 the bytes 0x1A, 0x1C and 0x7F decode to 0x1C, 0x7F and 0x1A in a cycle. Changing one of
// them alone would leave two bytes with the same code point and fail the inverse test as well.
constexpr Row DIFFERING_ROWS[] = {
    {28, 0xA0, 0xFF, 0xFFFD, false},
    {35, 0xA1, 0xA1, 0x02BD, false}, {35, 0xA2, 0xA2, 0x02BC, false}, {35, 0xA4, 0xA5, 0xFFFD, false},
    {35, 0xAA, 0xAA, 0xFFFD, false},
    {36, 0xAF, 0xAF, 0x203E, false}, {36, 0xFD, 0xFE, 0xFFFD, false},
    {41, 0x1A, 0x1A, 0x001C, false}, {41, 0x1C, 0x1C, 0x007F, false}, {41, 0x7F, 0x7F, 0x001A, false},
    {41, 0xE6, 0xE6, 0x03BC, false},
    {47, 0x9B, 0x9B, 0x009A, false}, {47, 0x9C, 0x9C, 0x009B, false}, {47, 0x9F, 0x9F, 0x009F, false},
    {51, 0xA0, 0xA0, 0xF850, false}, {51, 0xDB, 0xDE, 0xF851, true}, {51, 0xFC, 0xFF, 0xF8C5, true},
    {53, 0xD0, 0xD0, 0x0160, false}, {53, 0xDE, 0xDE, 0x017D, false}, {53, 0xF0, 0xF0, 0x0161, false},
    {53, 0xFE, 0xFE, 0x017E, false},
    {54, 0x80, 0x9F, 0x0080, true}, {54, 0xA8, 0xA8, 0x0153, false}, {54, 0xB4, 0xB4, 0x0178, false},
    {54, 0xB8, 0xB8, 0x0152, false},
    {55, 0x1A, 0x1A, 0x001C, false}, {55, 0x1C, 0x1C, 0x007F, false}, {55, 0x7F, 0x7F, 0x001A, false},
    {63, 0xAA, 0xAA, 0xF8F9, false}, {63, 0xD2, 0xD2, 0xF8FA, false}, {63, 0xFF, 0xFF, 0xF8FB, false},
    {65, 0xCA, 0xCA, 0x05BA, false}, {65, 0xD9, 0xDF, 0xF88D, true}, {65, 0xFB, 0xFB, 0xF894, false},
    {65, 0xFC, 0xFC, 0xF895, false}, {65, 0xFF, 0xFF, 0xF896, false},
    {67, 0xA1, 0xA1, 0xF8FC, false}, {67, 0xA5, 0xA5, 0xF8FD, false},
    {68, 0xCC, 0xCC, 0x0340, false}, {68, 0xEC, 0xEC, 0x0341, false},
    {69, 0xDB, 0xDB, 0x00A4, false},
    {72, 0x9C, 0x9C, 0x00AD, false}, {72, 0xAF, 0xAF, 0x0387, false}, {72, 0xFF, 0xFF, 0xFFFD, false},
    {75, 0xBD, 0xBD, 0x2126, false},
    {76, 0xFF, 0xFF, 0x00A4, false},
    {114, 0x60, 0x60, 0x2018, false}, {114, 0xA9, 0xA9, 0x0060, false}, {114, 0xF6, 0xF6, 0x2500, false},
    {114, 0xFC, 0xFC, 0x2588, false},
    {115, 0x82, 0x82, 0x2502, false}, {115, 0x83, 0x83, 0x2500, false}, {115, 0x84, 0x84, 0x250C, false},
    {115, 0x85, 0x85, 0x252C, false}, {115, 0x86, 0x86, 0x2510, false}, {115, 0x87, 0x87, 0x251C, false},
    {115, 0x88, 0x88, 0x253C, false}, {115, 0x89, 0x89, 0x2524, false}, {115, 0x8A, 0x8A, 0x2514, false},
    {115, 0x8B, 0x8B, 0x2534, false}, {115, 0x8C, 0x8C, 0x2518, false}, {115, 0x91, 0x91, 0x2018, false},
    {115, 0x92, 0x92, 0x2019, false}, {115, 0x93, 0x93, 0x2551, false}, {115, 0x94, 0x94, 0x2550, false},
    {115, 0x95, 0x95, 0x2554, false}, {115, 0x96, 0x96, 0x2566, false}, {115, 0x97, 0x97, 0x2557, false},
    {115, 0x98, 0x98, 0x2560, false}, {115, 0x99, 0x99, 0x256C, false}, {115, 0x9A, 0x9A, 0x2563, false},
    {115, 0x9B, 0x9B, 0x255A, false}, {115, 0x9C, 0x9C, 0x2569, false}, {115, 0x9F, 0x9F, 0x255D, false},
    {116, 0x7F, 0x7F, 0x2502, false}, {116, 0x80, 0x80, 0x2500, false}, {116, 0x81, 0x81, 0x250C, false},
    {116, 0x83, 0x83, 0x252C, false}, {116, 0x86, 0x86, 0x2510, false}, {116, 0x87, 0x87, 0x251C, false},
    {116, 0x88, 0x88, 0x253C, false}, {116, 0x90, 0x90, 0x2524, false}, {116, 0x98, 0x98, 0x2514, false},
    {116, 0xB6, 0xB6, 0x2518, false}, {116, 0xF7, 0xF7, 0x2534, false},
    {163, 0xDB, 0xDB, 0x00A4, false},
    {79, 0xBC, 0xBC, 0x00AF, false},
    {87, 0x78, 0x78, 0x05BE, false}, {87, 0xB3, 0xB3, 0x05B9, false},
    {91, 0xDC, 0xDC, 0xFFFD, false}, {91, 0xE1, 0xE1, 0xFFFD, false}, {91, 0xEC, 0xED, 0xFFFD, false},
    {91, 0xFC, 0xFD, 0xFFFD, false},
    {92, 0x5F, 0x5F, 0x00AC, false}, {92, 0xE1, 0xE1, 0x00A4, false},
    {93, 0x4A, 0x4A, 0x00DD, false}, {93, 0xB0, 0xB0, 0x00A2, false}, {93, 0xBA, 0xBA, 0x00AC, false},
    {99, 0x8C, 0x8C, 0x0161, false}, {99, 0x8E, 0x8E, 0x017E, false}, {99, 0xAC, 0xAC, 0x0160, false},
    {99, 0xAE, 0xAE, 0x017D, false},
};

TEST(CodePageTables, DifferingRows) {
  for (const Row& row : DIFFERING_ROWS) {
    // The counter must be wider than the uint8_t bounds: a row that ends at 0xFF would otherwise
    // never finish, since an 8-bit counter wraps to 0 before it can exceed 0xFF.
    for (uint32_t byte = row.first; byte <= row.last; ++byte) {
      SCOPED_TRACE("number " + std::to_string(row.number) + " byte " + hex(byte));
      // For number 51 the ascending row 0xDB..0xDE starts at 0xF851, so byte 0xDD is expected as
      // 0xF851 + 2 = 0xF853. In the row of number 28, each byte from 0xA0 to 0xFF is expected as
      // 0xFFFD.
      uint32_t want = row.ascending ? row.codePoint + (byte - row.first) : row.codePoint;
      EXPECT_EQ(decode(row.number, byte), want);
    }
  }
}

// Single bytes worth pinning: the edge cases of the code pages, the pages given in full (95, 164, 201),
// and the choices made where the local converters disagree (see tools/gen/codepages-report.md).
struct Decoded {
  // Only labels a failure; the check itself uses the number and the byte.
  const char* name;
  uint32_t number;
  uint8_t byte;
  uint16_t codePoint;
};

// Several rows contrast related pages: 0x9F is the euro in 184 but the currency sign in 79, and
// 0x15 and 0x25 trade places between 78 and 173. A row with 0xFFFD demands that the byte stays
// undefined, so giving it a character means changing the row too.
constexpr Decoded DECODED[] = {
    {"IBM 037 0x25 is LF", 78, 0x25, 0x000A},
    {"IBM 037 0x15 is NEL", 78, 0x15, 0x0085},
    {"IBM 037 line-end variant 0x15 is LF", 173, 0x15, 0x000A},
    {"IBM 037 line-end variant 0x25 is NEL", 173, 0x25, 0x0085},
    {"IBM 1141 0x9F is the euro", 184, 0x9F, 0x20AC},
    {"IBM 273 0x9F is the currency sign", 79, 0x9F, 0x00A4},
    {"Windows-1252 undefined 0x81 is its C1 control", 62, 0x81, 0x0081},
    {"Windows-1252 0x80 is the euro", 62, 0x80, 0x20AC},
    {"US-ASCII 0xE9 is undefined", 28, 0xE9, 0xFFFD},
    {"US-ASCII 0x85 is its C1 control", 28, 0x85, 0x0085},
    {"Mac OS Arabic 0x80", 70, 0x80, 0x00C4},
    {"Mac OS Arabic 0x81", 70, 0x81, 0x00A0},
    {"Mac OS Arabic right-to-left space", 70, 0xA0, 0x0020},
    {"Mac OS Hebrew right-to-left digit", 71, 0xB0, 0x0030},
    {"Mac OS Hebrew 0x81 yod yod patah", 71, 0x81, 0xFB1F},
    {"Mac OS Hebrew 0xC0 lamed holam has no code point", 71, 0xC0, 0xFFFD},
    {"Mac OS Hebrew 0xDE qamats qatan", 71, 0xDE, 0x05C7},
    {"Mac OS Thai shifted tone mark", 73, 0x83, 0x0E48},
    {"Mac OS Thai low tone mark", 73, 0x88, 0x0E48},
    {"Mac OS Thai nominal tone mark", 73, 0xE8, 0x0E48},
    {"Mac OS Thai 0xDB", 73, 0xDB, 0xFEFF},
    {"Mac OS Thai DEL", 73, 0x7F, 0x007F},
    {"Mac OS Roman 0xC6 increment", 69, 0xC6, 0x2206},
    {"Mac OS Icelandic 0xA0 Y acute", 163, 0xA0, 0x00DD},
    {"HP Roman-8 0xEF y diaeresis", 114, 0xEF, 0x00FF},
    {"HP Roman-8 0xFF undefined", 114, 0xFF, 0xFFFD},
    {"Mac OS Central European 0x80", 74, 0x80, 0x00C4},
    {"IBM 278 0x71 backslash", 81, 0x71, 0x005C},
    {"IBM 278 0xE0 E acute", 81, 0xE0, 0x00C9},
    {"IBM 285 0xA1 macron", 84, 0xA1, 0x00AF},
    {"IBM 420 0x45", 86, 0x45, 0x200B},
    {"IBM 424 0xBC macron", 87, 0xBC, 0x00AF},
    {"IBM 870 0xB0 dot above", 90, 0xB0, 0x02D9},
    {"IBM 1026 0x9A ordinal", 96, 0x9A, 0x00AA},
    {"IBM 1047 0x15 like IBM 037", 97, 0x15, 0x0085},
    {"IBM 1047 0x25 like IBM 037", 97, 0x25, 0x000A},
    {"IBM 838 high tone mark", 89, 0x51, 0x0E48},
    {"EBCDIC Cyrillic 0x41", 95, 0x41, 0x00A0},
    {"EBCDIC Cyrillic 0x58", 95, 0x58, 0x2116},
    {"EBCDIC Cyrillic 0xB7", 95, 0xB7, 0x044A},
    {"EBCDIC Cyrillic 0xFE", 95, 0xFE, 0x0427},
    {"EBCDIC Cyrillic 0xFF", 95, 0xFF, 0x009F},
    {"EBCDIC Cyrillic B 0x58 as 95", 92, 0x58, 0x2116},
    {"EBCDIC Portuguese 0x40", 164, 0x40, 0x0020},
    {"EBCDIC Portuguese 0x51", 164, 0x51, 0x007D},
    {"EBCDIC Portuguese 0x9F", 164, 0x9F, 0x00A4},
    {"EBCDIC Portuguese 0xE0", 164, 0xE0, 0x005C},
    {"EBCDIC Portuguese 0xFF", 164, 0xFF, 0x009F},
    {"EBCDIC Arabic-Latin 0x43", 201, 0x43, 0x060C},
    {"EBCDIC Arabic-Latin 0x9F", 201, 0x9F, 0x20AC},
    {"EBCDIC Arabic-Latin 0xEF", 201, 0xEF, 0x200F},
    {"EBCDIC Arabic-Latin 0xFA undefined", 201, 0xFA, 0xFFFD},
    {"EBCDIC Arabic-Latin 0xFE", 201, 0xFE, 0x00A4},
    {"EBCDIC Latin-9 0x9F euro at the position of the currency sign", 93, 0x9F, 0x20AC},
    {"170 0x63 is ASCII", 170, 0x63, 0x0063},
    {"170 0x64 is not settled", 170, 0x64, 0xFFFD},
    {"170 0x9E is its C1 control", 170, 0x9E, 0x009E},
    {"170 0x9F is not settled", 170, 0x9F, 0xFFFD},
    {"170 0xE9 is not settled", 170, 0xE9, 0xFFFD},
};

TEST(CodePageTables, DecodedBytes) {
  for (const Decoded& c : DECODED) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.number, c.byte), c.codePoint);
  }
}

// Each EBCDIC page decodes 0x00..0x3F like IBM 037.
TEST(CodePageTables, EbcdicControlsAreThoseOfIbm037) {
  const uint16_t* ibm037 = decodingTableOf(78);
  for (uint32_t number : EBCDIC_NUMBERS) {
    const uint16_t* table = decodingTableOf(number);
    // Whether a page is a line-end variant is read from the page itself. Line feed at 0x15 commits
    // it to the full exchange: a page with line feed at both places fails at 0x25, where U+0085 is
    // then expected.
    bool variant = table[0x15] == 0x000A;
    for (uint32_t byte = 0; byte < 0x40; ++byte) {
      SCOPED_TRACE("number " + std::to_string(number) + " byte " + hex(byte));
      uint32_t from = byte;
      if (variant && byte == 0x15) from = 0x25;
      // Both conditions test byte and not from, so this one cannot undo the exchange made just
      // before.
      if (variant && byte == 0x25) from = 0x15;
      EXPECT_EQ(table[byte], ibm037[from]);
    }
  }
}

// A variant has to equal its base in the other 254 bytes, so a change to a base page must be
// repeated in its variant.
TEST(CodePageTables, LineEndVariantsExchangeRows15And25) {
  struct Pair {
    uint32_t base;
    uint32_t variant;
  };
  std::vector<Pair> pairs = {{78, 173},  {79, 174},  {80, 176},  {81, 177},  {82, 178},  {83, 179},
                             {84, 180},  {85, 181},  {86, 101},  {87, 102},  {88, 182},  {89, 103},
                             {90, 104},  {91, 105},  {93, 106},  {95, 108},  {96, 109},  {97, 110},
                             {98, 111},  {99, 112},  {100, 113}, {164, 175}, {201, 202}};
  // Adds 183 with 192 up to 191 with 200. Together with the 23 pairs above that makes 32 pairs,
  // which use 64 of the 65 EBCDIC numbers; 92 is the one in no pair.
  for (uint32_t i = 0; i < 9; ++i) pairs.push_back({183 + i, 192 + i});
  for (const Pair& pair : pairs) {
    const uint16_t* base = decodingTableOf(pair.base);
    const uint16_t* variant = decodingTableOf(pair.variant);
    SCOPED_TRACE("base " + std::to_string(pair.base) + " variant " + std::to_string(pair.variant));
    // Pinning the base first also catches a pair entered the wrong way round, because a variant
    // has line feed at 0x15.
    EXPECT_EQ(base[0x15], 0x0085);
    EXPECT_EQ(base[0x25], 0x000A);
    for (uint32_t byte = 0; byte < 256; ++byte) {
      uint32_t from = byte == 0x15 ? 0x25 : byte == 0x25 ? 0x15 : byte;
      // The first wrong byte ends the whole test, so one misplaced table does not report hundreds
      // of bytes, but the pairs after it stay unchecked until it is right.
      ASSERT_EQ(variant[byte], base[from]) << "byte " << hex(byte);
    }
  }
}

// Number 93: IBM 1047 read as ISO 8859-1 positions, each replaced by the ISO 8859-15 character there.
TEST(CodePageTables, EbcdicLatin9IsDerivedFromIbm1047) {
  const uint16_t* latin9 = decodingTableOf(40);
  const uint16_t* ibm1047 = decodingTableOf(97);
  const uint16_t* table = decodingTableOf(93);
  for (uint32_t byte = 0; byte < 256; ++byte) {
    // These are the three bytes that DIFFERING_ROWS pins for number 93, so skipping them here
    // leaves no gap.
    if (byte == 0x4A || byte == 0xB0 || byte == 0xBA) continue;   // its own rows
    SCOPED_TRACE("byte " + hex(byte));
    // The code point serves as an index into a table of 256 entries next, so a larger one has to
    // end the test before that read.
    ASSERT_LE(ibm1047[byte], 0xFF);
    // Byte 0x9F shows the derivation: number 97 decodes it to the currency sign, 0xA4, and number
    // 40 has the euro at 0xA4, so number 93 must give 0x20AC.
    EXPECT_EQ(table[byte], latin9[ibm1047[byte]]);
  }
}

// Undefined bytes: U+FFFD, except 0x80..0x9F of the ASCII-based pages, which are C1 controls (170 leaves
// 0x9F unsettled); and only byte 0 is U+0000.
TEST(CodePageTables, UndefinedBytesAndNul) {
  for (uint32_t number : ASCII_NUMBERS) {
    const uint16_t* table = decodingTableOf(number);
    for (uint32_t byte = 0x80; byte <= 0x9F; ++byte) {
      if (number == 170 && byte == 0x9F) continue;
      EXPECT_NE(table[byte], NO_CHARACTER) << "number " << number << " byte " << hex(byte);
    }
  }
  for (uint32_t number : allNumbers()) {
    const uint16_t* table = decodingTableOf(number);
    EXPECT_EQ(table[0], 0) << "number " << number;
    // Encoding answers 0 for a character the page lacks, so a second byte that decoded to U+0000
    // could not be told from a missing one.
    for (uint32_t byte = 1; byte < 256; ++byte) EXPECT_NE(table[byte], 0) << "number " << number;
  }
}

// A byte that does not survive decode-then-encode because another byte of the page encodes its code
// point. Mac OS Arabic (70) and Hebrew (71) also have right-to-left duplicates of ASCII punctuation and
// digits: every byte from 0x80 that decodes below U+0080 encodes as the ASCII byte.
struct Duplicate {
  uint32_t number;
  uint8_t byte;
  // Must decode to the same code point as byte, and is the byte that encoding prefers.
  uint8_t encodedAs;
};

// Returns 32 entries: 15 + 7 for number 73 and five each for 89 and 103. The duplicates in 70 and
// 71 follow a rule instead and are recognized by isAsciiDuplicate.
std::vector<Duplicate> duplicates() {
  std::vector<Duplicate> list;
  // Mac OS Thai: positional forms of vowels and tone marks encode at the nominal places.
  for (uint32_t i = 0; i < 5; ++i) {
    // Three runs of five bytes share five nominal places: with i = 0, bytes 0x83, 0x88 and 0x98
    // encode as 0xE8, and with i = 4, bytes 0x87, 0x8C and 0x9C encode as 0xEC. The casts are
    // required, because a 32-bit sum inside braces would be a narrowing conversion.
    list.push_back({73, static_cast<uint8_t>(0x83 + i), static_cast<uint8_t>(0xE8 + i)});
    list.push_back({73, static_cast<uint8_t>(0x88 + i), static_cast<uint8_t>(0xE8 + i)});
    list.push_back({73, static_cast<uint8_t>(0x98 + i), static_cast<uint8_t>(0xE8 + i)});
  }
  for (Duplicate d : {Duplicate{73, 0x8F, 0xED}, Duplicate{73, 0x92, 0xD1}, Duplicate{73, 0x93, 0xE7},
                      Duplicate{73, 0x94, 0xD4}, Duplicate{73, 0x95, 0xD5}, Duplicate{73, 0x96, 0xD6},
                      Duplicate{73, 0x97, 0xD7}}) {
    list.push_back(d);
  }
  // IBM 838 and its line-end variant: the second set of tone marks encodes as IBM's own table does.
  for (uint32_t number : {89u, 103u}) {
    // The same five bytes serve both numbers because the line-end exchange touches only 0x15 and
    // 0x25.
    for (Duplicate d : {Duplicate{number, 0x51, 0xED}, Duplicate{number, 0xCA, 0xEE}, Duplicate{number, 0xE1, 0xEF},
                        Duplicate{number, 0xFD, 0xFA}, Duplicate{number, 0xFE, 0xFB}}) {
      list.push_back(d);
    }
  }
  return list;
}

// The lower bound on byte leaves the ASCII byte itself out. In number 71, byte 0xB0 decodes to
// 0x30 and therefore encodes as 0x30.
bool isAsciiDuplicate(uint32_t number, uint32_t byte, uint16_t codePoint) {
  return (number == 70 || number == 71) && byte >= 0x80 && codePoint < 0x80;
}

// Judges each encoding table only against its own decoding table. A wrong character that both
// agree on passes here and is left to the tests that pin values.
TEST(CodePageTables, EncodingInvertsDecoding) {
  const std::vector<Duplicate> known = duplicates();
  for (uint32_t number : allNumbers()) {
    const EncodingTable* encoding = encodingTableOf(number);
    if (encoding == nullptr) continue;
    SCOPED_TRACE("number " + std::to_string(number));
    const uint16_t* decoding = decodingTableOf(number);

    // Every byte with a character: its code point encodes to it, or to the documented other byte.
    std::vector<bool> contained(0x10000, false);
    for (uint32_t byte = 0; byte < 256; ++byte) {
      uint16_t codePoint = decoding[byte];
      // U+FFFD is thus never entered in contained, and the loop over code points expects it to
      // encode to 0 like any character the page lacks.
      if (codePoint == NO_CHARACTER) continue;
      contained[codePoint] = true;
      uint8_t encoded = encodeCodePoint(encoding, codePoint);
      uint32_t want = byte;
      if (isAsciiDuplicate(number, byte, codePoint)) want = codePoint;
      // The listed exceptions concern numbers 73, 89 and 103 and the rule above concerns 70 and
      // 71, so at most one of the two changes want for a given byte.
      for (const Duplicate& d : known) {
        if (d.number == number && d.byte == byte) want = d.encodedAs;
      }
      EXPECT_EQ(encoded, want) << "byte " << hex(byte) << " U+" << hex(codePoint);
    }
    for (const Duplicate& d : known) {
      if (d.number == number) {
        // An exception is justified only while both bytes decode alike: in number 89, 0x51 gives
        // U+0E48, so 0xED must give it too. An entry gone stale after a table change fails here.
        EXPECT_EQ(decoding[d.byte], decoding[d.encodedAs]) << "byte " << hex(d.byte);
      }
    }

    // Every code point: contained exactly when some byte decodes to it, and then its byte decodes back.
    for (uint32_t codePoint = 1; codePoint < 0x10000; ++codePoint) {
      uint8_t encoded = encodeCodePoint(encoding, codePoint);
      if (contained[codePoint]) {
        ASSERT_NE(encoded, 0) << "U+" << hex(codePoint);
        // This accepts whichever byte decodes to the code point; which of several duplicates is
        // the right one was settled in the loop over bytes.
        ASSERT_EQ(decoding[encoded], codePoint) << "U+" << hex(codePoint);
      } else {
        ASSERT_EQ(encoded, 0) << "U+" << hex(codePoint);
      }
    }
    // U+0000 really has byte 0, the same value that means "not in this page", so the loop starts
    // at 1 and the case is checked here.
    EXPECT_EQ(encodeCodePoint(encoding, 0), 0);
    EXPECT_EQ(encodeCodePoint(encoding, NO_CHARACTER), 0);
    // The upper bits must not be dropped: 0x1F600 cut to 16 bits would be looked up as 0xF600. The
    // values include the first one past 16 bits, the last Unicode code point and two beyond it.
    for (uint32_t beyond : {0x10000u, 0x1F600u, 0x10FFFFu, 0x110000u, 0xFFFFFFFFu}) {
      EXPECT_EQ(encodeCodePoint(encoding, beyond), 0) << "U+" << hex(beyond);
    }
  }
}

TEST(CodePageTables, EncodedCodePoints) {
  struct Case {
    const char* name;
    uint32_t number;
    uint32_t codePoint;
    uint8_t byte;
  };
  // Fixed answers, independent of the decoding tables. A byte of 0x00 says that the page lacks the
  // character: the euro is 0x80 in number 62 but missing from 29, and number 170 encodes 0x61 but
  // not 0x7A.
  const Case cases[] = {
      {"euro in Windows-1252", 62, 0x20AC, 0x80},
      {"euro lacking in ISO 8859-1", 29, 0x20AC, 0x00},
      {"A acute in ISO 8859-1", 29, 0x00C1, 0xC1},
      {"Mac OS Arabic A diaeresis", 70, 0x00C4, 0x80},
      {"Mac OS Arabic space is ASCII", 70, 0x0020, 0x20},
      {"Mac OS Hebrew left parenthesis is ASCII", 71, 0x0028, 0x28},
      {"Mac OS Thai mai ek at its nominal place", 73, 0x0E48, 0xE8},
      {"LF in IBM 037", 78, 0x000A, 0x25},
      {"NEL in IBM 037", 78, 0x0085, 0x15},
      {"LF in the IBM 037 line-end variant", 173, 0x000A, 0x15},
      {"euro in IBM 1141", 184, 0x20AC, 0x9F},
      {"euro lacking in IBM 273", 79, 0x20AC, 0x00},
      {"letter in 170", 170, 0x0061, 0x61},
      {"unsettled letter in 170", 170, 0x007A, 0x00},
      {"emoji in Windows-1252", 62, 0x1F600, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A row needs a number that has an encoding table, which rules out 74.
    EXPECT_EQ(encodeCodePoint(encodingTableOf(c.number), c.codePoint), c.byte);
  }
}

}  // namespace
