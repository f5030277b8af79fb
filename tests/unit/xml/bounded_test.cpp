// The parser's memory: PARSE_BOUNDED_MEMORY answers every event and query as the default mode does while it
// frees what no query reaches, hands long texts on in pieces and stays flat over a long stream; reset gives
// grown buffers back; the default mode stores each distinct name once; a text may be as long as its 32-bit
// length allows.
#include <gtest/gtest.h>

#include <sys/sysinfo.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/mode_trace.h"
#include "support/module_fixture.h"
#include "support/oom_sweep.h"
#include "xml/engine/parser_record.h"

namespace {

constexpr uint32_t NS = PARSE_NAMESPACES;
constexpr uint32_t BOUNDED = PARSE_BOUNDED_MEMORY;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// Pools in debug mode (a block per allocation) only where the sanitizers look at them: the long stream runs on
// the arena pools the module has in production.
class Bounded : public ModuleFixture {
 public:
  Bounded() : ModuleFixture(SANITIZED) {}

  // Live bytes of the host's pools now, above the fixture's baseline.
  int64_t live() const { return static_cast<int64_t>(host_.memory().bytes) - static_cast<int64_t>(baseline_.bytes); }
};

// Shapes where what the bounded mode frees matters: siblings whose older sibling the queries report, namespace
// names declared on an element that ended (its records stay reachable as an older sibling), scopes kept to the
// next end tag, deep and flat nesting, attributes, text, CDATA and references, and documents that fail.
const char* const DOCUMENTS[] = {
    "<a><b/><c/></a>",
    "<a x='1'><b y='2'>t</b><c z='3'/>tail<d><e/></d><f/></a>",
    "<r xmlns='urn:d'><p:a xmlns:p='urn:p' p:x='1'/><p:b xmlns:p='urn:q' p:y='2'><p:c/></p:b><n/></r>",
    "<r><a xmlns='urn:1'><b/></a><c xmlns:q='urn:2' q:z='v'/><d/><e xmlns='urn:3'/></r>",
    "<a><b><c><d><e>deep</e></d><d2/></c></b><b2 k='v'/></a>",
    "<r>&lt;x&gt;<![CDATA[a]]b]]>&#x41;&amp;<s/><![CDATA[]]><t>x<![CDATA[y]]>z</t></r>",
    "<?pi data?><!--c--><r><!--in--><?p q?>text</r><!--after-->",
    "<r><a/><b></c></r>",                          // an end tag that does not match
    "<r><a xmlns:p='u'/><p:b/></r>",               // a prefix whose binding went with its element
    "<r><a></a><b x='1' x='2'/></r>",
    "<r><a/>",                                     // ends inside the document element
    "<r xmlns:p='urn:p'><p:a p:v='1'><p:b/></p:a><p:a p:v='2'/></r>",
};

TEST_F(Bounded, EveryEventAndQueryAnswersAsInTheDefaultMode) {
  const uint32_t flagSets[] = {0, NS, NS | PARSE_KEEP_LAST_SCOPE, NS | PARSE_ELEMENT_PATH | PARSE_WIDE_TEXT,
                               NS | PARSE_KEEP_LAST_SCOPE | PARSE_ELEMENT_PATH};
  for (const char* document : DOCUMENTS) {
    for (uint32_t flags : flagSets) {
      for (size_t chunk : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{5}}) {
        SCOPED_TRACE(testing::Message() << document << " flags 0x" << std::hex << flags << std::dec << " chunk "
                                        << chunk);
        std::string plain = traceParse(factory_, flags, document, chunk);
        std::string bounded = traceParse(factory_, flags | BOUNDED, document, chunk);
        EXPECT_EQ(bounded, plain);
      }
    }
  }
}

// A generated stream: `responses` multistatus responses, each declaring its own prefix, with `text` bytes of
// text in every hundredth.
std::string multistatus(size_t responses, size_t text = 0) {
  std::string out = "<d:multistatus xmlns:d='DAV:'>";
  for (size_t i = 0; i < responses; ++i) {
    std::string n = std::to_string(i);
    out += "<d:response xmlns:p='urn:p" + n + "'><d:href>/files/" + n + "</d:href><d:propstat><d:prop><p:size>" + n +
           "</p:size><p:note>" + (i % 100 == 0 ? std::string(text, 'x') : std::string("n")) +
           "</p:note></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
  }
  return out + "</d:multistatus>";
}

// Samples the live bytes of the pools at every end tag.
struct Sampler {
  const Bounded* test;
  int64_t (*read)(const Bounded*);
  int64_t most = 0;
  static uint32_t onEnd(void* u, const char*, uint32_t, const char*, uint32_t, uint32_t) {
    auto* s = static_cast<Sampler*>(u);
    s->most = std::max(s->most, s->read(s->test));
    return 0;
  }
};

// The most memory a parse held at an end tag, fed in 64 KiB chunks.
int64_t peakOf(Bounded* test, ParserFactory* factory, uint32_t flags, const std::string& document,
               int64_t (*read)(const Bounded*)) {
  Sampler sampler{test, read};
  ParserCallback callbacks[DOCUMENT_CALLBACK_COUNT] = {};
  setCallback<DOC_END_ELEMENT>(callbacks, &Sampler::onEnd);
  ParserOptions options{};
  options.userData = &sampler;
  options.flags = flags;
  options.documentCallbacks = callbacks;
  XmlParser* parser = nullptr;
  EXPECT_EQ(factory->createParser(factory, &options, &parser), 0u);
  uint32_t status = ZEB_END_OF_DATA;
  const auto* data = reinterpret_cast<const uint8_t*>(document.data());
  for (size_t at = 0; at < document.size() && isEndOfData(status); at += 65536) {
    status = parser->ops.parse(parser, data + at, static_cast<uint32_t>(std::min<size_t>(65536, document.size() - at)),
                               0);
  }
  EXPECT_TRUE(isEndOfData(status)) << std::hex << status;
  EXPECT_EQ(parser->ops.parse(parser, nullptr, 0, 1), 0u);
  parser->ops.destroy(parser);
  return sampler.most;
}

TEST_F(Bounded, MemoryFollowsTheDepthNotTheLengthOfTheDocument) {
  auto read = [](const Bounded* t) { return t->live(); };
  std::string small = multistatus(1000);
  std::string large = multistatus(20000);
  int64_t boundedSmall = peakOf(this, factory_, NS | PARSE_WIDE_TEXT | BOUNDED, small, read);
  int64_t boundedLarge = peakOf(this, factory_, NS | PARSE_WIDE_TEXT | BOUNDED, large, read);
  int64_t plainLarge = peakOf(this, factory_, NS | PARSE_WIDE_TEXT, large, read);
  // Twenty times the document, the same memory; the tree of the default mode grows with it.
  EXPECT_LE(boundedLarge, boundedSmall + 4096) << "small " << boundedSmall << ", large " << boundedLarge;
  EXPECT_LT(boundedLarge, 64 * 1024);
  EXPECT_GT(plainLarge, 20 * boundedLarge);
}

TEST_F(Bounded, LongTextsAndCdataComeInPiecesOfTheBound) {
  const std::string text(1 << 20, 'x');
  const std::string document = "<r>" + text + "<![CDATA[" + text + "]]>" + text + "&amp;</r>";
  for (size_t chunk : {size_t{0}, size_t{4096}, size_t{65536}}) {
    SCOPED_TRACE(testing::Message() << "chunk " << chunk);
    TraceRecorder plain, bounded;
    std::string want = traceParse(factory_, 0, document, chunk, &plain);
    EXPECT_EQ(traceParse(factory_, BOUNDED, document, chunk, &bounded), want);
    EXPECT_EQ(plain.pieces, 3u);   // text, CDATA, then the text with the reference
    // A piece is the bound plus at most what one run of a chunk added (a whole text when fed whole).
    if (chunk != 0) {
      EXPECT_GT(bounded.pieces, 3u * (1u << 20) / (64 * 1024));
      EXPECT_LE(bounded.largestPiece, 32u * 1024 + chunk);
    }
  }
  // Fed in chunks, the text buffer stays near the bound whatever the length of the text, in UTF-16 too.
  ParserOptions options{};
  options.flags = PARSE_WIDE_TEXT | BOUNDED;
  ParserCallback callbacks[DOCUMENT_CALLBACK_COUNT] = {};
  setCallback<DOC_CHARACTERS>(callbacks, +[](void*, const char*, uint32_t, uint32_t) -> uint32_t { return 0; });
  options.documentCallbacks = callbacks;
  XmlParser* p = createParser(&options);
  const auto* data = reinterpret_cast<const uint8_t*>(document.data());
  for (size_t at = 0; at < document.size(); at += 4096) {
    ASSERT_TRUE(isEndOfData(p->ops.parse(p, data + at, static_cast<uint32_t>(std::min<size_t>(4096, document.size() - at)), 0)));
  }
  EXPECT_LE(p->textCapacity, 128u * 1024);
}

// In a UTF-8 session, where text goes out straight from the chunk when it can.
class BoundedUtf8 : public ModuleFixture {
 public:
  BoundedUtf8() : ModuleFixture(SANITIZED, "UTF-8") {}
};

// Fed whole, a long text is read in runs up to each ']' or '>' (those the "]]>" check takes one at a time), and
// a piece goes out at the first of those past the bound; a text without them goes out whole, in either form.
TEST_F(BoundedUtf8, ALongTextFedWholeIsCutWhereARunEndsPastTheBound) {
  const std::string x(40000, 'x');
  const std::string y(40000, 'y');
  struct Case {
    std::string text;
    std::vector<uint32_t> pieces;   // characters of each piece
  } cases[] = {
      {x + "]" + y + ">", {40000, 40001, 1}},
      {"a]" + x + ">" + y, {40002, 40001}},
      {x + "\n\t" + y, {80002}},
      {std::string(20000, 'z') + "]" + std::string(10000, 'z'), {30001}},
  };
  struct Pieces {
    std::vector<uint32_t> lengths;
    static uint32_t onCharacters(void* u, const char*, uint32_t length, uint32_t) {
      static_cast<Pieces*>(u)->lengths.push_back(length);
      return 0;
    }
  };
  ParserCallback callbacks[DOCUMENT_CALLBACK_COUNT] = {};
  setCallback<DOC_CHARACTERS>(callbacks, &Pieces::onCharacters);
  for (uint32_t wide : {0u, uint32_t{PARSE_WIDE_TEXT}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.text.size() << " characters, flags 0x" << std::hex << wide);
      Pieces pieces;
      ParserOptions options{};
      options.userData = &pieces;
      options.flags = BOUNDED | wide;
      options.documentCallbacks = callbacks;
      XmlParser* p = createParser(&options);
      const std::string document = "<r>" + c.text + "</r>";
      EXPECT_EQ(p->ops.parse(p, reinterpret_cast<const uint8_t*>(document.data()),
                             static_cast<uint32_t>(document.size()), 1),
                0u);
      std::vector<uint32_t> want = c.pieces;
      for (uint32_t& length : want) length *= wide != 0 ? 2 : 1;
      EXPECT_EQ(pieces.lengths, want);
      destroyParser(p);
    }
  }
}

TEST_F(Bounded, ResetGivesBackTextAndPathBuffersGrownPastTheBound) {
  const std::string name(1 << 20, 'n');
  const std::string text(1 << 20, 't');
  ParserOptions options{};
  options.flags = PARSE_ELEMENT_PATH | PARSE_WIDE_TEXT;
  ParserCallback callbacks[DOCUMENT_CALLBACK_COUNT] = {};
  setCallback<DOC_CHARACTERS>(callbacks, +[](void*, const char*, uint32_t, uint32_t) -> uint32_t { return 0; });
  options.documentCallbacks = callbacks;
  XmlParser* p = createParser(&options);
  int64_t fresh = live();
  const std::string document = "<" + name + ">" + text + "</" + name + ">";
  ASSERT_EQ(p->ops.parse(p, reinterpret_cast<const uint8_t*>(document.data()), static_cast<uint32_t>(document.size()), 1),
            0u);
  EXPECT_GT(p->textCapacity, 1u << 20);
  EXPECT_GT(p->pathCapacity, 1u << 20);
  ASSERT_EQ(p->ops.reset(p, &options), 0u);
  EXPECT_LE(p->textCapacity, 64u * 1024);
  EXPECT_LE(p->pathCapacity, 64u * 1024);
  EXPECT_LE(live(), fresh + 4096);
  // A small document keeps its buffers for the next one.
  ASSERT_EQ(p->ops.parse(p, reinterpret_cast<const uint8_t*>("<a>b</a>"), 8, 1), 0u);
  const char* kept = p->textBuffer;
  ASSERT_EQ(p->ops.reset(p, &options), 0u);
  EXPECT_EQ(p->textBuffer, kept);
}

TEST_F(Bounded, EqualNamesAreStoredOncePerDocument) {
  // 5 000 elements with one attribute each: names of 1 and of 300 characters cost the same but for one copy.
  auto document = [](size_t length) {
    std::string element(length, 'e'), attribute(length, 'a');
    std::string out = "<r>";
    for (int i = 0; i < 5000; ++i) out += "<" + element + " " + attribute + "='v'/>";
    return out + "</r>";
  };
  auto held = [&](const std::string& doc) {
    ParserOptions options{};
    options.flags = NS | PARSE_WIDE_TEXT;
    XmlParser* p = createParser(&options);
    EXPECT_EQ(p->ops.parse(p, reinterpret_cast<const uint8_t*>(doc.data()), static_cast<uint32_t>(doc.size()), 1), 0u);
    int64_t bytes = live() - p->treeLeft;   // what the tree holds, without the unused end of its last block
    destroyParser(p);
    return bytes;
  };
  int64_t shortNames = held(document(1));
  int64_t longNames = held(document(300));
  // Copies would add 5000 x 2 x 600 bytes; one copy of each name (in UTF-16) is all that may differ.
  EXPECT_LT(longNames - shortNames, 16 * 1024) << shortNames << " against " << longNames;
}

TEST_F(Bounded, OutOfMemoryAtEveryPointLeavesNothingBehind) {
  const std::string document = "<r xmlns:p='urn:p'><p:a v='1' xmlns:q='urn:q' q:w='2'><b/></p:a><c>text</c><d/></r>";
  ParserOptions options{};
  options.flags = NS | PARSE_KEEP_LAST_SCOPE | PARSE_ELEMENT_PATH | BOUNDED;
  XmlParser* p = nullptr;
  OomSweep sweep;
  sweep.prepare = [&] { ASSERT_EQ(factory_->createParser(factory_, &options, &p), 0u); };
  sweep.run = [&] {
    return p->ops.parse(p, reinterpret_cast<const uint8_t*>(document.data()), static_cast<uint32_t>(document.size()), 1);
  };
  sweep.cleanup = [&] { EXPECT_EQ(p->ops.destroy(p), 0u); };
  EXPECT_GE(sweepOutOfMemory(host_.host(), sweep), 4u);   // slab, bindings, the path, the attribute scratch
}

// A stream of `total` bytes made of one repeated block of responses, fed in 64 KiB chunks cut anywhere, with the
// most memory the pools held at any end tag: the bounded mode holds about the same on any length.
struct StreamResult {
  int64_t peak = 0;
  uint64_t elements = 0;
  double seconds = 0;
};
StreamResult stream(Bounded* test, ParserFactory* factory, uint64_t total) {
  struct Count {
    const Bounded* test;
    uint64_t ends = 0;
    int64_t most = 0;
    static uint32_t onEnd(void* u, const char*, uint32_t, const char*, uint32_t, uint32_t) {
      auto* c = static_cast<Count*>(u);
      if ((++c->ends & 1023) == 0) c->most = std::max(c->most, c->test->live());
      return 0;
    }
  };
  std::string head = "<d:multistatus xmlns:d='DAV:'>";
  std::string block;
  for (int i = 0; i < 2000; ++i) {
    std::string n = std::to_string(i);
    block += "<d:response xmlns:p='urn:p" + n + "'><d:href>/files/" + n + "</d:href><d:propstat><d:prop p:n='" + n +
             "'><p:size>" + n + "</p:size></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
  }
  Count count{test};
  ParserCallback callbacks[DOCUMENT_CALLBACK_COUNT] = {};
  setCallback<DOC_END_ELEMENT>(callbacks, &Count::onEnd);
  ParserOptions options{};
  options.userData = &count;
  options.flags = NS | BOUNDED;
  options.documentCallbacks = callbacks;
  XmlParser* p = nullptr;
  EXPECT_EQ(factory->createParser(factory, &options, &p), 0u);
  auto started = std::chrono::steady_clock::now();
  std::string window = head;
  uint64_t fed = 0;
  uint32_t status = ZEB_END_OF_DATA;
  size_t offset = 0;   // where in the block the window goes on
  while (fed < total && isEndOfData(status)) {
    while (window.size() < 65536) {
      window.append(block, offset, std::string::npos);
      offset = 0;
    }
    size_t piece = 65536 - (fed % 977);   // cut at varying places
    status = p->ops.parse(p, reinterpret_cast<const uint8_t*>(window.data()), static_cast<uint32_t>(piece), 0);
    window.erase(0, piece);
    fed += piece;
  }
  EXPECT_TRUE(isEndOfData(status)) << std::hex << status;
  StreamResult r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  r.peak = count.most;
  r.elements = count.ends;
  p->ops.destroy(p);
  return r;
}

TEST_F(Bounded, AGeneratedStreamParsesInFlatMemory) {
  // 256 MiB here (some seconds; under the sanitizers 64 MiB): the flat peak shows at any length. The 2 GiB run
  // is ZEB_STREAM_BYTES=2147483648 (about 40 s on a busy machine), or any other length.
  uint64_t total = SANITIZED ? uint64_t{64} << 20 : uint64_t{256} << 20;
  if (const char* bytes = std::getenv("ZEB_STREAM_BYTES")) total = std::strtoull(bytes, nullptr, 10);
  StreamResult shortRun = stream(this, factory_, 8 << 20);
  StreamResult longRun = stream(this, factory_, total);
  std::printf("stream of %llu bytes: %llu elements in %.1f s (%.0f MB/s), peak %lld bytes (8 MiB: %lld)\n",
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(longRun.elements),
              longRun.seconds, static_cast<double>(total) / 1e6 / longRun.seconds,
              static_cast<long long>(longRun.peak), static_cast<long long>(shortRun.peak));
  EXPECT_GT(longRun.elements, total / 200);
  EXPECT_LE(longRun.peak, shortRun.peak + 4096);
  EXPECT_LT(longRun.peak, 256 * 1024);
}

// In every mode a text may grow to what its 32-bit length holds: 2^30 characters are 2 GiB of UTF-16, past the
// last power of two a doubling reaches. Needs some 7 GiB; skipped on smaller machines and under the sanitizers.
TEST_F(Bounded, ATextOfTwoToTheThirtyCharactersInUtf16) {
  struct sysinfo info{};
  if (SANITIZED || sysinfo(&info) != 0 ||
      static_cast<uint64_t>(info.freeram + info.bufferram) * info.mem_unit < (uint64_t{8} << 30)) {
    GTEST_SKIP() << "needs 8 GiB of free memory and an unsanitized build";
  }
  struct Length {
    uint64_t bytes = 0;
    static uint32_t onCharacters(void* u, const char*, uint32_t length, uint32_t) {
      static_cast<Length*>(u)->bytes += length;
      return 0;
    }
  } got;
  ParserCallback callbacks[DOCUMENT_CALLBACK_COUNT] = {};
  setCallback<DOC_CHARACTERS>(callbacks, &Length::onCharacters);
  ParserOptions options{};
  options.userData = &got;
  options.flags = PARSE_WIDE_TEXT;
  options.documentCallbacks = callbacks;
  XmlParser* p = createParser(&options);
  const uint64_t characters = (uint64_t{1} << 30) + 3;
  std::string piece(1 << 24, 'x');
  ASSERT_TRUE(isEndOfData(p->ops.parse(p, reinterpret_cast<const uint8_t*>("<r>"), 3, 0)));
  for (uint64_t at = 0; at < characters; at += piece.size()) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(piece.size(), characters - at));
    uint32_t status = p->ops.parse(p, reinterpret_cast<const uint8_t*>(piece.data()), n, 0);
    ASSERT_TRUE(isEndOfData(status)) << std::hex << status;
  }
  ASSERT_EQ(p->ops.parse(p, reinterpret_cast<const uint8_t*>("</r>"), 4, 1), 0u);
  EXPECT_EQ(got.bytes, 2 * characters);
}

}  // namespace
