// Test support: the fixture of the parser module's layer tests. A host with the module and the tracker service
// built in, a factory whose shared state the tests' hand-built parser records use, and the check that every
// test leaves the pool as it found it. Owns ModuleFixture.
#pragma once

#include <gtest/gtest.h>

#include "host/tracker/tracker_frame.h"
#include "support/test_host.h"
#include "xml/engine/pxml_frame.h"
#include "xml/engine/shared_state.h"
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
    baseline_ = host_.memory();
  }

  // Runs after the derived fixture has freed its records: nothing may be left in the pool.
  void TearDown() override {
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
};
