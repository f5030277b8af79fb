// Test support: the fixture of the parser module's layer tests. A host with the module and the tracker service
// built in, a factory whose createParser makes the parsers the tests drive layer by layer, and the check that
// every test leaves the pool as it found it. Owns ModuleFixture.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/shared_state.h"
#include "host/tracker/tracker_frame.h"
#include "support/test_host.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "zeb/embed.h"
#include "zeb/host.h"
#include "zeb/xml.h"

class ModuleFixture : public ::testing::Test {
 protected:
  explicit ModuleFixture(bool poolDebug = true, const char* sessionEncoding = nullptr)
      : host_(poolDebug, sessionEncoding) {}

  void SetUp() override {
    ASSERT_EQ(zebRegisterBuiltinModule(host_.host(), "zebpxml", &pxmlMain), 0u);
    ASSERT_EQ(zebRegisterBuiltinModule(host_.host(), "zebdtdtd", &dtdtdMain), 0u);
    HostRecord* record = host_.load("ZEBPXML ", &module_);
    ASSERT_NE(record, nullptr);
    void (*entry)(void) = nullptr;
    ASSERT_EQ(zebModuleEntry(module_, &entry), 0u);
    ASSERT_EQ(reinterpret_cast<CreateParserFactoryFn>(entry)(&factory_), 0u);
    state_ = static_cast<SharedParserState*>(record->moduleAnchor->sharedState.load());
    ASSERT_NE(state_, nullptr);
    // A warm-up parser, so that the baseline includes the tracker's own first records.
    XmlParser* warm = nullptr;
    ASSERT_EQ(factory_->createParser(factory_, nullptr, &warm), 0u);
    ASSERT_EQ(warm->ops.destroy(warm), 0u);
    baseline_ = host_.memory();
  }

  // A parser as a caller gets one (null options: the defaults), destroyed by TearDown unless the test
  // destroys it first through destroyParser. Null when creation failed.
  XmlParser* createParser(const ParserOptions* options) {
    XmlParser* p = nullptr;
    EXPECT_EQ(factory_->createParser(factory_, options, &p), 0u);
    if (p != nullptr) parsers_.push_back(p);
    return p;
  }
  void destroyParser(XmlParser* p) {
    auto at = std::find(parsers_.begin(), parsers_.end(), p);
    ASSERT_NE(at, parsers_.end());
    parsers_.erase(at);
    EXPECT_EQ(p->ops.destroy(p), 0u);
  }

  // Runs after the derived fixture's own TearDown: the parsers go, then nothing may be left in the pool.
  void TearDown() override {
    while (!parsers_.empty()) destroyParser(parsers_.back());
    ZebMemoryStats now = host_.memory();
    EXPECT_EQ(now.blocks, baseline_.blocks) << "blocks left behind";
    EXPECT_EQ(now.bytes, baseline_.bytes) << "bytes left behind";
    if (factory_ != nullptr) {
      EXPECT_EQ(factory_->releaseFactory(factory_), 0u);
    }
  }

  TestHost host_;
  ZebModule* module_ = nullptr;
  ParserFactory* factory_ = nullptr;
  SharedParserState* state_ = nullptr;
  ZebMemoryStats baseline_{};
  std::vector<XmlParser*> parsers_;
};
