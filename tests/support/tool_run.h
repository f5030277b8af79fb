// Running the built zeb tool from the integration suites: through the shell, with its exit status, standard
// output and standard error. Owns ToolRun, zebBinary, shellQuote and runShell; each suite builds its own
// command lines.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

struct ToolRun {
  int exitStatus = -1;   // the shell's: 128 + N is death by signal N (an abort is 134)
  std::string out;       // standard output, and standard error when it was joined
  std::string err;       // standard error when it was kept apart
};

// The tool the test command built (ZEB_BIN_DIR, set by ctest).
inline std::string zebBinary() {
  const char* dir = std::getenv("ZEB_BIN_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/zeb";
}

// `text` as one word of a shell command line.
inline std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a shell command line. Standard error goes after standard output into `out` when `joinErrors`, else
// into `err` (through a private temporary file, removed again).
inline ToolRun runShell(const std::string& command, bool joinErrors) {
  ToolRun run;
  std::string errorFile;
  std::string line = "{ " + command + " ; }";
  if (joinErrors) {
    line += " 2>&1";
  } else {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/zeb_tool_stderr_XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) return run;
    close(fd);
    errorFile = pattern;
    line += " 2>" + shellQuote(errorFile);
  }
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe != nullptr) {
    std::array<char, 65536> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
    int status = pclose(pipe);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  if (!errorFile.empty()) {
    if (FILE* f = std::fopen(errorFile.c_str(), "rb")) {
      std::array<char, 4096> buffer{};
      size_t n;
      while ((n = fread(buffer.data(), 1, buffer.size(), f)) > 0) run.err.append(buffer.data(), n);
      std::fclose(f);
    }
    std::remove(errorFile.c_str());
  }
  return run;
}
