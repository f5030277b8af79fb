// The strict mode (PARSE_STRICT): each refusal with its status, line and column however the document is cut, the
// same documents in the default mode, well-formed documents the checks must let through, the unique-attribute
// index at 100 000 attributes and its out-of-memory paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/feeding.h"
#include "support/module_fixture.h"
#include "support/oom_sweep.h"
#include "zeb/status.h"
#include "zeb/xml.h"

namespace {

constexpr uint32_t NS = PARSE_NAMESPACES;

// The defaulted equality compares status, line and column together, and `!=` follows from it, so a
// right status at a wrong position still counts as a mismatch.
struct Outcome {
  uint32_t status;
  uint32_t line;
  uint32_t column;
  bool operator==(const Outcome&) const = default;
};
// Status prints in hexadecimal; `std::dec` then switches the stream back, so line and column, and
// whatever is printed afterwards, come out in decimal.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{status 0x" << std::hex << o.status << std::dec << " at " << o.line << ":" << o.column << "}";
}

// Each call of `parse` creates and destroys its own parser, so no state carries over from one
// split, form or mode to the next.
class Strict : public ModuleFixture {
 protected:
  // Parses `document` in the pieces of `split`, the last one final; the status and where the parser stands.
  Outcome parse(uint32_t flags, const std::string& document, const Split& split) {
    // Value-initialised, so the options other than `flags` are zero.
    ParserOptions o{};
    o.flags = flags;
    XmlParser* p = createParser(&o);
    if (p == nullptr) return {};
    uint32_t status = 0;
    // Offset of the next piece. The lengths in `split` must add up to the document's size, since
    // the loop doesn't check them against it.
    size_t from = 0;
    // Feeding goes on while the parser accepts the data or merely asks for more. The first other
    // status ends the loop, so a refusal is neither overwritten by a later call nor moved from its
    // position.
    for (size_t i = 0; i < split.size() && (status == 0 || isEndOfData(status)); ++i) {
      status = p->ops.parse(p, reinterpret_cast<const uint8_t*>(document.data() + from),
                            static_cast<uint32_t>(split[i]), i + 1 == split.size() ? 1 : 0);
      from += split[i];
    }
    // An empty split never enters the loop, so the end of the document has to be announced by this
    // one final call with no bytes.
    if (split.empty()) status = p->ops.parse(p, nullptr, 0, 1);
    // The position must be read before the parser is destroyed.
    Outcome got{status, p->ops.getLine(p), p->ops.getColumn(p)};
    destroyParser(p);
    return got;
  }
};

// Writes each character as its own byte followed by a zero byte, low byte first: "<a" becomes 3C
// 00 61 00. This holds for ASCII only, as the high byte is always zero.
std::string utf16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string(1, c) + '\0';
  return out;
}

// Each attribute brings its own leading space, so the result can follow an element name or another
// such list directly. `attributes(2, "p:")` gives " p:a0='0' p:a1='1'"; the names within one list
// are distinct.
std::string attributes(int count, const char* prefix = "") {
  std::string out;
  for (int i = 0; i < count; ++i) out += std::string(" ") + prefix + "a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  return out;
}

TEST_F(Strict, EachLeniencyIsRefusedWithItsStatusWhereverTheDocumentIsCut) {
  struct Case {
    const char* name;
    uint32_t flags;          // PARSE_STRICT is added for the strict run
    std::string document;
    // For a repeated attribute the position is the start of the second name: in "<a b='1' c='2'
    // b='3'/>" the second b is at column 16. With `attributes(12)`, "<a" takes 2 columns, a0 to a9
    // take 7 each and a10 and a11 take 9 each, 90 in all, so after one more space a7 stands at
    // column 92.
    Outcome strict;
    // Zero where only the strict mode objects. Content before the document element is refused in
    // both modes, but under different statuses.
    uint32_t lenient;        // the default mode's status
  } cases[] = {
      {"a repeated attribute", NS, "<a b='1' c='2' b='3'/>", {PX_ATTRIBUTE_REPEATED, 1, 16}, 0},
      {"a repeated prefixed attribute", NS, "<a xmlns:p='u' p:b='1' p:b='2'/>", {PX_ATTRIBUTE_REPEATED, 1, 24}, 0},
      {"a repeated name without namespaces", 0, "<a p:b='1' p:b='2'>\n</a>", {PX_ATTRIBUTE_REPEATED, 1, 12}, 0},
      {"a repeat among many attributes", NS, "<a" + attributes(12) + " a7='x'/>", {PX_ATTRIBUTE_REPEATED, 1, 92}, 0},
      {"an attribute straight after a value", NS, "<a b='1'c='2'/>", {PX_ATTRIBUTE_SPACE_MISSING, 1, 9}, 0},
      {"the same after a line", NS, "<a\nb=\"1\"c=\"2\"></a>", {PX_ATTRIBUTE_SPACE_MISSING, 2, 6}, 0},
      {"encoding straight after the version", NS, "<?xml version='1.0'encoding='UTF-8'?><a/>",
       {PX_DECL_SPACE_MISSING, 1, 20}, 0},
      {"standalone straight after the encoding", NS, "<?xml version='1.0' encoding='UTF-8'standalone='no'?><a/>",
       {PX_DECL_SPACE_MISSING, 1, 37}, 0},
      {"standalone straight after the version", NS, "<?xml version=\"1.0\"standalone='no'?><a/>",
       {PX_DECL_SPACE_MISSING, 1, 20}, 0},
      {"instruction data straight after the target", NS, "<?pi+data?><a/>", {PX_PI_SPACE_MISSING, 1, 5}, 0},
      {"instruction data after the target's '?'", NS, "<a><?pi?x?></a>", {PX_PI_SPACE_MISSING, 1, 9}, 0},
      {"a declaration after white space", NS, "\n<?xml version='1.0'?><a/>", {PX_XML_DECL_NOT_FIRST, 2, 1}, 0},
      {"a declaration after a comment", NS, "<!--c--><?xml version='1.0'?><a/>", {PX_XML_DECL_NOT_FIRST, 1, 9}, 0},
      {"a declaration after an instruction", NS, "<?pi?><?xml version='1.0'?><a/>",
       {PX_XML_DECL_NOT_FIRST, 1, 7}, 0},
      {"two declarations", NS, "<?xml version='1.0'?><?xml version='1.0'?><a/>", {PX_XML_DECL_NOT_FIRST, 1, 22}, 0},
      {"text before the document element", NS, "x<a/>", {PX_TEXT_BEFORE_ROOT, 1, 1}, PX_MARKUP_MALFORMED},
      {"text after prolog white space", NS, "<!--c-->\n x<a/>", {PX_TEXT_BEFORE_ROOT, 2, 2}, PX_MARKUP_MALFORMED},
      {"a reference before the document element", NS, "<!--c-->&#32;<a/>", {PX_TEXT_BEFORE_ROOT, 1, 11},
       PX_MARKUP_MALFORMED},
      {"a CDATA section before the document element", NS, "<![CDATA[x]]><a/>", {PX_TEXT_BEFORE_ROOT, 1, 10},
       PX_MARKUP_MALFORMED},
      {"a prefix declared empty", NS, "<a xmlns:p=''/>", {PX_NAMESPACE_UNDECLARED, 1, 4}, 0},
      {"xml bound to another name", NS, "<a xmlns:xml='urn:x'/>", {PX_XML_BINDING_RESERVED, 1, 4}, 0},
      {"another prefix bound to the xml name", NS, "<a xmlns:x='http://www.w3.org/XML/1998/namespace'/>",
       {PX_XML_BINDING_RESERVED, 1, 4}, 0},
      {"the default namespace the xml name", NS, "<a xmlns='http://www.w3.org/XML/1998/namespace'/>",
       {PX_XML_BINDING_RESERVED, 1, 4}, 0},
      {"xmlns declared", NS, "<a xmlns:xmlns='http://www.w3.org/2000/xmlns/'/>", {PX_XMLNS_BINDING_RESERVED, 1, 4},
       0},
      {"a prefix bound to the xmlns name", NS, "<a xmlns:p='http://www.w3.org/2000/xmlns/'/>",
       {PX_XMLNS_BINDING_RESERVED, 1, 4}, 0},
      {"the default namespace the xmlns name", NS, "<a xmlns='http://www.w3.org/2000/xmlns/'/>",
       {PX_XMLNS_BINDING_RESERVED, 1, 4}, 0},
      {"two attributes equal once expanded", NS, "<a xmlns:p='u' xmlns:q='u'><b p:c='1' q:c='2'/></a>",
       {PX_EXPANDED_ATTRIBUTE_REPEATED, 1, 39}, 0},
      {"the end inside the document element", NS, "<a><b/>\n", {PX_DOCUMENT_UNFINISHED, 2, 1}, 0},
      {"the end inside text", NS, "<a>text", {PX_DOCUMENT_UNFINISHED, 1, 8}, 0},
      {"the end after a comment", NS, "<!-- c -->\n", {PX_NO_DOCUMENT_ELEMENT, 2, 1}, 0},
      {"the end after white space", 0, "  \n  ", {PX_NO_DOCUMENT_ELEMENT, 2, 3}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both text forms (the reserved names are compared in each), and the bounded mode's tree.
    for (uint32_t form : {0u, PARSE_WIDE_TEXT, PARSE_BOUNDED_MEMORY}) {
      for (const Split& split : splitsOf(c.document.size())) {
        SCOPED_TRACE("pieces " + describe(split) + (form != 0 ? ", flags " + std::to_string(form) : ""));
        // The strict and the default run differ in the `PARSE_STRICT` bit alone, so a different
        // result comes from that bit.
        Outcome strict = parse(c.flags | form | PARSE_STRICT, c.document, split);
        EXPECT_EQ(strict, c.strict);
        // Only the status is compared here; the table holds no position for the default mode.
        EXPECT_EQ(parse(c.flags | form, c.document, split).status, c.lenient);
        // Leaves the loop over splits only: one wrong cut is reported per form, and the other
        // forms still run.
        if (strict != c.strict) break;
      }
    }
  }
}

TEST_F(Strict, AnEmptyDocumentHasNoDocumentElement) {
  // The empty split takes the path in `parse` that makes a single final call without data.
  EXPECT_EQ(parse(NS | PARSE_STRICT, "", {}), (Outcome{PX_NO_DOCUMENT_ELEMENT, 1, 1}));
  EXPECT_EQ(parse(NS, "", {}).status, 0u);
}

// What the checks must let through: the white space they look for where it is optional, reserved names used as
// their rules allow, and declarations after a byte-order mark.
TEST_F(Strict, WellFormedDocumentsPass) {
  // No expected result is stored, because each row must end with status 0. Some rows are
  // neighbours of refused ones: xmlns='' may undeclare the default namespace although xmlns:p=''
  // is refused, and xmlns:xmlns is an ordinary name when namespaces are off.
  struct Case {
    const char* name;
    uint32_t flags;
    std::string document;
  } cases[] = {
      {"the whole declaration", NS, "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<a/>"},
      {"white space around '='", NS, "<?xml version = '1.0' encoding\n=\n'UTF-8'?><a b = '1'\n c='2' />"},
      {"a declaration after a UTF-8 byte-order mark", NS, "\xEF\xBB\xBF<?xml version='1.0'?><a/>"},
      {"a declaration in UTF-16 after its mark", NS, "\xFF\xFE" + utf16le("<?xml version='1.0'?><a/>")},
      {"instructions with and without data", NS, "<?pi?><?pi data?><?xml-stylesheet href='s'?><a><?t\n?></a>"},
      {"distinct attributes, prefixed and not", NS, "<a xmlns:p='u' xmlns:q='v' b='1' p:b='2' q:b='3'/>"},
      {"many distinct attributes", NS, "<a" + attributes(40) + attributes(40, "p:") + " xmlns:p='u'/>"},
      {"the prefix xml bound to its own name", NS, "<a xmlns:xml='http://www.w3.org/XML/1998/namespace' xml:b='1'/>"},
      {"the default namespace undeclared", NS, "<a xmlns='u'><b xmlns=''/></a>"},
      {"a prefix rebound in a child", NS, "<p:a xmlns:p='u'><p:b xmlns:p='v'/></p:a>"},
      {"xmlns as a name without namespaces", 0, "<a xmlns:xmlns='x' xmlns:p=''/>"},
      {"prefixes beginning with xml", NS, "<a xmlns:xml2='u' xmlns:xmlfoo='v'/>"},
      {"markup and white space around the document element", NS, "<!--c-->\n<?pi d?>\n<a/>\n<!--d-->\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t form : {0u, PARSE_WIDE_TEXT, PARSE_BOUNDED_MEMORY}) {
      for (const Split& split : splitsOf(c.document.size(), 0)) {
        SCOPED_TRACE("pieces " + describe(split) + (form != 0 ? ", flags " + std::to_string(form) : ""));
        Outcome got = parse(c.flags | form | PARSE_STRICT, c.document, split);
        EXPECT_EQ(got.status, 0u);
        if (got.status != 0) break;
      }
    }
  }
}

// Repeats are found through an index, so a start tag of 100 000 attributes costs linear time whether its names
// are all distinct, repeat at the very end, or repeat only once their prefixes are resolved.
TEST_F(Strict, OneHundredThousandAttributesAreCheckedInLinearTime) {
  // Comparing each pair of names would take about 100 000 × 99 999 / 2, or 5 billion, comparisons,
  // so at this size a quadratic check shows as a very long run.
  constexpr int count = 100'000;
  std::string distinct = attributes(count);
  std::string prefixed;
  // Every prefix is bound to the same name 'u', so p1:a and p99999:a differ as written but are
  // equal once expanded.
  for (int i = 0; i < count; ++i) prefixed += " xmlns:p" + std::to_string(i) + "='u'";
  struct Case {
    const char* name;
    std::string document;
    uint32_t status;
  } cases[] = {
      {"all distinct", "<r" + distinct + "/>", 0},
      {"the last repeats the first", "<r" + distinct + " a0='x'/>", PX_ATTRIBUTE_REPEATED},
      {"prefixes of one name, distinct local names",
       "<r" + prefixed + [&] {
         std::string s;
         // Gives p0:a0, p1:a1 and so on: one namespace but different local names, so no two are
         // equal after expansion either.
         for (int i = 0; i < count; ++i) s += " p" + std::to_string(i) + ":a" + std::to_string(i) + "='1'";
         return s;
       }() + "/>",
       0},
      {"two of them equal once expanded", "<r" + prefixed + " p1:a='1' p99999:a='2'/>", PX_EXPANDED_ATTRIBUTE_REPEATED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One piece is enough here, as the smaller documents above cover the cuts.
    EXPECT_EQ(parse(NS | PARSE_STRICT, c.document, {c.document.size()}).status, c.status);
  }
}

TEST_F(Strict, TheAttributeIndexRunsOutOfMemoryCleanly) {
  // 41 attributes in all. a0 and p:a0 differ both as written and once expanded, so the document
  // has no repeat to refuse.
  const std::string document = "<a xmlns:p='u'" + attributes(20) + attributes(20, "p:") + "/>";
  // Shared by the three callbacks through capture by reference: `prepare` sets it, `run` parses
  // with it and `cleanup` destroys it, so they must be called in that order.
  XmlParser* p = nullptr;
  OomSweep sweep;
  sweep.prepare = [&] {
    ParserOptions o{};
    o.flags = NS | PARSE_STRICT;
    p = createParser(&o);
  };
  sweep.run = [&] {
    // The whole document goes in as one final piece, and the parser's status is handed to the
    // sweep.
    return p->ops.parse(p, reinterpret_cast<const uint8_t*>(document.data()), static_cast<uint32_t>(document.size()), 1);
  };
  sweep.cleanup = [&] { destroyParser(p); };
  // A count of zero fails the test, so a sweep that counted nothing can't pass unnoticed.
  EXPECT_GT(sweepOutOfMemory(host_.host(), sweep), 0u);
}

}  // namespace
