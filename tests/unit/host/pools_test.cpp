// Host memory pools: allocation, reuse, resizing, accounting, fault injection and thread safety.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "support/test_host.h"

namespace {

class Pools : public ::testing::TestWithParam<bool> {   // parameter: pool debug mode
 protected:
  Pools() : host_(GetParam()) { record_ = host_.load("ZEBHTTPU"); }
  MemoryPool* create() {
    MemoryPool* pool = nullptr;
    EXPECT_EQ((hostCall<0, 118>(record_, &pool, nullptr, POOL_GRANULE, 0u, nullptr)), 0u);
    return pool;
  }
  TestHost host_;
  HostRecord* record_ = nullptr;
};

TEST_P(Pools, AccountsBlocksAndBytesUntilTheirPoolGoes) {
  ZebMemoryStats before = host_.memory();
  MemoryPool* pool = create();
  ASSERT_NE(pool, nullptr);
  std::vector<void*> blocks;
  for (uint32_t size : {1u, 16u, 100u, 4096u, 5000u, 1u << 20}) {
    auto* b = static_cast<unsigned char*>(pool->allocate(pool, size, POOL_ZERO));
    ASSERT_NE(b, nullptr);
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(b[i], 0) << size;
    std::memset(b, 0xAB, size);
    blocks.push_back(b);
  }
  ZebMemoryStats during = host_.memory();
  EXPECT_EQ(during.pools, before.pools + 1);
  EXPECT_EQ(during.blocks, before.blocks + 6);
  EXPECT_EQ(during.bytes, before.bytes + 1 + 16 + 100 + 4096 + 5000 + (1u << 20));
  EXPECT_EQ(pool->release(pool, blocks[1], 16, 0), 0u);
  EXPECT_EQ(host_.memory().blocks, before.blocks + 5);
  // Destroying the pool releases what is still in it.
  EXPECT_EQ((hostCall<0, 113>(record_, pool)), 0u);
  ZebMemoryStats after = host_.memory();
  EXPECT_EQ(after.pools, before.pools);
  EXPECT_EQ(after.blocks, before.blocks);
  EXPECT_EQ(after.bytes, before.bytes);
}

TEST_P(Pools, ResizeKeepsContentsAndFailsWithoutChange) {
  MemoryPool* pool = create();
  void* block = nullptr;
  ASSERT_EQ((hostCall<0, 117>(record_, pool, nullptr, 0u, &block, 10u, 0u)), 0u);   // from nothing
  std::memcpy(block, "0123456789", 10);
  void* grown = nullptr;
  ASSERT_EQ((hostCall<0, 117>(record_, pool, block, 10u, &grown, 20000u, 0u)), 0u);
  EXPECT_EQ(std::memcmp(grown, "0123456789", 10), 0);
  void* shrunk = nullptr;
  ASSERT_EQ((hostCall<0, 117>(record_, pool, grown, 20000u, &shrunk, 4u, 0u)), 0u);
  EXPECT_EQ(std::memcmp(shrunk, "0123", 4), 0);
  zebFailAllocation(host_.host(), 1);
  void* failed = reinterpret_cast<void*>(1);
  EXPECT_EQ((hostCall<0, 117>(record_, pool, shrunk, 4u, &failed, 400u, 0u)), ZEB_NO_MEMORY);
  EXPECT_EQ(failed, reinterpret_cast<void*>(1));   // nothing changes on failure
  EXPECT_EQ(std::memcmp(shrunk, "0123", 4), 0);
  EXPECT_EQ(host_.memory().blocks, 1u);
  hostCall<0, 113>(record_, pool);
}

TEST_P(Pools, FailsExactlyTheNthAllocationPoint) {
  MemoryPool* pool = create();
  zebFailAllocation(host_.host(), 3);
  EXPECT_NE(pool->allocate(pool, 8, 0), nullptr);
  MemoryPool* second = nullptr;
  EXPECT_EQ((hostCall<0, 118>(record_, &second, nullptr, POOL_GRANULE, 0u, nullptr)), 0u);   // point 2
  EXPECT_EQ(pool->allocate(pool, 8, 0), nullptr);                                              // point 3
  EXPECT_NE(pool->allocate(pool, 8, 0), nullptr);                                              // disarmed
  zebFailAllocation(host_.host(), 1);
  MemoryPool* third = reinterpret_cast<MemoryPool*>(1);
  EXPECT_EQ((hostCall<0, 118>(record_, &third, nullptr, POOL_GRANULE, 0u, nullptr)), ZEB_NO_MEMORY);
  EXPECT_EQ(third, nullptr);
  hostCall<0, 113>(record_, second);
  hostCall<0, 113>(record_, pool);
}

TEST_P(Pools, FreedBlocksAreReused) {
#ifdef ZEB_SANITIZER_BUILD
  GTEST_SKIP() << "sanitizer builds always give every block its own allocation";
#endif
  if (GetParam()) GTEST_SKIP() << "debug mode gives every block its own allocation";
  MemoryPool* pool = create();
  void* a = pool->allocate(pool, 48, 0);
  pool->release(pool, a, 48, 0);
  EXPECT_EQ(pool->allocate(pool, 40, 0), a);   // same size class
  hostCall<0, 113>(record_, pool);
}

TEST_P(Pools, OnePoolServesSeveralThreads) {
  MemoryPool* pool = create();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([pool, t] {
      std::vector<std::pair<unsigned char*, uint32_t>> live;
      for (int i = 0; i < 4000; ++i) {
        uint32_t size = 1 + static_cast<uint32_t>((i * 37 + t * 11) % 700);
        auto* b = static_cast<unsigned char*>(pool->allocate(pool, size, 0));
        ASSERT_NE(b, nullptr);
        std::memset(b, t, size);
        live.emplace_back(b, size);
        if (i % 3 == 0) {
          auto [old, oldSize] = live[live.size() / 2];
          for (uint32_t k = 0; k < oldSize; ++k) ASSERT_EQ(old[k], t);   // nobody else wrote into it
          pool->release(pool, old, oldSize, 0);
          live.erase(live.begin() + static_cast<long>(live.size() / 2));
        }
      }
      for (auto [b, size] : live) pool->release(pool, b, size, 0);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(host_.memory().blocks, 0u);
  hostCall<0, 113>(record_, pool);
}

INSTANTIATE_TEST_SUITE_P(DebugModes, Pools, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "debug" : "arena"; });

}  // namespace
