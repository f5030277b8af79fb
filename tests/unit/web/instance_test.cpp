// The web client module's instance creation and destroyInstance, through the real module file.
#include <gtest/gtest.h>

#include "support/test_host.h"
#include "zeb/web.h"

namespace {

// A function that returns a value cannot use ASSERT, so a failed load or lookup is only recorded
// here. The caller then goes on with whatever entry holds, which is null unless zebModuleEntry set
// it. The module hands out an untyped function pointer, and the cast must name the real signature.
CreateClientInstanceFn webEntry(TestHost& host) {
  ZebModule* module = nullptr;
  EXPECT_EQ(zebLoadModule(host.host(), "ZEBHTTPU", &module), 0u);
  void (*entry)(void) = nullptr;
  EXPECT_EQ(zebModuleEntry(module, &entry), 0u);
  return reinterpret_cast<CreateClientInstanceFn>(entry);
}

TEST(ClientInstance, IsBuiltInAPoolOfItsOwnAndDestroyedWithIt) {
  TestHost host;
  CreateClientInstanceFn create = webEntry(host);
  ZebMemoryStats before = host.memory();
  int callerValue = 0;
  ClientInstance* instance = nullptr;
  ASSERT_EQ(create(&callerValue, &instance), 0u);
  EXPECT_EQ(instance->callerValue, &callerValue);
  EXPECT_EQ(instance->redirectLimit, 10);
  EXPECT_NE(instance->pool, nullptr);
  EXPECT_EQ(instance->parserModule, nullptr);
  EXPECT_EQ(instance->parserFactory, nullptr);
  EXPECT_EQ(host.memory().pools, before.pools + 1);
  // A session needs a URL; an operation without a session is refused.
  ClientSession* session = reinterpret_cast<ClientSession*>(1);
  // Empty params carry no URL. The session pointer starts at a non-null dummy so that the null
  // check proves openSession cleared it on failure.
  SessionParams params{};
  EXPECT_NE(instance->openSession(instance, &params, &session), 0u);
  EXPECT_EQ(session, nullptr);
  // Starts at 1 so that the 0 below shows the refused call still wrote its status.
  uint32_t status = 1;
  EXPECT_EQ(instance->findProperties(nullptr, 0, 0, nullptr, nullptr, &status, nullptr), ZEB_BAD_ARGUMENT);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(instance->closeSession(nullptr), 0u);
  EXPECT_EQ(instance->destroyInstance(instance), 0u);
  EXPECT_EQ(host.memory().pools, before.pools);
  EXPECT_EQ(host.memory().blocks, before.blocks);
}

TEST(ClientInstance, OutOfMemoryAtEveryAllocationPoint) {
  TestHost host;
  CreateClientInstanceFn create = webEntry(host);
  ZebMemoryStats before = host.memory();
  int points = 0;
  for (int n = 1;; ++n) {
    // Ends the test if create never succeeds, since the loop has no bound of its own.
    ASSERT_LT(n, 100);
    zebFailAllocation(host.host(), static_cast<uint64_t>(n));
    ClientInstance* instance = reinterpret_cast<ClientInstance*>(1);
    uint32_t status = create(nullptr, &instance);
    // Cleared before the checks so that destroyInstance and the next round do not run with a
    // failure still armed.
    zebFailAllocation(host.host(), 0);
    if (status == 0) {
      EXPECT_EQ(instance->destroyInstance(instance), 0u);
      // The first n that create does not reach succeeds: with three allocations, n = 4 passes and
      // points is 3.
      points = n - 1;
      break;
    }
    SCOPED_TRACE(n);
    EXPECT_EQ(status, ZEB_NO_MEMORY);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(host.memory().pools, before.pools);
    EXPECT_EQ(host.memory().blocks, before.blocks);
  }
  EXPECT_EQ(points, 3);   // the pool, the record and the URL literal table
}

}  // namespace
