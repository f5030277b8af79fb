// Shared pieces of the zeb tool: the host session every command runs in, error printing and exit codes.
#pragma once

#include <cstdint>
#include <string>

#include "zeb/embed.h"

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// The process's host, created on first use from the environment's settings and destroyed at exit.
class ToolHost {
 public:
  ToolHost();
  // A host made from these options (fields left null or 0 come from the environment, as above).
  explicit ToolHost(const ZebHostOptions& options);
  ~ToolHost();
  ToolHost(const ToolHost&) = delete;
  ToolHost& operator=(const ToolHost&) = delete;
  uint32_t status() const { return status_; }
  ZebHost* get() const { return host_; }

 private:
  ZebHost* host_ = nullptr;
  uint32_t status_ = 0;
};

// Prints "zeb: <what>: <message> (status 0x...)" to standard error and returns EXIT_FAILED.
int reportFailure(ZebHost* host, const std::string& what, uint32_t status);

// "0x80000803"
std::string statusHex(uint32_t status);
