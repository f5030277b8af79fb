// The keyword tokenizer and the token-frame stack: the generated trie against the keyword list, what each
// match consumes and gives back, resumption across chunk ends, unreadToken, and per-parser frame recycling.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/shared_state.h"
#include "host/tracker/tracker_frame.h"
#include "support/feeding.h"
#include "support/module_fixture.h"
#include "support/test_host.h"
#include "support/utf8.h"
#include "xml/engine/keyword_trie.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "xml/engine/token_frame.h"
#include "xml/engine/tokenizer.h"
#include "xml/input/input_state.h"
#include "xml/input/reader.h"

namespace {

constexpr uint32_t UTF8 = 20;

// ---------------------------------------------------------------------------------------------
// Feeding a parser piece by piece

// What one nextToken did: its status and token, the position right after it, and what is left to read.
struct Outcome {
  uint32_t status = 0;
  uint32_t token = 0;
  uint32_t line = 0;
  uint32_t column = 0;
  std::string rest;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{status 0x" << std::hex << o.status << std::dec << " token " << o.token << " at " << o.line << ":"
            << o.column << " rest \"" << o.rest << "\"}";
}

struct Case {
  const char* name;
  std::string_view input;
  uint32_t status;
  uint32_t token;        // when status is 0
  std::string_view rest; // what is left to read
  uint32_t line = 0;     // for an error: the position it names (0 = not checked)
  uint32_t column = 0;
};

// ---------------------------------------------------------------------------------------------
// Fixture: a host with the module built in, and parsers from its factory reading UTF-8.

class Tokenizer : public ModuleFixture {
 protected:
  // A parser from the factory, reading UTF-8.
  XmlParser* newParser() {
    ParserOptions o{};
    o.inputEncoding = UTF8;
    return createParser(&o);
  }

  // One whose frame stack is empty, as the frame routines find it before initialisation pushes the base frame.
  XmlParser* newFramelessParser() {
    XmlParser* p = newParser();
    EXPECT_EQ(popTokenFrame(p), 0u);
    EXPECT_EQ(releaseTokenFrames(p), 0u);
    EXPECT_EQ(p->tokenFrames, nullptr);
    return p;
  }

  // One nextToken on `input` fed in the pieces of `split`. With `unread`, a token is given back and read
  // again first, which must change nothing.
  Outcome tokenize(std::string_view input, const Split& split, bool emptyBetween = false, bool unread = false) {
    XmlParser* p = newParser();
    Feeder feed(p, input, split, emptyBetween);
    Outcome o;
    if (feed.more()) {
      o.status = feed.token(&o.token);
      if (unread && o.status == 0) {
        EXPECT_EQ(unreadToken(p, o.token), 0u);
        uint32_t again = 0;
        EXPECT_EQ(feed.token(&again), 0u);
        EXPECT_EQ(again, o.token) << "read again after unreadToken";
      }
      o.line = p->input->line;
      o.column = p->input->column;
      o.rest = feed.rest();
    }
    destroyParser(p);
    return o;
  }

  // The outcome of `input` whole, after checking that every split, empty chunks between the pieces and
  // an unread-and-read-again all give the same one.
  Outcome sameUnderEverySplit(std::string_view input) {
    Outcome whole = tokenize(input, {input.size()});
    EXPECT_EQ(tokenize(input, {input.size()}, false, true), whole) << "given back and read again";
    EXPECT_EQ(tokenize(input, splitsOf(input.size()).back(), true), whole) << "empty chunks between";
    for (const Split& split : splitsOf(input.size())) {
      Outcome run = tokenize(input, split);
      EXPECT_EQ(run, whole) << "pieces " << describe(split);
      if (run != whole) break;   // one failing split says it all
    }
    return whole;
  }

  // Each case under sameUnderEverySplit.
  void checkCases(const Case* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.name);
      Outcome o = sameUnderEverySplit(c.input);
      EXPECT_EQ(o.status, c.status);
      if (c.status == 0) {
        EXPECT_EQ(o.token, c.token);
      }
      EXPECT_EQ(o.rest, c.rest);
      if (c.line != 0) {
        EXPECT_EQ(o.line, c.line);
        EXPECT_EQ(o.column, c.column);
      }
    }
  }

};

// U+00E9 begins no keyword and continues none, so it ends any match.
const std::string FOLLOWER = "\xC3\xA9";

uint32_t codeOf(std::string_view keyword) {
  for (uint32_t k = 1; k <= KEYWORD_COUNT; ++k) {
    if (keyword == KeywordTexts[k - 1]) return k;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The generated trie

TEST(KeywordTrie, TheListIsInCodeOrderAndTheNamedCodesAreTheListsCodes) {
  for (uint32_t k = 1; k < KEYWORD_COUNT; ++k) {
    // Descending by code points; a keyword sorts after the longer keywords it begins.
    EXPECT_GT(std::string_view(KeywordTexts[k - 1]), std::string_view(KeywordTexts[k])) << "code " << k;
  }
  const struct {
    const char* keyword;
    uint32_t code;
  } named[] = {
      {"yes", TOKEN_YES},           {"version", TOKEN_VERSION},   {"standalone", TOKEN_STANDALONE},
      {"no", TOKEN_NO},             {"encoding", TOKEN_ENCODING}, {"?>", TOKEN_PI_END},
      {"=", TOKEN_EQUALS},          {"<?xml", TOKEN_XML_DECL},    {"<?", TOKEN_PI},
      {"</", TOKEN_END_TAG},        {"<![CDATA[", TOKEN_CDATA},   {"<!DOCTYPE", TOKEN_DOCTYPE},
      {"<!--", TOKEN_COMMENT},      {"<", TOKEN_START_TAG},       {"&#x", TOKEN_HEX_CHAR_REF},
      {"&#", TOKEN_CHAR_REF},       {"&", TOKEN_ENTITY_REF},      {" ", TOKEN_BLANK},
      {"quot", TOKEN_QUOT},         {"lt", TOKEN_LT},             {"gt", TOKEN_GT},
      {"apos", TOKEN_APOS},         {"amp", TOKEN_AMP},           {"]]>", TOKEN_CDATA_END},
      {"]", TOKEN_BRACKET},
  };
  // The numbers the other layers are written against, independent of the constants' names.
  const uint32_t literal[] = {2, 4, 15, 29, 42, 83, 87, 88, 89, 91, 92, 97, 99, 100, 118, 119, 120, 130,
                              18, 34, 37, 54, 58, 61, 62};
  static_assert(std::size(literal) == std::size(named));
  for (size_t i = 0; i < std::size(named); ++i) {
    EXPECT_EQ(codeOf(named[i].keyword), named[i].code) << named[i].keyword;
    EXPECT_EQ(named[i].code, literal[i]) << named[i].keyword;
  }
  EXPECT_STREQ(KeywordTexts[0], "|");
  EXPECT_STREQ(KeywordTexts[KEYWORD_COUNT - 1], " ");
}

TEST(KeywordTrie, EveryRecordAndTailIsConsistent) {
  // Unused records are all zeros; a used record's parent is a node state below the table's end; every tail
  // starts after entry 0 and ends with a 0 inside the table.
  EXPECT_EQ(KeywordTail[0], 0u);
  for (uint32_t i = 0; i < KEYWORD_TRIE_SIZE; ++i) {
    const TrieRecord& r = KeywordTrie[i];
    SCOPED_TRACE(i);
    if (r.check == 0) {
      if (static_cast<int32_t>(i) != KEYWORD_ROOT) {
        EXPECT_EQ(r.base | r.token, 0);
      }
      continue;
    }
    ASSERT_GE(r.check, KEYWORD_ROOT);
    ASSERT_LT(static_cast<uint32_t>(r.check), KEYWORD_TRIE_SIZE);
    EXPECT_GE(KeywordTrie[r.check].base, 0) << "a tail node has no children";
    if (r.base < 0) {
      uint32_t t = static_cast<uint32_t>(-r.base);
      ASSERT_GT(t, 0u);
      while (t < KEYWORD_TAIL_SIZE && KeywordTail[t] != 0) ++t;
      EXPECT_LT(t, KEYWORD_TAIL_SIZE);
      EXPECT_NE(r.token, 0) << "a tail node carries its keyword's code";
    }
  }
}

// The generated file is the generator's output for the list it holds.
TEST(KeywordTrie, TheCommittedTrieIsTheGeneratorsOutput) {
  std::string here = __FILE__;   // <tree>/tests/unit/xml/tokenizer_test.cpp
  size_t cut = here.rfind("/tests/unit/xml/");
  if (cut == std::string::npos || std::system("python3 --version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no source tree or no python3";
  }
  std::string command = "python3 " + here.substr(0, cut) + "/tools/gen/gen_keywords.py --check";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// ---------------------------------------------------------------------------------------------
// Every keyword and every prefix of one


TEST_F(Tokenizer, EveryKeywordFollowedByACharacterGivesItsCodeAndLeavesTheRest) {
  for (uint32_t k = 1; k <= KEYWORD_COUNT; ++k) {
    std::string keyword = KeywordTexts[k - 1];
    SCOPED_TRACE("keyword \"" + keyword + "\"");
    Outcome o = tokenize(keyword + FOLLOWER, {keyword.size() + FOLLOWER.size()});
    EXPECT_EQ(o.status, 0u);
    if (k == TOKEN_BLANK) {
      EXPECT_EQ(o.token, TOKEN_NO_KEYWORD);
      EXPECT_EQ(o.rest, keyword + FOLLOWER);
    } else {
      EXPECT_EQ(o.token, k);
      EXPECT_EQ(o.rest, FOLLOWER);
    }
  }
}

TEST_F(Tokenizer, AKeywordAtTheFinalEndIsItsTokenAndInAnEarlierChunkItWaitsForTheNext) {
  // Before the final chunk the match needs the character after a keyword to know it is over; at the final
  // end nothing more can follow, so the keyword is the token.
  for (uint32_t k = 1; k <= KEYWORD_COUNT; ++k) {
    std::string keyword = KeywordTexts[k - 1];
    SCOPED_TRACE("keyword \"" + keyword + "\"");
    XmlParser* p = newParser();
    Feeder feed(p, keyword + FOLLOWER, {keyword.size(), FOLLOWER.size()});
    ASSERT_TRUE(feed.more());
    uint32_t token = 0;
    EXPECT_EQ(nextToken(p, &token), ZEB_END_OF_DATA);
    ASSERT_TRUE(feed.more());
    ASSERT_EQ(nextToken(p, &token), 0u);
    EXPECT_EQ(token, k == TOKEN_BLANK ? TOKEN_NO_KEYWORD : k);
    destroyParser(p);

    Outcome alone = sameUnderEverySplit(keyword);
    EXPECT_EQ(alone.status, 0u);
    EXPECT_EQ(alone.token, k == TOKEN_BLANK ? TOKEN_NO_KEYWORD : k);
    EXPECT_EQ(alone.rest, k == TOKEN_BLANK ? keyword : "");
  }
}

// What a proper prefix of a keyword that is not itself a keyword gives, followed by FOLLOWER.
Outcome expectedForPrefix(const std::string& prefix) {
  Outcome want;
  if (prefix == "<!-") {
    want.status = PX_MARKUP_MALFORMED;
    want.rest = prefix + FOLLOWER;
  } else if (prefix.size() > 2 && prefix.compare(0, 2, "<?") == 0) {
    want.token = TOKEN_PI;
    want.rest = prefix.substr(2) + FOLLOWER;
  } else {
    want.token = TOKEN_NONE;
    want.rest = prefix + FOLLOWER;
  }
  return want;
}

TEST_F(Tokenizer, APrefixThatIsNoKeywordGivesEverythingBackAndNeverAShorterKeywordsCode) {
  std::set<std::string> prefixes;
  for (uint32_t k = 1; k <= KEYWORD_COUNT; ++k) {
    std::string keyword = KeywordTexts[k - 1];
    for (size_t n = 1; n < keyword.size(); ++n) {
      if (codeOf(keyword.substr(0, n)) == 0) prefixes.insert(keyword.substr(0, n));
    }
  }
  ASSERT_FALSE(prefixes.empty());
  for (const std::string& prefix : prefixes) {
    SCOPED_TRACE("prefix \"" + prefix + "\"");
    Outcome o = tokenize(prefix + FOLLOWER, {prefix.size() + FOLLOWER.size()});
    Outcome want = expectedForPrefix(prefix);
    EXPECT_EQ(o.status, want.status);
    if (o.status == 0) {
      EXPECT_EQ(o.token, want.token);
    }
    EXPECT_EQ(o.rest, want.rest);

    // The final end of the input ends the match like FOLLOWER does, and nothing is lost.
    Outcome atEnd = sameUnderEverySplit(prefix);
    EXPECT_EQ(atEnd.status, want.status) << "at the final end";
    if (atEnd.status == 0) {
      EXPECT_EQ(atEnd.token, want.token) << "at the final end";
    }
    EXPECT_EQ(atEnd.rest, want.rest.substr(0, want.rest.size() - FOLLOWER.size())) << "at the final end";
  }
}

// ---------------------------------------------------------------------------------------------
// Cases, each whole, one byte per chunk, cut at every position, with empty chunks and read twice


TEST_F(Tokenizer, LongestMatchAndWhatStaysUnconsumed) {
  const Case cases[] = {
      {"start tag", "<a>", 0, TOKEN_START_TAG, "a>"},
      {"start tag before a blank", "< a", 0, TOKEN_START_TAG, " a"},
      {"end tag", "</a>", 0, TOKEN_END_TAG, "a>"},
      {"empty-element end", "/>x", 0, codeOf("/>"), "x"},
      {"comment", "<!--x-->", 0, TOKEN_COMMENT, "x-->"},
      {"CDATA section", "<![CDATA[x]]>", 0, TOKEN_CDATA, "x]]>"},
      {"conditional-section opener", "<![x", 0, codeOf("<!["), "x"},
      {"document type", "<!DOCTYPE r>", 0, TOKEN_DOCTYPE, " r>"},
      {"hexadecimal reference", "&#x41;", 0, TOKEN_HEX_CHAR_REF, "41;"},
      {"decimal reference", "&#65;", 0, TOKEN_CHAR_REF, "65;"},
      {"entity reference", "&amp;", 0, TOKEN_ENTITY_REF, "amp;"},
      {"CDATA end", "]]>x", 0, TOKEN_CDATA_END, "x"},
      {"one bracket", "]x", 0, TOKEN_BRACKET, "x"},
      {"two brackets", "]]x", 0, TOKEN_NONE, "]]x"},
      {"declaration end", "?>x", 0, TOKEN_PI_END, "x"},
      {"question mark", "?x", 0, codeOf("?"), "x"},
      {"equals", "=\"1.0\"", 0, TOKEN_EQUALS, "\"1.0\""},
      {"version", "version=", 0, TOKEN_VERSION, "="},
      {"cut version", "versio=", 0, TOKEN_NONE, "versio="},
      {"standalone", "standalone =", 0, TOKEN_STANDALONE, " ="},
      {"no", "no'", 0, TOKEN_NO, "'"},
      {"a prefix of node", "nod'", 0, TOKEN_NONE, "nod'"},
      {"yes", "yes\"", 0, TOKEN_YES, "\""},
      {"predefined entity", "quot;", 0, TOKEN_QUOT, ";"},
      {"a longer name than a keyword", "encodings", 0, TOKEN_ENCODING, "s"},
      {"a one-letter keyword begins a name", "abc", 0, codeOf("a"), "bc"},
      {"a tail that does not fit", "xy", 0, TOKEN_NONE, "xy"},
      {"blank", " x", 0, TOKEN_NO_KEYWORD, " x"},
      {"two blanks", "  ", 0, TOKEN_NO_KEYWORD, "  "},
      {"TAB", "\tx", 0, TOKEN_NO_KEYWORD, "\tx"},
      {"line feed", "\nx", 0, TOKEN_NO_KEYWORD, "\nx"},
      {"CR LF after a keyword", "<\r\nx", 0, TOKEN_START_TAG, "\nx"},
      {"no keyword", "\xC3\xA9t\xC3\xA9", 0, TOKEN_NO_KEYWORD, "\xC3\xA9t\xC3\xA9"},
      {"text", "Hello", 0, TOKEN_NO_KEYWORD, "Hello"},
  };
  checkCases(cases, std::size(cases));
}

TEST_F(Tokenizer, MalformedMarkupStartsNameTheOffendingCharacter) {
  const Case cases[] = {
      {"comment opener without its second hyphen", "<!-x", PX_MARKUP_MALFORMED, 0, "<!-x", 1, 4},
      {"comment opener before a blank", "<!- ", PX_MARKUP_MALFORMED, 0, "<!- ", 1, 4},
      {"'<!' before a blank", "<! x", PX_MARKUP_MALFORMED, 0, "<! x", 1, 3},
      {"'<!' before a line feed", "<!\nx", PX_MARKUP_MALFORMED, 0, "<!\nx", 1, 3},
      {"a cut CDATA opener before a blank", "<![C x", PX_MARKUP_MALFORMED, 0, "<![C x", 1, 5},
      {"a cut CDATA opener before a letter", "<![Cx", 0, TOKEN_NONE, "<![Cx"},
      {"'<!' before a letter", "<!x", 0, TOKEN_NONE, "<!x"},
      {"a cut document type before a blank", "<!DOC r", PX_MARKUP_MALFORMED, 0, "<!DOC r", 1, 6},
  };
  checkCases(cases, std::size(cases));
}

TEST_F(Tokenizer, AProcessingInstructionWhoseTargetBeginsWithXIsOne) {
  const Case cases[] = {
      {"target x", "<?x ?>", 0, TOKEN_PI, "x ?>"},
      {"target xpacket", "<?xpacket begin='' ?>", 0, TOKEN_PI, "xpacket begin='' ?>"},
      {"target xm", "<?xm?>", 0, TOKEN_PI, "xm?>"},
      {"target xm before a line feed", "<?xm\n?>", 0, TOKEN_PI, "xm\n?>"},
      {"target x-y", "<?x-y?>", 0, TOKEN_PI, "x-y?>"},
      {"other target", "<?target?>", 0, TOKEN_PI, "target?>"},
      {"empty target", "<?" "?>", 0, TOKEN_PI, "?>"},
      // "<?xml" is the declaration's keyword whatever follows: telling a target such as xml-stylesheet
      // from the declaration is left to the prolog.
      {"declaration", "<?xml version='1.0'?>", 0, TOKEN_XML_DECL, " version='1.0'?>"},
      {"xml-stylesheet", "<?xml-stylesheet href='a'?>", 0, TOKEN_XML_DECL, "-stylesheet href='a'?>"},
      {"xmlfoo", "<?xmlfoo?>", 0, TOKEN_XML_DECL, "foo?>"},
      {"declaration end at once", "<?xml?>", 0, TOKEN_XML_DECL, "?>"},
      // At the final end the match ends as before any other character: the target is read whole.
      {"cut at the final end", "<?xm", 0, TOKEN_PI, "xm"},
  };
  checkCases(cases, std::size(cases));
}

TEST_F(Tokenizer, EndOfInputAndReaderErrorsAreReturned) {
  const Case cases[] = {
      {"empty input", "", ZEB_END_OF_DATA, 0, ""},
      {"a lone '<' at the final end", "<", 0, TOKEN_START_TAG, ""},
      {"a control character", "\x01<a", ZEB_CHARACTER_NOT_ALLOWED, 0, "<a"},
      {"a control character inside a keyword", "<!\x01-", ZEB_CHARACTER_NOT_ALLOWED, 0, "-"},
  };
  checkCases(cases, std::size(cases));
}

TEST_F(Tokenizer, AtTheFinalEndTheMatchEndsAsBeforeACharacterThatContinuesNoKeyword) {
  const Case cases[] = {
      {"a blank", " ", 0, TOKEN_NO_KEYWORD, " "},
      {"a blank after a keyword", "> ", 0, codeOf(">"), " "},
      {"the start of a keyword's tail", "q", 0, TOKEN_NONE, "q"},
      {"inside a tail", "ye", 0, TOKEN_NONE, "ye"},
      {"a whole tail", "yes", 0, TOKEN_YES, ""},
      {"a keyword that a longer one extends", "no", 0, TOKEN_NO, ""},
      {"a prefix of the longer one", "nod", 0, TOKEN_NONE, "nod"},
      {"end tag opener", "</", 0, TOKEN_END_TAG, ""},
      {"'<!'", "<!", 0, TOKEN_NONE, "<!"},
      {"comment opener without its second hyphen", "<!-", PX_MARKUP_MALFORMED, 0, "<!-", 1, 4},
      {"a cut CDATA opener", "<![CD", 0, TOKEN_NONE, "<![CD"},
      {"a cut document type", "<!DOC", 0, TOKEN_NONE, "<!DOC"},
      {"instruction opener", "<?", 0, TOKEN_PI, ""},
      {"instruction with target x", "<?x", 0, TOKEN_PI, "x"},
      {"declaration keyword", "<?xml", 0, TOKEN_XML_DECL, ""},
      {"declaration end", "?>", 0, TOKEN_PI_END, ""},
      {"question mark", "?", 0, codeOf("?"), ""},
      {"two brackets", "]]", 0, TOKEN_NONE, "]]"},
      {"one bracket", "]", 0, TOKEN_BRACKET, ""},
      {"hexadecimal reference opener", "&#x", 0, TOKEN_HEX_CHAR_REF, ""},
      {"a keyword's prefix after a keyword", "tex", 0, TOKEN_NONE, "tex"},
  };
  checkCases(cases, std::size(cases));
}

// ---------------------------------------------------------------------------------------------
// A stream of tokens, as the scanner reads one

// Tokens as "<code>", and text as the characters read one at a time where no token starts. Every token is
// given back and read again with `stutter`.
std::string tokenStream(XmlParser* p, Feeder& feed, bool stutter) {
  std::string out;
  for (;;) {
    uint32_t token = 0;
    uint32_t status = feed.token(&token);
    if (status != 0) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "[status %x]", status);
      return out + buffer;
    }
    if (stutter) {
      EXPECT_EQ(unreadToken(p, token), 0u);
      uint32_t again = 0;
      EXPECT_EQ(feed.token(&again), 0u);
      EXPECT_EQ(again, token);
    }
    if (token == TOKEN_NONE || token == TOKEN_NO_KEYWORD) {
      uint32_t ch = 0;
      if (feed.character(&ch) != 0) return out + "[no character]";
      out += utf8(ch);
    } else {
      out += "<" + std::to_string(token) + ">";
    }
  }
}

TEST_F(Tokenizer, AStreamOfTokensIsTheSameUnderEverySplitAndWhenEveryTokenIsReadTwice) {
  const struct {
    std::string_view document;
    const char* end;   // how the stream ends
  } documents[] = {
      {"<?xml version=\"1.0\" encoding='UTF-8' standalone='yes'?><r a='&amp;&#x41;&#65;'><![CDATA[]]]]>"
       "</r><!-- c --><?xpacket end?>",
       "[status 801]"},
      {"<a>]]x]]]>text<?x?><?xm?><?xml-model?></a>", "[status 801]"},
      {"<r>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80<!DOCTYPE<!-x", "<97>[status 8014991e]"},
      // At the final end every character is still read, as a token or as text.
      {"<r/> ", "> [status 801]"},
      {"<r/>q", ">q[status 801]"},
      {"<r>ye", ">ye[status 801]"},
      {"<r>&#", "><119>[status 801]"},
      {"<r><?xm", "><89>xm[status 801]"},
      {"<r><!-", ">[status 8014991e]"},
  };
  for (const auto& [document, end] : documents) {
    SCOPED_TRACE(std::string(document));
    XmlParser* whole = newParser();
    Feeder wholeFeed(whole, document, {document.size()});
    ASSERT_TRUE(wholeFeed.more());
    std::string want = tokenStream(whole, wholeFeed, false);
    destroyParser(whole);
    EXPECT_TRUE(want.ends_with(end)) << want;
    std::vector<Split> splits = splitsOf(document.size());
    for (size_t i = 0; i < splits.size(); ++i) {
      for (bool stutter : {false, true}) {
        XmlParser* p = newParser();
        Feeder feed(p, document, splits[i]);
        ASSERT_TRUE(feed.more());
        std::string got = tokenStream(p, feed, stutter);
        destroyParser(p);
        ASSERT_EQ(got, want) << "pieces " << describe(splits[i]) << (stutter ? ", every token read twice" : "");
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// unreadToken

TEST_F(Tokenizer, UnreadTokenGivesBackOnlyTheLastTokenAndOnlyOnce) {
  XmlParser* p = newParser();
  Feeder feed(p, "<!--x", {5});
  ASSERT_TRUE(feed.more());
  uint32_t token = 0;
  ASSERT_EQ(nextToken(p, &token), 0u);
  ASSERT_EQ(token, TOKEN_COMMENT);
  EXPECT_EQ(unreadToken(p, TOKEN_START_TAG), PX_UNREAD_MISMATCH) << "not the last token";
  // The 'x' that ended the match was only looked at: it is still in the chunk.
  EXPECT_EQ(p->input->pushbackCount, 0u) << "a refused unread gives nothing back";
  EXPECT_EQ(unreadToken(p, TOKEN_COMMENT), 0u);
  EXPECT_EQ(p->input->pushbackCount, 4u);
  EXPECT_EQ(p->input->column, 1u) << "the position is back at the token";
  EXPECT_EQ(unreadToken(p, TOKEN_COMMENT), PX_UNREAD_MISMATCH) << "given back already";
  EXPECT_EQ(feed.rest(), "<!--x");
  destroyParser(p);

  // A token that consumed nothing gives nothing back.
  XmlParser* q = newParser();
  Feeder text(q, "]]x", {3});
  ASSERT_TRUE(text.more());
  ASSERT_EQ(nextToken(q, &token), 0u);
  ASSERT_EQ(token, TOKEN_NONE);
  EXPECT_EQ(unreadToken(q, TOKEN_NONE), 0u);
  EXPECT_EQ(unreadToken(q, TOKEN_BRACKET), PX_UNREAD_MISMATCH);
  EXPECT_EQ(text.rest(), "]]x");
  destroyParser(q);

  // After a match resumed across chunks, the previous token can no longer be given back.
  XmlParser* r = newParser();
  Feeder cut(r, "<a&#", {3, 1});
  ASSERT_TRUE(cut.more());
  ASSERT_EQ(nextToken(r, &token), 0u);
  ASSERT_EQ(token, TOKEN_START_TAG);
  uint32_t ch = 0;
  ASSERT_EQ(cut.character(&ch), 0u);
  EXPECT_EQ(nextToken(r, &token), ZEB_END_OF_DATA);
  EXPECT_EQ(unreadToken(r, TOKEN_START_TAG), PX_UNREAD_MISMATCH);
  ASSERT_TRUE(cut.more());
  EXPECT_EQ(cut.token(&token), 0u) << "\"&#\" at the final end";
  EXPECT_EQ(token, TOKEN_CHAR_REF);
  destroyParser(r);
}

// ---------------------------------------------------------------------------------------------
// The keyword buffer

TEST_F(Tokenizer, TheKeywordBufferGrowsByDoublingAndAFailedGrowthConsumesNothing) {
  // Keywords are shorter than the 50 entries a new input has, so shrink the buffer to see it grow.
  XmlParser* p = newParser();
  InputState* s = p->input;
  MemoryPool* pool = state_->pool;
  ASSERT_EQ(pool->release(pool, s->keywordChars, s->keywordCapacity * 4, 0), 0u);
  s->keywordChars = static_cast<uint32_t*>(pool->allocate(pool, 2 * 4, 0));
  ASSERT_NE(s->keywordChars, nullptr);
  s->keywordCapacity = 2;
  Feeder feed(p, "<![CDATA[x<![CDATA[x", {20});
  ASSERT_TRUE(feed.more());
  uint32_t token = 0;
  ASSERT_EQ(nextToken(p, &token), 0u);
  EXPECT_EQ(token, TOKEN_CDATA);
  EXPECT_EQ(s->keywordCapacity, 16u);
  uint32_t ch = 0;
  ASSERT_EQ(feed.character(&ch), 0u);

  // The next growth (at 15 characters) is never needed; force one by shrinking again and failing it.
  ASSERT_EQ(pool->release(pool, s->keywordChars, s->keywordCapacity * 4, 0), 0u);
  s->keywordChars = static_cast<uint32_t*>(pool->allocate(pool, 4 * 4, 0));
  s->keywordCapacity = 4;
  zebFailAllocation(host_.host(), 1);
  EXPECT_EQ(nextToken(p, &token), ZEB_NO_MEMORY);
  zebFailAllocation(host_.host(), 0);
  EXPECT_EQ(s->keywordCapacity, 4u);
  EXPECT_EQ(s->keywordCount, 0u) << "the matcher is at rest after the failure";
  destroyParser(p);   // TearDown: the grown buffer was freed with its recorded size
}

// ---------------------------------------------------------------------------------------------
// Token frames

TEST_F(Tokenizer, PoppedFramesAreReusedClearedAndTheirNameBuffersFreed) {
  XmlParser* p = newFramelessParser();
  ZebMemoryStats empty = host_.memory();
  ASSERT_EQ(pushTokenFrame(p, 0), 0u);
  ASSERT_EQ(pushTokenFrame(p, TOKEN_ATTRIBUTE_VALUE), 0u);
  ASSERT_EQ(pushTokenFrame(p, TOKEN_REFERENCE), 0u);
  TokenFrame* top = p->tokenFrames;
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->token, TOKEN_REFERENCE);
  EXPECT_EQ(top->next->token, TOKEN_ATTRIBUTE_VALUE);
  EXPECT_EQ(top->next->next->next, nullptr);
  ZebMemoryStats threeFrames = host_.memory();

  // A name of 100 characters: 32, 64, 128 entries; the content survives each growth.
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(appendFrameNameChar(p, top, 0x41 + i % 26), 0u);
  EXPECT_EQ(top->nameCount, 100u);
  EXPECT_EQ(top->nameCapacity, 128u);
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(top->nameChars[i], 0x41 + i % 26) << i;
  top->step = 7;
  top->quote = '\'';
  top->charValue = 0x41;

  ASSERT_EQ(popTokenFrame(p), 0u);
  EXPECT_EQ(host_.memory().blocks, threeFrames.blocks) << "the name buffer is freed, the frame kept";
  EXPECT_EQ(p->freeTokenFrames, top);
  ASSERT_EQ(pushTokenFrame(p, TOKEN_NO_KEYWORD), 0u);
  EXPECT_EQ(p->tokenFrames, top) << "the free frame is reused";
  EXPECT_EQ(host_.memory().blocks, threeFrames.blocks) << "no allocation for a reused frame";
  EXPECT_EQ(top->token, TOKEN_NO_KEYWORD);
  EXPECT_EQ(top->step | top->quote | top->charValue | top->nameCount | top->nameCapacity, 0u);
  EXPECT_EQ(top->nameChars, nullptr);
  EXPECT_EQ(top->attribute, nullptr);

  while (p->tokenFrames != nullptr) ASSERT_EQ(popTokenFrame(p), 0u);
  EXPECT_EQ(popTokenFrame(p), 0u) << "popping an empty stack";
  ASSERT_EQ(releaseTokenFrames(p), 0u);
  EXPECT_EQ(p->freeTokenFrames, nullptr);
  EXPECT_EQ(host_.memory().blocks, empty.blocks);
  destroyParser(p);
}

TEST_F(Tokenizer, FramesAndNamesThatCannotBeAllocatedLeaveEverythingAsItWas) {
  XmlParser* p = newFramelessParser();
  zebFailAllocation(host_.host(), 1);
  EXPECT_EQ(pushTokenFrame(p, 0), ZEB_NO_MEMORY);
  zebFailAllocation(host_.host(), 0);
  EXPECT_EQ(p->tokenFrames, nullptr);

  ASSERT_EQ(pushTokenFrame(p, TOKEN_REFERENCE), 0u);
  TokenFrame* frame = p->tokenFrames;
  for (uint32_t i = 0; i < FRAME_NAME_CAPACITY; ++i) ASSERT_EQ(appendFrameNameChar(p, frame, 'a'), 0u);
  zebFailAllocation(host_.host(), 1);
  EXPECT_EQ(appendFrameNameChar(p, frame, 'b'), ZEB_NO_MEMORY);
  zebFailAllocation(host_.host(), 0);
  EXPECT_EQ(frame->nameCount, FRAME_NAME_CAPACITY);
  EXPECT_EQ(frame->nameCapacity, FRAME_NAME_CAPACITY);
  EXPECT_EQ(frame->nameChars[FRAME_NAME_CAPACITY - 1], uint32_t{'a'});
  destroyParser(p);   // releaseTokenFrames frees the frame with its name buffer
}

TEST_F(Tokenizer, ParsersOnTwoThreadsKeepTheirFramesApart) {
  // Each thread recycles frames and tokenizes with its own parser; the free lists are the parsers' own,
  // so nothing is shared but the pool (the thread sanitizer run of the unit tests watches this).
  XmlParser* parsers[2] = {newFramelessParser(), newFramelessParser()};
  std::set<TokenFrame*> seen[2];
  std::string streams[2];
  auto work = [&](int which) {
    XmlParser* p = parsers[which];
    for (int round = 0; round < 2000; ++round) {
      for (uint32_t depth = 0; depth < 4; ++depth) {
        if (pushTokenFrame(p, depth) != 0) return;
        seen[which].insert(p->tokenFrames);
        for (uint32_t i = 0; i < depth * 20; ++i) {
          if (appendFrameNameChar(p, p->tokenFrames, 'n') != 0) return;
        }
      }
      while (p->tokenFrames != nullptr) {
        if (popTokenFrame(p) != 0) return;
      }
    }
    std::string document = "<r a='&amp;'><![CDATA[x]]></r><?xpacket?>";
    Feeder feed(p, document, {7, 9, document.size() - 16});
    if (!feed.more()) return;
    streams[which] = tokenStream(p, feed, true);
  };
  std::thread first(work, 0);
  std::thread second(work, 1);
  first.join();
  second.join();
  EXPECT_EQ(seen[0].size(), 4u) << "frames are reused, not allocated anew";
  EXPECT_EQ(seen[1].size(), 4u);
  for (TokenFrame* frame : seen[0]) EXPECT_EQ(seen[1].count(frame), 0u) << "a frame reached both parsers";
  EXPECT_EQ(streams[0], streams[1]);
  EXPECT_NE(streams[0].find("<" + std::to_string(TOKEN_PI) + ">"), std::string::npos) << streams[0];
}

}  // namespace
