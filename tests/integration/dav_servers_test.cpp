// The WebDAV operations against real servers: PROPFIND at depth 0 and 1, PROPPATCH set and remove, LOCK with
// its refresh, a PUT under the lock with its token, UNLOCK, COPY and MOVE of collections and DELETE of a locked
// resource against Apache, nginx, lighttpd and rclone, checked field by field through the public operation
// table; then the tool's dav commands and its shell, driven from a script, against one server. The suite starts
// the servers from scripts/servers on ports of its own (18700 ..) and stops them in every outcome; what each
// server answered is printed as one table at the end.
//
// Owns the suite's environment and its interoperability table; the transport's operations are
// web_servers_test's, the scripted edge cases tests/unit/web's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zeb/embed.h"
#include "zeb/status.h"
#include "zeb/web.h"
#include "support/real_servers.h"
#include "support/tool_run.h"

namespace {

using realservers::InteropTable;
using realservers::installed;
using realservers::ServerEntry;
using realservers::startAll;
using realservers::closeClientModule;
using realservers::openClientModule;
using realservers::stopAll;

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// The servers

struct Origin {
  const char* kind;       // scripts/servers kind
  const char* program;    // the binary whose absence skips the server
  int port;
  bool deadProperties;    // PROPPATCH stores properties (nginx answers 405, rclone 207 with 403 for each)
  uint32_t grantedFor3600;   // the timeout a LOCK asking 3600 s is granted
};

const Origin ORIGINS[] = {
    {"apache", "apache2", 18700, true, 3600},
    {"nginx", "nginx", 18701, false, 600},
    {"lighttpd", "lighttpd", 18702, true, 600},
    {"rclone", "rclone", 18703, false, 3600},   // its Basic-auth instance takes 18704
};
constexpr size_t ORIGIN_COUNT = sizeof ORIGINS / sizeof ORIGINS[0];

// ---------------------------------------------------------------------------------------------
// The interoperability table: operation x server, what came back.

InteropTable table;

void note(const std::string& operation, const std::string& server, const std::string& outcome) {
  table.note(operation, server, outcome);
}

void printTable() {
  std::vector<std::string> columns;
  for (const Origin& o : ORIGINS) columns.push_back(o.kind);
  table.print("WebDAV interoperability (HTTP status; 'fail' marks the server's refusal as reported)", columns);
}

class DavServers : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("ZEB_TEST_PASSWORD", "zeb-dav-suite", 1);   // only /auth/ uses it; this suite never does
    static ServerEntry servers[ORIGIN_COUNT];
    for (size_t i = 0; i < ORIGIN_COUNT; ++i) {
      servers[i] = {ORIGINS[i].kind, ORIGINS[i].program, ORIGINS[i].port, i == 0 ? "htpasswd" : nullptr};
    }
    startAll(servers, ORIGIN_COUNT, dirs);
    openClientModule(&host, &module, &create);
  }

  void TearDown() override {
    printTable();
    closeClientModule(&host, &module);
    stopAll();
  }

  static std::string dirs[ORIGIN_COUNT];
  static ZebHost* host;
  static ZebModule* module;
  static CreateClientInstanceFn create;
};
std::string DavServers::dirs[ORIGIN_COUNT];
ZebHost* DavServers::host = nullptr;
ZebModule* DavServers::module = nullptr;
CreateClientInstanceFn DavServers::create = nullptr;

// ---------------------------------------------------------------------------------------------
// Helpers over the public table

std::string hexStatus(uint32_t status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", status);
  return text;
}

// "207", "405 fail", "0x8014...": what the table shows of an operation.
std::string outcome(uint32_t status, uint32_t http) {
  if (http == 0) return hexStatus(status);
  std::string t = std::to_string(http);
  if (status == WEB_SERVER_STATUS) t += " fail";
  else if (status != 0) t += " " + hexStatus(status);
  return t;
}

// Hrefs differ in percent-encoding between servers (and some are absolute URLs): compared decoded, as paths.
std::string hrefPath(const char* text, uint32_t length) {
  std::string href(text, length), out;
  size_t scheme = href.find("://");
  if (scheme != std::string::npos) href = href.substr(std::min(href.size(), href.find('/', scheme + 3)));
  for (size_t i = 0; i < href.size(); ++i) {
    if (href[i] == '%' && i + 2 < href.size() && isxdigit(static_cast<unsigned char>(href[i + 1])) &&
        isxdigit(static_cast<unsigned char>(href[i + 2]))) {
      out += static_cast<char>(std::stoi(href.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += href[i];
    }
  }
  return out;
}

const DavResponse* findResponse(const DavResponse* r, const std::string& path) {
  for (; r != nullptr; r = r->next)
    if (hrefPath(r->href, r->hrefLength) == path) return r;
  return nullptr;
}

size_t countResponses(const DavResponse* r) {
  size_t n = 0;
  for (; r != nullptr; r = r->next) ++n;
  return n;
}

const std::string ABSENT = "(absent)";   // what propertyValue answers for a property that is not there

std::string propertyValue(const NameValueNode* list, const std::string& name) {
  for (; list != nullptr; list = list->next) {
    if (std::string(list->name, list->nameLength) == name)
      return list->valueCount > 0 ? std::string(list->values[0].text, list->values[0].length) : std::string();
  }
  return ABSENT;
}

// Name/value nodes built by the test (the module reads them, never frees them).
class Nodes {
 public:
  Nodes& add(const std::string& name, const char* value = nullptr) {
    auto node = std::make_unique<NameValueNode>();
    *node = NameValueNode{};
    texts_.push_back(name);
    node->name = texts_.back().c_str();
    node->nameLength = static_cast<uint32_t>(name.size());
    if (value != nullptr) {
      texts_.push_back(value);
      node->valueCount = 1;
      node->values[0].text = texts_.back().c_str();
      node->values[0].length = static_cast<uint32_t>(texts_.back().size());
    }
    if (!nodes_.empty()) nodes_.back()->next = node.get();
    nodes_.push_back(std::move(node));
    return *this;
  }
  NameValueNode* head() { return nodes_.empty() ? nullptr : nodes_.front().get(); }

 private:
  std::list<std::string> texts_;
  std::vector<std::unique_ptr<NameValueNode>> nodes_;
};

uint32_t supply(void* context, ClientSession*, const uint8_t** data, uint32_t* length) {
  auto* text = static_cast<std::string*>(context);
  if (text->empty()) {
    *length = 0;
    return ZEB_END_OF_DATA;
  }
  static thread_local std::string held;
  held.swap(*text);
  text->clear();
  *data = reinterpret_cast<const uint8_t*>(held.data());
  *length = static_cast<uint32_t>(held.size());
  return 0;
}

uint32_t collect(void* context, ClientSession*, const uint8_t* data, uint32_t length, uint32_t) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), length);
  return 0;
}

void PrintTo(const Origin& origin, std::ostream* out) { *out << origin.kind; }

// One instance and one session per test; the session walks the server with setTarget.
class DavServersTest : public ::testing::TestWithParam<Origin> {
 protected:
  void SetUp() override {
    const Origin& o = GetParam();
    size_t index = 0;   // the parameter is a copy: found by its kind
    for (size_t i = 0; i < ORIGIN_COUNT; ++i)
      if (std::strcmp(ORIGINS[i].kind, o.kind) == 0) index = i;
    if (!installed(o.program)) GTEST_SKIP() << o.program << " is not installed";
    ASSERT_FALSE(DavServers::dirs[index].empty()) << o.kind << " did not start on port " << o.port;
    ASSERT_NE(DavServers::create, nullptr) << "the web client module did not load";
    ASSERT_EQ(DavServers::create(this, &ops_), 0u);
    s_ = open(url("/dav/"));
    ASSERT_NE(s_, nullptr);
  }
  void TearDown() override {
    if (s_ != nullptr) ops_->closeSession(s_);
    for (ClientSession* other : others_) ops_->closeSession(other);
    if (ops_ != nullptr) ops_->destroyInstance(ops_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(GetParam().port) + path;
  }
  ClientSession* open(const std::string& to) {
    SessionParams params{};
    params.url = to.data();
    params.urlLength = static_cast<uint32_t>(to.size());
    ClientSession* s = nullptr;
    EXPECT_EQ(ops_->openSession(ops_, &params, &s), 0u) << to;
    return s;
  }
  // A second session of its own, without the lock token of the first.
  ClientSession* stranger(const std::string& path) {
    ClientSession* s = open(url(path));
    if (s != nullptr) others_.push_back(s);
    return s;
  }
  void at(const std::string& path, ClientSession* s = nullptr) {
    std::string to = url(path);
    ASSERT_EQ(ops_->setTarget(s != nullptr ? s : s_, to.data(), static_cast<uint32_t>(to.size())), 0u) << to;
  }
  void record(const std::string& operation, uint32_t status, uint32_t http) {
    note(operation, GetParam().kind, outcome(status, http));
  }
  static bool ok(uint32_t status, uint32_t http) { return status == 0 && http >= 200 && http < 300; }

  uint32_t put(const std::string& path, std::string body, ClientSession* s = nullptr, uint32_t* httpOut = nullptr) {
    at(path, s);
    uint64_t length = body.size();
    uint32_t status = ops_->sendResource(s != nullptr ? s : s_, REQUEST_PUT, "text/plain", -1, nullptr, 0, length,
                                         &supply, &body);
    ResponseView view{};
    ops_->describeResponse(s != nullptr ? s : s_, &view);
    if (httpOut != nullptr) *httpOut = view.status;
    return status;
  }
  uint32_t simple(const std::string& path, uint32_t kind, uint32_t* http, ClientSession* s = nullptr) {
    at(path, s);
    return ops_->simpleRequest(s != nullptr ? s : s_, kind, http, nullptr);
  }
  std::string get(const std::string& path) {
    at(path);
    std::string body;
    uint32_t status = ops_->getResource(s_, REQUEST_GET, &collect, &body);
    return status == 0 ? body : "\x01" + hexStatus(status);
  }
  std::string heldToken() {
    WebText held{};
    EXPECT_EQ(ops_->getLockToken(s_, &held), 0u);
    return held.text != nullptr ? std::string(held.text, held.length) : std::string();
  }

  ClientInstance* ops_ = nullptr;
  ClientSession* s_ = nullptr;
  std::vector<ClientSession*> others_;
};

// PROPFIND at depth 0 gives the collection alone; at depth 1 its members with their sizes, types and dates.
TEST_P(DavServersTest, PropfindDepthZeroAndOne) {
  uint32_t http = 0;
  ASSERT_EQ(simple("/dav/pf/", REQUEST_MKCOL, &http), 0u);
  ASSERT_EQ(put("/dav/pf/a.txt", "alpha"), 0u);
  ASSERT_EQ(simple("/dav/pf/sub/", REQUEST_MKCOL, &http), 0u);

  at("/dav/pf/");
  DavResponse* results = nullptr;
  uint32_t status = ops_->findProperties(s_, 0, 0, nullptr, nullptr, &http, &results);
  record("PROPFIND depth 0 (responses)", status, http);
  ASSERT_EQ(status, 0u) << hexStatus(status);
  EXPECT_EQ(http, 200u);
  ASSERT_EQ(countResponses(results), 1u);
  EXPECT_EQ(hrefPath(results->href, results->hrefLength), "/dav/pf/");
  EXPECT_EQ(results->collection, 1u);
  EXPECT_EQ(results->status, 200u);
  EXPECT_NE(propertyValue(results->davProperties, "getlastmodified"), ABSENT);

  status = ops_->findProperties(s_, 0, 1, nullptr, nullptr, &http, &results);
  record("PROPFIND depth 1", status, http);
  ASSERT_EQ(status, 0u) << hexStatus(status);
  EXPECT_EQ(countResponses(results), 3u);
  const DavResponse* file = findResponse(results, "/dav/pf/a.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->collection, 0u);
  EXPECT_EQ(file->contentLengthKnown, 1u);
  EXPECT_EQ(file->contentLength, 5u);
  EXPECT_EQ(file->status, 200u);
  const DavResponse* sub = findResponse(results, "/dav/pf/sub/");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->collection, 1u);

  // A named property the resource lacks: reported as failed (or left out, as nginx does), never invented.
  at("/dav/pf/a.txt");
  Nodes ns, names;
  ns.add("D", "DAV:").add("z", "urn:x-zeb:");
  names.add("D:getcontentlength").add("z:color");
  status = ops_->findProperties(s_, 0, 0, ns.head(), names.head(), &http, &results);
  record("PROPFIND named, one missing", status, http);
  ASSERT_EQ(status, 0u) << hexStatus(status);
  ASSERT_EQ(countResponses(results), 1u);
  EXPECT_EQ(results->contentLength, 5u);
  EXPECT_EQ(propertyValue(results->otherProperties, "z:color"), ABSENT);
}

// PROPPATCH sets a property that PROPFIND then reads back, and removes it; a server without dead properties
// refuses with its own status, which the operation reports.
TEST_P(DavServersTest, ProppatchSetAndRemove) {
  ASSERT_EQ(put("/dav/pp.txt", "props"), 0u);
  at("/dav/pp.txt");
  Nodes ns, set, remove, named;
  ns.add("z", "urn:x-zeb:");
  set.add("z:color", "dark blue");
  remove.add("z:color");
  named.add("z:color");
  uint32_t http = 0;
  DavResponse* results = nullptr;
  uint32_t status = ops_->patchProperties(s_, 0, ns.head(), set.head(), nullptr, &http, &results);
  record("PROPPATCH set", status, http);
  if (!GetParam().deadProperties) {
    EXPECT_EQ(status, WEB_SERVER_STATUS) << hexStatus(status);
    EXPECT_TRUE(http == 403 || http == 405) << http;
    return;
  }
  ASSERT_EQ(status, 0u) << hexStatus(status);
  status = ops_->findProperties(s_, 0, 0, ns.head(), named.head(), &http, &results);
  ASSERT_EQ(status, 0u) << hexStatus(status);
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(propertyValue(results->otherProperties, "z:color"), "dark blue");

  status = ops_->patchProperties(s_, 0, ns.head(), nullptr, remove.head(), &http, &results);
  record("PROPPATCH remove", status, http);
  ASSERT_EQ(status, 0u) << hexStatus(status);
  status = ops_->findProperties(s_, 0, 0, ns.head(), named.head(), &http, &results);
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(propertyValue(results->otherProperties, "z:color"), ABSENT);
  EXPECT_NE(results->failedProperties, nullptr);
}

// LOCK (with an owner, which one server echoes under an undeclared prefix), its refresh, a PUT that only the
// holder of the token may make, DELETE of the locked resource refused with 423, UNLOCK, and then the DELETE.
TEST_P(DavServersTest, LockRefreshPutUnlockAndDeleteOfALockedResource) {
  ASSERT_EQ(put("/dav/lk.txt", "before"), 0u);
  at("/dav/lk.txt");
  uint32_t http = 0;
  uint32_t timeout = 3600;
  uint32_t status = ops_->lockResource(s_, 1, 1, 0, "zeb", 3, &timeout, &http, nullptr);
  record("LOCK exclusive (granted for 3600 s)", status, http);
  note("LOCK exclusive (granted for 3600 s)", GetParam().kind,
       timeout == DAV_TIMEOUT_INFINITE ? "infinite" : std::to_string(timeout) + " s");
  ASSERT_EQ(status, 0u) << hexStatus(status);
  EXPECT_EQ(http, 200u);
  const std::string token = heldToken();
  note("lock token form", GetParam().kind, token.substr(0, token.find_first_of(":0123456789") + 1) + "...");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(timeout, GetParam().grantedFor3600);

  uint32_t strangerHttp = 0;
  ClientSession* other = stranger("/dav/lk.txt");
  ASSERT_NE(other, nullptr);
  status = put("/dav/lk.txt", "intruder", other, &strangerHttp);
  record("PUT locked, no token", status, strangerHttp);
  EXPECT_EQ(status, WEB_SERVER_STATUS);
  EXPECT_EQ(strangerHttp, 423u);
  status = simple("/dav/lk.txt", REQUEST_DELETE, &strangerHttp, other);
  record("DELETE locked, no token", status, strangerHttp);
  EXPECT_EQ(status, WEB_SERVER_STATUS);
  EXPECT_EQ(strangerHttp, 423u);

  status = put("/dav/lk.txt", "holder", nullptr, &http);
  record("PUT with the token", status, http);
  EXPECT_TRUE(ok(status, http)) << outcome(status, http);

  at("/dav/lk.txt");
  timeout = 600;
  status = ops_->refreshLock(s_, &timeout, &http, nullptr);
  record("LOCK refresh", status, http);
  EXPECT_EQ(status, 0u) << hexStatus(status);
  EXPECT_EQ(heldToken(), token);

  status = ops_->unlockResource(s_, &http, nullptr);
  record("UNLOCK", status, http);
  EXPECT_EQ(status, 0u) << hexStatus(status);
  EXPECT_EQ(http, 204u);
  EXPECT_EQ(heldToken(), "");
  EXPECT_EQ(get("/dav/lk.txt"), "holder");
  status = simple("/dav/lk.txt", REQUEST_DELETE, &strangerHttp, other);
  record("DELETE after UNLOCK", status, strangerHttp);
  EXPECT_TRUE(ok(status, strangerHttp)) << outcome(status, strangerHttp);

  // A shared lock, and an exclusive one asking the longest timeout the request can name (the module sends
  // seconds, never "Infinite"): granted, or refused with the server's status; a granted one is released again.
  ASSERT_EQ(put("/dav/lk2.txt", "shared"), 0u);
  for (bool exclusive : {false, true}) {
    at("/dav/lk2.txt");
    timeout = exclusive ? DAV_TIMEOUT_INFINITE : 60;
    status = ops_->lockResource(s_, exclusive ? 1 : 0, 1, 0, nullptr, 0, &timeout, &http, nullptr);
    const std::string row = exclusive ? "LOCK asking Second-4294967295: granted" : "LOCK shared";
    record(row, status, http);
    if (status == 0 && exclusive)
      note(row, GetParam().kind, timeout == DAV_TIMEOUT_INFINITE ? "infinite" : std::to_string(timeout) + " s");
    EXPECT_TRUE(status == 0 || status == WEB_SERVER_STATUS) << hexStatus(status);
    if (status == 0) {
      EXPECT_FALSE(heldToken().empty());
      EXPECT_EQ(ops_->unlockResource(s_, &http, nullptr), 0u);
    }
  }
}

// COPY of a collection with everything under it, then MOVE of the copy: the members arrive, the source of the
// move is gone.
TEST_P(DavServersTest, CopyAndMoveOfCollections) {
  uint32_t http = 0;
  ASSERT_EQ(simple("/dav/cc/", REQUEST_MKCOL, &http), 0u);
  ASSERT_EQ(simple("/dav/cc/in/", REQUEST_MKCOL, &http), 0u);
  ASSERT_EQ(put("/dav/cc/in/a.txt", "alpha"), 0u);
  const std::string copyTo = url("/dav/cc2/");
  at("/dav/cc/");
  uint32_t status = ops_->copyResource(s_, REQUEST_COPY, 1, 2, copyTo.data(), static_cast<uint32_t>(copyTo.size()),
                                       &http, nullptr);
  record("COPY collection (depth infinity)", status, http);
  ASSERT_TRUE(ok(status, http)) << outcome(status, http);
  EXPECT_EQ(get("/dav/cc2/in/a.txt"), "alpha");

  const std::string moveTo = url("/dav/cc3/");
  at("/dav/cc2/");
  status = ops_->copyResource(s_, REQUEST_MOVE, 1, 2, moveTo.data(), static_cast<uint32_t>(moveTo.size()), &http,
                              nullptr);
  record("MOVE collection", status, http);
  ASSERT_TRUE(ok(status, http)) << outcome(status, http);
  EXPECT_EQ(get("/dav/cc3/in/a.txt"), "alpha");
  at("/dav/cc2/");
  DavResponse* results = nullptr;
  status = ops_->findProperties(s_, 0, 0, nullptr, nullptr, &http, &results);
  EXPECT_EQ(status, WEB_SERVER_STATUS);
  EXPECT_EQ(http, 404u);
  at("/dav/cc3/");
  status = ops_->findProperties(s_, 0, 1, nullptr, nullptr, &http, &results);
  ASSERT_EQ(status, 0u) << hexStatus(status);
  EXPECT_NE(findResponse(results, "/dav/cc3/in/"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Servers, DavServersTest, ::testing::ValuesIn(ORIGINS),
                         [](const ::testing::TestParamInfo<Origin>& info) { return std::string(info.param.kind); });

// ---------------------------------------------------------------------------------------------
// The tool against Apache (the one server here with every operation)

// Standard error apart; standard input from `input`, or empty.
ToolRun zeb(const std::string& arguments, const std::string& input = "") {
  fs::path in = fs::temp_directory_path() / ("zeb-dav-servers-" + std::to_string(getpid()) + ".in");
  std::string command = zebBinary() + " " + arguments;
  if (!input.empty()) {
    std::ofstream(in, std::ios::binary) << input;
    command += " <" + shellQuote(in.string());
  } else {
    command += " </dev/null";
  }
  ToolRun run = runShell(command, false);
  fs::remove(in);
  return run;
}

class DavTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!installed("apache2") || !installed("htpasswd")) GTEST_SKIP() << "apache2 is not installed";
    ASSERT_FALSE(DavServers::dirs[0].empty()) << "apache did not start";
  }
  static std::string url(const std::string& path) { return "http://127.0.0.1:18700" + path; }
};

TEST_F(DavTool, LsPropsSetpropDelpropLockUnlock) {
  ASSERT_EQ(zeb("dav mkcol " + url("/dav/tool/")).exitStatus, 0);
  fs::path local = fs::temp_directory_path() / ("zeb-dav-tool-" + std::to_string(getpid()) + ".txt");
  std::ofstream(local) << "twelve bytes";
  ASSERT_EQ(zeb("dav put " + shellQuote(local.string()) + " " + url("/dav/tool/f.txt")).exitStatus, 0);

  ToolRun ls = zeb("dav ls --json " + url("/dav/tool/"));
  ASSERT_EQ(ls.exitStatus, 0) << ls.err;
  EXPECT_NE(ls.out.find("\"name\": \"f.txt\""), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("\"size\": 12"), std::string::npos) << ls.out;
  ls = zeb("dav ls " + url("/dav/tool/"));
  EXPECT_NE(ls.out.find("-           12  "), std::string::npos) << ls.out;

  ToolRun set = zeb("dav setprop --ns z=urn:x-zeb: " + url("/dav/tool/f.txt") + " 'z:color=dark blue'");
  EXPECT_EQ(set.exitStatus, 0) << set.err;
  ToolRun props = zeb("dav props --ns z=urn:x-zeb: " + url("/dav/tool/f.txt") + " z:color getcontentlength");
  EXPECT_EQ(props.exitStatus, 0) << props.err;
  EXPECT_NE(props.out.find("z:color = dark blue"), std::string::npos) << props.out;
  EXPECT_NE(props.out.find("DAV:getcontentlength = 12"), std::string::npos) << props.out;
  EXPECT_EQ(zeb("dav delprop --ns z=urn:x-zeb: " + url("/dav/tool/f.txt") + " z:color").exitStatus, 0);
  // Only a missing property asked for: the server's 404 for it is shown, and the exit status is 1.
  props = zeb("dav props --ns z=urn:x-zeb: " + url("/dav/tool/f.txt") + " z:color");
  EXPECT_EQ(props.exitStatus, 1);
  EXPECT_NE(props.out.find("z:color (not available)"), std::string::npos) << props.out;
  EXPECT_NE(props.err.find("404 Not Found"), std::string::npos) << props.err;

  ToolRun lock = zeb("dav lock --json --owner zeb " + url("/dav/tool/f.txt"));
  ASSERT_EQ(lock.exitStatus, 0) << lock.err;
  size_t at = lock.out.find("\"token\": \"");
  ASSERT_NE(at, std::string::npos) << lock.out;
  std::string token = lock.out.substr(at + 10, lock.out.find('"', at + 10) - at - 10);
  ToolRun refused = zeb("dav rm " + url("/dav/tool/f.txt"));
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.err.find("423 Locked"), std::string::npos) << refused.err;
  ToolRun withToken = zeb("dav put --lock-token " + shellQuote(token) + " " + shellQuote(local.string()) + " " +
                          url("/dav/tool/f.txt"));
  EXPECT_EQ(withToken.exitStatus, 0) << withToken.err;
  ToolRun unlock = zeb("dav unlock " + url("/dav/tool/f.txt") + " " + shellQuote(token));
  EXPECT_EQ(unlock.exitStatus, 0) << unlock.err;
  EXPECT_EQ(unlock.out, "204 No Content\n");
  EXPECT_EQ(zeb("dav rm " + url("/dav/tool/f.txt")).exitStatus, 0);
  fs::remove(local);
}

// The shell from a script: one session holds the lock across lock, put and unlock; an error line does not end
// the session, and the exit status is the last command's.
TEST_F(DavTool, ShellDrivenFromAScript) {
  fs::path dir = fs::temp_directory_path() / ("zeb-dav-shell-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "up.txt") << "uploaded";
  const std::string script = "mkcol sh\n"
                             "cd sh\n"
                             "pwd\n"
                             "put " + (dir / "up.txt").string() + "\n"
                             "lock up.txt 600\n"
                             "put " + (dir / "up.txt").string() + " up.txt\n"
                             "rm missing.txt\n"
                             "unlock up.txt\n"
                             "cp up.txt copy.txt\n"
                             "mv copy.txt moved.txt\n"
                             "setprop moved.txt z:color=red --ns z=urn:x-zeb:\n"
                             "props moved.txt z:color --ns z=urn:x-zeb:\n"
                             "ls\n"
                             "get moved.txt " + (dir / "down.txt").string() + "\n"
                             "cd ..\n"
                             "rm sh/\n";
  ToolRun run = zeb("dav shell " + url("/dav/"), script);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find(url("/dav/sh/") + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("locked " + url("/dav/sh/up.txt") + ": opaquelocktoken:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("z:color = red"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  moved.txt\n"), std::string::npos) << run.out;
  // The only error is the DELETE of what does not exist, and the session went on past it.
  EXPECT_EQ(run.err, "zeb: DELETE " + url("/dav/sh/missing.txt") +
                         ": the server answered 404 Not Found (status 0x801498F2)\n");
  std::ifstream down(dir / "down.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(down), std::istreambuf_iterator<char>()), "uploaded");

  // The exit status is the last command's: a failing one gives 1, and so does a command that is not known.
  EXPECT_EQ(zeb("dav shell " + url("/dav/"), "ls\nrm nothing-here\n").exitStatus, 1);
  ToolRun unknown = zeb("dav shell " + url("/dav/"), "frobnicate\n");
  EXPECT_EQ(unknown.exitStatus, 1);
  EXPECT_NE(unknown.err.find("frobnicate: no such command"), std::string::npos) << unknown.err;
  EXPECT_EQ(zeb("dav shell " + url("/dav/"), "rm nothing-here\npwd\nquit\n").exitStatus, 0);
  fs::remove_all(dir);
}

const ::testing::Environment* const servers = ::testing::AddGlobalTestEnvironment(new DavServers);

}  // namespace
