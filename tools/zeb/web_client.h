// The web client module as the tool uses it: the host, the loaded zebhttpu, its instance, text between the
// terminal's UTF-8 and the session encoding, and the error lines of web operations.
// Owns: WebClient and the shared output helpers of `zeb url` and `zeb dav` (checked writes, error lines).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tool_common.h"
#include "zeb/embed.h"
#include "zeb/web.h"

class WebClient {
 public:
  explicit WebClient(const ZebHostOptions& options);
  ~WebClient();
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;

  // Loads zebhttpu and creates its instance; prints the failure and answers EXIT_FAILED, else EXIT_OK.
  int start();
  ZebHost* host() const { return host_.get(); }
  ClientInstance* instance() const { return instance_; }

  // Command-line text (UTF-8) in the session encoding; false (with the status in *status) when a character
  // has no place there.
  bool toSession(const std::string& utf8, std::string* out, uint32_t* status) const;
  // Session text as UTF-8 for printing; bytes that do not convert are shown as they are.
  std::string fromSession(const char* text, size_t length) const;
  std::string fromSession(const WebText& text) const { return fromSession(text.text, text.length); }

 private:
  ToolHost host_;
  ZebModule* module_ = nullptr;
  ClientInstance* instance_ = nullptr;
};

// "zeb: <what>: <message> (status 0x...)" for a failure the system reports by errno; returns EXIT_FAILED.
int reportSystemFailure(const std::string& what, int error, uint32_t status = 0x80000824u);

// Writes `length` bytes, remembering the first failure (its errno) for the final check.
class CheckedOutput {
 public:
  CheckedOutput(FILE* file, std::string name) : file_(file), name_(std::move(name)) {}
  bool write(const void* data, size_t length);
  bool print(const std::string& text) { return write(text.data(), text.size()); }
  // Flushes (and closes unless it is standard output); prints the failure and answers EXIT_FAILED when any
  // write, the flush or the close failed.
  int finish();
  // Closes without a word (unless it is standard output): after a failure that is reported otherwise.
  void discard();
  int error() const { return error_; }
  const std::string& name() const { return name_; }

 private:
  FILE* file_;
  std::string name_;
  int error_ = 0;
};
