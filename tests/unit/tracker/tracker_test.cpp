// Resource trackers: creation and its failures, the service's operations, release callbacks (also ones that
// re-enter the tracker), IDs, memory faults, a missing or failing service and concurrent use of one tracker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/tracker/tracker_frame.h"
#include "support/oom_sweep.h"
#include "support/test_host.h"
#include "xml/engine/pxml_frame.h"
#include "xml/input/tracker.h"

namespace {

// Every logging callback writes here: which callback ran and a copy of the record it was given.
struct Release {
  uint32_t callbackType;
  // Copied during the callback, because the tests read it after the record has been removed and
  // often after the tracker is destroyed.
  TrackerRecord record;
};
// Guards the push in logRelease only. The tests read and clear the list without it, which holds
// because they do so while no other thread runs a logging callback; the test with several threads
// counts its releases in an atomic instead.
std::mutex logMutex;
std::vector<Release> releases;

// A callback gets the record and nothing else, so the type it was installed for has to be part of
// the function itself. Comparing T with record.resourceT then shows whether the tracker chose the
// right callback.
template <uint32_t T>
uint32_t logRelease(TrackerRecord* record) {
  std::lock_guard<std::mutex> guard(logMutex);
  releases.push_back({T, *record});
  return 0;
}
constexpr TrackerCallback typeCallbacks[5] = {&logRelease<0>, &logRelease<1>, &logRelease<2>, &logRelease<3>,
                                              &logRelease<4>};

// Keeps the order in which the callbacks ran, so a comparison with a list checks the order of
// release as well as which resources were released.
std::vector<void*> releasedResources() {
  std::vector<void*> out;
  for (const Release& r : releases) out.push_back(r.record.resource);
  return out;
}

bool sameMemory(const ZebMemoryStats& a, const ZebMemoryStats& b) {
  return a.pools == b.pools && a.blocks == b.blocks && a.bytes == b.bytes;
}

// Each test gets a host of its own with both modules registered but only the parser module loaded;
// the tracker service is loaded by the first dtdTrakCreate. The release log is global and outlives
// a test, which is why SetUp empties it.
class Trackers : public ::testing::Test {
 protected:
  void SetUp() override {
    releases.clear();
    ASSERT_EQ(zebRegisterBuiltinModule(host_.host(), "zebpxml", &pxmlMain), 0u);
    ASSERT_EQ(zebRegisterBuiltinModule(host_.host(), "zebdtdtd", &dtdtdMain), 0u);
    record_ = host_.load("ZEBPXML ");
    ASSERT_NE(record_, nullptr);
  }
  // A tracker whose type k releases through typeCallbacks[k].
  Tracker* make(uint32_t flags, uint32_t shift = 0, uint32_t types = 5, uint32_t ownerTypes = 5) {
    Tracker* tracker = nullptr;
    EXPECT_EQ(dtdTrakCreate(flags, 0, shift, types, ownerTypes, &tracker), 0u);
    // Stops at 5 because typeCallbacks has five entries, and is skipped when creation failed, so
    // that the caller gets the null pointer back.
    for (uint32_t k = 0; tracker != nullptr && k < types && k < 5; ++k) {
      EXPECT_EQ(dtdTrakInstallCallback(tracker, k, typeCallbacks[k]), 0u);
    }
    return tracker;
  }
  // One tracker made and destroyed, so that the anchor and the loaded service (which stay from the first
  // tracker on) are part of every later baseline.
  void warmUp() {
    dtdTrakDestroy(make(0));
    releases.clear();
  }
  // Null until the first tracker has been created, so a test may follow the pointer only after
  // that.
  TrackerAnchor* anchor() const { return static_cast<TrackerAnchor*>(*record_->trackerAnchorSlot); }
  static TrackerRecord* insert(Tracker* t, uint32_t type, void* resource, uint32_t ownerT = 0, void* owner = nullptr) {
    return t->ops->insertItem(t, 0, type, resource, ownerT, owner);
  }

  TestHost host_;
  HostRecord* record_ = nullptr;
};

TEST_F(Trackers, DestroyReleasesEveryRecordOnceThroughItsTypesCallback) {
  struct Case {
    const char* name;
    uint32_t flags;
  };
  const Case cases[] = {{"no capability", 0},
                        {"find by address", TRK_FINDBYADDRESS},
                        {"find by id", TRK_FINDBYID},
                        {"next by resource type", TRK_NEXTBYRESOURCETYPE},
                        {"remove by owner", TRK_REMOVEBYOWNER},
                        {"all", TRK_ALL}};
  warmUp();
  // Taken after warmUp: the anchor and the service stay loaded, and a baseline from before them
  // would differ after the first destroy.
  ZebMemoryStats baseline = host_.memory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    releases.clear();
    Tracker* t = make(c.flags);
    ASSERT_NE(t, nullptr);
    int resources[25];
    int owners[5];
    uint32_t ids[25];
    for (int i = 0; i < 25; ++i) {
      // Pairs each of the five resource types with each of the five owner types once: record 13
      // gets type 13 / 5 = 2 and owner type 13 % 5 = 3.
      TrackerRecord* r = insert(t, i / 5, &resources[i], i % 5, &owners[i % 5]);
      ASSERT_NE(r, nullptr) << i;
      EXPECT_EQ(r->resourceT, static_cast<uint32_t>(i / 5));
      EXPECT_EQ(r->resource, &resources[i]);
      EXPECT_EQ(r->ownerT, static_cast<uint32_t>(i % 5));
      EXPECT_EQ(r->owner, &owners[i % 5]);
      // Kept aside because the record itself is gone once the tracker is destroyed.
      ids[i] = r->id;
    }
    EXPECT_EQ(t->ops->count(t), 25u);
    EXPECT_TRUE(releases.empty());
    dtdTrakDestroy(t);
    ASSERT_EQ(releases.size(), 25u);
    int seen[25] = {};
    for (const Release& rel : releases) {
      // Turns the released address back into the insertion index, from which the expected type,
      // owner and ID follow whatever the order of release.
      auto i = static_cast<int*>(rel.record.resource) - resources;
      ASSERT_TRUE(i >= 0 && i < 25);
      ++seen[i];
      EXPECT_EQ(rel.callbackType, static_cast<uint32_t>(i / 5)) << i;
      EXPECT_EQ(rel.record.resourceT, static_cast<uint32_t>(i / 5)) << i;
      EXPECT_EQ(rel.record.ownerT, static_cast<uint32_t>(i % 5)) << i;
      EXPECT_EQ(rel.record.owner, &owners[i % 5]) << i;
      EXPECT_EQ(rel.record.id, ids[i]) << i;
      if ((c.flags & TRK_FINDBYID) != 0) {
        EXPECT_EQ(ids[i], 0x00100000u + static_cast<uint32_t>(i));
      } else {
        EXPECT_EQ(ids[i], 0u);
      }
    }
    for (int i = 0; i < 25; ++i) EXPECT_EQ(seen[i], 1) << i;
    EXPECT_TRUE(sameMemory(host_.memory(), baseline));
  }
}

TEST_F(Trackers, CreationRefusesBadArgumentsAndLeavesNothing) {
  struct Case {
    const char* name;
    uint32_t flags, reserved, shift;
    uint32_t want;
  };
  // An ID has 12 bits for the block number, of which the shift takes the top ones. Shift 11 leaves
  // one bit and so one usable block, while shift 12 leaves none; it is refused even for a tracker
  // that gives out no IDs.
  const Case cases[] = {
      {"reserved word set", TRK_FINDBYADDRESS, 1, 0, ZEB_UNSUPPORTED},
      {"reserved word set, all bits", TRK_ALL, 0x80000000u, 0, ZEB_UNSUPPORTED},
      {"shift 12 with IDs", TRK_FINDBYID, 0, 12, ZEB_NO_MEMORY},
      {"shift 12 without IDs", TRK_FINDBYADDRESS, 0, 12, ZEB_NO_MEMORY},
      {"shift 31", TRK_ALL, 0, 31, ZEB_NO_MEMORY},
      {"shift 11", TRK_ALL, 0, 11, 0},
      {"no types", TRK_ALL, 0, 0, 0},
  };
  warmUp();
  ZebMemoryStats baseline = host_.memory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A non-null start value, so that the check for null below proves that a failed creation wrote
    // to the pointer.
    Tracker* t = reinterpret_cast<Tracker*>(1);
    uint32_t types = std::string(c.name) == "no types" ? 0 : 2;
    EXPECT_EQ(dtdTrakCreate(c.flags, c.reserved, c.shift, types, 2, &t), c.want);
    if (c.want != 0) {
      EXPECT_EQ(t, nullptr);
    } else {
      ASSERT_NE(t, nullptr);
      int x;
      // With no types at all even type 0 is out of range, so the tracker is created but takes no
      // record.
      EXPECT_EQ(insert(t, 0, &x) != nullptr, types != 0);
      dtdTrakDestroy(t);
    }
    EXPECT_TRUE(sameMemory(host_.memory(), baseline));
  }
  EXPECT_EQ(dtdTrakCreate(0, 0, 0, 1, 1, nullptr), ZEB_BAD_ARGUMENT);
  dtdTrakDestroy(nullptr);
}

TEST_F(Trackers, EveryTrackerIsInTheRegistryWhileItLives) {
  Tracker* a = make(TRK_FINDBYADDRESS);
  Tracker* b = make(TRK_ALL);
  ASSERT_NE(anchor(), nullptr);
  // The registry is itself a tracker and uses the same operations. It does not list itself, so its
  // count is the number of trackers made by callers that are still alive.
  Tracker* registry = anchor()->registry;
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(a->ops, &anchor()->ops);
  EXPECT_EQ(registry->ops, &anchor()->ops);
  EXPECT_EQ(a->anchor, anchor());
  EXPECT_EQ(registry->ops->count(registry), 2u);
  // A tracker is entered under type 0 with its own address as the resource and the anchor as the
  // owner.
  TrackerRecord* r = registry->ops->findItem(registry, 0, 0, a);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ownerT, 0u);
  EXPECT_EQ(r->owner, anchor());
  dtdTrakDestroy(a);
  EXPECT_EQ(registry->ops->findItem(registry, 0, 0, a), nullptr);
  EXPECT_NE(registry->ops->findItem(registry, 0, 0, b), nullptr);
  dtdTrakDestroy(b);
  EXPECT_EQ(registry->ops->count(registry), 0u);
  // The anchor and the service stay.
  EXPECT_EQ(anchor()->registry, registry);
  // Two trackers were made, yet the service is held by one reference. The anchor keeps it, not the
  // trackers, so it does not go when the last of them is destroyed.
  EXPECT_EQ(host_.moduleStats("zebdtdtd").references, 1u);
}

TEST_F(Trackers, TheServiceFindsWalksAndRemovesByEveryIndex) {
  Tracker* t = make(TRK_ALL);
  int r[6];
  int o[2];
  struct Item {
    uint32_t type, ownerT;
    int* owner;
  };
  // Type 0 holds records 0, 2 and 4, type 1 holds 1 and 3, and type 2 holds 5. Records 0 and 3
  // share an owner but not an owner type, so a removal that compared only the owner's address
  // would take one too many.
  const Item items[6] = {{0, 1, &o[0]}, {1, 1, &o[1]}, {0, 1, &o[0]}, {1, 0, &o[0]}, {0, 1, &o[1]}, {2, 1, &o[0]}};
  TrackerRecord* rec[6];
  for (int i = 0; i < 6; ++i) {
    rec[i] = insert(t, items[i].type, &r[i], items[i].ownerT, items[i].owner);
    ASSERT_NE(rec[i], nullptr);
  }
  // Refused insertions: the same resource (under any type), a type or an owner type out of range.
  int spare;
  EXPECT_EQ(insert(t, 0, &r[0]), nullptr);
  EXPECT_EQ(insert(t, 3, &r[0]), nullptr);
  EXPECT_EQ(insert(t, 5, &spare), nullptr);
  EXPECT_EQ(insert(t, 0, &spare, 5, nullptr), nullptr);
  EXPECT_EQ(t->ops->count(t), 6u);

  EXPECT_EQ(t->ops->findItem(t, 0, 0, &r[0]), rec[0]);
  EXPECT_EQ(t->ops->findItem(t, 0, 1, &r[0]), nullptr);   // registered, but under another type
  EXPECT_EQ(t->ops->findItem(t, 0, 0, &spare), nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t->ops->findById(t, rec[i]->id), rec[i]) << i;
  // 0 is also what a record carries when the tracker gives out no IDs, so it must never find one.
  EXPECT_EQ(t->ops->findById(t, 0), nullptr);

  // Null starts the walk and each record found is handed back to get the next one, so no record
  // may be removed between the calls.
  auto byType = [&](uint32_t type) {
    std::vector<TrackerRecord*> out;
    for (TrackerRecord* x = t->ops->nextByType(t, type, nullptr); x != nullptr; x = t->ops->nextByType(t, type, x)) {
      out.push_back(x);
    }
    return out;
  };
  EXPECT_EQ(byType(0), (std::vector<TrackerRecord*>{rec[0], rec[2], rec[4]}));
  EXPECT_EQ(byType(1), (std::vector<TrackerRecord*>{rec[1], rec[3]}));
  EXPECT_EQ(byType(4), std::vector<TrackerRecord*>{});
  EXPECT_EQ(t->ops->nextByType(t, 1, rec[0]), nullptr);   // previous of another type
  EXPECT_EQ(t->ops->nextByType(t, 5, nullptr), nullptr);
  std::vector<TrackerRecord*> all;
  for (TrackerRecord* x = t->ops->nextItem(t, nullptr); x != nullptr; x = t->ops->nextItem(t, x)) all.push_back(x);
  EXPECT_EQ(all, (std::vector<TrackerRecord*>(rec, rec + 6)));

  // Owner type 1 with owner o[0]: records 0, 2 and 5 (record 3 has that owner under owner type 0).
  uint32_t id0 = rec[0]->id;
  EXPECT_EQ(t->ops->removeByOwner(t, 0, 1, &o[0]), 0u);
  EXPECT_EQ(releasedResources(), (std::vector<void*>{&r[0], &r[2], &r[5]}));
  EXPECT_EQ(t->ops->count(t), 3u);
  EXPECT_EQ(t->ops->findItem(t, 0, 0, &r[0]), nullptr);
  // The ID was copied before the removal, since the record may not be read afterwards. The checks
  // around this one show that the address, ID and type indexes all let go of the record.
  EXPECT_EQ(t->ops->findById(t, id0), nullptr);
  EXPECT_EQ(byType(0), (std::vector<TrackerRecord*>{rec[4]}));
  releases.clear();
  // Owner type 1 with o[1] covers records 1 and 4, so only record 3 is left, and it is the one
  // that the destroy below releases.
  EXPECT_EQ(t->ops->removeByOwner(t, TRK_NOCALLBACK, 1, &o[1]), 0u);
  EXPECT_TRUE(releases.empty());
  EXPECT_EQ(t->ops->count(t), 1u);
  EXPECT_EQ(t->ops->removeByOwner(t, 0, 1, &o[1]), 0u);   // none left: nothing to do
  EXPECT_EQ(t->ops->removeByOwner(t, 0, 5, &o[1]), ZEB_BAD_ARGUMENT);
  EXPECT_EQ(t->ops->count(t), 1u);
  dtdTrakDestroy(t);
  EXPECT_EQ(releasedResources(), std::vector<void*>{&r[3]});

  // Without the capability bits: address look-up and insertion order still work, the other indexes do not.
  releases.clear();
  Tracker* plain = make(0);
  TrackerRecord* p = insert(plain, 1, &r[0], 1, &o[0]);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->id, 0u);
  EXPECT_EQ(plain->ops->findItem(plain, 0, 1, &r[0]), p);
  EXPECT_EQ(plain->ops->nextItem(plain, nullptr), p);
  EXPECT_EQ(plain->ops->findById(plain, 0x00100000u), nullptr);
  EXPECT_EQ(plain->ops->nextByType(plain, 1, nullptr), nullptr);
  EXPECT_EQ(plain->ops->removeByOwner(plain, 0, 1, &o[0]), ZEB_UNSUPPORTED);
  EXPECT_NE(insert(plain, 0, &r[1], 99, nullptr), nullptr);   // owner types only bind with TRK_REMOVEBYOWNER
  dtdTrakDestroy(plain);
  EXPECT_EQ(releases.size(), 2u);
}

uint32_t refuseRelease(TrackerRecord*) { return ZEB_BAD_ARGUMENT; }

TEST_F(Trackers, RemovalRunsTheCallbackUnlessTheCallerFreesTheObject) {
  Tracker* t = make(TRK_FINDBYADDRESS, 0, 2, 1);
  int a, b, c;
  ASSERT_NE(insert(t, 0, &a), nullptr);
  ASSERT_NE(insert(t, 0, &b), nullptr);
  ASSERT_NE(insert(t, 1, &c), nullptr);
  EXPECT_EQ(t->ops->removeItem(t, TRK_NOCALLBACK, 0, &a), 0u);
  EXPECT_TRUE(releases.empty());
  // The first removal succeeded, so a second one finds nothing and says so with ZEB_END_OF_DATA;
  // no callback runs for it.
  EXPECT_EQ(t->ops->removeItem(t, TRK_NOCALLBACK, 0, &a), ZEB_END_OF_DATA);
  EXPECT_EQ(t->ops->removeItem(t, 0, 1, &b), ZEB_END_OF_DATA);   // not under that type: stays
  EXPECT_NE(t->ops->findItem(t, 0, 0, &b), nullptr);
  EXPECT_EQ(t->ops->removeItem(t, 0, 0, &b), 0u);
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].record.resource, &b);
  EXPECT_EQ(releases[0].callbackType, 0u);
  EXPECT_EQ(t->ops->removeItem(t, 0, 0, &b), ZEB_END_OF_DATA);
  EXPECT_EQ(releases.size(), 1u);

  // A callback's status is the removal's result; the record is gone all the same, and a terminate goes on.
  dtdTrakSetCallback(t, 1, &refuseRelease);
  EXPECT_EQ(t->ops->removeItem(t, 0, 1, &c), ZEB_BAD_ARGUMENT);
  EXPECT_EQ(t->ops->findItem(t, 0, 1, &c), nullptr);
  int d[3];
  ASSERT_NE(insert(t, 0, &d[0]), nullptr);
  ASSERT_NE(insert(t, 1, &d[1]), nullptr);
  ASSERT_NE(insert(t, 0, &d[2]), nullptr);
  releases.clear();
  // The refusal comes from the middle record. The last one still gets its callback, and its
  // success does not overwrite the failed status.
  EXPECT_EQ(t->ops->terminate(t), ZEB_BAD_ARGUMENT);
  EXPECT_EQ(t->ops->count(t), 0u);
  // d[1] is missing because refuseRelease, installed for type 1 above, does not write to the log.
  EXPECT_EQ(releasedResources(), (std::vector<void*>{&d[0], &d[2]}));
  // Destroying a tracker that was already terminated is allowed; there are no records left to
  // release.
  dtdTrakDestroy(t);
}

// Re-entering callbacks: they reach their tracker through this.
Tracker* currentTracker = nullptr;
// The status of each removal tried from inside a callback, plus 0xBAD whenever the record could
// still be found. A correct run over four records leaves exactly four times ZEB_END_OF_DATA.
std::vector<uint32_t> reRemovals;
int* quietlyFreed = nullptr;   // removed by the "factory" callback with TRK_NOCALLBACK
int* alsoReleased = nullptr;   // removed by the "factory" callback with options 0

// A resource that destroys itself the way a parser does: its clean-up removes its own record again.
uint32_t removeSelfAgain(TrackerRecord* record) {
  logRelease<0>(record);
  // The record must be out of the tracker before its callback runs. If it could still be found
  // here, this removal would call the same callback again, without end. The record's fields stay
  // readable until the callback returns.
  reRemovals.push_back(currentTracker->ops->removeItem(currentTracker, 0, record->resourceT, record->resource));
  if (currentTracker->ops->findItem(currentTracker, 0, record->resourceT, record->resource) != nullptr) {
    reRemovals.push_back(0xBADu);
  }
  return 0;
}

// A resource that owns others in the same tracker: one it frees itself, one it releases.
uint32_t releaseOwned(TrackerRecord* record) {
  logRelease<0>(record);
  currentTracker->ops->removeItem(currentTracker, TRK_NOCALLBACK, 1, quietlyFreed);
  // Runs the callback of type 1 while the one of type 0 is still active, so the tracker must allow
  // a nested removal on the same thread. A lock held across the callback that cannot be taken
  // again would hang here.
  currentTracker->ops->removeItem(currentTracker, 0, 1, alsoReleased);
  return 0;
}

TEST_F(Trackers, ACallbackMayRemoveItsOwnRecordAgain) {
  enum Way { REMOVE_ITEM, REMOVE_BY_OWNER, TERMINATE };
  for (Way way : {REMOVE_ITEM, REMOVE_BY_OWNER, TERMINATE}) {
    SCOPED_TRACE(way);
    releases.clear();
    reRemovals.clear();
    Tracker* t = make(TRK_ALL, 0, 1, 1);
    currentTracker = t;
    dtdTrakSetCallback(t, 0, &removeSelfAgain);
    int owner;
    int r[4];
    // All four share one owner, so that removeByOwner reaches the same records, in the same order,
    // as the other two ways.
    for (int& x : r) ASSERT_NE(insert(t, 0, &x, 0, &owner), nullptr);
    if (way == REMOVE_ITEM) {
      for (int& x : r) EXPECT_EQ(t->ops->removeItem(t, 0, 0, &x), 0u);
    } else if (way == REMOVE_BY_OWNER) {
      EXPECT_EQ(t->ops->removeByOwner(t, 0, 0, &owner), 0u);
    } else {
      EXPECT_EQ(t->ops->terminate(t), 0u);
    }
    EXPECT_EQ(releasedResources(), (std::vector<void*>{&r[0], &r[1], &r[2], &r[3]}));
    // One entry for each record: the inner removal found nothing, and no 0xBAD was added.
    EXPECT_EQ(reRemovals, std::vector<uint32_t>(4, ZEB_END_OF_DATA));
    EXPECT_EQ(t->ops->count(t), 0u);
    dtdTrakDestroy(t);
  }
}

TEST_F(Trackers, ACallbackMayRemoveOtherRecordsDuringTheWalk) {
  enum Way { TERMINATE, REMOVE_BY_OWNER };
  for (Way way : {TERMINATE, REMOVE_BY_OWNER}) {
    SCOPED_TRACE(way);
    releases.clear();
    Tracker* t = make(TRK_ALL, 0, 2, 1);
    // The callback gets only the record, so the tracker and the two victims reach it through
    // globals. They point at locals of this pass and are set again in the next one.
    currentTracker = t;
    dtdTrakSetCallback(t, 0, &releaseOwned);
    int owner;
    int first, factory, quiet, released, last;
    quietlyFreed = &quiet;
    alsoReleased = &released;
    ASSERT_NE(insert(t, 1, &first, 0, &owner), nullptr);
    ASSERT_NE(insert(t, 0, &factory, 0, &owner), nullptr);
    // The two records that the callback removes stand directly after `factory`, so they vanish
    // while the walk is at their predecessor. A walk that fetched its next record before running
    // the callback would go on to one that no longer exists.
    ASSERT_NE(insert(t, 1, &quiet, 0, &owner), nullptr);
    ASSERT_NE(insert(t, 1, &released, 0, &owner), nullptr);
    ASSERT_NE(insert(t, 1, &last, 0, &owner), nullptr);
    if (way == TERMINATE) {
      dtdTrakDestroy(t);
    } else {
      EXPECT_EQ(t->ops->removeByOwner(t, 0, 0, &owner), 0u);
      EXPECT_EQ(t->ops->count(t), 0u);
      dtdTrakDestroy(t);
    }
    // Oldest first; the quietly freed one never reaches a callback, the released one exactly once.
    EXPECT_EQ(releasedResources(), (std::vector<void*>{&first, &factory, &released, &last}));
  }
}

TEST_F(Trackers, RecordsGetTheTablesIdsAndTaggedIdsFindThem) {
  // Shift 4 leaves the top four bits of an ID to the caller, which is why the tags 0xF0000000 and
  // 0x50000000 below do not disturb the look-up.
  Tracker* t = make(TRK_FINDBYID, 4, 1, 1);
  int r[4];
  TrackerRecord* rec[3];
  for (int i = 0; i < 3; ++i) {
    rec[i] = insert(t, 0, &r[i]);
    ASSERT_NE(rec[i], nullptr);
    EXPECT_EQ(rec[i]->id, 0x00100000u + i);
  }
  EXPECT_EQ(t->ops->findById(t, rec[1]->id | 0xF0000000u), rec[1]);
  uint32_t stale = rec[1]->id;
  EXPECT_EQ(t->ops->removeItem(t, TRK_NOCALLBACK, 0, &r[1]), 0u);
  EXPECT_EQ(t->ops->findById(t, stale), nullptr);
  TrackerRecord* again = insert(t, 0, &r[3]);
  ASSERT_NE(again, nullptr);
  // The freed slot 1 is used again with its reuse counter raised from 0 to 1: 0x00100000 + (1 <<
  // 8) + 1. The stale ID still carries counter 0 and so does not find the new record.
  EXPECT_EQ(again->id, 0x00100101u);
  EXPECT_EQ(t->ops->findById(t, stale), nullptr);
  EXPECT_EQ(t->ops->findById(t, again->id | 0x50000000u), again);
  dtdTrakDestroy(t);

  // Shift 11 leaves one block: the 257th record finds no ID and is refused without leaving anything.
  Tracker* small = make(TRK_FINDBYID, 11, 1, 1);
  std::vector<int> many(257);
  for (int i = 0; i < 256; ++i) ASSERT_NE(insert(small, 0, &many[i]), nullptr) << i;
  ZebMemoryStats before = host_.memory();
  EXPECT_EQ(insert(small, 0, &many[256]), nullptr);
  EXPECT_TRUE(sameMemory(host_.memory(), before));
  EXPECT_EQ(small->ops->count(small), 256u);
  // Giving back one slot is enough for the record that was just refused to go in.
  EXPECT_EQ(small->ops->removeItem(small, TRK_NOCALLBACK, 0, &many[7]), 0u);
  EXPECT_NE(insert(small, 0, &many[256]), nullptr);
  dtdTrakDestroy(small);
}

uint32_t otherRelease(TrackerRecord*) { return 0; }

TEST_F(Trackers, CallbacksArePerTypeAndAFailedArrayIsReported) {
  Tracker* t = nullptr;
  ASSERT_EQ(dtdTrakCreate(0, 0, 0, 3, 0, &t), 0u);
  EXPECT_EQ(dtdTrakSetCallback(t, 0, &logRelease<0>), nullptr);
  EXPECT_EQ(dtdTrakSetCallback(t, 0, &otherRelease), &logRelease<0>);
  EXPECT_EQ(dtdTrakSetCallback(t, 2, &logRelease<2>), nullptr);
  // The null result does not tell an index out of range from a type that had no callback;
  // dtdTrakInstallCallback on the next line reports the same case as an error.
  EXPECT_EQ(dtdTrakSetCallback(t, 3, &logRelease<0>), nullptr);   // out of range: nothing set
  EXPECT_EQ(dtdTrakInstallCallback(t, 3, &logRelease<0>), ZEB_BAD_ARGUMENT);
  EXPECT_EQ(dtdTrakSetCallback(t, 0, &logRelease<0>), &otherRelease);
  int a, b, c;
  insert(t, 0, &a);
  insert(t, 1, &b);   // type 1 has no callback
  insert(t, 2, &c);
  dtdTrakDestroy(t);
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[0].callbackType, 0u);
  EXPECT_EQ(releases[1].callbackType, 2u);

  ASSERT_EQ(dtdTrakCreate(0, 0, 0, 3, 0, &t), 0u);
  // Makes the next allocation fail, and 0 below turns that off again. The callback array is
  // allocated only when the first callback is set, so the failure hits the array and not the
  // creation of the tracker.
  zebFailAllocation(host_.host(), 1);
  EXPECT_EQ(dtdTrakInstallCallback(t, 1, &otherRelease), ZEB_NO_MEMORY);
  zebFailAllocation(host_.host(), 0);
  EXPECT_EQ(t->callbacks, nullptr);
  zebFailAllocation(host_.host(), 1);
  EXPECT_EQ(dtdTrakSetCallback(t, 1, &otherRelease), nullptr);
  zebFailAllocation(host_.host(), 0);
  // dtdTrakSetCallback has no status, and null is also its answer for a type without a callback,
  // so the missing array is what shows the failure.
  EXPECT_EQ(t->callbacks, nullptr);
  EXPECT_EQ(dtdTrakInstallCallback(t, 1, &otherRelease), 0u);
  EXPECT_EQ(dtdTrakSetCallback(t, 1, nullptr), &otherRelease);
  dtdTrakDestroy(t);
}

// The first tracker of a process also makes the anchor, starts the service and makes the registry. A run that
// fails on the way there leaves nothing; once the anchor is complete it stays with the loaded service, so a run
// that fails after it leaves the anchor (two pools: its own and the registry's) and nothing else. Each run in
// a fresh host, so that every one of them is the first.
TEST(TrackerFirstUse, OutOfMemoryAtEveryAllocationPoint) {
  // Optional, so that each run can destroy the host and build another one in its place.
  std::optional<TestHost> host;
  HostRecord* record = nullptr;
  ZebMemoryStats baseline{};
  ZebMemoryStats withAnchor{};   // what the first run that failed with the anchor complete left, beyond baseline
  bool anchorSeen = false;
  Tracker* t = nullptr;
  // Reads the slot on each call, because both the record and the anchor change from run to run.
  auto anchorOf = [&] { return static_cast<TrackerAnchor*>(*record->trackerAnchorSlot); };
  OomSweep sweep;
  sweep.prepare = [&] {
    host.reset();
    host.emplace();
    ASSERT_EQ(zebRegisterBuiltinModule(host->host(), "zebpxml", &pxmlMain), 0u);
    ASSERT_EQ(zebRegisterBuiltinModule(host->host(), "zebdtdtd", &dtdtdMain), 0u);
    record = host->load("ZEBPXML ");
    ASSERT_NE(record, nullptr);
    baseline = host->memory();
  };
  sweep.run = [&] {
    t = reinterpret_cast<Tracker*>(1);
    uint32_t status = dtdTrakCreate(TRK_ALL, 0, 0, 5, 5, &t);
    if (status == 0) {
      EXPECT_NE(anchorOf(), nullptr);
      EXPECT_EQ(host->moduleStats("zebdtdtd").references, 1u);
      dtdTrakDestroy(t);
    }
    return status;
  };
  sweep.checkLeft = [&](uint32_t) {
    EXPECT_EQ(t, nullptr);
    ZebModuleStats stats{};
    zebModuleStats(host->host(), "zebdtdtd", &stats);   // all zero when it was never loaded
    ZebMemoryStats now = host->memory();
    // No anchor means that creation failed on the way to it: the service must have been let go and
    // the memory be back at the baseline.
    if (anchorOf() == nullptr) {
      EXPECT_FALSE(anchorSeen) << "the anchor went again";
      EXPECT_EQ(stats.references, 0u);
      EXPECT_TRUE(sameMemory(now, baseline));
      return;
    }
    // What this run left beyond its own baseline. The last field is not looked at by sameMemory,
    // so 0 will do.
    ZebMemoryStats left{now.pools - baseline.pools, now.blocks - baseline.blocks, now.bytes - baseline.bytes, 0};
    if (!anchorSeen) withAnchor = left;
    anchorSeen = true;
    EXPECT_EQ(left.pools, 2u);
    EXPECT_TRUE(sameMemory(left, withAnchor));
    EXPECT_EQ(stats.references, 1u);
    // One load more than unloads: the service is still loaded, as the remaining anchor needs it.
    EXPECT_EQ(stats.loads, stats.unloads + 1);
    EXPECT_EQ(anchorOf()->registry->ops->count(anchorOf()->registry), 0u);
  };
  sweep.sameMemory = false;   // each run has a host of its own; checkLeft compares within it
  // Passes a function instead of a host, because prepare replaces the host before each run and a
  // pointer taken here would be stale.
  EXPECT_GT(sweepOutOfMemory([&] { return host->host(); }, sweep), 0u);
  EXPECT_TRUE(anchorSeen) << "no run failed after the anchor was complete";
}

TEST_F(Trackers, OutOfMemoryAtEveryAllocationPoint) {
  // Brings the anchor, the service and the registry into being first, so that the sweep covers
  // only what a later tracker allocates.
  warmUp();
  Tracker* t = nullptr;
  OomSweep creation;
  creation.run = [&] {
    t = reinterpret_cast<Tracker*>(1);
    uint32_t status = dtdTrakCreate(TRK_ALL, 0, 0, 5, 5, &t);
    if (status == 0) {
      EXPECT_EQ(anchor()->registry->ops->count(anchor()->registry), 1u);
      dtdTrakDestroy(t);
    }
    return status;
  };
  creation.checkLeft = [&](uint32_t) { EXPECT_EQ(t, nullptr); };
  // pool, tracker, type table, ID table, owner table, registration
  EXPECT_GT(sweepOutOfMemory(host_.host(), creation), 4u);

  // Insertion: the first record also makes the service's state; a failed one leaves the tracker empty.
  int resource;
  OomSweep insertion;
  insertion.prepare = [&] { ASSERT_EQ(dtdTrakCreate(TRK_ALL, 0, 0, 5, 5, &t), 0u); };
  insertion.run = [&] {
    TrackerRecord* rec = insert(t, 3, &resource, 2, nullptr);
    // insertItem can only answer with null, so the lambda turns that into the status that the
    // sweep expects for a failed allocation.
    if (rec == nullptr) return ZEB_NO_MEMORY;
    EXPECT_EQ(t->ops->findById(t, rec->id), rec);
    return ZEB_OK;
  };
  insertion.checkLeft = [&](uint32_t) { EXPECT_EQ(t->ops->count(t), 0u); };
  insertion.cleanup = [&] { dtdTrakDestroy(t); };
  sweepOutOfMemory(host_.host(), insertion);
}

TEST_F(Trackers, ManyRecordsGrowTheIndexAndAnEmptyTrackerHoldsNothing) {
  Tracker* t = make(TRK_FINDBYADDRESS, 0, 1, 1);
  // Taken after the callback is installed but before the first record, so that it covers an empty
  // tracker and nothing that a record brings with it.
  ZebMemoryStats empty = host_.memory();
  constexpr int count = 20000;
  std::vector<char> resources(count);
  std::vector<TrackerRecord*> recs(count);
  for (int i = 0; i < count; ++i) ASSERT_NE(recs[i] = insert(t, 0, &resources[i]), nullptr) << i;
  EXPECT_EQ(t->ops->count(t), static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) ASSERT_EQ(t->ops->findItem(t, 0, 0, &resources[i]), recs[i]) << i;
  int i = 0;
  for (TrackerRecord* x = t->ops->nextItem(t, nullptr); x != nullptr; x = t->ops->nextItem(t, x), ++i) {
    ASSERT_EQ(x, recs[i]);
  }
  EXPECT_EQ(i, count);
  // Removes from the newest to the oldest, the opposite of the insertion order. With the last
  // record the grown index must go too, or the memory would not be back at `empty`.
  for (int k = count - 1; k >= 0; --k) ASSERT_EQ(t->ops->removeItem(t, TRK_NOCALLBACK, 0, &resources[k]), 0u) << k;
  EXPECT_EQ(t->ops->count(t), 0u);
  EXPECT_TRUE(sameMemory(host_.memory(), empty));
  dtdTrakDestroy(t);
}

// Atomic because the callbacks run on all the worker threads at once.
std::atomic<int> threadReleases{0};
uint32_t countRelease(TrackerRecord*) {
  ++threadReleases;
  return 0;
}

TEST_F(Trackers, FourThreadsShareOneTracker) {
  warmUp();
  ZebMemoryStats baseline = host_.memory();
  constexpr int threads = 4, rounds = 3, perThread = 3000;
  Tracker* t = nullptr;
  // Each thread has an owner type and an owner of its own, so that its removeByOwner cannot take
  // records that another thread is still using.
  ASSERT_EQ(dtdTrakCreate(TRK_ALL, 0, 0, 2, threads, &t), 0u);
  ASSERT_EQ(dtdTrakInstallCallback(t, 0, &countRelease), 0u);
  ASSERT_EQ(dtdTrakInstallCallback(t, 1, &countRelease), 0u);
  threadReleases = 0;
  // The workers count their failures, and the check is made once after all of them have been
  // joined.
  std::atomic<int> failures{0};
  std::vector<std::vector<char>> resources(threads, std::vector<char>(perThread));
  int owners[threads];
  std::vector<std::thread> workers;
  for (int k = 0; k < threads; ++k) {
    workers.emplace_back([&, k] {
      std::vector<TrackerRecord*> recs(perThread);
      for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < perThread; ++i) {
          recs[i] = t->ops->insertItem(t, 0, i % 2, &resources[k][i], k, &owners[k]);
          if (recs[i] == nullptr) ++failures;
        }
        for (int i = 0; i < perThread; ++i) {
          if (t->ops->findItem(t, 0, i % 2, &resources[k][i]) != recs[i]) ++failures;
          if (recs[i] != nullptr && t->ops->findById(t, recs[i]->id) != recs[i]) ++failures;
        }
        // Of every three records the first is removed with its callback, the second without, and
        // the third stays for removeByOwner.
        for (int i = 0; i < perThread; i += 3) {
          if (t->ops->removeItem(t, 0, i % 2, &resources[k][i]) != 0) ++failures;
          if (i + 1 < perThread && t->ops->removeItem(t, TRK_NOCALLBACK, (i + 1) % 2, &resources[k][i + 1]) != 0)
            ++failures;
        }
        if (t->ops->removeByOwner(t, 0, k, &owners[k]) != 0) ++failures;   // the remaining third
        // The next round inserts the same addresses again, and an address still registered would
        // be refused.
        if (t->ops->findItem(t, 0, 0, &resources[k][0]) != nullptr) ++failures;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(t->ops->count(t), 0u);
  // Two of every three records reach the callback, 2 * 3000 / 3 = 2000 for a thread in each round,
  // so 4 * 3 * 2000 = 24000 in all.
  EXPECT_EQ(threadReleases.load(), threads * rounds * (2 * perThread / 3));
  dtdTrakDestroy(t);
  EXPECT_TRUE(sameMemory(host_.memory(), baseline));
}

TEST(TrackerService, TheServiceModuleFileWorksLikeTheBuiltIn) {
  TestHost host;
  // Only the parser module is registered as a builtin. The service is not, so the creation below
  // has to load it from its module file.
  ASSERT_EQ(zebRegisterBuiltinModule(host.host(), "zebpxml", &pxmlMain), 0u);
  ASSERT_NE(host.load("ZEBPXML "), nullptr);
  Tracker* t = nullptr;
  ASSERT_EQ(dtdTrakCreate(TRK_ALL, 0, 0, 1, 1, &t), 0u);
  EXPECT_EQ(host.moduleStats("zebdtdtd").references, 1u);
  // The operations are the file's copy, not the one linked into this test.
  TrackerAnchor linked{};
  // Fills a local anchor with the operations of the copy linked into the test. Different addresses
  // of the same function then prove that the tracker runs the other copy.
  ASSERT_EQ(startTrackerService(&linked), 0u);
  EXPECT_NE(reinterpret_cast<void*>(t->ops->findItem), reinterpret_cast<void*>(linked.ops.findItem));
  // This test does not use the fixture, so it has to empty the global log itself.
  releases.clear();
  dtdTrakSetCallback(t, 0, &logRelease<0>);
  int a;
  TrackerRecord* r = t->ops->insertItem(t, 0, 0, &a, 0, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(t->ops->findById(t, r->id), r);
  dtdTrakDestroy(t);
  EXPECT_EQ(releasedResources(), std::vector<void*>{&a});
}

// A tracker service that refuses to start.
uint32_t refuseToStart(TrackerAnchor*) noexcept { return ZEB_NOT_REGISTERED; }
// Describes a module under the name of the real service, so that dtdTrakCreate loads this one. It
// loads normally and fails only when its create function is called.
struct RefusingService {
  static constexpr char name[9] = "zebdtdtd";
  static constexpr uint32_t value = 0x20E3D7D1u;
  static constexpr const char* notice = "a tracker service that refuses to start";
  static constexpr auto create = &refuseToStart;
};
const ModuleImageInfo* refusingMain(HostRecord* host, uint32_t value) { return ModuleFrame<RefusingService>::entry(host, value); }

TEST(TrackerService, AMissingOrFailingServiceLeavesNothingLoaded) {
  // A writable array, because mkdtemp replaces the six X characters in place.
  char dir[] = "/tmp/zeb-no-modules-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ZebHostOptions options{};
  // The directory is empty, so a module that is not registered as a builtin cannot be found.
  options.modulePath = dir;
  options.poolDebug = 1;
  ZebHost* host = nullptr;
  ASSERT_EQ(zebHostCreate(&options, &host), 0u);
  ASSERT_EQ(zebRegisterBuiltinModule(host, "zebpxml", &pxmlMain), 0u);
  ZebModule* module = nullptr;
  ASSERT_EQ(zebLoadModule(host, "ZEBPXML ", &module), 0u);
  HostRecord* record = zebModuleHostRecord(module);
  ZebMemoryStats before{};
  zebMemoryStats(host, &before);

  Tracker* t = reinterpret_cast<Tracker*>(1);
  EXPECT_EQ(dtdTrakCreate(TRK_FINDBYADDRESS, 0, 0, 1, 1, &t), ZEB_MODULE_NOT_FOUND);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(*record->trackerAnchorSlot, nullptr);
  ZebModuleStats stats{};
  EXPECT_EQ(zebModuleStats(host, "zebdtdtd", &stats), ZEB_MODULE_NOT_FOUND);
  ZebMemoryStats after{};
  zebMemoryStats(host, &after);
  EXPECT_TRUE(sameMemory(after, before));

  ASSERT_EQ(zebRegisterBuiltinModule(host, "zebdtdtd", &refusingMain), 0u);
  // The second attempt shows that the first left no trace: the service is loaded and unloaded
  // afresh, so both counters equal the number of the attempt.
  for (uint32_t attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(dtdTrakCreate(TRK_FINDBYADDRESS, 0, 0, 1, 1, &t), ZEB_NOT_REGISTERED);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(*record->trackerAnchorSlot, nullptr);
    ASSERT_EQ(zebModuleStats(host, "zebdtdtd", &stats), 0u);
    EXPECT_EQ(stats.loads, attempt);
    EXPECT_EQ(stats.unloads, attempt);
    EXPECT_EQ(stats.references, 0u);
    zebMemoryStats(host, &after);
    EXPECT_TRUE(sameMemory(after, before));
  }
  // The host goes first, as its options name the directory. rmdir then succeeds only if nothing
  // was written there.
  zebHostDestroy(host);
  rmdir(dir);
}

}  // namespace
