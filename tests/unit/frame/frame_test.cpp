// The module frame: image block and descriptor layouts, the entry routine, the stack probe and the anchor lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <thread>
#include <vector>

#include "frame/anchor_lock.h"
#include "frame/module_frame.h"
#include "support/test_host.h"

namespace {

// Builds a module frame from a small description of a test module and checks the bytes and
// pointers it publishes, what its entry routine stores and how its stack probe counts pages. The
// fixture then registers the same module with a real host, loads it and works on the lock in its
// anchor, first on one thread, then from a second, then with eight at once. The frame keeps its
// state in a static preamble, so each entry call replaces what an earlier one stored.
uint32_t createNothing() noexcept { return 0; }

// The description ModuleFrame is built from. The name is eight characters, padded with a blank,
// plus the NUL, hence 9. The tests below find value, notice and create again in the descriptor and
// the image block.
struct TestModule {
  static constexpr char name[9] = "zebtest ";
  static constexpr uint32_t value = 0x12345678u;
  static constexpr const char* notice = "test module";
  static constexpr auto create = &createNothing;
};
using TestFrame = ModuleFrame<TestModule>;

// A plain function the host can register as the module's main routine. It enters the same
// TestFrame that the direct calls use, so both share one preamble.
const ModuleImageInfo* testMain(HostRecord* host, uint32_t value) noexcept { return TestFrame::entry(host, value); }

TEST(ImageBlock, CarriesTheFixedFieldsAndTheBuild) {
  const ModuleImageInfo* image = TestFrame::entry(nullptr, 0);
  // The length is given because the field ends in two NUL bytes: 22 characters and 2 NULs make 24,
  // and a string comparison would stop at the first NUL.
  EXPECT_EQ(std::memcmp(image->tag, "ZEB_Image_Information=\0\0", 24), 0);
  EXPECT_EQ(image->magic, 0xB0BDEBEDu);
  EXPECT_EQ(image->word28, 8u);
  EXPECT_EQ(std::memcmp(image->release, "8.00\0\0", 6), 0);
  EXPECT_EQ(image->padding, 0u);
  EXPECT_EQ(std::memcmp(image->level, "001\0", 4), 0);
  EXPECT_TRUE(std::regex_match(std::string(image->buildId), std::regex(R"(\d\.\d\d\.\d\dM\dP\d{6})")))
      << image->buildId;
  EXPECT_EQ(strnlen(image->buildId, sizeof image->buildId), 16u);
  // The day needs two digits: "Jan 05 2025" matches, while the blank-padded "Jan  5 2025" that
  // __DATE__ produces would not.
  EXPECT_TRUE(std::regex_match(std::string(image->buildDate),
                               std::regex(R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d \d{4})")))
      << image->buildDate;
  // The build identifier's P part is the build date as MMDDYY.
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int month = 0;
  while (month < 12 && std::strncmp(image->buildDate, months[month], 3) != 0) ++month;
  std::string date(image->buildDate, 11);
  char mm[3];
  std::snprintf(mm, sizeof mm, "%02d", month + 1);
  // The identifier has 16 characters with the P at index 9, so the date starts at 10. For a build
  // date of "Mar 07 2025" the month index is 2, and "03", "07" and "25" join to "030725".
  EXPECT_EQ(std::string(image->buildId, 16).substr(10), mm + date.substr(4, 2) + date.substr(9, 2));
  EXPECT_EQ(std::string(image->notice), "test module");
}

TEST(ImageBlock, LeadsToTheDescriptor) {
  const ModuleImageInfo* image = TestFrame::entry(nullptr, 0);
  ASSERT_NE(image->descriptorWord, nullptr);
  EXPECT_EQ(image->descriptorWord, &TestFrame::preamble.descriptor);
  // Two steps lead to the descriptor: the image block holds the address of the preamble's
  // descriptor pointer, and that pointer holds the descriptor's address.
  const ModuleDescriptor* d = *image->descriptorWord;
  EXPECT_EQ(d->zero0, 0);
  EXPECT_EQ(d->allOnes, 0xFFFF);
  EXPECT_EQ(d->word4, 0x400u);
  EXPECT_EQ(d->word8, 0x400u);
  EXPECT_EQ(std::memcmp(d->name, "zebtest ", 8), 0);
  EXPECT_EQ(d->zero20, 0u);
  EXPECT_EQ(reinterpret_cast<void*>(d->create), reinterpret_cast<void*>(&createNothing));
  EXPECT_EQ(d->word32, 1u);
  EXPECT_EQ(d->word36, 0x25D3u);
  EXPECT_EQ(d->moduleValue, 0x12345678u);
  EXPECT_EQ(d->word44, 0xFu);
}

TEST(Entry, CalledTwiceReturnsTheSameBlockAndOverwritesItsArguments) {
  TestHost host;
  HostRecord first{}, second{};
  uint32_t words[2] = {7, 9};
  first.publishedWords[0] = &words[0];
  first.publishedWords[1] = &words[1];
  const ModuleImageInfo* a = TestFrame::entry(&first, 1);
  EXPECT_EQ(TestFrame::preamble.host, &first);
  EXPECT_EQ(TestFrame::preamble.value, 1u);
  // The record holds pointers to the words, and entry copies the values behind them into the
  // preamble.
  EXPECT_EQ(TestFrame::preamble.hostWords[0], 7u);
  EXPECT_EQ(TestFrame::preamble.hostWords[1], 9u);
  const ModuleImageInfo* b = TestFrame::entry(&second, 2);
  EXPECT_EQ(a, b);
  EXPECT_EQ(TestFrame::preamble.host, &second);
  EXPECT_EQ(TestFrame::preamble.value, 2u);
  EXPECT_EQ(TestFrame::preamble.stackProbe, &probeStack);
}

// The result is the byte count divided by 4096 and rounded up: 4097 bytes need 2 pages, and 256 *
// 1024 bytes need 64.
TEST(StackProbe, TouchesOnePagePer4096Bytes) {
  EXPECT_EQ(probeStack(0), 0u);
  EXPECT_EQ(probeStack(1), 1u);
  EXPECT_EQ(probeStack(4096), 1u);
  EXPECT_EQ(probeStack(4097), 2u);
  // Well past the guard page distance: only works when every page is touched in order.
  EXPECT_EQ(TestFrame::preamble.stackProbe(256 * 1024), 64u);
}

class AnchorLock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zebRegisterBuiltinModule(host_.host(), "zebtest", &testMain), 0u);
    // Needs the registration above. The name is given in upper case with a trailing blank and must
    // still find the module registered as "zebtest".
    record_ = host_.load("ZEBTEST ");
    ASSERT_NE(record_, nullptr);
    lock_ = &record_->moduleAnchor->anchorLock;
    ASSERT_EQ(lock_->magic, LOCK_MAGIC);
  }
  TestHost host_;
  HostRecord* record_ = nullptr;
  LockRecord* lock_ = nullptr;
};

TEST_F(AnchorLock, UncontendedTakeAndReleaseStayOffTheHost) {
  ASSERT_EQ(takeAnchorLock(record_, lock_), 0u);
  // The owner word is 0 while the lock is free and otherwise holds the address of the owner's
  // node, which is why it can be cast back.
  uintptr_t word = lock_->owner.load();
  ASSERT_NE(word, 0u);
  auto* node = reinterpret_cast<LockOwnerNode*>(word);
  EXPECT_EQ(node->held, 1u);
  EXPECT_EQ(node->state, LOCK_NODE_TAKEN);
  EXPECT_EQ(node->lock, lock_);
  EXPECT_EQ(node->self, node);
  EXPECT_EQ(node->thread, record_->currentThread()->identity);
  ASSERT_EQ(releaseAnchorLock(record_, lock_), 0u);
  EXPECT_EQ(lock_->owner.load(), 0u);
  // Marked free before it went back on the thread's list, and it is the list's head now.
  EXPECT_EQ(node->state, LOCK_NODE_FREE);
  EXPECT_EQ(node->held, 0u);
  EXPECT_EQ(record_->currentThread()->freeNodes, node);
  // The next take reuses it.
  ASSERT_EQ(takeAnchorLock(record_, lock_), 0u);
  EXPECT_EQ(lock_->owner.load(), reinterpret_cast<uintptr_t>(node));
  ASSERT_EQ(releaseAnchorLock(record_, lock_), 0u);
}

TEST_F(AnchorLock, IsNotRecursiveAndOnlyTheOwnerReleases) {
  ASSERT_EQ(takeAnchorLock(record_, lock_), 0u);
  EXPECT_EQ(takeAnchorLock(record_, lock_), ZEB_BAD_ARGUMENT);   // refused rather than deadlocked
  uint32_t other = 0;
  // Joined at once, so the other thread has finished writing its status before it is read.
  std::thread([&] { other = releaseAnchorLock(record_, lock_); }).join();
  EXPECT_EQ(other, ZEB_NOT_LOCK_OWNER);
  EXPECT_EQ(releaseAnchorLock(record_, lock_), 0u);
  // A lock nobody holds has no owner, so a second release gets the same refusal as one from
  // another thread.
  EXPECT_EQ(releaseAnchorLock(record_, lock_), ZEB_NOT_LOCK_OWNER);
}

TEST_F(AnchorLock, ExcludesUnderContentionAndLosesNoWaiter) {
  // Threads mix the fast path and the host's slow path; a plain counter only stays exact when no two
  // holders overlap, and the run only ends when every waiter was woken.
  constexpr int threads = 8, rounds = 20000;
  long counter = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        // Spreads both paths over the threads: thread 0 goes through the host in rounds 0, 3, 6
        // and thread 1 in rounds 2, 5, 8. Within a round, take and release use the same path.
        bool slow = (t + i) % 3 == 0;
        uint32_t s = slow ? hostCall<0, 196>(record_, lock_, 0u) : takeAnchorLock(record_, lock_);
        ASSERT_EQ(s, 0u);
        // The value before the addition is the number of threads already inside, so anything but 0
        // means that two holders overlapped.
        if (inside.fetch_add(1) != 0) overlap = true;
        ++counter;
        inside.fetch_sub(1);
        s = slow ? hostCall<0, 195>(record_, lock_) : releaseAnchorLock(record_, lock_);
        ASSERT_EQ(s, 0u);
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(counter, long{threads} * rounds);
  EXPECT_EQ(lock_->owner.load(), 0u);
}

}  // namespace
