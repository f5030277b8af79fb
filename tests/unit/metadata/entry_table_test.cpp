// The metadata utilities module's instance creation and release, through the real module file.
#include <gtest/gtest.h>

#include "support/test_host.h"
#include "zeb/meta.h"

namespace {

// Uses EXPECT, not ASSERT, because a fatal assertion returns without a value and so cannot stand
// in a function with a result. The module hands out its entry as a plain void function, which must
// be cast back to its real type before it is called.
CreateMetaInstanceFn metaEntry(TestHost& host) {
  ZebModule* module = nullptr;
  EXPECT_EQ(zebLoadModule(host.host(), "ZEBCMUTL", &module), 0u);
  void (*entry)(void) = nullptr;
  EXPECT_EQ(zebModuleEntry(module, &entry), 0u);
  return reinterpret_cast<CreateMetaInstanceFn>(entry);
}

TEST(EntryTable, RegistersAndDeregistersUnderItsNumber) {
  TestHost host;
  CreateMetaInstanceFn create = metaEntry(host);
  ASSERT_EQ(create(), 0u);
  auto* table = static_cast<EntryTable*>(zebRegisteredTable(host.host(), MODULE_NUMBER));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->header[0], 0u);
  EXPECT_EQ(table->header[3], 0u);
  EXPECT_EQ(table->findName(nullptr, 0, 0, "x", 1), -1);
  EXPECT_EQ(table->formatValue(nullptr, 0, nullptr, nullptr, nullptr), 0u);   // kind 0 has no text form
  EXPECT_EQ(table->releaseInstance(), 0u);
  EXPECT_EQ(zebRegisteredTable(host.host(), MODULE_NUMBER), nullptr);
  EXPECT_EQ(table->releaseInstance(), ZEB_NOT_REGISTERED);   // the host's status of 0/79 comes back
}

TEST(EntryTable, OutOfMemoryAtRegistration) {
  TestHost host;
  CreateMetaInstanceFn create = metaEntry(host);
  // Set only after metaEntry has loaded the module, so that the failure hits create() and not the
  // loading.
  zebFailAllocation(host.host(), 1);
  EXPECT_EQ(create(), ZEB_NO_MEMORY);
  EXPECT_EQ(zebRegisteredTable(host.host(), MODULE_NUMBER), nullptr);
  // The failure applies once, and the failed attempt must leave nothing behind that keeps a second
  // one from registering.
  ASSERT_EQ(create(), 0u);
  auto* table = static_cast<EntryTable*>(zebRegisteredTable(host.host(), MODULE_NUMBER));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->releaseInstance(), 0u);
}

}  // namespace
