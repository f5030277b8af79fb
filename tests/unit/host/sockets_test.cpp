// The host's sockets (vector 443), I/O events (0/164, 0/171), sleep (0/204) and host names (443/19,
// 443/13, 443/20) against a loopback server thread that scripts each peer's behaviour.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "unit/host/service_host.h"

namespace {

using Clock = std::chrono::steady_clock;

long millisecondsSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Reads up to `length` bytes (all of them unless the peer closes first), each wait bounded by 5 s.
std::string readBytes(int fd, size_t length) {
  std::string data;
  char buffer[65536];
  while (data.size() < length) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    size_t want = length - data.size() < sizeof buffer ? length - data.size() : sizeof buffer;
    ssize_t n = ::recv(fd, buffer, want, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

std::string readToEnd(int fd) { return readBytes(fd, SIZE_MAX); }

void writeBytes(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// A pattern that shows a lost, doubled or misplaced byte.
std::string pattern(size_t length) {
  std::string data(length, '\0');
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return data;
}

// Listens on an ephemeral loopback port; `serve` runs on its own thread with the one accepted connection,
// which is closed when it returns.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<void(int)> serve, int family = AF_INET) {
    listener_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return;
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&address);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof *in;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      size = sizeof *in6;
    }
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 4) != 0) return;
    if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return;
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    thread_ = std::thread([this, serve = std::move(serve)] {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      serve(fd);
      ::close(fd);
    });
  }
  ~LoopbackServer() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  bool listening() const { return port != 0; }

  uint16_t port = 0;

 private:
  int listener_ = -1;
  std::thread thread_;
};

class Sockets : public ServiceHost {
 protected:
  void SetUp() override { start(1); }

  // A socket made, set up and connected the way the web client's sessions do it.
  uint32_t connect(const std::string& hostName, uint32_t port) {
    uint32_t status = hostCall<443, 26>(record, 1u, 0x80000000u, 0u, 7u, &socket);
    if (status != 0) return status;
    hostCall<443, 27>(record, socket, SOCKET_OPTION_LINGER, 0u);
    hostCall<443, 27>(record, socket, SOCKET_OPTION_NO_DELAY, 1u);
    hostCall<443, 27>(record, socket, SOCKET_OPTION_KEEP_ALIVE, 1u);
    hostCall<443, 27>(record, socket, SOCKET_OPTION_NON_BLOCKING, 1u);
    EXPECT_EQ((hostCall<0, 164>(record, &event)), 0u);
    EXPECT_EQ((hostCall<443, 24>(record, socket, &event)), 0u);
    EXPECT_NE(event.handle, nullptr);
    return hostCall<443, 5>(record, socket, hostName.data(), static_cast<uint32_t>(hostName.size()), 0u, 0u, port);
  }

  uint32_t send(const std::string& data, uint32_t flags = 0) {
    return hostCall<443, 25>(record, socket, data.data(), static_cast<uint32_t>(data.size()), flags);
  }

  // Receives until `length` bytes came or a receive fails; the final status in *status.
  std::string receive(size_t length, uint32_t capacity, uint32_t* status) {
    std::string data;
    std::string buffer(capacity, '\0');
    *status = 0;
    while (data.size() < length) {
      uint32_t received = 0;
      *status = hostCall<443, 23>(record, socket, buffer.data(), capacity, &received);
      if (*status != 0) break;
      EXPECT_GT(received, 0u);
      data.append(buffer.data(), received);
    }
    return data;
  }

  // Closes the socket, so that a server reading to the end finishes before the test joins it.
  void disconnect() {
    if (socket != nullptr) {
      EXPECT_EQ((hostCall<443, 4>(record, socket)), 0u);
    }
    socket = nullptr;
  }

  void TearDown() override {
    disconnect();
    ServiceHost::TearDown();
  }

  SocketHandle socket = nullptr;
  IoEvent event{};
};

TEST_F(Sockets, ExchangesBytesBothWaysOverIpv4AndIpv6) {
  struct Case {
    const char* name;
    int family;
    const char* host;
  };
  const Case cases[] = {{"IPv4 by number", AF_INET, "127.0.0.1"},
                        {"IPv4 by name", AF_INET, "localhost"},
                        {"IPv6 by number", AF_INET6, "::1"},
                        {"IPv6 in brackets", AF_INET6, "[::1]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    std::string heard;
    LoopbackServer server([&](int fd) {
      heard = readBytes(fd, request.size());
      writeBytes(fd, "answer:" + heard);
    }, c.family);
    if (!server.listening()) {
      EXPECT_EQ(c.family, AF_INET6) << "no IPv4 loopback";
      continue;   // a machine without IPv6 loopback
    }
    uint32_t status = connect(c.host, server.port);
    if (c.family == AF_INET6 && status == ZEB_HOST_UNREACHABLE) continue;
    ASSERT_EQ(status, 0u) << zebStatusSentence(status);
    ASSERT_EQ(send(request), 0u);
    EXPECT_EQ((hostCall<0, 171>(record, &event, 0u)), 0u);
    EXPECT_EQ(event.pending, 1u);
    EXPECT_EQ(event.pendingStatus, 0u);
    EXPECT_EQ(receive(7 + request.size(), 8192, &status), "answer:" + request);
    EXPECT_EQ((hostCall<0, 164>(record, &event)), 0u);
    EXPECT_EQ(event.pending, 0u);
    // The server has closed: the next wait and receive say so, and keep saying so.
    EXPECT_EQ((hostCall<0, 171>(record, &event, 0u)), ZEB_CONNECTION_LOST);
    EXPECT_EQ(event.pendingStatus, ZEB_CONNECTION_LOST);
    receive(1, 8192, &status);
    EXPECT_EQ(status, ZEB_CONNECTION_LOST);
    EXPECT_EQ((hostCall<443, 4>(record, socket)), 0u);
    EXPECT_EQ(event.handle, nullptr) << "close detaches the event";
    socket = nullptr;
    event = IoEvent{};
  }
}

// A large answer is taken in many small receives, served from the read-ahead, byte for byte; a large
// request goes out whole while the peer reads slowly.
TEST_F(Sockets, LargeTransfersArriveWholeInAnyReceiveSize) {
  const std::string answer = pattern(3 << 20);
  const std::string request = pattern(5 << 20).substr(13);
  std::string heard;
  LoopbackServer server([&](int fd) {
    heard = readBytes(fd, request.size());
    writeBytes(fd, answer);
  });
  ASSERT_EQ(connect("127.0.0.1", server.port), 0u);
  ASSERT_EQ(send(request), 0u);
  uint32_t status = 0;
  std::string got = receive(100000, 100, &status);   // small receives
  got += receive(answer.size() - got.size(), 8192, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(got == answer) << "answer differs";
  receive(1, 1 << 20, &status);   // a large buffer bypasses the read-ahead: the end is seen the same way
  EXPECT_EQ(status, ZEB_CONNECTION_LOST);
  EXPECT_TRUE(heard == request) << "request differs, " << heard.size() << " bytes heard";
}

TEST_F(Sockets, PeerResetIsTheResetStatus) {
  LoopbackServer server([&](int fd) {
    readBytes(fd, 4);
    linger abort{1, 0};   // closing with linger 0 sends a reset
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  });
  ASSERT_EQ(connect("127.0.0.1", server.port), 0u);
  ASSERT_EQ(send("ping"), 0u);
  uint32_t status = hostCall<0, 171>(record, &event, 0u);
  EXPECT_EQ(status, ZEB_CONNECTION_RESET);
  EXPECT_EQ(event.pendingStatus, ZEB_CONNECTION_RESET);
  receive(1, 8192, &status);
  EXPECT_EQ(status, ZEB_CONNECTION_RESET);
}

// A silent peer: the short wait ends when asked, a plain one at the host's timeout (1 s here), and a wait
// longer than the host's timeout is cut to it. The timeout is posted until the event is reset.
TEST_F(Sockets, WaitsEndAtTheirTimeout) {
  LoopbackServer server([&](int fd) { readToEnd(fd); });
  ASSERT_EQ(connect("127.0.0.1", server.port), 0u);
  struct Case {
    const char* name;
    uint32_t milliseconds;
    long atLeast, atMost;
  };
  const Case cases[] = {{"short wait", 150, 140, 900}, {"host timeout", 0, 950, 3000}, {"cut", 60000, 950, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clock::time_point start = Clock::now();
    EXPECT_EQ((hostCall<0, 171>(record, &event, c.milliseconds)), ZEB_IO_TIMEOUT);
    long took = millisecondsSince(start);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LE(took, c.atMost);
    EXPECT_EQ(event.pending, 1u);
    EXPECT_EQ(event.pendingStatus, ZEB_IO_TIMEOUT);
    start = Clock::now();
    EXPECT_EQ((hostCall<0, 171>(record, &event, c.milliseconds)), ZEB_IO_TIMEOUT) << "still posted";
    EXPECT_LT(millisecondsSince(start), 100);
    EXPECT_EQ((hostCall<0, 164>(record, &event)), 0u);
  }
  uint32_t status = 0;
  Clock::time_point start = Clock::now();
  receive(1, 8192, &status);
  EXPECT_EQ(status, ZEB_IO_TIMEOUT);
  EXPECT_LT(millisecondsSince(start), 3000);
  disconnect();
}

// Pieces sent with SOCKET_SEND_MORE wait for the piece without it, and go out together; a wait sends
// what is held, so a forgotten final piece cannot stall the exchange.
TEST_F(Sockets, HeldPiecesLeaveWithTheLastOne) {
  std::string first, second;
  LoopbackServer server([&](int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 300) != 0) first = "early: " + readBytes(fd, 1);
    first += readBytes(fd, 11);
    writeBytes(fd, "ok");
    second = readBytes(fd, 4);
    writeBytes(fd, "ok");
  });
  ASSERT_EQ(connect("127.0.0.1", server.port), 0u);
  ASSERT_EQ(send("3\r\n", SOCKET_SEND_MORE), 0u);
  ASSERT_EQ(send("abc", SOCKET_SEND_MORE), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));   // the server sees nothing meanwhile
  ASSERT_EQ(send("\r\n0\r\n"), 0u);
  uint32_t status = 0;
  EXPECT_EQ(receive(2, 8192, &status), "ok");
  EXPECT_EQ(first, "3\r\nabc\r\n0\r\n");
  ASSERT_EQ(send("tail", SOCKET_SEND_MORE), 0u);
  EXPECT_EQ((hostCall<0, 164>(record, &event)), 0u);
  EXPECT_EQ((hostCall<0, 171>(record, &event, 0u)), 0u);
  EXPECT_EQ(receive(2, 8192, &status), "ok");
  EXPECT_EQ(second, "tail");
}

// A peer that answers while the request is still going (an upload it refuses) posts the event, so the
// sender sees it before its next piece; the answer is then received as usual.
TEST_F(Sockets, AnEarlyAnswerPostsTheEvent) {
  LoopbackServer server([&](int fd) {
    readBytes(fd, 5);
    // Answered a little later, so that the first send has long returned when the answer comes: the event
    // is posted by the next send, not by a race with this one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    writeBytes(fd, "HTTP/1.1 413 Too Large\r\n\r\n");
    readToEnd(fd);
  });
  ASSERT_EQ(connect("127.0.0.1", server.port), 0u);
  ASSERT_EQ(send("head:"), 0u);
  EXPECT_EQ(event.pending, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(event.pending, 0u);   // nothing reads the socket in between: the event waits for the next call
  ASSERT_EQ(send("piece"), 0u);
  EXPECT_EQ(event.pending, 1u);
  EXPECT_EQ(event.pendingStatus, 0u);
  uint32_t status = 0;
  EXPECT_EQ(receive(26, 8192, &status), "HTTP/1.1 413 Too Large\r\n\r\n");
  disconnect();
}

TEST_F(Sockets, ConnectionFailuresHaveTheirOwnStatus) {
  // A port nobody listens on: bound and closed again, so it is free.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
  uint32_t freePort = ntohs(address.sin_port);
  ::close(probe);

  struct Case {
    const char* name;
    std::string host;
    uint32_t port;
    uint32_t want;
    uint32_t alsoAccepted;   // a sandbox without a name service answers this instead
  };
  const Case cases[] = {
      {"refused", "127.0.0.1", freePort, ZEB_CONNECTION_REFUSED, ZEB_CONNECTION_REFUSED},
      {"unknown name", "no-such-host.invalid", 80, ZEB_HOST_NOT_FOUND, ZEB_NAME_SERVICE_FAILED},
      {"port 0", "127.0.0.1", 0, ZEB_BAD_ARGUMENT, ZEB_BAD_ARGUMENT},
      {"port above 65535", "127.0.0.1", 65536, ZEB_BAD_ARGUMENT, ZEB_BAD_ARGUMENT},
      {"empty host", "", 80, ZEB_BAD_ARGUMENT, ZEB_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t status = connect(c.host, c.port);
    EXPECT_TRUE(status == c.want || status == c.alsoAccepted) << zebStatusSentence(status);
    EXPECT_EQ(send("x"), ZEB_SOCKET_NOT_CONNECTED);
    EXPECT_EQ((hostCall<443, 4>(record, socket)), 0u);
    socket = nullptr;
  }
}

TEST_F(Sockets, StaleHandlesAreStatusesNotCrashes) {
  LoopbackServer server([&](int fd) { readToEnd(fd); });
  ASSERT_EQ(connect("127.0.0.1", server.port), 0u);
  SocketHandle stale = socket;
  IoEvent staleEvent = event;
  ASSERT_EQ((hostCall<443, 4>(record, socket)), 0u);
  socket = nullptr;
  char buffer[8];
  uint32_t received = 0;
  EXPECT_EQ((hostCall<443, 25>(record, stale, "x", 1u, 0u)), ZEB_SOCKET_BAD_HANDLE);
  EXPECT_EQ((hostCall<443, 23>(record, stale, buffer, 8u, &received)), ZEB_SOCKET_BAD_HANDLE);
  EXPECT_EQ((hostCall<443, 27>(record, stale, SOCKET_OPTION_NO_DELAY, 1u)), ZEB_SOCKET_BAD_HANDLE);
  EXPECT_EQ((hostCall<443, 4>(record, stale)), ZEB_SOCKET_BAD_HANDLE);
  EXPECT_EQ((hostCall<0, 171>(record, &staleEvent, 10u)), ZEB_SOCKET_BAD_HANDLE);
  IoEvent never{};
  EXPECT_EQ((hostCall<0, 171>(record, &never, 10u)), ZEB_SOCKET_BAD_HANDLE);
  EXPECT_EQ((hostCall<443, 4>(record, static_cast<SocketHandle>(nullptr))), 0u);
  EXPECT_EQ((hostCall<0, 164>(record, static_cast<IoEvent*>(nullptr))), ZEB_BAD_ARGUMENT);
}

TEST_F(Sockets, SleepTakesItsTime) {
  Clock::time_point start = Clock::now();
  EXPECT_EQ((hostCall<0, 204>(record, 120u)), 0u);
  EXPECT_GE(millisecondsSince(start), 115);
}

TEST_F(Sockets, NamesResolveToAddresses) {
  struct Case {
    const char* name;
    int service;   // 13 resolve, 20 numeric only
    std::string text;
    uint32_t want;
    uint32_t family;
    std::string bytes;
  };
  const std::string v6loopback("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1", 16);
  const Case cases[] = {
      {"numeric IPv4", 20, "127.0.0.1", 0, HOST_ADDRESS_IPV4, std::string("\x7f\0\0\1", 4)},
      {"numeric IPv6", 20, "::1", 0, HOST_ADDRESS_IPV6, v6loopback},
      {"IPv6 in brackets", 20, "[::1]", 0, HOST_ADDRESS_IPV6, v6loopback},
      {"a name is not numeric", 20, "localhost", ZEB_ADDRESS_INVALID, 0, ""},
      {"a short IPv4 form", 20, "127.1", ZEB_ADDRESS_INVALID, 0, ""},
      {"empty", 20, "", ZEB_ADDRESS_INVALID, 0, ""},
      {"resolve a number", 13, "10.1.2.3", 0, HOST_ADDRESS_IPV4, "\x0a\x01\x02\x03"},
      {"empty name", 13, "", ZEB_HOST_NOT_FOUND, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostAddress address;
    std::memset(&address, 0xEE, sizeof address);
    uint32_t length = static_cast<uint32_t>(c.text.size());
    uint32_t status = c.service == 20 ? hostCall<443, 20>(record, c.text.data(), length, &address)
                                      : hostCall<443, 13>(record, c.text.data(), length, &address);
    EXPECT_EQ(status, c.want) << zebStatusSentence(status);
    EXPECT_EQ(address.family, c.family);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(address.bytes), c.bytes.size()), c.bytes);
  }
  HostAddress address{};
  ASSERT_EQ((hostCall<443, 13>(record, "localhost", 9u, &address)), 0u);
  EXPECT_TRUE(address.family == HOST_ADDRESS_IPV4 || address.family == HOST_ADDRESS_IPV6);
  uint32_t status = hostCall<443, 13>(record, "no-such-host.invalid", 20u, &address);
  EXPECT_TRUE(status == ZEB_HOST_NOT_FOUND || status == ZEB_NAME_SERVICE_FAILED) << zebStatusSentence(status);
  EXPECT_EQ(address.family, 0u);
}

TEST_F(Sockets, LocalHostNameIsTheMachines) {
  char expected[256] = {};
  ASSERT_EQ(::gethostname(expected, sizeof expected - 1), 0);
  char buffer[100];
  uint32_t length = 0;
  ASSERT_EQ((hostCall<443, 19>(record, buffer, 100u, &length)), 0u);
  EXPECT_EQ(std::string(buffer, length), std::string(expected).substr(0, 99));
  uint32_t needed = 0;
  EXPECT_EQ((hostCall<443, 19>(record, buffer, length - 1, &needed)), ZEB_TARGET_TOO_SMALL);
  EXPECT_EQ(needed, length);
}

}  // namespace
