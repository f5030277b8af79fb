// The web client's transport against real servers: every plain operation against Apache, nginx, lighttpd and
// rclone, Basic authorization, redirects with absolute and relative Locations, both forward proxies and the
// HTTP/1.0 fallback with spooled uploads. The suite starts the servers it needs from scripts/servers on ports
// of its own and stops them in every outcome; what each server answered is printed as one table at the end.
//
// Owns the suite's environment (servers, host, module), the operation helpers over the public operation
// table, and the interoperability table. The scripted edge cases are tests/unit/web's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "zeb/embed.h"
#include "zeb/status.h"
#include "zeb/web.h"
#include "support/real_servers.h"

namespace {

using realservers::InteropTable;
using realservers::installed;
using realservers::ServerEntry;
using realservers::startAll;
using realservers::closeClientModule;
using realservers::openClientModule;
using realservers::stopAll;

// ---------------------------------------------------------------------------------------------
// The servers: one port each, a block no other suite uses.

constexpr int APACHE_PORT = 18600;
constexpr int NGINX_PORT = 18601;
constexpr int LIGHTTPD_PORT = 18602;
constexpr int RCLONE_PORT = 18603;   // its Basic-auth instance listens on the next port
constexpr int TINYPROXY_PORT = 18605;
constexpr int APROXY_PORT = 18606;

const ServerEntry SERVERS[] = {
    {"apache", "apache2", APACHE_PORT, "htpasswd"},
    {"nginx", "nginx", NGINX_PORT},
    {"lighttpd", "lighttpd", LIGHTTPD_PORT},
    {"rclone", "rclone", RCLONE_PORT},
    {"tinyproxy", "tinyproxy", TINYPROXY_PORT},
    {"apache-proxy", "apache2", APROXY_PORT},
};
constexpr size_t SERVER_COUNT = sizeof SERVERS / sizeof SERVERS[0];

// ---------------------------------------------------------------------------------------------
// The interoperability table: operation x server, what came back.

InteropTable table;

void note(const std::string& operation, const std::string& server, const std::string& outcome) {
  table.note(operation, server, outcome);
}

void printTable() {
  table.print("Interoperability (HTTP status; 'fail' marks an operation that reported the server's refusal)",
              {"apache", "nginx", "lighttpd", "rclone"});
}

// ---------------------------------------------------------------------------------------------
// The environment: servers, one host, the module.

class Servers : public ::testing::Environment {
 public:
  void SetUp() override {
    // A fresh password per run: the servers' htpasswd files and the client read the same one.
    std::random_device random;
    char text[33];
    std::snprintf(text, sizeof text, "zeb-%08x%08x", random(), random());
    password = text;
    setenv("ZEB_TEST_PASSWORD", password.c_str(), 1);
    startAll(SERVERS, SERVER_COUNT, dirs);

    openClientModule(&host, &module, &create);
  }

  void TearDown() override {
    printTable();
    closeClientModule(&host, &module);
    stopAll();
  }

  static std::string password;
  static std::string dirs[SERVER_COUNT];
  static ZebHost* host;
  static ZebModule* module;
  static CreateClientInstanceFn create;
};
std::string Servers::password;
std::string Servers::dirs[SERVER_COUNT];
ZebHost* Servers::host = nullptr;
ZebModule* Servers::module = nullptr;
CreateClientInstanceFn Servers::create = nullptr;

// ---------------------------------------------------------------------------------------------
// The operations, over the public table.

std::string hexStatus(uint32_t status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", status);
  return text;
}

struct Outcome {
  uint32_t status = 0;   // the operation's answer
  uint32_t http = 0;     // the last response's status (0: none came)
  uint32_t allow = 0;
  uint32_t major = 0, minor = 0;
  uint64_t contentLength = 0;
  std::string body;
  // "201", "404 fail", "0x80..." for a failure with no answer.
  std::string text() const {
    if (http == 0) return hexStatus(status);
    std::string t = std::to_string(http);
    if (status == WEB_SERVER_STATUS) t += " fail";
    else if (status != 0) t += " " + hexStatus(status);
    return t;
  }
};

struct Body {
  const std::string* bytes;
  size_t at = 0;
};

uint32_t supply(void* context, ClientSession*, const uint8_t** data, uint32_t* length) {
  auto* b = static_cast<Body*>(context);
  size_t left = b->bytes->size() - b->at;
  if (left == 0) {
    *length = 0;
    return ZEB_END_OF_DATA;
  }
  size_t n = left < *length ? left : *length;
  *data = reinterpret_cast<const uint8_t*>(b->bytes->data() + b->at);
  *length = static_cast<uint32_t>(n);
  b->at += n;
  return 0;
}

uint32_t collect(void* context, ClientSession*, const uint8_t* data, uint32_t length, uint32_t) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), length);
  return 0;
}

std::string randomBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  std::mt19937 random(seed);
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

struct Credentials {
  const char* user = nullptr;
  std::string password;
};

class Client {
 public:
  Client() {
    if (Servers::create != nullptr) Servers::create(this, &instance_);
  }
  ~Client() {
    if (instance_ != nullptr) instance_->destroyInstance(instance_);
  }
  bool ready() const { return instance_ != nullptr; }

  // Opens a session on `url`; on failure the outcome carries the status and the session is null.
  ClientSession* open(const std::string& url, Outcome* outcome, const Credentials& who = {},
                      const std::string& proxy = "") {
    SessionParams params{};
    params.url = url.data();
    params.urlLength = static_cast<uint32_t>(url.size());
    if (!proxy.empty()) {
      params.proxyUrl = proxy.data();
      params.proxyUrlLength = static_cast<uint32_t>(proxy.size());
    }
    if (who.user != nullptr) {
      params.user = who.user;
      params.userLength = static_cast<uint32_t>(std::strlen(who.user));
      params.password = who.password.data();
      params.passwordLength = static_cast<uint32_t>(who.password.size());
    }
    ClientSession* session = nullptr;
    outcome->status = instance_->openSession(instance_, &params, &session);
    return outcome->status == 0 ? session : nullptr;
  }

  void finish(ClientSession* session, Outcome* outcome) {
    ResponseView view{};
    if (instance_->describeResponse(session, &view) == 0) {
      if (outcome->http == 0) outcome->http = view.status;
      outcome->major = view.httpMajor;
      outcome->minor = view.httpMinor;
      outcome->contentLength = view.contentLength;
    }
  }

  Outcome get(const std::string& url, uint32_t kind = REQUEST_GET, const Credentials& who = {},
              const std::string& proxy = "", int times = 1) {
    Outcome o;
    ClientSession* s = open(url, &o, who, proxy);
    if (s == nullptr) return o;
    for (int i = 0; i < times && o.status == 0; ++i) {
      o.body.clear();
      o.status = instance_->getResource(s, kind, &collect, &o.body);
    }
    finish(s, &o);
    instance_->closeSession(s);
    return o;
  }

  // A PUT (or POST) of `bytes`; `announce` gives the length beforehand, else the source decides the end.
  Outcome put(const std::string& url, const std::string& bytes, bool announce = true, uint32_t kind = REQUEST_PUT,
              const Credentials& who = {}, const std::string& proxy = "") {
    Outcome o;
    ClientSession* s = open(url, &o, who, proxy);
    if (s == nullptr) return o;
    Body body{&bytes};
    o.status = instance_->sendResource(s, kind, "application/octet-stream", -1, nullptr, 0,
                                       announce ? bytes.size() : 0, &supply, &body);
    finish(s, &o);
    instance_->closeSession(s);
    return o;
  }

  Outcome simple(const std::string& url, uint32_t kind, const Credentials& who = {}) {
    Outcome o;
    ClientSession* s = open(url, &o, who);
    if (s == nullptr) return o;
    o.status = instance_->simpleRequest(s, kind, &o.http, nullptr);
    finish(s, &o);
    instance_->closeSession(s);
    return o;
  }

  Outcome copy(const std::string& from, const std::string& to, uint32_t kind, bool overwrite, uint32_t depth) {
    Outcome o;
    ClientSession* s = open(from, &o);
    if (s == nullptr) return o;
    o.status = instance_->copyResource(s, kind, overwrite ? 1 : 0, depth, to.data(), static_cast<uint32_t>(to.size()),
                                       &o.http, nullptr);
    finish(s, &o);
    instance_->closeSession(s);
    return o;
  }

  Outcome options(const std::string& url) {
    Outcome o;
    ClientSession* s = open(url, &o);
    if (s == nullptr) return o;
    o.status = instance_->queryOptions(s, &o.http, &o.allow);
    finish(s, &o);
    instance_->closeSession(s);
    return o;
  }

 private:
  ClientInstance* instance_ = nullptr;
};

std::string allowNames(uint32_t allow) {
  static const std::pair<uint32_t, const char*> names[] = {
      {ALLOW_GET, "GET"},       {ALLOW_HEAD, "HEAD"},           {ALLOW_POST, "POST"},   {ALLOW_PUT, "PUT"},
      {ALLOW_DELETE, "DELETE"}, {ALLOW_TRACE, "TRACE"},         {ALLOW_COPY, "COPY"},   {ALLOW_MOVE, "MOVE"},
      {ALLOW_MKCOL, "MKCOL"},   {ALLOW_PROPFIND, "PROPFIND"},   {ALLOW_PROPPATCH, "PROPPATCH"},
      {ALLOW_LOCK, "LOCK"},     {ALLOW_UNLOCK, "UNLOCK"},       {ALLOW_SEARCH, "SEARCH"}, {ALLOW_CONNECT, "CONNECT"}};
  std::string out;
  for (const auto& [bit, name] : names)
    if ((allow & bit) != 0) out += (out.empty() ? "" : " ") + std::string(name);
  return out;
}

bool success(const Outcome& o) { return o.status == 0 && o.http >= 200 && o.http < 300; }

// ---------------------------------------------------------------------------------------------
// Per origin server

struct Origin {
  const char* kind;
  size_t index;          // in SERVERS
  int port;
  int authPort;          // where /auth/ is served
  // The redirects the server's configuration offers: path prefix (mapped to /dav/) and its code.
  std::vector<std::pair<const char*, const char*>> redirects;
  bool idempotentMkcol;  // MKCOL on an existing collection succeeds again
};

const Origin ORIGINS[] = {
    {"apache", 0, APACHE_PORT, APACHE_PORT, {{"/redir/", "302 absolute"}, {"/moved/", "301 absolute"},
                                             {"/temp/", "307 absolute"}}, false},
    {"nginx", 1, NGINX_PORT, NGINX_PORT, {{"/redir/", "302 absolute"}, {"/relredir/", "302 relative"}}, false},
    {"lighttpd", 2, LIGHTTPD_PORT, LIGHTTPD_PORT, {{"/redir/", "302 relative"}}, false},
    {"rclone", 3, RCLONE_PORT, RCLONE_PORT + 1, {}, true},
};

void PrintTo(const Origin& origin, std::ostream* out) { *out << origin.kind; }

class WebServers : public ::testing::TestWithParam<Origin> {
 protected:
  void SetUp() override {
    const Origin& o = GetParam();
    if (!installed(SERVERS[o.index].program)) GTEST_SKIP() << SERVERS[o.index].program << " is not installed";
    ASSERT_FALSE(Servers::dirs[o.index].empty()) << o.kind << " did not start on port " << o.port;
    ASSERT_TRUE(client_.ready()) << "the web client module did not load";
  }
  std::string url(const std::string& path, int port = 0) const {
    return "http://127.0.0.1:" + std::to_string(port != 0 ? port : GetParam().port) + path;
  }
  // Records the outcome in the table and answers it.
  const Outcome& record(const std::string& operation, const Outcome& o) {
    note(operation, GetParam().kind, o.text());
    return o;
  }
  Client client_;
  Outcome last_;
};

// PUT as chunked uploads after Expect: 100-continue, of every size that has its own framing, read back whole;
// HEAD sees the length; an overwrite succeeds.
TEST_P(WebServers, PutGetHeadRoundTripEverySize) {
  const std::string base = url("/dav/up/");
  last_ = record("MKCOL new", client_.simple(base, REQUEST_MKCOL));
  ASSERT_TRUE(success(last_)) << last_.text();
  struct Case {
    const char* name;
    size_t size;
    bool announce;
  } cases[] = {{"empty", 0, true}, {"1 byte", 1, true}, {"100 KiB", 100 << 10, true},
               {"5 MiB", 5 << 20, true}, {"100 KiB, length unknown", 100 << 10, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = randomBytes(c.size, static_cast<uint32_t>(c.size) + (c.announce ? 0 : 1));
    const std::string target = base + "f" + std::to_string(c.size) + (c.announce ? "" : "u") + ".bin";
    last_ = record(std::string("PUT ") + c.name, client_.put(target, bytes, c.announce));
    ASSERT_TRUE(success(last_)) << last_.text();
    last_ = client_.get(target);
    ASSERT_TRUE(success(last_)) << last_.text();
    EXPECT_EQ(last_.body.size(), bytes.size());
    EXPECT_TRUE(last_.body == bytes) << "the body came back changed";
    last_ = client_.simple(target, REQUEST_HEAD);
    EXPECT_TRUE(success(last_)) << last_.text();
    EXPECT_EQ(last_.contentLength, bytes.size());
  }
  note("GET (bytes identical)", GetParam().kind, "200");
  last_ = record("PUT overwrite", client_.put(base + "f1.bin", "again"));
  EXPECT_TRUE(success(last_)) << last_.text();
  EXPECT_EQ(client_.get(base + "f1.bin").body, "again");
  last_ = record("HEAD", client_.simple(base + "f1.bin", REQUEST_HEAD));
  EXPECT_TRUE(success(last_) && last_.body.empty()) << last_.text();
  last_ = record("GET missing", client_.get(base + "missing.bin"));
  EXPECT_EQ(last_.status, WEB_SERVER_STATUS);
  EXPECT_EQ(last_.http, 404u);
}

// COPY and MOVE with both Overwrite values and the depths; DELETE; MKCOL on what exists.
TEST_P(WebServers, CopyMoveDeleteMkcol) {
  const std::string base = url("/dav/cm/");
  ASSERT_TRUE(success(client_.simple(base, REQUEST_MKCOL)));
  ASSERT_TRUE(success(client_.put(base + "a.txt", "alpha")));
  ASSERT_TRUE(success(client_.put(base + "b.txt", "beta")));

  last_ = record("COPY new", client_.copy(base + "a.txt", base + "c.txt", REQUEST_COPY, true, 2));
  EXPECT_TRUE(success(last_)) << last_.text();
  EXPECT_EQ(client_.get(base + "c.txt").body, "alpha");
  last_ = record("COPY Overwrite F onto existing", client_.copy(base + "a.txt", base + "b.txt", REQUEST_COPY, false, 2));
  EXPECT_EQ(last_.status, WEB_SERVER_STATUS) << last_.text();
  EXPECT_EQ(last_.http, 412u);
  EXPECT_EQ(client_.get(base + "b.txt").body, "beta");
  // Onto a file not read since its PUT: lighttpd serves a file it has just served from a cache for about a
  // second, so a GET of b.txt would still show "beta".
  ASSERT_TRUE(success(client_.put(base + "b2.txt", "beta")));
  last_ = record("COPY Overwrite T onto existing", client_.copy(base + "a.txt", base + "b2.txt", REQUEST_COPY, true, 2));
  EXPECT_TRUE(success(last_)) << last_.text();
  EXPECT_EQ(client_.get(base + "b2.txt").body, "alpha");

  last_ = record("MOVE new", client_.copy(base + "c.txt", base + "d.txt", REQUEST_MOVE, true, 2));
  EXPECT_TRUE(success(last_)) << last_.text();
  EXPECT_EQ(client_.get(base + "c.txt").http, 404u);
  ASSERT_TRUE(success(client_.put(base + "e.txt", "epsilon")));
  last_ = record("MOVE Overwrite F onto existing", client_.copy(base + "e.txt", base + "d.txt", REQUEST_MOVE, false, 2));
  EXPECT_EQ(last_.http, 412u) << last_.text();
  last_ = record("MOVE Overwrite T onto existing", client_.copy(base + "e.txt", base + "d.txt", REQUEST_MOVE, true, 2));
  EXPECT_TRUE(success(last_)) << last_.text();
  EXPECT_EQ(client_.get(base + "d.txt").body, "epsilon");

  last_ = record("COPY collection Depth 0", client_.copy(base, url("/dav/cm0/"), REQUEST_COPY, true, 0));
  EXPECT_TRUE(success(last_)) << last_.text();
  last_ = record("COPY collection Depth infinity", client_.copy(base, url("/dav/cmi/"), REQUEST_COPY, true, 2));
  EXPECT_TRUE(success(last_)) << last_.text();
  EXPECT_EQ(client_.get(url("/dav/cmi/a.txt")).body, "alpha");
  last_ = record("MOVE collection", client_.copy(url("/dav/cmi/"), url("/dav/cmm/"), REQUEST_MOVE, true, 2));
  EXPECT_TRUE(success(last_)) << last_.text();
  EXPECT_EQ(client_.get(url("/dav/cmm/d.txt")).body, "epsilon");

  last_ = record("MKCOL existing", client_.simple(base, REQUEST_MKCOL));
  if (GetParam().idempotentMkcol) EXPECT_TRUE(success(last_)) << last_.text();
  else EXPECT_EQ(last_.http, 405u) << last_.text();
  last_ = record("DELETE file", client_.simple(base + "a.txt", REQUEST_DELETE));
  EXPECT_TRUE(success(last_)) << last_.text();
  EXPECT_EQ(client_.get(base + "a.txt").http, 404u);
  last_ = record("DELETE missing", client_.simple(base + "a.txt", REQUEST_DELETE));
  EXPECT_EQ(last_.status, WEB_SERVER_STATUS);
  EXPECT_EQ(last_.http, 404u);
  last_ = record("DELETE collection", client_.simple(url("/dav/cmm/"), REQUEST_DELETE));
  EXPECT_TRUE(success(last_)) << last_.text();
}

// OPTIONS gives the Allow bits; TRACE and POST differ by server: what they answer is recorded, and an
// operation either succeeds or reports the server's status.
TEST_P(WebServers, OptionsTraceAndPost) {
  ASSERT_TRUE(success(client_.put(url("/dav/op.txt"), "options")));
  last_ = client_.options(url("/dav/op.txt"));
  note("OPTIONS (Allow)", GetParam().kind, last_.text() + " " + allowNames(last_.allow));
  ASSERT_TRUE(success(last_)) << last_.text();
  EXPECT_NE(last_.allow & ALLOW_COPY, 0u) << allowNames(last_.allow);
  EXPECT_NE(last_.allow & ALLOW_PROPFIND, 0u) << allowNames(last_.allow);
  EXPECT_NE(last_.allow & ALLOW_DELETE, 0u) << allowNames(last_.allow);

  last_ = record("TRACE", client_.get(url("/dav/op.txt"), REQUEST_TRACE));
  if (last_.status == 0) {
    EXPECT_NE(last_.body.find("TRACE /dav/op.txt HTTP/1.1"), std::string::npos) << last_.body;
  } else {
    EXPECT_EQ(last_.status, WEB_SERVER_STATUS) << last_.text();
    EXPECT_GE(last_.http, 400u);
  }
  last_ = record("POST", client_.put(url("/dav/op.txt"), "posted", true, REQUEST_POST));
  if (last_.status != 0) {
    EXPECT_EQ(last_.status, WEB_SERVER_STATUS) << last_.text();
  }
  // Whatever the server made of the POST, the connection's next answer is its own.
  EXPECT_TRUE(success(client_.simple(url("/dav/op.txt"), REQUEST_HEAD)));
}

TEST_P(WebServers, BasicAuthorization) {
  const Origin& origin = GetParam();
  const std::string target = url("/auth/secret.txt", origin.authPort);
  Credentials good{"zebtest", Servers::password};
  Credentials bad{"zebtest", Servers::password + "x"};
  last_ = record("PUT with good credentials", client_.put(target, "behind the door", true, REQUEST_PUT, good));
  ASSERT_TRUE(success(last_)) << last_.text();
  last_ = record("GET with good credentials", client_.get(target, REQUEST_GET, good));
  EXPECT_TRUE(success(last_)) << last_.text();
  EXPECT_EQ(last_.body, "behind the door");
  last_ = record("GET with a wrong password", client_.get(target, REQUEST_GET, bad));
  EXPECT_EQ(last_.status, WEB_SERVER_STATUS);
  EXPECT_EQ(last_.http, 401u);
  EXPECT_EQ(last_.body, "") << "an error page is not the caller's body";
  last_ = record("GET without credentials", client_.get(target));
  EXPECT_EQ(last_.status, WEB_SERVER_STATUS);
  EXPECT_EQ(last_.http, 401u);
  last_ = record("PUT without credentials", client_.put(target, "intruder"));
  EXPECT_EQ(last_.status, WEB_SERVER_STATUS);
  EXPECT_EQ(last_.http, 401u);
  EXPECT_EQ(client_.get(target, REQUEST_GET, good).body, "behind the door");
}

// GET and HEAD follow each redirect the server offers to the resource under /dav/.
TEST_P(WebServers, Redirects) {
  const Origin& origin = GetParam();
  if (origin.redirects.empty()) GTEST_SKIP() << origin.kind << " is configured with no redirects";
  ASSERT_TRUE(success(client_.put(url("/dav/moved.txt"), "found me")));
  for (const auto& [prefix, what] : origin.redirects) {
    SCOPED_TRACE(prefix);
    last_ = client_.get(url(std::string(prefix) + "moved.txt"));
    note(std::string("GET via ") + what + " redirect", origin.kind, last_.text());
    EXPECT_TRUE(success(last_)) << last_.text();
    EXPECT_EQ(last_.body, "found me");
    last_ = client_.simple(url(std::string(prefix) + "moved.txt"), REQUEST_HEAD);
    EXPECT_TRUE(success(last_)) << last_.text();
  }
  last_ = record("GET endless redirect", client_.get(url("/loop")));
  EXPECT_EQ(last_.status, WEB_REDIRECT_LIMIT) << last_.text();
}

INSTANTIATE_TEST_SUITE_P(Origins, WebServers, ::testing::ValuesIn(ORIGINS),
                         [](const ::testing::TestParamInfo<Origin>& info) { return std::string(info.param.kind); });

// ---------------------------------------------------------------------------------------------
// Proxies and the HTTP/1.0 fallback

class WebPaths : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(client_.ready()) << "the web client module did not load"; }
  static bool up(size_t index) { return !Servers::dirs[index].empty(); }
  Client client_;
  Outcome last_;
};

// GET and PUT through each forward proxy to nginx (Apache when nginx is absent). tinyproxy closes after every
// answer without saying so and forwards the 100 only after the body: the repeated GET on one session and the
// upload's bounded wait meet both.
TEST_F(WebPaths, ThroughBothProxies) {
  size_t origin = up(1) ? 1 : 0;
  if (!up(origin)) GTEST_SKIP() << "neither nginx nor apache is running";
  const std::string target = "http://127.0.0.1:" + std::to_string(SERVERS[origin].port) + "/dav/proxied.bin";
  for (size_t proxy : {size_t{4}, size_t{5}}) {
    SCOPED_TRACE(SERVERS[proxy].kind);
    if (!installed(SERVERS[proxy].program)) {
      std::printf("%s is not installed: skipped\n", SERVERS[proxy].kind);
      continue;
    }
    ASSERT_TRUE(up(proxy)) << SERVERS[proxy].kind << " did not start";
    const std::string via = "http://127.0.0.1:" + std::to_string(SERVERS[proxy].port) + "/";
    const std::string bytes = randomBytes(300 << 10, static_cast<uint32_t>(proxy));
    auto started = std::chrono::steady_clock::now();
    last_ = client_.put(target, bytes, true, REQUEST_PUT, {}, via);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    note(std::string("PUT via ") + SERVERS[proxy].kind, SERVERS[origin].kind, last_.text());
    EXPECT_TRUE(success(last_)) << last_.text();
    EXPECT_LT(seconds, 10.0) << "the upload waited on the proxy";
    last_ = client_.get(target, REQUEST_GET, {}, via, 3);
    note(std::string("GET x3 on one session via ") + SERVERS[proxy].kind, SERVERS[origin].kind, last_.text());
    EXPECT_TRUE(success(last_)) << last_.text();
    EXPECT_TRUE(last_.body == bytes) << "the body came back changed";
  }
}

// Apache's /dav10/ answers as an HTTP/1.0 server: uploads go counted (a body of unknown length is spooled
// first), never chunked, and the answers end with the connection.
TEST_F(WebPaths, Http10FallbackWithSpooling) {
  if (!installed("apache2")) GTEST_SKIP() << "apache2 is not installed";
  ASSERT_TRUE(up(0)) << "apache did not start";
  auto at = [](const std::string& path) { return "http://127.0.0.1:" + std::to_string(APACHE_PORT) + path; };
  struct Case {
    const char* name;
    size_t size;
    bool announce;
  } cases[] = {{"HTTP/1.0 PUT 5 MiB, length known", 5 << 20, true},
               {"HTTP/1.0 PUT 300 KiB, length unknown (spooled)", 300 << 10, false},
               {"HTTP/1.0 PUT empty, length unknown", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = randomBytes(c.size, 10 + static_cast<uint32_t>(c.size));
    const std::string target = at("/dav10/f" + std::to_string(c.size) + ".bin");
    last_ = client_.put(target, bytes, c.announce);
    note(c.name, "apache", last_.text());
    EXPECT_TRUE(success(last_)) << last_.text();
    EXPECT_EQ(last_.major * 10 + last_.minor, 10u) << "not answered as HTTP/1.0";
    last_ = client_.get(target);
    EXPECT_TRUE(success(last_)) << last_.text();
    EXPECT_TRUE(last_.body == bytes) << "the body came back changed: " << last_.body.size() << " bytes";
  }
  last_ = client_.get(at("/dav10/f0.bin"), REQUEST_TRACE);
  note("HTTP/1.0 TRACE (body ends with the connection)", "apache", last_.text());
  EXPECT_TRUE(success(last_)) << last_.text();
  EXPECT_NE(last_.body.find("TRACE /dav10/f0.bin"), std::string::npos) << last_.body;
}

const ::testing::Environment* const servers = ::testing::AddGlobalTestEnvironment(new Servers);

}  // namespace
