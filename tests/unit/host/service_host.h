// Test support for the web client's host services: a host of its own per test, with a scratch temporary
// directory, a short I/O timeout and the trace lines gathered, and the host record of a loaded module.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zeb/embed.h"
#include "zeb/host.h"

class ServiceHost : public ::testing::Test {
 protected:
  void TearDown() override { stop(); }

  void start(uint32_t ioTimeoutSeconds = 2, const char* sessionEncoding = nullptr) {
    char pattern[] = "/tmp/zeb-service-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    ZebHostOptions options{};
    options.poolDebug = 1;
    options.tempDirectory = dir.c_str();
    options.ioTimeoutSeconds = ioTimeoutSeconds;
    options.sessionEncoding = sessionEncoding;
    options.traceSink = [](void* context, const char* text, size_t length) {
      static_cast<std::vector<std::string>*>(context)->emplace_back(text, length);
    };
    options.sinkContext = &traced;
    ASSERT_EQ(zebHostCreate(&options, &host), 0u);
    ZebModule* module = nullptr;
    ASSERT_EQ(zebLoadModule(host, "ZEBPXML", &module), 0u);
    record = zebModuleHostRecord(module);
    ASSERT_NE(record, nullptr);
  }

  void stop() {
    if (host != nullptr) zebHostDestroy(host);
    host = nullptr;
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    dir.clear();
  }

  std::string dir;
  ZebHost* host = nullptr;
  HostRecord* record = nullptr;
  std::vector<std::string> traced;
};
