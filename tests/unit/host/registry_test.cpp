// Services 0/71 and 0/79: module tables registered and found by number.
#include <gtest/gtest.h>

#include "support/test_host.h"

namespace {

// Takes number 7 through registering, repeating, conflict and removal on one host; each check
// relies on the state the previous one left, so their order matters.
TEST(Registry, RegistersOneTablePerNumber) {
  TestHost host;
  HostRecord* record = host.load("ZEBHTTPU");
  int table = 0, other = 0;
  EXPECT_EQ((hostCall<0, 71>(record, 7u, static_cast<void*>(&table), 1u)), 0u);
  EXPECT_EQ(zebRegisteredTable(host.host(), 7), &table);
  EXPECT_EQ((hostCall<0, 71>(record, 7u, static_cast<void*>(&table), 1u)), 0u);   // the same again is fine
  EXPECT_EQ((hostCall<0, 71>(record, 7u, static_cast<void*>(&other), 1u)), ZEB_ALREADY_REGISTERED);
  // Registrations are not counted: two succeeded above, yet this single removal empties number 7,
  // so the lookup gives null and a second removal fails.
  EXPECT_EQ((hostCall<0, 79>(record, 7u)), 0u);
  EXPECT_EQ(zebRegisteredTable(host.host(), 7), nullptr);
  EXPECT_EQ((hostCall<0, 79>(record, 7u)), ZEB_NOT_REGISTERED);
  EXPECT_EQ((hostCall<448, 3>(record)), 0u);
  EXPECT_EQ((hostCall<448, 5>(record)), 0u);
}

}  // namespace
