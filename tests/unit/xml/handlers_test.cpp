// Tests of the construct handlers: attribute values, comments, processing instructions and references.
// Each is driven on a parser from the factory as the scanner drives it, fed whole, one byte per chunk and cut
// everywhere; out-of-memory sweeps fail every allocation in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/shared_state.h"
#include "host/tracker/tracker_frame.h"
#include "support/feeding.h"
#include "support/module_fixture.h"
#include "support/oom_sweep.h"
#include "support/test_host.h"
#include "support/utf8.h"
#include "xml/engine/handlers.h"
#include "xml/engine/keyword_trie.h"
#include "xml/engine/names.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "xml/engine/token_frame.h"
#include "xml/engine/tokenizer.h"
#include "xml/engine/tree.h"
#include "xml/input/input_state.h"
#include "xml/input/reader.h"
#include "zeb/status.h"

namespace {

constexpr uint32_t UTF8 = 20;

// ---------------------------------------------------------------------------------------------
// Events

struct Recorder {
  std::vector<std::string> events;
  uint32_t stopStatus = 0;        // what the callback named by stopAt returns
  std::string stopAt;             // "comment", "pi" or "ws"; empty: every callback returns 0
};

uint32_t answer(Recorder* r, const char* kind) { return r->stopAt == kind ? r->stopStatus : 0; }

std::string text(const char* t, uint32_t length) { return t == nullptr ? std::string() : std::string(t, length); }

uint32_t onComment(void* user, const char* t, uint32_t length) {
  auto* r = static_cast<Recorder*>(user);
  r->events.push_back("comment:" + text(t, length));
  return answer(r, "comment");
}
uint32_t onPrologComment(void* user, const char* t, uint32_t length) {
  auto* r = static_cast<Recorder*>(user);
  r->events.push_back("prolog comment:" + text(t, length));
  return answer(r, "comment");
}
uint32_t onPi(void* user, const char* target, uint32_t targetLength, const char* data, uint32_t dataLength) {
  auto* r = static_cast<Recorder*>(user);
  r->events.push_back("pi:" + text(target, targetLength) + "|" + text(data, dataLength));
  return answer(r, "pi");
}
uint32_t onPrologPi(void* user, const char* target, uint32_t targetLength, const char* data, uint32_t dataLength) {
  auto* r = static_cast<Recorder*>(user);
  r->events.push_back("prolog pi:" + text(target, targetLength) + "|" + text(data, dataLength));
  return answer(r, "pi");
}
uint32_t onWhitespace(void* user, const char* t, uint32_t length, uint32_t reserved) {
  auto* r = static_cast<Recorder*>(user);
  r->events.push_back("ws:" + text(t, length) + (reserved != 0 ? "!" : ""));
  return answer(r, "ws");
}

// The events the handlers deliver, to the recorder.
struct Tables {
  ParserCallback document[DOCUMENT_CALLBACK_COUNT] = {};
  ParserCallback prolog[PROLOG_CALLBACK_COUNT] = {};
  Tables() {
    setCallback<DOC_COMMENT>(document, &onComment);
    setCallback<DOC_PROCESSING_INSTRUCTION>(document, &onPi);
    setCallback<DOC_WHITESPACE>(document, &onWhitespace);
    setCallback<PROLOG_COMMENT>(prolog, &onPrologComment);
    setCallback<PROLOG_PROCESSING_INSTRUCTION>(prolog, &onPrologPi);
  }
};
const Tables TABLES;

// ---------------------------------------------------------------------------------------------
// What one construct did

enum class Kind { ATTRIBUTE, COMMENT, PI, REFERENCE };

struct Outcome {
  uint32_t status = 0;
  std::vector<std::string> events;
  std::string text;       // the attribute's value when complete, or what a reference appended to the text
  std::string rest;       // what is left to read after the construct
  bool popped = false;    // no frame left on the stack
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "{status 0x" << std::hex << o.status << std::dec << " events [";
  for (const std::string& e : o.events) os << "\"" << e << "\" ";
  return os << "] text \"" << o.text << "\" rest \"" << o.rest << "\" popped " << o.popped << "}";
}

struct Case;

struct Options {
  uint32_t flags = 0;
  bool prolog = false;
  bool callbacks = true;
  std::string stopAt;
  uint32_t stopStatus = 0;
};

class Handlers : public ModuleFixture {
 protected:
  // A parser from the factory, reading UTF-8, with the handlers' callbacks when the options want them.
  XmlParser* newParser(const Options& options, Recorder* recorder) {
    ParserOptions o{};
    o.userData = recorder;
    o.flags = options.flags;
    o.inputEncoding = UTF8;
    if (options.callbacks) {
      o.documentCallbacks = TABLES.document;
      o.prologCallbacks = TABLES.prolog;
    }
    return createParser(&o);
  }

  // One construct as the scanner runs it, on the frame above `base`: the frame of a cut construct is
  // dispatched again when the next chunk has arrived, and a reference that completes inside an attribute
  // value hands back to the value.
  static uint32_t dispatch(XmlParser* p, bool prolog, const TokenFrame* base) {
    for (;;) {
      TokenFrame* top = p->tokenFrames;
      switch (top->token) {
        case TOKEN_ATTRIBUTE_VALUE: return readAttributeValue(p);
        case TOKEN_REFERENCE: {
          uint32_t status = readReference(p);
          if (status != 0 || p->tokenFrames == base) return status;
          continue;   // the value that contained it continues
        }
        case TOKEN_COMMENT: return readComment(p, prolog);
        default: return readProcessingInstruction(p, prolog);
      }
    }
  }

  // A construct's run: a parser whose input holds the first piece, with the construct's frame on top.
  struct Prepared {
    Recorder recorder;
    XmlParser* p = nullptr;
    std::unique_ptr<Feeder> feed;
    const TokenFrame* base = nullptr;   // the frame below the construct's
    AttributeRecord* attribute = nullptr;
    uint32_t status = 0;
  };

  void prepare(Prepared* r, Kind kind, std::string_view input, const Split& split, const Options& options) {
    r->recorder.stopAt = options.stopAt;
    r->recorder.stopStatus = options.stopStatus;
    XmlParser* p = r->p = newParser(options, &r->recorder);
    r->base = p->tokenFrames;
    r->feed = std::make_unique<Feeder>(p, input, split);
    EXPECT_TRUE(r->feed->more());
    switch (kind) {
      case Kind::ATTRIBUTE: {
        EXPECT_EQ(beginElement(p, nullptr, 0, "e", 1), 0u);
        EXPECT_EQ(addAttribute(p, nullptr, 0, "a", 1, &r->attribute), 0u);
        EXPECT_EQ(pushTokenFrame(p, TOKEN_ATTRIBUTE_VALUE), 0u);
        p->tokenFrames->attribute = r->attribute;
        break;
      }
      case Kind::COMMENT:
        EXPECT_EQ(pushTokenFrame(p, TOKEN_COMMENT), 0u);
        break;
      case Kind::PI: {
        // The opening keyword through the tokenizer, as the scanner reads it.
        uint32_t token = 0;
        for (;;) {
          r->status = nextToken(p, &token);
          if (!isEndOfData(r->status) || !r->feed->more()) break;
        }
        EXPECT_EQ(r->status, 0u);
        EXPECT_TRUE(token == TOKEN_PI || token == TOKEN_XML_DECL) << token;
        EXPECT_EQ(pushTokenFrame(p, token), 0u);
        break;
      }
      case Kind::REFERENCE:
        EXPECT_EQ(pushTokenFrame(p, TOKEN_REFERENCE), 0u);
        break;
    }
  }

  // The construct's handler until it completes or fails, what it gave, and the parser destroyed.
  Outcome drive(Prepared* r, Kind kind, const Options& options) {
    XmlParser* p = r->p;
    Outcome o;
    uint32_t status = r->status;
    if (status == 0) {
      for (;;) {
        status = dispatch(p, options.prolog, r->base);
        if (!isEndOfData(status) || p->callbackStatus != 0 || !r->feed->more()) break;
      }
    }
    o.status = status;
    o.events = r->recorder.events;
    if (status != 0 && p->callbackStatus != 0) {
      EXPECT_EQ(p->callbackStatus, status) << "a callback's stop is recorded";
    }
    if (kind == Kind::ATTRIBUTE && status == 0) {   // after a failure the value means nothing
      o.text = text(r->attribute->value, r->attribute->valueLength);
    } else if (kind == Kind::REFERENCE) {
      o.text = text(p->textBuffer, p->textLength);
    }
    o.popped = p->tokenFrames == r->base;
    if (status == 0) {
      EXPECT_EQ(p->textLength, kind == Kind::REFERENCE ? o.text.size() : 0u) << "text left in the buffer";
    }
    o.rest = r->feed->rest();
    destroyParser(p);
    return o;
  }

  Outcome run(Kind kind, std::string_view input, const Split& split, const Options& options) {
    Prepared r;
    prepare(&r, kind, input, split, options);
    return drive(&r, kind, options);
  }

  Outcome sameUnderEverySplit(Kind kind, std::string_view input, const Options& options) {
    Outcome whole = run(kind, input, {input.size()}, options);
    for (const Split& split : splitsOf(input.size())) {
      Outcome cut = run(kind, input, split, options);
      EXPECT_EQ(cut, whole) << "pieces " << describe(split);
      if (cut != whole) break;   // one failing split says it all
    }
    return whole;
  }

  // Each case under sameUnderEverySplit, against its expected outcome.
  void checkCases(Kind kind, const std::vector<Case>& cases);
};

struct Case {
  const char* name;
  std::string_view input;
  uint32_t status;
  std::vector<std::string> events;
  std::string text;   // value or replacement
  std::string rest;
  Options options = {};
};

void Handlers::checkCases(Kind kind, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = sameUnderEverySplit(kind, c.input, c.options);
    EXPECT_EQ(o.status, c.status) << o;
    EXPECT_EQ(o.events, c.events) << o;
    EXPECT_EQ(o.text, c.text) << o;
    if (c.status == 0) {
      EXPECT_EQ(o.rest, c.rest) << o;
      EXPECT_TRUE(o.popped) << "the frame is popped on completion";
    } else if (!isEndOfData(c.status) && c.options.stopAt.empty()) {
      EXPECT_FALSE(o.popped) << "a failing construct leaves its frame";
    }
  }
}


const Options NO_CALLBACKS = {0, false, false, "", 0};
const Options PROLOG = {0, true, true, "", 0};
const Options NAMESPACES = {PARSE_NAMESPACES, false, true, "", 0};
const Options WIDE = {PARSE_WIDE_TEXT, false, true, "", 0};

std::string wide(std::u16string_view units) {
  std::string out;
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Comments (the input starts after "<!--")

TEST_F(Handlers, CommentsKeepSingleHyphensAndRefuseADoubleOne) {
  const std::vector<Case> cases = {
      {"plain", " a - b -->X", 0, {"comment: a - b "}, "", "X"},
      {"empty", "-->X", 0, {"comment:"}, "", "X"},
      {"hyphen first", "-a-->", 0, {"comment:-a"}, "", ""},
      {"hyphens apart", "x- -y-z-->", 0, {"comment:x- -y-z"}, "", ""},
      {"other markup inside", "<a>&amp;?>-->", 0, {"comment:<a>&amp;?>"}, "", ""},
      {"in the prolog", "p-->", 0, {"prolog comment:p"}, "", "", PROLOG},
      {"no callback gathers nothing", "a-b-->X", 0, {}, "", "X", NO_CALLBACKS},
      {"double hyphen", " a -- b -->", PX_DOUBLE_HYPHEN_IN_COMMENT, {}, "", ""},
      {"three hyphens before the end", "a--->", PX_DOUBLE_HYPHEN_IN_COMMENT, {}, "", ""},
      {"double hyphen without callback", "a--b-->", PX_DOUBLE_HYPHEN_IN_COMMENT, {}, "", "", NO_CALLBACKS},
      {"ends in the text", " a", PX_COMMENT_UNTERMINATED, {}, "", ""},
      {"ends after a hyphen", " a -", PX_COMMENT_UNTERMINATED, {}, "", ""},
      {"ends after two hyphens", " a --", PX_COMMENT_UNTERMINATED, {}, "", ""},
      {"nothing at all", "", PX_COMMENT_UNTERMINATED, {}, "", ""},
      {"lone hyphen then end", "->", PX_COMMENT_UNTERMINATED, {}, "", ""},
  };
  checkCases(Kind::COMMENT, cases);
}

// ---------------------------------------------------------------------------------------------
// Processing instructions (the input starts with "<?", read by the tokenizer)

TEST_F(Handlers, ProcessingInstructionsGiveTargetDataAndTheWhiteSpaceBetween) {
  const std::vector<Case> cases = {
      {"question marks in the data", "<?pi a?b?" "?>X", 0, {"ws: ", "pi:pi|a?b?"}, "", "X"},
      {"no data", "<?pi?>", 0, {"pi:pi|"}, "", ""},
      {"only white space", "<?pi \n\t?>", 0, {"ws: \n\t", "pi:pi|"}, "", ""},
      {"data keeps its inner and trailing blanks", "<?pi  a  b ?>", 0, {"ws:  ", "pi:pi|a  b "}, "", ""},
      {"target x", "<?x ?>", 0, {"ws: ", "pi:x|"}, "", ""},
      {"target xpacket", "<?xpacket begin='' ?>", 0, {"ws: ", "pi:xpacket|begin='' "}, "", ""},
      {"target after <?xml", "<?xml-stylesheet href='a'?>", 0, {"ws: ", "pi:xml-stylesheet|href='a'"}, "", ""},
      {"colon without namespaces", "<?p:i x?>", 0, {"ws: ", "pi:p:i|x"}, "", ""},
      {"in the prolog, white space still to onWhitespace", "<?pi d?>", 0, {"ws: ", "prolog pi:pi|d"}, "", "",
       PROLOG},
      {"no callback", "<?pi d?>X", 0, {}, "", "X", NO_CALLBACKS},
      {"prefixed target", "<?p:i x?>", PX_PI_TARGET_PREFIX, {}, "", "", NAMESPACES},
      {"no target", "<? pi?>", PX_NAME_EXPECTED, {}, "", ""},
      {"ends in the target", "<?pi", PX_PI_MALFORMED, {}, "", ""},
      {"ends after the target, white space never complete", "<?pi ", PX_PI_UNTERMINATED, {}, "", ""},
      {"ends right after the target", "<?pi", PX_PI_MALFORMED, {}, "", "", NO_CALLBACKS},
      {"ends in the data", "<?pi x", PX_PI_UNTERMINATED, {"ws: "}, "", ""},
      {"ends after a question mark", "<?pi x?", PX_PI_UNTERMINATED, {"ws: "}, "", ""},
      {"ends after question marks", "<?pi?" "?", PX_PI_UNTERMINATED, {}, "", ""},
  };
  checkCases(Kind::PI, cases);
}

TEST_F(Handlers, ATargetThatIsXmlInAnyCaseIsRefusedAndLongerOnesAreNot) {
  const std::vector<Case> cases = {
      {"upper case", "<?XML version='1.0'?>", PX_XML_DECL_MISPLACED, {}, "", ""},
      {"last letter upper", "<?xmL?>", PX_XML_DECL_MISPLACED, {}, "", ""},
      {"first letter lower", "<?xML d?>", PX_XML_DECL_MISPLACED, {}, "", ""},
      {"first letter upper", "<?Xml?>", PX_XML_DECL_MISPLACED, {}, "", ""},
      // "<?xml" read as the declaration's keyword and handed over as an instruction.
      {"lower case after <?xml", "<?xml?>", PX_XML_DECL_MISPLACED, {}, "", ""},
      {"in the prolog", "<?XmL?>", PX_XML_DECL_MISPLACED, {}, "", "", PROLOG},
      {"without a callback", "<?XML?>", PX_XML_DECL_MISPLACED, {}, "", "", NO_CALLBACKS},
      {"wide text", "<?xMl?>", PX_XML_DECL_MISPLACED, {}, "", "", WIDE},
      {"with namespaces", "<?XML?>", PX_XML_DECL_MISPLACED, {}, "", "", NAMESPACES},
      {"a longer target", "<?XMLfoo?>", 0, {"pi:XMLfoo|"}, "", ""},
      {"xmlfoo", "<?xmlfoo?>", 0, {"pi:xmlfoo|"}, "", ""},
      {"xml-stylesheet", "<?xml-stylesheet?>", 0, {"pi:xml-stylesheet|"}, "", ""},
      {"a shorter target", "<?XM?>", 0, {"pi:XM|"}, "", ""},
      {"x", "<?x?>", 0, {"pi:x|"}, "", ""},
      {"one letter differs", "<?xnl?>", 0, {"pi:xnl|"}, "", ""},
      {"wide text, a longer target", "<?XMLs?>", 0, {"pi:" + wide(u"XMLs") + "|"}, "", "", WIDE},
      {"a prefix still answers first", "<?xml:a?>", PX_PI_TARGET_PREFIX, {}, "", "", NAMESPACES},
      {"xml as the local part of a prefixed target", "<?p:XML?>", PX_PI_TARGET_PREFIX, {}, "", "", NAMESPACES},
  };
  checkCases(Kind::PI, cases);
}

// ---------------------------------------------------------------------------------------------
// Attribute values (the input starts after '=')

TEST_F(Handlers, AttributeValuesTurnWhiteSpaceIntoBlanksAndReplaceReferences) {
  const std::vector<Case> cases = {
      {"character reference line feed", "'x&#10;y'X", 0, {}, "x\ny", "X"},
      {"real line feed", "'x\ny'X", 0, {}, "x y", "X"},
      {"tab and CR LF, one blank each", "'a\tb\r\nc  d'", 0, {}, "a b c  d", ""},
      {"apostrophe inside quotation marks", "\"it's\"", 0, {}, "it's", ""},
      {"quotation mark inside apostrophes", "'say \"hi\"'", 0, {}, "say \"hi\"", ""},
      {"every predefined entity", "'a&amp;b&lt;&gt;&quot;&apos;'", 0, {}, "a&b<>\"'", ""},
      {"character references", "'&#65;&#x42;c'", 0, {}, "ABc", ""},
      {"empty", "''X", 0, {}, "", "X"},
      {"white space before the quote", " \t'v'", 0, {"ws: \t"}, "v", ""},
      {"white space without callback", " 'v'", 0, {}, "v", "", NO_CALLBACKS},
      {"'<' inside", "'1<2'", PX_LT_IN_ATTRIBUTE, {}, "", ""},
      {"no quote", "v'", PX_QUOTE_EXPECTED, {}, "", ""},
      {"no quote after white space", "  v", PX_QUOTE_EXPECTED, {"ws:  "}, "", ""},
      {"other entity", "'a&foo;'", ZEB_UNSUPPORTED, {}, "", ""},
      {"ends inside the value", "'abc", PX_TAG_END_EXPECTED, {}, "", ""},
      {"ends before the quote", "", PX_TAG_END_EXPECTED, {}, "", ""},
      {"ends in white space before the quote", "  ", PX_TAG_END_EXPECTED, {}, "", ""},
      {"ends inside a reference", "'a&am", PX_ENTITY_REF_MALFORMED, {}, "", ""},
  };
  checkCases(Kind::ATTRIBUTE, cases);
}

// ---------------------------------------------------------------------------------------------
// References (the input starts with '&')

TEST_F(Handlers, PredefinedEntitiesAreReplacedAndEveryOtherNameRefused) {
  const std::vector<Case> cases = {
      {"amp", "&amp;X", 0, {}, "&", "X"},
      {"lt", "&lt;", 0, {}, "<", ""},
      {"gt", "&gt;", 0, {}, ">", ""},
      {"quot", "&quot;", 0, {}, "\"", ""},
      {"apos", "&apos;", 0, {}, "'", ""},
      {"not declared", "&foo;", ZEB_UNSUPPORTED, {}, "", ""},
      {"extends lt", "&ltx;", ZEB_UNSUPPORTED, {}, "", ""},
      {"extends amp", "&ampere;", ZEB_UNSUPPORTED, {}, "", ""},
      {"begins quot", "&quo;", ZEB_UNSUPPORTED, {}, "", ""},
      {"begins amp", "&a;", ZEB_UNSUPPORTED, {}, "", ""},
      {"another keyword", "&yes;", ZEB_UNSUPPORTED, {}, "", ""},
      {"case matters", "&AMP;", ZEB_UNSUPPORTED, {}, "", ""},
      {"blank in the name", "&a b;", PX_ENTITY_REF_MALFORMED, {}, "", ""},
      {"empty name", "&;", PX_ENTITY_REF_MALFORMED, {}, "", ""},
      {"no semicolon", "&amp ", PX_ENTITY_REF_MALFORMED, {}, "", ""},
      {"ends in the name", "&am", PX_ENTITY_REF_MALFORMED, {}, "", ""},
      {"ends after '&'", "&", PX_ENTITY_REF_MALFORMED, {}, "", ""},
  };
  checkCases(Kind::REFERENCE, cases);
}

TEST_F(Handlers, CharacterReferencesAppendTheCheckedValue) {
  const std::vector<Case> cases = {
      {"decimal", "&#65;X", 0, {}, "A", "X"},
      {"hexadecimal", "&#x41;X", 0, {}, "A", "X"},
      {"hexadecimal lower case", "&#x6a;", 0, {}, "j", ""},
      {"leading zeros", "&#00065;", 0, {}, "A", ""},
      {"carriage return stays one", "&#13;", 0, {}, "\r", ""},
      {"zero", "&#0;", PX_CHAR_REF_MALFORMED, {}, "", ""},
      {"hexadecimal zero", "&#x0;", PX_CHAR_REF_MALFORMED, {}, "", ""},
      {"above U+10FFFF", "&#x110000;", PX_CHAR_REF_MALFORMED, {}, "", ""},
      {"above U+10FFFF decimal", "&#1114112;", PX_CHAR_REF_MALFORMED, {}, "", ""},
      {"wraps to 1 in 32 bits", "&#4294967297;", PX_CHAR_REF_MALFORMED, {}, "", ""},
      {"wraps in 64 bits", "&#99999999999999999999;", PX_CHAR_REF_MALFORMED, {}, "", ""},
      {"hexadecimal wraps to 0x41", "&#x100000041;", PX_CHAR_REF_MALFORMED, {}, "", ""},
      {"no decimal digit", "&#;", PX_CHAR_REF_MALFORMED, {}, "", ""},
      {"no hexadecimal digit", "&#x;", PX_CHAR_REF_MALFORMED, {}, "", ""},
      {"hexadecimal digit in decimal", "&#6A;", PX_CHAR_REF_MALFORMED, {}, "", ""},
      {"not a hexadecimal digit", "&#xG1;", PX_CHAR_REF_MALFORMED, {}, "", ""},
      {"upper-case X", "&#X41;", PX_CHAR_REF_MALFORMED, {}, "", ""},
      {"surrogate", "&#xD800;", ZEB_CHARACTER_NOT_ALLOWED, {}, "", ""},
      {"control character", "&#1;", ZEB_CHARACTER_NOT_ALLOWED, {}, "", ""},
      {"U+FFFE", "&#xFFFE;", ZEB_CHARACTER_NOT_ALLOWED, {}, "", ""},
      {"ends in the digits", "&#6", PX_CHAR_REF_MALFORMED, {}, "", ""},
      {"ends after x", "&#x4", PX_CHAR_REF_MALFORMED, {}, "", ""},
  };
  checkCases(Kind::REFERENCE, cases);

  const std::vector<Case> wideCases = {
      {"decimal", "&#65;", 0, {}, wide(u"A"), "", WIDE},
      {"above the basic plane: a surrogate pair", "&#x1F600;", 0, {}, wide(u"\xD83D\xDE00"), "", WIDE},
      {"the last character", "&#x10FFFF;", 0, {}, wide(u"\xDBFF\xDFFF"), "", WIDE},
      {"the replacement character", "&#xFFFD;", 0, {}, wide(u"\xFFFD"), "", WIDE},
  };
  checkCases(Kind::REFERENCE, wideCases);
}

TEST_F(Handlers, ACharacterReferenceLeavesThePositionWhereItsTextEnds) {
  // The value goes through the reader once; a line feed must not move the position a line.
  Recorder recorder;
  XmlParser* p = newParser({}, &recorder);
  Feeder feed(p, "&#10;X", {6});
  ASSERT_TRUE(feed.more());
  ASSERT_EQ(pushTokenFrame(p, TOKEN_REFERENCE), 0u);
  EXPECT_EQ(readReference(p), 0u);
  EXPECT_EQ(p->input->line, 1u);
  EXPECT_EQ(p->input->column, 6u);
  EXPECT_EQ(std::string(p->textBuffer, p->textLength), "\n");
  destroyParser(p);
}

// ---------------------------------------------------------------------------------------------
// A callback's stop

TEST_F(Handlers, ACallbacksStatusStopsTheConstructUnchanged) {
  // 0x801 looks like the reader's end of data; it is still the callback's, recorded as such.
  const uint32_t stops[] = {0x20000001u, ZEB_END_OF_DATA};
  for (uint32_t stop : stops) {
    SCOPED_TRACE(stop);
    const std::vector<Case> comments = {
        {"comment", "c-->X", stop, {"comment:c"}, "", "", {0, false, true, "comment", stop}},
        {"prolog comment", "c-->X", stop, {"prolog comment:c"}, "", "", {0, true, true, "comment", stop}},
    };
    checkCases(Kind::COMMENT, comments);
    const std::vector<Case> instructions = {
        {"pi", "<?p d?>X", stop, {"ws: ", "pi:p|d"}, "", "", {0, false, true, "pi", stop}},
        {"white space after the target", "<?p d?>X", stop, {"ws: "}, "", "", {0, false, true, "ws", stop}},
    };
    checkCases(Kind::PI, instructions);
    const std::vector<Case> values = {
        {"white space before the value", " 'v'", stop, {"ws: "}, "", "", {0, false, true, "ws", stop}},
    };
    checkCases(Kind::ATTRIBUTE, values);
  }
}

// ---------------------------------------------------------------------------------------------
// Out of memory

TEST_F(Handlers, EveryAllocationThatFailsGivesOutOfMemoryAndLeavesNothingBehind) {
  // Each allocation the handlers make (frames, the text buffer, the value, the entity name, the target, the
  // pushback stack) fails in turn; the run after the last one gives the undisturbed outcome.
  const std::string longName(40, 'n');
  const std::string longText(1500, 't');
  const struct {
    const char* name;
    Kind kind;
    std::string input;
  } cases[] = {
      {"attribute value with references", Kind::ATTRIBUTE, " '" + longText + "&amp;&#65;&lt;'"},
      {"long entity name", Kind::ATTRIBUTE, "'a&" + longName + ";'"},
      {"comment", Kind::COMMENT, longText + "-->"},
      {"processing instruction", Kind::PI, "<?" + longName + " " + longText + "?>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome undisturbed = run(c.kind, c.input, {c.input.size()}, {});
    std::unique_ptr<Prepared> r;
    OomSweep sweep;
    sweep.prepare = [&] {
      r = std::make_unique<Prepared>();
      prepare(r.get(), c.kind, c.input, {c.input.size()}, {});
    };
    sweep.run = [&] {
      Outcome o = drive(r.get(), c.kind, {});
      if (o.status == undisturbed.status) { EXPECT_EQ(o, undisturbed); }
      return o.status;
    };
    sweep.cleanup = [&] { r.reset(); };
    sweep.cleanStatus = undisturbed.status;   // an unknown entity is refused once its name is read
    sweepOutOfMemory(host_.host(), sweep);
  }
}

}  // namespace
