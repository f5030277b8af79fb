// Unit tests of the status list: unique codes filed under their owners, sentences the tool can print, the mask rules.
// Owns: the walk over ZEB_STATUS_LIST (ORDER STATUS_LIST), the statusIs/isEndOfData cases and the check that
// the host's catalogue (zebStatusName/zebStatusSentence) answers every entry with the list's own name and sentence.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zeb/embed.h"
#include "zeb/status.h"

namespace {

struct StatusEntry {
  const char* name;
  uint32_t value;
  const char* sentence;
};

#define ZEB_STATUS_ENTRY(name, value, sentence) {#name, value, sentence},
constexpr StatusEntry STATUS_ENTRIES[] = {ZEB_STATUS_LIST(ZEB_STATUS_ENTRY)};
#undef ZEB_STATUS_ENTRY

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string describe(const StatusEntry& entry) { return std::string(entry.name) + " " + hex(entry.value); }

struct ValueRange {
  uint32_t first;
  uint32_t last;
};

// Each owner's name prefix and the values it may use; a value outside them is a mistyped code.
struct Owner {
  std::string_view prefix;
  std::vector<ValueRange> ranges;
};

const std::vector<Owner>& owners() {
  static const std::vector<Owner> list = {
      {"ZEB_", {{0x00000000u, 0x00000000u}, {0x00000801u, 0x00000801u}, {0x0003C322u, 0x0003C322u},
                {0x80000000u, 0x8000FFFFu}}},
      // The parser's first run ended at 0x80149921; the strict-mode codes continue it, up to the web client's
      // namespace pair.
      {"PX_", {{0x801498FDu, 0x80149942u}}},
      // The URL codes run on past the first eleven: the host refusal, the port range and the http-only rule.
      // The transport codes run on to the parser's first code (a malformed status line, a control byte in
      // a request head), and the WebDAV codes follow the namespace pair (an upload of the wrong length, a
      // namespace name that cannot go into a body, a WebDAV answer past its limits, ...) up to 0x8014994F.
      {"WEB_", {{0x80149801u, 0x80149806u}, {0x801498A4u, 0x801498B1u}, {0x801498F2u, 0x801498FCu},
                {0x80149943u, 0x8014994Fu}, {0xC01498A6u, 0xC01498A6u}}},
      {"META_", {{0x00000001u, 0x00000001u}, {0x8003C57Au, 0x8003C6A8u}}},
  };
  return list;
}

const Owner* ownerOf(std::string_view name) {
  for (const Owner& owner : owners())
    if (name.substr(0, owner.prefix.size()) == owner.prefix) return &owner;
  return nullptr;
}

TEST(StatusList, NamesAreUniqueAndFiledUnderTheirOwner) {
  std::set<std::string_view> names;
  for (const StatusEntry& entry : STATUS_ENTRIES) {
    SCOPED_TRACE(describe(entry));
    EXPECT_TRUE(names.insert(entry.name).second) << "name used twice";
    for (const char* c = entry.name; *c != '\0'; ++c)
      EXPECT_TRUE(std::isupper(static_cast<unsigned char>(*c)) || std::isdigit(static_cast<unsigned char>(*c)) ||
                  *c == '_')
          << "name is not PREFIX_UPPER";
    const Owner* owner = ownerOf(entry.name);
    ASSERT_NE(owner, nullptr) << "name has no owner prefix (ZEB_, PX_, WEB_, META_)";
    bool inRange = false;
    for (const ValueRange& range : owner->ranges)
      inRange = inRange || (entry.value >= range.first && entry.value <= range.last);
    EXPECT_TRUE(inRange) << "value lies outside the codes of " << owner->prefix;
  }
}

// statusIs cannot tell apart two codes that are equal under the mask, so the list admits exactly one such
// pair: the hexadecimal-escape failure is the cut-escape code with a host bit set.
TEST(StatusList, ValuesAreUniqueAndDistinctUnderTheMask) {
  std::map<uint32_t, const StatusEntry*> words;
  std::map<uint32_t, const StatusEntry*> masked;
  std::vector<std::pair<std::string_view, std::string_view>> maskedPairs;
  for (const StatusEntry& entry : STATUS_ENTRIES) {
    SCOPED_TRACE(describe(entry));
    auto [word, fresh] = words.emplace(entry.value, &entry);
    EXPECT_TRUE(fresh) << "value also used by " << word->second->name;
    auto [other, freshMasked] = masked.emplace(entry.value & STATUS_MASK, &entry);
    if (!freshMasked && fresh) maskedPairs.emplace_back(other->second->name, entry.name);
  }
  using Pair = std::pair<std::string_view, std::string_view>;
  EXPECT_EQ(maskedPairs, (std::vector<Pair>{{"WEB_URL_PERCENT_CUT", "WEB_URL_PERCENT_NOT_HEX"}}));
}

// ORDER STATUS_LIST: each owner's entries form one run, in ascending order of value.
TEST(StatusList, GroupsAreContiguousAndAscending) {
  std::set<std::string_view> finished;
  const Owner* current = nullptr;
  const StatusEntry* previous = nullptr;
  for (const StatusEntry& entry : STATUS_ENTRIES) {
    SCOPED_TRACE(describe(entry));
    const Owner* owner = ownerOf(entry.name);
    ASSERT_NE(owner, nullptr);
    if (owner != current) {
      if (current != nullptr) finished.insert(current->prefix);
      EXPECT_EQ(finished.count(owner->prefix), 0u) << "a second run of " << owner->prefix << " entries";
      current = owner;
    } else if (previous != nullptr) {
      EXPECT_LT(previous->value, entry.value) << "not ascending after " << previous->name;
    }
    previous = &entry;
  }
}

// The tool prints "zeb: <what failed>: <sentence> (status 0x...)", so a sentence is one capitalised sentence.
TEST(StatusList, EverySentenceIsOnePrintableSentence) {
  for (const StatusEntry& entry : STATUS_ENTRIES) {
    SCOPED_TRACE(describe(entry));
    ASSERT_NE(entry.sentence, nullptr);
    std::string_view sentence = entry.sentence;
    ASSERT_FALSE(sentence.empty());
    EXPECT_EQ(sentence.back(), '.');
    EXPECT_EQ(sentence.find(".."), std::string_view::npos);
    EXPECT_EQ(sentence.find(". "), std::string_view::npos) << "more than one sentence";
    EXPECT_EQ(sentence.find("  "), std::string_view::npos);
    const unsigned char first = static_cast<unsigned char>(sentence.front());
    EXPECT_TRUE(std::isupper(first) || first == '\'' || first == '"') << "does not start a sentence";
    for (char c : sentence) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "not printable ASCII";
  }
}

// Bit 31 marks an error; only success, the two end conditions and the metadata utilities' soft status 1 lack it.
TEST(StatusList, OnlySuccessAndEndStatusesAreNotErrors) {
  const std::set<std::string_view> notErrors = {"ZEB_OK", "ZEB_END_OF_DATA", "ZEB_END_OF_LIST", "META_NOT_CARRIED"};
  for (const StatusEntry& entry : STATUS_ENTRIES) {
    SCOPED_TRACE(describe(entry));
    EXPECT_EQ(isError(entry.value), notErrors.count(entry.name) == 0);
  }
}

TEST(StatusCompare, StatusIsComparesSignAndLow22Bits) {
  struct Case {
    const char* name;
    uint32_t status;
    uint32_t code;
    bool want;
  };
  const Case cases[] = {
      {"same word", ZEB_INVALID_NUMERIC, ZEB_INVALID_NUMERIC, true},
      {"bit 22 set by the host", 0x80402006u, ZEB_INVALID_NUMERIC, true},
      {"bits 22..30 all set", 0xFFC02006u, ZEB_INVALID_NUMERIC, true},
      {"the code is masked too", ZEB_INVALID_NUMERIC, 0x80402006u, true},
      {"sign bit decides", 0x00002006u, ZEB_INVALID_NUMERIC, false},
      {"bit 21 decides", 0x80202006u, ZEB_INVALID_NUMERIC, false},
      {"bit 0 decides", 0x80002007u, ZEB_INVALID_NUMERIC, false},
      {"hex escape failure is the cut escape under the mask", WEB_URL_PERCENT_NOT_HEX, WEB_URL_PERCENT_CUT, true},
      {"end of data with host bits", 0x00C00801u, ZEB_END_OF_DATA, true},
      {"end of data with the sign bit", 0x80000801u, ZEB_END_OF_DATA, false},
      {"sign bit with and without a host bit", 0xC0000801u, 0x80000801u, true},
      {"neighbouring module codes", PX_END_TAG_MISMATCH, 0x80149920u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statusIs(c.status, c.code), c.want) << hex(c.status) << " vs " << hex(c.code);
  }
}

// End of data is any word whose low 22 bits are 0x801, whatever the sign and host bits.
TEST(StatusCompare, EndOfDataIsDecidedByTheLow22Bits) {
  struct Case {
    uint32_t status;
    bool want;
  };
  const Case cases[] = {
      {0x00000801u, true},  {0x80000801u, true},  {0xC0000801u, true},  {0x00400801u, true},
      {0xFFC00801u, true},  {0x00000000u, false}, {0x00000800u, false}, {0x00000802u, false},
      {0x00001801u, false}, {0x00200801u, false}, {0x803FF801u, false}, {ZEB_END_OF_LIST, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.status));
    EXPECT_EQ(isEndOfData(c.status), c.want);
  }
}

// The catalogue is built from this same list; a whole-word match must win over a masked one, or
// WEB_URL_PERCENT_NOT_HEX would print the sentence of WEB_URL_PERCENT_CUT.
TEST(StatusCatalogue, AnswersEveryEntryWithItsNameAndSentence) {
  for (const StatusEntry& entry : STATUS_ENTRIES) {
    SCOPED_TRACE(describe(entry));
    const char* name = zebStatusName(entry.value);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, entry.name);
    const char* sentence = zebStatusSentence(entry.value);
    ASSERT_NE(sentence, nullptr);
    EXPECT_STREQ(sentence, entry.sentence);
  }
}

TEST(StatusCatalogue, UnknownCodeHasNoNameAndAGenericSentence) {
  std::set<std::string_view> sentences;
  for (const StatusEntry& entry : STATUS_ENTRIES) sentences.insert(entry.sentence);
  // The first gap inside the parser's and the web client's ranges (found, not fixed: the ranges fill up as
  // codes are added), and words no part uses.
  std::set<uint32_t> known;
  for (const StatusEntry& entry : STATUS_ENTRIES) known.insert(entry.value);
  auto firstGap = [&known](uint32_t from, uint32_t to) {
    for (uint32_t value = from; value <= to; ++value)
      if (known.count(value) == 0) return value;
    return 0xFFFFFFFFu;
  };
  for (uint32_t status : {firstGap(0x80149800u, 0x801499FFu), firstGap(0x8003C57Au, 0x8003C6A8u), 0x12345678u,
                          0xFFFFFFFFu}) {
    SCOPED_TRACE(hex(status));
    EXPECT_EQ(zebStatusName(status), nullptr);
    const char* sentence = zebStatusSentence(status);
    ASSERT_NE(sentence, nullptr);
    EXPECT_NE(std::strlen(sentence), 0u);
    EXPECT_EQ(sentences.count(sentence), 0u) << "an unknown code borrows a known code's sentence";
  }
}

}  // namespace
