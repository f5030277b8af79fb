// The parser's character input: readers, encoding detection, line ends, pushback, the declared-encoding
// switch, the first chunk, the input stack and the three appendChar forms.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/codepages.h"
#include "common/shared_state.h"
#include "host/tracker/tracker_frame.h"
#include "support/feeding.h"
#include "support/module_fixture.h"
#include "support/oom_sweep.h"
#include "support/test_host.h"
#include "support/utf8.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "xml/input/char_class.h"
#include "xml/input/input_state.h"
#include "xml/input/reader.h"

namespace {

using pxml::decodingTableOf;   // the parser module's copy of the tables
using pxml::encodingTableOf;

// ---------------------------------------------------------------------------------------------
// Byte strings

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string utf16(std::u32string_view text, bool bigEndian) {
  std::string out;
  auto unit = [&](uint32_t u) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  };
  for (char32_t c : text) {
    uint32_t v = c;
    if (v < 0x10000) {
      unit(v);
    } else {
      unit(0xD800 + ((v - 0x10000) >> 10));
      unit(0xDC00 + ((v - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string ucs4(std::u32string_view text, bool bigEndian) {
  std::string out;
  for (char32_t c : text) {
    uint32_t v = c;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * (bigEndian ? 3 - i : i))));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Driving an input

struct Event {
  uint32_t status;
  uint32_t ch;
  uint32_t charClass;
  uint32_t line;
  uint32_t column;
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{status " << std::hex << e.status << " ch U+" << e.ch << " class " << e.charClass << std::dec
            << " at " << e.line << ":" << e.column << "}";
}

// Called after every event with the number of events so far.
using Hook = std::function<void(XmlParser*, size_t)>;

struct Reading {
  std::vector<Event> events;
  uint32_t feedFailure = 0;   // a feedChunk status other than 0 and end of data (the run stops there)
  uint32_t lastFeed = 0;      // what the last feedChunk answered
};

// Feeds `input` in the pieces of `split` (the last one final) and reads every character. Each piece is a
// separate heap copy freed once it has been read, so a reader that kept a pointer into an old chunk
// shows up under the address sanitizer. `emptyBetween` feeds a (null, 0) chunk before every piece.
// `stutter` gives every character back once and reads it again, which must change nothing.
Reading drive(XmlParser* p, std::string_view input, const Split& split, const Hook& hook = {}, bool stutter = false,
          bool emptyBetween = false) {
  Reading run;
  size_t at = 0;
  for (size_t i = 0; i < split.size(); ++i) {
    bool last = i + 1 == split.size();
    if (emptyBetween) {
      run.lastFeed = feedChunk(p, nullptr, 0, 0);
      if (run.lastFeed != 0 && !isEndOfData(run.lastFeed)) {
        run.feedFailure = run.lastFeed;
        return run;
      }
    }
    // An empty piece is fed as (null, 0).
    std::unique_ptr<uint8_t[]> chunk;
    if (split[i] != 0) {
      chunk = std::make_unique<uint8_t[]>(split[i]);
      std::memcpy(chunk.get(), input.data() + at, split[i]);
    }
    at += split[i];
    run.lastFeed = feedChunk(p, chunk.get(), static_cast<uint32_t>(split[i]), last ? 1 : 0);
    if (isEndOfData(run.lastFeed)) continue;
    if (run.lastFeed != 0) {
      run.feedFailure = run.lastFeed;
      return run;
    }
    for (;;) {
      Event e{};
      e.status = p->input->nextChar(p, &e.ch, &e.charClass);
      if (isEndOfData(e.status)) break;
      e.line = p->input->line;
      e.column = p->input->column;
      if (stutter && e.status == 0) {
        EXPECT_EQ(pushBackChar(p, e.ch), 0u);
        Event again{};
        again.status = p->input->nextChar(p, &again.ch, &again.charClass);
        again.line = p->input->line;
        again.column = p->input->column;
        EXPECT_EQ(again, e) << "read again after giving it back";
      }
      run.events.push_back(e);
      if (hook) hook(p, run.events.size());
    }
  }
  return run;
}

std::u32string delivered(const Reading& run) {
  std::u32string out;
  for (const Event& e : run.events) out.push_back(static_cast<char32_t>(e.ch));
  return out;
}

std::string printable(const std::u32string& s) {
  std::string out;
  char buffer[16];
  for (char32_t c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(buffer, sizeof(buffer), "<%X>", static_cast<unsigned>(c));
      out += buffer;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Fixture: a host with the module built in, a factory, and parsers from its createParser that the tests feed
// through the reader directly.

class Input : public ModuleFixture {
 protected:
  explicit Input(const char* sessionEncoding = nullptr) : ModuleFixture(true, sessionEncoding) {}

  // With `document` (DOCUMENT_CALLBACK_COUNT entries) the parser calls its entries with `userData`.
  XmlParser* newParser(uint32_t flags = 0, uint32_t inputEncoding = 0, const ParserCallback* document = nullptr,
                       void* userData = nullptr) {
    ParserOptions o{};
    o.flags = flags;
    o.inputEncoding = inputEncoding;
    o.documentCallbacks = document;
    o.userData = userData;
    return createParser(&o);
  }

  // Runs `input` under every split (and, for the whole input, with empty chunks between and with every
  // character given back once) and expects the same run each time. Returns the whole-input run.
  Reading sameUnderEverySplit(uint32_t flags, uint32_t encoding, std::string_view input, const Hook& hook = {}) {
    XmlParser* whole = newParser(flags, encoding);
    Reading reference = drive(whole, input, {input.size()}, hook);
    uint32_t wantEncoding = whole->input->encoding;
    for (int variant = 0; variant < 2; ++variant) {
      XmlParser* p = newParser(flags, encoding);
      Reading run = drive(p, input, {input.size()}, hook, variant == 0, variant == 1);
      EXPECT_EQ(run.events, reference.events) << (variant == 0 ? "given back and read again" : "empty chunks");
      EXPECT_EQ(run.feedFailure, reference.feedFailure);
    }
    bool failedBefore = ::testing::Test::HasFailure();
    for (const Split& split : splitsOf(input.size(), 16)) {
      SCOPED_TRACE("pieces " + describe(split));
      XmlParser* p = newParser(flags, encoding);
      Reading run = drive(p, input, split, hook);
      EXPECT_EQ(run.events, reference.events);
      EXPECT_EQ(run.feedFailure, reference.feedFailure);
      EXPECT_EQ(p->input->encoding, wantEncoding);
      destroyParser(p);
      if (!failedBefore && ::testing::Test::HasFailure()) break;   // one failing split says it all
    }
    return reference;
  }

  // readRun against nextChar and appendChar, in this session's text forms (below).
  void expectRunsGiveWhatTheReaderGives();
};

// ---------------------------------------------------------------------------------------------
// Readers

TEST_F(Input, EveryReaderGivesTheSameCharactersAndPositionsHoweverTheBytesAreCut) {
  const std::u32string text = U"a\u00E4\u20AC\U0001F600\r\nz\rq\n\u4E00.";
  const std::u32string want = U"a\u00E4\u20AC\U0001F600\nz\nq\n\u4E00.";
  struct Case {
    const char* name;
    uint32_t encoding;
    std::string input;
    std::u32string want;
  } cases[] = {
      {"UTF-8", ENC_UTF8, utf8(text), want},
      {"UTF-16LE", ENC_UTF16LE, utf16(text, false), want},
      {"UTF-16BE", ENC_UTF16BE, utf16(text, true), want},
      {"UCS-4LE", ENC_UCS4LE, ucs4(text, false), want},
      {"UCS-4BE", ENC_UCS4BE, ucs4(text, true), want},
      {"ISO-8859-1", 29, bytes({'a', 0xE4, 0xFF, '\r', '\n', 'z'}), U"a\u00E4\u00FF\nz"},
      {"Windows-1252", ENC_WINDOWS_1252, bytes({0x80, 0x9F, '\r', 'b'}), U"\u20AC\u0178\nb"},
      {"EBCDIC 1047", ENC_EBCDIC_1047, bytes({0xC1, 0x4C, 0x81, 0x0D, 0x25, 0xF1}), U"A<a\n1"},
      {"UTF-8 at the edges of its ranges", ENC_UTF8,
       bytes({0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80, 0xF0, 0x90, 0x80, 0x80,
              0xF4, 0x8F, 0xBF, 0xBD}),
       U"\u0080\u07FF\u0800\uD7FF\uE000\U00010000\U0010FFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reading run = sameUnderEverySplit(0, c.encoding, c.input);
    EXPECT_EQ(printable(delivered(run)), printable(c.want));
    for (const Event& e : run.events) EXPECT_EQ(e.status, 0u) << e;
  }
}

TEST_F(Input, PositionsCountCharactersNotBytesAndLineEndsOnce) {
  struct Case {
    const char* name;
    std::string input;   // UTF-8
    std::u32string want;
    uint32_t line, column;   // after the last character
  } cases[] = {
      {"CR LF", "A\r\nB", U"A\nB", 2, 2},
      {"CR", "A\rB", U"A\nB", 2, 2},
      {"LF", "A\nB", U"A\nB", 2, 2},
      {"CR CR LF", "A\r\r\nB", U"A\n\nB", 3, 2},
      {"LF CR", "A\n\rB", U"A\n\nB", 3, 2},
      {"CR at the end", "A\r", U"A\n", 2, 1},
      // A character other than CR ends a pending CR, also when it is not ASCII.
      {"CR before a non-ASCII character", "x\r\xC3\xA4\ny", U"x\n\u00E4\ny", 3, 2},
      {"multi-byte characters count once", "\xE2\x82\xAC\xF0\x9F\x98\x80!", U"\u20AC\U0001F600!", 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reading run = sameUnderEverySplit(0, ENC_UTF8, c.input);
    EXPECT_EQ(printable(delivered(run)), printable(c.want));
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.back().line, c.line);
    EXPECT_EQ(run.events.back().column, c.column);
    for (const Event& e : run.events) EXPECT_NE(e.ch, 0x0Du) << "a reader never delivers CR";
  }
}

TEST_F(Input, ACarriageReturnGivenBackAndReadAgainIsStillOneLineEnd) {
  XmlParser* p = newParser(0, ENC_UTF8);
  ASSERT_EQ(feedChunk(p, reinterpret_cast<const uint8_t*>("A\r"), 2, 0), 0u);
  uint32_t ch = 0, cls = 0;
  ASSERT_EQ(p->input->nextChar(p, &ch, &cls), 0u);
  ASSERT_EQ(p->input->nextChar(p, &ch, &cls), 0u);
  EXPECT_EQ(ch, 0x0Au);
  EXPECT_EQ(cls, 0x40000002u);
  EXPECT_EQ(p->input->line, 2u);
  ASSERT_EQ(pushBackChar(p, ch), 0u);
  EXPECT_EQ(p->input->line, 1u);
  ASSERT_EQ(feedChunk(p, reinterpret_cast<const uint8_t*>("\nB"), 2, 1), 0u);
  ASSERT_EQ(p->input->nextChar(p, &ch, &cls), 0u);   // the given-back line end
  EXPECT_EQ(ch, 0x0Au);
  EXPECT_EQ(p->input->line, 2u);
  ASSERT_EQ(p->input->nextChar(p, &ch, &cls), 0u);   // the LF of CR LF is dropped
  EXPECT_EQ(ch, static_cast<uint32_t>('B'));
  EXPECT_EQ(p->input->line, 2u);
  EXPECT_EQ(p->input->column, 2u);
  EXPECT_TRUE(isEndOfData(p->input->nextChar(p, &ch, &cls)));
}

TEST_F(Input, ANulIsRefusedUnlessTheOptionReadsItAsABlank) {
  struct Case {
    const char* name;
    uint32_t flags;
    std::string input;
    std::vector<Event> want;
  } cases[] = {
      {"option off", 0, std::string("a\0b", 3),
       {{0, 'a', 0x2000000F, 1, 2}, {ZEB_CHARACTER_NOT_ALLOWED, 0, 0, 1, 3}, {0, 'b', 0x2000000F, 1, 4}}},
      {"option on", PARSE_NUL_AS_SPACE, std::string("a\0b", 3),
       {{0, 'a', 0x2000000F, 1, 2}, {0, ' ', 0x40000002, 1, 3}, {0, 'b', 0x2000000F, 1, 4}}},
      {"option on, right after a CR", PARSE_NUL_AS_SPACE, std::string("\r\0", 2),
       {{0, '\n', 0x40000002, 2, 1}, {0, ' ', 0x40000002, 2, 2}}},
      {"another control character", PARSE_NUL_AS_SPACE, "\x01", {{ZEB_CHARACTER_NOT_ALLOWED, 1, 0, 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reading run = sameUnderEverySplit(c.flags, ENC_UTF8, c.input);
    EXPECT_EQ(run.events, c.want);
  }
  // With detection, bytes held back across the first chunks are decoded before the reader hands them out: a
  // refused character among them is refused where it stands, after the characters before it, and the
  // characters after it are still read.
  Reading run = sameUnderEverySplit(0, 0, std::string("a\0b\x01" "cd", 6));
  EXPECT_EQ(run.feedFailure, 0u);
  EXPECT_EQ(run.events, (std::vector<Event>{{0, 'a', 0x2000000F, 1, 2},
                                            {ZEB_CHARACTER_NOT_ALLOWED, 0, 0, 1, 3},
                                            {0, 'b', 0x2000000F, 1, 4},
                                            {ZEB_CHARACTER_NOT_ALLOWED, 1, 0, 1, 5},
                                            {0, 'c', 0x2000000F, 1, 6},
                                            {0, 'd', 0x2000000F, 1, 7}}));
}

TEST_F(Input, Utf16SurrogatesPairOrFailOnTheUnitLeftAlone) {
  struct Case {
    const char* name;
    std::string input;   // UTF-16 big-endian units
    std::vector<std::pair<uint32_t, uint32_t>> want;   // status, character
  } cases[] = {
      {"a pair", bytes({0xD8, 0x3D, 0xDE, 0x00}), {{0, 0x1F600}}},
      // The unit after a lone high surrogate is read as the character it is.
      {"high then a letter", bytes({0xD8, 0x3D, 0x00, 0x41}), {{ZEB_CHARACTER_NOT_ALLOWED, 0xD83D}, {0, 'A'}}},
      {"high then a pair", bytes({0xD8, 0x3D, 0xD8, 0x3D, 0xDE, 0x00}),
       {{ZEB_CHARACTER_NOT_ALLOWED, 0xD83D}, {0, 0x1F600}}},
      {"high then CR LF", bytes({0xD8, 0x3D, 0x00, 0x0D, 0x00, 0x0A, 0x00, 0x42}),
       {{ZEB_CHARACTER_NOT_ALLOWED, 0xD83D}, {0, '\n'}, {0, 'B'}}},
      {"a low surrogate first", bytes({0xDE, 0x00, 0x00, 0x41}), {{ZEB_CHARACTER_NOT_ALLOWED, 0xDE00}, {0, 'A'}}},
      {"high at the end of the document", bytes({0x00, 0x41, 0xD8, 0x3D}),
       {{0, 'A'}, {ZEB_CHARACTER_NOT_ALLOWED, 0xD83D}}},
      // (At the very start FF FE would be a byte-order mark.)
      {"U+FFFE", bytes({0x00, 0x41, 0xFF, 0xFE}), {{0, 'A'}, {ZEB_CHARACTER_NOT_ALLOWED, 0xFFFE}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reading run = sameUnderEverySplit(0, ENC_UTF16BE, c.input);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const Event& e : run.events) got.emplace_back(e.status, e.ch);
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(Input, AFourByteCharacterCutAnywhereIsDeliveredOnceAndIntact) {
  const std::string grin = "\xF0\x9F\x98\x80";
  for (size_t first : {1, 2, 3}) {
    SCOPED_TRACE(first);
    XmlParser* p = newParser(0, ENC_UTF8);
    Reading run = drive(p, grin, {first, 4 - first});
    ASSERT_EQ(run.events.size(), 1u);
    EXPECT_EQ(run.events[0], (Event{0, 0x1F600, CC_OTHER, 1, 2}));
  }
}

// ---------------------------------------------------------------------------------------------
// Detection

TEST_F(Input, DetectionChoosesByTheFirstBytesAndNeverDeliversAByteOrderMark) {
  const uint32_t session = ENC_WINDOWS_1252;
  struct Case {
    const char* name;
    std::string input;
    uint32_t encoding;
    std::u32string want;
  } cases[] = {
      {"UCS-4 LE", ucs4(U"<a/>", false), ENC_UCS4LE, U"<a/>"},
      {"UCS-4 BE", ucs4(U"<a/>", true), ENC_UCS4BE, U"<a/>"},
      {"UTF-16 LE mark", bytes({0xFF, 0xFE}) + utf16(U"<a/>\u00E4", false), ENC_UTF16LE, U"<a/>\u00E4"},
      {"UTF-16 LE mark, one character", bytes({0xFF, 0xFE}) + utf16(U"x", false), ENC_UTF16LE, U"x"},
      {"UTF-16 LE", utf16(U"<?xml?>", false), ENC_UTF16LE, U"<?xml?>"},
      {"UTF-16 BE mark", bytes({0xFE, 0xFF}) + utf16(U"<a/>\u00E4", true), ENC_UTF16BE, U"<a/>\u00E4"},
      {"UTF-16 BE mark, a pair", bytes({0xFE, 0xFF}) + utf16(U"\U0001F600", true), ENC_UTF16BE, U"\U0001F600"},
      {"UTF-16 BE", utf16(U"<?xml?>", true), ENC_UTF16BE, U"<?xml?>"},
      {"EBCDIC 1047", bytes({0x4C, 0x6F, 0xA7, 0x94, 0x93, 0x6F, 0x6E}), ENC_EBCDIC_1047, U"<?xml?>"},
      {"UTF-8 declaration", "<?xml?>\xC3\xA4", ENC_UTF8, U"<?xml?>\u00E4"},
      {"UTF-8 mark", "\xEF\xBB\xBF<a/>\xC3\xA4", ENC_UTF8, U"<a/>\u00E4"},
      {"UTF-8 mark, one character", "\xEF\xBB\xBFx", ENC_UTF8, U"x"},
      {"UTF-8 mark, cut character", "\xEF\xBB\xBF\xC3\xA4", ENC_UTF8, U"\u00E4"},
      {"UCS-4 LE mark", bytes({0xFF, 0xFE, 0, 0}) + ucs4(U"<a/>", false), ENC_UCS4LE, U"<a/>"},
      {"UCS-4 BE mark", bytes({0, 0, 0xFE, 0xFF}) + ucs4(U"<a/>", true), ENC_UCS4BE, U"<a/>"},
      {"anything else: the session encoding", "<a>\xE4\x80", session, U"<a>\u00E4\u20AC"},
      {"session encoding, line ends in the held bytes", "a\r\nb\rc", session, U"a\nb\nc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reading run = sameUnderEverySplit(0, 0, c.input);
    EXPECT_EQ(printable(delivered(run)), printable(c.want));
    XmlParser* p = newParser();
    drive(p, c.input, {c.input.size()});
    EXPECT_EQ(p->input->encoding, c.encoding);
    EXPECT_EQ(p->input->encodingKnown, 1u);
    for (const Event& e : run.events) EXPECT_NE(e.ch, 0xFEFFu);
  }
}

// Fewer than four bytes are held by detection while more may come; the final chunk decides with what there is (a
// mark short enough, else the session encoding), and only an input without a byte is never decoded.
TEST_F(Input, ADocumentOfThreeBytesOrFewerIsDecodedAtTheFinalChunk) {
  const uint32_t session = state_->sessionEncoding;
  struct Case {
    std::string input;
    uint32_t encoding;   // 0: detection never ends
    std::u32string want;
  } cases[] = {
      {std::string(), 0, U""},
      {"<", session, U"<"},
      {"<a", session, U"<a"},
      {"<a>", session, U"<a>"},
      {"\xEF\xBB\xBF", ENC_UTF8, U""},
      {"\xFE\xFF", ENC_UTF16BE, U""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.input.size() << " bytes from " << std::hex
                                    << (c.input.empty() ? 0 : static_cast<uint8_t>(c.input[0])));
    for (const Split& split : splitsOf(c.input.size(), 16)) {
      if (split.empty()) continue;
      SCOPED_TRACE(describe(split));
      XmlParser* p = newParser();
      Reading run = drive(p, c.input, split);
      EXPECT_EQ(run.feedFailure, 0u);
      EXPECT_EQ(printable(delivered(run)), printable(c.want));
      EXPECT_EQ(p->input->encoding, c.encoding);
      EXPECT_EQ(p->input->nextChar == nullptr, c.encoding == 0);
      // Before the final chunk nothing is decided.
      if (split.size() > 1) {
        XmlParser* held = newParser();
        EXPECT_TRUE(isEndOfData(feedChunk(held, reinterpret_cast<const uint8_t*>(c.input.data()),
                                          static_cast<uint32_t>(split[0]), 0)));
        EXPECT_EQ(held->input->encoding, 0u);
        destroyParser(held);
      }
      destroyParser(p);
    }
  }
}

TEST_F(Input, AByteOrderMarkIsASignatureAlsoWhenTheCallerFixesTheEncoding) {
  struct Case {
    const char* name;
    uint32_t fixed;
    std::string input;
    uint32_t encoding;   // read in
    std::u32string want;
    uint32_t status;     // of the first failing read; 0: none fails
  } cases[] = {
      {"UTF-8", ENC_UTF8, "\xEF\xBB\xBF<a/>\xC3\xA4", ENC_UTF8, U"<a/>\u00E4", 0},
      {"UTF-16LE", ENC_UTF16LE, bytes({0xFF, 0xFE}) + utf16(U"<a/>", false), ENC_UTF16LE, U"<a/>", 0},
      // A caller that names "UTF-16" gets the host's big-endian number; the mark says little-endian.
      {"UTF-16BE given, little-endian mark", ENC_UTF16BE, bytes({0xFF, 0xFE}) + utf16(U"<a/>", false), ENC_UTF16LE,
       U"<a/>", 0},
      {"UTF-16LE given, big-endian mark", ENC_UTF16LE, bytes({0xFE, 0xFF}) + utf16(U"<a/>", true), ENC_UTF16BE,
       U"<a/>", 0},
      {"UCS-4BE given, little-endian mark", ENC_UCS4BE, bytes({0xFF, 0xFE, 0, 0}) + ucs4(U"<a/>", false), ENC_UCS4LE,
       U"<a/>", 0},
      {"only a mark", ENC_UTF8, "\xEF\xBB\xBF", ENC_UTF8, U"", 0},
      // The beginning of a mark that does not go on is read as the bytes it is.
      {"UTF-8, no mark after all", ENC_UTF8, "\xEF\xBB<a/>", ENC_UTF8, U"", PX_MALFORMED_INPUT},
      {"UTF-8, the input ends inside the mark", ENC_UTF8, "\xEF\xBB", ENC_UTF8, U"", PX_MALFORMED_INPUT},
      {"UTF-16, no mark after all", ENC_UTF16BE, bytes({0xFE, 0x00, 0x00, 0x3C}), ENC_UTF16BE, U"\uFE00<", 0},
      // A single-byte encoding has no mark: those bytes are characters.
      {"Windows-1252", ENC_WINDOWS_1252, "\xEF\xBB\xBF<", ENC_WINDOWS_1252, U"\u00EF\u00BB\u00BF<", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reading run = sameUnderEverySplit(0, c.fixed, c.input);
    std::u32string got;
    uint32_t status = 0;
    for (const Event& e : run.events) {
      if (e.status != 0) {
        status = e.status;
        break;
      }
      got.push_back(static_cast<char32_t>(e.ch));
    }
    EXPECT_EQ(printable(got), printable(c.want));
    EXPECT_EQ(status, c.status);
    XmlParser* p = newParser(0, c.fixed);
    drive(p, c.input, {c.input.size()});
    EXPECT_EQ(p->input->encoding, c.encoding);
    EXPECT_EQ(p->input->encodingKnown, 0u) << "still the caller's: a declaration is not looked at";
  }
}

TEST_F(Input, AFixedEncodingSkipsDetection) {
  // Bytes that detection would read as UTF-16 are read as the caller says.
  Reading run = sameUnderEverySplit(0, 29, bytes({0xFF, 0xFE, 'a'}));
  EXPECT_EQ(delivered(run), U"\u00FF\u00FEa");
  XmlParser* p = newParser(0, 29);
  drive(p, "abc", {3});
  EXPECT_EQ(p->input->encodingKnown, 0u);
}

TEST_F(Input, EveryNumberWithADecoderOrTableHasAReaderAndNoOtherHas) {
  int readers = 0;
  for (uint32_t number = 1; number < 260; ++number) {
    SCOPED_TRACE(number);
    bool decoded = number == ENC_UTF8 || (number >= ENC_UTF16LE && number <= ENC_UCS4BE);
    bool paged = decodingTableOf(number) != nullptr;
    XmlParser* p = newParser(0, number);
    uint32_t status = feedChunk(p, reinterpret_cast<const uint8_t*>("<a/>"), 4, 1);
    if (decoded || paged) {
      EXPECT_EQ(status, 0u);
      ++readers;
    } else {
      EXPECT_EQ(status, PX_NO_READER);
    }
    destroyParser(p);
  }
  EXPECT_EQ(decodingTableOf(161), nullptr);   // known to the host, but decoded by nobody
  EXPECT_NE(decodingTableOf(74), nullptr);    // decodes, although it has no encoding table
  EXPECT_GT(readers, 100);
}

// ---------------------------------------------------------------------------------------------
// The first chunk and onStartDocument

struct StartLog {
  int calls = 0;
  std::string name;
  uint32_t answer = 0;
};

uint32_t onStart(void* userData, const char* name, uint32_t length) {
  auto* log = static_cast<StartLog*>(userData);
  ++log->calls;
  log->name.assign(name, length);
  return log->answer;
}

// A document table that hears only onStartDocument.
struct StartTable {
  ParserCallback document[DOCUMENT_CALLBACK_COUNT] = {};
  StartTable() { setCallback<DOC_START_DOCUMENT>(document, &onStart); }
};
const StartTable START_TABLE;

TEST_F(Input, TheDocumentHearsOfItsEncodingOnceWhateverItsFirstChunk) {
  struct Case {
    const char* name;
    uint32_t encoding;
    std::string wantName;
  } cases[] = {
      {"detected later: no name yet", 0, ""},
      {"fixed by the caller", ENC_UTF8, "UTF-8"},
      {"fixed, single-byte", 29, "ISO-8859-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartLog log;
    XmlParser* p = newParser(0, c.encoding, START_TABLE.document, &log);
    // (null, 0) first, then the document in pieces; the position is not reset by later chunks.
    Reading run = drive(p, "<?xml?>\n<a/>", {0, 3, 9});
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.name, c.wantName);
    EXPECT_EQ(delivered(run), U"<?xml?>\n<a/>");
    EXPECT_EQ(p->input->line, 2u);
    EXPECT_EQ(p->input->column, 5u);
  }
}

TEST_F(Input, StartDocumentFailuresAndTheSessionEncodingsStandInName) {
  StartLog log;
  log.answer = 0x12345;
  XmlParser* p = newParser(0, ENC_UTF8, START_TABLE.document, &log);
  EXPECT_EQ(feedChunk(p, reinterpret_cast<const uint8_t*>("<a/>"), 4, 1), 0x12345u);

  // 161 has no name of the standard form.
  StartLog other;
  XmlParser* q = newParser(0, 161, START_TABLE.document, &other);
  EXPECT_EQ(feedChunk(q, reinterpret_cast<const uint8_t*>("<a/>"), 4, 1), ZEB_NO_ENCODING_NAME);
  EXPECT_EQ(other.calls, 0);

  // The same number as the session encoding: the stand-in name, then the missing reader.
  uint32_t session = state_->sessionEncoding;
  state_->sessionEncoding = 161;
  StartLog stand;
  XmlParser* r = newParser(0, 161, START_TABLE.document, &stand);
  EXPECT_EQ(feedChunk(r, reinterpret_cast<const uint8_t*>("<a/>"), 4, 1), PX_NO_READER);
  state_->sessionEncoding = session;
  EXPECT_EQ(stand.calls, 1);
  EXPECT_EQ(stand.name, "U_SESSION_CE");

  // Only the document reports: an input pushed on top of it does not.
  StartLog inner;
  XmlParser* s = newParser(0, ENC_UTF8, START_TABLE.document, &inner);
  ASSERT_EQ(pushInput(s), 0u);
  s->input->encoding = ENC_UTF8;
  EXPECT_EQ(feedChunk(s, reinterpret_cast<const uint8_t*>("x"), 1, 1), 0u);
  EXPECT_EQ(inner.calls, 0);
}

// ---------------------------------------------------------------------------------------------
// The declared encoding

uint32_t onDecl(void*, const char*, uint32_t, const char*, uint32_t, const char*, uint32_t, const char*, uint32_t) {
  return 0;
}

// A document table that hears only onXmlDecl: the input keeps the detected encoding's name for it.
struct DeclTable {
  ParserCallback document[DOCUMENT_CALLBACK_COUNT] = {};
  DeclTable() { setCallback<DOC_XML_DECL>(document, &onDecl); }
};
const DeclTable DECL_TABLE;

// Calls switchEncoding with `name` once `after` characters were read (as the scanner does at the
// closing quote of the declaration's encoding value).
Hook switchAfter(size_t after, std::string name, uint32_t* status) {
  return [=](XmlParser* p, size_t count) {
    if (count == after) *status = switchEncoding(p, name.data(), static_cast<uint32_t>(name.size()));
  };
}

TEST_F(Input, TheDeclaredEncodingReadsTheRestOfTheInput) {
  const std::string head = "<?xml version='1.0' encoding='";
  struct Case {
    const char* name;
    std::string input;
    size_t switchAt;          // characters read before the switch
    std::string declared;     // as the scanner hands it over
    uint32_t wantEncoding;
    std::u32string wantTail;  // the characters after the switch
  } cases[] = {
      {"UTF-8 to ISO-8859-1", head + "ISO-8859-1'?>\xE4\xC3", head.size() + 11, "ISO-8859-1", 29, U"?>\u00E4\u00C3"},
      {"alias, any case", head + "latin1'?>\xE4", head.size() + 7, "LATIN1", 29, U"?>\u00E4"},
      {"UTF-8 named again", head + "utf-8'?>\xC3\xA4", head.size() + 6, "utf-8", ENC_UTF8, U"?>\u00E4"},
      {"UTF-16 keeps little-endian", utf16(U"<?xml encoding='UTF-16'?>\u00E4\U0001F600", false), 23, "UTF-16",
       ENC_UTF16LE, U"?>\u00E4\U0001F600"},
      {"UTF-16 after a mark keeps little-endian", bytes({0xFF, 0xFE}) + utf16(U"<?xml encoding='UTF-16'?>z", false),
       23, "UTF-16", ENC_UTF16LE, U"?>z"},
      {"ISO-10646-UCS-2 keeps little-endian", utf16(U"<?xml encoding='x'?>z", false), 18, "ISO-10646-UCS-2",
       ENC_UTF16LE, U"?>z"},
      {"an explicit order cannot contradict the bytes", utf16(U"<?xml encoding='x'?>z", false), 18, "UTF-16BE",
       ENC_UTF16LE, U"?>z"},
      {"UTF-16 in a big-endian document", utf16(U"<?xml encoding='x'?>z", true), 18, "UTF-16", ENC_UTF16BE, U"?>z"},
      {"UCS-4 keeps little-endian", ucs4(U"<?xml encoding='x'?>z", false), 18, "UCS-4", ENC_UCS4LE, U"?>z"},
      {"UTF-32 keeps little-endian", ucs4(U"<?xml encoding='x'?>z", false), 18, "UTF-32", ENC_UCS4LE, U"?>z"},
      // 0x5F is '^' in 1047 and the not sign in 037.
      {"EBCDIC 1047 to 037", bytes({0x4C, 0x6F, 0xA7, 0x94, 0x93, 0x7D, 0x7D, 0x6F, 0x6E, 0x5F}), 7, "IBM037", 78,
       U"?>\u00AC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t status = 0xFFFFFFFF;
    Reading run = sameUnderEverySplit(0, 0, c.input, switchAfter(c.switchAt, c.declared, &status));
    EXPECT_EQ(status, 0u);
    std::u32string got = delivered(run);
    ASSERT_GE(got.size(), c.switchAt);
    EXPECT_EQ(printable(got.substr(c.switchAt)), printable(c.wantTail));
    XmlParser* p = newParser();
    drive(p, c.input, {c.input.size()}, switchAfter(c.switchAt, c.declared, &status));
    EXPECT_EQ(p->input->encoding, c.wantEncoding);
  }
}

TEST_F(Input, ADeclarationInAnInputWithAFixedEncodingIsNotLookedAt) {
  XmlParser* p = newParser(0, ENC_UTF8, DECL_TABLE.document);
  ASSERT_EQ(feedChunk(p, reinterpret_cast<const uint8_t*>("<?xml"), 5, 0), 0u);
  EXPECT_EQ(switchEncoding(p, "no-such-encoding", 16), 0u);
  EXPECT_EQ(switchEncoding(p, "ISO-8859-1", 10), 0u);
  EXPECT_EQ(p->input->encoding, ENC_UTF8);
  EXPECT_EQ(p->input->encodingName, nullptr);
}

TEST_F(Input, ADeclaredNameTheHostDoesNotKnowOrCannotReadFails) {
  XmlParser* p = newParser();
  ASSERT_EQ(feedChunk(p, reinterpret_cast<const uint8_t*>("<?xml"), 5, 0), 0u);
  EXPECT_EQ(switchEncoding(p, "no-such-encoding", 16), ZEB_UNKNOWN_ENCODING_NAME);
  EXPECT_EQ(p->input->encoding, ENC_UTF8);
  // Known to the host, but no reader: the input stays as it was.
  EXPECT_EQ(switchEncoding(p, "enc161", 6), PX_NO_READER);
  EXPECT_EQ(p->input->encoding, ENC_UTF8);
  EXPECT_EQ(p->input->nextChar, &readUtf8);
}

TEST_F(Input, TheDetectedEncodingsNameIsKeptForTheDeclarationEvent) {
  struct Case {
    const char* name;
    uint32_t flags;
    std::string declared;   // in the internal text form
    std::string wantName;   // likewise
  } cases[] = {
      {"byte form", 0, "ISO-8859-1", "UTF-8"},
      {"16-bit form", PARSE_WIDE_TEXT, utf16(U"ISO-8859-1", true), utf16(U"UTF-8", true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlParser* p = newParser(c.flags, 0, DECL_TABLE.document);
    ASSERT_EQ(feedChunk(p, reinterpret_cast<const uint8_t*>("<?xml"), 5, 0), 0u);
    ASSERT_EQ(switchEncoding(p, c.declared.data(), static_cast<uint32_t>(c.declared.size())), 0u);
    EXPECT_EQ(p->input->encoding, 29u);
    ASSERT_NE(p->input->encodingName, nullptr);
    EXPECT_EQ(std::string(p->input->encodingName, p->input->encodingNameLength), c.wantName);
  }
  // Without the event nothing is kept.
  XmlParser* p = newParser();
  ASSERT_EQ(feedChunk(p, reinterpret_cast<const uint8_t*>("<?xml"), 5, 0), 0u);
  ASSERT_EQ(switchEncoding(p, "ISO-8859-1", 10), 0u);
  EXPECT_EQ(p->input->encodingName, nullptr);
}

TEST_F(Input, TheSwitchOutOfMemoryFailsAndKeepsTheEncoding) {
  for (uint32_t flags : {0u, PARSE_WIDE_TEXT}) {
    SCOPED_TRACE(flags);
    std::string declared = flags != 0 ? utf16(U"ISO-8859-1", true) : std::string("ISO-8859-1");
    XmlParser* p = nullptr;
    OomSweep sweep;
    sweep.prepare = [&] {
      p = newParser(flags, 0, DECL_TABLE.document);
      ASSERT_EQ(feedChunk(p, reinterpret_cast<const uint8_t*>("<?xml"), 5, 0), 0u);
    };
    sweep.cleanup = [&] { destroyParser(p); };
    sweep.run = [&] {
      uint32_t status = switchEncoding(p, declared.data(), static_cast<uint32_t>(declared.size()));
      if (status == 0) { EXPECT_EQ(p->input->encoding, 29u); }
      return status;
    };
    sweep.checkLeft = [&](uint32_t) {
      EXPECT_EQ(p->input->encoding, ENC_UTF8);
      EXPECT_EQ(p->input->nextChar, &readUtf8);
    };
    // The name kept; with 16-bit text also the converted declaration.
    EXPECT_EQ(sweepOutOfMemory(host_.host(), sweep), flags != 0 ? 2u : 1u);
  }
}

// Bytes that are no character: PX_MALFORMED_INPUT at the position of the first byte of the sequence (2:2, after
// "a", LF, "b"), however the bytes are cut, and also when the final chunk ends inside a character.
TEST_F(Input, BytesThatAreNoCharacterFailAtTheirFirstByteHoweverTheyAreCut) {
  struct Case {
    const char* name;
    uint32_t encoding;
    std::string bad;
  } cases[] = {
      {"C0 lead", ENC_UTF8, bytes({0xC0, 0x80})},
      {"C1 lead", ENC_UTF8, bytes({0xC1, 0xBF})},
      {"F5 lead", ENC_UTF8, bytes({0xF5, 0x80, 0x80, 0x80})},
      {"F8 lead", ENC_UTF8, bytes({0xF8, 0x88, 0x80, 0x80, 0x80})},
      {"FF lead", ENC_UTF8, bytes({0xFF})},
      {"a trailing byte alone", ENC_UTF8, bytes({0x80})},
      {"second byte not trailing", ENC_UTF8, bytes({0xC3, 0x28})},
      {"third byte not trailing", ENC_UTF8, bytes({0xE2, 0x82, 0x28})},
      {"fourth byte not trailing", ENC_UTF8, bytes({0xF0, 0x9F, 0x98, 0x28})},
      {"a lead where a trailing byte belongs", ENC_UTF8, bytes({0xE4, 0xC3, 0xA4})},
      {"overlong, two bytes", ENC_UTF8, bytes({0xC1, 0x81})},
      {"overlong, three bytes", ENC_UTF8, bytes({0xE0, 0x80, 0xAF})},
      {"overlong, three bytes at the edge", ENC_UTF8, bytes({0xE0, 0x9F, 0xBF})},
      {"overlong, four bytes", ENC_UTF8, bytes({0xF0, 0x8F, 0xBF, 0xBF})},
      {"first surrogate", ENC_UTF8, bytes({0xED, 0xA0, 0x80})},
      {"last surrogate", ENC_UTF8, bytes({0xED, 0xBF, 0xBF})},
      {"above U+10FFFF", ENC_UTF8, bytes({0xF4, 0x90, 0x80, 0x80})},
      {"cut by the end, one of two", ENC_UTF8, bytes({0xC3})},
      {"cut by the end, two of three", ENC_UTF8, bytes({0xE4, 0xB8})},
      {"cut by the end, three of four", ENC_UTF8, bytes({0xF0, 0x9F, 0x98})},
      {"UTF-16LE, half a unit at the end", ENC_UTF16LE, bytes({0x41})},
      {"UTF-16BE, half a unit at the end", ENC_UTF16BE, bytes({0x00})},
      {"UCS-4LE, three of four bytes at the end", ENC_UCS4LE, bytes({0x41, 0, 0})},
      {"UCS-4BE, one byte at the end", ENC_UCS4BE, bytes({0})},
      {"UCS-4BE above U+10FFFF", ENC_UCS4BE, bytes({0, 0x11, 0, 0})},
      {"UCS-4LE far above", ENC_UCS4LE, bytes({0xFF, 0xFF, 0xFF, 0x7F})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto encode = [&](std::u32string_view text) {
      switch (c.encoding) {
        case ENC_UTF16LE: return utf16(text, false);
        case ENC_UTF16BE: return utf16(text, true);
        case ENC_UCS4LE: return ucs4(text, false);
        case ENC_UCS4BE: return ucs4(text, true);
        default: return utf8(text);
      }
    };
    Reading run = sameUnderEverySplit(0, c.encoding, encode(U"a\nb") + c.bad);
    ASSERT_GE(run.events.size(), 4u);
    EXPECT_EQ(delivered(run).substr(0, 3), U"a\nb");
    EXPECT_EQ(run.events[3].status, PX_MALFORMED_INPUT);
    EXPECT_EQ(run.events[3].line, 2u);
    EXPECT_EQ(run.events[3].column, 2u);
    // In UTF-8 with markup after it: the same failure at the same place, the markup not swallowed. (In UTF-16 and
    // UCS-4 more bytes would only complete the unit.)
    if (c.encoding != ENC_UTF8) continue;
    run = sameUnderEverySplit(0, c.encoding, encode(U"a\nb") + c.bad + encode(U"<z"));
    ASSERT_GE(run.events.size(), 4u);
    EXPECT_EQ(run.events[3].status, PX_MALFORMED_INPUT);
    EXPECT_EQ(run.events[3].line, 2u);
    EXPECT_EQ(run.events[3].column, 2u);
  }
}

// ---------------------------------------------------------------------------------------------
// Pushback and the input stack

TEST_F(Input, ThePushbackStackGrowsByDoublingAndReadsLastInFirstOut) {
  XmlParser* p = newParser(0, ENC_UTF8);
  ASSERT_EQ(feedChunk(p, nullptr, 0, 0), 0u);
  for (uint32_t i = 0; i < 120; ++i) ASSERT_EQ(pushBackChar(p, 'a' + i % 26), 0u);
  EXPECT_EQ(p->input->pushbackCapacity, 200u);
  // Out of memory at the next growth: the status, nothing pushed.
  for (uint32_t i = 120; i < 200; ++i) ASSERT_EQ(pushBackChar(p, 'a' + i % 26), 0u);
  zebFailAllocation(host_.host(), 1);
  EXPECT_EQ(pushBackChar(p, 'x'), ZEB_NO_MEMORY);
  zebFailAllocation(host_.host(), 0);
  EXPECT_EQ(p->input->pushbackCount, 200u);
  for (uint32_t i = 200; i > 0; --i) {
    uint32_t ch = 0, cls = 0;
    ASSERT_EQ(p->input->nextChar(p, &ch, &cls), 0u);
    EXPECT_EQ(ch, 'a' + (i - 1) % 26);
  }
  uint32_t ch = 0, cls = 0;
  EXPECT_TRUE(isEndOfData(p->input->nextChar(p, &ch, &cls)));
}

TEST_F(Input, PushingAnInputTakesTheTextFormOverAndPoppingFreesAllItOwns) {
  XmlParser* p = newParser(PARSE_WIDE_TEXT, 0, DECL_TABLE.document);
  InputState* document = p->input;
  ASSERT_EQ(pushInput(p), 0u);
  InputState* inner = p->input;
  EXPECT_EQ(inner->previous, document);
  EXPECT_EQ(inner->appendChar, &appendWideChar);
  EXPECT_EQ(inner->line, 1u);
  EXPECT_EQ(inner->trieState, TRIE_ROOT);
  EXPECT_EQ(inner->pushbackCapacity, INPUT_PUSHBACK_CAPACITY);
  // Give the inner input every buffer it can own, grown ones included.
  ASSERT_EQ(feedChunk(p, reinterpret_cast<const uint8_t*>("<?xml"), 5, 0), 0u);
  std::string declared = utf16(U"ISO-8859-1", true);
  ASSERT_EQ(switchEncoding(p, declared.data(), static_cast<uint32_t>(declared.size())), 0u);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(pushBackChar(p, 'x'), 0u);
  MemoryPool* pool = state_->pool;
  inner->declaredEncoding = static_cast<char*>(pool->allocate(pool, 10, 0));
  inner->declaredEncodingLength = 10;
  ASSERT_EQ(popInput(p), 0u);
  EXPECT_EQ(p->input, document);
  // TearDown checks that nothing is left behind.
}

TEST_F(Input, PushInputOutOfMemoryLeavesNothingBehind) {
  XmlParser* p = newParser();
  OomSweep sweep;
  sweep.run = [&] {
    uint32_t status = pushInput(p);
    if (status == 0) { EXPECT_EQ(popInput(p), 0u); }
    return status;
  };
  sweep.checkLeft = [&](uint32_t) { EXPECT_EQ(p->input->previous, nullptr); };
  EXPECT_EQ(sweepOutOfMemory(host_.host(), sweep), 3u);   // the record, the keyword buffer, the pushback stack
}

// ---------------------------------------------------------------------------------------------
// appendChar

TEST_F(Input, TheWideFormWritesBigEndianUnitsAndNeverPastTheBuffer) {
  // Every fill level near the end of the buffer, for a single unit and for a pair; the pool's debug mode
  // gives the buffer its own allocation, so a write past it is caught by the address sanitizer.
  // Text in the 16-bit form has an even length, so the gaps left are even.
  for (uint32_t gap : {2u, 4u, 6u}) {
    for (uint32_t ch : {0x41u, 0x1F600u}) {
      SCOPED_TRACE(testing::Message() << "gap " << gap << " U+" << std::hex << ch);
      XmlParser* p = newParser(PARSE_WIDE_TEXT);
      ASSERT_EQ(p->input->appendChar, &appendWideChar);
      do {
        ASSERT_EQ(appendWideChar(p, 0x20), 0u);
      } while (p->textCapacity - p->textLength != gap);
      uint32_t before = p->textLength;
      ASSERT_EQ(appendWideChar(p, ch), 0u);
      EXPECT_LT(p->textLength, p->textCapacity);
      std::string got(p->textBuffer + before, p->textLength - before);
      EXPECT_EQ(got, utf16(std::u32string(1, static_cast<char32_t>(ch)), true));
    }
  }
}

TEST_F(Input, TheByteFormMapsThroughTheSessionTableAndGrowsGeometrically) {
  XmlParser* p = newParser();
  ASSERT_EQ(p->input->appendChar, &appendByteChar);
  ASSERT_EQ(p->byteTable, encodingTableOf(ENC_WINDOWS_1252));
  for (uint32_t ch : {0x41u, 0xE4u, 0x20ACu}) ASSERT_EQ(appendByteChar(p, ch), 0u);
  // A character the session encoding lacks is refused, never written as the table's 0.
  for (uint32_t ch : {0x4E00u, 0x1F600u, 0x100u}) EXPECT_EQ(appendByteChar(p, ch), PX_NOT_IN_SESSION_ENCODING);
  EXPECT_EQ(std::string(p->textBuffer, p->textLength), bytes({'A', 0xE4, 0x80}));
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(appendByteChar(p, 'a' + i % 26), 0u);
  EXPECT_EQ(p->textLength, 5003u);
  EXPECT_EQ(p->textCapacity, 8192u);
  for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(p->textBuffer[3 + i], static_cast<char>('a' + i % 26)) << i;
  // Out of memory at a growth: the status, and the text as it was.
  while (p->textLength + 1 < p->textCapacity) ASSERT_EQ(appendByteChar(p, 'z'), 0u);
  uint32_t length = p->textLength;
  zebFailAllocation(host_.host(), 1);
  EXPECT_EQ(appendByteChar(p, 'q'), ZEB_NO_MEMORY);
  zebFailAllocation(host_.host(), 0);
  EXPECT_EQ(p->textLength, length);
  EXPECT_EQ(p->textBuffer[2], static_cast<char>(0x80));
  EXPECT_EQ(p->textBuffer[3], 'a');
}

// ---------------------------------------------------------------------------------------------
// Runs

// What a gatherer sees: the text it built, where the input stands, and each failing character with its
// position. `useRuns` takes ordinary characters through readRun and the rest through nextChar; without it every
// character goes through nextChar. Both must agree in everything.
struct Gathered {
  std::string text;
  uint32_t line = 0;
  uint32_t column = 0;
  std::vector<Event> failures;
  uint64_t ranCharacters = 0;
  uint32_t colonOffset = 0;   // RUN_SPLIT_NAME: the text length at the ':' (COLON_SEVERAL after a second)
};

Gathered gather(XmlParser* p, std::string_view input, const Split& split, const RunStops& stops,
                uint32_t classMask, uint32_t mode, bool useRuns) {
  Gathered g;
  size_t at = 0;
  for (size_t i = 0; i < split.size(); ++i) {
    std::unique_ptr<uint8_t[]> chunk = std::make_unique<uint8_t[]>(split[i] + 1);
    std::memcpy(chunk.get(), input.data() + at, split[i]);
    at += split[i];
    uint32_t fed = feedChunk(p, chunk.get(), static_cast<uint32_t>(split[i]), i + 1 == split.size() ? 1 : 0);
    if (isEndOfData(fed)) continue;
    EXPECT_EQ(fed, 0u);
    for (;;) {
      if (useRuns) {
        uint32_t ran = 0;
        EXPECT_EQ(readRun(p, stops, classMask, mode, &ran), 0u);
        g.ranCharacters += ran;
      }
      Event e{};
      e.status = p->input->nextChar(p, &e.ch, &e.charClass);
      if (isEndOfData(e.status)) break;
      e.line = p->input->line;
      e.column = p->input->column;
      if (e.status != 0) g.failures.push_back(e);
      if (mode == RUN_SPLIT_NAME && e.ch == ':') {
        p->colonOffset = colonOffsetAfter(p->colonOffset, p->textLength);
      } else if (mode != RUN_SKIP) {
        uint32_t ch = mode == RUN_BLANKS && (e.charClass & CC_SPACE) != 0 ? 0x20 : e.ch;
        // A character the session encoding lacks is refused by the byte form; a run must leave it to it.
        uint32_t appended = p->input->appendChar(p, ch);
        if (appended != 0) g.failures.push_back({appended, ch, 0, e.line, e.column});
      }
    }
  }
  g.text.assign(p->textBuffer == nullptr ? "" : p->textBuffer, p->textLength);
  g.colonOffset = p->colonOffset;
  g.line = p->input->line;
  g.column = p->input->column;
  return g;
}

void Input::expectRunsGiveWhatTheReaderGives() {
  const std::u32string text = U"ab <c>&d ]]> e\u00E4\u20AC\U0001F600\r\nf\rg\th\n\u4E00\u00FFi:j-k.\u0300.";
  // Long stretches of plain text with every stop somewhere inside, so that sixteen-byte steps meet each one.
  std::string stretches;
  for (char stop : std::string("<&]>\"':-\t\n\r\x01 ")) {
    stretches += std::string(37, 'x') + stop + std::string(18, 'y') + "\xC3\xA4" + std::string(21, 'z');
  }
  struct Case {
    const char* name;
    uint32_t encoding;
    std::string input;
  } cases[] = {
      {"UTF-8 stretches", ENC_UTF8, stretches},
      {"UTF-8", ENC_UTF8, utf8(text)},
      {"UTF-8 not well formed", ENC_UTF8,
       bytes({'a', ' ', 0xC0, 0x80, 'b', 0xE0, 0x80, 0x80, 'c', 0xED, 0xA0, 0x80, 'd', 0xC3, 'e', 0xF5, 0x80, 0x80,
              0x80, 'f', 0x01, 'g', 0xEF, 0xBF, 0xBE, 'h', 0x00, 'i', 0xF4, 0x90, 0x80, 0x80, 'j', 0xE0, 0x9F, 0xBF,
              'k', 0xF0, 0x8F, 0xBF, 0xBF, ':', 0xE2, 0x82, '<', 0xC3, 0xA4, 0xE4, 0xB8})},
      {"UTF-16LE", ENC_UTF16LE, utf16(text, false)},
      {"UTF-16BE with a lone surrogate", ENC_UTF16BE, utf16(text, true) + bytes({0xD8, 0x00, 0, 'x', 0, 'y'})},
      {"UCS-4BE", ENC_UCS4BE, ucs4(text, true)},
      {"ISO-8859-1", 29, bytes({'a', 0xE4, 0xFF, '\r', '\n', 'z', '<', 0x85, ' ', '\t', 'q'})},
      {"EBCDIC 1047", ENC_EBCDIC_1047, bytes({0xC1, 0x4C, 0x81, 0x0D, 0x25, 0xF1, 0x15, 0x40, 0x7A, 0x05, 0xC2})},
  };
  struct Use {
    const char* name;
    RunStops stops;
    uint32_t classMask;
    uint32_t mode;
  } uses[] = {
      {"text", runStops('<', '&', ']', '>'), ~0u, RUN_APPEND},
      {"attribute value", runStops('"', '\'', '<', '&'), ~0u, RUN_BLANKS},
      {"name, colons kept", nameRunStops(':'), CC_NAME, RUN_APPEND},
      {"qualified name, colons split", nameRunStops(':'), CC_NAME, RUN_SPLIT_NAME},
      {"skipped", runStops('-'), ~0u, RUN_SKIP},
      {"white space", spaceRunStops(), CC_SPACE, RUN_APPEND},
  };
  for (uint32_t flags : {0u, PARSE_WIDE_TEXT, PARSE_NUL_AS_SPACE}) {
    for (const Case& c : cases) {
      for (const Use& u : uses) {
        SCOPED_TRACE(std::string(c.name) + ", " + u.name + ", flags " + std::to_string(flags));
        XmlParser* reference = newParser(flags, c.encoding);
        Gathered want = gather(reference, c.input, {c.input.size()}, u.stops, u.classMask, u.mode, false);
        bool failedBefore = ::testing::Test::HasFailure();
        for (const Split& split : splitsOf(c.input.size(), 16)) {
          SCOPED_TRACE("pieces " + describe(split));
          XmlParser* p = newParser(flags, c.encoding);
          Gathered got = gather(p, c.input, split, u.stops, u.classMask, u.mode, true);
          EXPECT_EQ(got.text, want.text);
          EXPECT_EQ(got.line, want.line);
          EXPECT_EQ(got.column, want.column);
          EXPECT_EQ(got.failures, want.failures);
          EXPECT_EQ(got.colonOffset, want.colonOffset);
          if (split.size() == 1 && c.encoding != ENC_UCS4BE) {
            EXPECT_GT(got.ranCharacters, 0u) << "no run at all";
          }
          destroyParser(p);
          if (!failedBefore && ::testing::Test::HasFailure()) break;
        }
      }
    }
  }
}

TEST_F(Input, ARunGivesWhatTheReaderAndAppendCharGiveCharacterByCharacter) { expectRunsGiveWhatTheReaderGives(); }

TEST_F(Input, ARunThatCannotGrowTheBufferConsumesNothingMore) {
  // ASCII then non-ASCII: the stretch of ASCII gets its room at once, each character after it its own.
  struct Case {
    const char* name;
    std::string input;
    uint32_t total;     // characters of the input
    uint64_t failAt;    // allocation point that fails, counted from the run's start
    uint32_t before;    // characters consumed at least when it fails (the buffer doubles: a growth makes room
                        // for many more)
  } cases[] = {
      {"the ASCII stretch", std::string(100000, 'a') + utf8(U"\u00E4\u00E4"), 100002, 1, 0},
      {"a character after it", std::string(100000, 'a') + utf8(std::u32string(40000, U'\u00E4')), 140000, 2, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlParser* p = newParser(PARSE_WIDE_TEXT, ENC_UTF8);
    ASSERT_EQ(feedChunk(p, reinterpret_cast<const uint8_t*>(c.input.data()), static_cast<uint32_t>(c.input.size()), 1),
              0u);
    uint32_t ran = 0;
    zebFailAllocation(host_.host(), c.failAt);
    uint32_t status = readRun(p, runStops(), ~0u, RUN_APPEND, &ran);
    zebFailAllocation(host_.host(), 0);
    EXPECT_EQ(status, ZEB_NO_MEMORY);
    EXPECT_GE(ran, c.before);
    EXPECT_LT(ran, c.total);
    EXPECT_EQ(p->textLength, 2 * ran);
    EXPECT_EQ(p->input->column, 1 + ran);
    uint32_t more = 0;
    EXPECT_EQ(readRun(p, runStops(), ~0u, RUN_APPEND, &more), 0u);
    EXPECT_EQ(p->input->remaining, 0u);
    EXPECT_EQ(ran + more, c.total);
    EXPECT_EQ(p->input->column, 1 + c.total);
    std::string want = utf16(std::u32string(p->input->column - 1, U'a'), true);
    EXPECT_EQ(std::string(p->textBuffer, 200000), want.substr(0, 200000));
  }
}

class InputUtf8Session : public Input {
 protected:
  InputUtf8Session() : Input("UTF-8") {}
};

// A UTF-8 session has no byte table: its text is each character's UTF-8 bytes.
// The UTF-8 form of a run: ASCII copied as it stands, the rest as its UTF-8, exactly as appendChar writes it.
TEST_F(InputUtf8Session, ARunGivesWhatTheReaderAndAppendCharGiveCharacterByCharacter) {
  expectRunsGiveWhatTheReaderGives();
}

TEST_F(InputUtf8Session, AUtf8SessionGathersUtf8UnlessItIsWide) {
  XmlParser* p = newParser();
  EXPECT_EQ(p->byteTable, nullptr);
  ASSERT_EQ(p->input->appendChar, &appendUtf8Char);
  for (uint32_t ch : {0x61u, 0xE4u, 0x7FFu, 0x800u, 0x4E2Du, 0xFFFDu, 0x10000u, 0x1F600u, 0x10FFFFu}) {
    ASSERT_EQ(p->input->appendChar(p, ch), 0u);
  }
  EXPECT_EQ(std::string(p->textBuffer, p->textLength),
            utf8(U"a\u00E4\u07FF\u0800\u4E2D\uFFFD\U00010000\U0001F600\U0010FFFF"));
  XmlParser* wide = newParser(PARSE_WIDE_TEXT);
  EXPECT_EQ(wide->input->appendChar(wide, 'a'), 0u);
  EXPECT_EQ(wide->textLength, 2u);
  // Detection falls back to the session encoding, here UTF-8.
  Reading run = sameUnderEverySplit(0, 0, "<a>\xC3\xA4");
  EXPECT_EQ(delivered(run), U"<a>\u00E4");
}

// Detection holds the first bytes back while fewer than four have come and decodes them before the reader hands
// anything out. Bytes among them that are no character fail when the reader reaches them, at their first byte,
// after the characters before them and before those after them, as when the bytes arrive in one chunk.
TEST_F(InputUtf8Session, BytesThatAreNoCharacterAmongTheHeldBytesFailWhereTheyStandHoweverTheyAreCut) {
  // Each event: its character, "!" for a refused one, "#" for bytes that are no character; then its position.
  auto trace = [](const Reading& run) {
    std::string out;
    for (const Event& e : run.events) {
      if (e.status == PX_MALFORMED_INPUT) {
        out += '#';
      } else if (e.status == ZEB_CHARACTER_NOT_ALLOWED) {
        out += '!';
      } else if (e.status == 0) {
        out += printable(std::u32string(1, static_cast<char32_t>(e.ch)));
      } else {
        out += "?";
      }
      out += std::to_string(e.line) + ":" + std::to_string(e.column) + " ";
    }
    return out;
  };
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  } cases[] = {
      {"a trailing byte after markup", "<?/\xB5s\"*", "<1:2 ?1:3 /1:4 #1:4 s1:5 \"1:6 *1:7 "},
      {"a trailing byte after a refused character", "\x01\xB5<a", "!1:2 #1:2 <1:3 a1:4 "},
      {"a lead without its trailing byte", "a\xC3(b>", "a1:2 #1:2 (1:3 b1:4 >1:5 "},
      {"two faults in a row", "\xF5\x80<a", "#1:1 #1:1 <1:2 a1:3 "},
      {"a line end before the fault", "\r\n\x80x", "<A>2:1 #2:1 x2:2 "},
      {"a short input", "\x01\xB5", "!1:2 #1:2 "},
      {"cut by the end of the input", "ab\xE4\xB8", "a1:2 b1:3 #1:3 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reading run = sameUnderEverySplit(0, 0, c.input);
    EXPECT_EQ(run.feedFailure, 0u);
    EXPECT_EQ(trace(run), c.want);
  }
}

// A session encoding without byte table that is no Unicode form (Mac OS Central European) delivers no text
// unless it is wide.
class InputTablelessSession : public Input {
 protected:
  InputTablelessSession() : Input("74") {}
};

TEST_F(InputTablelessSession, RefusesTextUnlessItIsWide) {
  XmlParser* p = newParser();
  EXPECT_EQ(p->byteTable, nullptr);
  ASSERT_EQ(p->input->appendChar, &appendRefusedChar);
  EXPECT_EQ(p->input->appendChar(p, 'a'), ZEB_UNSUPPORTED);
  EXPECT_EQ(p->textLength, 0u);
  XmlParser* wide = newParser(PARSE_WIDE_TEXT);
  EXPECT_EQ(wide->input->appendChar(wide, 'a'), 0u);
  EXPECT_EQ(wide->textLength, 2u);
}

}  // namespace
