// Test support: the scripted HTTP server's case-file reader, its request matcher and the thread that plays a
// script (see scripted_server.h for the format). One thread does everything with poll: the connection the
// script is on, the connections it has left (still read, so that closing them never turns into a reset and
// every byte the client sends is recorded), and the wake-up pipe through which stop() ends it.
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef ZEB_HTTP_FIXTURES
#error "ZEB_HTTP_FIXTURES must name tests/fixtures/http"
#endif

namespace zebtest {

// ---------------------------------------------------------------------------------------------- case files

namespace {

using Clock = std::chrono::steady_clock;

// Being noreturn, this can end a switch case or a failed check without a return after it. The
// message reads origin:line: what, so an error in a case file points at the line to edit.
[[noreturn]] void formatError(std::string_view origin, int line, const std::string& what) {
  throw std::runtime_error(std::string(origin) + ":" + std::to_string(line) + ": " + what);
}

// Grows the last piece while it is literal, so callers may pass a line byte by byte and still get
// one literal between markers. Empty input adds no piece.
void appendLiteral(std::vector<Piece>& pieces, std::string_view bytes) {
  if (bytes.empty()) return;
  if (pieces.empty() || pieces.back().kind != Piece::LITERAL) pieces.push_back({Piece::LITERAL, {}});
  pieces.back().bytes.append(bytes);
}

// Decodes one data line (escapes on: a case file; off: text built in code) into pieces. Returns false when
// the line ends with the backslash that joins it to the next one.
bool decodeLine(std::string_view text, bool escapes, bool markers, bool wildcards, std::vector<Piece>& pieces,
                std::string_view origin, int line) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // A brace that starts none of the three words falls through and is taken as an ordinary byte,
    // so "{abc}" needs no escape.
    if (markers && c == '{') {
      static constexpr std::pair<std::string_view, Piece::Kind> kMarkers[] = {
          {"{port}", Piece::PORT}, {"{any}", Piece::ANY_IN_LINE}, {"{*}", Piece::ANY}};
      bool found = false;
      for (const auto& [word, kind] : kMarkers) {
        if (text.substr(i, word.size()) != word) continue;
        // A reply has no incoming bytes to fill a wildcard from, so only {port} is accepted there.
        if (kind != Piece::PORT && !wildcards) formatError(origin, line, std::string(word) + " in a reply");
        pieces.push_back({kind, {}});
        i += word.size();
        found = true;
        break;
      }
      if (found) continue;
    }
    if (!escapes || c != '\\') {
      appendLiteral(pieces, text.substr(i, 1));
      ++i;
      continue;
    }
    // Only a backslash with nothing after it joins. "ab\" gives the piece "ab" and false, while
    // "ab\\" is consumed as an escape pair, gives "ab\" and returns true.
    if (i + 1 == text.size()) return false;  // joins the next line
    char e = text[i + 1];
    // Steps past the escape letter at once, so the hex case below finds its two digits at i and i
    // + 1.
    i += 2;
    switch (e) {
      case 'r': appendLiteral(pieces, "\r"); break;
      case 'n': appendLiteral(pieces, "\n"); break;
      case 't': appendLiteral(pieces, "\t"); break;
      // The length is given because a view built from the bare literal would stop at the NUL, be
      // empty, and be dropped by appendLiteral.
      case '0': appendLiteral(pieces, std::string_view("\0", 1)); break;
      case '\\': appendLiteral(pieces, "\\"); break;
      case '#': appendLiteral(pieces, "#"); break;
      case '{': appendLiteral(pieces, "{"); break;
      case 'x': {
        auto hex = [&](char h) -> int {
          if (h >= '0' && h <= '9') return h - '0';
          if (h >= 'a' && h <= 'f') return h - 'a' + 10;
          if (h >= 'A' && h <= 'F') return h - 'A' + 10;
          return -1;
        };
        // Each digit has its own bounds check, so a line ending in "\x4" is reported instead of
        // read past its end. "\x41" gives hi 4 and lo 1, thus 4 * 16 + 1 = 65, the letter A.
        int hi = i < text.size() ? hex(text[i]) : -1;
        int lo = i + 1 < text.size() ? hex(text[i + 1]) : -1;
        if (hi < 0 || lo < 0) formatError(origin, line, "\\x wants two hexadecimal digits");
        char b = static_cast<char>(hi * 16 + lo);
        appendLiteral(pieces, std::string_view(&b, 1));
        i += 2;
        break;
      }
      default: formatError(origin, line, std::string("unknown escape \\") + e);
    }
  }
  return true;
}

// Markers are off, so all pieces are literal and {port} stays as text. It cannot be filled in
// here, since no server has a port yet; clientValue does it later.
std::string decodeValue(std::string_view text, std::string_view origin, int line) {
  std::vector<Piece> pieces;
  decodeLine(text, true, false, false, pieces, origin, line);
  std::string out;
  for (const Piece& p : pieces) out += p.bytes;
  return out;
}

uint64_t number(std::string_view word, std::string_view origin, int line) {
  std::string w(word);
  size_t used = 0;
  uint64_t v = 0;
  try {
    // Base 0 lets the prefix choose the base: "0x61" and "97" give the same value, and a leading 0
    // means octal, so "010" is 8.
    v = std::stoull(w, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  // stoull stops quietly at the first bad character and wraps negative input, so both are checked
  // here. "12ab" uses 2 of 4 characters and is rejected. An overflow throws, leaves used at 0 and
  // ends here too.
  if (w.empty() || used != w.size() || w[0] == '-') formatError(origin, line, "not a number: '" + w + "'");
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The returned views point into the caller's text and are valid only as long as it is. A run of
// blanks separates once, and blank input gives an empty list.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    s = trim(s);
    if (s.empty()) return out;
    size_t end = s.find_first_of(" \t");
    out.push_back(s.substr(0, end));
    if (end == std::string_view::npos) return out;
    s.remove_prefix(end);
  }
}

}  // namespace

// The path serves as origin while parsing so that format errors name the file; afterwards the
// short case name replaces it for reports.
Script Script::load(std::string_view name) {
  std::string path = std::string(ZEB_HTTP_FIXTURES) + "/" + std::string(name) + ".txt";
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  Script s = parse(text.str(), path);
  s.name = std::string(name);
  return s;
}

// A line-by-line state machine: the section decides what a plain line means, and headers and
// directives are recognised before data. A data line that must start with "--- " therefore needs
// an escape, such as "\x2D-- ".
Script Script::parse(std::string_view text, std::string_view origin) {
  Script s;
  s.name = std::string(origin);
  enum { NONE, CLIENT, DATA } section = NONE;
  int line = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string_view l = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // A last line without LF is still read, and a final LF does not produce an extra empty line,
    // which in a data section would have become a stray CR LF.
    at = end == std::string_view::npos ? text.size() : end + 1;
    ++line;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);  // a case file saved with CR LF reads the same
    if (!l.empty() && l.front() == '#') continue;
    if (l.starts_with("=== ")) {
      if (trim(l.substr(4)) != "client") formatError(origin, line, "unknown section '" + std::string(l) + "'");
      section = CLIENT;
    } else if (l.starts_with(">>> ") || l.starts_with("<<< ")) {
      bool expect = l.starts_with(">>> ");
      if (trim(l.substr(4)) != (expect ? "expect" : "send")) {
        formatError(origin, line, "unknown section '" + std::string(l) + "'");
      }
      // The step is pushed empty and the data lines below append to steps.back(), so no other step
      // may be pushed while the section is DATA. The header's line number is what failures quote
      // later.
      s.steps.push_back({expect ? Step::EXPECT : Step::SEND, {}, 0, 0, line});
      section = DATA;
    } else if (l.starts_with("--- ")) {
      // A directive ends the data section, so data after it needs a new header; only blank lines
      // and comments may stand between.
      section = NONE;
      std::vector<std::string_view> w = words(l.substr(4));
      // An empty directive gets an empty verb and fails as unknown below, so past that chain w has
      // at least one word and w.size() - 1 cannot wrap.
      std::string verb = w.empty() ? "" : std::string(w[0]);
      Step step{Step::CLOSE, {}, 0, 0, line};
      size_t want = 0, most = 0;
      // The default pause is set before the arguments are read: "split 10" keeps second at 1,
      // "split 10 5" overwrites it with 5. Verbs that leave want and most at 0 take no arguments.
      if (verb == "split") step.kind = Step::SPLIT, want = 1, most = 2, step.second = 1;
      else if (verb == "delay") step.kind = Step::DELAY, want = most = 1;
      else if (verb == "quiet") step.kind = Step::QUIET, want = most = 1;
      else if (verb == "fill") step.kind = Step::FILL, want = most = 2;
      else if (verb == "close") step.kind = Step::CLOSE;
      else if (verb == "reset") step.kind = Step::RESET;
      else if (verb == "stall") step.kind = Step::STALL;
      else if (verb == "accept") step.kind = Step::ACCEPT;
      else if (verb == "maybe-accept") step.kind = Step::MAYBE_ACCEPT;
      else formatError(origin, line, "unknown directive '" + verb + "'");
      if (w.size() - 1 < want || w.size() - 1 > most) formatError(origin, line, "wrong number of arguments");
      if (w.size() > 1) step.number = number(w[1], origin, line);
      if (w.size() > 2) step.second = number(w[2], origin, line);
      if (step.kind == Step::FILL && step.second > 255) formatError(origin, line, "a byte is 0 to 255");
      s.steps.push_back(step);
    } else if (section == CLIENT) {
      if (trim(l).empty()) continue;
      size_t colon = l.find(':');
      if (colon == std::string_view::npos) formatError(origin, line, "client lines are 'key: value'");
      // Only the first colon splits, so "path: /a:b" has the value "/a:b". Trimming comes before
      // decoding, so blanks written as escapes survive at either end. A repeated key keeps its
      // last value.
      s.client[std::string(trim(l.substr(0, colon)))] = decodeValue(trim(l.substr(colon + 1)), origin, line);
    } else if (section == DATA) {
      Step& step = s.steps.back();
      // a line that ends joined has no CR LF, also the last one of a section
      if (decodeLine(l, true, true, step.kind == Step::EXPECT, step.pieces, origin, line)) {
        appendLiteral(step.pieces, "\r\n");
      }
    } else if (!trim(l).empty()) {
      formatError(origin, line, "text outside a section");
    }
  }
  return s;
}

Script& Script::expect(std::string_view text) {
  steps.push_back({Step::EXPECT, {}, 0, 0, 0});
  decodeLine(text, false, true, true, steps.back().pieces, "<code>", 0);
  return *this;
}
// The bytes skip decodeLine and become one literal, so "{port}" or "{*}" in them is matched as
// plain text.
Script& Script::expectExact(std::string_view bytes) {
  steps.push_back({Step::EXPECT, {{Piece::LITERAL, std::string(bytes)}}, 0, 0, 0});
  return *this;
}
Script& Script::send(std::string_view text) {
  steps.push_back({Step::SEND, {}, 0, 0, 0});
  // Wildcards are off here, so {any} or {*} in the text throws at once, with "<code>" as origin,
  // rather than when the script plays.
  decodeLine(text, false, true, false, steps.back().pieces, "<code>", 0);
  return *this;
}
Script& Script::sendExact(std::string_view bytes) {
  steps.push_back({Step::SEND, {{Piece::LITERAL, std::string(bytes)}}, 0, 0, 0});
  return *this;
}
// Count and byte go into number and second, the order in which parse stores the directive's
// arguments, so both ways of building a script play alike.
Script& Script::fill(uint64_t count, uint8_t byte) { steps.push_back({Step::FILL, {}, count, byte, 0}); return *this; }
Script& Script::split(uint64_t size, uint64_t pauseMs) { steps.push_back({Step::SPLIT, {}, size, pauseMs, 0}); return *this; }
Script& Script::delay(uint64_t ms) { steps.push_back({Step::DELAY, {}, ms, 0, 0}); return *this; }
Script& Script::quiet(uint64_t ms) { steps.push_back({Step::QUIET, {}, ms, 0, 0}); return *this; }
Script& Script::close() { steps.push_back({Step::CLOSE, {}, 0, 0, 0}); return *this; }
Script& Script::reset() { steps.push_back({Step::RESET, {}, 0, 0, 0}); return *this; }
Script& Script::stall() { steps.push_back({Step::STALL, {}, 0, 0, 0}); return *this; }
Script& Script::accept() { steps.push_back({Step::ACCEPT, {}, 0, 0, 0}); return *this; }
Script& Script::maybeAccept() { steps.push_back({Step::MAYBE_ACCEPT, {}, 0, 0, 0}); return *this; }

// ------------------------------------------------------------------------------------------------ matching

namespace {

// NEED_MORE means the bytes so far could still grow into a match, so expect waits; MISMATCH means
// that more bytes cannot help, so it fails without waiting for the timeout.
enum class Match { COMPLETE, NEED_MORE, MISMATCH };

// Matches pieces[i..] against data from pos. A wildcard takes as few bytes as it can: the first length
// that does not mismatch decides, so a request that is still arriving waits rather than matching long.
// `budget` bounds the work of a pattern with many wildcards.
Match matchFrom(const std::vector<Piece>& pieces, size_t i, std::string_view data, size_t pos, size_t* end,
                uint64_t* budget) {
  for (; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    // PORT must be resolved before this runs, as expect does; left in, it would be handled below
    // like a wildcard.
    if (p.kind == Piece::LITERAL) {
      // Compares only what has arrived. For the literal "GET /", the data "GE" agrees over 2 bytes
      // and needs more, while "PO" mismatches at once.
      size_t n = std::min(data.size() - pos, p.bytes.size());
      if (data.compare(pos, n, p.bytes, 0, n) != 0) return Match::MISMATCH;
      if (n < p.bytes.size()) return Match::NEED_MORE;
      pos += n;
      continue;
    }
    // For "a{any}c" against "abbc", lengths 0 and 1 leave a "b" where "c" is wanted; length 2 fits
    // and the match ends at 4.
    for (size_t len = 0;; ++len) {
      if (pos + len > data.size()) return Match::NEED_MORE;
      if (len > 0 && p.kind == Piece::ANY_IN_LINE) {
        // Only the newest byte needs a look, since the shorter lengths already passed the others.
        char c = data[pos + len - 1];
        if (c == '\r' || c == '\n') return Match::MISMATCH;
      }
      // The budget is shared by the whole recursion. Once it is spent, each outer loop also ends
      // here on its next round, so the search unwinds quickly as a mismatch.
      if (*budget == 0) return Match::MISMATCH;
      --*budget;
      Match m = matchFrom(pieces, i + 1, data, pos + len, end, budget);
      // NEED_MORE is returned as well, so no longer length is tried while a shorter one may still
      // fit. A wildcard at the end of a pattern takes no bytes, because the empty rest matches at
      // once.
      if (m != Match::MISMATCH) return m;
    }
  }
  *end = pos;
  return Match::COMPLETE;
}

// Markers are written as they appear in a case file, so the expected text in a failure can be
// compared with the script.
std::string patternText(const std::vector<Piece>& pieces) {
  std::string out;
  for (const Piece& p : pieces) {
    switch (p.kind) {
      case Piece::LITERAL: out += printable(p.bytes); break;
      case Piece::PORT: out += "{port}"; break;
      case Piece::ANY_IN_LINE: out += "{any}"; break;
      case Piece::ANY: out += "{*}"; break;
    }
  }
  return out;
}

}  // namespace

std::string printable(std::string_view bytes) {
  std::string out;
  static const char kHex[] = "0123456789ABCDEF";
  // Unsigned, so that the shift and mask give table positions from 0 to 15 for high bytes too:
  // 0xE9 becomes "\xE9" from entries 14 and 9.
  for (unsigned char c : bytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c > 0x7E) out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    else out += static_cast<char>(c);
  }
  return out;
}

// -------------------------------------------------------------------------------------------------- player

struct ScriptedServer::Engine {
  struct Held {  // a connection the script has left: read until the client closes it or the server stops
    int fd;
    // Position in server.received_, which is also the connection's number in accept order.
    size_t index;
  };
  ScriptedServer& server;
  // -1 means that no connection is current, and the next step that needs one accepts it.
  int current = -1;
  size_t currentIndex = 0;
  // Set when reading ended or failed. Bytes already in pending can still be matched after that.
  bool currentEof = false;
  std::string pending;  // received on the current connection and not yet matched
  std::vector<Held> held;
  uint64_t sent = 0;    // reply bytes sent so far, for cutAt
  uint64_t splitSize = 0, splitPause = 1;
  // Set by the maybe-accept step and cleared once an expect has matched or has moved to a new
  // connection.
  bool maybeAccept = false;

  explicit Engine(ScriptedServer& s) : server(s) {}

  ~Engine() {
    if (current >= 0) ::close(current);
    for (const Held& h : held) ::close(h.fd);
  }

  // Only records; whether the script goes on depends on the Go value the caller returns. A failed
  // quiet, for one, carries on with the next step.
  void fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(server.mutex_);
    server.failures_.push_back(what);
  }

  // Locked because the test's thread may read the records while the script is still playing.
  void record(size_t index, const char* data, size_t n) {
    std::lock_guard<std::mutex> lock(server.mutex_);
    server.received_[index].append(data, n);
  }

  // Reads what is there; false at the end of the stream or on an error.
  bool drain(int fd, size_t index, std::string* also) {
    char buf[65536];
    // Reads until the socket is empty, which relies on the non-blocking mode set by
    // takeConnection; on a blocking socket the last recv would hang the thread.
    while (true) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        record(index, buf, static_cast<size_t>(n));
        if (also) also->append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  }

  // One round of poll, at most `ms`: reads the current and the held connections, takes new connections when
  // `takeExtra` (after the script) and reports whether the listener is ready and the current connection
  // writable. False when stop() was called.
  bool pollOnce(int ms, bool wantAccept, bool wantWrite, bool takeExtra, bool* acceptable, bool* writable) {
    // The order is fixed, since the code below goes by position: 0 wake-up pipe, 1 listener, 2
    // current connection, 3 + k for held[k].
    std::vector<pollfd> fds;
    fds.push_back({server.wakeFds_[0], POLLIN, 0});
    // poll skips negative descriptors and reports nothing for them, so an unused entry keeps its
    // place without effect.
    fds.push_back({(wantAccept || takeExtra) ? server.listenFd_ : -1, POLLIN, 0});
    short curEvents = static_cast<short>((currentEof ? 0 : POLLIN) | (wantWrite ? POLLOUT : 0));
    // With no events wanted the entry is switched off, because poll reports a hang-up even when
    // not asked and would return at once in every round after the client closed.
    fds.push_back({current >= 0 && curEvents ? current : -1, curEvents, 0});
    for (const Held& h : held) fds.push_back({h.fd, POLLIN, 0});
    int r = ::poll(fds.data(), fds.size(), ms);
    if (r < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    // A timeout or a signal leaves the output flags untouched, so callers set them to false first
    // and check their own deadline.
    if (r <= 0) return true;
    // The byte in the pipe is not read, so every later round reports the stop as well.
    if (fds[0].revents) return false;
    if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!drain(current, currentIndex, &pending)) currentEof = true;
    }
    // An error or hang-up counts as writable so that writeAll tries send again and gets the actual
    // error to report.
    if (writable) *writable = (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
    // Backwards, so that erasing entry k does not shift those still to be visited, and held[k]
    // stays paired with fds[3 + k].
    for (size_t k = held.size(); k-- > 0;) {
      if (!fds[3 + k].revents) continue;
      if (!drain(held[k].fd, held[k].index, nullptr)) {
        ::close(held[k].fd);
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
      }
    }
    if (fds[1].revents & POLLIN) {
      if (takeExtra) {
        // Past the end of the script a new connection is accepted, gets FIN at once and joins the
        // held ones, so whatever its client sends is still recorded.
        int fd = takeConnection();
        if (fd >= 0) {
          ::shutdown(fd, SHUT_WR);
          held.push_back({fd, server.connectionCount() - 1});
        }
      } else if (acceptable) {
        *acceptable = true;
      }
    }
    return true;
  }

  // Returns -1 when nothing could be accepted, for example because the client has already gone. On
  // success it adds the empty record first, so the new connection's index is connectionCount() -
  // 1.
  int takeConnection() {
    int fd = ::accept4(server.listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return -1;
    // Without TCP_NODELAY the kernel could hold back small writes and merge them, which would undo
    // the split step.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(server.mutex_);
    server.received_.emplace_back();
    return fd;
  }

  // A passed deadline gives 0. The cap of 1000 keeps the value within int and cuts long waits into
  // slices, which callers repeat until their own deadline.
  int msUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000));
  }

  // Leaves the current connection open (the client may still use or close it).
  void holdCurrent() {
    if (current < 0) return;
    // The end-of-stream flag is not carried over: if the client has already closed, the next round
    // of poll finds that again and closes the descriptor.
    held.push_back({current, currentIndex});
    current = -1;
  }

  // ON goes to the next step, END finishes the script but keeps the connections served, and STOP
  // means that stop() was called.
  enum class Go { ON, END, STOP };

  Go acceptNext(int line) {
    holdCurrent();
    // Set once before the loop, so traffic on the held connections cannot extend the wait.
    Clock::time_point deadline = Clock::now() + server.options_.timeout;
    while (true) {
      bool acceptable = false;
      if (!pollOnce(msUntil(deadline), true, false, false, &acceptable, nullptr)) return Go::STOP;
      if (acceptable) {
        int fd = takeConnection();
        if (fd >= 0) {
          current = fd;
          currentIndex = server.connectionCount() - 1;
          currentEof = false;
          // Unmatched bytes belong to the old connection and must not be compared with a request
          // on the new one.
          pending.clear();
          return Go::ON;
        }
      }
      if (Clock::now() >= deadline) {
        fail(where(line) + "no connection came within " + std::to_string(server.options_.timeout.count()) + " ms");
        return Go::END;
      }
    }
  }

  static std::string where(int line) { return line ? "line " + std::to_string(line) + ": " : ""; }

  void endCurrent(bool withReset) {
    if (current < 0) return;
    if (withReset) {
      // Linger on with zero seconds makes close drop unsent data and send RST. The descriptor is
      // gone after that, so this connection cannot be held and read any further, unlike one ended
      // with FIN.
      linger l{1, 0};
      ::setsockopt(current, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ::close(current);
      current = -1;
      return;
    }
    ::shutdown(current, SHUT_WR);
    holdCurrent();
  }

  // Used for replies only, where decodeLine admits no wildcards, so a piece that is not the port
  // is literal.
  std::string resolve(const std::vector<Piece>& pieces) {
    std::string out;
    for (const Piece& p : pieces) out += p.kind == Piece::PORT ? std::to_string(server.port_) : p.bytes;
    return out;
  }

  Go writeAll(std::string_view bytes, int line) {
    Clock::time_point deadline = Clock::now() + server.options_.timeout;
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error that is recorded as a
      // failure; SIGPIPE would by default end the whole test process.
      ssize_t n = ::send(current, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        fail(where(line) + "the client closed the connection while the reply was sent (" + std::strerror(errno) + ")");
        endCurrent(false);
        return Go::END;
      }
      if (Clock::now() >= deadline) {
        fail(where(line) + "the client read nothing for " + std::to_string(server.options_.timeout.count()) + " ms");
        endCurrent(false);
        return Go::END;
      }
      bool writable = false;
      // This round also reads from the client, so one that is still sending its body while the
      // reply waits for room does not block both sides.
      if (!pollOnce(msUntil(deadline), false, true, false, nullptr, &writable)) return Go::STOP;
    }
    return Go::ON;
  }

  // Waits in poll rather than sleeping, so that incoming bytes are recorded on time and stop()
  // takes effect at once.
  Go sleepFor(uint64_t ms) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
      // In the last fraction of a millisecond msUntil gives 0, which would spin; at least 1 is
      // passed instead.
      if (!pollOnce(std::max(msUntil(deadline), 1), false, false, false, nullptr, nullptr)) return Go::STOP;
    }
    return Go::ON;
  }

  // Sends reply bytes in the current split, ending the connection where cutAt says.
  Go sendReply(std::string_view bytes, int line) {
    while (true) {
      // Checked before the test for an empty rest, so a cutAt of 0 ends the connection before the
      // first byte, and a cut that falls on the end of a reply also takes effect.
      if (sent >= server.options_.cutAt) {
        endCurrent(server.options_.cutWithReset);
        return Go::END;
      }
      if (bytes.empty()) return Go::ON;
      uint64_t n = splitSize ? std::min<uint64_t>(splitSize, bytes.size()) : bytes.size();
      // Cannot wrap, since sent is below cutAt here. With a split of 4, cutAt 10, sent 8 and 6
      // bytes left, n is 4, then 2, and the next round ends the connection.
      n = std::min(n, server.options_.cutAt - sent);
      Go g = writeAll(bytes.substr(0, n), line);
      if (g != Go::ON) return g;
      sent += n;
      bytes.remove_prefix(n);
      if (sent >= server.options_.cutAt) continue;  // ends the connection above
      // Pauses only between writes of the same call, not after the last one.
      if (splitSize && !bytes.empty() && splitPause) {
        if ((g = sleepFor(splitPause)) != Go::ON) return g;
      }
    }
  }

  Go expect(const Step& step) {
    std::string want = patternText(step.pieces);
    Clock::time_point deadline = Clock::now() + server.options_.timeout;
    std::vector<Piece> pieces;
    for (const Piece& p : step.pieces) {
      // appendLiteral joins the port's digits with the text on both sides, so the matcher sees one
      // literal. The failure text in want keeps the marker.
      if (p.kind == Piece::PORT) appendLiteral(pieces, std::to_string(server.port_));
      else if (p.kind == Piece::LITERAL) appendLiteral(pieces, p.bytes);
      else pieces.push_back(p);
    }
    while (true) {
      // Moves on only when the client closed without leaving unmatched bytes; if some are pending,
      // the request is judged on the old connection.
      if (maybeAccept && currentEof && pending.empty()) {
        Go g = acceptNext(step.line);
        if (g != Go::ON) return g;
        maybeAccept = false;
      }
      size_t end = 0;
      // Renewed each round, because matching starts again from the first byte of pending.
      uint64_t budget = 1000000;
      Match m = matchFrom(pieces, 0, pending, 0, &end, &budget);
      if (m == Match::COMPLETE) {
        // Bytes beyond the match stay for the next expect on this connection, or count against a
        // following quiet.
        pending.erase(0, end);
        maybeAccept = false;
        return Go::ON;
      }
      std::string got = "\n--- expected:\n" + want + "\n--- received:\n" + printable(pending);
      if (m == Match::MISMATCH) {
        fail(where(step.line) + "the request differs on connection " + std::to_string(currentIndex) + got);
        endCurrent(false);
        return Go::END;
      }
      // Tested after the match, so a client that sends its whole request and closes straight away
      // still passes.
      if (currentEof) {
        fail(where(step.line) + "the client closed connection " + std::to_string(currentIndex) +
             " before the whole request" + got);
        endCurrent(false);
        return Go::END;
      }
      if (Clock::now() >= deadline) {
        fail(where(step.line) + "the request was not complete within " +
             std::to_string(server.options_.timeout.count()) + " ms" + got);
        endCurrent(false);
        return Go::END;
      }
      if (!pollOnce(msUntil(deadline), false, false, false, nullptr, nullptr)) return Go::STOP;
    }
  }

  // Anything unmatched at the end counts, also bytes that came with the request before the quiet began.
  Go quiet(const Step& step) {
    Go g = sleepFor(step.number);
    if (g == Go::ON && !pending.empty()) {
      fail(where(step.line) + "the client sent " + std::to_string(pending.size()) + " bytes by the end of " +
           std::to_string(step.number) + " ms of quiet:\n" + printable(pending));
    }
    return g;
  }

  Go play(const Step& step) {
    // These steps accept a connection if none is current. The others run without one, so a delay
    // can come before the client connects, and accept does its own waiting.
    bool needs = step.kind == Step::EXPECT || step.kind == Step::SEND || step.kind == Step::FILL ||
                 step.kind == Step::CLOSE || step.kind == Step::RESET || step.kind == Step::STALL;
    if (needs && current < 0) {
      Go g = acceptNext(step.line);
      if (g != Go::ON) return g;
    }
    switch (step.kind) {
      case Step::EXPECT: return expect(step);
      case Step::SEND: return sendReply(resolve(step.pieces), step.line);
      case Step::FILL: {
        // One block of at most 64 KiB is sent repeatedly, so a huge body costs little memory:
        // 100000 bytes go out as 65536 and then 34464.
        std::string block(std::min<uint64_t>(step.number, 65536), static_cast<char>(step.second));
        for (uint64_t left = step.number; left > 0;) {
          uint64_t n = std::min<uint64_t>(left, block.size());
          Go g = sendReply(std::string_view(block).substr(0, n), step.line);
          if (g != Go::ON) return g;
          left -= n;
        }
        return Go::ON;
      }
      // Stays in force for later replies, on new connections too, until another split step changes
      // it.
      case Step::SPLIT: splitSize = step.number; splitPause = step.second; return Go::ON;
      case Step::DELAY: return sleepFor(step.number);
      case Step::QUIET: return quiet(step);
      case Step::CLOSE: endCurrent(false); return Go::ON;
      case Step::RESET: endCurrent(true); return Go::ON;
      case Step::STALL: holdCurrent(); return Go::ON;
      case Step::ACCEPT: return acceptNext(step.line);
      case Step::MAYBE_ACCEPT: maybeAccept = true; return Go::ON;
    }
    return Go::ON;
  }
};

// ------------------------------------------------------------------------------------------------- server

ScriptedServer::ScriptedServer(Script script, ServerOptions options)
    : script_(std::move(script)), options_(options) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one, which getsockname then reads back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    // The text is taken before close can change errno. The destructor does not run when a
    // constructor throws, so the listener is closed here; pipe2 comes last in the chain, so no
    // pipe is open on failure.
    std::string what = std::strerror(errno);
    ::close(listenFd_);
    throw std::runtime_error("scripted server cannot listen: " + what);
  }
  port_ = ntohs(addr.sin_port);
  engine_ = std::make_unique<Engine>(*this);
  // Started last, because the thread reads the port, the pipe and the engine without a lock.
  thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() { stop(); }

void ScriptedServer::run() {
  Engine& e = *engine_;
  bool stopped = false;
  try {
    for (const Step& step : script_.steps) {
      Engine::Go g = e.play(step);
      // Tells a stop from an ordinary end, so that the loop below is skipped only after stop().
      if (g == Engine::Go::STOP) stopped = true;
      if (g != Engine::Go::ON) break;
    }
  } catch (const std::exception& ex) {
    // An exception leaving the thread's function would terminate the process, so it becomes a
    // recorded failure.
    e.fail(std::string("scripted server: ") + ex.what());
  }
  // Moves a connection still in use to the held ones, so it stays open and is read until the
  // client closes it.
  e.holdCurrent();
  {
    // Set under the mutex so that wait() cannot check the flag, miss the change and then sleep
    // through the notification.
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  finishedCv_.notify_all();
  try {
    // Runs until stop() wakes it; the 100 ms only bounds a single round.
    while (!stopped && e.pollOnce(100, false, false, true, nullptr, nullptr)) {
    }
  } catch (const std::exception& ex) {
    e.fail(std::string("scripted server: ") + ex.what());
  }
}

void ScriptedServer::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop().
  if (thread_.joinable()) {
    char b = 1;
    (void)!::write(wakeFds_[1], &b, 1);
    // Must come before the engine is destroyed and the descriptors are closed, since the thread
    // uses both until it ends.
    thread_.join();
  }
  engine_.reset();
  for (int* fd : {&listenFd_, &wakeFds_[0], &wakeFds_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::string ScriptedServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string ScriptedServer::substitute(std::string_view text) const {
  std::string out(text);
  const std::string port = std::to_string(port_);
  // The search resumes after the inserted digits, so replaced text is not scanned again.
  for (size_t at = out.find("{port}"); at != std::string::npos; at = out.find("{port}", at + port.size())) {
    out.replace(at, 6, port);
  }
  return out;
}

// The fallback goes through the same replacement, so a default may contain {port} as well.
std::string ScriptedServer::clientValue(const std::string& key, std::string_view fallback) const {
  auto it = script_.client.find(key);
  return substitute(it == script_.client.end() ? fallback : std::string_view(it->second));
}

// Worked out from the script, not from what was sent, so it is known before playing ends. A {port}
// marker counts as its digits: port 54321 adds 5.
uint64_t ScriptedServer::replyLength() const {
  uint64_t n = 0;
  for (const Step& s : script_.steps) {
    if (s.kind == Step::FILL) n += s.number;
    if (s.kind != Step::SEND) continue;
    for (const Piece& p : s.pieces) n += p.kind == Piece::PORT ? std::to_string(port_).size() : p.bytes.size();
  }
  return n;
}

bool ScriptedServer::wait(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers a script that finished before the call as well as spurious wake-ups.
  return finishedCv_.wait_for(lock, limit, [this] { return finished_; });
}

size_t ScriptedServer::connectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_.size();
}

std::string ScriptedServer::received(size_t connection) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, since the thread may still append to the record; an index without a connection
  // gives an empty string.
  return connection < received_.size() ? received_[connection] : std::string();
}

std::vector<std::string> ScriptedServer::failures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

bool ScriptedServer::ok() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // False while the script is still running, so call wait() first.
  return finished_ && failures_.empty();
}

std::string ScriptedServer::report() const {
  // The mutex is not recursive, so the records are read directly here; calling received() or
  // failures() under this lock would deadlock.
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out = "scripted server for " + script_.name + " on port " + std::to_string(port_) +
                    (finished_ ? "" : " (script not finished)") + "\n";
  for (const std::string& f : failures_) out += "failure: " + f + "\n";
  for (size_t i = 0; i < received_.size(); ++i) {
    out += "--- connection " + std::to_string(i) + " received:\n" + printable(received_[i]) + "\n";
  }
  return out;
}

}  // namespace zebtest
