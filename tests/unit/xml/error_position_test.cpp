// Where a failed parse says the fault is: the line and column of the offending character for each status a document
// can end with, whatever the cut, the text form and the input's width; the messages that name an undefined entity,
// a document type declaration and a declared encoding the bytes contradict; inputs shorter than detection needs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/feeding.h"
#include "support/module_fixture.h"
#include "zeb/status.h"
#include "zeb/xml.h"

namespace {

constexpr uint32_t NS = PARSE_NAMESPACES;
constexpr uint32_t STRICT = PARSE_NAMESPACES | PARSE_STRICT;

struct Outcome {
  uint32_t status;
  uint32_t line;
  uint32_t column;
  bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{status 0x" << std::hex << o.status << std::dec << " at " << o.line << ":" << o.column << "}";
}

// The ASCII document as UTF-16 little-endian with its byte-order mark.
std::string utf16le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) out += std::string(1, c) + '\0';
  return out;
}

// Pieces of `size` bytes (0: whole).
Split piecesOf(size_t length, size_t size) {
  if (size == 0 || size >= length) return {length};
  Split split;
  for (size_t at = 0; at < length; at += size) split.push_back(std::min(size, length - at));
  return split;
}

// In a UTF-8 session, so that names, values and messages are the document's own bytes.
class ErrorPosition : public ModuleFixture {
 protected:
  ErrorPosition() : ModuleFixture(true, "UTF-8") {}

  // Parses `document` in the pieces of `split`, the last one final; the status and the position the queries give.
  Outcome parse(uint32_t flags, const std::string& document, const Split& split) {
    ParserOptions o{};
    o.flags = flags;
    XmlParser* p = createParser(&o);
    if (p == nullptr) return {};
    uint32_t status = 0;
    size_t from = 0;
    for (size_t i = 0; i < split.size() && (status == 0 || isEndOfData(status)); ++i) {
      status = p->ops.parse(p, reinterpret_cast<const uint8_t*>(document.data() + from),
                            static_cast<uint32_t>(split[i]), i + 1 == split.size() ? 1 : 0);
      from += split[i];
    }
    Outcome got{status, p->ops.getLine(p), p->ops.getColumn(p)};
    destroyParser(p);
    return got;
  }

  // The last message's argument `index` as recorded.
  std::string argument(uint32_t index) {
    std::string text(zebLastMessageArgument(host_.host(), index, nullptr, 0), '\0');
    zebLastMessageArgument(host_.host(), index, text.data(), text.size() + 1);
    return text;
  }
};

// One document per way to fail. The fault is the character that was taken last when it decided (a '<' in a
// value, the Z of "&#xZ;"), the character the reader was left at when the parser only looked at it (the y of an
// attribute without white space before it, the first character of a word the declaration does not know), the
// first character of the token or value the fault is about (a late "<?xml", a version that is not 1.0, a declared
// encoding), or the end of the input.
TEST_F(ErrorPosition, EachStatusPointsAtTheOffendingCharacter) {
  struct Case {
    const char* name;
    uint32_t flags;
    std::string document;
    Outcome want;
  } cases[] = {
      // taken last
      {"'<' in an attribute value", NS, "<doc a=\"<\"/>", {PX_LT_IN_ATTRIBUTE, 1, 9}},
      {"'<' in a value on the next line", NS, "<doc a=\"\n<\"/>", {PX_LT_IN_ATTRIBUTE, 2, 1}},
      {"']]>' in text", NS, "<a>]]></a>", {PX_CDATA_END_IN_TEXT, 1, 6}},
      {"']]>' on the next line", NS, "<a>x\n ]]></a>", {PX_CDATA_END_IN_TEXT, 2, 4}},
      {"'--' in a comment", NS, "<a><!-- -- --></a>", {PX_DOUBLE_HYPHEN_IN_COMMENT, 1, 11}},
      {"a letter in a hexadecimal reference", NS, "<a>&#xZ;</a>", {PX_CHAR_REF_MALFORMED, 1, 7}},
      {"a line end in a character reference", NS, "<a>&#x\n;</a>", {PX_CHAR_REF_MALFORMED, 1, 7}},
      {"a reference to character 0", NS, "<a>&#0;</a>", {PX_CHAR_REF_MALFORMED, 1, 7}},
      {"a reference beyond U+10FFFF", NS, "<a>&#1114112;</a>", {PX_CHAR_REF_MALFORMED, 1, 12}},
      {"a reference without digits", NS, "<a>&#;</a>", {PX_CHAR_REF_MALFORMED, 1, 6}},
      {"a blank in an entity name", NS, "<a>&a b;</a>", {PX_ENTITY_REF_MALFORMED, 1, 6}},
      {"an entity reference without ';'", NS, "<a>&amp</a>", {PX_ENTITY_REF_MALFORMED, 1, 8}},
      {"an empty entity name", NS, "<a>&;</a>", {PX_ENTITY_REF_MALFORMED, 1, 5}},
      {"a control character in text", NS, "<r>ab\x01</r>", {ZEB_CHARACTER_NOT_ALLOWED, 1, 6}},
      {"a control character in a tag", NS, "<a\n\x01/>", {ZEB_CHARACTER_NOT_ALLOWED, 2, 1}},
      {"a control character in a keyword", NS, "<a><!\x01-x--></a>", {ZEB_CHARACTER_NOT_ALLOWED, 1, 6}},
      {"U+FFFE in a value", NS, "<a b='\xEF\xBF\xBE'/>", {ZEB_CHARACTER_NOT_ALLOWED, 1, 7}},
      {"a reference to a control character", NS, "<a>&#1;</a>", {ZEB_CHARACTER_NOT_ALLOWED, 1, 7}},
      // looked at, not taken
      {"no white space between attributes", STRICT, "<a x=\"1\"y=\"2\"/>", {PX_ATTRIBUTE_SPACE_MISSING, 1, 9}},
      {"a name that starts with a digit", NS, "<1a/>", {PX_NAME_EXPECTED, 1, 2}},
      {"a blank after '<' on a later line", NS, "<a>\n< b/></a>", {PX_NAME_EXPECTED, 2, 2}},
      {"an unquoted value", NS, "<a b=1/>", {PX_QUOTE_EXPECTED, 1, 6}},
      {"no '=' after a name", NS, "<a b\"1\"/>", {PX_EQUALS_EXPECTED, 1, 5}},
      {"something else in an end tag", NS, "<a></a b>", {PX_TAG_END_EXPECTED, 1, 8}},
      {"a second element", NS, "<a/><b/>", {PX_MARKUP_AFTER_ROOT, 1, 5}},
      {"text after the element", NS, "<a/>\n x", {PX_MARKUP_AFTER_ROOT, 2, 2}},
      {"text before the element", STRICT, "x<a/>", {PX_TEXT_BEFORE_ROOT, 1, 1}},
      {"'<!' with a letter", NS, "<a><!x></a>", {PX_MARKUP_MALFORMED, 1, 4}},
      {"a comment opener with one hyphen", NS, "<a><!- x --></a>", {PX_MARKUP_MALFORMED, 1, 7}},
      {"an unknown word in the declaration", NS, "<?xml version=\"1.0\" foo=\"x\"?><a/>",
       {PX_DECL_UNEXPECTED_WORD, 1, 21}},
      {"no white space in the declaration", STRICT, "<?xml version=\"1.0\"encoding=\"UTF-8\"?><a/>",
       {PX_DECL_SPACE_MISSING, 1, 20}},
      {"a standalone value", NS, "<?xml version=\"1.0\" standalone=\"maybe\"?><a/>", {PX_STANDALONE_VALUE, 1, 33}},
      {"data straight after a target", STRICT, "<a><?pi?x?></a>", {PX_PI_SPACE_MISSING, 1, 9}},
      {"bytes that are no UTF-8", NS, "<a>\n x\xFF</a>", {PX_MALFORMED_INPUT, 2, 3}},
      {"a mismatched closing quote in the declaration", NS, "<?xml version=\"1.0'?><a/>", {PX_QUOTE_EXPECTED, 1, 19}},
      {"a mismatched quote around the encoding", NS, "<?xml version='1.0' encoding='UTF-8\"?><a/>",
       {PX_QUOTE_EXPECTED, 1, 36}},
      // the name the fault is about, at its first character
      {"an end tag of another name", NS, "<a></b>", {PX_END_TAG_MISMATCH, 1, 6}},
      {"an end tag on a later line", NS, "<ab>\n  </abc>", {PX_END_TAG_MISMATCH, 2, 5}},
      {"an end tag with a name beyond ASCII", NS, "<a>\xC3\xA4</\xC3\xA9\xC3\xA9>", {PX_END_TAG_MISMATCH, 1, 7}},
      {"an end tag of another name, strict", STRICT, "<a><b></c></a>", {PX_END_TAG_MISMATCH, 1, 9}},
      {"an end tag of another prefix", NS, "<p:a xmlns:p='u' xmlns:q='u'></q:a>", {PX_END_TAG_MISMATCH, 1, 32}},
      {"a target with a prefix", NS, "<a><?p:i x?></a>", {PX_PI_TARGET_PREFIX, 1, 6}},
      {"a target with a prefix, strict", STRICT, "<a>\n<?p:i?></a>", {PX_PI_TARGET_PREFIX, 2, 3}},
      {"two colons in an element name", NS, "<a>\n <p::a xmlns:p='u'/></a>", {PX_QNAME_MALFORMED, 2, 3}},
      {"an empty local part", STRICT, "<a:/>", {PX_QNAME_MALFORMED, 1, 2}},
      {"two colons in an attribute name", NS, "<a p::b='1' xmlns:p='u'/>", {PX_QNAME_MALFORMED, 1, 4}},
      {"two colons in an attribute name, strict", STRICT, "<a x='1'\n  p::b='1' xmlns:p='u'/>",
       {PX_QNAME_MALFORMED, 2, 3}},
      {"two colons in an end tag", NS, "<p:a xmlns:p='u'></p::a>", {PX_QNAME_MALFORMED, 1, 20}},
      {"an unbound element prefix", NS, "<a>\n <p:b/></a>", {PX_PREFIX_UNBOUND, 2, 3}},
      {"an unbound element prefix, strict", STRICT, "<a>\n <p:b/></a>", {PX_PREFIX_UNBOUND, 2, 3}},
      // (without PARSE_STRICT an attribute's place is not kept: its element's name stands for it)
      {"an unbound attribute prefix", NS, "<a>\n <b x='1' q:c='1'/></a>", {PX_PREFIX_UNBOUND, 2, 3}},
      {"an unbound attribute prefix, strict", STRICT, "<a x='1'\n q:b='1'/>", {PX_PREFIX_UNBOUND, 2, 2}},
      {"the prefix xml bound elsewhere", STRICT, "<a x='1' xmlns:xml='u'/>", {PX_XML_BINDING_RESERVED, 1, 10}},
      {"the prefix xmlns bound", STRICT, "<a\n xmlns:xmlns='u'/>", {PX_XMLNS_BINDING_RESERVED, 2, 2}},
      {"a prefix bound to nothing", STRICT, "<a b='1' xmlns:p=''/>", {PX_NAMESPACE_UNDECLARED, 1, 10}},
      {"a prefix declared twice", NS, "<a>\n <b xmlns:p='u' xmlns:p='v'/></a>", {PX_PREFIX_REDECLARED, 2, 3}},
      // the token or value the fault is about
      {"a declaration inside the element", NS, "<a><?xml version=\"1.0\"?></a>", {PX_XML_DECL_MISPLACED, 1, 4}},
      {"a declaration after white space", STRICT, "\n <?xml version=\"1.0\"?><a/>", {PX_XML_DECL_NOT_FIRST, 2, 2}},
      {"version 1.1", NS, "<?xml version=\"1.1\"?><a/>", {PX_VERSION_NOT_1_0, 1, 16}},
      {"an empty version", NS, "<?xml version=''?><a/>", {PX_VERSION_NOT_1_0, 1, 16}},
      {"a document type declaration", NS, "<!DOCTYPE a><a/>", {ZEB_UNSUPPORTED, 1, 1}},
      {"an undefined entity", NS, "<a>x&nbsp;</a>", {ZEB_UNSUPPORTED, 1, 5}},
      {"an undefined entity in a value", NS, "<a b=\"\n &nbsp;\"/>", {ZEB_UNSUPPORTED, 2, 2}},
      // the end of the input
      {"the end inside a reference", NS, "<a>&#12", {PX_CHAR_REF_MALFORMED, 1, 8}},
      {"the end inside an entity name", NS, "<a>&am", {PX_ENTITY_REF_MALFORMED, 1, 7}},
      {"the end inside a CDATA section", NS, "<a><![CDATA[x", {PX_CDATA_UNTERMINATED, 1, 14}},
      {"the end inside a comment", NS, "<a><!-- x", {PX_COMMENT_UNTERMINATED, 1, 10}},
      {"the end inside an instruction", NS, "<a><?pi x", {PX_PI_UNTERMINATED, 1, 10}},
      {"the end inside a tag", NS, "<a b=\"1\"", {PX_TAG_END_EXPECTED, 1, 9}},
      {"the end inside a name", NS, "<a></a", {PX_NAME_UNTERMINATED, 1, 7}},
      {"the end inside the element", STRICT, "<a>\n", {PX_DOCUMENT_UNFINISHED, 2, 1}},
      {"the end before any element", STRICT, "<!---->", {PX_NO_DOCUMENT_ELEMENT, 1, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ascii = true;
    for (char ch : c.document) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    for (uint32_t form : {0u, PARSE_WIDE_TEXT}) {
      for (bool wide : {false, true}) {
        // Characters count the same in UTF-16 input; the declarations here name no encoding.
        if (wide && !ascii) continue;
        std::string document = wide ? utf16le(c.document) : c.document;
        for (size_t piece : {size_t{0}, size_t{1}}) {
          SCOPED_TRACE(std::string(form != 0 ? "UTF-16 delivery" : "UTF-8 delivery") + (wide ? ", UTF-16 input" : "") +
                       (piece != 0 ? ", one byte a chunk" : ""));
          EXPECT_EQ(parse(c.flags | form, document, piecesOf(document.size(), piece)), c.want);
        }
      }
    }
  }
}

// The position the queries give while a parse runs (from a callback) and after one that ended well stays the
// reader's: only a failure in the document moves it to the fault.
TEST_F(ErrorPosition, APositionOutsideAFailureIsTheReaders) {
  struct Seen {
    XmlParser* parser = nullptr;
    std::vector<Outcome> starts;
  } seen;
  ParserCallback document[DOCUMENT_CALLBACK_COUNT] = {};
  StartElementFn onStart = [](void* user, const char*, uint32_t, const char*, uint32_t, uint32_t, uint32_t, uint32_t,
                              uint32_t, AttributeRecord**) -> uint32_t {
    auto* s = static_cast<Seen*>(user);
    s->starts.push_back({0, s->parser->ops.getLine(s->parser), s->parser->ops.getColumn(s->parser)});
    return 0;
  };
  setCallback<DOC_START_ELEMENT>(document, onStart);
  ParserOptions o{};
  o.flags = NS;
  o.userData = &seen;
  o.documentCallbacks = document;
  XmlParser* p = createParser(&o);
  ASSERT_NE(p, nullptr);
  seen.parser = p;
  const std::string text = "<a>\n<b/></a>";
  EXPECT_EQ(p->ops.parse(p, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), 1), 0u);
  EXPECT_EQ(seen.starts, (std::vector<Outcome>{{0, 1, 4}, {0, 2, 5}}));
  EXPECT_EQ(p->ops.getLine(p), 2u);
  EXPECT_EQ(p->ops.getColumn(p), 9u);
  // After a reset the place of an earlier fault is forgotten.
  const std::string bad = "<a b='<'/>";
  EXPECT_EQ(p->ops.parse(p, nullptr, 0, 1), 0u);
  ASSERT_EQ(p->ops.reset(p, &o), 0u);
  EXPECT_EQ(p->ops.parse(p, reinterpret_cast<const uint8_t*>(bad.data()), static_cast<uint32_t>(bad.size()), 1),
            PX_LT_IN_ATTRIBUTE);
  EXPECT_EQ(p->ops.getColumn(p), 7u);
  ASSERT_EQ(p->ops.reset(p, &o), 0u);
  EXPECT_EQ(p->ops.getLine(p), 1u);
  EXPECT_EQ(p->ops.getColumn(p), 1u);
  // A name check that refused a malformed qualified name leaves no place behind for the parse's own fault.
  ListEntry malformed{nullptr, "p::q", 4};
  EXPECT_NE(p->ops.checkNames(p, nullptr, &malformed), 0u);
  const std::string later = "<a>\n <b c='<'/></a>";
  EXPECT_EQ(p->ops.parse(p, reinterpret_cast<const uint8_t*>(later.data()), static_cast<uint32_t>(later.size()), 1),
            PX_LT_IN_ATTRIBUTE);
  EXPECT_EQ(p->ops.getLine(p), 2u);
  EXPECT_EQ(p->ops.getColumn(p), 8u);
  destroyParser(p);
}

// The unsupported constructs keep their status, and the message says which it was: the entity's name (in UTF-8,
// whatever the text form), or that a document type declaration was refused. The host's own status replaces the
// code when it builds one.
TEST_F(ErrorPosition, UnsupportedConstructsSayWhatTheyAre) {
  struct Case {
    const char* name;
    std::string document;
    uint32_t kind;
    std::vector<std::string> arguments;
  } cases[] = {
      {"an entity in text", "<a>&nbsp;</a>", PX_MESSAGE_UNDEFINED_ENTITY, {"nbsp"}},
      {"an entity in a value", "<a b='x&copy;'/>", PX_MESSAGE_UNDEFINED_ENTITY, {"copy"}},
      {"a name beyond ASCII", "<a>&\xC3\xA9t\xC3\xA9;</a>", PX_MESSAGE_UNDEFINED_ENTITY, {"\xC3\xA9t\xC3\xA9"}},
      {"a name longer than a message carries", "<a>&" + std::string(120, 'n') + ";</a>",
       PX_MESSAGE_UNDEFINED_ENTITY, {std::string(96, 'n')}},
      {"a name that only begins like a predefined one", "<a>&ampx;</a>", PX_MESSAGE_UNDEFINED_ENTITY, {"ampx"}},
      {"a document type declaration", "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", PX_MESSAGE_DOCTYPE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t form : {0u, PARSE_WIDE_TEXT}) {
      SCOPED_TRACE(form != 0 ? "UTF-16 delivery" : "UTF-8 delivery");
      EXPECT_EQ(parse(NS | form, c.document, {c.document.size()}).status, ZEB_UNSUPPORTED);
      uint32_t kind = 0, count = 0;
      EXPECT_EQ(zebLastMessage(host_.host(), &kind, &count), ZEB_UNSUPPORTED);
      EXPECT_EQ(kind, c.kind);
      ASSERT_EQ(count, c.arguments.size());
      for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(argument(i), c.arguments[i]);
      EXPECT_EQ(argument(count), "");
    }
    zebSetMessageResult(host_.host(), 0xC000080Bu);
    EXPECT_EQ(parse(NS, c.document, {c.document.size()}).status, 0xC000080Bu);
    zebSetMessageResult(host_.host(), 0);
  }
  // A message another service records since replaces the arguments: none is reported for it.
  EXPECT_EQ(parse(NS, "<a>&nbsp;</a>", {13}).status, ZEB_UNSUPPORTED);
  EXPECT_EQ(argument(0), "nbsp");
  uint32_t list = 0;
  EXPECT_EQ(zebHostListFromJson(host_.host(), "[", 1, &list), ZEB_BAD_ARGUMENT);
  EXPECT_EQ(argument(0), "");
}

// A declaration that names an encoding of another width than the bytes it is written in is refused at the name,
// whichever way round, and never read on garbled; a name of the bytes' own family is taken (its byte order is the
// bytes'), and so is another 8-bit encoding.
TEST_F(ErrorPosition, ADeclaredEncodingTheBytesContradictIsRefused) {
  auto declaration = [](const char* name) { return std::string("<?xml version='1.0' encoding='") + name + "'?><a/>"; };
  struct Case {
    const char* name;
    std::string document;
    uint32_t status;
    std::vector<std::string> arguments;   // of the message, when refused
  } cases[] = {
      {"8-bit bytes declaring UTF-16", declaration("UTF-16"), PX_ENCODING_CONTRADICTED, {"UTF-16", "8-bit"}},
      {"8-bit bytes declaring UTF-16LE", declaration("utf-16le"), PX_ENCODING_CONTRADICTED, {"utf-16le", "8-bit"}},
      {"8-bit bytes declaring UCS-4", declaration("UCS-4"), PX_ENCODING_CONTRADICTED, {"UCS-4", "8-bit"}},
      {"UTF-16 bytes declaring UTF-8", utf16le(declaration("UTF-8")), PX_ENCODING_CONTRADICTED, {"UTF-8", "UTF-16"}},
      {"UTF-16 bytes without a mark declaring ISO-8859-1", utf16le(declaration("ISO-8859-1")).substr(2),
       PX_ENCODING_CONTRADICTED, {"ISO-8859-1", "UTF-16"}},
      {"UTF-16 bytes declaring UTF-16", utf16le(declaration("UTF-16")), 0, {}},
      {"UTF-16 bytes declaring the other byte order", utf16le(declaration("UTF-16BE")), 0, {}},
      {"8-bit bytes declaring ISO-8859-1", declaration("ISO-8859-1"), 0, {}},
      {"8-bit bytes declaring UTF-8", declaration("UTF-8"), 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t form : {0u, PARSE_WIDE_TEXT}) {
      for (size_t piece : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(std::string(form != 0 ? "UTF-16 delivery" : "UTF-8 delivery") + (piece != 0 ? ", one byte" : ""));
        Outcome got = parse(NS | form, c.document, piecesOf(c.document.size(), piece));
        EXPECT_EQ(got.status, c.status);
        if (c.status == 0) continue;
        EXPECT_EQ(got.line, 1u);
        EXPECT_EQ(got.column, 31u);   // the name's first character
        uint32_t kind = 0, count = 0;
        EXPECT_EQ(zebLastMessage(host_.host(), &kind, &count), c.status);
        EXPECT_EQ(kind, PX_MESSAGE_ENCODING_FAMILY);
        ASSERT_EQ(count, 2u);
        EXPECT_EQ(argument(0), c.arguments[0]);
        EXPECT_EQ(argument(1), c.arguments[1]);
      }
    }
  }
}

// An input shorter than the four bytes detection looks at is decoded at its final chunk, so what it holds is
// judged like any document's start: an element it leaves open, a name or tag it cuts, a mark with nothing after
// it. Only an input without a byte never starts.
TEST_F(ErrorPosition, InputsShorterThanDetectionAreJudgedAtTheFinalChunk) {
  struct Case {
    std::string document;
    Outcome strict;
    uint32_t lenient;
  } cases[] = {
      {"<a>", {PX_DOCUMENT_UNFINISHED, 1, 4}, 0},
      {"<a", {PX_NAME_UNTERMINATED, 1, 3}, PX_NAME_UNTERMINATED},
      {"<", {PX_NAME_UNTERMINATED, 1, 2}, PX_NAME_UNTERMINATED},
      {"<a/", {PX_TAG_END_EXPECTED, 1, 4}, PX_TAG_END_EXPECTED},
      {"<?x", {PX_PI_MALFORMED, 1, 4}, PX_PI_MALFORMED},
      {"", {PX_NO_DOCUMENT_ELEMENT, 1, 1}, 0},
      {"\xEF\xBB\xBF", {PX_NO_DOCUMENT_ELEMENT, 1, 1}, 0},
      {"\xFF\xFE<", {PX_MALFORMED_INPUT, 1, 1}, PX_MALFORMED_INPUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.document));
    for (const Split& split : splitsOf(c.document.size())) {
      SCOPED_TRACE("pieces " + describe(split));
      EXPECT_EQ(parse(STRICT, c.document, split), c.strict);
      EXPECT_EQ(parse(NS, c.document, split).status, c.lenient);
    }
  }
}

}  // namespace
