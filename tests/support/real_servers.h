// Real servers for the integration suites: started side by side through scripts/servers, stopped in every
// outcome (TearDown, or a signal that kills the run), and the operation x server table the suites print.
// Owns: ServerEntry, ServerSet, InteropTable. Each suite keeps its own ports and its own environment.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zeb/embed.h"
#include "zeb/web.h"

namespace realservers {

struct ServerEntry {
  const char* kind;               // scripts/servers kind
  const char* program;            // the binary whose absence skips the server
  int port;
  const char* helper = nullptr;   // another binary the server's configuration needs (htpasswd), or null
};

inline bool installed(const char* program) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
    if (access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
  return false;
}

inline bool available(const ServerEntry& server) {
  return installed(server.program) && (server.helper == nullptr || installed(server.helper));
}

inline std::string script(const char* which) {
  return std::string(ZEB_SOURCE_DIR) + "/scripts/servers/" + which;
}

// What the stop handler runs, prepared before any server starts: a signal handler may only fork and exec.
struct StopCommand {
  std::string program, path, kind, port;
  const char* argv[5] = {};
  bool armed = false;
};
constexpr size_t MOST_SERVERS = 16;
inline StopCommand stopCommands[MOST_SERVERS];

inline void runStops() {
  for (StopCommand& c : stopCommands) {
    if (!c.armed) continue;
    pid_t child = fork();
    if (child == 0) {
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      execv(c.argv[0], const_cast<char* const*>(c.argv));
      _exit(127);
    }
    if (child > 0) {
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }
    c.armed = false;
  }
}

// A test run killed by a signal (Ctrl-C, a ctest timeout's SIGTERM, a crash) still stops its servers.
inline void onSignal(int signal) {
  runStops();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

// The server's state directory, "" when it did not start.
inline std::string startServer(const char* kind, int port) {
  std::string command = script("start") + " " + kind + " " + std::to_string(port) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  std::array<char, 512> buffer{};
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  if (pclose(pipe) != 0) {
    std::fprintf(stderr, "%s on port %d did not start:\n%s\n", kind, port, out.c_str());
    return {};
  }
  // The directory is the last line; the script's notes on standard error come before it.
  while (!out.empty() && out.back() == '\n') out.pop_back();
  size_t cut = out.rfind('\n');
  return cut == std::string::npos ? out : out.substr(cut + 1);
}

// The host and the web client module a real-server suite drives: made once its servers have started (waits of
// 20 s at most: no server here may keep a test waiting longer), given back before they stop. What fails to
// load stays null, and the tests then fail on their own checks.
inline void openClientModule(ZebHost** host, ZebModule** module, CreateClientInstanceFn* create) {
  ZebHostOptions options{};
  options.ioTimeoutSeconds = 20;
  if (zebHostCreate(&options, host) != 0) return;
  ZebModule* loaded = nullptr;
  void (*entry)(void) = nullptr;
  if (zebLoadModule(*host, "ZEBHTTPU", &loaded) == 0 && zebModuleEntry(loaded, &entry) == 0) {
    *module = loaded;
    *create = reinterpret_cast<CreateClientInstanceFn>(entry);
  }
}

inline void closeClientModule(ZebHost** host, ZebModule** module) {
  if (*module != nullptr) zebUnloadModule(*module);
  if (*host != nullptr) zebHostDestroy(*host);
  *module = nullptr;
  *host = nullptr;
}

// Starts every available server of `servers` side by side (each start waits for its own readiness) and fills
// dirs[i] with its state directory ("" when it is not installed or did not start). The stops are armed
// before anything starts, so stopAll or a signal ends whatever came up.
inline void startAll(const ServerEntry* servers, size_t count, std::string* dirs) {
  if (count > MOST_SERVERS) count = MOST_SERVERS;
  for (size_t i = 0; i < count; ++i) {
    StopCommand& c = stopCommands[i];
    c.program = "/bin/bash";
    c.path = script("stop");
    c.kind = servers[i].kind;
    c.port = std::to_string(servers[i].port);
    c.argv[0] = c.program.c_str();
    c.argv[1] = c.path.c_str();
    c.argv[2] = c.kind.c_str();
    c.argv[3] = c.port.c_str();
  }
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS}) ::signal(signal, &onSignal);
  std::vector<std::thread> starts;
  for (size_t i = 0; i < count; ++i) {
    if (!available(servers[i])) continue;
    stopCommands[i].armed = true;
    starts.emplace_back([servers, dirs, i] { dirs[i] = startServer(servers[i].kind, servers[i].port); });
  }
  for (std::thread& t : starts) t.join();
}

inline void stopAll() { runStops(); }

// Operation x server: what came back, in the order the operations were first seen.
class InteropTable {
 public:
  void note(const std::string& operation, const std::string& server, const std::string& outcome) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (cells_.find(operation) == cells_.end()) rows_.push_back(operation);
    std::string& cell = cells_[operation][server];
    cell = cell.empty() ? outcome : cell + ", " + outcome;
  }

  void print(const char* title, const std::vector<std::string>& columns) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (rows_.empty()) return;
    std::string out = std::string("\n") + title + "\n| operation |";
    for (const std::string& c : columns) out += " " + c + " |";
    out += "\n|---|";
    for (size_t i = 0; i < columns.size(); ++i) out += "---|";
    out += "\n";
    for (const std::string& row : rows_) {
      out += "| " + row + " |";
      for (const std::string& c : columns) {
        auto it = cells_[row].find(c);
        out += " " + (it != cells_[row].end() ? it->second : std::string("-")) + " |";
      }
      out += "\n";
    }
    std::fputs(out.c_str(), stdout);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> rows_;
  std::map<std::string, std::map<std::string, std::string>> cells_;
};

}  // namespace realservers
