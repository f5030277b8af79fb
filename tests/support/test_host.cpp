// Test support: the TestHost fixture.
#include "support/test_host.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Creates a host for one test, loads modules into it, reads its statistics and destroys it with
// the fixture. A failed create or load is recorded as a test failure but does not stop the test. A
// caller of load() therefore checks the record for null before using it.
TestHost::TestHost(bool poolDebug, const char* sessionEncoding) {
  ZebHostOptions options{};
  options.poolDebug = poolDebug ? 1 : 0;
  options.sessionEncoding = sessionEncoding;
  uint32_t status = zebHostCreate(&options, &host_);
  EXPECT_EQ(status, 0u) << zebStatusSentence(status);
}

TestHost::~TestHost() {
  if (host_ != nullptr) zebHostDestroy(host_);
}

HostRecord* TestHost::load(const char* name, ZebModule** moduleOut) {
  ZebModule* module = nullptr;
  uint32_t status = zebLoadModule(host_, name, &module);
  EXPECT_EQ(status, 0u) << name << ": " << zebStatusSentence(status);
  // Stored after a failed load too, so the caller's pointer is overwritten either way.
  if (moduleOut != nullptr) *moduleOut = module;
  return module != nullptr ? zebModuleHostRecord(module) : nullptr;
}

ZebMemoryStats TestHost::memory() const {
  ZebMemoryStats stats{};
  zebMemoryStats(host_, &stats);
  return stats;
}

ZebModuleStats TestHost::moduleStats(const char* name) const {
  ZebModuleStats stats{};
  zebModuleStats(host_, name, &stats);
  return stats;
}

std::string moduleDirectory() {
  const char* path = std::getenv("ZEB_MODULE_PATH");
  return path != nullptr ? path : "";
}
