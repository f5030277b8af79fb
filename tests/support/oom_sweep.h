// Test support: the out-of-memory sweep, written once. Owns OomSweep and sweepOutOfMemory; the counting and
// failing of allocation points is the host's (zebMemoryStats, zebFailAllocation).
//
// A clean run counts the operation's allocation points; then every point k from 1 to that count is made to
// fail in a run of its own, each such run must fail as expected and leave the memory as it found it, and the
// sweep fails when point 1 does not fail (an operation that allocates nothing, or one whose allocations the
// host does not count, would otherwise pass without testing anything).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "zeb/embed.h"
#include "zeb/status.h"

// One run is prepare, run (the only part whose allocation points are counted and failed), checkLeft after a
// failing run, then cleanup. The memory is compared around the whole of it.
struct OomSweep {
  // Brings the state the operation starts from; never failed. Optional.
  std::function<void()> prepare;
  // The operation, returning its status.
  std::function<uint32_t()> run;
  // Undoes what prepare and a successful run made, so that every run starts alike; never failed. Optional.
  std::function<void()> cleanup;
  // What the clean run returns.
  uint32_t cleanStatus = ZEB_OK;
  // Whether a run with a failing point returned what it should; default: the out-of-memory status.
  std::function<bool(uint32_t status)> failedAsExpected;
  // After each run with a failing point, before cleanup: what the failure left. Optional.
  std::function<void(uint32_t status)> checkLeft;
  // Each run with a failing point, from prepare to cleanup, leaves the host's pools, blocks and bytes as it
  // found them.
  bool sameMemory = true;
};

// Returns the number of allocation points of the clean run. `hostOf` is asked for the host after every
// prepare, so that a sweep may run each operation in a fresh host (then without sameMemory).
inline uint64_t sweepOutOfMemory(const std::function<ZebHost*()>& hostOf, const OomSweep& sweep) {
  auto failedAsExpected = [&sweep](uint32_t status) {
    return sweep.failedAsExpected ? sweep.failedAsExpected(status) : status == ZEB_NO_MEMORY;
  };
  uint64_t points = 0;
  // k = 0 is the clean run.
  for (uint64_t k = 0; k == 0 || k <= points; ++k) {
    SCOPED_TRACE(k == 0 ? testing::Message() << "the clean run"
                        : testing::Message() << "allocation point " << k << " of " << points);
    ZebMemoryStats found{};
    if (sweep.sameMemory) zebMemoryStats(hostOf(), &found);
    if (sweep.prepare) sweep.prepare();
    ZebHost* host = hostOf();
    ZebMemoryStats start{};
    zebMemoryStats(host, &start);
    zebFailAllocation(host, k);
    uint32_t status = sweep.run();
    zebFailAllocation(host, 0);
    ZebMemoryStats end{};
    zebMemoryStats(host, &end);
    if (k == 0) {
      EXPECT_EQ(status, sweep.cleanStatus);
      points = end.allocations - start.allocations;
      if (points == 0) ADD_FAILURE() << "the operation passed no allocation point: the sweep reaches nothing";
    } else {
      if (k == 1) {
        EXPECT_NE(status, sweep.cleanStatus) << "the first allocation point does not fail the operation";
      }
      EXPECT_TRUE(failedAsExpected(status)) << "status 0x" << std::hex << status;
      if (sweep.checkLeft) sweep.checkLeft(status);
    }
    if (sweep.cleanup) sweep.cleanup();
    if (k != 0 && sweep.sameMemory) {
      ZebMemoryStats now{};
      zebMemoryStats(host, &now);
      EXPECT_EQ(now.pools, found.pools) << "pools left behind";
      EXPECT_EQ(now.blocks, found.blocks) << "blocks left behind";
      EXPECT_EQ(now.bytes, found.bytes) << "bytes left behind";
    }
  }
  return points;
}

inline uint64_t sweepOutOfMemory(ZebHost* host, const OomSweep& sweep) {
  return sweepOutOfMemory([host] { return host; }, sweep);
}
