// The ID table: ID layout, reuse counters, stale and tagged IDs, block chaining and its limit, memory faults.
#include <gtest/gtest.h>

#include <vector>

#include "common/id_table.h"
#include "support/oom_sweep.h"
#include "support/test_host.h"
#include "xml/engine/pxml_frame.h"

namespace {

// The parser module's copy; the tracker service compiles the same source.
using pxml::allocateId;
using pxml::createIdTable;
using pxml::lookupId;
using pxml::releaseId;

class IdTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zebRegisterBuiltinModule(host_.host(), "zebpxml", &pxmlMain), 0u);
    record_ = host_.load("ZEBPXML ");
    ASSERT_NE(record_, nullptr);
    ASSERT_EQ((hostCall<0, 118>(record_, &pool_, nullptr, POOL_GRANULE, 0u, record_->memoryParent)), 0u);
  }
  void TearDown() override { hostCall<0, 113>(record_, pool_); }

  IdTableBlock* table(uint32_t shift) {
    IdTableBlock* first = nullptr;
    EXPECT_EQ(createIdTable(pool_, shift, &first), 0u);
    return first;
  }
  // Allocates `count` IDs whose values are 1000 + the running number; returns them in order.
  static std::vector<uint32_t> fill(IdTableBlock* first, uint32_t count) {
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t id = 0;
      EXPECT_EQ(allocateId(first, 1000 + i, &id), 0u) << i;
      ids.push_back(id);
    }
    return ids;
  }

  TestHost host_;
  HostRecord* record_ = nullptr;
  MemoryPool* pool_ = nullptr;
};

TEST_F(IdTable, FreshIdsCountUpFromBlockOneAndTheNextBlockFollows) {
  IdTableBlock* first = table(0);
  std::vector<uint32_t> ids = fill(first, 2 * ID_BLOCK_SLOTS + 1);
  for (uint32_t i = 0; i < ID_BLOCK_SLOTS; ++i) EXPECT_EQ(ids[i], 0x00100000u + i);
  EXPECT_EQ(ids[256], 0x00200000u);   // the 257th comes from block 2
  EXPECT_EQ(ids[511], 0x002000FFu);
  EXPECT_EQ(ids[512], 0x00300000u);
  EXPECT_EQ(first->next->blockNumber, 2u);
  EXPECT_EQ(first->next->next->blockNumber, 3u);
  for (uint32_t i = 0; i < ids.size(); ++i) EXPECT_EQ(lookupId(first, ids[i]), 1000u + i) << i;
}

TEST_F(IdTable, ReleasedSlotsComeBackWithTheNextReuseCounterAndStaleIdsNameNothing) {
  IdTableBlock* first = table(0);
  std::vector<uint32_t> ids = fill(first, 10);
  releaseId(first, ids[5]);
  EXPECT_EQ(lookupId(first, ids[5]), 0u);
  uint32_t again = 0;
  ASSERT_EQ(allocateId(first, 77, &again), 0u);
  EXPECT_EQ(again, 0x00100105u);   // the released slot first, counter 0 -> 1
  EXPECT_EQ(lookupId(first, again), 77u);
  EXPECT_EQ(lookupId(first, ids[5]), 0u);   // stale: the slot now carries another counter
  releaseId(first, ids[5]);                  // a stale release changes nothing
  EXPECT_EQ(lookupId(first, again), 77u);

  // The free list is last in, first out, and a slot's counter grows with every use.
  releaseId(first, ids[2]);
  releaseId(first, again);
  uint32_t a = 0, b = 0;
  ASSERT_EQ(allocateId(first, 1, &a), 0u);
  ASSERT_EQ(allocateId(first, 2, &b), 0u);
  EXPECT_EQ(a, 0x00100205u);
  EXPECT_EQ(b, 0x00100102u);
  uint32_t next = 0;
  ASSERT_EQ(allocateId(first, 3, &next), 0u);
  EXPECT_EQ(next, 0x0010000Au);   // then the untouched slots, in order
}

TEST_F(IdTable, TheReuseCounterWrapsAfter4096Uses) {
  IdTableBlock* first = table(0);
  uint32_t id = 0;
  ASSERT_EQ(allocateId(first, 5, &id), 0u);
  for (uint32_t use = 1; use <= 4096; ++use) {
    releaseId(first, id);
    ASSERT_EQ(allocateId(first, 5, &id), 0u);
    ASSERT_EQ(id, 0x00100000u | ((use % 4096) << 8)) << use;
  }
}

TEST_F(IdTable, UnknownIdsNameNothing) {
  IdTableBlock* first = table(0);
  std::vector<uint32_t> ids = fill(first, 3);
  for (uint32_t id : {0u, 0x00000001u, 0x00100003u, 0x001000FFu, 0x00200000u, 0xFFF00000u, 0x00100100u}) {
    EXPECT_EQ(lookupId(first, id), 0u) << std::hex << id;
    releaseId(first, id);
  }
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(lookupId(first, ids[i]), 1000u + i);
  EXPECT_EQ(lookupId(nullptr, ids[0]), 0u);
}

TEST_F(IdTable, TheCallersTopBitsAreIgnoredByLookUpAndRelease) {
  struct Case {
    uint32_t shift;
    uint32_t tag;   // the caller's bits, within the top `shift` bits
  };
  const Case cases[] = {{1, 0x80000000u}, {4, 0xA0000000u}, {4, 0xF0000000u}, {11, 0xFFE00000u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shift);
    IdTableBlock* first = table(c.shift);
    std::vector<uint32_t> ids = fill(first, 3);
    EXPECT_EQ(ids[1], 0x00100001u);
    EXPECT_EQ(lookupId(first, ids[1] | c.tag), 1001u);
    releaseId(first, ids[1] | c.tag);
    EXPECT_EQ(lookupId(first, ids[1]), 0u);
    uint32_t again = 0;
    ASSERT_EQ(allocateId(first, 9, &again), 0u);
    EXPECT_EQ(again, 0x00100101u);
    EXPECT_EQ(lookupId(first, again | c.tag), 9u);
  }
}

TEST_F(IdTable, BlockNumbersStopBelowTheCallersBits) {
  struct Case {
    uint32_t shift;
    uint32_t blocks;   // 2^(12 - shift) - 1
  };
  const Case cases[] = {{11, 1}, {10, 3}, {8, 15}, {4, 255}, {0, 4095}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shift);
    IdTableBlock* first = table(c.shift);
    uint32_t count = c.blocks * ID_BLOCK_SLOTS;
    uint32_t last = 0;
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(allocateId(first, i + 1, &last), 0u) << i;
    EXPECT_EQ(last, (c.blocks << 20) | 0xFFu);
    uint32_t id = 0xDEADu;
    EXPECT_EQ(allocateId(first, 1, &id), ZEB_NO_MEMORY);
    EXPECT_EQ(id, 0xDEADu);
    // A released slot is found again, even in the first block of a full chain.
    releaseId(first, 0x00100007u);
    ASSERT_EQ(allocateId(first, 1, &id), 0u);
    EXPECT_EQ(id, 0x00100107u);
    EXPECT_EQ(allocateId(first, 1, &id), ZEB_NO_MEMORY);
  }
  IdTableBlock* none = reinterpret_cast<IdTableBlock*>(1);
  EXPECT_EQ(createIdTable(pool_, 12, &none), ZEB_NO_MEMORY);
  EXPECT_EQ(none, nullptr);
}

TEST_F(IdTable, TheLowestBlockWithAFreeSlotGivesTheNextId) {
  IdTableBlock* first = table(0);
  fill(first, 3 * ID_BLOCK_SLOTS);
  releaseId(first, 0x00300010u);
  releaseId(first, 0x00200020u);
  uint32_t id = 0;
  ASSERT_EQ(allocateId(first, 1, &id), 0u);
  EXPECT_EQ(id, 0x00200120u);
  ASSERT_EQ(allocateId(first, 1, &id), 0u);
  EXPECT_EQ(id, 0x00300110u);
  ASSERT_EQ(allocateId(first, 1, &id), 0u);
  EXPECT_EQ(id, 0x00400000u);
}

TEST_F(IdTable, ShortMemoryWhileChainingLeavesTheTableAsItWas) {
  // Block 5 needs a larger block directory as well as the block itself: two allocation points. Each run
  // on a table of its own, in a pool of its own.
  MemoryPool* pool = nullptr;
  IdTableBlock* first = nullptr;
  ZebMemoryStats before{};
  OomSweep sweep;
  sweep.prepare = [&] {
    ASSERT_EQ((hostCall<0, 118>(record_, &pool, nullptr, POOL_GRANULE, 0u, record_->memoryParent)), 0u);
    ASSERT_EQ(createIdTable(pool, 0, &first), 0u);
    fill(first, 4 * ID_BLOCK_SLOTS);
    before = host_.memory();
  };
  sweep.run = [&] {
    uint32_t id = 0;
    uint32_t status = allocateId(first, 42, &id);
    if (status == 0) {
      EXPECT_EQ(id, 0x00500000u);
      EXPECT_EQ(lookupId(first, id), 42u);
    }
    return status;
  };
  sweep.checkLeft = [&](uint32_t) {
    ZebMemoryStats after = host_.memory();
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(lookupId(first, 0x00400005u), 1000u + 3 * ID_BLOCK_SLOTS + 5);
  };
  sweep.cleanup = [&] { hostCall<0, 113>(record_, pool); };
  EXPECT_EQ(sweepOutOfMemory(host_.host(), sweep), 2u);
  // Failing the table's creation leaves nothing behind.
  ZebMemoryStats before2 = host_.memory();
  zebFailAllocation(host_.host(), 1);
  IdTableBlock* none = nullptr;
  EXPECT_EQ(createIdTable(pool_, 0, &none), ZEB_NO_MEMORY);
  zebFailAllocation(host_.host(), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(host_.memory().blocks, before2.blocks);
}

}  // namespace
