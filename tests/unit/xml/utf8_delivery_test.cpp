// UTF-8 delivery in a UTF-8 session: without PARSE_WIDE_TEXT every text the parser hands out (character data,
// names, namespace names, attribute values, comments, processing instructions, the declaration's values, the
// element path and the query answers) is UTF-8, and equals, byte for byte, the UTF-16 delivery of the same
// document converted to UTF-8, at every chunking and from every input encoding family.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/feeding.h"
#include "support/module_fixture.h"
#include "support/oom_sweep.h"
#include "support/utf8.h"
#include "zeb/status.h"
#include "zeb/xml.h"

namespace {

const ParserOps& ops(XmlParser* p) { return *reinterpret_cast<const ParserOps*>(p); }

// UTF-16 big-endian text as UTF-8; "<odd>" or "<lone>" marks what no UTF-16 delivery may hold.
std::string fromWide(const char* text, uint32_t length) {
  if (length % 2 != 0) return "<odd>";
  std::string out;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  for (uint32_t i = 0; i < length; i += 2) {
    uint32_t unit = (uint32_t{p[i]} << 8) | p[i + 1];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < length) {
      uint32_t low = (uint32_t{p[i + 2]} << 8) | p[i + 3];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out += utf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) return "<lone>";
    out += utf8(unit);
  }
  return out;
}

// Every event with its texts in UTF-8 (converted from UTF-16 when the parser delivers that), the element path
// and the self and parent queries at each start tag. Character data of consecutive events is joined: where a
// chunk ends cuts it anywhere.
struct Recorder {
  XmlParser* parser = nullptr;
  bool wide = false;
  std::string out;
  std::string chars;

  static Recorder* of(void* u) { return static_cast<Recorder*>(u); }
  std::string text(const char* t, uint32_t length) const {
    if (t == nullptr) return "~";
    return "[" + (wide ? fromWide(t, length) : std::string(t, length)) + "]";
  }
  void flush() {
    if (!chars.empty()) out += "chars " + chars + "\n";
    chars.clear();
  }
  void query(const char* label, uint32_t (*fn)(XmlParser*, const char**, uint32_t*, const char**, uint32_t*,
                                               const char**, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*,
                                               AttributeRecord***)) {
    const char *prefix = nullptr, *ns = nullptr, *local = nullptr;
    uint32_t prefixLength = 0, nsLength = 0, localLength = 0, isEmpty = 0, isRoot = 0, count = 0, count2 = 0;
    AttributeRecord** list = nullptr;
    if (fn(parser, &prefix, &prefixLength, &ns, &nsLength, &local, &localLength, &isEmpty, &isRoot, &count, &count2,
           &list) != 0) {
      return;
    }
    out += std::string(" ") + label + "=" + text(prefix, prefixLength) + text(ns, nsLength) + text(local, localLength);
  }

  static uint32_t onStart(void* u, const char* ns, uint32_t nsLength, const char* local, uint32_t localLength,
                          uint32_t isEmpty, uint32_t, uint32_t count, uint32_t, AttributeRecord** list) {
    Recorder* r = of(u);
    r->flush();
    r->out += "start " + r->text(ns, nsLength) + r->text(local, localLength) + (isEmpty != 0 ? " empty" : "");
    for (uint32_t i = 0; i < count; ++i) {
      const AttributeRecord* a = list[i];
      r->out += " @" + r->text(a->prefix, a->prefixLength) + r->text(a->namespaceName, a->namespaceNameLength) +
                r->text(a->localName, a->localNameLength) + "=" + r->text(a->value, a->valueLength);
    }
    const char* path = nullptr;
    uint32_t pathLength = 0;
    if (ops(r->parser).getElementPath(r->parser, &path, &pathLength) == 0 && pathLength != 0) {
      r->out += " path=" + r->text(path, pathLength);
    }
    r->query("self", ops(r->parser).getSelfInfo);
    r->query("parent", ops(r->parser).getParentInfo);
    r->out += "\n";
    return 0;
  }
  static uint32_t onEnd(void* u, const char* ns, uint32_t nsLength, const char* local, uint32_t localLength,
                        uint32_t) {
    Recorder* r = of(u);
    r->flush();
    r->out += "end " + r->text(ns, nsLength) + r->text(local, localLength) + "\n";
    return 0;
  }
  static uint32_t onCharacters(void* u, const char* t, uint32_t length, uint32_t isCdata) {
    Recorder* r = of(u);
    r->chars += (isCdata != 0 ? "C" : "") + r->text(t, length);
    return 0;
  }
  static uint32_t onComment(void* u, const char* t, uint32_t length) {
    Recorder* r = of(u);
    r->flush();
    r->out += "comment " + r->text(t, length) + "\n";
    return 0;
  }
  static uint32_t onInstruction(void* u, const char* target, uint32_t targetLength, const char* data,
                                uint32_t dataLength) {
    Recorder* r = of(u);
    r->flush();
    r->out += "pi " + r->text(target, targetLength) + r->text(data, dataLength) + "\n";
    return 0;
  }
  static uint32_t onDecl(void* u, const char* version, uint32_t versionLength, const char* encoding,
                         uint32_t encodingLength, const char* standalone, uint32_t standaloneLength, const char* actual,
                         uint32_t actualLength) {
    Recorder* r = of(u);
    r->out += "decl " + r->text(version, versionLength) + r->text(encoding, encodingLength) +
              r->text(standalone, standaloneLength) + r->text(actual, actualLength) + "\n";
    return 0;
  }
};

class Utf8Delivery : public ModuleFixture {
 protected:
  Utf8Delivery() : ModuleFixture(true, "UTF-8") {}

  // The trace of `document` fed in the pieces of `split`, ending with the parse's status.
  std::string trace(uint32_t flags, std::string_view document, const Split& split) {
    ParserCallback document_[DOCUMENT_CALLBACK_COUNT] = {};
    ParserCallback prolog[PROLOG_CALLBACK_COUNT] = {};
    setCallback<DOC_START_ELEMENT>(document_, &Recorder::onStart);
    setCallback<DOC_END_ELEMENT>(document_, &Recorder::onEnd);
    setCallback<DOC_CHARACTERS>(document_, &Recorder::onCharacters);
    setCallback<DOC_COMMENT>(document_, &Recorder::onComment);
    setCallback<DOC_PROCESSING_INSTRUCTION>(document_, &Recorder::onInstruction);
    setCallback<DOC_XML_DECL>(document_, &Recorder::onDecl);
    setCallback<PROLOG_COMMENT>(prolog, &Recorder::onComment);
    setCallback<PROLOG_PROCESSING_INSTRUCTION>(prolog, &Recorder::onInstruction);
    Recorder r;
    r.wide = (flags & PARSE_WIDE_TEXT) != 0;
    ParserOptions o{};
    o.userData = &r;
    o.flags = flags;
    o.documentCallbacks = document_;
    o.prologCallbacks = prolog;
    XmlParser* p = createParser(&o);
    if (p == nullptr) return "no parser";
    r.parser = p;
    uint32_t status = 0;
    size_t at = 0;
    for (size_t i = 0; i < split.size(); ++i) {
      std::string piece(document.substr(at, split[i]));   // a copy of its own: nothing may keep the caller's bytes
      at += split[i];
      status = ops(p).parse(p, reinterpret_cast<const uint8_t*>(piece.data()), static_cast<uint32_t>(piece.size()),
                            i + 1 == split.size() ? 1 : 0);
      if (status != 0 && !isEndOfData(status)) break;
    }
    r.flush();
    destroyParser(p);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", status & 0x803FFFFFu);
    return r.out + "status " + hex;
  }
};

std::string utf16le(std::u32string_view text) {
  std::string out = "\xFF\xFE";
  for (char32_t c : text) {
    auto unit = [&out](uint32_t u) {
      out.push_back(static_cast<char>(u & 0xFF));
      out.push_back(static_cast<char>(u >> 8));
    };
    if (c > 0xFFFF) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

std::string ucs4be(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((c >> shift) & 0xFF));
  }
  return out;
}

struct Case {
  const char* name;
  uint32_t flags;
  std::string input;
  uint32_t want;           // the parse's status, masked
  std::string fragments;   // texts the UTF-8 trace must hold, '|' between them
};

const std::string LONG_ASCII(40, 'a');

std::vector<Case> cases() {
  const uint32_t NS = PARSE_NAMESPACES | PARSE_ELEMENT_PATH;
  return {
      {"ascii", NS, "<?xml version='1.0' standalone='yes'?><a b='c'>text &amp; more</a>", 0,
       "decl [1.0]~[yes][UTF-8]|[text & more]"},
      {"two_byte", 0, utf8(U"<a v='éü'>ß à ÿ</a>"), 0, utf8(U"[éü]|[ß à ÿ]")},
      {"three_byte", 0, utf8(U"<a>中文 € ﬁ</a>"), 0, utf8(U"[中文 € ﬁ]")},
      {"four_byte", 0, utf8(U"<a t='😀'>𝄞 𐍈 😀</a>"), 0, utf8(U"[😀]|[𝄞 𐍈 😀]")},
      // Stretches of ASCII longer than the sixteen-byte lanes between other characters, in text and values
      // (a TAB in a value becomes a blank, in the lane as outside it).
      {"lanes", 0,
       utf8(U"<a v='") + LONG_ASCII + "\t" + LONG_ASCII + utf8(U"é\t") + LONG_ASCII + "'>" + LONG_ASCII +
           utf8(U"中") + LONG_ASCII + "\n" + LONG_ASCII + utf8(U"😀") + "</a>",
       0, "[" + LONG_ASCII + " " + LONG_ASCII + utf8(U"é ") + LONG_ASCII + "]"},
      {"names", NS, utf8(U"<café xmlns:ñ='urn:x'><ñ:élan ñ:äb='1' 中='2'/><Ωμέγα/></café>"), 0,
       utf8(U"[café]|[élan]|[äb]|[中]|[Ωμέγα]|path=[/café/ñ:élan]|self=[ñ][urn:x][élan]|parent=~~[café]")},
      {"names_without_namespaces", PARSE_ELEMENT_PATH, utf8(U"<ñ:café><a:é/></ñ:café>"), 0,
       utf8(U"[ñ:café]|path=[/ñ:café/a:é]")},
      {"namespace_names", NS,
       utf8(U"<p:a xmlns:p='urn:ü:中' xmlns='http://例え.jp/😀'><b p:c='d'/></p:a>"), 0,
       utf8(U"start [urn:ü:中][a]|start [http://例え.jp/😀][b]|@[p][urn:ü:中][c]=[d]")},
      // The prefix xml is bound from the start to its namespace name, a shared constant.
      {"xml_prefix", NS, utf8(U"<a xml:lang='ü'/>"), 0, "[xml][http://www.w3.org/XML/1998/namespace][lang]"},
      {"attribute_values", 0, utf8(U"<a v='é&#x1F600;&#233;\t\nx' w=\"&lt;中&amp;&quot;\"/>"), 0,
       utf8(U"[é😀é  x]|[<中&\"]")},
      {"references", 0, "<a>&#x10000;&#xE9;&#x4E2D;&#65;</a>", 0, utf8(U"[𐀀é中A]")},
      {"comments_pis_cdata", 0, utf8(U"<?pï dätä?><!--cömment 😀--><a><![CDATA[中<>]]><?t 𝄞?><!--é--></a>"), 0,
       utf8(U"pi [pï][dätä]|comment [cömment 😀]|C[中<>]|pi [t][𝄞]|comment [é]")},
      // End tags compare exactly: characters that a single-byte page would map alike stay apart.
      {"end_tag_differs", 0, utf8(U"<a中></a席>"), PX_END_TAG_MISMATCH, utf8(U"[a中]")},
      {"end_tag_differs_in_the_last_byte", NS, utf8(U"<aé></aè>"), PX_END_TAG_MISMATCH, ""},
      {"end_tag_matches", NS, utf8(U"<ñ:a中 xmlns:ñ='u'></ñ:a中>"), 0, utf8(U"end [u][a中]")},
      // Other input encodings, delivered in UTF-8 all the same.
      {"latin1_input", 0, "<?xml version='1.0' encoding='ISO-8859-1'?><a v='\xE9'>\xFC\xDF</a>", 0,
       utf8(U"[é]|[üß]|[ISO-8859-1]")},
      {"utf16_input", NS, utf16le(U"<a xmlns:p='urn:ü'><p:b>中😀x</p:b></a>"), 0, utf8(U"[urn:ü][b]|[中😀x]")},
      {"ucs4_input", 0, ucs4be(U"<a é='ü'>😀</a>"), 0, utf8(U"[é]=[ü]|[😀]")},
      // Strict checking compares namespace names with its own constants in the same form.
      {"strict_xmlns_name", NS | PARSE_STRICT, "<a xmlns:p='http://www.w3.org/2000/xmlns/'/>",
       PX_XMLNS_BINDING_RESERVED, ""},
  };
}

TEST_F(Utf8Delivery, EqualsTheUtf16DeliveryConvertedAtEveryChunking) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::string whole = trace(c.flags, c.input, {c.input.size()});
    char want[16];
    std::snprintf(want, sizeof want, "%08X", c.want);
    EXPECT_NE(whole.find(std::string("status ") + want), std::string::npos) << whole;
    size_t from = 0;
    while (from <= c.fragments.size() && !c.fragments.empty()) {
      size_t bar = c.fragments.find('|', from);
      std::string fragment = c.fragments.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
      EXPECT_NE(whole.find(fragment), std::string::npos) << "missing " << fragment << " in\n" << whole;
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
    for (const Split& split : splitsOf(c.input.size(), 0)) {
      SCOPED_TRACE(describe(split));
      std::string utf8Form = trace(c.flags, c.input, split);
      ASSERT_EQ(utf8Form, whole);
      ASSERT_EQ(trace(c.flags | PARSE_WIDE_TEXT, c.input, split), utf8Form);
    }
  }
}

// The UTF-8 form grows the text buffer like the others: out of memory at any point of a parse whose text and
// values outgrow the first buffer, one character at a time and in runs, fails cleanly and leaves nothing.
TEST_F(Utf8Delivery, OutOfMemoryAtEveryPointLeavesNothing) {
  std::string value, text;
  for (int i = 0; i < 300; ++i) value += utf8(U"aé中😀");
  for (int i = 0; i < 300; ++i) text += LONG_ASCII + utf8(U"ü&#x1F600;");
  std::string document = "<r xmlns:p='urn:\u00FC'><p:e v='" + value + "'>" + text + "</p:e></r>";
  ParserOptions o{};
  o.flags = PARSE_NAMESPACES | PARSE_ELEMENT_PATH;
  OomSweep sweep;
  sweep.run = [&] {
    XmlParser* p = nullptr;
    uint32_t status = factory_->createParser(factory_, &o, &p);
    if (status != 0) return status;
    status = ops(p).parse(p, reinterpret_cast<const uint8_t*>(document.data()),
                          static_cast<uint32_t>(document.size()), 1);
    EXPECT_EQ(ops(p).destroy(p), 0u);
    return status;
  };
  EXPECT_GT(sweepOutOfMemory(host_.host(), sweep), 5u);
}

// The shared constants of a UTF-8 session are its UTF-8: the escaping routines and the declaration's values use
// them as they stand.
TEST_F(Utf8Delivery, EscapingWorksOnUtf8Text) {
  XmlParser* p = createParser(nullptr);
  ASSERT_NE(p, nullptr);
  std::string text = utf8(U"é<中>&😀");
  char out[64];
  uint32_t length = sizeof out;
  ASSERT_EQ(ops(p).escapeText(p, text.data(), static_cast<uint32_t>(text.size()), out, &length), 0u);
  EXPECT_EQ(std::string(out, length), utf8(U"é&lt;中&gt;&amp;😀"));
}

}  // namespace
