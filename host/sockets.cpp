// Stream sockets (vector 443: create 26, option 27, attach 24, connect 5, send 25, receive 23, close 4),
// their I/O events (0/164 reset, 0/171 wait) and sleep (0/204).
// Owns: SocketTable and the per-socket read-ahead and write-hold buffers. Name resolution is
// host/names.cpp. A socket is used by one caller at a time (a session); the table's mutex guards only
// the look-up. Descriptors are non-blocking; every wait is a poll bounded by the host's I/O timeout.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "host/host_internal.h"

namespace zebhost {

namespace {

using Clock = std::chrono::steady_clock;

// How long a send that waits for room goes on once the peer has answered: a peer that answers and
// still reads (a late interim answer, a server draining an upload it refused) makes room within it;
// one that waits for us to read first does not.
constexpr int ANSWERED_STALL_MS = 1000;
// A receive into a buffer at least this large bypasses the read-ahead when it is empty.
constexpr uint32_t DIRECT_RECEIVE = 64 * 1024;

struct Socket {
  int fd = -1;
  uintptr_t callerValue = 0;   // the caller's value as given (an address in practice)
  bool noDelay = false;
  bool keepAlive = false;
  uint32_t lingerSeconds = 0;
  IoEvent* event = nullptr;
  std::unique_ptr<uint8_t[]> readAhead;   // SOCKET_READ_AHEAD bytes once connected
  uint32_t readStart = 0, readEnd = 0;     // the bytes held are [readStart, readEnd)
  std::unique_ptr<uint8_t[]> hold;        // SOCKET_WRITE_HOLD bytes, made on the first SOCKET_SEND_MORE
  uint32_t held = 0;
  uint32_t failure = 0;                   // the end of the stream or the connection's failure, once seen

  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  uint32_t heldBytes() const { return readEnd - readStart; }
};

}  // namespace

struct SocketTable {
  std::map<uintptr_t, std::shared_ptr<Socket>> sockets;
  uintptr_t nextHandle = 1;
};

namespace {

std::shared_ptr<SocketTable> tableOf(ZebHost* host) {
  std::lock_guard<std::mutex> guard(host->socketMutex);
  if (!host->sockets) host->sockets = std::make_shared<SocketTable>();
  return host->sockets;
}

std::shared_ptr<Socket> socketOf(ZebHost* host, uintptr_t handle) {
  if (host == nullptr || handle == 0) return nullptr;
  std::lock_guard<std::mutex> guard(host->socketMutex);
  if (!host->sockets) return nullptr;
  auto it = host->sockets->sockets.find(handle);
  return it != host->sockets->sockets.end() ? it->second : nullptr;
}

uintptr_t handleOf(SocketHandle socket) { return reinterpret_cast<uintptr_t>(socket); }

// The status of a failed call on a connection.
uint32_t statusOfErrno(int error) {
  switch (error) {
    case ECONNRESET:
      return ZEB_CONNECTION_RESET;
    case EPIPE:
    case ESHUTDOWN:
      return ZEB_CONNECTION_LOST;
    case ECONNREFUSED:
      return ZEB_CONNECTION_REFUSED;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
      return ZEB_HOST_UNREACHABLE;
    case ETIMEDOUT:
    case ECONNABORTED:
    case ENETRESET:
      return ZEB_CONNECTION_ABORTED;
    case ENOMEM:
    case ENOBUFS:
      return ZEB_NO_MEMORY;
    case ENOTCONN:
      return ZEB_SOCKET_NOT_CONNECTED;
    default:
      return ZEB_SOCKET_FAILED;
  }
}

void post(Socket& s, uint32_t status) {
  if (s.event == nullptr) return;
  s.event->pendingStatus = status;
  s.event->pending = 1;
}

int millisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

Clock::time_point deadlineAfter(uint32_t milliseconds) {
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

uint32_t ioTimeoutMilliseconds(ZebHost* host) {
  uint32_t seconds = host->ioTimeoutSeconds < 4000000u ? host->ioTimeoutSeconds : 4000000u;   // fits 32 bits
  return seconds * 1000u;
}

// One poll of the descriptor; answers the revents, 0 on timeout, -1 on a failure of poll itself.
int pollFor(int fd, short events, int milliseconds) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, milliseconds);
    if (n > 0) return p.revents;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// One non-blocking read into the free end of the read-ahead. Answers 0 when bytes came, ZEB_IO_TIMEOUT
// when none were there (EAGAIN), else the end of the stream or the failure (kept in s.failure).
uint32_t fillReadAhead(Socket& s) {
  if (s.failure != 0) return s.failure;
  if (s.readStart == s.readEnd) s.readStart = s.readEnd = 0;
  if (s.readEnd == SOCKET_READ_AHEAD) return 0;   // full: the caller receives first
  for (;;) {
    ssize_t n = ::recv(s.fd, s.readAhead.get() + s.readEnd, SOCKET_READ_AHEAD - s.readEnd, MSG_DONTWAIT);
    if (n > 0) {
      s.readEnd += static_cast<uint32_t>(n);
      return 0;
    }
    if (n == 0) {
      s.failure = ZEB_CONNECTION_LOST;
      return s.failure;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ZEB_IO_TIMEOUT;
    s.failure = statusOfErrno(errno);
    return s.failure;
  }
}

// Sends `length` bytes of `first` then of `second` (either may be empty) whole, within the timeout.
// Bytes that arrive meanwhile go to the read-ahead and post the event.
uint32_t sendAll(ZebHost* host, Socket& s, const uint8_t* first, size_t firstLength, const uint8_t* second,
                 size_t secondLength) {
  Clock::time_point deadline = deadlineAfter(ioTimeoutMilliseconds(host));
  bool answered = false;
  while (firstLength + secondLength > 0) {
    iovec pieces[2];
    int count = 0;
    if (firstLength > 0) pieces[count++] = iovec{const_cast<uint8_t*>(first), firstLength};
    if (secondLength > 0) pieces[count++] = iovec{const_cast<uint8_t*>(second), secondLength};
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = ::sendmsg(s.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      size_t sent = static_cast<size_t>(n);
      size_t fromFirst = sent < firstLength ? sent : firstLength;
      first += fromFirst;
      firstLength -= fromFirst;
      sent -= fromFirst;
      second += sent;
      secondLength -= sent;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      uint32_t status = statusOfErrno(errno);
      // A peer that answered and then stopped reading may still have its answer waiting.
      if (s.failure == 0) fillReadAhead(s);
      post(s, s.heldBytes() > 0 ? 0u : status);
      if (s.failure == 0) s.failure = status;
      return status;
    }
    bool canRead = s.failure == 0 && s.readEnd < SOCKET_READ_AHEAD;
    int wait = millisecondsLeft(deadline);
    if (answered && wait > ANSWERED_STALL_MS) wait = ANSWERED_STALL_MS;
    int ready = pollFor(s.fd, static_cast<short>(POLLOUT | (canRead ? POLLIN : 0)), wait);
    if (ready < 0) return ZEB_SOCKET_FAILED;
    if (ready == 0) return answered ? ZEB_SEND_INTERRUPTED : ZEB_IO_TIMEOUT;
    if ((ready & POLLIN) != 0 && canRead) {
      uint32_t status = fillReadAhead(s);
      if (status == 0) {
        if (!answered) post(s, 0);
        answered = true;
      } else if (status != ZEB_IO_TIMEOUT && s.heldBytes() == 0) {
        post(s, status);   // the peer is gone (or has stopped sending); the send itself tells
      }
    }
  }
  return 0;
}

uint32_t flushHeld(ZebHost* host, Socket& s) {
  if (s.held == 0) return 0;
  uint32_t length = s.held;
  s.held = 0;
  return sendAll(host, s, s.hold.get(), length, nullptr, 0);
}

// Waits until bytes are held or the connection has ended; 0 when bytes are held.
uint32_t waitReadable(ZebHost* host, Socket& s, uint32_t milliseconds) {
  if (s.heldBytes() > 0) return 0;
  if (s.failure != 0) return s.failure;
  Clock::time_point deadline = deadlineAfter(milliseconds);
  // Poll first: it returns at once when bytes are there, and saves a read that would find none.
  for (;;) {
    int ready = pollFor(s.fd, POLLIN, millisecondsLeft(deadline));
    if (ready < 0) return ZEB_SOCKET_FAILED;
    if (ready == 0) return ZEB_IO_TIMEOUT;
    uint32_t status = fillReadAhead(s);
    if (status != ZEB_IO_TIMEOUT) return status;
  }
}

uint32_t applyOptions(Socket& s) {
  int on = 1;
  if (s.noDelay && ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return statusOfErrno(errno);
  if (s.keepAlive && ::setsockopt(s.fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return statusOfErrno(errno);
  if (s.lingerSeconds != 0) {
    linger value{1, static_cast<int>(s.lingerSeconds > 600 ? 600 : s.lingerSeconds)};
    if (::setsockopt(s.fd, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0) return statusOfErrno(errno);
  }
  return 0;
}

// One address: a non-blocking connect that completes within the deadline; on success s.fd is the descriptor.
uint32_t connectOne(Socket& s, const addrinfo* address, Clock::time_point deadline) {
  int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
  if (fd < 0) return statusOfErrno(errno);
  s.fd = fd;
  uint32_t status = applyOptions(s);
  if (status == 0 && ::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      status = statusOfErrno(errno);
    } else {
      int ready = pollFor(fd, POLLOUT, millisecondsLeft(deadline));
      if (ready <= 0) {
        status = ready == 0 ? ZEB_CONNECT_TIMEOUT : ZEB_SOCKET_FAILED;
      } else {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        if (error != 0) status = error == ETIMEDOUT ? ZEB_CONNECT_TIMEOUT : statusOfErrno(error);
      }
    }
  }
  if (status != 0) {
    ::close(fd);
    s.fd = -1;
  }
  return status;
}

// 443/26 (1, 0x80000000, 0, caller value, socket out)
uint32_t createSocket(HostRecord*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uintptr_t callerValue,
                      SocketHandle* socketOut) {
  if (socketOut == nullptr) return ZEB_BAD_ARGUMENT;
  *socketOut = nullptr;
  ZebHost* host = currentHost();
  if (host == nullptr) return ZEB_UNSUPPORTED;
  if (allocationFails(host)) return ZEB_NO_MEMORY;
  auto socket = std::shared_ptr<Socket>(new (std::nothrow) Socket());
  if (!socket) return ZEB_NO_MEMORY;
  socket->callerValue = callerValue;
  std::shared_ptr<SocketTable> table = tableOf(host);
  std::lock_guard<std::mutex> guard(host->socketMutex);
  uintptr_t handle = table->nextHandle++;
  table->sockets.emplace(handle, std::move(socket));
  *socketOut = reinterpret_cast<SocketHandle>(handle);
  return 0;
}

// 443/27 (socket, option, value)
uint32_t setSocketOption(HostRecord*, uint32_t, uint32_t, SocketHandle handle, uint32_t option, uint32_t value) {
  std::shared_ptr<Socket> s = socketOf(currentHost(), handleOf(handle));
  if (!s) return ZEB_SOCKET_BAD_HANDLE;
  switch (option) {
    case SOCKET_OPTION_LINGER:
      s->lingerSeconds = value;
      break;
    case SOCKET_OPTION_NO_DELAY:
      s->noDelay = value != 0;
      break;
    case SOCKET_OPTION_KEEP_ALIVE:
      s->keepAlive = value != 0;
      break;
    case SOCKET_OPTION_NON_BLOCKING:
      return 0;   // the host's descriptors are always non-blocking; its waits are bounded polls
    default:
      return ZEB_BAD_ARGUMENT;
  }
  return s->fd >= 0 ? applyOptions(*s) : 0;
}

// 443/24 (socket, event)
uint32_t attachEvent(HostRecord*, uint32_t, uint32_t, SocketHandle handle, IoEvent* event) {
  if (event == nullptr) return ZEB_BAD_ARGUMENT;
  std::shared_ptr<Socket> s = socketOf(currentHost(), handleOf(handle));
  if (!s) return ZEB_SOCKET_BAD_HANDLE;
  s->event = event;
  event->handle = reinterpret_cast<HostEvent*>(handle);
  return 0;
}

// 443/5 (socket, host, host length, 0, 0, port)
uint32_t connectSocket(HostRecord*, uint32_t, uint32_t, SocketHandle handle, const char* hostText, uint32_t hostLength,
                       uint32_t, uint32_t, uint32_t port) {
  ZebHost* host = currentHost();
  std::shared_ptr<Socket> s = socketOf(host, handleOf(handle));
  if (!s) return ZEB_SOCKET_BAD_HANDLE;
  if (s->fd >= 0) return ZEB_SOCKET_NOT_CONNECTED;
  if (port == 0 || port > 65535 || hostText == nullptr || hostLength == 0) return ZEB_BAD_ARGUMENT;
  std::string name;
  if (sessionTextToUtf8(host, hostText, hostLength, &name) != 0) return ZEB_HOST_NOT_FOUND;
  if (!s->readAhead) {
    if (allocationFails(host)) return ZEB_NO_MEMORY;
    s->readAhead.reset(new (std::nothrow) uint8_t[SOCKET_READ_AHEAD]);
    if (!s->readAhead) return ZEB_NO_MEMORY;
  }
  addrinfo* list = nullptr;
  uint32_t status = resolveAddresses(name, port, &list);
  if (status != 0) return status;
  Clock::time_point deadline = deadlineAfter(ioTimeoutMilliseconds(host));
  // Every address in the resolver's order; the last failure is the answer when none connects.
  for (const addrinfo* address = list; address != nullptr; address = address->ai_next) {
    status = connectOne(*s, address, deadline);
    if (status == 0 || status == ZEB_CONNECT_TIMEOUT) break;
  }
  ::freeaddrinfo(list);
  if (status != 0) return status;
  s->readStart = s->readEnd = 0;
  s->held = 0;
  s->failure = 0;
  return 0;
}

// 443/25 (socket, data, length, flags)
uint32_t sendData(HostRecord*, uint32_t, uint32_t, SocketHandle handle, const void* data, uint32_t length,
                  uint32_t flags) {
  ZebHost* host = currentHost();
  std::shared_ptr<Socket> s = socketOf(host, handleOf(handle));
  if (!s) return ZEB_SOCKET_BAD_HANDLE;
  if (s->fd < 0) return ZEB_SOCKET_NOT_CONNECTED;
  if (data == nullptr && length != 0) return ZEB_BAD_ARGUMENT;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if ((flags & SOCKET_SEND_MORE) != 0 && length <= SOCKET_WRITE_HOLD - s->held) {
    if (!s->hold) {
      s->hold.reset(new (std::nothrow) uint8_t[SOCKET_WRITE_HOLD]);
      if (!s->hold) return sendAll(host, *s, bytes, length, nullptr, 0);   // no room to hold: send now
    }
    if (length > 0) std::memcpy(s->hold.get() + s->held, bytes, length);
    s->held += length;
    return 0;
  }
  uint32_t heldLength = s->held;
  s->held = 0;
  uint32_t status = sendAll(host, *s, heldLength > 0 ? s->hold.get() : nullptr, heldLength, bytes, length);
  if (status != 0) return status;
  // An early answer (the peer refusing an upload, say) shows as the posted event before the next piece.
  if (s->heldBytes() == 0 && s->failure == 0 && (s->event == nullptr || s->event->pending == 0)) {
    uint32_t readStatus = fillReadAhead(*s);
    if (readStatus == 0 || readStatus == ZEB_CONNECTION_LOST || readStatus == ZEB_CONNECTION_RESET)
      post(*s, readStatus == 0 ? 0u : readStatus);
  }
  return 0;
}

// 443/23 (socket, buffer, capacity, received out)
uint32_t receiveData(HostRecord*, uint32_t, uint32_t, SocketHandle handle, void* buffer, uint32_t capacity,
                     uint32_t* receivedOut) {
  if (receivedOut != nullptr) *receivedOut = 0;
  if (receivedOut == nullptr || buffer == nullptr || capacity == 0) return ZEB_BAD_ARGUMENT;
  ZebHost* host = currentHost();
  std::shared_ptr<Socket> s = socketOf(host, handleOf(handle));
  if (!s) return ZEB_SOCKET_BAD_HANDLE;
  if (s->fd < 0) return ZEB_SOCKET_NOT_CONNECTED;
  // Held bytes go first; when the peer is gone by then, an answer it sent before is still received.
  uint32_t status = flushHeld(host, *s);
  if (status != 0 && s->heldBytes() == 0) return status;
  if (s->heldBytes() == 0 && s->failure == 0 && capacity >= DIRECT_RECEIVE) {
    // A large buffer takes the bytes straight from the system, without the copy through the read-ahead;
    // when none are there yet it waits for them and reads them straight too.
    Clock::time_point deadline = deadlineAfter(ioTimeoutMilliseconds(host));
    for (;;) {
      ssize_t n = ::recv(s->fd, buffer, capacity, MSG_DONTWAIT);
      if (n > 0) {
        *receivedOut = static_cast<uint32_t>(n);
        return 0;
      }
      if (n == 0) {
        s->failure = ZEB_CONNECTION_LOST;
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        int ready = pollFor(s->fd, POLLIN, millisecondsLeft(deadline));
        if (ready > 0) continue;
        if (ready < 0) return ZEB_SOCKET_FAILED;
        return ZEB_IO_TIMEOUT;
      } else {
        s->failure = statusOfErrno(errno);
      }
      break;
    }
  }
  status = waitReadable(host, *s, ioTimeoutMilliseconds(host));
  if (status != 0) {
    if (status != ZEB_IO_TIMEOUT) post(*s, status);
    return status;
  }
  uint32_t length = s->heldBytes() < capacity ? s->heldBytes() : capacity;
  std::memcpy(buffer, s->readAhead.get() + s->readStart, length);
  s->readStart += length;
  *receivedOut = length;
  return 0;
}

// 443/4 (socket)
uint32_t closeSocket(HostRecord*, uint32_t, uint32_t, SocketHandle handle) {
  ZebHost* host = currentHost();
  if (host == nullptr || handle == nullptr) return 0;
  std::shared_ptr<Socket> s;
  {
    std::lock_guard<std::mutex> guard(host->socketMutex);
    if (!host->sockets) return ZEB_SOCKET_BAD_HANDLE;
    auto it = host->sockets->sockets.find(handleOf(handle));
    if (it == host->sockets->sockets.end()) return ZEB_SOCKET_BAD_HANDLE;
    s = std::move(it->second);
    host->sockets->sockets.erase(it);
  }
  if (s->event != nullptr && s->event->handle == reinterpret_cast<HostEvent*>(handle)) s->event->handle = nullptr;
  s->event = nullptr;
  return 0;   // the descriptor closes with the last reference
}

// 0/164 (event)
uint32_t resetEvent(HostRecord*, uint32_t, uint32_t, IoEvent* event) {
  if (event == nullptr) return ZEB_BAD_ARGUMENT;
  event->pending = 0;
  event->pendingStatus = 0;
  return 0;
}

// 0/171 (event, milliseconds)
uint32_t waitForEvent(HostRecord*, uint32_t, uint32_t, IoEvent* event, uint32_t milliseconds) {
  if (event == nullptr) return ZEB_BAD_ARGUMENT;
  ZebHost* host = currentHost();
  std::shared_ptr<Socket> s = socketOf(host, reinterpret_cast<uintptr_t>(event->handle));
  if (!s || s->event != event) return ZEB_SOCKET_BAD_HANDLE;
  if (s->fd < 0) return ZEB_SOCKET_NOT_CONNECTED;
  uint32_t status = flushHeld(host, *s);
  if (status != 0 && s->heldBytes() == 0) return status;
  if (event->pending != 0) return event->pendingStatus;
  uint32_t limit = ioTimeoutMilliseconds(host);
  status = waitReadable(host, *s, milliseconds == 0 || milliseconds > limit ? limit : milliseconds);
  post(*s, status);
  return status;
}

// 0/204 (milliseconds)
uint32_t sleepFor(HostRecord*, uint32_t, uint32_t, uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  return 0;
}

}  // namespace

void installSocketServices(ServiceTable& table) {
  table.install<443, 26>(&createSocket);
  table.install<443, 27>(&setSocketOption);
  table.install<443, 24>(&attachEvent);
  table.install<443, 5>(&connectSocket);
  table.install<443, 25>(&sendData);
  table.install<443, 23>(&receiveData);
  table.install<443, 4>(&closeSocket);
  table.install<0, 164>(&resetEvent);
  table.install<0, 171>(&waitForEvent);
  table.install<0, 204>(&sleepFor);
}

}  // namespace zebhost
