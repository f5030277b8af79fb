// Host memory pools: allocation, reuse, resizing, accounting, fault injection and thread safety.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "support/test_host.h"

namespace {

// Allocates, resizes and releases blocks in host pools and compares the host's counters before,
// during and after. Each test runs twice, once with pool debug mode off and once with it on. The
// caller of a pool keeps track of each block's size and hands it back on resize and release;
// destroying a pool frees what is left in it. Tests that expect certain addresses skip debug mode
// and sanitizer builds, where each block is an allocation of its own.
class Pools : public ::testing::TestWithParam<bool> {   // parameter: pool debug mode
 protected:
  // The host is built with the mode first; the module is loaded in the body, after the members are
  // set, so the null default does not overwrite the record.
  Pools() : host_(GetParam()) { record_ = host_.load("ZEBHTTPU"); }
  // The caller owns the pool and destroys it with service 0/113.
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
  // The six sizes add up to 1057789 bytes, and the counter is expected to show just that: sizes as
  // asked for, without rounding.
  for (uint32_t size : {1u, 16u, 100u, 4096u, 5000u, 1u << 20}) {
    auto* b = static_cast<unsigned char*>(pool->allocate(pool, size, POOL_ZERO));
    ASSERT_NE(b, nullptr);
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(b[i], 0) << size;
    // If a later block overlapped this one, its check for zeros would meet 0xAB.
    std::memset(b, 0xAB, size);
    blocks.push_back(b);
  }
  ZebMemoryStats during = host_.memory();
  EXPECT_EQ(during.pools, before.pools + 1);
  EXPECT_EQ(during.blocks, before.blocks + 6);
  EXPECT_EQ(during.bytes, before.bytes + 1 + 16 + 100 + 4096 + 5000 + (1u << 20));
  // blocks[1] is the one of 16 bytes. The other five are left for the pool's destruction to free.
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
  // From here the old pointer must not be used: a resize that succeeds replaces the block, and
  // only the new pointer and size count.
  ASSERT_EQ((hostCall<0, 117>(record_, pool, block, 10u, &grown, 20000u, 0u)), 0u);
  EXPECT_EQ(std::memcmp(grown, "0123456789", 10), 0);
  void* shrunk = nullptr;
  ASSERT_EQ((hostCall<0, 117>(record_, pool, grown, 20000u, &shrunk, 4u, 0u)), 0u);
  EXPECT_EQ(std::memcmp(shrunk, "0123", 4), 0);
  // Arms a failure for the very next allocation, which is the growth from 4 to 400 bytes.
  zebFailAllocation(host_.host(), 1);
  void* failed = reinterpret_cast<void*>(1);
  EXPECT_EQ((hostCall<0, 117>(record_, pool, shrunk, 4u, &failed, 400u, 0u)), ZEB_NO_MEMORY);
  EXPECT_EQ(failed, reinterpret_cast<void*>(1));   // nothing changes on failure
  EXPECT_EQ(std::memcmp(shrunk, "0123", 4), 0);
  // Three successful resizes leave one block, so each gave back the one it replaced.
  EXPECT_EQ(host_.memory().blocks, 1u);
  hostCall<0, 113>(record_, pool);
}

// A large block resized again and again (as a growing text is): every step keeps the contents, the pool's
// bytes follow the sizes, and the block can be released with its last size and the pool destroyed.
TEST_P(Pools, LargeBlocksResizeStepByStep) {
  ZebMemoryStats before = host_.memory();
  MemoryPool* pool = create();
  void* block = nullptr;
  uint32_t size = 0;
  // The sizes go up and down between a few kilobytes and 3 MiB, and 5000 comes twice, so blocks
  // are both grown and shrunk across a wide range.
  for (uint32_t next : {5000u, 40000u, 1u << 20, 3u << 20, 70000u, 8000u, 5000u, 100u, 300000u}) {
    void* resized = nullptr;
    ASSERT_EQ((hostCall<0, 117>(record_, pool, block, size, &resized, next, 0u)), 0u) << next;
    auto* bytes = static_cast<unsigned char*>(resized);
    // Only the smaller of the two sizes survives: from 5000 to 40000 the first 5000 bytes are
    // checked, from 3 MiB to 70000 the first 70000. In the first round size is 0, so nothing is
    // checked.
    const uint32_t kept = size < next ? size : next;
    for (uint32_t i = 0; i < kept; ++i) ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 7)) << next << " at " << i;
    // The pattern depends on the position, so bytes copied to a wrong offset show up: byte 37
    // holds 259 cut to 8 bits, which is 3.
    for (uint32_t i = 0; i < next; ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    // Only the new size is counted, so the old block must be gone by the time the call returns.
    EXPECT_EQ(host_.memory().bytes, before.bytes + next);
    EXPECT_EQ(host_.memory().blocks, before.blocks + 1);
    block = resized;
    size = next;
  }
  zebFailAllocation(host_.host(), 1);
  void* failed = nullptr;
  EXPECT_EQ((hostCall<0, 117>(record_, pool, block, size, &failed, 600000u, 0u)), ZEB_NO_MEMORY);
  EXPECT_EQ(failed, nullptr);
  // The last byte of the 300000 is still there after the failed growth, so block and size remain
  // valid for the release below.
  EXPECT_EQ(static_cast<unsigned char*>(block)[size - 1], static_cast<unsigned char>((size - 1) * 7));
  EXPECT_EQ(pool->release(pool, block, size, 0), 0u);
  EXPECT_EQ(host_.memory().bytes, before.bytes);
  EXPECT_EQ((hostCall<0, 113>(record_, pool)), 0u);
}

TEST_P(Pools, FailsExactlyTheNthAllocationPoint) {
  MemoryPool* pool = create();
  // Counts down over allocations and pool creations alike. The first allocation is point 1, the
  // new pool is point 2, the next allocation fails as point 3, and after that the counter is
  // spent.
  zebFailAllocation(host_.host(), 3);
  EXPECT_NE(pool->allocate(pool, 8, 0), nullptr);
  MemoryPool* second = nullptr;
  EXPECT_EQ((hostCall<0, 118>(record_, &second, nullptr, POOL_GRANULE, 0u, nullptr)), 0u);   // point 2
  EXPECT_EQ(pool->allocate(pool, 8, 0), nullptr);                                              // point 3
  EXPECT_NE(pool->allocate(pool, 8, 0), nullptr);                                              // disarmed
  zebFailAllocation(host_.host(), 1);
  MemoryPool* third = reinterpret_cast<MemoryPool*>(1);
  EXPECT_EQ((hostCall<0, 118>(record_, &third, nullptr, POOL_GRANULE, 0u, nullptr)), ZEB_NO_MEMORY);
  // A failed creation writes null over the output, unlike a failed resize, which leaves it alone.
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
  // 40 and 48 bytes fall into one size class, so the freed block serves the smaller request at the
  // same address.
  EXPECT_EQ(pool->allocate(pool, 40, 0), a);   // same size class
  hostCall<0, 113>(record_, pool);
}

// A pool emptied after much was carved starts over from its first chunk: blocks allocated one after another
// lie one after another again, in the memory it already holds, instead of coming back in release order.
TEST_P(Pools, AnEmptiedPoolHandsOutBlocksInOrderAgain) {
#ifdef ZEB_SANITIZER_BUILD
  GTEST_SKIP() << "sanitizer builds always give every block its own allocation";
#endif
  if (GetParam()) GTEST_SKIP() << "debug mode gives every block its own allocation";
  MemoryPool* pool = create();
  // Taken after the pool is created, so the bytes must return to this value once the blocks of a
  // round are released.
  ZebMemoryStats before = host_.memory();
  std::vector<char*> blocks;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // 8192 times 48 is 393216 bytes, which is 384 KiB. Block 100 is the large one, and the size
    // must be chosen by the same test again at the release.
    for (int i = 0; i < 8192; ++i) {   // 384 KiB of 48-byte blocks, with a large block among them
      blocks.push_back(static_cast<char*>(pool->allocate(pool, i == 100 ? 100000 : 48, 0)));
      ASSERT_NE(blocks.back(), nullptr);
      std::memset(blocks.back(), round, i == 100 ? 100000 : 48);
    }
    // Order matters only in the second round, when the pool has been filled and emptied once. The
    // check stops before block 100, whose size breaks the steps of 48.
    if (round == 1) {
      for (int i = 1; i < 100; ++i) EXPECT_EQ(blocks[i], blocks[i - 1] + 48) << i;
    }
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(pool->release(pool, blocks[i], i == 100 ? 100000 : 48, 0), 0u);
    EXPECT_EQ(host_.memory().bytes, before.bytes);
    blocks.clear();
  }
  hostCall<0, 113>(record_, pool);
}

TEST_P(Pools, OnePoolServesSeveralThreads) {
  MemoryPool* pool = create();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([pool, t] {
      std::vector<std::pair<unsigned char*, uint32_t>> live;
      for (int i = 0; i < 4000; ++i) {
        // Gives sizes from 1 to 700, in a different sequence for each thread, so the threads work
        // in several size classes at once.
        uint32_t size = 1 + static_cast<uint32_t>((i * 37 + t * 11) % 700);
        auto* b = static_cast<unsigned char*>(pool->allocate(pool, size, 0));
        ASSERT_NE(b, nullptr);
        // Each thread fills its blocks with its own number, so a byte written by another thread is
        // recognised below.
        std::memset(b, t, size);
        live.emplace_back(b, size);
        if (i % 3 == 0) {
          // Copies the pointer and the size out, so they stay usable after the erase. The list is
          // not empty, as a block was just added.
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
  // The count is read only after all threads are joined, each having released the blocks it still
  // held.
  EXPECT_EQ(host_.memory().blocks, 0u);
  hostCall<0, 113>(record_, pool);
}

// The names appear in the test output: "arena" is the run without debug mode.
INSTANTIATE_TEST_SUITE_P(DebugModes, Pools, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "debug" : "arena"; });

}  // namespace
