// Test support: an in-process HTTP server on 127.0.0.1 that plays scripted exchanges byte for byte, and the
// case files (tests/fixtures/http/*.txt) that script it. The server owns its listening socket, its thread and
// every connection it accepts; it records every byte each connection receives. The client under test, and
// what the case's "=== client" section asks of it, are the test's.
//
// Case file format (line based; the file's own LF ends a line):
//   # comment                 a line starting with '#', anywhere (write "\#" for a data line that starts so)
//   === client                "key: value" lines the test reads (what the client does and must report);
//                             values take the escapes below, and {port} through ScriptedServer::clientValue
//   >>> expect                the exact bytes the client must send next, one file line per wire line
//   <<< send                  the bytes to send, likewise
//   --- split N [PAUSE]       from here on, send in writes of at most N bytes, PAUSE ms apart (default 1;
//                             N = 0: whole)
//   --- delay MS              wait (still reading what the client sends)
//   --- quiet MS              wait; the client must send nothing meanwhile
//   --- fill N BYTE           send N bytes of value BYTE (0x61 or 97), for large bodies
//   --- close                 end the connection with FIN (what the client sends afterwards is still read)
//   --- reset                 end it with RST (SO_LINGER 0)
//   --- stall                 never answer: the connection stays open until the client closes it
//   --- accept                leave the current connection as it is and take the next one
//   --- maybe-accept          the next expect may come on this connection or, if the client closed it, on
//                             a new one (either is sound, e.g. after a body the client may drop)
// In expect and send sections every line is data, empty lines too: each becomes its bytes followed by CR LF,
// unless it ends with a lone backslash, which joins it to the next line without CR LF. Escapes: \r \n \t \0
// \\ \# \{ \xHH. Markers: {port} (the server's port), and in expect sections only {any} (any bytes but CR
// and LF, as few as match) and {*} (any bytes, as few as match). The first step that needs a connection
// accepts one; when the script ends, the connection stays open, and later connections are closed at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zebtest {

// Request patterns and replies are pieces: literal bytes, or a marker resolved when the script plays.
struct Piece {
  enum Kind : uint8_t { LITERAL, PORT, ANY_IN_LINE, ANY };
  Kind kind = LITERAL;
  std::string bytes;  // LITERAL only
};

struct Step {
  enum Kind : uint8_t { EXPECT, SEND, FILL, SPLIT, DELAY, QUIET, CLOSE, RESET, STALL, ACCEPT, MAYBE_ACCEPT };
  Kind kind = EXPECT;
  std::vector<Piece> pieces;  // EXPECT, SEND
  uint64_t number = 0;        // FILL count, SPLIT size, DELAY and QUIET milliseconds
  uint64_t second = 0;        // FILL byte, SPLIT pause in milliseconds
  int line = 0;               // where the case file has it (0: built in code)
};

class Script {
 public:
  // Reads tests/fixtures/http/<name>.txt. Format errors throw std::runtime_error naming file and line.
  static Script load(std::string_view name);
  static Script parse(std::string_view text, std::string_view origin = "<text>");

  // Building in code. Text forms take the markers {port}, {any} (expect only) and {*} (expect only) and no
  // escapes; the Exact forms take bytes as they are.
  Script& expect(std::string_view text);
  Script& expectExact(std::string_view bytes);
  Script& send(std::string_view text);
  Script& sendExact(std::string_view bytes);
  Script& fill(uint64_t count, uint8_t byte);
  Script& split(uint64_t size, uint64_t pauseMs = 1);
  Script& delay(uint64_t ms);
  Script& quiet(uint64_t ms);
  Script& close();
  Script& reset();
  Script& stall();
  Script& accept();
  Script& maybeAccept();

  std::string name;                           // the case's name, or "<text>"
  std::map<std::string, std::string> client;  // the "=== client" section, escapes decoded
  std::vector<Step> steps;
};

struct ServerOptions {
  // After this many reply bytes (send and fill steps, all connections, in order) the connection ends and so
  // does the script: the sweep over every offset of a reply.
  uint64_t cutAt = UINT64_MAX;
  bool cutWithReset = false;                  // end it with RST rather than FIN
  std::chrono::milliseconds timeout{10000};   // bound of every wait for the client
};

class ScriptedServer {
 public:
  // Binds 127.0.0.1 on an ephemeral port and starts playing at once (throws std::runtime_error when it
  // cannot listen).
  explicit ScriptedServer(Script script, ServerOptions options = {});
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const;      // http://127.0.0.1:PORT + path
  std::string substitute(std::string_view text) const;     // {port} replaced
  std::string clientValue(const std::string& key, std::string_view fallback = "") const;
  uint64_t replyLength() const;                            // bytes of every send and fill step

  // Waits until the script has run to its end (false when the limit passed first).
  bool wait(std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
  void stop();  // ends the thread and closes every socket; the records stay readable

  size_t connectionCount() const;
  std::string received(size_t connection) const;  // every byte connection i (from 0) received
  std::vector<std::string> failures() const;      // requests that differ, timeouts, early closes
  bool ok() const;                                // finished and no failures
  std::string report() const;                     // failures and what each connection received

 private:
  struct Engine;
  void run();

  Script script_;
  ServerOptions options_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::unique_ptr<Engine> engine_;  // the thread's own state
  mutable std::mutex mutex_;        // guards the records below
  std::condition_variable finishedCv_;
  std::vector<std::string> received_;
  std::vector<std::string> failures_;
  bool finished_ = false;
  std::thread thread_;
};

// Bytes as readable text for messages: CR, LF, controls and bytes above 0x7E escaped, a line break after \n.
std::string printable(std::string_view bytes);

}  // namespace zebtest
