// Names, namespace bindings and the element tree of the parser, driven directly on parsers from the factory:
// the name reader cut at every position, binding and resolution, scope ends, the lifetime of borrowed names,
// the element queries and path, documents of a million elements, and out-of-memory sweeps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/shared_state.h"
#include "host/tracker/tracker_frame.h"
#include "support/module_fixture.h"
#include "support/oom_sweep.h"
#include "support/test_host.h"
#include "support/utf8.h"
#include "xml/engine/names.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "xml/engine/tree.h"
#include "xml/input/input_state.h"
#include "xml/input/reader.h"
#include "zeb/status.h"

namespace {

// Under the sanitizers every pool block is its own tracked allocation, which costs ten times the pool's own work;
// the sizes stay large enough that quadratic work would not finish.
#ifdef ZEB_SANITIZER_BUILD
constexpr uint32_t DEEP_LEVELS = 100000;
constexpr uint32_t SIBLINGS = 200000;
#else
constexpr uint32_t DEEP_LEVELS = 1000000;
constexpr uint32_t SIBLINGS = 1000000;
#endif

// The parser's internal text form of `text`: UTF-16 big-endian, or one byte per character in the session
// encoding (Windows-1252; the tests use only characters it holds at their own code).
std::string internal(std::u32string_view text, bool wide) {
  std::string out;
  for (char32_t c : text) {
    uint32_t v = c;
    if (!wide) {
      EXPECT_TRUE(v < 0x80 || (v >= 0xA0 && v < 0x100)) << "not in the session encoding";
      out.push_back(static_cast<char>(v));
    } else if (v < 0x10000) {
      out.push_back(static_cast<char>(v >> 8));
      out.push_back(static_cast<char>(v));
    } else {
      uint32_t high = 0xD800 + ((v - 0x10000) >> 10), low = 0xDC00 + ((v - 0x10000) & 0x3FF);
      for (uint32_t u : {high, low}) {
        out.push_back(static_cast<char>(u >> 8));
        out.push_back(static_cast<char>(u));
      }
    }
  }
  return out;
}

std::u32string widen(std::string_view ascii) { return std::u32string(ascii.begin(), ascii.end()); }

std::string text(const char* data, uint32_t length) {
  return data == nullptr ? std::string() : std::string(data, length);
}

size_t arenaBlocks(const XmlParser* p) {
  size_t count = 0;
  for (const TreeBlock* b = p->treeBlocks; b != nullptr; b = b->next) ++count;
  return count;
}

// What the element queries report, with every field filled with garbage first so zeroing shows.
struct Info {
  uint32_t status = 0;
  const char* prefix = reinterpret_cast<const char*>(1);
  uint32_t prefixLength = 7;
  const char* namespaceName = reinterpret_cast<const char*>(1);
  uint32_t namespaceNameLength = 7;
  const char* localName = reinterpret_cast<const char*>(1);
  uint32_t localLength = 7;
  uint32_t isEmpty = 7;
  uint32_t isRoot = 7;
  uint32_t count = 7;
  uint32_t count2 = 7;
  AttributeRecord** attributes = reinterpret_cast<AttributeRecord**>(1);

  bool allZero() const {
    return prefix == nullptr && prefixLength == 0 && namespaceName == nullptr && namespaceNameLength == 0 &&
           localName == nullptr && localLength == 0 && isEmpty == 0 && isRoot == 0 && count == 0 && count2 == 0 &&
           attributes == nullptr;
  }
  std::string local() const { return text(localName, localLength); }
  std::string ns() const { return text(namespaceName, namespaceNameLength); }
  const AttributeRecord* attribute(uint32_t i) const { return attributes[i]; }
};

using QueryFn = uint32_t (*)(XmlParser*, const char**, uint32_t*, const char**, uint32_t*, const char**, uint32_t*,
                             uint32_t*, uint32_t*, uint32_t*, uint32_t*, AttributeRecord***) noexcept;

Info query(QueryFn fn, XmlParser* p) {
  Info i;
  i.status = fn(p, &i.prefix, &i.prefixLength, &i.namespaceName, &i.namespaceNameLength, &i.localName,
                &i.localLength, &i.isEmpty, &i.isRoot, &i.count, &i.count2, &i.attributes);
  return i;
}

struct EndEvent {
  std::string namespaceName;
  std::string localName;
  uint32_t isRoot;
  bool operator==(const EndEvent&) const = default;
};

struct Recorder {
  std::vector<EndEvent> ends;
  uint32_t answer = 0;   // what onEndElement returns
};

uint32_t recordEnd(void* userData, const char* ns, uint32_t nsLength, const char* local, uint32_t localLength,
                   uint32_t isRoot) {
  auto* r = static_cast<Recorder*>(userData);
  r->ends.push_back({text(ns, nsLength), text(local, localLength), isRoot});
  return r->answer;
}

// ---------------------------------------------------------------------------------------------
// Fixture: a host with the module built in, and parsers from its factory whose name and tree routines the
// tests call directly.

const struct EndTable {
  ParserCallback document[DOCUMENT_CALLBACK_COUNT] = {};
  EndTable() { setCallback<DOC_END_ELEMENT>(document, &recordEnd); }
} END_TABLE;

class Names : public ModuleFixture {
 protected:
  explicit Names(bool poolDebug = true) : ModuleFixture(poolDebug) {}

  // Reading UTF-8, with onEndElement going to recorder_.
  XmlParser* newParser(uint32_t flags) {
    ParserOptions o{};
    o.userData = &recorder_;
    o.flags = flags;
    o.inputEncoding = ENC_UTF8;
    o.documentCallbacks = END_TABLE.document;
    return createParser(&o);
  }

  // Feeds a chunk kept alive by the fixture (the reader reads it during later nextChar calls).
  uint32_t feed(XmlParser* p, std::string bytes, bool final = false) {
    chunks_.push_back(std::move(bytes));
    const std::string& c = chunks_.back();
    return feedChunk(p, reinterpret_cast<const uint8_t*>(c.data()), static_cast<uint32_t>(c.size()), final ? 1 : 0);
  }

  // Splits like readName does (at the last colon, with namespaces only) and starts the pending element. The
  // names are temporaries: the tree must keep copies of its own.
  uint32_t begin(XmlParser* p, std::string_view name) {
    auto [prefix, local] = split(p, name);
    return beginElement(p, prefix.empty() ? nullptr : prefix.data(), static_cast<uint32_t>(prefix.size()),
                        local.data(), static_cast<uint32_t>(local.size()));
  }

  uint32_t attribute(XmlParser* p, std::string_view name, std::string_view value) {
    auto [prefix, local] = split(p, name);
    AttributeRecord* a = nullptr;
    uint32_t status = addAttribute(p, prefix.empty() ? nullptr : prefix.data(), static_cast<uint32_t>(prefix.size()),
                                   local.data(), static_cast<uint32_t>(local.size()), &a);
    if (status == 0) status = appendAttributeValue(p, a, value.data(), static_cast<uint32_t>(value.size()));
    if (status == 0) status = finishAttributeValue(p, a);
    return status;
  }

  std::pair<std::string, std::string> split(XmlParser* p, std::string_view name) {
    bool wide = (p->flags & PARSE_WIDE_TEXT) != 0;
    size_t colon = (p->flags & PARSE_NAMESPACES) != 0 ? name.rfind(':') : std::string_view::npos;
    if (colon == std::string_view::npos) return {"", internal(widen(name), wide)};
    return {internal(widen(name.substr(0, colon)), wide), internal(widen(name.substr(colon + 1)), wide)};
  }

  // Plays a sequence of tags written like "<a x='1'><b/></a>" (ASCII names and values, no text between) through
  // the start-tag and end-tag routines, as the scanner will; `onStart` runs where onStartElement would.
  // Returns the first status other than 0.
  uint32_t play(XmlParser* p, std::string_view tags, const std::function<void(XmlParser*)>& onStart = {}) {
    bool wide = (p->flags & PARSE_WIDE_TEXT) != 0;
    size_t at = 0;
    auto word = [&](std::string_view stops) {
      size_t start = at;
      while (at < tags.size() && stops.find(tags[at]) == std::string_view::npos) ++at;
      return tags.substr(start, at - start);
    };
    while (at < tags.size()) {
      EXPECT_EQ(tags[at], '<');
      ++at;
      if (tags[at] == '/') {
        ++at;
        word(">");
        ++at;
        uint32_t status = endElement(p);
        if (status != 0) return status;
        continue;
      }
      uint32_t status = begin(p, word(" />"));
      while (status == 0 && tags[at] == ' ') {
        ++at;
        std::string_view name = word("=");
        at += 2;   // ="
        std::string_view value = word("'");
        ++at;
        status = attribute(p, name, internal(widen(value), wide));
      }
      if (status != 0) return status;
      bool empty = tags[at] == '/';
      at += empty ? 2 : 1;
      p->pendingElement->isEmpty = empty ? 1 : 0;
      status = finishStartTag(p);
      if (status != 0) return status;
      if (onStart) onStart(p);
      if (empty) {
        status = endElement(p);
        if (status != 0) return status;
      }
    }
    return 0;
  }

  std::string path(XmlParser* p) {
    const char* t = nullptr;
    uint32_t length = 99;
    EXPECT_EQ(getElementPath(p, &t, &length), 0u);
    EXPECT_NE(t, nullptr);
    if (t == nullptr) return "<null>";
    uint32_t unit = (p->flags & PARSE_WIDE_TEXT) != 0 ? 2 : 1;
    for (uint32_t i = 0; i < unit; ++i) EXPECT_EQ(t[length + i], '\0') << "not NUL-terminated";
    return std::string(t, length);
  }

  std::string resolved(XmlParser* p, std::string_view prefix, uint32_t* status = nullptr) {
    const char* name = nullptr;
    uint32_t length = 0;
    std::string form = internal(widen(prefix), (p->flags & PARSE_WIDE_TEXT) != 0);
    uint32_t s = resolvePrefix(p, form.data(), static_cast<uint32_t>(form.size()), &name, &length);
    if (status != nullptr) *status = s;
    return text(name, length);
  }

  std::string form(XmlParser* p, std::string_view ascii) {
    return internal(widen(ascii), (p->flags & PARSE_WIDE_TEXT) != 0);
  }

  std::deque<std::string> chunks_;
  Recorder recorder_;
};

constexpr uint32_t NS = PARSE_NAMESPACES;
constexpr uint32_t WIDE = PARSE_WIDE_TEXT;
constexpr uint32_t PATH = PARSE_ELEMENT_PATH;
constexpr uint32_t KEEP = PARSE_KEEP_LAST_SCOPE;

// ---------------------------------------------------------------------------------------------
// readName

TEST_F(Names, NamesReadWholeAndCutAtEveryByteGiveTheSameParts) {
  struct Case {
    const char* name;
    std::u32string input;    // the name and the character after it
    uint32_t flags;
    std::u32string prefix;
    std::u32string local;
  };
  const Case cases[] = {
      {"plain", U"abc ", NS, U"", U"abc"},
      {"prefixed", U"p:abc>", NS, U"p", U"abc"},
      {"colon kept without namespaces", U"p:abc=", 0, U"", U"p:abc"},
      {"colon may start a name without namespaces", U":a ", 0, U"", U":a"},
      {"several colons without namespaces", U"a:b::c/", 0, U"", U"a:b::c"},
      {"underscore start, digits, dot, hyphen", U"_x1.-y ", NS, U"", U"_x1.-y"},
      {"Latin-1 letter and middle dot", U"\u00E9t\u00E9\u00B7x ", NS, U"", U"\u00E9t\u00E9\u00B7x"},
      {"ideographic start", U"\u4E00\u4E01:\u4E02 ", NS | WIDE, U"\u4E00\u4E01", U"\u4E02"},
      {"combining mark inside", U"a\u0301b ", NS | WIDE, U"", U"a\u0301b"},
      {"wide prefixed", U"xs:element>", NS | WIDE, U"xs", U"element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool wide = (c.flags & WIDE) != 0;
    std::string bytes = utf8(c.input);
    char32_t after = c.input.back();
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      XmlParser* p = newParser(c.flags);
      const char* local = nullptr;
      const char* prefix = nullptr;
      uint32_t localLength = 0, prefixLength = 0;
      uint32_t status = ZEB_END_OF_DATA;
      if (cut != 0) {
        feed(p, bytes.substr(0, cut));
        status = readName(p, &local, &localLength, &prefix, &prefixLength);
      }
      if (cut != bytes.size()) {
        ASSERT_EQ(status, ZEB_END_OF_DATA);
        EXPECT_EQ(local, nullptr);
        feed(p, bytes.substr(cut));
        status = readName(p, &local, &localLength, &prefix, &prefixLength);
      }
      ASSERT_EQ(status, 0u);
      EXPECT_EQ(text(prefix, prefixLength), internal(c.prefix, wide));
      EXPECT_EQ(text(local, localLength), internal(c.local, wide));
      EXPECT_EQ(prefix == nullptr, c.prefix.empty()) << "an empty prefix is null";
      EXPECT_EQ(local == nullptr, c.local.empty()) << "an empty local name is null";
      // Nothing was copied: the parts lie in the text buffer, the local name right behind the prefix.
      if (prefix != nullptr) { EXPECT_EQ(prefix, p->textBuffer); }
      if (local != nullptr) { EXPECT_EQ(local, p->textBuffer + prefixLength); }
      EXPECT_EQ(p->textLength, 0u);
      EXPECT_EQ(p->colonOffset, 0u);
      // The character after the name was given back.
      uint32_t ch = 0, charClass = 0;
      EXPECT_EQ(p->input->nextChar(p, &ch, &charClass), 0u);
      EXPECT_EQ(ch, static_cast<uint32_t>(after));
      destroyParser(p);
    }
  }
}

// With namespaces a name that no prefix and local part give back is refused once read, however it is cut, and
// the reader is ready for what follows it.
TEST_F(Names, AQualifiedNameWithMoreThanOneColonOrNoLocalPartIsRefused) {
  for (std::u32string input : {U"p::a>", U"a:b:c/", U"a: ", U"a:\u4E00:b ", U"a::>", U"a:b:="}) {
    std::string bytes = utf8(input);
    char32_t after = input.back();
    for (size_t cut = 1; cut <= bytes.size(); ++cut) {
      SCOPED_TRACE(utf8(input) + " cut at " + std::to_string(cut));
      XmlParser* p = newParser(NS | WIDE);
      const char* local = nullptr;
      const char* prefix = nullptr;
      uint32_t localLength = 9, prefixLength = 9;
      feed(p, bytes.substr(0, cut));
      uint32_t status = readName(p, &local, &localLength, &prefix, &prefixLength);
      if (cut != bytes.size()) {
        ASSERT_EQ(status, ZEB_END_OF_DATA);
        feed(p, bytes.substr(cut));
        status = readName(p, &local, &localLength, &prefix, &prefixLength);
      }
      EXPECT_EQ(status, PX_QNAME_MALFORMED);
      EXPECT_EQ(local, nullptr);
      EXPECT_EQ(prefix, nullptr);
      EXPECT_EQ(p->textLength, 0u);
      EXPECT_EQ(p->colonOffset, 0u);
      uint32_t ch = 0, charClass = 0;
      EXPECT_EQ(p->input->nextChar(p, &ch, &charClass), 0u);
      EXPECT_EQ(ch, static_cast<uint32_t>(after));
      destroyParser(p);
    }
  }
}

TEST_F(Names, ACharacterThatCannotStartANameIsGivenBack) {
  struct Case {
    const char* name;
    std::u32string input;
    uint32_t flags;
  };
  const Case cases[] = {
      {"digit", U"1a", NS},
      {"hyphen", U"-a", 0},
      {"dot", U".a", 0},
      {"colon with namespaces", U":a", NS},
      {"extender", U"\u00B7a", 0},
      {"combining mark", U"\u0301a", WIDE},
      {"digit of another script", U"\u0661a", WIDE},
      {"blank", U" a", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlParser* p = newParser(c.flags);
    feed(p, utf8(c.input));
    const char* local = nullptr;
    const char* prefix = nullptr;
    uint32_t localLength = 9, prefixLength = 9;
    EXPECT_EQ(readName(p, &local, &localLength, &prefix, &prefixLength), PX_NAME_EXPECTED);
    EXPECT_EQ(local, nullptr);
    EXPECT_EQ(localLength, 0u);
    EXPECT_EQ(p->textLength, 0u);
    uint32_t ch = 0, charClass = 0;
    EXPECT_EQ(p->input->nextChar(p, &ch, &charClass), 0u);
    EXPECT_EQ(ch, static_cast<uint32_t>(c.input[0]));
  }
}

TEST_F(Names, ANameLongerThanTheTextBufferIsReadWhole) {
  XmlParser* p = newParser(NS);
  std::string name = "p:" + std::string(5000, 'n');
  feed(p, name + " ");
  const char* local = nullptr;
  const char* prefix = nullptr;
  uint32_t localLength = 0, prefixLength = 0;
  ASSERT_EQ(readName(p, &local, &localLength, &prefix, &prefixLength), 0u);
  EXPECT_EQ(text(prefix, prefixLength), "p");
  EXPECT_EQ(text(local, localLength), std::string(5000, 'n'));
}

// ---------------------------------------------------------------------------------------------
// Bindings and resolution

TEST_F(Names, StartTagsBindAndResolvePrefixes) {
  const std::string xmlNs = "http://www.w3.org/XML/1998/namespace";
  struct Case {
    const char* name;
    const char* tags;
    uint32_t flags;
    uint32_t want;            // status of the whole sequence
    const char* element;      // the current element's namespace name at the end (ASCII); null: none
    const char* attribute;    // its first attribute's namespace name; null: none (or no check)
  };
  const Case cases[] = {
      {"declaration after its use applies to the whole tag", "<a p:x='1' xmlns:p='urn:u'>", NS, 0, nullptr, "urn:u"},
      {"prefix declared twice on one element", "<a xmlns:p='u1' xmlns:p='u2'>", NS, PX_PREFIX_REDECLARED, nullptr,
       nullptr},
      {"default declared twice on one element", "<a xmlns='u1' xmlns='u2'>", NS, PX_PREFIX_REDECLARED, nullptr,
       nullptr},
      {"inner element shadows the outer binding", "<a xmlns:p='u1'><p:b xmlns:p='u2' p:y='v'>", NS, 0, "u2", "u2"},
      {"outer binding reaches the child", "<a xmlns:p='u1'><p:b p:y='v'>", NS, 0, "u1", "u1"},
      {"unbound element prefix", "<x:a>", NS, PX_PREFIX_UNBOUND, nullptr, nullptr},
      {"unbound attribute prefix", "<a x:b='1'>", NS, PX_PREFIX_UNBOUND, nullptr, nullptr},
      {"without namespaces a colon is part of the name", "<x:a x:b='1'>", 0, 0, nullptr, nullptr},
      {"xml is pre-bound", "<xml:a xml:lang='en'>", NS, 0, xmlNs.c_str(), xmlNs.c_str()},
      {"xml is pre-bound in the wide form", "<xml:a xml:lang='en'>", NS | WIDE, 0, xmlNs.c_str(), xmlNs.c_str()},
      {"xml may be declared again on an element", "<a xmlns:xml='http://www.w3.org/XML/1998/namespace'>", NS, 0,
       nullptr, nullptr},
      {"default namespace reaches unprefixed elements", "<a xmlns='u'><b>", NS, 0, "u", nullptr},
      {"unprefixed attributes get no namespace", "<a xmlns='u' c='1'>", NS, 0, "u", nullptr},
      {"an empty default undeclares it", "<a xmlns='u'><b xmlns=''>", NS, 0, nullptr, nullptr},
      {"sibling scopes do not see each other", "<r><a xmlns:p='u'/><p:b>", NS, PX_PREFIX_UNBOUND, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlParser* p = newParser(c.flags);
    ASSERT_EQ(play(p, c.tags), c.want);
    if (c.want != 0) continue;
    Info self = query(&getSelfInfo, p);
    ASSERT_EQ(self.status, 0u);
    EXPECT_EQ(self.ns(), c.element != nullptr ? form(p, c.element) : "");
    EXPECT_EQ(self.namespaceName == nullptr, c.element == nullptr);
    // xmlns declarations and unprefixed attributes carry no namespace name; the first other attribute has
    // c.attribute.
    bool checked = false;
    for (uint32_t i = 0; i < self.count; ++i) {
      const AttributeRecord* a = self.attribute(i);
      bool declaration = text(a->prefix, a->prefixLength) == form(p, "xmlns") ||
                         (a->prefix == nullptr && text(a->localName, a->localNameLength) == form(p, "xmlns"));
      if (!declaration && !checked && c.attribute != nullptr) {
        checked = true;
        EXPECT_EQ(text(a->namespaceName, a->namespaceNameLength), form(p, c.attribute));
      }
      if (declaration || a->prefix == nullptr) { EXPECT_EQ(a->namespaceName, nullptr) << "attribute " << i; }
    }
    EXPECT_EQ(checked, c.attribute != nullptr);
  }
}

TEST_F(Names, WithoutNamespacesTheWholeNameIsLocalAndNothingIsResolved) {
  XmlParser* p = newParser(0);
  ASSERT_EQ(play(p, "<x:a xmlns:x='u' x:b='1'>"), 0u);
  Info self = query(&getSelfInfo, p);
  EXPECT_EQ(self.local(), "x:a");
  EXPECT_EQ(self.prefix, nullptr);
  EXPECT_EQ(self.namespaceName, nullptr);
  EXPECT_EQ(text(self.attribute(1)->localName, self.attribute(1)->localNameLength), "x:b");
  EXPECT_EQ(p->bindings, nullptr);
}

TEST_F(Names, DeclarationAgainstAMarkAndAgainstEveryBinding) {
  XmlParser* p = newParser(NS);
  NamespaceBinding* mark = p->bindings;   // the xml binding
  ASSERT_EQ(declarePrefix(p, "a", 1, "u1", 2, mark), 0u);
  EXPECT_EQ(declarePrefix(p, "a", 1, "u2", 2, mark), PX_PREFIX_REDECLARED);
  NamespaceBinding* inner = p->bindings;
  ASSERT_EQ(declarePrefix(p, "a", 1, "u3", 2, inner), 0u) << "a new scope may shadow";
  EXPECT_EQ(resolved(p, "a"), "u3");
  // A null mark compares with every binding, the pre-bound xml included.
  EXPECT_EQ(declarePrefix(p, "a", 1, "u4", 2, nullptr), PX_PREFIX_REDECLARED);
  EXPECT_EQ(declarePrefix(p, "xml", 3, "u5", 2, nullptr), PX_PREFIX_REDECLARED);
  ASSERT_EQ(declarePrefix(p, "b", 1, "", 0, nullptr), 0u) << "an empty namespace name is allowed";
  uint32_t status = 1;
  EXPECT_EQ(resolved(p, "b", &status), "");
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(resolved(p, "", &status), "");
  EXPECT_EQ(status, 0u) << "the empty prefix needs no binding";
  resolved(p, "c", &status);
  EXPECT_EQ(status, PX_PREFIX_UNBOUND);
  popBindings(p, &p->bindings, inner, 0);
  EXPECT_EQ(resolved(p, "a"), "u1");
  popBindings(p, &p->bindings, mark, 0);
  resolved(p, "a", &status);
  EXPECT_EQ(status, PX_PREFIX_UNBOUND);
  EXPECT_EQ(p->bindingDepth, 1u);
}

TEST_F(Names, ManyPrefixesSurviveIndexGrowthAndRemovalInAnyOrder) {
  // Enough prefixes to double the index several times, removed by scopes in an order that exercises the
  // backward shift of colliding entries.
  XmlParser* p = newParser(NS);
  constexpr int scopes = 40, perScope = 25;
  std::vector<NamespaceBinding*> marks;
  for (int s = 0; s < scopes; ++s) {
    marks.push_back(p->bindings);
    for (int k = 0; k < perScope; ++k) {
      std::string prefix = "p" + std::to_string((s * 7 + k * 13) % 300);
      std::string name = "u" + std::to_string(s);
      uint32_t status = declarePrefix(p, prefix.data(), static_cast<uint32_t>(prefix.size()), name.data(),
                                      static_cast<uint32_t>(name.size()), marks.back());
      ASSERT_TRUE(status == 0 || status == PX_PREFIX_REDECLARED);
    }
  }
  // Every prefix resolves to the innermost scope that declared it, after every scope end.
  for (int s = scopes; s-- > 0;) {
    for (int q = 0; q < 300; ++q) {
      std::string want;
      for (int t = 0; t <= s && want.empty(); ++t) {
        int scope = s - t;
        for (int k = 0; k < perScope; ++k) {
          if ((scope * 7 + k * 13) % 300 == q) want = "u" + std::to_string(scope);
        }
      }
      uint32_t status = 0;
      std::string got = resolved(p, "p" + std::to_string(q), &status);
      ASSERT_EQ(got, want) << "prefix p" << q << " in scope " << s;
      ASSERT_EQ(status, want.empty() ? PX_PREFIX_UNBOUND : 0u);
    }
    popBindings(p, &p->bindings, marks[s], 0);
  }
  EXPECT_EQ(p->bindingIndexCount, 1u) << "only xml is left";
}

TEST_F(Names, ScopesEndWithTheirElementOrWithTheNextEndTag) {
  struct Case {
    const char* name;
    uint32_t flags;
    bool retained;   // a's binding retired (alive, not resolvable) after </a>
  };
  const Case cases[] = {{"freed at the end", NS, false}, {"kept until the next end tag", NS | KEEP, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlParser* p = newParser(c.flags);
    ASSERT_EQ(play(p, "<r><a xmlns:p='u1'></a>"), 0u);
    uint32_t status = 0;
    resolved(p, "p", &status);
    EXPECT_EQ(status, PX_PREFIX_UNBOUND) << "out of scope after </a>";
    ASSERT_EQ(p->retiredBindings != nullptr, c.retained);
    if (c.retained) { EXPECT_EQ(text(p->retiredBindings->namespaceName, 2), "u1"); }
    // The next end (of an empty element) frees them and retires its own.
    ASSERT_EQ(play(p, "<b xmlns:q='u2'/>"), 0u);
    if (c.retained) {
      ASSERT_NE(p->retiredBindings, nullptr);
      EXPECT_EQ(text(p->retiredBindings->prefix, 1), "q");
      EXPECT_EQ(p->retiredBindings->next, nullptr);
    }
    ASSERT_EQ(play(p, "</r>"), 0u);
    EXPECT_EQ(p->retiredBindings, nullptr) << "r declared nothing";
    EXPECT_EQ(p->bindingDepth, 1u);
  }
}

TEST_F(Names, NamesOfEndedElementsAndAttributesStayValidUntilReset) {
  // Under the asan preset every pool block is its own allocation, so reading a freed namespace name fails.
  for (uint32_t flags : {NS, NS | KEEP, NS | WIDE}) {
    SCOPED_TRACE(flags);
    XmlParser* p = newParser(flags);
    std::vector<std::string> seen;
    ASSERT_EQ(play(p, "<r><p:a xmlns:p='urn:one' p:x='v'/><q:b xmlns:q='urn:two'></q:b><c/><d/>",
                   [&](XmlParser* parser) {
                     Info older = query(&getOlderSiblingInfo, parser);
                     if (older.status == 0) seen.push_back(older.ns());
                   }),
              0u);
    EXPECT_EQ(seen, (std::vector<std::string>{form(p, "urn:one"), form(p, "urn:two"), ""}));
    Info a = query(&getSelfInfo, p);   // r
    ASSERT_EQ(a.status, 0u);
    const ElementRecord* first = p->rootElement->firstChild;
    EXPECT_EQ(text(first->namespaceName, first->namespaceNameLength), form(p, "urn:one"));
    const AttributeRecord* x = first->attributes[1];
    EXPECT_EQ(text(x->namespaceName, x->namespaceNameLength), form(p, "urn:one"));
    EXPECT_EQ(text(x->value, x->valueLength), form(p, "v"));
    EXPECT_EQ(text(first->nextSibling->namespaceName, first->nextSibling->namespaceNameLength), form(p, "urn:two"));
  }
}

TEST_F(Names, ABindingNobodyBorrowedIsFreedWhenItsScopeEnds) {
  XmlParser* p = newParser(NS);
  ASSERT_EQ(play(p, "<r><a xmlns:p='u'/>"), 0u);   // the scratch buffers exist from here on
  ZebMemoryStats before = host_.memory();
  size_t arenaBefore = arenaBlocks(p);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(play(p, "<a xmlns:p='u'/>"), 0u);
  ZebMemoryStats after = host_.memory();
  // Each element keeps its record, names, attribute and value in the arena; the binding nobody borrowed is
  // gone, so the only blocks added are the arena's.
  EXPECT_GT(arenaBlocks(p), arenaBefore) << "1000 elements outgrow the first block";
  EXPECT_EQ(after.blocks - before.blocks, arenaBlocks(p) - arenaBefore);
  EXPECT_EQ(p->endedBindings, nullptr);
}

// ---------------------------------------------------------------------------------------------
// The tree, the queries and the path

TEST_F(Names, QueriesReportParentOlderSiblingAndSelf) {
  XmlParser* p = newParser(NS);
  std::vector<std::string> trace;
  auto describe = [&](XmlParser* parser) {
    std::string line;
    for (QueryFn fn : {&getParentInfo, &getOlderSiblingInfo, &getSelfInfo}) {
      Info i = query(fn, parser);
      if (i.status == ZEB_END_OF_DATA) {
        EXPECT_TRUE(i.allZero()) << "every out-parameter zeroed";
        line += "- ";
      } else {
        EXPECT_EQ(i.status, 0u);
        EXPECT_EQ(i.count, i.count2);
        line += i.local() + (i.isRoot ? "R" : "") + (i.isEmpty ? "E" : "") + std::to_string(i.count) + " ";
      }
    }
    trace.push_back(line);
  };
  EXPECT_TRUE(query(&getSelfInfo, p).allZero());
  EXPECT_EQ(query(&getSelfInfo, p).status, ZEB_END_OF_DATA);
  ASSERT_EQ(play(p, "<a x='1' y='2'><b/><c z='3'><d/></c><e/>", describe), 0u);
  EXPECT_EQ(trace, (std::vector<std::string>{
                       "- - aR2 ",        // the document element: no parent, no sibling
                       "aR2 - bE0 ",      // first child
                       "aR2 bE0 c1 ",     // c's older sibling is b
                       "c1 - dE0 ",       // first child of c
                       "aR2 c1 eE0 ",     // after </c>, e follows c
                   }));
  describe(p);   // a is current again
  EXPECT_EQ(trace.back(), "- - aR2 ");
  Info self = query(&getSelfInfo, p);
  EXPECT_EQ(text(self.attribute(1)->localName, 1), "y");
  EXPECT_EQ(text(self.attribute(1)->value, 1), "2");
  ASSERT_EQ(play(p, "</a>"), 0u);
  EXPECT_EQ(query(&getSelfInfo, p).status, ZEB_END_OF_DATA);
  EXPECT_EQ(play(p, "<z>"), PX_MARKUP_AFTER_ROOT);
  EXPECT_EQ(play(p, "</z>"), PX_END_TAG_MISMATCH);
}

TEST_F(Names, OnEndElementHearsEveryNonEmptyElementAndCanStop) {
  XmlParser* p = newParser(NS);
  ASSERT_EQ(play(p, "<p:a xmlns:p='u'><b/><c></c></p:a>"), 0u);
  EXPECT_EQ(recorder_.ends, (std::vector<EndEvent>{{"", "c", 0}, {"u", "a", 1}}));
  // A callback's status comes back and the element stays current.
  XmlParser* q = newParser(NS | PATH);
  ASSERT_EQ(play(q, "<r><s>"), 0u);
  recorder_.answer = 0x801;
  EXPECT_EQ(endElement(q), 0x801u);
  EXPECT_EQ(query(&getSelfInfo, q).local(), "s");
  EXPECT_EQ(path(q), "/r/s");
  recorder_.answer = 0;
}

TEST_F(Names, ThePathFollowsTheOpenElements) {
  struct Case {
    const char* name;
    uint32_t flags;
  };
  const Case cases[] = {{"namespaces", NS | PATH}, {"no namespaces", PATH}, {"wide", NS | PATH | WIDE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlParser* p = newParser(c.flags);
    EXPECT_EQ(path(p), "") << "a fresh parser has an empty, non-null path";
    ASSERT_EQ(play(p, "<a>"), 0u);
    EXPECT_EQ(path(p), form(p, "/a"));
    ASSERT_EQ(play(p, "<p:b xmlns:p='u'>"), 0u);
    EXPECT_EQ(path(p), form(p, "/a/p:b"));
    ASSERT_EQ(play(p, "<c/>"), 0u);
    EXPECT_EQ(path(p), form(p, "/a/p:b"));
    ASSERT_EQ(play(p, "</p:b>"), 0u);
    EXPECT_EQ(path(p), form(p, "/a"));
    ASSERT_EQ(play(p, "<d>"), 0u);
    freeElementTree(p);   // what reset does in the middle of a document
    EXPECT_EQ(path(p), "") << "no stale text after the tree is freed";
    ASSERT_EQ(play(p, "<e>"), 0u);
    EXPECT_EQ(path(p), form(p, "/e"));
  }
  XmlParser* off = newParser(NS);
  ASSERT_EQ(play(off, "<a><b>"), 0u);
  EXPECT_EQ(path(off), "") << "no path without PARSE_ELEMENT_PATH";
}

// ---------------------------------------------------------------------------------------------
// Size: linear time, iterative freeing

// The same, with the pool's debug mode off unless the build has the sanitizers (then it is always on).
class NamesAtScale : public Names {
 protected:
  NamesAtScale() : Names(false) {}
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(NamesAtScale, AHundredThousandDeclarationsAndAttributesOnOneElement) {
  XmlParser* p = newParser(NS | PATH);
  auto start = std::chrono::steady_clock::now();
  constexpr int count = 100000;
  ASSERT_EQ(begin(p, "p99999:r"), 0u);
  // Every declaration, and an attribute using every tenth prefix after it.
  for (int i = 0; i < count; ++i) {
    std::string k = std::to_string(i);
    ASSERT_EQ(attribute(p, "xmlns:p" + k, "urn:" + k), 0u);
    if (i % 10 == 1) {
      ASSERT_EQ(attribute(p, "p" + k + ":a", k), 0u);
    }
  }
  ASSERT_EQ(finishStartTag(p), 0u);
  Info self = query(&getSelfInfo, p);
  EXPECT_EQ(self.count, count + count / 10);
  EXPECT_EQ(self.ns(), "urn:99999");
  const AttributeRecord* a = self.attribute(54321 + 5432 + 1);   // p54321:a
  EXPECT_EQ(text(a->namespaceName, a->namespaceNameLength), "urn:54321");
  ASSERT_EQ(endElement(p), 0u);
  EXPECT_EQ(p->bindingDepth, 1u);
  EXPECT_LT(secondsSince(start), 5.0);
}

TEST_F(NamesAtScale, AMillionSiblingsAreLinkedInLinearTime) {
  XmlParser* p = newParser(NS);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(begin(p, "r"), 0u);
  ASSERT_EQ(finishStartTag(p), 0u);
  constexpr uint32_t count = SIBLINGS;
  for (uint32_t i = 0; i < count; ++i) {
    ASSERT_EQ(begin(p, "s"), 0u);
    p->pendingElement->isEmpty = 1;
    ASSERT_EQ(finishStartTag(p), 0u);
    ASSERT_EQ(p->currentElement->previousSibling != nullptr, i != 0);
    ASSERT_EQ(endElement(p), 0u);
  }
  uint32_t linked = 0;
  for (const ElementRecord* e = p->rootElement->firstChild; e != nullptr; e = e->nextSibling) ++linked;
  EXPECT_EQ(linked, count);
  freeElementTree(p);
  EXPECT_LT(secondsSince(start), 10.0);
}

TEST_F(NamesAtScale, DeepNestingIsBuiltAndFreedWithoutRecursion) {
  XmlParser* p = newParser(NS | PATH);
  auto start = std::chrono::steady_clock::now();
  // Every tenth level declares p again, shadowing the binding above it.
  for (uint32_t i = 0; i < DEEP_LEVELS; ++i) {
    ASSERT_EQ(begin(p, "p:e"), 0u);
    if (i % 10 == 0) {
      ASSERT_EQ(attribute(p, "xmlns:p", "u" + std::to_string(i)), 0u);
    }
    ASSERT_EQ(finishStartTag(p), 0u);
  }
  EXPECT_EQ(p->pathLength, 4u * DEEP_LEVELS);
  EXPECT_EQ(p->bindingDepth, DEEP_LEVELS / 10 + 1);
  EXPECT_EQ(query(&getSelfInfo, p).ns(), "u" + std::to_string(DEEP_LEVELS - 10));
  EXPECT_EQ(p->bindingIndexCount, 2u) << "shadowing takes no new slot";
  // End half of the levels, then free the rest as reset does, deep in the document.
  for (uint32_t i = 0; i < DEEP_LEVELS / 2; ++i) ASSERT_EQ(endElement(p), 0u);
  EXPECT_EQ(p->pathLength, 4u * (DEEP_LEVELS - DEEP_LEVELS / 2));
  EXPECT_EQ(query(&getSelfInfo, p).ns(), "u" + std::to_string(DEEP_LEVELS / 2 - 10));
  freeElementTree(p);
  freeAllBindings(p);
  EXPECT_EQ(p->rootElement, nullptr);
  EXPECT_LT(secondsSince(start), 10.0);
}

// ---------------------------------------------------------------------------------------------
// The tree arena

TEST_F(Names, RecordsHandedOutStayIntactWhileTheArenaGrowsOverManyBlocks) {
  // What onStartElement saw of every element (its record, names, attribute array and values) is checked once
  // the tree has grown over several blocks: a piece carved twice, or an attribute array left in the scratch
  // that the next tag reuses, shows as another element's text.
  XmlParser* p = newParser(NS);
  constexpr int count = 2000;
  auto valueOf = [](int i) { return std::string(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26)); };
  std::string tags = "<r xmlns:p='urn:p'>";
  for (int i = 0; i < count; ++i) {
    std::string k = std::to_string(i);
    tags += "<p:e" + k + " a='" + k + "' p:b='" + valueOf(i) + "'" + (i % 3 == 0 ? "/>" : "><c/></p:e" + k + ">");
  }
  std::vector<Info> seen;
  ASSERT_EQ(play(p, tags, [&](XmlParser* parser) {
              Info self = query(&getSelfInfo, parser);
              if (self.local() != "c" && self.local() != "r") seen.push_back(self);
            }),
            0u);
  ASSERT_EQ(seen.size(), static_cast<size_t>(count));
  EXPECT_GE(arenaBlocks(p), 5u);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const Info& e = seen[static_cast<size_t>(i)];
    ASSERT_EQ(e.local(), "e" + std::to_string(i));
    ASSERT_EQ(text(e.prefix, e.prefixLength), "p");
    ASSERT_EQ(e.ns(), "urn:p");
    ASSERT_EQ(e.count, 2u);
    const AttributeRecord* a = e.attribute(0);
    const AttributeRecord* b = e.attribute(1);
    ASSERT_EQ(text(a->localName, a->localNameLength), "a");
    ASSERT_EQ(text(a->value, a->valueLength), std::to_string(i));
    ASSERT_EQ(text(b->localName, b->localNameLength), "b");
    ASSERT_EQ(text(b->namespaceName, b->namespaceNameLength), "urn:p");
    ASSERT_EQ(text(b->value, b->valueLength), valueOf(i));
    ASSERT_EQ(b->value == nullptr, valueOf(i).empty()) << "an empty value is null";
  }
  // The tree links the same records.
  const ElementRecord* child = p->rootElement->firstChild;
  for (int i = 0; i < count; ++i, child = child->nextSibling) {
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(child->localName, seen[static_cast<size_t>(i)].localName);
    ASSERT_EQ(child->attributes, seen[static_cast<size_t>(i)].attributes);
  }
}

TEST_F(Names, PiecesLargerThanABlockAreKeptWholeInBlocksOfTheirOwn) {
  XmlParser* p = newParser(NS);
  ASSERT_EQ(begin(p, "r"), 0u);
  ASSERT_EQ(finishStartTag(p), 0u);
  ASSERT_EQ(arenaBlocks(p), 1u);
  const std::string longName(100 * 1024, 'n');
  std::string longValue;
  for (int i = 0; longValue.size() < 3u * 1024 * 1024; ++i) longValue += std::to_string(i) + ' ';
  ASSERT_EQ(begin(p, longName), 0u);
  AttributeRecord* a = nullptr;
  ASSERT_EQ(addAttribute(p, nullptr, 0, "v", 1, &a), 0u);
  // Gathered in pieces of a thousand bytes, as a value cut by many chunks arrives.
  for (size_t at = 0; at < longValue.size(); at += 1000) {
    uint32_t piece = static_cast<uint32_t>(std::min<size_t>(1000, longValue.size() - at));
    ASSERT_EQ(appendAttributeValue(p, a, longValue.data() + at, piece), 0u);
  }
  EXPECT_EQ(a->value, nullptr) << "the record gets the value when it is complete";
  ASSERT_EQ(finishAttributeValue(p, a), 0u);
  EXPECT_EQ(p->valueScratch, nullptr) << "a huge value is not held twice until reset";
  AttributeRecord* w = nullptr;
  ASSERT_EQ(addAttribute(p, nullptr, 0, "w", 1, &w), 0u);
  EXPECT_EQ(appendAttributeValue(p, a, "x", 1), ZEB_BAD_ARGUMENT) << "only the last attribute's value gathers";
  EXPECT_EQ(finishAttributeValue(p, a), ZEB_BAD_ARGUMENT);
  ASSERT_EQ(finishAttributeValue(p, w), 0u);
  ASSERT_EQ(finishStartTag(p), 0u);
  ASSERT_EQ(begin(p, "small"), 0u);
  ASSERT_EQ(finishStartTag(p), 0u);
  // The name and the value have a block each; everything small, before and after, shares the first.
  EXPECT_EQ(arenaBlocks(p), 3u);
  const ElementRecord* big = p->rootElement->firstChild;
  EXPECT_EQ(text(big->localName, big->localNameLength), longName);
  ASSERT_EQ(big->attributeCount, 2u);
  EXPECT_EQ(text(big->attributes[0]->value, big->attributes[0]->valueLength), longValue);
  EXPECT_EQ(big->attributes[1]->value, nullptr);
  EXPECT_EQ(text(p->currentElement->localName, p->currentElement->localNameLength), "small");
  freeElementTree(p);
  EXPECT_EQ(p->treeBlocks, nullptr);
  EXPECT_EQ(p->valueScratch, nullptr);
  EXPECT_EQ(p->attributeScratch, nullptr);
}

TEST_F(Names, OutOfMemoryAtEveryPointOfAGrowingTreeFailsOneStepThatThenSucceeds) {
  // A tree over several arena blocks, with a name and a value large enough for blocks of their own, built
  // with allocation k failing, for every k: the step that meets it answers 0x80000803 and changes nothing the
  // tree shows, the same step again succeeds (the point has passed), and the finished tree is the undisturbed
  // one. Freeing it leaves the pool as before.
  using Step = std::function<uint32_t()>;
  using Runner = std::function<uint32_t(const Step&)>;
  const std::string longName(40000, 'n');
  const std::string longValue(100000, 'v');   // more than any block has left when it is finished
  auto build = [&](XmlParser* p, const Runner& run) -> uint32_t {
    auto element = [&](const std::string& name) {
      const auto parts = split(p, name);
      const std::string& prefix = parts.first;
      const std::string& local = parts.second;
      return run([&] {
        return beginElement(p, prefix.empty() ? nullptr : prefix.data(), static_cast<uint32_t>(prefix.size()),
                            local.data(), static_cast<uint32_t>(local.size()));
      });
    };
    auto attr = [&](const std::string& name, const std::string& value) {
      const auto parts = split(p, name);
      const std::string& prefix = parts.first;
      const std::string& local = parts.second;
      AttributeRecord* a = nullptr;
      uint32_t status = run([&] {
        return addAttribute(p, prefix.empty() ? nullptr : prefix.data(), static_cast<uint32_t>(prefix.size()),
                            local.data(), static_cast<uint32_t>(local.size()), &a);
      });
      size_t piece = value.size() / 8 + 1;   // in several pieces, so the scratch grows between them
      for (size_t at = 0; status == 0 && at < value.size(); at += piece) {
        uint32_t length = static_cast<uint32_t>(std::min(piece, value.size() - at));
        status = run([&] { return appendAttributeValue(p, a, value.data() + at, length); });
      }
      return status == 0 ? run([&] { return finishAttributeValue(p, a); }) : status;
    };
    auto finish = [&](bool empty) {
      p->pendingElement->isEmpty = empty ? 1 : 0;
      uint32_t status = run([&] { return finishStartTag(p); });
      return status == 0 && empty ? endElement(p) : status;
    };
    uint32_t status = element("r");
    if (status == 0) status = attr("xmlns:p", "urn:p");
    if (status == 0) status = finish(false);
    for (int i = 0; i < 400 && status == 0; ++i) {
      std::string k = std::to_string(i);
      status = element(i == 200 ? "p:" + longName : "p:e" + k);
      if (status == 0) status = attr("a", i == 133 ? longValue : k);
      if (status == 0) status = attr("p:b", std::string(static_cast<size_t>(i % 40), 'b'));
      if (status == 0) status = finish(i % 2 == 0);
      if (status == 0 && i % 2 != 0) status = element("c");
      if (status == 0 && i % 2 != 0) status = finish(true);
      if (status == 0 && i % 2 != 0) status = endElement(p);
    }
    return status;
  };
  auto dump = [&](const XmlParser* p) {
    std::string out;
    auto name = [](const char* prefix, uint32_t prefixLength, const char* ns, uint32_t nsLength, const char* local,
                   uint32_t localLength) {
      return text(prefix, prefixLength) + ":" + text(local, localLength) + "{" + text(ns, nsLength) + "}";
    };
    const ElementRecord* e = p->rootElement;
    while (e != nullptr) {
      out += "<" + name(e->prefix, e->prefixLength, e->namespaceName, e->namespaceNameLength, e->localName,
                        e->localNameLength);
      for (uint32_t i = 0; i < e->attributeCount; ++i) {
        const AttributeRecord* a = e->attributes[i];
        out += " " + name(a->prefix, a->prefixLength, a->namespaceName, a->namespaceNameLength, a->localName,
                          a->localNameLength) + "=" + text(a->value, a->valueLength);
      }
      out += ">";
      if (e->firstChild != nullptr) {
        e = e->firstChild;
        continue;
      }
      while (e != nullptr && e->nextSibling == nullptr) {
        out += "</>";
        e = e->parent;
      }
      if (e != nullptr) {
        out += "</>";
        e = e->nextSibling;
      }
    }
    return out;
  };

  XmlParser* plain = newParser(NS | PATH);
  ASSERT_EQ(build(plain, [](const Step& step) { return step(); }), 0u);
  const std::string want = dump(plain);
  const std::string wantPath = path(plain);
  const size_t blocks = arenaBlocks(plain);
  ASSERT_GE(blocks, 5u) << "the tree spans several blocks";
  destroyParser(plain);

  struct Snapshot {
    const ElementRecord* pending;
    const ElementRecord* current;
    uint32_t attributeCount;
    uint32_t pathLength;
    uint32_t bindingDepth;
    uint32_t gathered;
    bool operator==(const Snapshot&) const = default;
  };
  // A refused step is taken again at once; the run answers the refusal it met (the build itself completes).
  XmlParser* p = nullptr;
  uint32_t failed = 0;
  OomSweep sweep;
  sweep.prepare = [&] {
    p = newParser(NS | PATH);
    failed = 0;
  };
  sweep.run = [&] {
    auto take = [&] {
      return Snapshot{p->pendingElement, p->currentElement,
                      p->pendingElement != nullptr ? p->pendingElement->attributeCount : 0, p->pathLength,
                      p->bindingDepth, p->valueScratchLength};
    };
    uint32_t status = build(p, [&](const Step& step) {
      Snapshot before = take();
      uint32_t result = step();
      if (result != ZEB_NO_MEMORY) return result;
      ++failed;
      EXPECT_TRUE(take() == before) << "a refused step changes nothing the tree shows";
      return step();
    });
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(dump(p), want);
    EXPECT_EQ(path(p), wantPath);
    EXPECT_LE(failed, 1u);
    return failed != 0 ? ZEB_NO_MEMORY : status;
  };
  sweep.cleanup = [&] { destroyParser(p); };
  EXPECT_GT(sweepOutOfMemory(host_.host(), sweep), blocks) << "each arena block was one of the points";
}

// ---------------------------------------------------------------------------------------------
// Out of memory

TEST_F(Names, EveryFailingAllocationOfAStartTagIsReportedAndLeavesNothing) {
  // Reading the names of a start tag with declarations, attributes and a path, then its end, with each
  // allocation failing in turn. The failing step returns 0x80000803; freeing the parser's tree and bindings
  // then leaves the pool as before, and a failed tag leaves no binding of its own in scope.
  const std::string tag = "p:element xmlns:p='urn:p' xmlns='urn:d' p:attr='value' other='x'>";
  XmlParser* p = nullptr;
  uint32_t depth = 0;
  OomSweep sweep;
  sweep.prepare = [&] {
    p = newParser(NS | PATH);
    ASSERT_EQ(play(p, "<r>"), 0u);
    feed(p, tag);
    depth = p->bindingDepth;
  };
  sweep.run = [&] {
    // Each step runs only while every step before it succeeded.
    uint32_t status = 0;
    auto step = [&](auto&& operation) {
      if (status == 0) status = operation();
      return status == 0;
    };
    const char* local = nullptr;
    const char* prefix = nullptr;
    uint32_t localLength = 0, prefixLength = 0;
    uint32_t ch = 0, charClass = 0;
    auto readOne = [&] { return readName(p, &local, &localLength, &prefix, &prefixLength); };
    auto next = [&] { return p->input->nextChar(p, &ch, &charClass); };
    step(readOne);
    step([&] { return beginElement(p, prefix, prefixLength, local, localLength); });
    for (int i = 0; i < 4 && status == 0; ++i) {
      step(next);   // the blank
      step(readOne);
      AttributeRecord* a = nullptr;
      step([&] { return addAttribute(p, prefix, prefixLength, local, localLength, &a); });
      step(next);   // =
      step(next);   // the quote
      std::string value;
      while (step(next) && ch != '\'') value.push_back(static_cast<char>(ch));
      step([&] { return appendAttributeValue(p, a, value.data(), static_cast<uint32_t>(value.size())); });
      step([&] { return finishAttributeValue(p, a); });
    }
    step([&] { return finishStartTag(p); });
    if (status == 0) {
      EXPECT_EQ(resolved(p, "p"), "urn:p");
      EXPECT_EQ(path(p), "/r/p:element");
      EXPECT_EQ(endElement(p), 0u);
    }
    return status;
  };
  sweep.checkLeft = [&](uint32_t) {
    EXPECT_EQ(p->bindingDepth, depth) << "the failed tag's bindings are out of scope";
    EXPECT_EQ(path(p), "/r");
  };
  sweep.cleanup = [&] { destroyParser(p); };
  // The attribute scratch, the value scratch and the two bindings (and the text buffer when it grows); the
  // records, names and values fit the arena block "<r>" made (the sweep above fails the arena's own blocks).
  EXPECT_GE(sweepOutOfMemory(host_.host(), sweep), 4u) << "every buffer, scratch and binding allocation";
}

TEST_F(Names, ReadingANameAllocatesNothingAndAFailingBindingLeavesNothing) {
  XmlParser* p = newParser(NS);
  feed(p, "warm p:local q:other ");
  const char* local = nullptr;
  const char* prefix = nullptr;
  uint32_t localLength = 0, prefixLength = 0;
  ASSERT_EQ(readName(p, &local, &localLength, &prefix, &prefixLength), 0u);   // the text buffer exists now
  uint32_t ch = 0, charClass = 0;
  ASSERT_EQ(p->input->nextChar(p, &ch, &charClass), 0u);
  // With every allocation refused, names that fit the text buffer still read: readName copies nothing.
  for (const char* want : {"local", "other"}) {
    SCOPED_TRACE(want);
    ZebMemoryStats before = host_.memory();
    zebFailAllocation(host_.host(), 1);
    EXPECT_EQ(readName(p, &local, &localLength, &prefix, &prefixLength), 0u);
    EXPECT_EQ(host_.memory().allocations, before.allocations) << "no allocation was even tried";
    zebFailAllocation(host_.host(), 0);
    EXPECT_EQ(text(local, localLength), want);
    EXPECT_EQ(prefixLength, 1u);
    EXPECT_EQ(p->textLength, 0u);
    ASSERT_EQ(p->input->nextChar(p, &ch, &charClass), 0u);
  }
  // A binding: the record, then (for a new prefix that fills the index) the index.
  XmlParser* b = nullptr;
  uint32_t depth = 0;
  OomSweep sweep;
  sweep.prepare = [&] {
    b = newParser(NS);
    for (int i = 0; i < 7; ++i) {
      std::string prefixText = "n" + std::to_string(i);
      ASSERT_EQ(declarePrefix(b, prefixText.data(), 2, "u", 1, nullptr), 0u);
    }
    depth = b->bindingDepth;
  };
  sweep.run = [&] { return declarePrefix(b, "new", 3, "u", 1, nullptr); };
  sweep.checkLeft = [&](uint32_t) {
    EXPECT_EQ(b->bindingDepth, depth);
    uint32_t status = 0;
    resolved(b, "new", &status);
    EXPECT_EQ(status, PX_PREFIX_UNBOUND);
  };
  sweep.cleanup = [&] { destroyParser(b); };
  EXPECT_EQ(sweepOutOfMemory(host_.host(), sweep), 2u);
}

}  // namespace
