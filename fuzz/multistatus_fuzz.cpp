// Fuzzes the WebDAV reader: the first byte picks the request kind and a chunk size, the rest is a response body
// read once whole and once in pieces of that size; both readings must give the same status, session status and
// results, and every block must go back to the pool when the session's state and parser are released. Owns the
// fuzzer's host, its listener (sessions connect when they open) and the results dump it compares.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/tracker/tracker_frame.h"
#include "web/multistatus.h"
#include "web/session.h"
#include "web/web_frame.h"
#include "xml/engine/pxml_frame.h"
#include "zeb/embed.h"
#include "zeb/status.h"
#include "zeb/web.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "multistatus_fuzz: %s %s\n", what, detail.c_str());
  __builtin_trap();
}

struct Fixture {
  ZebHost* host = nullptr;
  ClientInstance* instance = nullptr;
  ClientSession* session = nullptr;
  int callerValue = 0;
  int listener = -1;
};

Fixture* fixture() {
  static Fixture* f = [] {
    auto* f = new Fixture;
    f->listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (f->listener < 0 || bind(f->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(f->listener, 4) != 0 || getsockname(f->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      fail("listener");
    ZebHostOptions options{};
    options.poolDebug = 1;
    if (zebHostCreate(&options, &f->host) != 0) fail("host creation");
    if (zebRegisterBuiltinModule(f->host, "zebhttpu", &webMain) != 0 ||
        zebRegisterBuiltinModule(f->host, "zebpxml", &pxmlMain) != 0 ||
        zebRegisterBuiltinModule(f->host, "zebdtdtd", &dtdtdMain) != 0)
      fail("register modules");
    ZebModule* module = nullptr;
    if (zebLoadModule(f->host, "ZEBHTTPU", &module) != 0) fail("load zebhttpu");
    void (*entry)(void) = nullptr;
    if (zebModuleEntry(module, &entry) != 0) fail("entry");
    if (reinterpret_cast<CreateClientInstanceFn>(entry)(&f->callerValue, &f->instance) != 0) fail("instance");
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/dav/";
    SessionParams params{};
    params.url = url.data();
    params.urlLength = static_cast<uint32_t>(url.size());
    if (f->instance->openSession(f->instance, &params, &f->session) != 0) fail("session");
    if (bindParser(f->session, 0) != 0) fail("bind");   // the parser module stays bound from here on
    releaseMultistatus(f->session);
    return f;
  }();
  return f;
}

std::string dumpList(const NameValueNode* n) {
  std::string out;
  for (; n != nullptr; n = n->next) {
    out += "[" + std::string(n->name, n->nameLength) + "|" + std::to_string(n->bracket);
    for (uint32_t i = 0; i < n->valueCount; ++i)
      out += "|" + std::to_string(n->values[i].quote) + ":" + std::string(n->values[i].text, n->values[i].length);
    out += "]";
  }
  return out;
}

std::string dumpLock(const DavLock* l) {
  std::string out;
  for (; l != nullptr; l = l->next) {
    out += "{" + std::to_string(l->exclusive) + std::to_string(l->write) + std::to_string(l->depth) + " " +
           std::to_string(l->timeoutSeconds);
    if (l->ownerHref != nullptr) out += " o=" + std::string(l->ownerHref, l->ownerHrefLength);
    if (l->lockToken != nullptr) out += " t=" + std::string(l->lockToken, l->lockTokenLength);
    out += "}";
  }
  return out;
}

// The results, the current lock and the statuses of one reading.
std::string readBody(Fixture* f, uint32_t kind, const uint8_t* data, size_t size, size_t chunk) {
  ClientSession* s = f->session;
  clearMultistatus(s);
  uint32_t status = prepareMultistatus(s, nullptr, kind);
  if (status != 0) fail("prepare");
  for (size_t at = 0; status == 0 && at < size; at += chunk) {
    size_t n = size - at < chunk ? size - at : chunk;
    status = feedParser(s, s, data + at, static_cast<uint32_t>(n), 0);
  }
  if (status == 0) status = feedParser(s, s, nullptr, 0, 1);
  releaseChain(s);
  uint32_t session = 0;
  uint32_t finished = finishMultistatus(s, &session);
  if (status == 0) status = finished;
  auto* st = static_cast<MultistatusState*>(s->multistatus);
  std::string out = std::to_string(status) + " " + std::to_string(session) + "\n";
  for (const DavResponse* r = st->results; r != nullptr; r = r->next) {
    out += (r->href != nullptr ? std::string(r->href, r->hrefLength) : "-") + " " + std::to_string(r->status) + " " +
           std::to_string(r->collection) + " " + std::to_string(r->contentLengthKnown) + ":" +
           std::to_string(r->contentLength) + " " +
           (r->contentType != nullptr ? std::string(r->contentType, r->contentTypeLength) : "-") + " " +
           dumpList(r->davProperties) + dumpList(r->otherProperties) + dumpList(r->failedProperties) +
           dumpLock(r->locks) + "\n";
  }
  out += dumpList(st->declarations) + dumpLock(st->currentLock) + dumpLock(st->answerLocks);
  return out;
}

const uint32_t KINDS[] = {REQUEST_PROPFIND, REQUEST_PROPPATCH, REQUEST_LOCK, REQUEST_DELETE};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  Fixture* f = fixture();
  ZebMemoryStats before{};
  zebMemoryStats(f->host, &before);
  uint32_t kind = KINDS[data[0] & 3];
  size_t chunk = 1 + ((data[0] >> 2) & 15);
  std::string whole = readBody(f, kind, data + 1, size - 1, size);
  std::string pieces = readBody(f, kind, data + 1, size - 1, chunk);
  // A limit or running out of memory stops where it happens; any other outcome is the same at every chunking.
  if (whole != pieces) fail("chunked reading differs", "\n" + whole + "\n---\n" + pieces);
  releaseMultistatus(f->session);
  ZebMemoryStats after{};
  zebMemoryStats(f->host, &after);
  if (after.blocks != before.blocks || after.bytes != before.bytes) fail("pool blocks left behind");
  return 0;
}
