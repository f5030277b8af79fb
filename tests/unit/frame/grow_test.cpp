// The one growth routine: how far a buffer grows (doubling, the cut to the 32-bit limit, refusals) and that
// a refused or failed growth leaves the buffer as it was.
#include <gtest/gtest.h>

#include <cstring>

#include "frame/grow.h"
#include "support/test_host.h"
#include "zeb/status.h"

namespace {

// Checks the growth arithmetic on its own with a table of capacities and requests, then the growth
// of real arrays in a memory pool. The fixture loads a module to get a host record and makes a
// pool for each test through that record. Together the tests fix the rule that a buffer either
// grows and keeps its contents or keeps its old size and contents.
TEST(GrownCapacity, DoublesThenStopsAtWhatTheSizeFieldHolds) {
  struct Case {
    const char* name;
    uint32_t capacity;
    uint64_t needed;
    uint32_t initial;
    uint32_t elementSize;
    // The most elements the caller accepts. With a limit of 6, a doubling from 4 to 8 is cut to 6,
    // and a request for 7 is refused.
    uint32_t limit;
    uint32_t wantStatus;
    // The capacity is doubled until it holds the request: from 16, a request for 100 goes over 32
    // and 64 to 128. With 4-byte elements, 0x40000000 of them would be 2^32 bytes, one more than
    // the size field holds, so the result stops at 0x3FFFFFFF.
    uint32_t want;
  } cases[] = {
      {"already holds it", 64, 64, 16, 1, UINT32_MAX, 0, 64},
      {"empty takes the initial size", 0, 5, 16, 1, UINT32_MAX, 0, 16},
      {"empty, more than the initial", 0, 100, 16, 1, UINT32_MAX, 0, 128},
      {"one doubling", 64, 65, 16, 1, UINT32_MAX, 0, 128},
      {"several doublings at once", 64, 1000, 16, 1, UINT32_MAX, 0, 1024},
      {"bytes past 2^31 go to the 32-bit end", 0x80000000u, 0x80000001u, 16, 1, UINT32_MAX, 0, UINT32_MAX},
      {"the last byte the field holds", 0x80000000u, UINT32_MAX, 16, 1, UINT32_MAX, 0, UINT32_MAX},
      {"one byte more is refused", UINT32_MAX, uint64_t{UINT32_MAX} + 1, 16, 1, UINT32_MAX, ZEB_NO_MEMORY, 7},
      {"4-byte elements stop at 2^32 / 4 - 1", 0x20000000u, 0x30000000u, 16, 4, UINT32_MAX, 0, 0x3FFFFFFFu},
      {"4-byte elements past the field", 0x20000000u, 0x40000000u, 16, 4, UINT32_MAX, ZEB_NO_MEMORY, 7},
      {"a doubling cut to the caller's limit", 4, 5, 4, 8, 6, 0, 6},
      {"beyond the caller's limit", 6, 7, 4, 8, 6, ZEB_NO_MEMORY, 7},
      {"a request no 64-bit doubling reaches", 16, UINT64_MAX, 16, 1, UINT32_MAX, ZEB_NO_MEMORY, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset to the 7 that the refused cases expect, so a refusal that stores a capacity is
    // noticed.
    uint32_t grown = 7;
    EXPECT_EQ(grownCapacity(c.capacity, c.needed, c.initial, c.elementSize, &grown, c.limit), c.wantStatus);
    EXPECT_EQ(grown, c.want);
  }
}

class GrowBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = host_.load("ZEBPXML ");
    ASSERT_NE(record_, nullptr);
    ASSERT_EQ((hostCall<0, 118>(record_, &pool_, nullptr, POOL_GRANULE, 0u, record_->memoryParent)), 0u);
  }
  // Runs before the members are destroyed, so the pool goes back while its host still exists.
  void TearDown() override { hostCall<0, 113>(record_, pool_); }

  TestHost host_;
  HostRecord* record_ = nullptr;
  MemoryPool* pool_ = nullptr;
};

TEST_F(GrowBuffer, KeepsTheContentsAndCountsInElements) {
  uint32_t* values = nullptr;
  uint32_t capacity = 0;
  // Three elements are asked for, but an empty array starts at the initial size of 4. The request
  // for 5 below then doubles it to 8.
  ASSERT_EQ(growArray(record_, pool_, &values, &capacity, 3, 4), 0u);
  ASSERT_EQ(capacity, 4u);
  for (uint32_t i = 0; i < 4; ++i) values[i] = 100 + i;
  ASSERT_EQ(growArray(record_, pool_, &values, &capacity, 5, 4), 0u);
  EXPECT_EQ(capacity, 8u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(values[i], 100 + i);
  uint32_t* before = values;
  ASSERT_EQ(growArray(record_, pool_, &values, &capacity, 8, 4), 0u);   // holds it already: no move
  EXPECT_EQ(values, before);
  EXPECT_EQ(capacity, 8u);
}

TEST_F(GrowBuffer, AFailureLeavesTheBufferAsItWas) {
  char* text = nullptr;
  uint32_t capacity = 0;
  ASSERT_EQ(growArray(record_, pool_, &text, &capacity, 10, 16), 0u);
  std::memcpy(text, "0123456789", 10);
  ZebMemoryStats before = host_.memory();
  zebFailAllocation(host_.host(), 1);
  // 17 is one more than the capacity of 16, so this growth has to ask the pool and meets the armed
  // failure. The failure is switched off right after, so the refusal further down comes from the
  // size alone.
  EXPECT_EQ(growArray(record_, pool_, &text, &capacity, 17, 16), ZEB_NO_MEMORY);
  zebFailAllocation(host_.host(), 0);
  EXPECT_EQ(capacity, 16u);
  EXPECT_EQ(std::memcmp(text, "0123456789", 10), 0);
  // A size the 32-bit field cannot hold is refused before the pool is asked.
  EXPECT_EQ(growArray(record_, pool_, &text, &capacity, uint64_t{UINT32_MAX} + 1, 16), ZEB_NO_MEMORY);
  EXPECT_EQ(capacity, 16u);
  ZebMemoryStats after = host_.memory();
  // Compared with the figures taken after the first growth: neither refusal may leave a block
  // behind or give up the old one.
  EXPECT_EQ(after.blocks, before.blocks);
  EXPECT_EQ(after.bytes, before.bytes);
}

}  // namespace
