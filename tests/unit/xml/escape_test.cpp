// Output escaping in both modules' copies: the three routines against their sets, what they allocate,
// the mended TAB/LF/CR references, sizes beyond 32 bits and the creation of the constants on first use.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/escape.h"
#include "frame/anchor_lock.h"
#include "host/tracker/tracker_frame.h"
#include "metadata/meta_frame.h"
#include "support/oom_sweep.h"
#include "support/test_host.h"
#include "xml/engine/pxml_frame.h"

namespace {

// A caller's allocator: counts and records every request, can refuse them, frees its blocks at the end.
struct TestAllocator : EscapeAllocator {
  TestAllocator() { ops = &table; }
  ~TestAllocator() {
    for (void* block : blocks) std::free(block);
  }
  static void* allocate(EscapeAllocator* self, uint32_t size, uint32_t flags) {
    auto* a = static_cast<TestAllocator*>(self);
    a->sizes.push_back(size);
    a->flags.push_back(flags);
    if (a->refuse) return nullptr;
    void* block = std::malloc(size);
    a->blocks.push_back(block);
    return block;
  }
  static constexpr EscapeAllocatorOps table = {&TestAllocator::allocate};

  bool refuse = false;
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> flags;
  std::vector<void*> blocks;
};

// One module's copy of the routines, and how a test reaches that module.
struct Copy {
  const char* name;
  const char* loadName;
  EscapeAttributeValueFn* escapeAttributeValue;
  EscapeCharacterDataFn* escapeCharacterData;
  DestroySharedStateFn* destroySharedState;   // lets a test undo the first use and make it again
};
const Copy parserCopy{"pxml", "ZEBPXML ", &pxml::escapeAttributeValue, &pxml::escapeCharacterData,
                      &pxml::destroySharedState};
const Copy metadataCopy{"cmutl", "ZEBCMUTL", &cmutl::escapeAttributeValue, &cmutl::escapeCharacterData,
                        &cmutl::destroySharedState};

// Registers every module the tests enter and loads one, which runs its entry (the copy's host record).
HostRecord* enter(TestHost& host, const char* loadName, ZebModule** moduleOut = nullptr) {
  EXPECT_EQ(zebRegisterBuiltinModule(host.host(), "zebpxml", &pxmlMain), 0u);
  EXPECT_EQ(zebRegisterBuiltinModule(host.host(), "zebdtdtd", &dtdtdMain), 0u);
  EXPECT_EQ(zebRegisterBuiltinModule(host.host(), "zebcmutl", &metaMain), 0u);
  return host.load(loadName, moduleOut);
}

SharedParserState* slotOf(HostRecord* record) {
  return static_cast<SharedParserState*>(record->moduleAnchor->sharedState.load());
}

// What a call gave: an unchanged text is a null out text with the input length.
struct Outcome {
  uint32_t status;
  bool isNull;
  std::string text;
  uint32_t length;
};
Outcome outcome(uint32_t status, const char* text, uint32_t length) {
  return {status, text == nullptr, text != nullptr ? std::string(text, length) : std::string(), length};
}

class Escaping : public ::testing::TestWithParam<Copy> {
 protected:
  void SetUp() override {
    record_ = enter(host_, GetParam().loadName);
    ASSERT_NE(record_, nullptr);
  }
  Outcome attribute(TestAllocator& a, const std::string& text, char quote, uint32_t copy) {
    char* out = reinterpret_cast<char*>(1);
    uint32_t length = 99;
    uint32_t status = GetParam().escapeAttributeValue(&a, text.data(), static_cast<uint32_t>(text.size()), quote,
                                                      &out, &length, copy);
    return outcome(status, out, length);
  }
  Outcome characterData(TestAllocator& a, uint32_t endOnly, const std::string& text, uint32_t copy) {
    char* out = reinterpret_cast<char*>(1);
    uint32_t length = 99;
    uint32_t status = GetParam().escapeCharacterData(&a, endOnly, text.data(), static_cast<uint32_t>(text.size()),
                                                     &out, &length, copy);
    return outcome(status, out, length);
  }

  TestHost host_;
  HostRecord* record_ = nullptr;
};

// A result is either the escaped text in one exact block, or (want null) the input handed back
// untouched: no block, or with the copy flag one exact copy.
struct Case {
  const char* name;
  std::string input;
  char quote;        // attribute values only
  uint32_t endOnly;  // character data only
  uint32_t copy;
  const char* want;  // null: unchanged
};

void check(const Case& c, const Outcome& got, const TestAllocator& a, const std::string& input) {
  ASSERT_EQ(got.status, 0u);
  std::string want = c.want != nullptr ? c.want : input;
  EXPECT_EQ(got.length, want.size());
  bool block = c.want != nullptr || (c.copy != 0 && !input.empty());
  EXPECT_EQ(got.isNull, !block);
  if (block) {
    EXPECT_EQ(got.text, want);
    ASSERT_EQ(a.sizes.size(), 1u);
    EXPECT_EQ(a.sizes[0], want.size());   // exactly the needed size
    EXPECT_EQ(a.flags[0], 0u);
    EXPECT_NE(a.blocks[0], static_cast<const void*>(input.data()));
  } else {
    EXPECT_TRUE(a.sizes.empty());
  }
}

TEST_P(Escaping, AttributeValues) {
  const Case cases[] = {
      {"apostrophe in apostrophe-quoted", "it's", '\'', 0, 0, "it&apos;s"},
      {"apostrophe in quoted", "it's", '"', 0, 0, nullptr},
      {"apostrophe in quoted, copied", "it's", '"', 0, 1, nullptr},
      {"quotation mark in quoted", "say \"hi\"", '"', 0, 0, "say &quot;hi&quot;"},
      {"quotation mark in apostrophe-quoted", "say \"hi\"", '\'', 0, 0, nullptr},
      {"markup characters", "a<b>&c", '"', 0, 0, "a&lt;b&gt;&amp;c"},
      {"at both ends", "&x<", '\'', 0, 1, "&amp;x&lt;"},
      {"only escapes", "<<>>", '"', 0, 0, "&lt;&lt;&gt;&gt;"},
      {"bracket is not escaped in values", "x]y", '"', 0, 0, nullptr},
      {"TAB LF CR kept as references", "a\tb\nc\rd", '"', 0, 0, "a&#9;b&#10;c&#13;d"},
      {"TAB LF CR, apostrophe-quoted", "\r\n\t", '\'', 0, 0, "&#13;&#10;&#9;"},
      {"other bytes pass", "\xE9\x01<\xFF", '"', 0, 0, "\xE9\x01&lt;\xFF"},
      {"nothing to escape", "plain text", '"', 0, 0, nullptr},
      {"nothing to escape, copied", "plain text", '"', 0, 1, nullptr},
      {"empty", "", '"', 0, 0, nullptr},
      {"empty, copied: nothing to allocate", "", '"', 0, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestAllocator a;
    check(c, attribute(a, c.input, c.quote, c.copy), a, c.input);
  }
}

TEST_P(Escaping, CharacterData) {
  const Case cases[] = {
      {"bracket", "x]y", 0, 0, 0, "x&#x5d;y"},
      {"markup characters", "a<b&c>", 0, 0, 0, "a&lt;b&amp;c&gt;"},
      {"section close, full", "]]>", 0, 0, 0, "&#x5d;&#x5d;&gt;"},
      {"CR as reference, LF and TAB kept", "a\r\nb\tc", 0, 0, 0, "a&#13;\nb\tc"},
      {"quotes are not escaped in text", "'\"", 0, 0, 0, nullptr},
      {"nothing to escape, copied", "plain", 0, 0, 1, nullptr},
      {"end-only: section close", "a]]>b", 0, 1, 0, "a]]&gt;b"},
      {"end-only: three brackets match at the end", "a]]]>b", 0, 1, 0, "a]]]&gt;b"},
      {"end-only: one bracket is no close", "a]>b", 0, 1, 0, nullptr},
      {"end-only: repeated", "]]>]]>", 0, 1, 1, "]]&gt;]]&gt;"},
      {"end-only: split by a byte", "]x]>", 0, 1, 0, nullptr},
      {"end-only: '>' at the start", ">]]", 0, 1, 0, nullptr},
      {"end-only: other characters stay", "<&\r]]>", 0, 1, 0, "<&\r]]&gt;"},
      {"end-only: nothing, copied", "a]]b>", 0, 1, 1, nullptr},
      {"empty", "", 0, 1, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestAllocator a;
    check(c, characterData(a, c.endOnly, c.input, c.copy), a, c.input);
  }
}

TEST_P(Escaping, AllocatorFailureIsOutOfMemory) {
  struct Failing {
    const char* name;
    bool attribute;
    uint32_t endOnly;
    std::string input;
    uint32_t copy;
  } cases[] = {
      {"attribute value escaped", true, 0, "a<b", 0},
      {"attribute value copied", true, 0, "ab", 1},
      {"character data escaped", false, 0, "a]b", 0},
      {"section close escaped", false, 1, "]]>", 0},
      {"character data copied", false, 1, "ab", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestAllocator a;
    a.refuse = true;
    Outcome got = c.attribute ? attribute(a, c.input, '"', c.copy) : characterData(a, c.endOnly, c.input, c.copy);
    EXPECT_EQ(got.status, ZEB_NO_MEMORY);
    EXPECT_TRUE(got.isNull);
    EXPECT_EQ(got.length, 0u);
    EXPECT_EQ(a.sizes.size(), 1u);
  }
  // Missing out arguments are refused before anything else.
  TestAllocator a;
  uint32_t length = 0;
  EXPECT_EQ(GetParam().escapeAttributeValue(&a, "<", 1, '"', nullptr, &length, 0), ZEB_BAD_ARGUMENT);
  EXPECT_TRUE(a.sizes.empty());
}

TEST_P(Escaping, TheConstantsAreCreatedOnFirstUseAndKept) {
  EXPECT_EQ(slotOf(record_), nullptr);
  // The thread's first lock-owner node is the lock's own allocation; take it before sweeping.
  ASSERT_EQ(takeAnchorLock(record_, &record_->moduleAnchor->anchorLock), 0u);
  ASSERT_EQ(releaseAnchorLock(record_, &record_->moduleAnchor->anchorLock), 0u);
  // Creation failing at any allocation point is returned, and leaves nothing behind.
  std::unique_ptr<TestAllocator> a;
  Outcome got{};
  OomSweep sweep;
  sweep.prepare = [&] { a = std::make_unique<TestAllocator>(); };
  sweep.cleanup = [&] {
    // Each run is a first use again: the record the clean run made goes (no one else holds it).
    if (SharedParserState* made = slotOf(record_)) {
      GetParam().destroySharedState(record_, made);
      record_->moduleAnchor->sharedState.store(nullptr);
    }
    a.reset();
  };
  sweep.run = [&] {
    got = attribute(*a, "a<b", '"', 0);
    return got.status;
  };
  sweep.checkLeft = [&](uint32_t) {
    EXPECT_TRUE(got.isNull);
    EXPECT_EQ(slotOf(record_), nullptr);
    EXPECT_TRUE(a->sizes.empty());
  };
  // pool, record and every constant
  EXPECT_GT(sweepOutOfMemory(host_.host(), sweep), static_cast<uint64_t>(SESSION_CONSTANT_COUNT));
  a = std::make_unique<TestAllocator>();
  ASSERT_EQ(attribute(*a, "a<b", '"', 0).status, 0u);
  SharedParserState* state = slotOf(record_);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->factoryCount, 1u);   // escaping is the record's one user
  EXPECT_EQ(state->escapeUserCounted, 1u);
  // Later calls use the same record and count no further user.
  ZebMemoryStats created = host_.memory();
  EXPECT_EQ(characterData(*a, 1, "]]>", 0).text, "]]&gt;");
  EXPECT_EQ(slotOf(record_), state);
  EXPECT_EQ(state->factoryCount, 1u);
  EXPECT_EQ(host_.memory().pools, created.pools);
}

INSTANTIATE_TEST_SUITE_P(BothModules, Escaping, ::testing::Values(parserCopy, metadataCopy),
                         [](const ::testing::TestParamInfo<Copy>& info) { return std::string(info.param.name); });

// Each round in a host of its own (one host per process, so no fixture host here).
class FirstUse : public ::testing::TestWithParam<Copy> {};

TEST_P(FirstUse, EightThreadsCreateExactlyOneSharedState) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    TestHost host;
    HostRecord* record = enter(host, GetParam().loadName);
    ASSERT_NE(record, nullptr);
    uint64_t pools = host.memory().pools;
    constexpr int threads = 8;
    std::barrier sync(threads);
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        TestAllocator a;
        char* out = nullptr;
        uint32_t length = 0;
        sync.arrive_and_wait();
        uint32_t status = (t % 2 == 0) ? GetParam().escapeAttributeValue(&a, "a<b", 3, '"', &out, &length, 0)
                                       : GetParam().escapeCharacterData(&a, 0, "a<b", 3, &out, &length, 0);
        if (status != 0 || out == nullptr || std::string(out, length) != "a&lt;b") ++wrong;
      });
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(wrong.load(), 0);
    ASSERT_NE(slotOf(record), nullptr);
    EXPECT_EQ(slotOf(record)->factoryCount, 1u);
    EXPECT_EQ(host.memory().pools, pools + 1);   // one pool: one shared state
  }
}

INSTANTIATE_TEST_SUITE_P(BothModules, FirstUse, ::testing::Values(parserCopy, metadataCopy),
                         [](const ::testing::TestParamInfo<Copy>& info) { return std::string(info.param.name); });

// A read-only text of `length` bytes, all `fill`, made of one 2 MiB memory page set mapped again and
// again, so that an input whose escaped form exceeds 4 GiB needs no more than 2 MiB of memory.
class RepeatedText {
 public:
  RepeatedText(size_t length, char fill) {
    constexpr size_t chunk = size_t{2} << 20;
    mapped_ = (length + chunk - 1) / chunk * chunk;
    int fd = memfd_create("escape_test", 0);
    if (fd < 0) return;
    void* page =
        ftruncate(fd, chunk) == 0 ? mmap(nullptr, chunk, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    void* base = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (page != MAP_FAILED) {
      std::memset(page, fill, chunk);
      munmap(page, chunk);
    }
    if (page != MAP_FAILED && base != MAP_FAILED) {
      base_ = static_cast<char*>(base);
      for (size_t offset = 0; offset < mapped_ && base_ != nullptr; offset += chunk) {
        if (mmap(base_ + offset, chunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) base_ = nullptr;
      }
    }
    if (base_ == nullptr && base != MAP_FAILED) munmap(base, mapped_);
    close(fd);
  }
  ~RepeatedText() {
    if (base_ != nullptr) munmap(base_, mapped_);
  }
  RepeatedText(const RepeatedText&) = delete;
  RepeatedText& operator=(const RepeatedText&) = delete;
  const char* data() const { return base_; }

 private:
  size_t mapped_ = 0;
  char* base_ = nullptr;
};

// The parser module: escapeText as operation slot 0, and the shared state's users.
class ParserEscaping : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = enter(host_, "ZEBPXML ", &module_);
    ASSERT_NE(record_, nullptr);
    void (*entry)(void) = nullptr;
    ASSERT_EQ(zebModuleEntry(module_, &entry), 0u);
    create_ = reinterpret_cast<CreateParserFactoryFn>(entry);
  }
  uint32_t references() const { return host_.moduleStats("zebpxml").references; }

  TestHost host_;
  ZebModule* module_ = nullptr;
  HostRecord* record_ = nullptr;
  CreateParserFactoryFn create_ = nullptr;
};

TEST_F(ParserEscaping, EscapeTextIsSlotZero) {
  uint32_t length = 7;
  EXPECT_EQ(pxml::escapeText(nullptr, "a<b", 3, nullptr, &length), PX_NOT_LIVE);   // no parser can exist yet
  ParserFactory* factory = nullptr;
  ASSERT_EQ(create_(&factory), 0u);
  auto escapeText = slotOf(record_)->parserTemplate.escapeText;
  ASSERT_NE(escapeText, nullptr);
  struct TextCase {
    const char* name;
    std::string input;
    std::string want;
  } cases[] = {
      {"less-than", "a<b", "a&lt;b"},
      {"bracket", "x]y", "x&#x5d;y"},
      {"all of the set", "<&>]", "&lt;&amp;&gt;&#x5d;"},
      {"CR as reference", "a\r\nb", "a&#13;\nb"},
      {"quotes, TAB and LF stay in text", "'\"\t\n", "'\"\t\n"},
      {"nothing to escape is copied", "plain", "plain"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t measured = 0;
    // The parser argument is not used: the constants come through the module.
    ASSERT_EQ(escapeText(nullptr, c.input.data(), static_cast<uint32_t>(c.input.size()), nullptr, &measured), 0u);
    EXPECT_EQ(measured, c.want.size());   // a null destination gives the length alone
    std::string buffer(measured + 4, '#');   // guard bytes after the measured size stay untouched
    uint32_t written = 0;
    ASSERT_EQ(escapeText(nullptr, c.input.data(), static_cast<uint32_t>(c.input.size()), buffer.data(), &written), 0u);
    EXPECT_EQ(written, measured);
    EXPECT_EQ(buffer, c.want + "####");
  }
  EXPECT_EQ(factory->releaseFactory(factory), 0u);
}

// The escaped size is computed in 64 bits: a text whose escaped form passes 4 GiB fails as out of memory
// and allocates nothing, instead of wrapping into a short block. Each byte here grows by five. escapeText
// measures on its own; the other two share one measure, and both modules compile the same code, so one
// call of each kind covers them (each scan of 0.7 GB takes seconds in unoptimised builds).
TEST_F(ParserEscaping, AnEscapedSizeBeyond32BitsIsOutOfMemory) {
  constexpr uint32_t hugeLength = 0xFFFFFFFFu / 6 + 1;
  RepeatedText quotes(hugeLength, '"');
  RepeatedText brackets(hugeLength, ']');
  ASSERT_NE(quotes.data(), nullptr);
  ASSERT_NE(brackets.data(), nullptr);   // ']' is in the text set only, '"' in the quoted-value set only
  ParserFactory* factory = nullptr;
  ASSERT_EQ(create_(&factory), 0u);
  uint32_t length = 7;
  EXPECT_EQ(slotOf(record_)->parserTemplate.escapeText(nullptr, brackets.data(), hugeLength, nullptr, &length),
            ZEB_NO_MEMORY);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(factory->releaseFactory(factory), 0u);

  TestAllocator a;
  char* out = reinterpret_cast<char*>(1);
  length = 7;
  EXPECT_EQ(pxml::escapeAttributeValue(&a, quotes.data(), hugeLength, '"', &out, &length, 0), ZEB_NO_MEMORY);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_TRUE(a.sizes.empty());
}

TEST_F(ParserEscaping, EscapingFirstKeepsTheStateThroughTheLastFactoryRelease) {
  TestAllocator a;
  char* out = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(pxml::escapeAttributeValue(&a, "<", 1, '"', &out, &length, 0), 0u);
  SharedParserState* state = slotOf(record_);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->initialized, 0u);   // constants only, until a factory completes it
  ParserFactory* factory = nullptr;
  ASSERT_EQ(create_(&factory), 0u);
  EXPECT_EQ(slotOf(record_), state);
  EXPECT_EQ(state->factoryCount, 2u);
  EXPECT_EQ(state->initialized, 1u);
  ASSERT_EQ(factory->releaseFactory(factory), 0u);
  EXPECT_EQ(slotOf(record_), state);   // the escaping user is never released
  EXPECT_EQ(state->factoryCount, 1u);
  EXPECT_EQ(references(), 2u);          // and the module keeps its load of itself with it
  ASSERT_EQ(pxml::escapeCharacterData(&a, 0, "]", 1, &out, &length, 0), 0u);
  EXPECT_EQ(std::string(out, length), "&#x5d;");
}

TEST_F(ParserEscaping, EscapingAfterAFactoryCountsItselfOnce) {
  ParserFactory* factory = nullptr;
  ASSERT_EQ(create_(&factory), 0u);
  SharedParserState* state = slotOf(record_);
  TestAllocator a;
  char* out = nullptr;
  uint32_t length = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(pxml::escapeAttributeValue(&a, "&", 1, '\'', &out, &length, 0), 0u);
  EXPECT_EQ(state->factoryCount, 2u);
  ASSERT_EQ(factory->releaseFactory(factory), 0u);
  EXPECT_EQ(slotOf(record_), state);
  EXPECT_EQ(std::string(out, length), "&amp;");
}

// The sets are compared as bytes of the session encoding: in an EBCDIC session the EBCDIC characters
// are escaped, with EBCDIC replacements, and the bytes that are markup in ASCII are not.
TEST(EscapingSessionEncoding, EbcdicSessionUsesTheConvertedCharacters) {
  TestHost host(true, "97");
  HostRecord* record = enter(host, "ZEBCMUTL");
  ASSERT_NE(record, nullptr);
  const std::map<char, char> ibm1047 = {{'a', '\x81'}, {'b', '\x82'}, {'&', '\x50'}, {'l', '\x93'},
                                        {'t', '\xA3'}, {';', '\x5E'}, {'q', '\x98'}, {'u', '\xA4'},
                                        {'o', '\x96'}, {'#', '\x7B'}, {'1', '\xF1'}, {'3', '\xF3'},
                                        {'<', '\x4C'}, {'"', '\x7F'}, {'\r', '\x0D'}};
  auto ebcdic = [&](const std::string& text) {
    std::string out;
    for (char ch : text) out += ibm1047.at(ch);
    return out;
  };
  TestAllocator a;
  char* out = nullptr;
  uint32_t length = 0;
  // ASCII '<' (0x3C) and '"' (0x22) are other characters in this session and pass unchanged.
  std::string input = ebcdic("a<\"\r") + "\x3C\x22";
  uint32_t status =
      cmutl::escapeAttributeValue(&a, input.data(), static_cast<uint32_t>(input.size()), '\x7F', &out, &length, 0);
  if (status != 0) GTEST_SKIP() << "the host cannot convert into encoding 97: " << zebStatusSentence(status);
  EXPECT_EQ(std::string(out, length), ebcdic("a&lt;&quot;&#13;") + "\x3C\x22");
}

}  // namespace
