// Fuzzes the web client's response reader (status line, headers, chunked decoding, framing, redirects, the
// upload's interim answers) through the operations, fed by a fake socket layer: the socket services of a copy
// of the module's host record serve the fuzz input as the server's bytes. Every operation must end with a
// defined status, hand its body in order and end it with exactly one last call when it succeeds, never deliver
// more bytes than the server sent, and leave no pool block once the instance is gone.
//
// Input: byte 0 picks two operations run one after the other on one session; byte 1 seeds the sizes the fake
// receives hand out (1 byte up to the whole capacity); the rest is the server's side, one connection per piece
// between "\n~~\n" separators. A connection ends (the peer closes) at the end of its piece; a connect beyond the
// last piece is refused. Owns the fake sockets and the fuzzer's host.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "web/web_frame.h"
#include "zeb/embed.h"
#include "zeb/host.h"
#include "zeb/status.h"
#include "zeb/web.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "response_fuzz: %s %s\n", what, detail.c_str());
  __builtin_trap();
}

// ---------------------------------------------------------------------------------------------
// The fake peer

struct Peer {
  std::vector<std::string_view> connections;   // the server's bytes, one entry per connection
  size_t next = 0;                             // the connection the next connect takes
  std::string_view current;                    // what is left of the open connection's bytes
  bool open = false;
  uint32_t seed = 1;
  IoEvent* event = nullptr;
  uint64_t served = 0;                         // bytes handed to the client over all connections
};
Peer peer;

SocketHandle const FAKE_SOCKET = reinterpret_cast<SocketHandle>(0x5EC7);

uint32_t nextSize(uint32_t capacity) {
  peer.seed = peer.seed * 1103515245u + 12345u;
  uint32_t pick = (peer.seed >> 16) & 7;
  // Mostly small and odd cuts, sometimes whole: a head split anywhere, a body in arbitrary pieces.
  uint32_t size = pick < 3 ? 1 + (peer.seed >> 20) % 3 : pick < 6 ? 1 + (peer.seed >> 20) % 64 : capacity;
  return size < capacity ? size : capacity;
}

uint32_t fakeCreate(HostRecord*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uintptr_t, SocketHandle* out) {
  *out = FAKE_SOCKET;
  return 0;
}
uint32_t fakeOption(HostRecord*, uint32_t, uint32_t, SocketHandle, uint32_t, uint32_t) { return 0; }
uint32_t fakeAttach(HostRecord*, uint32_t, uint32_t, SocketHandle socket, IoEvent* event) {
  if (socket != FAKE_SOCKET || event == nullptr) fail("attach of an unknown socket");
  peer.event = event;
  event->handle = reinterpret_cast<HostEvent*>(socket);
  return 0;
}
uint32_t fakeConnect(HostRecord*, uint32_t, uint32_t, SocketHandle socket, const char*, uint32_t, uint32_t, uint32_t,
                     uint32_t) {
  if (socket != FAKE_SOCKET) fail("connect of an unknown socket");
  if (peer.open) fail("connect of a connected socket");
  if (peer.next >= peer.connections.size()) return ZEB_CONNECTION_REFUSED;
  peer.current = peer.connections[peer.next++];
  peer.open = true;
  return 0;
}
uint32_t fakeSend(HostRecord*, uint32_t, uint32_t, SocketHandle socket, const void* data, uint32_t length, uint32_t) {
  if (socket != FAKE_SOCKET || !peer.open) fail("send on a closed socket");
  if (data == nullptr && length != 0) fail("send of no bytes");
  return 0;
}
uint32_t fakeReceive(HostRecord*, uint32_t, uint32_t, SocketHandle socket, void* buffer, uint32_t capacity,
                     uint32_t* received) {
  if (socket != FAKE_SOCKET || !peer.open) fail("receive on a closed socket");
  if (buffer == nullptr || capacity == 0) fail("receive into no room");
  *received = 0;
  if (peer.current.empty()) return ZEB_CONNECTION_LOST;   // the peer closed
  uint32_t n = nextSize(capacity);
  if (n > peer.current.size()) n = static_cast<uint32_t>(peer.current.size());
  std::memcpy(buffer, peer.current.data(), n);
  peer.current.remove_prefix(n);
  peer.served += n;
  *received = n;
  return 0;
}
uint32_t fakeClose(HostRecord*, uint32_t, uint32_t, SocketHandle socket) {
  if (socket == nullptr) return 0;
  if (socket != FAKE_SOCKET) fail("close of an unknown socket");
  peer.open = false;
  peer.current = {};
  if (peer.event != nullptr) peer.event->handle = nullptr;
  peer.event = nullptr;
  return 0;
}
// Bytes are there at once or never: the wait for an interim answer costs nothing.
uint32_t fakeWait(HostRecord*, uint32_t, uint32_t, IoEvent* event, uint32_t) {
  if (event == nullptr || !peer.open) return ZEB_SOCKET_BAD_HANDLE;
  uint32_t status = peer.current.empty() ? ZEB_CONNECTION_LOST : 0;
  event->pending = 1;
  event->pendingStatus = status;
  return status;
}
uint32_t fakeSleep(HostRecord*, uint32_t, uint32_t, uint32_t) { return 0; }

// ---------------------------------------------------------------------------------------------
// The host, with the module's record replaced by one whose socket services are the fake ones

struct Fixture {
  ZebHost* host = nullptr;
  CreateClientInstanceFn create = nullptr;
};

HostRecord stub{};
std::vector<HostVector> vectors;
std::vector<void (*)()> entries0, entries443;

template <class Fn>
void put(std::vector<void (*)()>& entries, uint32_t number, Fn fn) {
  if (entries.size() <= number) entries.resize(number + 1);
  entries[number] = reinterpret_cast<void (*)()>(fn);
}

const ModuleImageInfo* fakeMain(HostRecord* real, uint32_t value) noexcept {
  stub = *real;
  vectors.assign(real->vectors, real->vectors + HOST_VECTOR_COUNT);
  entries0.assign(real->vectors[0].entries, real->vectors[0].entries + real->vectors[0].count);
  entries443.assign(real->vectors[443].entries, real->vectors[443].entries + real->vectors[443].count);
  put(entries443, 26, &fakeCreate);
  put(entries443, 27, &fakeOption);
  put(entries443, 24, &fakeAttach);
  put(entries443, 5, &fakeConnect);
  put(entries443, 25, &fakeSend);
  put(entries443, 23, &fakeReceive);
  put(entries443, 4, &fakeClose);
  put(entries0, 171, &fakeWait);
  put(entries0, 204, &fakeSleep);
  vectors[0] = HostVector{static_cast<uint32_t>(entries0.size()), entries0.data()};
  vectors[443] = HostVector{static_cast<uint32_t>(entries443.size()), entries443.data()};
  stub.vectors = vectors.data();
  return webMain(&stub, value);
}

// RESPONSE_FUZZ_TRACE=1 shows the exchange of a reproduced input on standard error.
void traceSink(void*, const char* text, size_t length) {
  static const bool show = std::getenv("RESPONSE_FUZZ_TRACE") != nullptr;
  if (show) std::fprintf(stderr, "%.*s\n", static_cast<int>(length), text);
}

Fixture* fixture() {
  static Fixture* f = [] {
    auto* f = new Fixture;
    ZebHostOptions options{};
    options.poolDebug = 1;
    options.traceSink = &traceSink;
    if (zebHostCreate(&options, &f->host) != 0) fail("host creation");
    if (zebRegisterBuiltinModule(f->host, "zebhttpu", &fakeMain) != 0) fail("register zebhttpu");
    ZebModule* module = nullptr;
    if (zebLoadModule(f->host, "ZEBHTTPU", &module) != 0) fail("load zebhttpu");
    void (*entry)(void) = nullptr;
    if (zebModuleEntry(module, &entry) != 0) fail("module entry");
    f->create = reinterpret_cast<CreateClientInstanceFn>(entry);
    return f;
  }();
  return f;
}

// ---------------------------------------------------------------------------------------------
// The operations

struct Received {
  uint64_t bytes = 0;
  int lastCalls = 0;
};

uint32_t receive(void* context, ClientSession*, const uint8_t* data, uint32_t length, uint32_t last) {
  auto* r = static_cast<Received*>(context);
  if (r->lastCalls != 0) fail("a body piece after the last one");
  if (length > 0 && data == nullptr) fail("a body piece without bytes");
  if (length > 0) {
    volatile uint8_t touch = data[0] ^ data[length - 1];   // the bytes must be readable
    (void)touch;
  }
  r->bytes += length;
  if (last != 0) ++r->lastCalls;
  return 0;
}

struct Source {
  uint32_t left;
};
uint32_t source(void* context, ClientSession*, const uint8_t** data, uint32_t* length) {
  static const uint8_t bytes[64] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde";
  auto* s = static_cast<Source*>(context);
  if (s->left == 0) {
    *length = 0;
    return ZEB_END_OF_DATA;
  }
  uint32_t n = s->left < sizeof bytes ? s->left : static_cast<uint32_t>(sizeof bytes);
  if (n > *length) n = *length;
  *data = bytes;
  *length = n;
  s->left -= n;
  return 0;
}

void runOperation(ClientInstance* instance, ClientSession* session, uint32_t which) {
  uint32_t status = 0;
  uint32_t http = 0;
  uint32_t allow = 0;
  switch (which & 7) {
    case 0:
    case 1: {
      Received r;
      uint64_t before = peer.served;
      status = instance->getResource(session, (which & 7) == 0 ? REQUEST_GET : REQUEST_TRACE, &receive, &r);
      if (r.bytes > peer.served - before) fail("more body than the server sent");
      if (status == 0 && r.lastCalls != 1) fail("a successful body without exactly one last call");
      break;
    }
    case 2:
      status = instance->simpleRequest(session, REQUEST_HEAD, &http, nullptr);
      break;
    case 3:
      status = instance->simpleRequest(session, REQUEST_DELETE, &http, nullptr);
      break;
    case 4:
      status = instance->queryOptions(session, &http, &allow);
      break;
    case 5: {
      static const char destination[] = "http://127.0.0.1:8080/b";
      status = instance->copyResource(session, REQUEST_MOVE, 1, 2, destination, sizeof destination - 1, &http, nullptr);
      break;
    }
    case 6: {   // a counted upload
      Source s{100};
      status = instance->sendResource(session, REQUEST_PUT, "text/plain", -1, nullptr, 0, 100, &source, &s);
      break;
    }
    default: {   // an upload whose length the source decides
      Source s{300};
      status = instance->sendResource(session, REQUEST_POST, nullptr, 0, nullptr, 0, 0, &source, &s);
      break;
    }
  }
  if (status == 0) {
    ResponseView view{};
    if (instance->describeResponse(session, &view) != 0) fail("no description of a response that succeeded");
    if (view.status < 200 || view.status > 299) fail("success with status", std::to_string(view.status));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 16) return 0;
  Fixture* f = fixture();
  peer = Peer{};
  peer.seed = data[1] + 1u;
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  static constexpr std::string_view SEPARATOR = "\n~~\n";
  for (;;) {
    size_t cut = rest.find(SEPARATOR);
    peer.connections.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + SEPARATOR.size());
  }

  ZebMemoryStats before{};
  zebMemoryStats(f->host, &before);
  ClientInstance* instance = nullptr;
  int caller = 0;
  if (f->create(&caller, &instance) != 0) fail("instance creation");
  SessionParams params{};
  static const char url[] = "http://127.0.0.1:8080/a/b?q";
  params.url = url;
  params.urlLength = sizeof url - 1;
  params.trace = 1;
  ClientSession* session = nullptr;
  if (instance->openSession(instance, &params, &session) == 0) {
    runOperation(instance, session, data[0]);
    runOperation(instance, session, data[0] >> 3);
    if ((data[0] & 0xC0) != 0) instance->closeSession(session);   // else destroyInstance closes it
  }
  if (instance->destroyInstance(instance) != 0) fail("instance destruction");
  if (peer.open) fail("a connection left open after the instance is gone");
  ZebMemoryStats after{};
  zebMemoryStats(f->host, &after);
  if (after.blocks != before.blocks || after.bytes != before.bytes || after.pools != before.pools)
    fail("pool blocks left behind");
  return 0;
}
