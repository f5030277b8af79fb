// Shared pieces of the zeb tool: the host session every command runs in, encoding arguments, error printing,
// exit codes, and the checked inputs and outputs named on the command line. The tool sees the host through
// include/zeb/ only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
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

// An encoding argument: a number (digits only) in the host's registry, else a name or alias of one;
// false when the host knows neither.
bool resolveEncoding(const std::string& text, uint32_t* number);

// Prints "zeb: <what>: <message> (status 0x...)" to standard error and returns EXIT_FAILED; the message is the
// status's, with the arguments the host recorded for it.
int reportFailure(ZebHost* host, const std::string& what, uint32_t status);

// "0x80000803"
std::string statusHex(uint32_t status);

// The message of a status (with the arguments the host recorded for it) without its closing period, so that
// "(status ...)" can follow it.
std::string statusText(ZebHost* host, uint32_t status);

// Prints "zeb: <what>: <message> (status 0x...)" for a message the tool composed; returns EXIT_FAILED.
int reportMessage(const std::string& what, const std::string& message, uint32_t status);

// The host status that stands for the errno of a failed file operation.
uint32_t statusOfErrno(int error);

// "zeb: <what>: <strerror> (status ...)" for a failed file operation; returns EXIT_FAILED.
int reportErrno(const std::string& what, int error);

// Writes `text` to standard output and flushes it: EXIT_OK, or EXIT_FAILED after the error line.
int writeStandardOutput(const std::string& text);

namespace CLI {
class App;
}

// Parses the command line and runs the command chosen (`action`, set by the command's callback): help and
// --version print and answer 0; a usage error prints "zeb: <command>: <what is wrong>" (an unknown command with
// the nearest known one, an unknown option as such) and a pointer to that command's --help, and answers
// EXIT_USAGE; running out of memory anywhere in the tool is an error line and EXIT_FAILED, never an abort.
int runCommandLine(CLI::App& app, const std::function<int()>& action, int argc, char** argv);

// A usage error found by a command itself (EXIT_USAGE): "zeb: <command>: <message>" and the pointer to
// "zeb <command> --help".
int reportUsage(const std::string& command, const std::string& message);

// Run first in main: a standard descriptor (0, 1, 2) that is closed is taken by /dev/null opened the other way,
// so that no file the tool opens lands on it and every use of it fails as on a closed descriptor.
void guardStandardStreams();

// Run last in main: flushes standard output and answers EXIT_FAILED, with the error line, when a write to it
// failed and no command reported that already; otherwise `exitStatus`.
int finishStandardOutput(int exitStatus);

// An input named on the command line: "-" (or nothing) is standard input.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // False, with the error line printed, when it does not open.
  bool open(const std::string& path);
  // Up to `capacity` bytes into `buffer`; *got is 0 at the end. False, with the error line, on a read error.
  bool read(void* buffer, size_t capacity, size_t* got);
  // "standard input" or the path.
  const std::string& name() const { return name_; }

 private:
  FILE* file_ = nullptr;
  std::string name_;
};

// An output named on the command line: "-" (or nothing) is standard output. A regular file (or a new one) is
// written beside itself and renamed over the old one by finish, so that an output that is also an input is read
// whole before it is replaced, and a failed run leaves the old file as it was. Anything else (a device, a pipe)
// is written in place. Every write, the flush, the close and the rename are checked; the first failure is
// reported once, as "zeb: writing OUT: <reason> (status ...)".
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // False, with the error line printed, when it cannot be created.
  bool open(const std::string& path);
  // False once any write failed (reported then); later writes do nothing.
  bool write(const void* data, size_t length);
  bool write(const std::string& text) { return write(text.data(), text.size()); }
  bool failed() const { return error_ != 0; }
  // Flushes, closes and renames into place; EXIT_OK, or EXIT_FAILED after the error line. A file written beside
  // its target replaces it only when `complete` (the run succeeded) and nothing failed; else it is removed and
  // the target stays as it was. Standard output and devices keep what was written.
  int finish(bool complete);
  const std::string& name() const { return name_; }

 private:
  int fail(int error);
  FILE* file_ = nullptr;
  std::string name_;        // "standard output" or the path given
  std::string target_;      // the file renamed over; empty when written in place
  std::string temporary_;   // the file written, beside target_
  int error_ = 0;
};
