// Shared pieces of the zeb tool: the host session and error reporting.
#include "tools/zeb/tool_common.h"

#include <cstdio>

ToolHost::ToolHost() {
  ZebHostOptions options{};
  status_ = zebHostCreate(&options, &host_);
}

ToolHost::ToolHost(const ZebHostOptions& options) { status_ = zebHostCreate(&options, &host_); }

ToolHost::~ToolHost() {
  if (host_ != nullptr) zebHostDestroy(host_);
}

std::string statusHex(uint32_t status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", status);
  return text;
}

int reportFailure(ZebHost* host, const std::string& what, uint32_t status) {
  char message[512];
  zebStatusMessage(host, status, message, sizeof message);
  std::fprintf(stderr, "zeb: %s: %s (status %s)\n", what.c_str(), message, statusHex(status).c_str());
  return EXIT_FAILED;
}
