// Tests of the scripted HTTP server itself, with a raw socket as the client: replies arrive split and ended
// as scripted, a request that differs is reported, the cut sweep ends the reply at every offset, and every
// case file of tests/fixtures/http reads.
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using zebtest::Script;
using zebtest::ScriptedServer;
using zebtest::ServerOptions;

namespace {

// Runs scripted exchanges against a ScriptedServer on loopback and checks both ends: the bytes the
// client read and the server's own verdict on the request. A test that needs a server starts it on
// a Script, talks to its port through exchange or a bare connectTo socket, then calls wait before
// it looks at ok or failures. kCase and kReply belong together, as the second holds the exact
// bytes that the send block of the first must yield. Reads keeps an orderly end apart from a
// reset.
struct Reads {
  std::vector<std::string> pieces;  // one per recv that returned data
  bool eof = false;
  bool reset = false;
  std::string all() const {
    std::string s;
    for (const std::string& p : pieces) s += p;
    return s;
  }
};

int connectTo(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Bounds each recv at 5 seconds, so that a server that goes silent fails a test instead of
  // hanging it.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Sends `request` and reads until the server ends the connection, or until `until` bytes have come.
Reads exchange(uint16_t port, const std::string& request, size_t until = SIZE_MAX) {
  int fd = connectTo(port);
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
  // would end the whole test program.
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  Reads r;
  size_t total = 0;
  char buf[4096];
  // The limit is checked only between calls to recv, so more may come back: with 10, a single recv
  // can still return the whole reply.
  while (total < until) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      r.pieces.emplace_back(buf, static_cast<size_t>(n));
      total += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) r.eof = true;
    if (n < 0 && errno == ECONNRESET) r.reset = true;
    // A receive timeout also ends here and leaves both flags false, so a test that expects eof
    // fails on it.
    break;
  }
  ::close(fd);
  return r;
}

// Each line of a block goes out with CR LF, except that a trailing backslash joins it to the next
// line: `a`, the zero byte and `b` are the 3 bytes that Content-Length announces, and the CR LF
// after `b` follows them.
const char kCase[] =
    "# a request with a varying header, answered in writes of 4 bytes, then closed\n"
    "=== client\n"
    "url: http://127.0.0.1:{port}/a\n"
    ">>> expect\n"
    "GET /a HTTP/1.1\n"
    "Host: 127.0.0.1:{port}\n"
    "User-Agent: {any}\n"
    "\n"
    "--- split 4 20\n"
    "<<< send\n"
    "HTTP/1.1 200 OK\n"
    "Content-Length: 3\n"
    "\n"
    "a\\x00\\\n"
    "b\n"
    "--- close\n";

// Has a NUL in the body, so its length must be taken as sizeof kReply - 1, which is 43; a
// conversion from a plain char pointer would stop after `a`.
const char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na\0b\r\n";

}  // namespace

TEST(ScriptedServer, PlaysACaseSplitAndClosed) {
  ScriptedServer server(Script::parse(kCase));
  std::string request = "GET /a HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                        "\r\nUser-Agent: anything at all\r\n\r\n";
  Reads r = exchange(server.port(), request);
  ASSERT_TRUE(server.wait()) << server.report();
  EXPECT_TRUE(server.ok()) << server.report();
  EXPECT_EQ(r.all(), std::string(kReply, sizeof kReply - 1));
  // The reader may join writes that arrive while it is descheduled, so only "more than one piece" is
  // certain on a loaded machine; the 20 ms pauses make that hold.
  EXPECT_GT(r.pieces.size(), 1u);
  EXPECT_TRUE(r.eof);
  EXPECT_EQ(server.received(0), request);
  EXPECT_EQ(server.clientValue("url"), server.url("/a"));
}

TEST(ScriptedServer, ReportsARequestThatDiffersOrStops) {
  struct Case {
    const char* name;
    std::string request;
    const char* failure;
  };
  // The first text differs in its first byte and is reported as that, although the client also
  // stops early. The last is a true prefix of the expected request, so the early end itself is the
  // failure.
  const Case cases[] = {
      {"other method", "PUT /a HTTP/1.1\r\n", "differs"},
      {"CR LF inside a wildcard of one line", "GET /a HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUser-Agent: x\r\ny\r\n\r\n",
       "differs"},
      {"closed early", "GET /a HTTP/1.1\r\n", "closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(Script::parse(kCase), ServerOptions{.timeout = std::chrono::milliseconds(2000)});
    int fd = connectTo(server.port());
    std::string req = server.substitute(c.request);
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buf[64];
    EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 0);  // the server ends the connection, never answers
    ::close(fd);
    ASSERT_TRUE(server.wait());
    ASSERT_EQ(server.failures().size(), 1u) << server.report();
    EXPECT_NE(server.failures()[0].find(c.failure), std::string::npos) << server.failures()[0];
  }
}

TEST(ScriptedServer, CutsTheReplyAtEveryOffset) {
  const std::string reply(kReply, sizeof kReply - 1);
  for (bool withReset : {false, true}) {
    // Runs from 0, where nothing of the reply is sent, to 43, where all of it is: 44 servers for
    // each way of ending.
    for (uint64_t k = 0; k <= reply.size(); ++k) {
      SCOPED_TRACE((withReset ? "reset at " : "close at ") + std::to_string(k));
      ScriptedServer server(Script::parse(kCase), ServerOptions{.cutAt = k, .cutWithReset = withReset});
      ASSERT_EQ(server.replyLength(), reply.size());
      Reads r = exchange(server.port(), server.substitute("GET /a HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                                                          "User-Agent: z\r\n\r\n"));
      ASSERT_TRUE(server.wait());
      EXPECT_TRUE(server.ok()) << server.report();
      if (withReset) {
        EXPECT_TRUE(r.reset || r.eof);  // data the reset overtakes may be lost, never added
        EXPECT_EQ(r.all(), reply.substr(0, r.all().size()));
      } else {
        EXPECT_TRUE(r.eof);
        EXPECT_EQ(r.all(), reply.substr(0, k));
      }
    }
  }
}

TEST(ScriptedServer, QuietCatchesBytesAndLaterConnectionsAreClosed) {
  Script s;
  s.expect("PUT / HTTP/1.1\r\n{*}\r\n\r\n").send("HTTP/1.1 417 Expectation Failed\r\n\r\n").quiet(300);
  ScriptedServer server(std::move(s));
  // The 4 bytes of `body` follow the blank line that ends the expected request, so they are left
  // over for the quiet step to find.
  exchange(server.port(), "PUT / HTTP/1.1\r\nExpect: 100-continue\r\n\r\nbody", 10);
  ASSERT_TRUE(server.wait());
  ASSERT_EQ(server.failures().size(), 1u) << server.report();
  EXPECT_NE(server.failures()[0].find("4 bytes"), std::string::npos) << server.failures()[0];

  Reads extra = exchange(server.port(), "GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(extra.eof && extra.pieces.empty());
  EXPECT_EQ(server.connectionCount(), 2u);
}

TEST(ScriptedServer, FormatErrorsNameTheLine) {
  const char* bad[] = {"--- frobnicate\n", "<<< send\n{any}\n", ">>> expect\nx\\q\n", "stray text\n",
                       "--- split\n", "--- fill 3 256\n"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Script::parse(text, "t.txt"), std::runtime_error);
  }
}

TEST(ScriptedServer, EveryCaseFileReads) {
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZEB_HTTP_FIXTURES)) {
    if (entry.path().extension() != ".txt") continue;
    SCOPED_TRACE(entry.path().string());
    ++files;
    Script s = Script::load(entry.path().stem().string());
    EXPECT_FALSE(s.steps.empty());
    EXPECT_TRUE(s.client.count("operation")) << "a case says what the client does";
  }
  // Without this a wrong but existing directory would pass, as the loop would have nothing to
  // check.
  EXPECT_GT(files, 0u);
}

TEST(ScriptedServer, MaybeAcceptTakesEitherConnection) {
  for (bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect ? "new connection" : "same connection");
    Script s;
    s.expect("A\r\n").send("1").maybeAccept().expect("B\r\n").send("2");
    ScriptedServer server(std::move(s));
    int fd = connectTo(server.port());
    char c = 0;
    ASSERT_EQ(::send(fd, "A\r\n", 3, MSG_NOSIGNAL), 3);
    // Waiting for the `1` makes sure that the first expect and send are done before the client
    // goes on or reconnects.
    ASSERT_EQ(::recv(fd, &c, 1, 0), 1);
    if (reconnect) {
      ::close(fd);
      fd = connectTo(server.port());
    }
    ASSERT_EQ(::send(fd, "B\r\n", 3, MSG_NOSIGNAL), 3);
    ASSERT_EQ(::recv(fd, &c, 1, 0), 1);
    EXPECT_EQ(c, '2');
    ::close(fd);
    ASSERT_TRUE(server.wait());
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_EQ(server.connectionCount(), reconnect ? 2u : 1u);
  }
}
