// The parser module's instance creation and release: shared state, self-load, factory tracker, failures.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/shared_state.h"
#include "frame/anchor_lock.h"
#include "host/tracker/tracker_frame.h"
#include "support/oom_sweep.h"
#include "support/test_host.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"

namespace {

class Factory : public ::testing::Test {
 protected:
  explicit Factory(const char* sessionEncoding = nullptr) : host_(true, sessionEncoding) {}
  void SetUp() override {
    ASSERT_EQ(zebRegisterBuiltinModule(host_.host(), "zebpxml", &pxmlMain), 0u);
    ASSERT_EQ(zebRegisterBuiltinModule(host_.host(), "zebdtdtd", &dtdtdMain), 0u);
    record_ = host_.load("ZEBPXML ", &module_);
    ASSERT_NE(record_, nullptr);
    void (*entry)(void) = nullptr;
    ASSERT_EQ(zebModuleEntry(module_, &entry), 0u);
    create_ = reinterpret_cast<CreateParserFactoryFn>(entry);
  }
  SharedParserState* state() const {
    return static_cast<SharedParserState*>(record_->moduleAnchor->sharedState.load());
  }
  uint32_t references() const { return host_.moduleStats("zebpxml").references; }
  // One create and release, so that the tracker anchor and the loaded service (which live from the
  // first tracker on) are part of every later baseline.
  void warmUp() {
    ParserFactory* f = nullptr;
    ASSERT_EQ(create_(&f), 0u);
    ASSERT_EQ(f->releaseFactory(f), 0u);
  }

  TestHost host_;
  ZebModule* module_ = nullptr;
  HostRecord* record_ = nullptr;
  CreateParserFactoryFn create_ = nullptr;
};

bool sameMemory(const ZebMemoryStats& a, const ZebMemoryStats& b) {
  return a.pools == b.pools && a.blocks == b.blocks && a.bytes == b.bytes;
}

TEST_F(Factory, TwoFactoriesShareOneStateCreatedAndFreedOnce) {
  warmUp();
  ZebMemoryStats baseline = host_.memory();
  EXPECT_EQ(references(), 1u);
  ParserFactory* a = nullptr;
  ParserFactory* b = nullptr;
  ASSERT_EQ(create_(&a), 0u);
  SharedParserState* shared = state();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(references(), 2u);   // the module's load of itself
  ASSERT_EQ(create_(&b), 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(state(), shared);
  EXPECT_EQ(shared->factoryCount, 2u);
  EXPECT_EQ(shared->initialized, 1u);
  EXPECT_EQ(references(), 2u);   // loaded by itself once only
  ASSERT_EQ(a->releaseFactory(a), 0u);
  EXPECT_EQ(state(), shared);
  EXPECT_EQ(shared->factoryCount, 1u);
  EXPECT_EQ(references(), 2u);
  ASSERT_EQ(b->releaseFactory(b), 0u);
  EXPECT_EQ(state(), nullptr);
  EXPECT_EQ(references(), 1u);   // and unloaded by itself once
  EXPECT_TRUE(sameMemory(host_.memory(), baseline));
}

TEST_F(Factory, LiveFactoriesKeepTheModuleLoadedWhenTheCallerLetsGo) {
  ParserFactory* f = nullptr;
  ASSERT_EQ(create_(&f), 0u);
  ASSERT_EQ(zebUnloadModule(module_), 0u);
  EXPECT_EQ(host_.moduleStats("zebpxml").unloads, 0u);
  ASSERT_EQ(f->releaseFactory(f), 0u);   // drops the module's last reference as its very last step
  EXPECT_EQ(host_.moduleStats("zebpxml").unloads, 1u);
  EXPECT_EQ(host_.moduleStats("zebpxml").references, 0u);
}

TEST_F(Factory, TheConstantsAreConvertedOnce) {
  ParserFactory* f = nullptr;
  ASSERT_EQ(create_(&f), 0u);
  SharedParserState* s = state();
  EXPECT_EQ(s->sessionEncoding, 62u);
  struct Case {
    uint32_t index;
    std::string want;
  } session[] = {{SC_XML, "xml"},        {SC_XML_NAMESPACE, "http://www.w3.org/XML/1998/namespace"},
                 {SC_XMLNS, "xmlns"},    {SC_VERSION, "1.0"},
                 {SC_NO, "no"},          {SC_YES, "yes"},
                 {SC_APOS_SET, "><&'\t\n\r"},  {SC_QUOT_SET, "><&\"\t\n\r"},
                 {SC_BRACKET, "]"},      {SC_TEXT_SET, "><&]\r"},
                 {SC_AMP, "&amp;"},      {SC_APOS, "&apos;"},
                 {SC_BRACKET_REF, "&#x5d;"}, {SC_GT, "&gt;"},
                 {SC_LT, "&lt;"},        {SC_QUOT, "&quot;"},
                 {SC_TAB_REF, "&#9;"},   {SC_LF_REF, "&#10;"},
                 {SC_CR_REF, "&#13;"}};
  static_assert(sizeof session / sizeof session[0] == SESSION_CONSTANT_COUNT);
  for (const auto& c : session) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(std::string(s->session[c.index].text, s->session[c.index].length), c.want);
  }
  for (uint32_t i = 0; i < WIDE_CONSTANT_COUNT; ++i) {
    const CountedText& w = s->wide[i];
    const std::string& narrow = session[i].want;
    ASSERT_EQ(w.length, 2 * narrow.size());
    for (size_t k = 0; k < narrow.size(); ++k) {   // UTF-16 big-endian
      EXPECT_EQ(w.text[2 * k], 0);
      EXPECT_EQ(w.text[2 * k + 1], narrow[k]);
    }
  }
  EXPECT_EQ(f->releaseFactory(f), 0u);
}

TEST_F(Factory, ReleasingAFactoryDestroysItsParsersThroughTheTracker) {
  ParserFactory* keep = nullptr;
  ASSERT_EQ(create_(&keep), 0u);
  ZebMemoryStats before = host_.memory();
  ParserFactory* f = nullptr;
  ASSERT_EQ(create_(&f), 0u);
  // Parsers in every state their buffers can be in: fresh, cut inside a document, finished.
  const char* documents[] = {nullptr, "<a xmlns:p='u'><p:b x='1'>text", "<a/>"};
  for (const char* document : documents) {
    ParserOptions o{};
    o.flags = PARSE_NAMESPACES | PARSE_ELEMENT_PATH;
    XmlParser* p = nullptr;
    ASSERT_EQ(f->createParser(f, &o, &p), 0u);
    if (document != nullptr) {
      p->ops.parse(p, reinterpret_cast<const uint8_t*>(document), static_cast<uint32_t>(std::strlen(document)), 0);
    }
  }
  EXPECT_EQ(f->parserTracker->ops->count(f->parserTracker), 3u);
  ASSERT_EQ(f->releaseFactory(f), 0u);
  // In debug mode a parser freed with the wrong size or twice would abort; none may be left over.
  EXPECT_TRUE(sameMemory(host_.memory(), before));
  EXPECT_EQ(keep->releaseFactory(keep), 0u);
}

TEST_F(Factory, AFactoryThatIsNotLiveIsRefusedWithoutHarm) {
  ParserFactory* a = nullptr;
  ParserFactory* b = nullptr;
  ASSERT_EQ(create_(&a), 0u);
  ASSERT_EQ(create_(&b), 0u);
  ParserFactory copy = *a;
  ASSERT_EQ(a->releaseFactory(a), 0u);
  EXPECT_EQ(copy.releaseFactory(a), PX_NOT_LIVE);   // released twice
  ParserFactory never{};
  EXPECT_EQ(copy.releaseFactory(&never), PX_NOT_LIVE);
  EXPECT_EQ(copy.releaseFactory(nullptr), PX_NOT_LIVE);
  EXPECT_EQ(state()->factoryCount, 1u);             // b's state untouched
  XmlParser* parser = reinterpret_cast<XmlParser*>(1);
  EXPECT_EQ(copy.createParser(a, nullptr, &parser), PX_NOT_LIVE);
  EXPECT_EQ(parser, nullptr);
  ASSERT_EQ(b->createParser(b, nullptr, &parser), 0u);   // the live factory still makes parsers
  ASSERT_NE(parser, nullptr);
  EXPECT_EQ(parser->ops.destroy(parser), 0u);
  EXPECT_EQ(b->printEvents(b, nullptr), ZEB_UNSUPPORTED);
  ASSERT_EQ(b->releaseFactory(b), 0u);
  EXPECT_EQ(copy.releaseFactory(b), PX_NOT_LIVE);   // no shared state at all
}

TEST_F(Factory, CreationAfterTheLastReleaseStartsAfresh) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ParserFactory* f = nullptr;
    ASSERT_EQ(create_(&f), 0u);
    EXPECT_EQ(state()->factoryCount, 1u);
    EXPECT_EQ(state()->initialized, 1u);
    EXPECT_EQ(references(), 2u);
    ASSERT_EQ(f->releaseFactory(f), 0u);
    EXPECT_EQ(state(), nullptr);
    EXPECT_EQ(references(), 1u);
  }
}

// Creation made and released, and failed at each of its allocation points: every failing run answers out of
// memory and leaves the anchor slot (empty unless another factory lives), the memory and the module
// references as they were, and the next call succeeds. Returns the number of allocation points creation passes.
uint64_t sweep(TestHost& host, CreateParserFactoryFn create, HostRecord* record) {
  ZebMemoryStats baseline = host.memory();
  uint32_t refs = host.moduleStats("zebpxml").references;
  void* slot = record->moduleAnchor->sharedState.load();
  ParserFactory* f = nullptr;
  OomSweep s;
  s.run = [&] {
    f = reinterpret_cast<ParserFactory*>(1);
    uint32_t status = create(&f);
    if (status == 0) { EXPECT_EQ(f->releaseFactory(f), 0u); }
    return status;
  };
  s.checkLeft = [&](uint32_t) {
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(record->moduleAnchor->sharedState.load(), slot);
    EXPECT_EQ(host.moduleStats("zebpxml").references, refs);
    ParserFactory* next = nullptr;
    EXPECT_EQ(create(&next), 0u) << "the call after the failure";
    if (next != nullptr) {
      EXPECT_EQ(next->releaseFactory(next), 0u);
    }
    EXPECT_TRUE(sameMemory(host.memory(), baseline));
  };
  return sweepOutOfMemory(host.host(), s);
}

TEST_F(Factory, OutOfMemoryAtEveryAllocationPoint) {
  warmUp();
  uint64_t points = sweep(host_, create_, record_);
  EXPECT_GT(points, 20u);   // pool, record, 22 constants, trackers, factory, ...
  RecordProperty("allocationPoints", static_cast<int>(points));
  std::printf("createParserFactory passes %llu allocation points\n", static_cast<unsigned long long>(points));
  // With another factory alive, creation only makes the factory and its tracker.
  ParserFactory* keep = nullptr;
  ASSERT_EQ(create_(&keep), 0u);
  uint64_t more = sweep(host_, create_, record_);
  EXPECT_GT(more, 0u);
  EXPECT_LT(more, points);
  std::printf("with another factory alive it passes %llu\n", static_cast<unsigned long long>(more));
  keep->releaseFactory(keep);
}

TEST(FactoryFirstUse, OutOfMemoryWhileTheTrackerServiceIsFirstSetUp) {
  // Each run in a fresh host, so that the tracker anchor and the service are made by the failing call.
  std::optional<TestHost> host;
  HostRecord* record = nullptr;
  CreateParserFactoryFn create = nullptr;
  ParserFactory* f = nullptr;
  OomSweep sweep;
  sweep.prepare = [&] {
    host.reset();
    host.emplace();
    ASSERT_EQ(zebRegisterBuiltinModule(host->host(), "zebpxml", &pxmlMain), 0u);
    ASSERT_EQ(zebRegisterBuiltinModule(host->host(), "zebdtdtd", &dtdtdMain), 0u);
    ZebModule* module = nullptr;
    record = host->load("ZEBPXML ", &module);
    void (*entry)(void) = nullptr;
    ASSERT_EQ(zebModuleEntry(module, &entry), 0u);
    create = reinterpret_cast<CreateParserFactoryFn>(entry);
    // The thread's first lock-owner node is an allocation the lock's slow path retries on its own;
    // take it beforehand so that every point swept is one of creation's.
    ASSERT_EQ(takeAnchorLock(record, &record->moduleAnchor->anchorLock), 0u);
    ASSERT_EQ(releaseAnchorLock(record, &record->moduleAnchor->anchorLock), 0u);
  };
  sweep.run = [&] {
    f = nullptr;
    uint32_t status = create(&f);
    if (status == 0) { EXPECT_EQ(f->releaseFactory(f), 0u); }
    return status;
  };
  sweep.checkLeft = [&](uint32_t) {
    EXPECT_EQ(record->moduleAnchor->sharedState.load(), nullptr);
    EXPECT_EQ(host->moduleStats("zebpxml").references, 1u);
    ASSERT_EQ(create(&f), 0u);
    EXPECT_EQ(f->releaseFactory(f), 0u);
  };
  sweep.sameMemory = false;   // each run has a host of its own
  uint64_t points = sweepOutOfMemory([&] { return host->host(); }, sweep);
  EXPECT_GT(points, 30u);
  std::printf("first createParserFactory of a process passes %llu allocation points\n",
              static_cast<unsigned long long>(points));
}

TEST_F(Factory, EightThreadsCreateAndReleaseInBursts) {
  warmUp();
  ZebMemoryStats baseline = host_.memory();
  constexpr int threads = 8, bursts = 200;
  std::barrier sync(threads);
  std::atomic<int> differentState{0};
  std::atomic<int> leftOver{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (int b = 0; b < bursts; ++b) {
        ParserFactory* f = nullptr;
        if (create_(&f) != 0) ++failures;
        sync.arrive_and_wait();
        // Every factory of the burst shares the one state created for it.
        SharedParserState* s = state();
        sync.arrive_and_wait();
        if (s == nullptr || s != state()) ++differentState;
        if (f != nullptr && f->releaseFactory(f) != 0) ++failures;
        sync.arrive_and_wait();
        if (state() != nullptr) ++leftOver;   // freed once all of the burst released
        sync.arrive_and_wait();
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(differentState.load(), 0);
  EXPECT_EQ(leftOver.load(), 0);
  EXPECT_EQ(references(), 1u);
  EXPECT_TRUE(sameMemory(host_.memory(), baseline));
}

class FactoryUtf8Session : public Factory {
 protected:
  FactoryUtf8Session() : Factory("UTF-8") {}
};

TEST_F(FactoryUtf8Session, TheSessionEncodingIsTheHosts) {
  ParserFactory* f = nullptr;
  ASSERT_EQ(create_(&f), 0u);
  EXPECT_EQ(state()->sessionEncoding, 20u);
  EXPECT_EQ(std::string(state()->session[SC_AMP].text, state()->session[SC_AMP].length), "&amp;");
  EXPECT_EQ(f->releaseFactory(f), 0u);
}

}  // namespace
