// The parser handle through the factory: creation from options, release with the factory, destroy, reset,
// checkNames, the element queries, calls from inside callbacks, push and pull parsing, parsers on threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/shared_state.h"
#include "host/tracker/tracker_frame.h"
#include "support/feeding.h"
#include "support/oom_sweep.h"
#include "unit/xml/callbacks_c.h"
#include "support/test_host.h"
#include "xml/engine/names.h"
#include "xml/engine/parser.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "xml/input/input_state.h"
#include "zeb/status.h"
#include "zeb/tracker.h"

namespace {

// The default flag set of options(): a test that passes no flags gets namespace processing, and
// one that passes 0 or other flags without NS gets plain names in which a colon is an ordinary
// character.
constexpr uint32_t NS = PARSE_NAMESPACES;

// ---------------------------------------------------------------------------------------------
// Events as text, and hooks that run inside a chosen callback

struct Recorder {
  XmlParser* parser = nullptr;
  std::vector<std::string> events;
  std::function<uint32_t()> onStart;   // runs inside every onStartElement; its result is the callback's

  // Returns 0, the status that lets the parse go on, so a callback can record its event and answer
  // the parser in one return statement.
  uint32_t add(const std::string& e) {
    events.push_back(e);
    return 0;
  }
};

Recorder* rec(void* user) { return static_cast<Recorder*>(user); }

// The name comes with a length and is taken by it. A length of 0 records a bare "doc:", which is
// what the tests that set no input encoding expect for their ASCII documents.
uint32_t onStartDocument(void* u, const char* name, uint32_t length) {
  return rec(u)->add("doc:" + std::string(name, length));
}
uint32_t onEndDocument(void* u) { return rec(u)->add("end"); }
// Writes the element as one string: the namespace in braces if there is one, the local name, then
// each attribute as name=value. For <p:a xmlns:p='urn:x'/> that gives "<{urn:x}a p=urn:x/>", since
// the declaration itself arrives as an attribute with local name p.
uint32_t onStartElement(void* u, const char* ns, uint32_t nsLength, const char* local, uint32_t localLength,
                        uint32_t isEmpty, uint32_t, uint32_t count, uint32_t, AttributeRecord** attributes) {
  Recorder* r = rec(u);
  std::string e = "<";
  if (ns != nullptr) e += "{" + std::string(ns, nsLength) + "}";
  e += std::string(local, localLength);
  for (uint32_t i = 0; i < count; ++i) {
    e += " " + std::string(attributes[i]->localName, attributes[i]->localNameLength) + "=" +
         std::string(attributes[i]->value, attributes[i]->valueLength);
  }
  e += isEmpty != 0 ? "/>" : ">";
  // The event is stored before the hook runs, so a hook finds its own element last in events.
  // APullParseEndsWhenACallbackStopsIt counts on this when it compares the size with 2.
  r->add(e);
  return r->onStart ? r->onStart() : 0;
}
// Records the local name without its namespace, so </p:a> shows as "</a>". An empty element such
// as <b/> has no entry of this kind: its start event, ending in "/>", stands alone.
uint32_t onEndElement(void* u, const char*, uint32_t, const char* local, uint32_t localLength, uint32_t) {
  return rec(u)->add("</" + std::string(local, localLength) + ">");
}
uint32_t onCharacters(void* u, const char* t, uint32_t n, uint32_t) { return rec(u)->add("chars:" + std::string(t, n)); }

// Both arrays start as null pointers and the constructor sets five document slots, so the
// remaining document slots and the whole prolog table stay empty. A parser given these tables
// therefore has to cope with null slots.
struct Callbacks {
  ParserCallback document[DOCUMENT_CALLBACK_COUNT] = {};
  ParserCallback prolog[PROLOG_CALLBACK_COUNT] = {};
  Callbacks() {
    setCallback<DOC_START_DOCUMENT>(document, &onStartDocument);
    setCallback<DOC_END_DOCUMENT>(document, &onEndDocument);
    setCallback<DOC_START_ELEMENT>(document, &onStartElement);
    setCallback<DOC_END_ELEMENT>(document, &onEndElement);
    setCallback<DOC_CHARACTERS>(document, &onCharacters);
  }
};
// One table shared by all tests that use options(), including those that run parsers on several
// threads. It is const, and the creation test shows that a parser works from its own copy and not
// from the caller's array.
const Callbacks CALLBACKS;

// ---------------------------------------------------------------------------------------------
// A scripted pull source

struct ScriptedSource {
  InputSource head;                   // must be first: the parser calls through head.ops
  std::vector<std::string> chunks;
  size_t next = 0;
  uint32_t endStatus = ZEB_END_OF_DATA;   // what read answers after the last chunk
  uint32_t openStatus = 0;
  uint32_t closeStatus = 0;
  // Starts at a value that sourceOpen would not plausibly store, so that a source which was never
  // opened can be told from one that was offered encoding 0.
  uint32_t encodingSeen = 0xFFFFFFFF;
  uint32_t encodingGiven = 0;         // 0: leave the encoding as it came
  // The three counters let a test check the protocol from the source's side: one open, one close
  // after a successful open, none after a failed one, and at most one read once the chunks have
  // run out.
  int opens = 0, closes = 0, readsAfterEnd = 0;
  // sourceClose calls through this record, so a test that parses from the source must set it
  // first. The tests that merely create or free a parser on a source leave it null, as they never
  // get as far as a close.
  HostRecord* host = nullptr;
  // The host's mode at the moment of the close. The tests expect 0 when the parse completed and 1
  // when a read error, a parse error or a callback's status cut it short.
  uint32_t modeAtClose = 0;
  // Runs at the start of each read, before the chunks are looked at, and so also on the read that
  // answers endStatus. The parser is inside its own parse at that point.
  std::function<void()> onRead;
};

// Turns the address of head back into that of the whole struct, which works because both are the
// same address. With any field placed before head, the callbacks below would read and write at
// wrong offsets.
ScriptedSource* src(InputSource* s) { return reinterpret_cast<ScriptedSource*>(s); }

// The host call stores its argument and returns the earlier mode, so reading the mode also
// overwrites it with 0. The second call is needed to undo that, or the source would change the
// very state the parser has to restore.
uint32_t sourceClose(InputSource* s) {
  ScriptedSource* x = src(s);
  ++x->closes;
  x->modeAtClose = hostCall<0, 140>(x->host, 0u);   // read the mode, then put it back
  hostCall<0, 140>(x->host, x->modeAtClose);
  return x->closeStatus;
}
uint32_t sourceOpen(InputSource* s, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t* encoding) {
  ScriptedSource* x = src(s);
  ++x->opens;
  // Stored before any override, so tests see what the parser offered. In the case where the source
  // names the encoding, this still reads ENC_UTF8 although the parse goes on with ENC_EBCDIC_1047.
  x->encodingSeen = *encoding;
  if (x->encodingGiven != 0) *encoding = x->encodingGiven;
  return x->openStatus;
}
// Hands out one chunk per call as a pointer into the string held in chunks, without a copy, so
// chunks must not change while a parse runs. next is the number of chunks delivered so far, and
// tests use it to see how far the parser read.
uint32_t sourceRead(InputSource* s, const uint8_t** data, uint32_t* length) {
  ScriptedSource* x = src(s);
  if (x->onRead) x->onRead();
  if (x->next >= x->chunks.size()) {
    ++x->readsAfterEnd;
    *data = nullptr;
    *length = 0;
    return x->endStatus;
  }
  const std::string& c = x->chunks[x->next++];
  *data = reinterpret_cast<const uint8_t*>(c.data());
  *length = static_cast<uint32_t>(c.size());
  return 0;
}
constexpr InputSourceOps SOURCE_OPS = {&sourceClose, &sourceOpen, &sourceRead};

// ---------------------------------------------------------------------------------------------
// Fixture

bool sameMemory(const ZebMemoryStats& a, const ZebMemoryStats& b) {
  return a.pools == b.pools && a.blocks == b.blocks && a.bytes == b.bytes;
}

// Gives each test a fresh host with the module loaded and two live factories. Tests make their
// parsers from factory_, while keep_ holds the shared state in place. A test that destroys all it
// created should find host_.memory() equal to baseline_ again.
class Parser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zebRegisterBuiltinModule(host_.host(), "zebpxml", &pxmlMain), 0u);
    ASSERT_EQ(zebRegisterBuiltinModule(host_.host(), "zebdtdtd", &dtdtdMain), 0u);
    record_ = host_.load("ZEBPXML ", &module_);
    ASSERT_NE(record_, nullptr);
    void (*entry)(void) = nullptr;
    ASSERT_EQ(zebModuleEntry(module_, &entry), 0u);
    // The module's entry comes back as a plain function pointer and is cast to its real signature
    // before use. Calling it yields a new factory, so each successful call of create_ needs a
    // matching releaseFactory.
    create_ = reinterpret_cast<CreateParserFactoryFn>(entry);
    // The factory that keeps the shared state (and its pool) alive, so that every block a parser leaves
    // behind shows in the memory statistics; and a warm-up parser, so that baselines include the tracker's
    // own first records.
    ASSERT_EQ(create_(&keep_), 0u);
    ASSERT_EQ(create_(&factory_), 0u);
    XmlParser* warm = nullptr;
    ASSERT_EQ(factory_->createParser(factory_, nullptr, &warm), 0u);
    ASSERT_EQ(warm->ops.destroy(warm), 0u);
    // Taken when the warm-up parser is already gone, with both factories alive. The comparison
    // therefore holds only while both still live; tests that create a further factory take their
    // own figures instead.
    baseline_ = host_.memory();
  }
  // A test that released factory_ itself sets it to null and is skipped here. keep_ has no such
  // check, so a test that releases it must put a new factory in its place before it ends.
  void TearDown() override {
    if (factory_ != nullptr) {
      EXPECT_EQ(factory_->releaseFactory(factory_), 0u);
    }
    EXPECT_EQ(keep_->releaseFactory(keep_), 0u);
  }

  // Loaded from the module's anchor on each call and not cached, because the shared state lasts
  // only as long as some factory does. After the last release this returns null, so callers that
  // dereference the result need a live factory.
  SharedParserState* state() const {
    return static_cast<SharedParserState*>(record_->moduleAnchor->sharedState.load());
  }
  uint32_t liveParsers(ParserFactory* f) const { return f->parserTracker->ops->count(f->parserTracker); }

  // Starts from zeroed options, so what is not set here stays off: no base, no input source,
  // encoding 0. The recorder's address goes in as user data, so the recorder has to stay alive for
  // as long as the parser may call back.
  ParserOptions options(Recorder* r, uint32_t flags = NS) const {
    ParserOptions o{};
    o.userData = r;
    o.flags = flags;
    o.documentCallbacks = CALLBACKS.document;
    o.prologCallbacks = CALLBACKS.prolog;
    return o;
  }
  // A failed creation is reported with EXPECT, which lets the test carry on, and null comes back.
  // Callers that could not go on sensibly without a parser assert on the result themselves.
  XmlParser* make(const ParserOptions& o, Recorder* r = nullptr) {
    XmlParser* p = nullptr;
    EXPECT_EQ(factory_->createParser(factory_, &o, &p), 0u);
    if (r != nullptr) r->parser = p;
    return p;
  }
  // With the default final flag one call parses a whole document. The chunked tests pass
  // temporaries from substr, whose memory is gone once the call returns, so whatever the parser
  // still needs of a piece must by then be in its own buffers.
  static uint32_t feed(XmlParser* p, const std::string& text, bool final = true) {
    return p->ops.parse(p, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                        final ? 1 : 0);
  }

  TestHost host_{true};
  ZebModule* module_ = nullptr;
  HostRecord* record_ = nullptr;
  CreateParserFactoryFn create_ = nullptr;
  ParserFactory* keep_ = nullptr;
  ParserFactory* factory_ = nullptr;
  ZebMemoryStats baseline_{};
};

// ---------------------------------------------------------------------------------------------
// Creation

TEST_F(Parser, CreationCopiesTheOptionsAndFillsTheTable) {
  Recorder r;
  char base[] = "http://example.org/doc";
  Callbacks table;
  // PARSE_RESERVED is added so that the comparison of p->flags further down shows the flags being
  // kept exactly as given, the reserved one included.
  ParserOptions o = options(&r, NS | PARSE_ELEMENT_PATH | PARSE_RESERVED);
  o.documentCallbacks = table.document;
  o.base = base;
  o.baseLength = static_cast<uint32_t>(std::strlen(base));
  o.inputEncoding = ENC_UTF8;
  XmlParser* p = make(o, &r);
  ASSERT_NE(p, nullptr);
  // The caller's base and table may change or go away after creation.
  std::memset(base, 'x', sizeof base - 1);
  table.document[DOC_START_ELEMENT] = nullptr;
  const char* text = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(p->ops.getBase(p, &text, &length), 0u);
  EXPECT_EQ(std::string(text, length), "http://example.org/doc");
  EXPECT_EQ(callbackAs<DOC_START_ELEMENT>(p->documentCallbacks), &onStartElement);
  EXPECT_EQ(p->flags, NS | PARSE_ELEMENT_PATH | PARSE_RESERVED);
  EXPECT_EQ(p->userData, &r);
  EXPECT_EQ(p->factory, factory_);
  EXPECT_EQ(p->input->encoding, ENC_UTF8);
  EXPECT_NE(p->bindings, nullptr);   // xml is bound
  // Without an input source the parser's table is a byte-for-byte copy of the shared template.
  // With one, the parse slot differs, as the next test shows.
  EXPECT_EQ(std::memcmp(&p->ops, &state()->parserTemplate, sizeof(ParserOps)), 0);
  EXPECT_EQ(p->ops.unused9, nullptr);
  EXPECT_EQ(p->ops.getLine(p), 1u);
  EXPECT_EQ(p->ops.getColumn(p), 1u);
  // With no element open, the path is empty but still a valid text: length 0 with a pointer that
  // is not null. A caller can thus build a string from it without a check.
  EXPECT_EQ(p->ops.getElementPath(p, &text, &length), 0u);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(liveParsers(factory_), 1u);
  EXPECT_EQ(feed(p, "<a><b/></a>"), 0u);
  EXPECT_EQ(r.events, (std::vector<std::string>{"doc:UTF-8", "<a>", "<b/>", "</a>", "end"}));
  EXPECT_EQ(p->ops.destroy(p), 0u);
  EXPECT_EQ(liveParsers(factory_), 0u);
  EXPECT_TRUE(sameMemory(host_.memory(), baseline_));
}

TEST_F(Parser, TheTextFormChoosesTheConstantsAndAnInputSourceTheSlot) {
  ScriptedSource source;
  source.head.ops = &SOURCE_OPS;
  ParserOptions o{};
  o.flags = PARSE_WIDE_TEXT;
  o.inputSource = &source;
  XmlParser* p = make(o);
  // Compares addresses, not contents: the parser points at the shared state's own constants
  // instead of holding copies. Which table it points into, wide or session, shows that the
  // text-form flag was honoured.
  EXPECT_EQ(p->xmlnsText, state()->wide[WC_XMLNS].text);
  EXPECT_EQ(p->versionLength, 6u);
  EXPECT_EQ(p->bindings, nullptr);   // no namespaces, no xml binding
  EXPECT_EQ(reinterpret_cast<void*>(p->ops.parse), state()->pullParseFn);
  EXPECT_EQ(p->input->source, &source.head);
  const char* text = nullptr;
  // The length starts at a nonzero value, so the check for 0 below fails if getBase reports
  // success without writing its results.
  uint32_t length = 7;
  EXPECT_EQ(p->ops.getBase(p, &text, &length), 0u);   // no base: an empty text, never null
  EXPECT_NE(text, nullptr);
  EXPECT_EQ(length, 0u);
  // A reset without the source puts the push parse back.
  EXPECT_EQ(p->ops.reset(p, nullptr), 0u);
  EXPECT_EQ(p->ops.parse, state()->parserTemplate.parse);
  // A reset with null options clears the flags too, so the wide constants picked at creation give
  // way to those of the session encoding.
  EXPECT_EQ(p->xmlnsText, state()->session[SC_XMLNS].text);
  EXPECT_EQ(p->ops.destroy(p), 0u);
}

TEST_F(Parser, AFactoryThatIsNotLiveMakesNoParser) {
  ParserFactory* released = nullptr;
  ASSERT_EQ(create_(&released), 0u);
  // A copy taken while the factory was alive keeps the createParser pointer usable afterwards. The
  // stale handle itself is then passed merely as an argument, and it is createParser that has to
  // recognise it as not live.
  ParserFactory copy = *released;
  ASSERT_EQ(released->releaseFactory(released), 0u);
  ParserFactory never{};
  struct Case {
    const char* name;
    ParserFactory* factory;
  } cases[] = {{"null", nullptr}, {"never made", &never}, {"released", released}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A nonzero starting value makes the next check meaningful: a refused creation must write null
    // to the result, not just leave it alone.
    XmlParser* p = reinterpret_cast<XmlParser*>(1);
    EXPECT_EQ(copy.createParser(c.factory, nullptr, &p), PX_NOT_LIVE);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_TRUE(sameMemory(host_.memory(), baseline_));
  // Without any shared state at all.
  ASSERT_EQ(factory_->releaseFactory(factory_), 0u);
  // From here on last and the newly made keep_ are the two factories holding the shared state.
  // Both have to be released before state() can be null, which is the situation the final
  // createParser call needs.
  ParserFactory* last = keep_;
  ASSERT_EQ(create_(&keep_), 0u);   // TearDown releases this one
  ParserFactory lastCopy = *last;
  factory_ = nullptr;
  ASSERT_EQ(keep_->releaseFactory(keep_), 0u);
  ASSERT_EQ(last->releaseFactory(last), 0u);
  ASSERT_EQ(state(), nullptr);
  XmlParser* p = reinterpret_cast<XmlParser*>(1);
  EXPECT_EQ(lastCopy.createParser(last, nullptr, &p), PX_NOT_LIVE);
  EXPECT_EQ(p, nullptr);
  // The test has released both fixture factories, and TearDown releases keep_ without asking, so a
  // live one has to be put back.
  ASSERT_EQ(create_(&keep_), 0u);
}

// A caller written in C fills its tables with the header's macros; the parser calls its routines with their
// own argument lists, and a callback's status stops the parse.
TEST_F(Parser, ACallerInCFillsTheTablesThroughTheHeader) {
  ParserCallback document[DOCUMENT_CALLBACK_COUNT];
  ParserCallback prolog[PROLOG_CALLBACK_COUNT];
  fillCTables(document, prolog);
  EXPECT_EQ(cTablesRoundTrip(document, prolog), 1);
  // In the complete document <r> and <e/> are two starts, but <e/> brings no end, so ends is 1;
  // "text" and "cd" make 6 text bytes. In the stopped one the names "r" and "stop" make 5 name
  // bytes, and the count of 2 starts shows that <e/> was never reported.
  struct Case {
    const char* name;
    std::string document;
    uint32_t status;
    CEventCounts want;   // starts, ends, roots, attributes, nameBytes, textBytes, cdataRuns, prologComments
  } cases[] = {
      {"complete", "<!--p--><r a='xy'><e/>text<![CDATA[cd]]></r>", 0, {2, 1, 1, 1, 4, 6, 1, 1}},
      {"stopped by a callback", "<r><stop/><e/></r>", C_STOP_STATUS, {2, 0, 1, 0, 5, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CEventCounts got{};
    ParserOptions o{};
    o.userData = &got;
    o.documentCallbacks = document;
    o.prologCallbacks = prolog;
    XmlParser* p = make(o);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(feed(p, c.document), c.status);
    EXPECT_EQ(std::memcmp(&got, &c.want, sizeof got), 0)
        << got.starts << " " << got.ends << " " << got.roots << " " << got.attributes << " " << got.nameBytes << " "
        << got.textBytes << " " << got.cdataRuns << " " << got.prologComments;
    EXPECT_EQ(p->ops.destroy(p), 0u);
  }
}

TEST_F(Parser, OutOfMemoryAtEveryPointOfCreationLeavesNothing) {
  ScriptedSource source;
  source.head.ops = &SOURCE_OPS;
  const char base[] = "base";
  struct Case {
    const char* name;
    uint32_t flags;
    bool withBase, withSource;
  } cases[] = {{"plain", 0, false, false},
               {"namespaces, base, source", NS | PARSE_ELEMENT_PATH, true, true},
               {"wide namespaces", NS | PARSE_WIDE_TEXT, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    ParserOptions o = options(&r, c.flags);
    if (c.withBase) {
      o.base = base;
      o.baseLength = 4;
    }
    if (c.withSource) o.inputSource = &source;
    XmlParser* p = nullptr;
    OomSweep sweep;
    // The result is reset to a nonzero value before each attempt, so checkLeft can tell that a
    // failing creation wrote null. An attempt that succeeds destroys its parser at once, which
    // keeps a finished sweep from leaving a parser behind.
    sweep.run = [&] {
      p = reinterpret_cast<XmlParser*>(1);
      uint32_t status = factory_->createParser(factory_, &o, &p);
      if (status == 0) { EXPECT_EQ(p->ops.destroy(p), 0u); }
      return status;
    };
    sweep.checkLeft = [&](uint32_t) {
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(liveParsers(factory_), 0u);
    };
    // record, frame, input and its two buffers, text buffer, registration, ...
    EXPECT_GT(sweepOutOfMemory(host_.host(), sweep), 5u);
    EXPECT_TRUE(sameMemory(host_.memory(), baseline_));
  }
}

// ---------------------------------------------------------------------------------------------
// The ends of a parser

TEST_F(Parser, ReleasingTheFactoryFreesEveryLiveParserWithAllItHolds) {
  // Taken before the factory exists, because the final comparison comes after its release: the
  // factory's own memory has to be gone as well as that of its parsers.
  ZebMemoryStats before = host_.memory();
  ParserFactory* f = nullptr;
  ASSERT_EQ(create_(&f), 0u);
  ScriptedSource source;
  source.head.ops = &SOURCE_OPS;
  const char base[] = "b";
  // The documents stop in different states so that the release meets different holdings: open
  // elements with bindings and a path, a finished document whose last scope is kept, an unfinished
  // comment, and a parser that failed on a mismatched end tag.
  struct Case {
    uint32_t flags;
    std::string document;
    bool final;
  } cases[] = {
      {NS | PARSE_ELEMENT_PATH, "<a xmlns:p='u' p:x='1'><p:b>text &amp; more", false},   // cut inside
      {NS | PARSE_KEEP_LAST_SCOPE, "<a><b xmlns='v'/><c/></a>", true},                     // complete
      {PARSE_WIDE_TEXT | NS, "<a x='1'><b><!-- c", false},
      {0, "<a><b></c>", true},                                                           // failed
  };
  for (const Case& c : cases) {
    ParserOptions o{};
    o.flags = c.flags;
    o.base = base;
    o.baseLength = 1;
    XmlParser* p = nullptr;
    ASSERT_EQ(f->createParser(f, &o, &p), 0u);
    // The status is ignored because the four cases end differently: some want more data, one
    // completes and one fails. What counts here is the state each parser is left in when its
    // factory goes.
    feed(p, c.document, c.final);
  }
  ParserOptions o{};
  o.inputSource = &source;
  XmlParser* pull = nullptr;
  ASSERT_EQ(f->createParser(f, &o, &pull), 0u);
  // Four parsers from the table plus the one on the input source, which has never been parsed.
  // None of them is destroyed by hand, so the release has to find all five through the factory's
  // tracker.
  EXPECT_EQ(liveParsers(f), 5u);
  ASSERT_EQ(f->releaseFactory(f), 0u);
  // The debug pool aborts on a block freed twice or with the wrong size; nothing may remain.
  EXPECT_TRUE(sameMemory(host_.memory(), before));
}

TEST_F(Parser, DestroyThenReleaseAndDestroyOfNull) {
  ParserFactory* f = nullptr;
  ASSERT_EQ(create_(&f), 0u);
  // Taken after the factory is made, unlike in the test above, since the factory is still alive
  // when the figures are compared.
  ZebMemoryStats before = host_.memory();
  XmlParser* p = nullptr;
  ASSERT_EQ(f->createParser(f, nullptr, &p), 0u);
  EXPECT_EQ(feed(p, "<a><b>", false), ZEB_END_OF_DATA);
  EXPECT_EQ(p->ops.destroy(p), 0u);
  EXPECT_EQ(liveParsers(f), 0u);
  EXPECT_TRUE(sameMemory(host_.memory(), before));
  // Goes through the shared template because there is no parser whose table could be used.
  // Destroying null counts as success and does nothing that the following release would notice.
  EXPECT_EQ(state()->parserTemplate.destroy(nullptr), 0u);
  ASSERT_EQ(f->releaseFactory(f), 0u);   // finds no parser to destroy twice
}

TEST_F(Parser, ResetClearsTheDocumentAndReusesTheBuffers) {
  Recorder r;
  XmlParser* p = make(options(&r, NS | PARSE_ELEMENT_PATH), &r);
  EXPECT_EQ(feed(p, "<a xmlns:p='u'><p:b x='1'>text", false), ZEB_END_OF_DATA);
  // The innermost open element is p:b, so </a> does not match it. The failure leaves the path as
  // it was, and the query below still reports "/a/p:b", with the prefix as written in the
  // document.
  EXPECT_EQ(feed(p, "</a>"), PX_END_TAG_MISMATCH);
  // Stopped: the same answer until reset, without reading.
  EXPECT_EQ(feed(p, "<ok/>"), PX_END_TAG_MISMATCH);
  const char* path = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(p->ops.getElementPath(p, &path, &length), 0u);
  EXPECT_EQ(std::string(path, length), "/a/p:b");
  // The buffer addresses are kept to compare after the reset: finding the same pointers shows that
  // the buffers were reused and not freed and allocated anew.
  char* textBuffer = p->textBuffer;
  char* pathBuffer = p->pathBuffer;

  // A second recorder makes both possible faults visible. If the old callback table stayed, one of
  // the two recorders would gain an event: r through the old user data or second through the new.
  Recorder second;
  ParserOptions o = options(&second, NS | PARSE_ELEMENT_PATH);
  o.documentCallbacks = nullptr;   // no callbacks: the old ones must not stay
  ASSERT_EQ(p->ops.reset(p, &o), 0u);
  EXPECT_EQ(p->ops.getElementPath(p, &path, &length), 0u);
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(path, "");
  // All out-parameters are null here, so the call also shows that each of them may be omitted.
  // With no current element the answer is ZEB_END_OF_DATA.
  EXPECT_EQ(p->ops.getSelfInfo(p, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
            ZEB_END_OF_DATA);
  EXPECT_EQ(p->textBuffer, textBuffer);
  EXPECT_EQ(p->pathBuffer, pathBuffer);
  EXPECT_EQ(p->ops.getLine(p), 1u);
  size_t before = r.events.size();
  EXPECT_EQ(feed(p, "<p:c/>"), PX_PREFIX_UNBOUND);   // the old document's binding is gone
  EXPECT_EQ(r.events.size(), before);
  EXPECT_TRUE(second.events.empty());

  // Documents one after another through reset cost nothing more once the buffers exist.
  ZebMemoryStats steady{};
  // Rounds 0 and 1 may still make buffers grow. The figures are taken at the end of round 1, and
  // rounds 2 and 3 must match them exactly, so a leak of even one block per document would show.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    Recorder each;
    ParserOptions again = options(&each, NS | PARSE_ELEMENT_PATH);
    ASSERT_EQ(p->ops.reset(p, &again), 0u);
    EXPECT_EQ(feed(p, "<a xmlns:p='u'><p:b x='1'>text</p:b></a>"), 0u);
    EXPECT_EQ(each.events.back(), "end");
    if (round == 1) steady = host_.memory();
    if (round > 1) {
      EXPECT_TRUE(sameMemory(host_.memory(), steady));
    }
  }
  EXPECT_EQ(state()->parserTemplate.reset(nullptr, nullptr), PX_NOT_LIVE);
  EXPECT_EQ(p->ops.destroy(p), 0u);
  EXPECT_TRUE(sameMemory(host_.memory(), baseline_));
}

TEST_F(Parser, AResetThatRunsOutOfMemoryLeavesAParserToResetOrDestroy) {
  Recorder r;
  XmlParser* p = make(options(&r), &r);
  const char base[] = "base";
  ParserOptions o = options(&r, NS | PARSE_ELEMENT_PATH);
  o.base = base;
  o.baseLength = 4;
  OomSweep sweep;
  // A reset that failed leaves nothing under way, so the parser has to be brought back to a
  // half-read document before another attempt. Otherwise later attempts would test the reset of an
  // empty parser.
  sweep.prepare = [&] {
    // The reset must find a document under way, with its tree, bindings and buffers.
    ASSERT_EQ(p->ops.reset(p, &o), 0u);
    EXPECT_EQ(feed(p, "<a xmlns:p='u'><p:b>", false), ZEB_END_OF_DATA);
  };
  sweep.run = [&] { return p->ops.reset(p, &o); };
  // A failed reset leaves its status in the parser, and both feed and checkNames answer with it
  // instead of working on a half-built state. The parser itself remains valid enough to be reset
  // or destroyed.
  sweep.checkLeft = [&](uint32_t) {
    EXPECT_EQ(feed(p, "<a/>"), ZEB_NO_MEMORY);   // refused until a reset succeeds
    EXPECT_EQ(p->ops.checkNames(p, nullptr, nullptr), ZEB_NO_MEMORY);
  };
  // Reset again without failures: a parser as good as new, with the buffers it had.
  sweep.cleanup = [&] { ASSERT_EQ(p->ops.reset(p, &o), 0u); };
  EXPECT_GT(sweepOutOfMemory(host_.host(), sweep), 1u);
  r.events.clear();
  EXPECT_EQ(feed(p, "<a/>"), 0u);
  EXPECT_EQ(r.events, (std::vector<std::string>{"doc:", "<a/>", "end"}));
  EXPECT_EQ(p->ops.destroy(p), 0u);
  EXPECT_TRUE(sameMemory(host_.memory(), baseline_));
}

// ---------------------------------------------------------------------------------------------
// checkNames

struct Names {
  std::vector<std::string> texts;
  std::vector<ListEntry> entries;
  // The entry count comes from the member texts, which is declared first and so is already filled
  // at that point. Asking the parameter t instead would measure a string list that has been moved
  // from.
  explicit Names(std::vector<std::string> t) : texts(std::move(t)), entries(texts.size()) {
    for (size_t i = 0; i < texts.size(); ++i) {
      entries[i] = {i + 1 < texts.size() ? &entries[i + 1] : nullptr, texts[i].data(),
                    static_cast<uint32_t>(texts[i].size())};
    }
  }
  // An empty list is passed as null, not as a pointer to an entry without text. An entry with
  // empty text is a different input, which the cases below expect to be refused.
  const ListEntry* list() const { return entries.empty() ? nullptr : entries.data(); }
};

TEST_F(Parser, CheckNamesDeclaresPrefixesAndResolvesUsedNames) {
  // Declared entries are bare prefixes, so a colon, a second name or even a trailing blank is
  // refused. Used entries may be plain or prefixed: "xml:lang" passes without a declaration
  // because xml is bound from the start, for which reason declaring xml again fails.
  struct Case {
    const char* name;
    std::vector<std::string> declared, used;
    uint32_t status;
  } cases[] = {
      {"declared then used", {"D", "ns1"}, {"D:prop", "ns1:x", "plain", "xml:lang"}, 0},
      {"one- and two-byte entries", {"a", "ab"}, {"a:b", "x", "ab:c"}, 0},
      {"nothing", {}, {}, 0},
      {"a declared entry with a prefix", {"p:q"}, {}, PX_CHECK_DECLARED},
      {"a declared entry of two names", {"a b"}, {}, PX_CHECK_DECLARED},
      {"a declared entry followed by a blank", {"a "}, {}, PX_CHECK_DECLARED},
      {"an empty declared entry", {""}, {}, PX_CHECK_DECLARED},
      {"a declared entry that starts no name", {"1a"}, {}, PX_CHECK_DECLARED},
      {"a declared entry with a control character", {"a\x01"}, {}, PX_CHECK_DECLARED},
      {"xml is bound already", {"xml"}, {}, PX_PREFIX_REDECLARED},
      {"declared twice", {"a", "a"}, {}, PX_PREFIX_REDECLARED},
      {"an unbound prefix", {"a"}, {"q:x"}, PX_CHECK_USED},
      {"no local part", {"a"}, {"a:"}, PX_CHECK_USED},
      {"a used entry of two names", {"a"}, {"a:x a:y"}, PX_CHECK_USED},
      {"an empty used entry", {}, {""}, PX_CHECK_USED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    XmlParser* p = make(options(&r), &r);
    Names declared(c.declared), used(c.used);
    EXPECT_EQ(p->ops.checkNames(p, declared.list(), used.list()), c.status);
    // The input was read in the session encoding, announced once.
    if (!c.declared.empty() || !c.used.empty()) {
      EXPECT_EQ(r.events, std::vector<std::string>{"doc:windows-1252"});
    }
    // The text buffer has to be empty after a check, whether it passed or failed, so that no bytes
    // of a checked name can end up in front of later text.
    EXPECT_EQ(p->textLength, 0u);
    EXPECT_EQ(p->ops.destroy(p), 0u);
  }
  EXPECT_TRUE(sameMemory(host_.memory(), baseline_));
}

TEST_F(Parser, CheckNamesReadsOnlyTheEntrysBytes) {
  // The caller's memory goes on with name characters after each entry's length.
  const char memory[] = "abcdef";
  ListEntry declared{nullptr, memory, 1};   // "a"
  ListEntry used{nullptr, memory, 2};       // "ab": unprefixed, needs no binding
  Recorder r;
  XmlParser* p = make(options(&r), &r);
  EXPECT_EQ(p->ops.checkNames(p, &declared, &used), 0u);
  ListEntry prefixed{nullptr, "a:x", 3};
  EXPECT_EQ(p->ops.checkNames(p, nullptr, &prefixed), 0u);   // "a" was declared, not "abcdef"
  ListEntry longer{nullptr, "abcdef:x", 8};
  EXPECT_EQ(p->ops.checkNames(p, nullptr, &longer), PX_CHECK_USED);
  // After reset the bindings of checkNames are gone and documents parse as usual.
  ASSERT_EQ(p->ops.reset(p, nullptr), 0u);
  EXPECT_EQ(p->ops.checkNames(p, nullptr, &prefixed), 0u);   // no namespaces now: one plain name
  ParserOptions o = options(&r);
  ASSERT_EQ(p->ops.reset(p, &o), 0u);
  // The reset dropped the declaration of "a" made earlier, and the options turned namespaces on
  // again. The same entry that passed a moment ago as one plain name now has an unbound prefix.
  EXPECT_EQ(p->ops.checkNames(p, nullptr, &prefixed), PX_CHECK_USED);
  ASSERT_EQ(p->ops.reset(p, &o), 0u);
  EXPECT_EQ(feed(p, "<a/>"), 0u);
  EXPECT_EQ(p->ops.destroy(p), 0u);
}

TEST_F(Parser, ACheckFailureCarriesTheEntryInItsMessage) {
  struct Case {
    const char* name;
    std::string entry;
    bool declared;
    uint32_t code;
    std::string arguments;
  } cases[] = {
      {"short", "p:q", true, PX_CHECK_DECLARED, "3, 3, \"p:q\""},
      {"long", std::string(150, 'a') + ":", false, PX_CHECK_USED, "151, 96, \"" + std::string(96, 'a') + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    XmlParser* p = make(options(&r), &r);
    ListEntry entry{nullptr, c.entry.data(), static_cast<uint32_t>(c.entry.size())};
    EXPECT_EQ(p->ops.checkNames(p, c.declared ? &entry : nullptr, c.declared ? nullptr : &entry), c.code);
    uint32_t kind = 0, count = 0;
    EXPECT_EQ(zebLastMessage(host_.host(), &kind, &count), c.code);
    EXPECT_EQ(count, 3u);
    char text[1024];
    zebStatusMessage(host_.host(), c.code, text, sizeof text);
    std::string message = text;
    EXPECT_NE(message.find(c.arguments), std::string::npos) << message;
    EXPECT_EQ(message.find("..."), std::string::npos) << "an argument describes more bytes than it carries";
    // The host's own status replaces the code when it builds one.
    zebSetMessageResult(host_.host(), 0xC01498FFu);
    ASSERT_EQ(p->ops.reset(p, nullptr), 0u);
    ParserOptions o = options(&r);
    ASSERT_EQ(p->ops.reset(p, &o), 0u);
    EXPECT_EQ(p->ops.checkNames(p, c.declared ? &entry : nullptr, c.declared ? nullptr : &entry), 0xC01498FFu);
    // Puts the host back to building no status of its own. Without this the next case of the loop
    // would get the replacement where it expects the parser's code.
    zebSetMessageResult(host_.host(), 0);
    EXPECT_EQ(p->ops.destroy(p), 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// Queries and calls from inside callbacks

struct Info {
  const char* prefix;
  uint32_t prefixLength;
  const char* ns;
  uint32_t nsLength;
  const char* local;
  uint32_t localLength;
  uint32_t isEmpty, isRoot, count, count2;
  AttributeRecord** attributes;
};

uint32_t ask(uint32_t (*query)(XmlParser*, const char**, uint32_t*, const char**, uint32_t*, const char**,
                               uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, AttributeRecord***),
             XmlParser* p, Info* i) {
  // Filling the struct with a nonzero pattern first means that a field the query never writes
  // cannot pass for zero. The check for a missing parent, which wants all eleven fields zeroed,
  // depends on this.
  std::memset(static_cast<void*>(i), 0xA5, sizeof *i);
  return query(p, &i->prefix, &i->prefixLength, &i->ns, &i->nsLength, &i->local, &i->localLength, &i->isEmpty,
               &i->isRoot, &i->count, &i->count2, &i->attributes);
}

TEST_F(Parser, TheDocumentElementHasNoParent) {
  Recorder r;
  XmlParser* p = make(options(&r), &r);
  std::vector<std::string> seen;
  // For <r> the hook finds a root without a parent and records "r". For <c/> it records "c in r#",
  // the # showing that the parent is the document element.
  r.onStart = [&]() {
    Info self{}, parent{};
    EXPECT_EQ(ask(p->ops.getSelfInfo, p, &self), 0u);
    std::string name(self.local, self.localLength);
    uint32_t status = ask(p->ops.getParentInfo, p, &parent);
    if (self.isRoot != 0) {
      EXPECT_EQ(status, ZEB_END_OF_DATA);
      bool zeroed = parent.prefix == nullptr && parent.prefixLength == 0 && parent.ns == nullptr &&
                    parent.nsLength == 0 && parent.local == nullptr && parent.localLength == 0 &&
                    parent.isEmpty == 0 && parent.isRoot == 0 && parent.count == 0 && parent.count2 == 0 &&
                    parent.attributes == nullptr;
      EXPECT_TRUE(zeroed) << "every out-parameter is zeroed";
    } else {
      EXPECT_EQ(status, 0u);
      name += " in " + std::string(parent.local, parent.localLength) + (parent.isRoot != 0 ? "#" : "");
    }
    seen.push_back(name);
    return 0u;
  };
  EXPECT_EQ(feed(p, "<r a='1'><c/></r>"), 0u);
  EXPECT_EQ(seen, (std::vector<std::string>{"r", "c in r#"}));
  EXPECT_EQ(p->ops.destroy(p), 0u);
}

// Push, reset, checkNames and the factory's release all answer PARSER_BUSY while the callback runs
// and change nothing, so the outer parse still finishes with status 0. Read-only queries keep
// working throughout.
TEST_F(Parser, ItsOwnOperationsAreRefusedInsideACallback) {
  Recorder r;
  XmlParser* p = make(options(&r, NS | PARSE_ELEMENT_PATH), &r);
  ParserOptions o = options(&r);
  ListEntry name{nullptr, "a", 1};
  r.onStart = [&]() {
    EXPECT_EQ(feed(p, "<x/>"), PARSER_BUSY);
    EXPECT_EQ(p->ops.reset(p, &o), PARSER_BUSY);
    EXPECT_EQ(p->ops.checkNames(p, &name, nullptr), PARSER_BUSY);
    // Releasing the factory would free this parser under its own parse.
    EXPECT_EQ(factory_->releaseFactory(factory_), PARSER_BUSY);
    const char* path = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(p->ops.getElementPath(p, &path, &length), 0u);   // the queries are fine
    // The column is that of the next unread character. <a> takes columns 1 to 3, which gives 4,
    // and <b/> takes 4 to 7, which gives 8. The path already contains the element being reported.
    r.add("path " + std::string(path, length) + " column " + std::to_string(p->ops.getColumn(p)));
    return 0u;
  };
  EXPECT_EQ(feed(p, "<a><b/></a>"), 0u);
  EXPECT_EQ(r.events, (std::vector<std::string>{"doc:", "<a>", "path /a column 4", "<b/>", "path /a/b column 8",
                                                "</a>", "end"}));
  // After the parse the parser is its caller's again.
  EXPECT_EQ(p->ops.reset(p, &o), 0u);
  EXPECT_EQ(p->ops.destroy(p), 0u);
  EXPECT_TRUE(sameMemory(host_.memory(), baseline_));
  EXPECT_EQ(liveParsers(factory_), 0u);
}

TEST_F(Parser, ADestroyInsideACallbackWaitsForTheOperation) {
  struct Case {
    const char* name;
    bool pull;
    uint32_t status;
  } cases[] = {{"push", false, 0}, {"pull: ends after the chunk", true, ZEB_END_OF_DATA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    ScriptedSource source;
    source.head.ops = &SOURCE_OPS;
    source.host = record_;
    source.chunks = {"<a><b/>", "</a>"};
    ParserOptions o = options(&r);
    if (c.pull) o.inputSource = &source;
    XmlParser* p = make(o, &r);
    // The hook runs for each start element, so one parse may ask for the destroy more than once,
    // and each request has to answer 0. The parser's memory must last until the outermost
    // operation returns.
    r.onStart = [&]() {
      EXPECT_EQ(p->ops.destroy(p), 0u);
      EXPECT_EQ(p->ops.getLine(p), 1u);   // still there until the parse returns
      return 0u;
    };
    // When this call returns, p has been freed and must not be touched, so the loop has no destroy
    // of its own. A push parse carries on to the end of its chunk; a pull parse reports
    // ZEB_END_OF_DATA because it stops asking for chunks.
    EXPECT_EQ(c.pull ? p->ops.parse(p, nullptr, 0, 0) : feed(p, "<a><b/></a>"), c.status);
    EXPECT_EQ(liveParsers(factory_), 0u);
    EXPECT_TRUE(sameMemory(host_.memory(), baseline_));
    if (c.pull) {
      EXPECT_EQ(source.closes, 1);
      EXPECT_EQ(source.next, 1u);   // the pull stopped after the chunk whose callback destroyed the parser
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Parsing end to end

TEST_F(Parser, DocumentsThroughPushParse) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;   // the last one is final
    uint32_t status;
    std::vector<std::string> events;
  } cases[] = {
      {"whole", {"<a x='1'>t<b/></a>"}, 0, {"doc:", "<a x=1>", "chars:t", "<b/>", "</a>", "end"}},
      {"cut anywhere, empty final chunk",
       {"<a x", "='1'>", "t", "<b", "/></a>", ""},
       0,
       {"doc:", "<a x=1>", "chars:t", "<b/>", "</a>", "end"}},
      {"namespaces", {"<p:a xmlns:p='urn:x'/>"}, 0, {"doc:", "<{urn:x}a p=urn:x/>", "end"}},
      {"unfinished at the final chunk", {"<ab>", ""}, 0, {"doc:", "<ab>", "end"}},
      {"shorter than detection needs", {"<a>", ""}, 0, {"doc:", "<a>", "end"}},
      {"an error", {"<a></b>"}, PX_END_TAG_MISMATCH, {"doc:", "<a>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    XmlParser* p = make(options(&r), &r);
    uint32_t status = 0;
    // The last status alone is kept. With more than one chunk the earlier calls end by asking for
    // more data, and their events are checked together after the loop.
    for (size_t i = 0; i < c.chunks.size(); ++i) status = feed(p, c.chunks[i], i + 1 == c.chunks.size());
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(r.events, c.events);
    // Finished or failed for good: the same answer until reset.
    EXPECT_EQ(feed(p, "<more/>"), c.status);
    EXPECT_EQ(r.events, c.events);
    EXPECT_EQ(p->ops.destroy(p), 0u);
  }
  EXPECT_TRUE(sameMemory(host_.memory(), baseline_));
}

// Where a parse fails, fed in the pieces of `split` (the last one final): the status, line and column.
struct Failure {
  uint32_t status;
  uint32_t line;
  uint32_t column;
  bool operator==(const Failure&) const = default;
};
// Lets a failed comparison print readable values. The status is written in hexadecimal, and the
// stream is switched back to decimal so that line and column are not printed in hexadecimal too.
std::ostream& operator<<(std::ostream& os, const Failure& f) {
  return os << "{status 0x" << std::hex << f.status << std::dec << " at " << f.line << ":" << f.column << "}";
}

// Bytes that are no UTF-8 character, in every construct that reads characters and however the document is cut:
// PX_MALFORMED_INPUT at the line and column of the sequence's first byte, and nothing after it taken as markup.
TEST_F(Parser, MalformedUtf8FailsAtItsFirstByteInEveryConstructAndEveryCut) {
  // Several forms would turn into markup if decoded carelessly. C0 BC yields 3C, which is '<', and
  // C0 A6 yields 26, which is '&'. The truncated ones are followed by a real '<' or '>', which
  // must not be swallowed or acted upon. F4 90 80 80 would come to 110000, one past the last code
  // point.
  struct Form {
    const char* name;
    std::string bytes;
  } forms[] = {
      {"C0 lead", "\xC0\xBC"},
      {"C1 lead", "\xC1\xBF"},
      {"F5 lead", "\xF5\x80\x80\x80"},
      {"FF lead", "\xFF"},
      {"a trailing byte alone", "\x80"},
      {"second byte not trailing", "\xC3<"},
      {"third byte not trailing", "\xE4\xB8<"},
      {"fourth byte not trailing", "\xF0\x9F\x98>"},
      {"overlong, two bytes", "\xC0\xA6"},
      {"overlong, three bytes", "\xE0\x80\xBC"},
      {"overlong, four bytes", "\xF0\x80\x80\xBC"},
      {"surrogate", "\xED\xA0\x80"},
      {"last surrogate", "\xED\xBF\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
  };
  // '@' marks where the bytes go: on line 2, after ASCII only, so its column is its offset in the line plus one.
  struct Construct {
    const char* name;
    std::string document;
  } constructs[] = {
      {"text", "<a>\n x@y</a>"},
      {"element name", "<a>\n<b@c/></a>"},
      {"attribute name", "<a>\n<b c@='1'/></a>"},
      {"attribute value", "<a>\n<b c='x@'/></a>"},
      {"end tag name", "<a>\n<b></b@></a>"},
      {"comment", "<a>\n<!--x@--></a>"},
      {"processing-instruction target", "<a>\n<?p@ d?></a>"},
      {"processing-instruction data", "<a>\n<?p d@?></a>"},
      {"CDATA", "<a>\n<![CDATA[x@]]></a>"},
      {"after the document element", "<a/>\n @"},
  };
  for (const Construct& k : constructs) {
    size_t at = k.document.find('@');
    // The distance from the line end before the mark is the column. In the "text" construct the
    // line end is at offset 3 and the mark at offset 6, so the bytes start in column 3, after a
    // blank and an x.
    Failure want{PX_MALFORMED_INPUT, 2, static_cast<uint32_t>(at - k.document.rfind('\n', at))};
    for (const Form& f : forms) {
      SCOPED_TRACE(std::string(k.name) + ", " + f.name);
      std::string document = k.document.substr(0, at) + f.bytes + k.document.substr(at + 1);
      for (uint32_t flags : {NS, NS | PARSE_WIDE_TEXT}) {
        for (const Split& split : splitsOf(document.size())) {
          SCOPED_TRACE("pieces " + describe(split) + (flags != NS ? ", wide" : ""));
          Recorder r;
          ParserOptions o = options(&r, flags);
          o.inputEncoding = ENC_UTF8;   // (without a declaration the session encoding would be detected)
          XmlParser* p = make(o, &r);
          uint32_t status = 0;
          size_t from = 0;
          // Feeding goes on while the parser is content or asks for more, and stops at the first
          // real failure, so the status compared below is the one that stopped the parse. from
          // advances by each piece's length, and the last piece alone is sent as final.
          for (size_t i = 0; i < split.size() && (status == 0 || isEndOfData(status)); ++i) {
            status = feed(p, document.substr(from, split[i]), i + 1 == split.size());
            from += split[i];
          }
          Failure got{status, p->ops.getLine(p), p->ops.getColumn(p)};
          EXPECT_EQ(got, want);
          EXPECT_EQ(p->ops.destroy(p), 0u);
          // One failing cut is enough to show the fault. Leaving the loop keeps the remaining cuts
          // of the same document from repeating the report; the next flag set is still tried.
          if (got != want) break;
        }
      }
    }
  }
}

// A document cut inside a character is refused at the final chunk, at that character: never accepted with the
// bytes dropped.
TEST_F(Parser, ADocumentEndingInsideACharacterFailsAtTheFinalChunk) {
  // The wanted column is that of the incomplete character. After <r/> it is 5, and after the 21
  // characters of the declaration plus <r/> it is 26. A byte order mark takes no column. Strings
  // with zero bytes are built with an explicit length, since the first zero would otherwise end
  // them.
  struct Case {
    const char* name;
    uint32_t encoding;
    std::string document;
    Failure want;
  } cases[] = {
      {"UTF-8", ENC_UTF8, "<r/>\xE4\xB8", {PX_MALFORMED_INPUT, 1, 5}},
      {"UTF-8 in text", ENC_UTF8, "<r>\n\xF0\x9F\x98", {PX_MALFORMED_INPUT, 2, 1}},
      {"UTF-8 declared", 0, "<?xml version='1.0'?><r/>\xC3", {PX_MALFORMED_INPUT, 1, 26}},
      {"UTF-16LE, half a unit", 0, std::string("\xFF\xFE<\0r\0/\0>\0\n", 11), {PX_MALFORMED_INPUT, 1, 5}},
      {"UTF-16BE, half a unit", ENC_UTF16BE, std::string("\0<\0r\0/\0>\0", 9), {PX_MALFORMED_INPUT, 1, 5}},
      {"UCS-4LE, three bytes of four", 0, std::string("<\0\0\0r\0\0\0/\0\0\0>\0\0\0 \0\0", 19),
       {PX_MALFORMED_INPUT, 1, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Split& split : splitsOf(c.document.size())) {
      SCOPED_TRACE("pieces " + describe(split));
      Recorder r;
      ParserOptions o = options(&r);
      o.inputEncoding = c.encoding;
      XmlParser* p = make(o, &r);
      uint32_t status = 0;
      size_t from = 0;
      for (size_t i = 0; i < split.size() && (status == 0 || isEndOfData(status)); ++i) {
        status = feed(p, c.document.substr(from, split[i]), i + 1 == split.size());
        from += split[i];
      }
      Failure got{status, p->ops.getLine(p), p->ops.getColumn(p)};
      EXPECT_EQ(got, c.want);
      EXPECT_EQ(p->ops.destroy(p), 0u);
      if (got != c.want) break;
    }
  }
}

TEST_F(Parser, QualifiedNamesAreTakenAsWrittenOrRefused) {
  struct Case {
    const char* name;
    std::string document;
    uint32_t status;                     // with namespaces
    std::vector<std::string> events;     // with namespaces, after "doc:"
  } cases[] = {
      {"two colons in an element name", "<p::a xmlns:p='u'/>", PX_QNAME_MALFORMED, {}},
      {"three parts", "<p:q:a xmlns:p='u'/>", PX_QNAME_MALFORMED, {}},
      {"an empty local part", "<a:/>", PX_QNAME_MALFORMED, {}},
      {"an empty prefix", "<:a/>", PX_NAME_EXPECTED, {}},
      {"an end tag that is not the start tag's name", "<p:a xmlns:p='u'></p::a>", PX_QNAME_MALFORMED, {"<{u}a p=u>"}},
      {"an attribute name", "<a p::b='1' xmlns:p='u'/>", PX_QNAME_MALFORMED, {}},
      {"an attribute with an empty local part", "<a p:='1'/>", PX_QNAME_MALFORMED, {}},
      {"one colon", "<p:a xmlns:p='u'></p:a>", 0, {"<{u}a p=u>", "</a>", "end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    XmlParser* p = make(options(&r), &r);
    EXPECT_EQ(feed(p, c.document), c.status);
    // The start of the document is reported even when the first name is refused, so this event is
    // expected in all cases. The table lists just what follows it.
    std::vector<std::string> want = {"doc:"};
    want.insert(want.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(r.events, want);
    EXPECT_EQ(p->ops.destroy(p), 0u);
    // Without namespaces a colon is a name character like any other, and the name is the whole of it.
    if (c.status == PX_NAME_EXPECTED) continue;
    Recorder plain;
    p = make(options(&plain, 0), &plain);
    // Exactly one case has a refused name after a start element was already reported: the end tag
    // </p::a> for <p:a>. As plain names the two differ, hence the mismatch; the other documents
    // are well formed once a colon means nothing special.
    EXPECT_EQ(feed(p, c.document), statusIs(c.status, PX_QNAME_MALFORMED) && c.events.size() == 1
                                       ? PX_END_TAG_MISMATCH
                                       : 0u);
    EXPECT_EQ(p->ops.destroy(p), 0u);
  }
}

// In a single-byte session a character the session encoding lacks is refused with its name and the encoding's,
// in names and in text alike: never written as byte 0, so two different names never become one.
TEST_F(Parser, ACharacterTheSessionEncodingLacksIsRefusedNotMapped) {
  // The characters below are chosen because windows-1252 has no form for them. In another session
  // encoding the expected refusals would not follow, so the test stops here if that is not in
  // force.
  ASSERT_EQ(state()->sessionEncoding, ENC_WINDOWS_1252);
  // The first case has two names that differ in one character: E4 B8 AD is U+4E2D and E5 B8 AD is
  // U+5E2D. Mapped to one substitute they would match. For the attribute value no element is
  // reported, because the value is read before the start event.
  struct Case {
    const char* name;
    std::string document;        // UTF-8
    std::string character;       // as the message names it
    std::vector<std::string> events;
  } cases[] = {
      {"names that differ only there", "<a\xE4\xB8\xAD></a\xE5\xB8\xAD>", "U+4E2D", {"doc:UTF-8"}},
      {"emoji in text", "<a>x\xF0\x9F\x98\x80</a>", "U+1F600", {"doc:UTF-8", "<a>"}},
      {"CJK in an attribute value", "<a b='\xE4\xB8\x80'/>", "U+4E00", {"doc:UTF-8"}},
      {"in CDATA", "<a><![CDATA[\xC4\x80]]></a>", "U+0100", {"doc:UTF-8", "<a>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    ParserOptions o = options(&r);
    o.inputEncoding = ENC_UTF8;
    XmlParser* p = make(o, &r);
    EXPECT_EQ(feed(p, c.document), PX_NOT_IN_SESSION_ENCODING);
    EXPECT_EQ(r.events, c.events);
    uint32_t kind = 0, count = 0;
    EXPECT_EQ(zebLastMessage(host_.host(), &kind, &count), PX_NOT_IN_SESSION_ENCODING);
    char text[512];
    zebStatusMessage(host_.host(), PX_NOT_IN_SESSION_ENCODING, text, sizeof text);
    std::string message = text;
    EXPECT_NE(message.find("\"" + c.character + "\", 62, \"windows-1252\""), std::string::npos) << message;
    EXPECT_EQ(p->ops.destroy(p), 0u);
    // In UTF-16 delivery every character has its form.
    Recorder wide;
    o = options(&wide, NS | PARSE_WIDE_TEXT);
    o.inputEncoding = ENC_UTF8;
    p = make(o, &wide);
    uint32_t status = feed(p, c.document);
    // Both outcomes are right here. The document with two different names is now read in full and
    // fails because its tags really do not match, while the other three parse to the end.
    EXPECT_TRUE(status == 0 || statusIs(status, PX_END_TAG_MISMATCH)) << std::hex << status;
    EXPECT_EQ(p->ops.destroy(p), 0u);
  }
}

// Characters given back across a line end (a keyword that does not match) keep the position sane: the columns of
// the line before are those of its characters, never a wrapped-around number.
TEST_F(Parser, PositionsStayRightWhenCharactersAreGivenBackAcrossALineEnd) {
  struct Case {
    const char* name;
    std::string document;
    Failure want;
  } cases[] = {
      {"inside the declaration", "<?xml vers\nion=\"1.0\"?><r/>", {PX_DECL_UNEXPECTED_WORD, 1, 7}},
      {"two line ends", "<?xml vers\n\nion=\"1.0\"?><r/>", {PX_DECL_UNEXPECTED_WORD, 1, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Split& split : splitsOf(c.document.size())) {
      SCOPED_TRACE("pieces " + describe(split));
      Recorder r;
      XmlParser* p = make(options(&r), &r);
      uint32_t status = 0;
      size_t from = 0;
      for (size_t i = 0; i < split.size() && (status == 0 || isEndOfData(status)); ++i) {
        status = feed(p, c.document.substr(from, split[i]), i + 1 == split.size());
        from += split[i];
      }
      Failure got{status, p->ops.getLine(p), p->ops.getColumn(p)};
      EXPECT_EQ(got, c.want);
      EXPECT_EQ(p->ops.destroy(p), 0u);
      if (got != c.want) break;
    }
  }
}

TEST_F(Parser, DocumentsThroughAnInputSource) {
  // Each case scripts the statuses of the source and states what the parse returns. A failed close
  // becomes the result even after "end" was reported, and a failed open is not followed by a
  // close. 0x00400801 still counts as end of data, whereas 0x80000801 is passed on as an error.
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    uint32_t endStatus, openStatus, closeStatus, encodingGiven;
    uint32_t status;
    int opens, closes;
    uint32_t modeAtClose;
    std::vector<std::string> events;
  } cases[] = {
      {"complete", {"<a>t", "</a>"}, ZEB_END_OF_DATA, 0, 0, 0, 0, 1, 1, 0,
       {"doc:UTF-8", "<a>", "chars:t", "</a>", "end"}},
      {"end of data with extra bits", {"<a/>"}, 0x00400801u, 0, 0, 0, 0, 1, 1, 0, {"doc:UTF-8", "<a/>", "end"}},
      {"the close's status", {"<a/>"}, ZEB_END_OF_DATA, 0, ZEB_FILE_IO_ERROR, 0, ZEB_FILE_IO_ERROR, 1, 1, 0,
       {"doc:UTF-8", "<a/>", "end"}},
      {"a read error", {"<a>t"}, ZEB_FILE_IO_ERROR, 0, 0, 0, ZEB_FILE_IO_ERROR, 1, 1, 1, {"doc:UTF-8", "<a>"}},
      {"a read error that looks like end of data", {"<a>"}, 0x80000801u, 0, 0, 0, 0x80000801u, 1, 1, 1,
       {"doc:UTF-8", "<a>"}},
      {"a parse error", {"<a></b>"}, ZEB_END_OF_DATA, 0, 0, 0, PX_END_TAG_MISMATCH, 1, 1, 1, {"doc:UTF-8", "<a>"}},
      {"open fails", {"<a/>"}, ZEB_END_OF_DATA, ZEB_FILE_NOT_FOUND, 0, 0, ZEB_FILE_NOT_FOUND, 1, 0, 0, {}},
      {"the source names the encoding", {"\x4C\x81\x61\x6E"}, ZEB_END_OF_DATA, 0, 0, ENC_EBCDIC_1047, 0, 1, 1, 0,
       {"doc:IBM1047", "<a/>", "end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    ScriptedSource source;
    source.head.ops = &SOURCE_OPS;
    source.host = record_;
    source.chunks = c.chunks;
    source.endStatus = c.endStatus;
    source.openStatus = c.openStatus;
    source.closeStatus = c.closeStatus;
    source.encodingGiven = c.encodingGiven;
    ParserOptions o = options(&r);
    o.inputEncoding = ENC_UTF8;
    o.inputSource = &source;
    XmlParser* p = make(o, &r);
    EXPECT_EQ(p->ops.parse(p, nullptr, 0, 0), c.status);
    // Holds in all cases, including a failed open and a source that sets another encoding, since
    // the value is stored before either takes effect.
    EXPECT_EQ(source.encodingSeen, ENC_UTF8);
    EXPECT_EQ(source.opens, c.opens);
    EXPECT_EQ(source.closes, c.closes);
    EXPECT_EQ(source.modeAtClose, c.modeAtClose);
    EXPECT_LE(source.readsAfterEnd, 1);
    EXPECT_EQ(r.events, c.events);
    // The call returns the mode in force before it, which must be 0 again after the parse. The
    // extra parentheses keep the comma between the template arguments from being taken as a
    // separator of the macro's arguments.
    EXPECT_EQ((hostCall<0, 140>(record_, 0u)), 0u);   // the error mode is back
    EXPECT_EQ(p->ops.destroy(p), 0u);
  }
}

TEST_F(Parser, APullParseEndsWhenACallbackStopsIt) {
  Recorder r;
  ScriptedSource source;
  source.head.ops = &SOURCE_OPS;
  source.host = record_;
  source.chunks = {"<a>", "<b/>", "</a>"};
  ParserOptions o = options(&r);
  o.inputEncoding = ENC_UTF8;   // no detection holding the first chunk back
  o.inputSource = &source;
  XmlParser* p = make(o, &r);
  // A stop whose low part is end of data is still a stop: the loop must not ask for more.
  r.onStart = [&]() { return r.events.size() == 2 ? ZEB_END_OF_DATA : 0u; };
  // A read happens inside the parse, so the parser is as busy here as in a callback, and a reset
  // from the source must be refused.
  source.onRead = [&]() { EXPECT_EQ(p->ops.reset(p, &o), PARSER_BUSY); };
  EXPECT_EQ(p->ops.parse(p, nullptr, 0, 0), ZEB_END_OF_DATA);
  EXPECT_EQ(source.next, 1u);
  EXPECT_EQ(source.closes, 1);
  EXPECT_EQ(source.modeAtClose, 1u);
  EXPECT_EQ(p->ops.parse(p, nullptr, 0, 0), ZEB_END_OF_DATA);   // stopped: no second open
  EXPECT_EQ(source.opens, 1);
  EXPECT_EQ(p->ops.destroy(p), 0u);
}

// ---------------------------------------------------------------------------------------------
// Threads

// ---------------------------------------------------------------------------------------------
// Size: documents whose shape would expose work that grows faster than the input

struct Counts {
  uint64_t elements = 0;
  uint64_t attributes = 0;
  uint64_t textBytes = 0;
  uint64_t endTags = 0;
};
uint32_t countStart(void* u, const char*, uint32_t, const char*, uint32_t, uint32_t, uint32_t, uint32_t count,
                    uint32_t, AttributeRecord**) {
  auto* c = static_cast<Counts*>(u);
  ++c->elements;
  // Namespace declarations count as attributes here, as they do in the recorder, so the document
  // with 100 000 declarations expects that many although it has no other attributes.
  c->attributes += count;
  return 0;
}
uint32_t countEnd(void* u, const char*, uint32_t, const char*, uint32_t, uint32_t) {
  ++static_cast<Counts*>(u)->endTags;
  return 0;
}
uint32_t countText(void* u, const char*, uint32_t n, uint32_t) {
  static_cast<Counts*>(u)->textBytes += n;
  return 0;
}

TEST_F(Parser, LargeDocumentsOfEveryShapeParseAndAreFreed) {
#ifdef ZEB_SANITIZER_BUILD
  constexpr uint64_t scale = 10;   // every block is its own tracked allocation there
#else
  constexpr uint64_t scale = 1;
#endif
  // The attribute count is not divided by scale, unlike the other three sizes, so the two
  // attribute documents are equally large in both builds.
  const uint64_t textSize = 100'000'000 / scale, attributes = 100'000, siblings = 1'000'000 / scale,
                 depth = 1'000'000 / scale;
  struct Case {
    std::string name;
    std::string document;
    Counts want;
  };
  std::vector<Case> cases;
  {
    std::string d = "<r>" + std::string(textSize, 'x') + "</r>";
    cases.push_back({"one text of " + std::to_string(textSize) + " bytes", std::move(d), {1, 0, textSize, 1}});
  }
  {
    std::string d = "<r";
    for (uint64_t i = 0; i < attributes; ++i) d += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    cases.push_back({"100 000 attributes", d + "/>", {1, attributes, 0, 0}});
  }
  {
    std::string d = "<r";
    for (uint64_t i = 0; i < attributes; ++i) d += " xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i) + "'";
    // Uses the prefix declared last, so the name resolves only if all declarations up to the end
    // of the list were taken in. <r> and the element inside it make 2 starts, but just <r> has an
    // end tag.
    cases.push_back({"100 000 namespace declarations", d + "><p99999:e/></r>", {2, attributes, 0, 1}});
  }
  {
    std::string d = "<r>";
    for (uint64_t i = 0; i < siblings; ++i) d += "<e/>";
    // The document element adds one to the sibling count. The siblings are empty elements and
    // report no end, which leaves the single end tag of <r>.
    cases.push_back({std::to_string(siblings) + " siblings", d + "</r>", {siblings + 1, 0, 0, 1}});
  }
  {
    std::string d;
    for (uint64_t i = 0; i < depth; ++i) d += "<a>";
    for (uint64_t i = 0; i < depth; ++i) d += "</a>";
    cases.push_back({std::to_string(depth) + " levels", std::move(d), {depth, 0, 0, depth}});
  }
  ParserCallback document[DOCUMENT_CALLBACK_COUNT] = {};
  setCallback<DOC_START_ELEMENT>(document, &countStart);
  setCallback<DOC_END_ELEMENT>(document, &countEnd);
  setCallback<DOC_CHARACTERS>(document, &countText);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Counts got;
    ParserOptions o{};
    o.userData = &got;
    o.flags = NS | PARSE_ELEMENT_PATH;
    o.documentCallbacks = document;
    XmlParser* p = make(o);
    ASSERT_NE(p, nullptr);
    constexpr size_t piece = 1 << 20;
    // Starts as ZEB_END_OF_DATA so that the loop is entered. That is also the status which each
    // piece must return for the loop to go on, as no piece is sent as final; an error ends the
    // feeding at once.
    uint32_t status = ZEB_END_OF_DATA;
    for (size_t at = 0; at < c.document.size() && isEndOfData(status); at += piece) {
      size_t n = std::min(piece, c.document.size() - at);
      // Passes pointers into the document itself instead of using feed, which would need a copied
      // string for each megabyte.
      status = p->ops.parse(p, reinterpret_cast<const uint8_t*>(c.document.data() + at), static_cast<uint32_t>(n), 0);
    }
    // An empty final call closes the document. It is skipped after an error, so that the error's
    // status is the one checked.
    if (isEndOfData(status)) status = p->ops.parse(p, nullptr, 0, 1);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(got.elements, c.want.elements);
    EXPECT_EQ(got.attributes, c.want.attributes);
    EXPECT_EQ(got.textBytes, c.want.textBytes);
    EXPECT_EQ(got.endTags, c.want.endTags);
    EXPECT_EQ(p->ops.destroy(p), 0u);
    EXPECT_TRUE(sameMemory(host_.memory(), baseline_));
  }
}

TEST_F(Parser, EightThreadsEachWithItsOwnParser) {
  constexpr int threads = 8, documents = 100;
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    // t is captured by value because the loop changes it while threads are starting. The rest is
    // captured by reference and stays valid, as the threads are joined before this function
    // returns.
    pool.emplace_back([&, t] {
      Recorder r;
      ParserOptions o = options(&r, NS | PARSE_ELEMENT_PATH);
      XmlParser* p = nullptr;
      // The threads share one factory, so creating and destroying run concurrently on its tracker.
      // Failures are counted in an atomic and checked after the join, not asserted inside the
      // threads.
      if (factory_->createParser(factory_, &o, &p) != 0) {
        ++failures;
        return;
      }
      std::string doc = "<r xmlns:t='urn:" + std::to_string(t) + "'>";
      for (int i = 0; i < 20; ++i) doc += "<t:e n='" + std::to_string(i) + "'>text</t:e>";
      doc += "</r>";
      for (int d = 0; d < documents; ++d) {
        r.events.clear();
        if (p->ops.reset(p, &o) != 0) ++failures;
        // Pieces of 7 bytes cut names, values and text at shifting places. All calls but the last
        // must ask for more, and the last, sent as final, must return 0.
        for (size_t at = 0; at < doc.size(); at += 7) {
          size_t n = std::min<size_t>(7, doc.size() - at);
          uint32_t status = feed(p, doc.substr(at, n), at + n == doc.size());
          if (status != (at + n == doc.size() ? 0u : ZEB_END_OF_DATA)) ++failures;
        }
        // The expected events are the document start and <r>, then three for each of the 20
        // elements, then </r> and the end: 64. The sum holds only if text cut between pieces
        // arrives as one event. Entry 2 carries the thread's own number, which would expose a
        // mix-up between parsers.
        if (r.events.size() != 2 + 1 + 20 * 3 + 1 || r.events[2] != "<{urn:" + std::to_string(t) + "}e n=0>") {
          ++failures;
        }
      }
      if (p->ops.destroy(p) != 0) ++failures;
    });
  }
  // All threads must have finished before the tracker and the memory figures are read, since a
  // parser still alive in one of them would make both checks fail.
  for (auto& th : pool) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(liveParsers(factory_), 0u);
  EXPECT_TRUE(sameMemory(host_.memory(), baseline_));
}

}  // namespace
