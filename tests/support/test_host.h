// Test support: a host per test, with the project's modules on its path and built-in modules registered.
#pragma once

#include <cstdint>
#include <string>

#include "zeb/embed.h"
#include "zeb/host.h"
#include "zeb/module.h"

// Creates the process's host (asserting success) and destroys it at the end of the scope.
class TestHost {
 public:
  explicit TestHost(bool poolDebug = true, const char* sessionEncoding = nullptr);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  ZebHost* host() const { return host_; }
  // Loads a module (file or built-in) and returns the host record the host made for it.
  HostRecord* load(const char* name, ZebModule** moduleOut = nullptr);
  ZebMemoryStats memory() const;
  ZebModuleStats moduleStats(const char* name) const;

 private:
  ZebHost* host_ = nullptr;
};

// The module directory of the build (from ZEB_MODULE_PATH set by ctest).
std::string moduleDirectory();
