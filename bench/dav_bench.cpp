// The WebDAV client's PROPFIND beside neon's property-finding API: one multistatus answer of 50 000 responses
// (bench/dav_documents.h, the document xml_bench parses) served in-process on loopback, turned into records by
// both in alternating rounds. Rates are MB of body and records per second, the median of the rounds; memory is
// the heap the records hold (zebhttpu: its result records, alive until the session's next operation; neon: the
// records its callback builds, as a caller would keep them) beside the body's size.
//
// Owns the in-process server (a fixed 207 answer to every request on a kept connection), the two clients' loops
// and the table. The document generator is dav_documents.h's.
#include <malloc.h>
#include <ne_basic.h>
#include <ne_props.h>
#include <ne_session.h>
#include <ne_socket.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dav_documents.h"
#include "host/tracker/tracker_frame.h"
#include "web/web_frame.h"
#include "xml/engine/pxml_frame.h"
#include "zeb/embed.h"
#include "zeb/status.h"
#include "zeb/web.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "dav_bench: %s\n", what.c_str());
  std::exit(1);
}

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

size_t heapInUse() { return mallinfo2().uordblks; }

// ---- the server: every request (head and Content-Length body) is answered with the same 207

class Server {
 public:
  explicit Server(const std::string& body) {
    answer_ = "HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body;
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      die("server socket");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { acceptLoop(); });
  }
  ~Server() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void acceptLoop() {
    while (!stopping_) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::thread([this, fd] { serve(fd); }).detach();
    }
  }
  void serve(int fd) {
    std::string held;
    char buffer[65536];
    for (;;) {
      size_t end;
      while ((end = held.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          ::close(fd);
          return;
        }
        held.append(buffer, static_cast<size_t>(n));
      }
      size_t bodyLength = 0;
      std::string head = held.substr(0, end);
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (size_t at = head.find("content-length:"); at != std::string::npos)
        bodyLength = std::strtoul(head.c_str() + at + 15, nullptr, 10);
      while (held.size() < end + 4 + bodyLength) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          ::close(fd);
          return;
        }
        held.append(buffer, static_cast<size_t>(n));
      }
      held.erase(0, end + 4 + bodyLength);
      for (size_t sent = 0; sent < answer_.size();) {
        ssize_t n = ::send(fd, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
          ::close(fd);
          return;
        }
        sent += static_cast<size_t>(n);
      }
    }
  }

  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// ---- zebhttpu: findProperties (allprop, depth 1); the records are the module's

struct Zeb {
  ZebHost* host = nullptr;
  ClientInstance* instance = nullptr;
  ClientSession* session = nullptr;

  explicit Zeb(int port) {
    ZebHostOptions options{};
    options.ioTimeoutSeconds = 30;
    if (zebHostCreate(&options, &host) != 0) die("host creation");
    if (zebRegisterBuiltinModule(host, "zebhttpu", &webMain) != 0 ||
        zebRegisterBuiltinModule(host, "zebpxml", &pxmlMain) != 0 ||
        zebRegisterBuiltinModule(host, "zebdtdtd", &dtdtdMain) != 0)
      die("module registration");
    ZebModule* module = nullptr;
    void (*entry)(void) = nullptr;
    if (zebLoadModule(host, "ZEBHTTPU", &module) != 0 || zebModuleEntry(module, &entry) != 0) die("zebhttpu load");
    if (reinterpret_cast<CreateClientInstanceFn>(entry)(this, &instance) != 0) die("client instance");
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/dav/";
    SessionParams params{};
    params.url = url.data();
    params.urlLength = static_cast<uint32_t>(url.size());
    if (instance->openSession(instance, &params, &session) != 0) die("zebhttpu open");
  }
  ~Zeb() {
    instance->closeSession(session);
    instance->destroyInstance(instance);
    zebHostDestroy(host);
  }
  // One PROPFIND; the records stay the session's until its next operation.
  const DavResponse* propfind() {
    uint32_t http = 0;
    DavResponse* results = nullptr;
    uint32_t status = instance->findProperties(session, 0, 1, nullptr, nullptr, &http, &results);
    if (status != 0) die("zebhttpu PROPFIND: status " + std::to_string(status));
    return results;
  }
};

size_t countRecords(const DavResponse* r) {
  size_t n = 0;
  for (; r != nullptr; r = r->next) ++n;
  return n;
}

// The bytes the records occupy: each record, its texts with their NUL, its property nodes with their values. The
// pool's own rounding comes on top; the heap growth of the first answer is shown beside it.
size_t recordBytes(const DavResponse* r) {
  size_t bytes = 0;
  for (; r != nullptr; r = r->next) {
    bytes += sizeof(DavResponse) + r->hrefLength + 1 + (r->contentType != nullptr ? r->contentTypeLength + 1 : 0);
    for (const NameValueNode* list : {r->davProperties, r->otherProperties, r->failedProperties}) {
      for (const NameValueNode* n = list; n != nullptr; n = n->next) {
        bytes += sizeof(NameValueNode) + n->nameLength + 1;
        if (n->valueCount > 1) bytes += (n->valueCount - 1) * sizeof(NameValue);
        for (uint32_t i = 0; i < n->valueCount; ++i) bytes += n->values[i].length + 1;
      }
    }
    for (const DavLock* l = r->locks; l != nullptr; l = l->next) bytes += sizeof(DavLock);
  }
  return bytes;
}

// ---- neon: ne_simple_propfind (allprop, depth 1); each result becomes a record the caller keeps

struct NeonRecord {
  std::string href, modified, type;
  uint64_t contentLength = 0;
  bool collection = false;
  int status = 0;
};

const ne_propname GETCONTENTLENGTH = {"DAV:", "getcontentlength"};
const ne_propname GETLASTMODIFIED = {"DAV:", "getlastmodified"};
const ne_propname GETCONTENTTYPE = {"DAV:", "getcontenttype"};
const ne_propname RESOURCETYPE = {"DAV:", "resourcetype"};

void neonResult(void* userdata, const ne_uri* uri, const ne_prop_result_set* set) {
  auto* records = static_cast<std::vector<NeonRecord>*>(userdata);
  NeonRecord r;
  r.href = uri->path != nullptr ? uri->path : "";
  if (const char* v = ne_propset_value(set, &GETCONTENTLENGTH)) r.contentLength = std::strtoull(v, nullptr, 10);
  if (const char* v = ne_propset_value(set, &GETLASTMODIFIED)) r.modified = v;
  if (const char* v = ne_propset_value(set, &GETCONTENTTYPE)) r.type = v;
  if (const char* v = ne_propset_value(set, &RESOURCETYPE)) r.collection = std::strstr(v, "collection") != nullptr;
  const ne_status* status = ne_propset_status(set, &GETCONTENTLENGTH);
  r.status = status != nullptr ? status->code : 200;
  records->push_back(std::move(r));
}

size_t neonHeldBytes(const std::vector<NeonRecord>& records) {
  size_t bytes = records.capacity() * sizeof(NeonRecord);
  for (const NeonRecord& r : records) {
    for (const std::string* s : {&r.href, &r.modified, &r.type})
      if (s->capacity() > 15) bytes += s->capacity() + 1;   // beyond the short-string buffer
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  int responses = 50000;
  int rounds = 7;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) rounds = 3;
    else if (std::strcmp(argv[i], "--responses") == 0 && i + 1 < argc) responses = std::atoi(argv[++i]);
    else die(std::string("unknown argument ") + argv[i] + " (--quick, --responses N)");
  }
  const std::string body = multistatus(responses);
  const double megabytes = static_cast<double>(body.size()) / 1e6;
  Server server(body);
  ne_sock_init();

  Zeb zeb(server.port());
  ne_session* neon = ne_session_create("http", "127.0.0.1", server.port());
  std::vector<double> zebSeconds, neonSeconds;
  size_t zebRecords = 0, neonRecords = 0, zebHeld = 0, neonHeld = 0;
  size_t firstGrowth = 0;   // the heap the first answer took (its records, the parser module, the buffers)
  for (int round = 0; round < rounds + 1; ++round) {   // the first round warms both and is not counted
    size_t before = heapInUse();
    Clock::time_point start = Clock::now();
    const DavResponse* records = zeb.propfind();
    double zebTime = seconds(start);
    if (round == 0) firstGrowth = heapInUse() > before ? heapInUse() - before : 0;
    zebHeld = recordBytes(records);
    zebRecords = countRecords(records);

    std::vector<NeonRecord> kept;
    start = Clock::now();
    if (ne_simple_propfind(neon, "/dav/", NE_DEPTH_ONE, nullptr, &neonResult, &kept) != NE_OK)
      die(std::string("neon PROPFIND: ") + ne_get_error(neon));
    double neonTime = seconds(start);
    neonRecords = kept.size();
    neonHeld = neonHeldBytes(kept);
    if (round > 0) {
      zebSeconds.push_back(zebTime);
      neonSeconds.push_back(neonTime);
    }
  }
  ne_session_destroy(neon);
  if (zebRecords != static_cast<size_t>(responses) || neonRecords != static_cast<size_t>(responses))
    die("record counts differ: zebhttpu " + std::to_string(zebRecords) + ", neon " + std::to_string(neonRecords));

  double zebTime = median(zebSeconds), neonTime = median(neonSeconds);
  std::printf("PROPFIND of %d responses (%.1f MB body), median of %d rounds, in-process server on loopback\n",
              responses, megabytes, rounds);
  std::printf("| client | MB/s | records/s | records held | held / body | ratio to neon | goal (>= neon) |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  std::printf("| zebhttpu findProperties | %.1f | %.0f | %.1f MB | %.2f | %.2f | %s |\n", megabytes / zebTime,
              responses / zebTime, static_cast<double>(zebHeld) / 1e6, static_cast<double>(zebHeld) / body.size(),
              neonTime / zebTime, zebTime <= neonTime ? "met" : "NOT met");
  std::printf("| neon ne_simple_propfind | %.1f | %.0f | %.1f MB | %.2f | 1.00 | - |\n", megabytes / neonTime,
              responses / neonTime, static_cast<double>(neonHeld) / 1e6, static_cast<double>(neonHeld) / body.size());
  std::printf("zebhttpu heap growth over its first answer (records, parser module, buffers): %.1f MB\n",
              static_cast<double>(firstGrowth) / 1e6);
  return 0;
}
