// Tests of the scanner: whole documents through parseChunk on a parser from the factory, every event recorded,
// each document fed whole, at chunk sizes 1, 2, 3 and 5, and whole followed by an empty final chunk, with the
// same events and the same final status every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/codepages.h"
#include "common/shared_state.h"
#include "host/tracker/tracker_frame.h"
#include "support/module_fixture.h"
#include "support/oom_sweep.h"
#include "support/test_host.h"
#include "xml/engine/handlers.h"
#include "xml/engine/names.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "xml/engine/scanner.h"
#include "xml/engine/token_frame.h"
#include "xml/engine/tree.h"
#include "xml/input/input_state.h"
#include "xml/input/reader.h"
#include "zeb/status.h"

namespace {

// Callbacks turn what a parser reports into short strings such as "chars:t", and a test compares
// the list of strings and the final status with what it expects. The recorder travels as the
// parser's user data and reads the parser's flags, phase and input position, so its pointer to the
// parser has to be set before the first chunk is parsed. The fixture makes the parser, cuts the
// document into chunks and stops feeding at the first status that ends the parse. Most tests are
// tables of a document, a status and its events. The in-place tests instead take the run of one
// byte at a time as their reference and demand that other ways of cutting agree with it.
constexpr uint32_t NS = PARSE_NAMESPACES;
constexpr uint32_t WIDE = PARSE_WIDE_TEXT;

// ---------------------------------------------------------------------------------------------
// Events

struct Recorder {
  // text() and add() follow this pointer. newParser sets it; the out-of-memory test makes its
  // parser another way and has to set it itself.
  XmlParser* parser = nullptr;
  std::vector<std::string> events;
  std::string stopAt;        // the event prefix whose callback answers stopStatus ("<", "chars", ...)
  uint32_t stopStatus = 0;

  // Text in the parser's internal form, as ASCII (the wide form is UTF-16 big-endian).
  std::string text(const char* t, uint32_t length) const {
    // A null pointer stands for an absent value only when its length is 0. With another length it
    // yields a marker that no expected event contains, so the comparison fails instead of the
    // callback reading through null.
    if (t == nullptr) return length == 0 ? std::string() : std::string("<null with length>");
    if ((parser->flags & WIDE) == 0) return std::string(t, length);
    std::string out;
    // A wide text consists of two-byte units, so an odd length is an error in itself. The marker
    // makes it visible, because the loop below would silently drop the last byte.
    if (length % 2 != 0) out += "<odd length>";
    // Only the second, low byte of each unit is kept: 00 41 becomes "A". That is exact for ASCII,
    // so one expected string serves both the narrow and the wide form.
    for (uint32_t i = 0; i + 1 < length; i += 2) out.push_back(t[i + 1]);
    return out;
  }

  bool positions = false;    // each event inside the document element also notes where the input stands

  // With positions on, an event in the content phase becomes the event, " @", line, ":" and
  // column. In other phases the position is left out, because white space there may come in a
  // different number of pieces, depending on the chunks.
  uint32_t add(const std::string& event) {
    if (!positions || parser->phase != PHASE_CONTENT) return push(event);
    return push(event + " @" + std::to_string(parser->input->line) + ":" + std::to_string(parser->input->column));
  }
  // The event is stored before the stop is decided, so the event that stops the parse is itself
  // the last one in the list. rfind with position 0 tests for a prefix. An empty stopAt is a
  // prefix of every event, hence the extra test, without which a recorder with no stop set would
  // still match. With stopAt "<" the first match in "<r>t</r>" is "<r>#".
  uint32_t push(const std::string& event) {
    events.push_back(event);
    return event.rfind(stopAt, 0) == 0 && !stopAt.empty() ? stopStatus : 0;
  }

  // White space outside the document element may arrive in pieces when a chunk ends inside it.
  uint32_t addOutsideWhitespace(const std::string& kind, const std::string& t) {
    if (!events.empty() && events.back().rfind(kind, 0) == 0) {
      events.back() += t;
      return 0;
    }
    return push(kind + t);
  }
};

// The user pointer is the one parserOptions stored in userData, so each parser reports to its own
// recorder although all of them share the same functions.
Recorder* rec(void* user) { return static_cast<Recorder*>(user); }

// The name is taken as plain bytes, not through text(), whatever the text form. The expectations
// in these tests have it empty, which is why their lists begin with a bare "doc:".
uint32_t onStartDocument(void* u, const char* name, uint32_t length) {
  return rec(u)->add("doc:" + std::string(name, length));
}
uint32_t onEndDocument(void* u) { return rec(u)->add("end"); }
uint32_t onComment(void* u, const char* t, uint32_t n) { return rec(u)->add("comment:" + rec(u)->text(t, n)); }
uint32_t onPi(void* u, const char* target, uint32_t targetLength, const char* data, uint32_t dataLength) {
  Recorder* r = rec(u);
  return r->add("pi:" + r->text(target, targetLength) + "|" + r->text(data, dataLength));
}
// Four fields separated by bars, where an absent one leaves nothing between its bars.
// "decl:1.0|||UTF-8" is version 1.0, no encoding, no standalone, and UTF-8 as the encoding in use.
uint32_t onXmlDecl(void* u, const char* version, uint32_t versionLength, const char* encoding,
                   uint32_t encodingLength, const char* standalone, uint32_t standaloneLength, const char* actual,
                   uint32_t actualLength) {
  Recorder* r = rec(u);
  return r->add("decl:" + r->text(version, versionLength) + "|" + r->text(encoding, encodingLength) + "|" +
                r->text(standalone, standaloneLength) + "|" + r->text(actual, actualLength));
}
// A namespace name goes in braces before the local name, as in "{urn:d}a"; a null pointer means no
// namespace and gives no braces. A length that comes with a null pointer is marked, so that it
// fails the comparison.
std::string qualified(const Recorder* r, const char* ns, uint32_t nsLength, const char* local, uint32_t localLength) {
  std::string out = ns != nullptr ? "{" + r->text(ns, nsLength) + "}" : "";
  if (ns == nullptr && nsLength != 0) out += "<length without name>";
  return out + r->text(local, localLength);
}
// One string holds the whole tag: an attribute with a namespace reads "p:x{urn:p}=1", one without
// reads "y=2", "/>" closes an empty element and a trailing "#" marks the document element. The two
// counts have to be equal, and a difference is written into the event.
uint32_t onStartElement(void* u, const char* ns, uint32_t nsLength, const char* local, uint32_t localLength,
                        uint32_t isEmpty, uint32_t isRoot, uint32_t count, uint32_t count2,
                        AttributeRecord** attributes) {
  Recorder* r = rec(u);
  std::string e = "<" + qualified(r, ns, nsLength, local, localLength);
  for (uint32_t i = 0; i < count; ++i) {
    const AttributeRecord* a = attributes[i];
    e += " ";
    if (a->prefix != nullptr) e += r->text(a->prefix, a->prefixLength) + ":";
    e += r->text(a->localName, a->localNameLength);
    if (a->namespaceName != nullptr) e += "{" + r->text(a->namespaceName, a->namespaceNameLength) + "}";
    e += "=" + r->text(a->value, a->valueLength);
  }
  if (count != count2) e += " <counts differ>";
  e += isEmpty != 0 ? "/>" : ">";
  if (isRoot != 0) e += "#";
  return r->add(e);
}
// The "#" again marks the document element. An empty element is not expected to produce this
// event: "<r/>" gives "<r/>#" and no "</r>#".
uint32_t onEndElement(void* u, const char* ns, uint32_t nsLength, const char* local, uint32_t localLength,
                      uint32_t isRoot) {
  Recorder* r = rec(u);
  return r->add("</" + qualified(r, ns, nsLength, local, localLength) + ">" + (isRoot != 0 ? "#" : ""));
}
uint32_t onCharacters(void* u, const char* t, uint32_t n, uint32_t isCdata) {
  Recorder* r = rec(u);
  return r->add((isCdata != 0 ? "cdata:" : "chars:") + r->text(t, n));
}
// Pieces are joined only in the epilog. White space inside a tag or a declaration has to arrive as
// one event per run, so a run split by a chunk border shows up as an extra "ws:" event. The
// reserved argument is expected to be 0 and is marked otherwise.
uint32_t onWhitespace(void* u, const char* t, uint32_t n, uint32_t reserved) {
  Recorder* r = rec(u);
  std::string s = r->text(t, n) + (reserved != 0 ? "<reserved set>" : "");
  if (r->parser->phase == PHASE_EPILOG) return r->addOutsideWhitespace("ws:", s);
  return r->add("ws:" + s);
}
// The leading "p" in "pcomment", "ppi" and "pws" shows that the event came through the prolog
// table, so a test also checks which table the parser chose. White space within a prolog
// instruction still comes through the document table: "<?pp d?>" gives "ws: " and then "ppi:pp|d".
uint32_t onPrologComment(void* u, const char* t, uint32_t n) { return rec(u)->add("pcomment:" + rec(u)->text(t, n)); }
uint32_t onPrologPi(void* u, const char* target, uint32_t targetLength, const char* data, uint32_t dataLength) {
  Recorder* r = rec(u);
  return r->add("ppi:" + r->text(target, targetLength) + "|" + r->text(data, dataLength));
}
uint32_t onPrologWhitespace(void* u, const char* t, uint32_t n) {
  return rec(u)->addOutsideWhitespace("pws:", rec(u)->text(t, n));
}

// Every event of both tables goes to the recorder.
struct Tables {
  // The slots start out null and the constructor fills them by index, so a callback left out of it
  // would simply never be recorded.
  ParserCallback document[DOCUMENT_CALLBACK_COUNT] = {};
  ParserCallback prolog[PROLOG_CALLBACK_COUNT] = {};
  Tables() {
    setCallback<DOC_START_DOCUMENT>(document, &onStartDocument);
    setCallback<DOC_END_DOCUMENT>(document, &onEndDocument);
    setCallback<DOC_COMMENT>(document, &onComment);
    setCallback<DOC_PROCESSING_INSTRUCTION>(document, &onPi);
    setCallback<DOC_XML_DECL>(document, &onXmlDecl);
    setCallback<DOC_START_ELEMENT>(document, &onStartElement);
    setCallback<DOC_END_ELEMENT>(document, &onEndElement);
    setCallback<DOC_CHARACTERS>(document, &onCharacters);
    setCallback<DOC_WHITESPACE>(document, &onWhitespace);
    setCallback<PROLOG_COMMENT>(prolog, &onPrologComment);
    setCallback<PROLOG_PROCESSING_INSTRUCTION>(prolog, &onPrologPi);
    setCallback<PROLOG_WHITESPACE>(prolog, &onPrologWhitespace);
  }
};
// One constant pair of tables serves all the parsers here. It holds no state of a run; that lives
// in the recorder each parser is given.
const Tables TABLES;

// The defaulted comparison needs the same status and the same events in the same order and number.
struct Outcome {
  uint32_t status = 0;
  std::vector<std::string> events;
  bool operator==(const Outcome&) const = default;
};

// The test framework prints a value through this operator when a comparison fails. The status is
// written in hexadecimal and the stream is then set back to decimal.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "{status 0x" << std::hex << o.status << std::dec << " events [";
  for (const std::string& e : o.events) os << "\"" << e << "\" ";
  return os << "]}";
}

// How a document is fed: pieces of `piece` bytes (0: whole), the last one final; with `emptyFinal` every piece
// is non-final and an empty final chunk follows; with `cut` (when not 0) just two pieces, cut there.
struct Feeding {
  size_t piece;
  bool emptyFinal;
  size_t cut = 0;
};
// The small sizes put chunk borders inside names, keywords and multi-byte characters. The last
// entry hands over the whole document as not final, so the end is announced by a call that carries
// no bytes.
constexpr Feeding FEEDINGS[] = {{0, false}, {1, false}, {2, false}, {3, false}, {5, false}, {0, true}};

struct Options {
  uint32_t flags = NS;
  uint32_t inputEncoding = 0;
  std::string stopAt;
  uint32_t stopStatus = 0;
};

class Scanner : public ModuleFixture {
 protected:
  using ModuleFixture::ModuleFixture;

  // The braces set the fields not assigned here to zero. The options hold a bare pointer to the
  // recorder, which therefore has to outlive the parser. It is separate from newParser so that the
  // out-of-memory test can use the same options with the factory.
  static ParserOptions parserOptions(const Options& options, Recorder* recorder) {
    ParserOptions o{};
    o.userData = recorder;
    o.flags = options.flags;
    o.inputEncoding = options.inputEncoding;
    o.documentCallbacks = TABLES.document;
    o.prologCallbacks = TABLES.prolog;
    return o;
  }

  // A parser from the factory with every callback of the recorder; the tests drive its scanner directly.
  XmlParser* newParser(const Options& options, Recorder* recorder) {
    // The recorder gets its parser and its stop values after creation and before any chunk is fed.
    // The caller owns the parser and has to hand it to destroyParser.
    ParserOptions o = parserOptions(options, recorder);
    XmlParser* p = createParser(&o);
    recorder->parser = p;
    recorder->stopAt = options.stopAt;
    recorder->stopStatus = options.stopStatus;
    return p;
  }

  // Each piece is a heap copy freed after its call, so a pointer kept into an old chunk shows under the
  // address sanitizer. Every call before the final one must answer end of data, unless it stops the parse.
  static uint32_t feed(XmlParser* p, std::string_view document, Feeding feeding) {
    std::vector<std::string_view> pieces;
    // The size is 0 only when the whole of an empty document is asked for, and then the loop below
    // does not run at all, so it cannot stand still on a step of 0.
    size_t size = feeding.piece == 0 ? document.size() : feeding.piece;
    // A cut takes precedence over the piece size. Since 0 means no cut, a cut has to lie at 1 or
    // later.
    if (feeding.cut != 0) {
      pieces = {document.substr(0, feeding.cut), document.substr(feeding.cut)};
    } else {
      for (size_t at = 0; at < document.size(); at += size) pieces.push_back(document.substr(at, size));
    }
    // An empty document yields no pieces, yet the parser still has to be told that the input is
    // over, so one empty piece is added. With emptyFinal the added piece comes last and carries
    // the final mark: "<r/>" goes out as 4 bytes with 0, then as a null pointer and length 0 with
    // 1.
    if (pieces.empty() || feeding.emptyFinal) pieces.push_back({});
    uint32_t status = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      bool last = i + 1 == pieces.size();
      // The extra byte keeps the allocation from having size 0. An empty piece is neither copied
      // nor passed as a buffer; the call gets a null pointer.
      auto chunk = std::make_unique<uint8_t[]>(pieces[i].size() + 1);
      if (!pieces[i].empty()) std::memcpy(chunk.get(), pieces[i].data(), pieces[i].size());
      bool final = last && !(feeding.emptyFinal && !pieces[i].empty());
      status = parseChunk(p, pieces[i].empty() ? nullptr : chunk.get(), static_cast<uint32_t>(pieces[i].size()),
                          final ? 1 : 0);
      // Any other status means the parse has ended, and it is returned without feeding the rest. A
      // callback that stops with ZEB_END_OF_DATA cannot be told apart here, so feeding goes on and
      // the later calls have to repeat that status without further events.
      if (!last && status != ZEB_END_OF_DATA) break;
    }
    return status;
  }

  Outcome run(std::string_view document, Feeding feeding, const Options& options) {
    // Every run has a fresh recorder and parser, so nothing carries over from one feeding to the
    // next.
    Recorder recorder;
    XmlParser* p = newParser(options, &recorder);
    Outcome o;
    o.status = feed(p, document, feeding);
    // The events are copied before the extra call below; otherwise an event added by that call
    // would appear on both sides of the comparison.
    o.events = recorder.events;
    // The parse ended for good: a later call answers the same without reading or reporting anything.
    EXPECT_EQ(parseChunk(p, reinterpret_cast<const uint8_t*>("<x/>"), 4, 1), o.status) << "not sticky";
    EXPECT_EQ(recorder.events, o.events) << "events after the end";
    destroyParser(p);
    return o;
  }

  // The document at every feeding, and cut in two at every position, gives `want`.
  void expectEverywhere(std::string_view document, const Outcome& want, const Options& options = {}) {
    // A document of n bytes is parsed once for each entry of FEEDINGS and once for each cut from 1
    // to n - 1. "<r/>" has 4 bytes and so gets 6 + 3 = 9 runs. The traces name the feeding that
    // failed, since the expected outcome is the same for all of them.
    for (Feeding feeding : FEEDINGS) {
      SCOPED_TRACE("pieces of " + std::to_string(feeding.piece) + (feeding.emptyFinal ? ", empty final" : ""));
      EXPECT_EQ(run(document, feeding, options), want);
    }
    for (size_t cut = 1; cut < document.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      EXPECT_EQ(run(document, {0, false, cut}, options), want);
    }
  }

};

struct Case {
  const char* name;
  std::string_view document;
  uint32_t status;
  std::vector<std::string> events;   // between "doc:" and, for status 0, "end"
  uint32_t flags = NS;
};

class ScannerCases : public Scanner {
 protected:
  // The events every document shares are added here, so a case lists only what lies between them.
  // "end" is expected only with status 0: "<a></b>" with the single event "<a>#" becomes "doc:",
  // "<a>#" and nothing after the error.
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Outcome want{c.status, {"doc:"}};
      want.events.insert(want.events.end(), c.events.begin(), c.events.end());
      if (c.status == 0) want.events.push_back("end");
      Options options;
      options.flags = c.flags;
      expectEverywhere(c.document, want, options);
    }
  }
};

// ---------------------------------------------------------------------------------------------
// The XML declaration

TEST_F(ScannerCases, XmlDeclarationFormsAndErrors) {
  // White space is reported as it is read, but "decl:" only once the declaration is complete, so a
  // bad declaration leaves just its "ws: " events. The spaced case has six: after "<?xml", on both
  // sides of the first equals sign, before encoding, before standalone and before "?>". In "<?xml
  // " the input ends while the run of white space is still open, and not even that run is
  // reported.
  check({
      {"version only", "<?xml version='1.0'?><r/>", 0, {"ws: ", "decl:1.0|||UTF-8", "<r/>#"}},
      {"every pseudo-attribute, spaced",
       "<?xml version = \"1.0\" encoding=\"UTF-8\" standalone='yes' ?>\n<r/>",
       0,
       {"ws: ", "ws: ", "ws: ", "ws: ", "ws: ", "ws: ", "decl:1.0|UTF-8|yes|UTF-8", "pws:\n", "<r/>#"}},
      {"standalone no, no white space before ?>", "<?xml version='1.0' standalone='no'?><r/>", 0,
       {"ws: ", "ws: ", "decl:1.0||no|UTF-8", "<r/>#"}},
      {"a declared single-byte encoding is switched to", "<?xml version='1.0' encoding='ISO-8859-1'?><r/>", 0,
       {"ws: ", "ws: ", "decl:1.0|ISO-8859-1||ISO-8859-1", "<r/>#"}},
      {"version 1.1", "<?xml version='1.1'?><r/>", PX_VERSION_NOT_1_0, {"ws: "}},
      {"encoding first", "<?xml encoding='UTF-8'?><r/>", PX_DECL_UNEXPECTED_WORD, {"ws: "}},
      {"standalone before encoding", "<?xml version='1.0' standalone='no' encoding='UTF-8'?>",
       PX_DECL_END_EXPECTED, {"ws: ", "ws: ", "ws: "}},
      {"standalone maybe", "<?xml version='1.0' standalone='maybe'?>", PX_STANDALONE_VALUE, {"ws: ", "ws: "}},
      {"quotes that differ", "<?xml version=\"1.0'?><r/>", PX_QUOTE_EXPECTED, {"ws: "}},
      {"standalone quotes that differ", "<?xml version='1.0' standalone='yes\"?>", PX_QUOTE_EXPECTED,
       {"ws: ", "ws: "}},
      {"no quote", "<?xml version=1.0?>", PX_QUOTE_EXPECTED, {"ws: "}},
      {"a blank before the encoding name", "<?xml version='1.0' encoding=' UTF-8'?><r/>", ZEB_UNKNOWN_ENCODING_NAME,
       {"ws: ", "ws: "}},
      {"an empty encoding name", "<?xml version='1.0' encoding=''?><r/>", ZEB_UNKNOWN_ENCODING_NAME,
       {"ws: ", "ws: "}},
      {"an encoding name that begins with a digit", "<?xml version='1.0' encoding='8859-1'?><r/>",
       ZEB_UNKNOWN_ENCODING_NAME, {"ws: ", "ws: "}},
      {"no equals", "<?xml version '1.0'?>", PX_EQUALS_EXPECTED, {"ws: ", "ws: "}},
      {"cut by the end of the input", "<?xml version='1.0'", PX_DECL_END_EXPECTED, {"ws: "}},
      {"cut inside white space", "<?xml ", PX_DECL_END_EXPECTED, {}},
      {"inside the document element", "<r><?xml version='1.0'?></r>", PX_XML_DECL_MISPLACED, {"<r>#"}},
      {"after the document element", "<r/><?xml version='1.0'?>", PX_XML_DECL_MISPLACED, {"<r/>#"}},
  });
}

TEST_F(ScannerCases, ProcessingInstructionsWhoseTargetBeginsWithXml) {
  // These targets share their first letters with "<?xml", so some cuts leave a chunk that could
  // still become either a declaration or an instruction. In "<?xml-model x?>" only the hyphen
  // after "<?xml" decides, and the result has to be the same when it arrives in the next chunk.
  check({
      {"stylesheet in the prolog", "<?xml-stylesheet href='a.xsl'?><r/>", 0,
       {"ws: ", "ppi:xml-stylesheet|href='a.xsl'", "<r/>#"}},
      {"after the declaration", "<?xml version='1.0'?><?xml-model x?><r/>", 0,
       {"ws: ", "decl:1.0|||UTF-8", "ws: ", "ppi:xml-model|x", "<r/>#"}},
      {"in content and after", "<r><?xmlfoo a?></r><?xml-model b?>", 0,
       {"<r>#", "ws: ", "pi:xmlfoo|a", "</r>#", "ws: ", "pi:xml-model|b"}},
      {"a target beginning with x", "<?x y?><?xpacket z?><r/>", 0,
       {"ws: ", "ppi:x|y", "ws: ", "ppi:xpacket|z", "<r/>#"}},
  });
}

// ---------------------------------------------------------------------------------------------
// Elements, attributes, namespaces

TEST_F(ScannerCases, ElementsAttributesAndNamespaces) {
  // White space in a tag comes before the element's own event, because the element is reported
  // once its tag is complete. The first case has six runs: one before each of the four attributes
  // and two around the spaced equals sign. The default namespace applies to the elements a and c
  // but not to the attribute y. In values, "&#10;" stays a line feed while a real line feed
  // becomes a blank. A failing start tag reports no element, only the white space before the
  // error.
  check({
      {"nested with default and prefixed namespaces",
       "<a xmlns='urn:d' xmlns:p='urn:p' p:x='1' y = \"2\"><p:b/><c>t</c></a>",
       0,
       {"ws: ", "ws: ", "ws: ", "ws: ", "ws: ", "ws: ",
        "<{urn:d}a xmlns=urn:d xmlns:p=urn:p p:x{urn:p}=1 y=2>#", "<{urn:p}b/>", "<{urn:d}c>", "chars:t",
        "</{urn:d}c>", "</{urn:d}a>#"}},
      {"white space before the end of tags", "<a ><b /></a >", 0,
       {"ws: ", "<a>#", "ws: ", "<b/>", "ws: ", "</a>#"}},
      {"no white space needed between attributes", "<a b='1'c='2'/>", 0, {"ws: ", "<a b=1 c=2/>#"}},
      {"the xml prefix is bound", "<xml:a xml:lang='en'/>", 0,
       {"ws: ", "<{http://www.w3.org/XML/1998/namespace}a xml:lang{http://www.w3.org/XML/1998/namespace}=en/>#"}},
      {"an unbound prefix", "<x:a/>", PX_PREFIX_UNBOUND, {}},
      {"without namespaces the qualified name is the local name", "<x:a x:b='1'></x:a>", 0,
       {"ws: ", "<x:a x:b=1>#", "</x:a>#"}, 0},
      {"a prefix declared twice", "<a xmlns:p='u1' xmlns:p='u2'/>", PX_PREFIX_REDECLARED, {"ws: ", "ws: "}},
      {"references in values and text", "<r a='x&#10;y' b='it&apos;s'>&#65;&#x42;&lt;</r>", 0,
       {"ws: ", "ws: ", "<r a=x\ny b=it's>#", "chars:AB<", "</r>#"}},
      {"a real line feed in a value is a blank", "<r a='x\ny'/>", 0, {"ws: ", "<r a=x y/>#"}},
      {"end tag mismatch", "<a></b>", PX_END_TAG_MISMATCH, {"<a>#"}},
      {"end tag mismatch in the prefix", "<p:a xmlns:p='u'></q:a>", PX_END_TAG_MISMATCH,
       {"ws: ", "<{u}a xmlns:p=u>#"}},
      {"end tag without an open element", "</a>", PX_END_TAG_MISMATCH, {}},
      {"no '=' after an attribute name", "<a b '1'/>", PX_EQUALS_EXPECTED, {"ws: ", "ws: "}},
      {"no '>' after '/'", "<a/ >", PX_TAG_END_EXPECTED, {}},
      {"no name after '<'", "<1/>", PX_NAME_EXPECTED, {}},
      {"a character that starts no attribute", "<a \"b\"/>", PX_NAME_EXPECTED, {"ws: "}},
      {"the end of input inside an attribute value", "<r a='1", PX_TAG_END_EXPECTED, {"ws: "}},
      {"the end of input inside an element name", "<abc", PX_NAME_UNTERMINATED, {}},
      {"the end of input inside an attribute name", "<a bc", PX_NAME_UNTERMINATED, {"ws: "}},
      {"the end of input after an attribute name", "<a bc ", PX_TAG_END_EXPECTED, {"ws: "}},
      {"the end of input inside an end tag", "<a></a ", PX_TAG_END_EXPECTED, {"<a>#"}},
      {"a second document element", "<r/><r/>", PX_MARKUP_AFTER_ROOT, {"<r/>#"}},
  });
}

// ---------------------------------------------------------------------------------------------
// Text, CDATA, comments, white space

TEST_F(ScannerCases, CharacterDataAndCdata) {
  // Text and references next to each other arrive as one event, while a CDATA section is an event
  // of its own and splits the text around it. "]]>" is refused only when all three characters
  // stand literally in the text: "]]&amp;>" and "]]&#62;" pass, "&amp;]]>" does not. After such an
  // error the text read before it is not reported either, so "a]]]>b" leaves only "<r>#".
  check({
      {"CDATA keeps a bracket before its end", "<r><![CDATA[a]]]></r>", 0, {"<r>#", "cdata:a]", "</r>#"}},
      {"CDATA holds markup, text after it", "<r>x<![CDATA[<y>]]z]]>w</r>", 0,
       {"<r>#", "chars:x", "cdata:<y>]]z", "chars:w", "</r>#"}},
      {"an empty CDATA section delivers nothing", "<r><![CDATA[]]></r>", 0, {"<r>#", "</r>#"}},
      {"]]> in text", "<r>a]]]>b</r>", PX_CDATA_END_IN_TEXT, {"<r>#"}},
      {"]]> opening the text", "<r>]]></r>", PX_CDATA_END_IN_TEXT, {"<r>#"}},
      {"]]> after a reference", "<r>&amp;]]></r>", PX_CDATA_END_IN_TEXT, {"<r>#"}},
      {"a reference breaks ]]>", "<r>]]&amp;>x]]&#62;</r>", 0, {"<r>#", "chars:]]&>x]]>", "</r>#"}},
      {"]] then text is fine", "<r>a]]b]>c</r>", 0, {"<r>#", "chars:a]]b]>c", "</r>#"}},
      {"text that begins with keywords", "<r>yes no version a</r>", 0,
       {"<r>#", "chars:yes no version a", "</r>#"}},
      {"white space in content is text", "<r> <a/>\n</r>", 0, {"<r>#", "chars: ", "<a/>", "chars:\n", "</r>#"}},
      {"CDATA cut by the end", "<r><![CDATA[ab]", PX_CDATA_UNTERMINATED, {"<r>#"}},
      {"an entity that is not predefined", "<r>&foo;</r>", ZEB_UNSUPPORTED, {"<r>#"}},
  });
}

TEST_F(ScannerCases, CommentsAndInstructionsInEveryPhase) {
  // The prolog table applies only before the document element; the comment and the instruction
  // after it come as "comment:e" and "pi:s|", like those in content. The two blanks after the
  // target q form one white space event and are not part of the data, whereas the blank within "x
  // y" is. An instruction without data leaves nothing after the bar.
  check({
      {"three phases", "<!--p--><?pp d?><r><!--c--><?q  x y?></r><!--e--><?s?>", 0,
       {"pcomment:p", "ws: ", "ppi:pp|d", "<r>#", "comment:c", "ws:  ", "pi:q|x y", "</r>#", "comment:e",
        "pi:s|"}},
      {"white space around the document element", " \n<r/> \n", 0, {"pws: \n", "<r/>#", "ws: \n"}},
      {"-- inside a comment", "<r><!-- a -- b --></r>", PX_DOUBLE_HYPHEN_IN_COMMENT, {"<r>#"}},
      {"a comment cut by the end", "<r/><!-- x", PX_COMMENT_UNTERMINATED, {"<r/>#"}},
  });
}

// `text` (well-formed UTF-8) in UTF-16 of either byte order; false for bytes that are not well-formed UTF-8.
bool toUtf16(std::string_view text, bool big, std::string* out) {
  // On a false return the output holds whatever was converted up to that point, so a caller must
  // not use it then.
  out->clear();
  // Writes one 16-bit unit in the chosen byte order: U+00E9 becomes 00 E9 when big is set and E9
  // 00 otherwise.
  auto unit = [&](uint32_t u) {
    out->push_back(static_cast<char>(big ? u >> 8 : u & 0xFF));
    out->push_back(static_cast<char>(big ? u & 0xFF : u >> 8));
  };
  for (size_t i = 0; i < text.size();) {
    auto lead = static_cast<uint8_t>(text[i]);
    // The lead byte gives the length of the sequence. 0 marks bytes that cannot begin one: the
    // trail bytes 80 to BF, C0 and C1, which could only start overlong forms, and F5 upward, which
    // would lie above U+10FFFF.
    uint32_t width = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                     : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    // The length is checked against the end of the text before any trail byte is read, so a
    // sequence cut short by the end is refused without reading past it.
    if (width == 0 || i + width > text.size()) return false;
    // The mask keeps the payload bits of the lead byte: 1F for two bytes, 0F for three, 07 for
    // four. Each trail byte then adds six bits. E4 B8 AD gives 4, then 138, then 4E2D in
    // hexadecimal.
    uint32_t ch = width == 1 ? lead : lead & (0x7F >> width);
    for (uint32_t k = 1; k < width; ++k) {
      auto trail = static_cast<uint8_t>(text[i + k]);
      if ((trail & 0xC0) != 0x80) return false;
      ch = (ch << 6) | (trail & 0x3F);
    }
    // The smallest character each width may encode, indexed by width. A smaller result is an
    // overlong form: E0 80 AF decodes to 2F, below 800. The width alone does not exclude
    // surrogates either: ED A0 80 decodes to D800 and is refused by the range test.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ch < least[width] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return false;
    // Characters above U+FFFF take a surrogate pair. For U+1F600 the remainder is F600; its upper
    // bits 3D give D83D and its lower ten bits 200 give DE00.
    if (ch >= 0x10000) {
      unit(0xD800 + ((ch - 0x10000) >> 10));
      unit(0xDC00 + ((ch - 0x10000) & 0x3FF));
    } else {
      unit(ch);
    }
    i += width;
  }
  return true;
}

// `text` (well-formed UTF-8) in the single-byte encoding `number`; false when it is not well-formed UTF-8 or holds
// a character the encoding lacks.
bool toSingleByte(std::string_view text, uint32_t number, std::string* out) {
  // The table maps each byte to its character. The text is first brought into big-endian UTF-16,
  // so each character becomes a 16-bit number to look up in the table. An encoding without a table
  // answers false.
  const uint16_t* table = pxml::decodingTableOf(number);
  std::string units;
  if (table == nullptr || !toUtf16(text, true, &units)) return false;
  out->clear();
  for (size_t i = 0; i < units.size(); i += 2) {
    uint32_t ch = uint32_t{static_cast<uint8_t>(units[i])} << 8 | static_cast<uint8_t>(units[i + 1]);
    // Searches the decoding table backwards, from character to byte: the index of the first match
    // is the byte to write. A unit that is not in the table makes the whole conversion fail, so no
    // substitute character slips into a document.
    const uint16_t* byte = std::find(table, table + 256, ch);
    if (byte == table + 256) return false;
    out->push_back(static_cast<char>(byte - table));
  }
  return true;
}

// End tags and text read where they lie in the chunk, end-tag names compared there, white space in tags skipped in
// place and text that opens with a line feed read in runs: the same status, events, positions at every event and
// final position as when the document comes a byte at a time (where every character goes through the reader), in
// each text form and input encoding, cut anywhere, strict or not, with and without onWhitespace (which takes the
// white space in end tags).
class ScannerInPlace : public Scanner {
 protected:
  // The default argument lets the test framework construct this fixture with no arguments, while
  // the UTF-8 fixture below passes its session encoding through the same constructor.
  explicit ScannerInPlace(const char* sessionEncoding = nullptr) : Scanner(true, sessionEncoding) {}

  void expectInPlaceAgrees(bool utf8Session) {
    struct Document {
      const char* name;
      std::string_view text;
      uint32_t status;
    };
    // The status is what a lenient run should answer; events and positions are not written down
    // but taken from the run of one byte at a time. Some literals are split, as in "ab\x01" "c",
    // because a hexadecimal escape takes in every hexadecimal digit that follows and would swallow
    // the c.
    const Document documents[] = {
        {"prefixed names, blanks and line ends in tags",
         "<p:a xmlns:p='u'>\n\t<p:b\n\t\tx='1' \n\t>t</p:b \n>\n</p:a\t>", 0},
        {"an end tag that only begins the open name", "<abc>\n</ab>", PX_END_TAG_MISMATCH},
        {"an end tag longer than the open name", "<ab></abc>", PX_END_TAG_MISMATCH},
        {"an end tag that goes on with a colon", "<ab></ab:c>", PX_END_TAG_MISMATCH},
        {"an end tag without the open prefix", "<p:a xmlns:p='u'></a>", PX_END_TAG_MISMATCH},
        {"an end tag with a prefix the open name lacks", "<a xmlns:p='u'></p:a>", PX_END_TAG_MISMATCH},
        {"an end tag that goes on above ASCII", "<a></a\xE4\xB8\xAD>", PX_END_TAG_MISMATCH},
        {"a carriage return in a tag and opening text", "<a\r\n\tb='1'>\r\nx</a\r>", 0},
        {"markup after the document, past line ends", "<a>\n</a>\n\t x", PX_MARKUP_AFTER_ROOT},
        {"a control character in a tag", "<a\n\x01/>", ZEB_CHARACTER_NOT_ALLOWED},
        // Start tags, read in one pass where they lie whole and plain in the chunk.
        {"attribute values of every plain kind",
         "<r xmlns:p='urn:p' a='1' b = \"x'y\" c='q\"z'\n\td='\ta\nb\tc'\n e=''><s  xmlns='urn:d' p:f='v' g='w'/>"
         "<p:s p:g='\x7F' h='0123456789abcdef\"0123456789abcdef\t\n'\n"
         "\tabcdefghijklmnopqrstuvwxyz-0123456789._ABCDEFGHIJ='x'>t</p:s></r>",
         0},
        {"values with references, carriage returns and characters above ASCII",
         "<r a='x&amp;y' b='1\r\n2\r3' c='\xC3\xA9t\xC3\xA9' d='&#38;' e\xC3\xA9='1' \xE4\xB8\xAD='2'/>", 0},
        {"a value straight after a value", "<r a='1'b='2'/>", 0},
        {"plain attributes after a value with a reference",
         "<r a='&#65;' b='1' c = \"two\"\n\td='x'><s a='&lt;'/><s a='&lt;' b='1'\n/><s a='&amp;'b='2'/>"
         "<s a='&amp;' b='\xC3\xA9' c='3'/><s a='&amp;' b='1' -c='2'/></r>",
         PX_NAME_EXPECTED},
        {"line ends of every kind between attributes", "<r\ra='1'\r\r\n\tb='2' \r\n/>", 0},
        {"a '<' in a value", "<r a='1' b='x<y'/>", PX_LT_IN_ATTRIBUTE},
        {"a control character in a value", "<r a='1' b='x\x01y'/>", ZEB_CHARACTER_NOT_ALLOWED},
        {"a value the end cuts", "<r a='1' b='xyz", PX_TAG_END_EXPECTED},
        {"an attribute without its equals sign", "<r a='1' b '2'/>", PX_EQUALS_EXPECTED},
        {"an attribute without its quote", "<r a='1' b=2/>", PX_QUOTE_EXPECTED},
        {"a slash not before the tag's end", "<r a='1'/ >", PX_TAG_END_EXPECTED},
        {"an attribute name that cannot begin a name", "<r a='1' -b='2'/>", PX_NAME_EXPECTED},
        {"text of every kind of character",
         "<r>\tplain\n  text ]] ] > x\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80 end\n<a/>\n\t"
         "0123456789abcdefghijklmnopqrstuvwxyz\xC3\xA9 0123456789abcdefghijklmnopqrstuvwxyz\n</r>",
         0},
        {"text with references and carriage returns", "<r>a&amp;b\r\nc\rd]&gt;]]&gt;</r>", 0},
        {"]]> in text", "<r>0123456789abcdef]]]>c</r>", PX_CDATA_END_IN_TEXT},
        {"a control character in text", "<r>ab\x01" "c</r>", ZEB_CHARACTER_NOT_ALLOWED},
        {"a character text may not hold", "<r>a\xEF\xBF\xBE" "b</r>", ZEB_CHARACTER_NOT_ALLOWED},
        {"a cut sequence in text", "<r>ab\xC3(c</r>", PX_MALFORMED_INPUT},
        {"an overlong form in text", "<r>ab\xC0\xAF" "c</r>", PX_MALFORMED_INPUT},
        {"a surrogate's bytes in text", "<r>ab\xED\xA0\x80" "c</r>", PX_MALFORMED_INPUT},
        {"text at the final end", "<r>\n<a>x</a>tail \xC3\xA9", 0},
        {"end tags with white space and names above ASCII",
         "<\xC3\xA9l xmlns:p='u'><p:\xE4\xB8\xAD>t</p:\xE4\xB8\xAD \n\t></\xC3\xA9l\n>\n<!--c-->", 0},
        {"an end tag whose white space runs into a name", "<a></a b>", PX_TAG_END_EXPECTED},
        {"an end tag cut by the final end", "<a>t</a \n", PX_TAG_END_EXPECTED},
        {"an end tag after the document element", "<a>t</a></a>", PX_MARKUP_AFTER_ROOT},
        {"CDATA sections", "<r><![CDATA[a]b]]c]]]\r\n\xC3\xA9<&x]]><![CDATA[]]>t<![CDATA[\n0123456789abcdef]]></r>", 0},
        {"a control character in CDATA", "<r><![CDATA[ab\x02]]></r>", ZEB_CHARACTER_NOT_ALLOWED},
        {"CDATA cut by the final end", "<r><![CDATA[abc]]", PX_CDATA_UNTERMINATED},
    };
    struct Result {
      uint32_t status;
      std::vector<std::string> events;
      uint32_t line, column;
      bool operator==(const Result&) const = default;
    };
    // Does one complete parse and keeps the final position as well as the events. Line and column
    // are read before destroyParser, since they are reached through the parser.
    auto parse = [&](std::string_view text, Feeding feeding, uint32_t flags, uint32_t encoding, bool whitespace) {
      Recorder recorder;
      recorder.positions = true;
      Options options;
      options.flags = flags;
      options.inputEncoding = encoding;
      XmlParser* p = newParser(options, &recorder);
      // Clears the slot on this one parser before its first chunk, so the run goes without the
      // white space callback while other parsers keep theirs.
      if (!whitespace) p->documentCallbacks[DOC_WHITESPACE] = nullptr;
      Result r{feed(p, text, feeding), {}, 0, 0};
      r.events = recorder.events;
      r.line = p->input->line;
      r.column = p->input->column;
      destroyParser(p);
      return r;
    };
    // The input as detected (outside a UTF-8 session: read in the session encoding), given as UTF-8, in UTF-16 and
    // in single-byte encodings, one with ASCII's bytes and an EBCDIC one (a document that is not well-formed UTF-8
    // has no such form, nor one with a character the encoding lacks).
    for (uint32_t encoding : {0u, ENC_UTF8, ENC_UTF16LE, ENC_UTF16BE, ENC_WINDOWS_1252, ENC_EBCDIC_1047}) {
      for (uint32_t flags : {0u, NS, NS | WIDE, WIDE, NS | PARSE_STRICT}) {
        for (bool whitespace : {true, false}) {
          // The document is copied for each round because its text is replaced by the encoded form
          // below; the table itself has to keep the UTF-8 form for the next encoding.
          for (Document d : documents) {
            // Outside a UTF-8 session a character above ASCII may be one the session encoding lacks.
            bool ascii = std::all_of(d.text.begin(), d.text.end(), [](char c) { return (c & 0x80) == 0; });
            // Holds the bytes that the text then points into, so it has to live until the end of
            // the round. Whether the document is ASCII was determined above from the UTF-8 form;
            // after the conversion the high bit says nothing about that, as EBCDIC letters have it
            // set.
            std::string encoded;
            if (encoding == ENC_UTF16LE || encoding == ENC_UTF16BE) {
              if (!toUtf16(d.text, encoding == ENC_UTF16BE, &encoded)) continue;
              d.text = encoded;
            } else if (encoding == ENC_WINDOWS_1252 || encoding == ENC_EBCDIC_1047) {
              // A document with U+4E2D, for example, has no form in these encodings and is skipped
              // here, though it still runs in the others.
              if (!toSingleByte(d.text, encoding, &encoded)) continue;
              d.text = encoded;
            }
            SCOPED_TRACE(std::string(d.name) + ", encoding " + std::to_string(encoding) + ", flags " +
                         std::to_string(flags) + (whitespace ? "" : ", no onWhitespace"));
            // The reference run. Each further run in this round is compared with it, not with the
            // table.
            Result byByte = parse(d.text, {1, false}, flags, encoding, whitespace);
            // The status in the table is demanded only where it must hold: not in strict mode, and
            // for characters above ASCII only in a UTF-8 session. The comparisons below have no
            // such condition, because the ways of cutting have to agree whatever the status is.
            if ((utf8Session || ascii) && (flags & PARSE_STRICT) == 0) {
              EXPECT_TRUE(statusIs(byByte.status, d.status)) << std::hex << byByte.status;
            }
            EXPECT_EQ(parse(d.text, {0, false}, flags, encoding, whitespace), byByte) << "whole";
            for (size_t cut = 1; cut < d.text.size(); ++cut) {
              EXPECT_EQ(parse(d.text, {0, false, cut}, flags, encoding, whitespace), byByte) << "cut at " << cut;
            }
          }
        }
      }
    }
  }
};

// A UTF-8 session, where text goes out in the UTF-8 form, straight from the chunk where it can.
class ScannerInPlaceUtf8 : public ScannerInPlace {
 protected:
  ScannerInPlaceUtf8() : ScannerInPlace("UTF-8") {}
};

// The argument has to match the session encoding of the fixture, as it decides whether the listed
// status is demanded for documents with characters above ASCII.
TEST_F(ScannerInPlace, WhatIsReadInPlaceAgreesWithReadingByteByByte) { expectInPlaceAgrees(false); }
TEST_F(ScannerInPlaceUtf8, WhatIsReadInPlaceAgreesWithReadingByteByByte) { expectInPlaceAgrees(true); }

// ---------------------------------------------------------------------------------------------
// Markup and text a phase does not take, and the end of the document

TEST_F(ScannerCases, WhatNoPhaseTakesIsRefused) {
  // The same input is refused with a status that depends on where it stands: stray text is
  // PX_MARKUP_MALFORMED before the document element and PX_MARKUP_AFTER_ROOT after it, and a
  // document type declaration is ZEB_UNSUPPORTED before it but malformed inside it. White space
  // ahead of the offending character is still reported, as in " \nq<r/>", which gives "pws: \n"
  // before the error.
  check({
      {"document type declaration", "<!DOCTYPE r><r/>", ZEB_UNSUPPORTED, {}},
      {"text before the document element", "abc<r/>", PX_MARKUP_MALFORMED, {}},
      {"text that is no keyword before it", "q<r/>", PX_MARKUP_MALFORMED, {}},
      {"text after white space before it", " \nq<r/>", PX_MARKUP_MALFORMED, {"pws: \n"}},
      {"a reference before it", "&amp;<r/>", PX_MARKUP_MALFORMED, {}},
      {"CDATA before it", "<![CDATA[x]]><r/>", PX_MARKUP_MALFORMED, {}},
      {"text after it", "<r/>z", PX_MARKUP_AFTER_ROOT, {"<r/>#"}},
      {"text after white space after it", "<r/> x", PX_MARKUP_AFTER_ROOT, {"<r/>#", "ws: "}},
      {"a declaration inside it", "<r><!DOCTYPE r></r>", PX_MARKUP_MALFORMED, {"<r>#"}},
      {"an unknown markup start inside it", "<r><!x></r>", PX_MARKUP_MALFORMED, {"<r>#"}},
      {"a path operator inside it", "<r><=</r>", PX_MARKUP_MALFORMED, {"<r>#"}},
      {"a comment opener without its second hyphen", "<r><!-x--></r>", PX_MARKUP_MALFORMED, {"<r>#"}},
  });
}

TEST_F(ScannerCases, TheEndOfTheInputEndsTheDocument) {
  // The final chunk ends the document with status 0 even when elements are open, and no end
  // element events are made up for them: "<ab>" gives "<ab>#" and then "end". Text still waiting
  // is delivered first. This holds between tokens and in text; an input that ends inside a tag, a
  // comment or a CDATA section is an error in the cases above.
  check({
      {"inside an element", "<ab>", 0, {"<ab>#"}},
      {"inside text", "<a>words", 0, {"<a>#", "chars:words"}},
      {"before any element", "<!--c-->", 0, {"pcomment:c"}},
      {"an empty document", "", 0, {}},
      // At the final chunk the input layer decodes a document shorter than detection needs: here an element
      // that the input leaves open.
      {"fewer bytes than detection needs", "<a>", 0, {"<a>#"}},
  });
}

// ---------------------------------------------------------------------------------------------
// Wide text: every length even, the declared name converted once for the encoding switch.

TEST_F(ScannerCases, WideText) {
  // The expected strings are the same as for narrow text, since text() reduces the units to ASCII
  // and would mark an odd length. The second case leaves out the namespace flag, so wide text is
  // covered with and without it.
  check({
      {"declaration and content",
       "<?xml version='1.0' encoding='UTF-8'?><r a='b'>t<![CDATA[c]]><!--m--></r>",
       0,
       {"ws: ", "ws: ", "decl:1.0|UTF-8||UTF-8", "ws: ", "<r a=b>#", "chars:t", "cdata:c", "comment:m",
        "</r>#"},
       NS | WIDE},
      {"a switch to a single-byte encoding", "<?xml version='1.0' encoding='ISO-8859-1'?><r/>", 0,
       {"ws: ", "ws: ", "decl:1.0|ISO-8859-1||ISO-8859-1", "<r/>#"}, WIDE},
  });
}

// ---------------------------------------------------------------------------------------------
// A callback's stop

TEST_F(Scanner, ACallbacksStopSticksWhateverItsValue) {
  // The status of the whole parse has to be exactly what the callback answered, even
  // ZEB_END_OF_DATA, which otherwise asks for more input. The list ends with the event that
  // stopped the parse, so "</r>#" must not follow "chars:t" when onCharacters stops. One case
  // brings its own document because the default one has no white space inside a tag.
  struct StopCase {
    const char* name;
    std::string stopAt;
    uint32_t stopStatus;
    std::vector<std::string> events;
    std::string_view document = "<r>t</r>\n\n";
  } cases[] = {
      {"end of data from onStartElement is no end of data", "<", ZEB_END_OF_DATA, {"doc:", "<r>#"}},
      {"from onCharacters", "chars", 0x12345, {"doc:", "<r>#", "chars:t"}},
      {"from onEndElement", "</", 0x80000001u, {"doc:", "<r>#", "chars:t", "</r>#"}},
      {"from onWhitespace in a tag", "ws", ZEB_END_OF_DATA, {"doc:", "ws: "}, "<r >t</r>"},
      {"from onEndDocument", "end", 7, {"doc:", "<r>#", "chars:t", "</r>#", "ws:\n\n", "end"}},
      {"from onStartDocument", "doc", ZEB_END_OF_DATA, {"doc:"}},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.stopAt = c.stopAt;
    options.stopStatus = c.stopStatus;
    expectEverywhere(c.document, Outcome{c.stopStatus, c.events}, options);
  }
}

TEST_F(Scanner, AnErrorSticksAndNothingFollowsIt) {
  Recorder recorder;
  XmlParser* p = newParser({}, &recorder);
  // The error comes in a call that is not the final one. The next call brings well-formed markup
  // and the final mark, and still has to answer the first error and add no event.
  EXPECT_EQ(parseChunk(p, reinterpret_cast<const uint8_t*>("<a></b>"), 7, 0), PX_END_TAG_MISMATCH);
  EXPECT_EQ(parseChunk(p, reinterpret_cast<const uint8_t*>("<c/>"), 4, 1), PX_END_TAG_MISMATCH);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"doc:", "<a>#"}));
  destroyParser(p);
}

// A chunk ends inside the character data: the text waits and arrives in one piece with what follows.
TEST_F(Scanner, CharacterDataCutAnywhereArrivesInOnePiece) {
  // With the reference between them the two halves form one text of 10001 characters, to be
  // delivered in a single event even when it arrives one byte at a time. Only four sizes are
  // tried: cutting the 10012 bytes at every position would mean over ten thousand parses.
  std::string text(5000, 'x');
  std::string document = "<r>" + text + "&amp;" + text + "</r>";
  Outcome want{0, {"doc:", "<r>#", "chars:" + text + "&" + text, "</r>#", "end"}};
  for (size_t piece : {size_t{1}, size_t{7}, size_t{1000}, document.size()}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(run(document, {piece, false}, {}), want);
  }
}

// Out of memory anywhere in a parser's life, from its creation to its destruction: every failing run answers
// 0x80000803 and leaves nothing behind.
TEST_F(Scanner, OutOfMemoryAnywhereIsReportedAndLeavesNothing) {
  std::string_view document =
      "<?xml version='1.0' encoding='UTF-8'?><!--c--><a xmlns:p='urn:p' p:x='1&amp;2'><p:b>t&lt;<![CDATA[d]]>"
      "</p:b><?pi x?></a> ";
  // The run without failures supplies the events that a later successful run has to reproduce. It
  // uses pieces of 3 bytes, as the sweep does, so both take the same path through the chunks.
  Outcome full = run(document, {3, false}, {});
  ASSERT_EQ(full.status, 0u);
  Recorder recorder;
  OomSweep sweep;
  // All attempts write to one recorder, so what an earlier attempt recorded has to be removed
  // before the next one is compared.
  sweep.prepare = [&] { recorder.events.clear(); };
  sweep.run = [&] {
    ParserOptions o = parserOptions({}, &recorder);
    XmlParser* p = nullptr;
    // The parser is made through the factory itself, because its status is needed here and
    // newParser does not return one. When creation fails there is no parser to feed or destroy,
    // and the status is returned at once.
    uint32_t status = factory_->createParser(factory_, &o, &p);
    if (status != 0) return status;
    recorder.parser = p;
    status = feed(p, document, {3, false});
    // The parser is destroyed whether or not the parse failed, and destruction itself has to
    // succeed. A failed run may have recorded only part of the events, so they are compared only
    // when the status is 0.
    EXPECT_EQ(p->ops.destroy(p), 0u);
    if (status == 0) { EXPECT_EQ(recorder.events, full.events); }
    return status;
  };
  EXPECT_GT(sweepOutOfMemory(host_.host(), sweep), 10u);
}

}  // namespace
