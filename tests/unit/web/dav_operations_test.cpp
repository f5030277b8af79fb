// The WebDAV operations against the scripted server: the case files tests/fixtures/http/dav_*.txt (exact
// requests with their bodies, the status and 423 rules, lock take-over, the If header, the 207 path of the
// transport's operations), the lock-token entries, and the out-of-memory sweep over PROPFIND, PROPPATCH and LOCK.
#include <algorithm>

#include "support/oom_sweep.h"
#include "unit/web/dav_fixture.h"
#include "unit/web/web_fixture.h"
#include "web/dav_operations.h"

namespace {

using zebtest::Script;
using zebtest::ScriptedServer;

// The web client with the parser module and the tracker service built in; the memory baseline is taken once the
// parser module has been loaded and released, so that it holds what the tracker keeps for its life.
class DavOperationsTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    ASSERT_EQ(zebRegisterBuiltinModule(host_, "zebpxml", &pxmlMain), 0u);
    ASSERT_EQ(zebRegisterBuiltinModule(host_, "zebdtdtd", &dtdtdMain), 0u);
    {
      ScriptedServer idle(Script::parse(""));
      ClientSession* s = open(idle.url("/"));
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(bindParser(s, 0), 0u);
      instance_->closeSession(s);
    }
    ASSERT_EQ(instance_->destroyInstance(instance_), 0u);
    before_ = memory();
    ASSERT_EQ(create_(&callerValue_, &instance_), 0u);
  }

  void TearDown() override {
    for (NameValueNode* l : lists_) freeNameValueList(l, instance_->pool);
    lists_.clear();
    WebTest::TearDown();
  }

  NameValueNode* list(const std::string& text) {
    if (text.empty()) return nullptr;
    NameValueNode* head = nullptr;
    uint32_t length = static_cast<uint32_t>(text.size());
    EXPECT_EQ(parseNameValueText(&head, text.data(), &length, NAME_VALUE_PARSED, instance_->pool), 0u) << text;
    lists_.push_back(head);
    return head;
  }

  std::string heldToken(ClientSession* s) {
    WebText held{};
    EXPECT_EQ(instance_->getLockToken(s, &held), 0u);
    return held.text != nullptr ? std::string(held.text, held.length) : std::string();
  }

  // One operation of a case file's client section (prefix "" or "then-").
  void runCaseOperation(ScriptedServer& server, ClientSession* s, const std::string& prefix) {
    auto value = [&](const std::string& key) { return server.clientValue(prefix + key); };
    std::string op = value("operation");
    SCOPED_TRACE(prefix + op);
    if (!value("token").empty()) {
      std::string token = value("token");
      ASSERT_EQ(instance_->setLockToken(s, token.data(), static_cast<uint32_t>(token.size())), 0u);
    }
    uint32_t depth = value("depth") == "0" ? 0 : value("depth") == "1" ? 1 : 2;
    uint32_t timeout = value("timeout").empty() ? 0 : static_cast<uint32_t>(std::stoul(value("timeout")));
    uint32_t status = 0;
    uint32_t http = 0;
    DavResponse* results = nullptr;
    if (op == "PROPFIND") {
      status = instance_->findProperties(s, 0, depth, list(value("namespaces")), list(value("properties")), &http,
                                         &results);
    } else if (op == "PROPPATCH") {
      status = instance_->patchProperties(s, depth, list(value("namespaces")), list(value("set")),
                                          list(value("remove")), &http, &results);
    } else if (op == "LOCK") {
      status = instance_->lockResource(s, 1, 1, 0, "zeb", 3, &timeout, &http, &results);
    } else if (op == "REFRESH") {
      status = instance_->refreshLock(s, &timeout, &http, &results);
    } else if (op == "UNLOCK") {
      status = instance_->unlockResource(s, &http, &results);
    } else if (op == "DELETE" || op == "MKCOL") {
      status = instance_->simpleRequest(s, op == "DELETE" ? REQUEST_DELETE : REQUEST_MKCOL, &http, &results);
    } else if (op == "COPY" || op == "MOVE") {
      std::string to = value("destination");
      status = instance_->copyResource(s, op == "COPY" ? REQUEST_COPY : REQUEST_MOVE, 1, depth, to.data(),
                                       static_cast<uint32_t>(to.size()), &http, &results);
    } else if (op == "PUT") {
      Source source{value("body")};
      status = put(s, &source);
      results = sessionResults(s);
      http = static_cast<MultistatusState*>(s->multistatus) != nullptr && results != nullptr
                 ? static_cast<MultistatusState*>(s->multistatus)->sessionStatus
                 : s->response.status;
    } else {
      FAIL() << "operation " << op << " is not known to the runner";
    }
    std::string result = value("result").empty() ? "ok" : value("result");
    uint32_t want = result == "ok"             ? 0u
                    : result == "http-failure" ? WEB_SERVER_STATUS
                    : result == "no-token"     ? WEB_NO_LOCK_TOKEN
                                               : ZEB_CONNECTION_CLOSED;
    EXPECT_EQ(status, want) << std::hex << status;
    if (!value("status").empty()) {
      EXPECT_EQ(std::to_string(http), value("status"));
    }
    if (!value("granted").empty()) {
      EXPECT_EQ(timeout == DAV_TIMEOUT_INFINITE ? std::string("infinite") : std::to_string(timeout), value("granted"));
    }
    if (!value("results").empty()) {
      EXPECT_EQ(dumpResults(results), value("results"));
    }
    if (server.clientValue(prefix + "held", "\x01") != "\x01") {
      EXPECT_EQ(heldToken(s), value("held"));
    }
  }

  std::vector<NameValueNode*> lists_;
};

TEST_F(DavOperationsTest, CaseFiles) {
  const char* names[] = {"dav_lock_201_short_token",      "dav_lock_infinite_unlock",   "dav_refresh_423_retried",
                         "dav_refresh_failure_keeps_token", "dav_put_207_locked",       "dav_proppatch_204",
                         "dav_propfind_423_three_times",  "dav_propfind_depth1_chunked", "dav_propfind_no_status",
                         "dav_lock_without_token",        "dav_delete_copy_207",
                         "dav_lock_owner_unparsed_header_token", "dav_refresh_owner_unparsed"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ScriptedServer server(Script::load(name));
    ClientSession* s = open(server.clientValue("url"));
    ASSERT_NE(s, nullptr);
    runCaseOperation(server, s, "");
    if (!server.clientValue("then-operation").empty()) {
      retarget(s, server.clientValue("then-url"));
      runCaseOperation(server, s, "then-");
    }
    EXPECT_TRUE(server.wait()) << server.report();
    EXPECT_TRUE(server.failures().empty()) << server.report();
    instance_->closeSession(s);
    for (NameValueNode* l : lists_) freeNameValueList(l, instance_->pool);
    lists_.clear();
  }
}

// The If header is sent with every request but LOCK, its refresh and UNLOCK, and its token is whatever the
// caller set: never cut, never prefixed.
TEST_F(DavOperationsTest, IfHeaderCarriesTheWholeTokenOnEveryOtherRequest) {
  const std::string token = "opaquelocktoken:e71d4fae-5dec-22d6-fea5-00a0c91e6be4";
  const std::string ifLine = "If: <http://127.0.0.1:{port}/dav/f.txt> (<" + token + ">)\n";
  ScriptedServer server(Script::parse(
      ">>> expect\nGET /dav/f.txt HTTP/1.1\n" + common("", "127.0.0.1:{port}", ifLine) +
      "<<< send\nHTTP/1.1 200 OK\nContent-Length: 2\n\nok\\\n"
      ">>> expect\nMKCOL /dav/f.txt HTTP/1.1\n" + common("", "127.0.0.1:{port}", ifLine) +
      "<<< send\nHTTP/1.1 201 Created\nContent-Length: 0\n\n"
      ">>> expect\nUNLOCK /dav/f.txt HTTP/1.1\nLock-Token: <" + token + ">\n" + common() +
      "<<< send\nHTTP/1.1 204 No Content\n\n"
      ">>> expect\nDELETE /dav/f.txt HTTP/1.1\n" + common() + "<<< send\nHTTP/1.1 204 No Content\n\n"));
  ClientSession* s = open(server.url("/dav/f.txt#part"));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(instance_->setLockToken(s, token.data(), static_cast<uint32_t>(token.size())), 0u);
  Received r;
  EXPECT_EQ(get(s, &r), 0u);
  uint32_t http = 0;
  EXPECT_EQ(instance_->simpleRequest(s, REQUEST_MKCOL, &http, nullptr), 0u);
  EXPECT_EQ(instance_->unlockResource(s, &http, nullptr), 0u);
  EXPECT_EQ(heldToken(s), "");
  EXPECT_EQ(instance_->simpleRequest(s, REQUEST_DELETE, &http, nullptr), 0u);   // no token: no If header
  EXPECT_TRUE(server.wait()) << server.report();
  EXPECT_TRUE(server.ok()) << server.report();
  // Without a token there is nothing to refresh or release, and nothing is sent.
  uint32_t timeout = 60;
  EXPECT_EQ(instance_->refreshLock(s, &timeout, &http, nullptr), WEB_NO_LOCK_TOKEN);
  EXPECT_EQ(instance_->unlockResource(s, &http, nullptr), WEB_NO_LOCK_TOKEN);
  EXPECT_EQ(instance_->setLockToken(s, nullptr, 3), ZEB_BAD_ARGUMENT);
  instance_->closeSession(s);
}

// setTarget walks a server the way the tool's shell does: each URL resolved against the current one, on the same
// connection, and a URL that is no http one refused with the session left where it was.
TEST_F(DavOperationsTest, SetTargetResolvesAgainstTheCurrentUrlOnOneConnection) {
  ScriptedServer server(Script::parse(
      ">>> expect\nMKCOL /dav/a/b/ HTTP/1.1\n" + common() + "<<< send\nHTTP/1.1 201 Created\nContent-Length: 0\n\n"
      ">>> expect\nDELETE /dav/c%20d HTTP/1.1\n" + common() + "<<< send\nHTTP/1.1 204 No Content\n\n"
      ">>> expect\nDELETE /dav/c%20d HTTP/1.1\n" + common() + "<<< send\nHTTP/1.1 204 No Content\n\n"));
  ClientSession* s = open(server.url("/dav/a/"));
  ASSERT_NE(s, nullptr);
  auto to = [&](const std::string& url) {
    return instance_->setTarget(s, url.data(), static_cast<uint32_t>(url.size()));
  };
  uint32_t http = 0;
  EXPECT_EQ(to("b/"), 0u);
  EXPECT_EQ(instance_->simpleRequest(s, REQUEST_MKCOL, &http, nullptr), 0u);
  EXPECT_EQ(to("../../c%20d"), 0u);
  EXPECT_EQ(instance_->simpleRequest(s, REQUEST_DELETE, &http, nullptr), 0u);
  EXPECT_EQ(to("ftp://127.0.0.1/x"), WEB_URL_NOT_HTTP);
  EXPECT_EQ(instance_->simpleRequest(s, REQUEST_DELETE, &http, nullptr), 0u);
  EXPECT_EQ(http, 204u);
  EXPECT_TRUE(server.wait()) << server.report();
  EXPECT_TRUE(server.ok()) << server.report();
  EXPECT_EQ(server.connectionCount(), 1u);
  instance_->closeSession(s);
}

// A PROPFIND of named properties with the caller's namespaces: the body names them, the answer's properties come
// back under the caller's prefixes; a name the parser refuses stops the request before anything is sent.
TEST_F(DavOperationsTest, PropfindOfNamedPropertiesAndRefusedNames) {
  const std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind xmlns:D=\"DAV:\" "
                           "xmlns:z=\"urn:x-zeb:\"><D:prop><D:getetag/><z:color/></D:prop></D:propfind>";
  const std::string answer =
      "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\" xmlns:q=\"urn:x-zeb:\"><D:response>"
      "<D:href>/dav/f</D:href><D:propstat><D:prop><D:getetag>\"e1\"</D:getetag><q:color>(red, \"dark blue\")"
      "</q:color></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
  ScriptedServer server(Script::parse(
      ">>> expect\nPROPFIND /dav/f HTTP/1.1\nContent-Length: " + std::to_string(body.size()) +
      "\nContent-Type: text/xml; charset=\"utf-8\"\nDepth: 0\n" + common() + body + "\\\n" +
      "<<< send\nHTTP/1.1 207 Multi-Status\nContent-Length: " + std::to_string(answer.size()) + "\n\n" + answer +
      "\\\n"));
  ClientSession* s = open(server.url("/dav/f"));
  ASSERT_NE(s, nullptr);
  uint32_t http = 0;
  DavResponse* results = nullptr;
  EXPECT_EQ(instance_->findProperties(s, 1, 0, list("D=\"DAV:\" z=\"urn:x-zeb:\""), list("D:getetag z:color"), &http, &results),
            0u);
  EXPECT_EQ(http, 200u);
  EXPECT_EQ(dumpResults(results), "/dav/f 200 dav{getetag=\"e1\"} other{z:color=(red,\"dark blue\")}\n");
  EXPECT_TRUE(server.wait()) << server.report();
  EXPECT_TRUE(server.ok()) << server.report();
  // A property name whose prefix is not declared: refused by the parser, and nothing goes out.
  EXPECT_EQ(instance_->findProperties(s, 0, 0, list("z=\"urn:x-zeb:\""), list("q:bad"), &http, &results),
            PX_CHECK_USED);
  EXPECT_EQ(server.connectionCount(), 1u);
  EXPECT_EQ(server.received(0).find("q:bad"), std::string::npos);
  instance_->closeSession(s);
}

// The reader keeps getcontentlength, getcontenttype, resourcetype and lockdiscovery in the record's own fields: a
// response whose only found property is one of them still carries properties beside its 404 propstat, so the
// PROPFIND succeeds with the status beside them instead of failing as if nothing had come.
TEST_F(DavOperationsTest, PropertiesKeptInRecordFieldsCountBesideAFailedPropstat) {
  const std::string answer =
      "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/f</D:href><D:propstat>"
      "<D:prop><D:getcontentlength>5</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
      "<D:propstat><D:prop><z:color xmlns:z=\"urn:x-zeb:\"/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status>"
      "</D:propstat></D:response></D:multistatus>";
  ScriptedServer server(Script::parse(">>> expect\nPROPFIND /dav/f HTTP/1.1\n{*}</D:propfind>\\\n"
                                      "<<< send\nHTTP/1.1 207 Multi-Status\nContent-Length: " +
                                      std::to_string(answer.size()) + "\n\n" + answer + "\\\n"));
  ClientSession* s = open(server.url("/dav/f"));
  ASSERT_NE(s, nullptr);
  uint32_t http = 0;
  DavResponse* results = nullptr;
  EXPECT_EQ(instance_->findProperties(s, 0, 0, list("D=\"DAV:\" z=\"urn:x-zeb:\""), list("D:getcontentlength z:color"),
                                      &http, &results),
            0u);
  EXPECT_EQ(http, 404u);
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(results->contentLengthKnown, 1u);
  EXPECT_EQ(results->contentLength, 5u);
  EXPECT_NE(results->failedProperties, nullptr);
  EXPECT_TRUE(server.wait()) << server.report();
  instance_->closeSession(s);
}

// Every allocation point of a PROPFIND, a PROPPATCH and a LOCK with its take-over (the parser module's loading
// included), each in an instance of its own, fails cleanly: the operation returns the out-of-memory status and the pool is left as it was found.
TEST_F(DavOperationsTest, OutOfMemoryOverPropfindProppatchAndLock) {
  // One line each: the script turns every line end into CR LF.
  auto oneLine = [](std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
  };
  auto reply = [](const std::string& status, const std::string& body) {
    return "<<< send\nHTTP/1.1 " + status + "\nContent-Type: text/xml\nContent-Length: " +
           std::to_string(body.size()) + "\n\n" + body + "\\\n";
  };
  const std::string proppatchAnswer =
      "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/f</D:href><D:propstat>"
      "<D:prop><z:color xmlns:z=\"urn:x-zeb:\"/></D:prop><D:status>HTTP/1.1 403 Forbidden</D:status></D:propstat>"
      "</D:response></D:multistatus>";
  // The requests are matched loosely: their exact bytes are the case files' business.
  struct Case {
    const char* name;
    std::string script;
    uint32_t cleanStatus;
  } cases[] = {
      {"PROPFIND",
       ">>> expect\nPROPFIND /dav/f HTTP/1.1\n{*}</d:propfind>\\\n" +
           reply("207 Multi-Status", oneLine(davFixture("apache_propfind.xml"))),
       0},
      {"PROPPATCH", ">>> expect\nPROPPATCH /dav/f HTTP/1.1\n{*}propertyupdate>\\\n" + reply("207 Multi-Status", proppatchAnswer),
       WEB_SERVER_STATUS},
      {"LOCK", ">>> expect\nLOCK /dav/f HTTP/1.1\n{*}</d:lockinfo>\\\n" + reply("200 OK", oneLine(davFixture("apache_lock.xml"))),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ScriptedServer> server;
    OomSweep sweep;
    // Each run in an instance of its own, so that every run loads the parser module as the first one did.
    ClientInstance* kept = instance_;
    sweep.prepare = [&] {
      server.reset();
      server = std::make_unique<ScriptedServer>(Script::parse(c.script));
      ASSERT_EQ(create_(&callerValue_, &instance_), 0u);
    };
    sweep.cleanup = [&] {
      EXPECT_EQ(instance_->destroyInstance(instance_), 0u);
      instance_ = kept;
    };
    sweep.cleanStatus = c.cleanStatus;
    sweep.run = [&]() -> uint32_t {
      uint32_t status = 0;
      ClientSession* s = open(server->url("/dav/f"), nullptr, nullptr, "", &status);
      if (s == nullptr) return status;
      NameValueNode* namespaces = nullptr;
      NameValueNode* set = nullptr;
      std::string ns = "z=\"urn:x-zeb:\"";
      std::string sets = "z:color=\"<blue>\"";
      uint32_t length = static_cast<uint32_t>(ns.size());
      status = parseNameValueText(&namespaces, ns.data(), &length, NAME_VALUE_PARSED, instance_->pool);
      length = static_cast<uint32_t>(sets.size());
      if (status == 0) status = parseNameValueText(&set, sets.data(), &length, NAME_VALUE_PARSED, instance_->pool);
      uint32_t http = 0;
      uint32_t timeout = 60;
      DavResponse* results = nullptr;
      if (status == 0 && c.name[0] == 'P' && c.name[4] == 'F')
        status = instance_->findProperties(s, 0, 1, nullptr, nullptr, &http, &results);
      if (status == 0 && c.name[0] == 'P' && c.name[4] == 'P')
        status = instance_->patchProperties(s, 0, namespaces, set, nullptr, &http, &results);
      if (status == 0 && c.name[0] == 'L')
        status = instance_->lockResource(s, 1, 1, 1, "zeb", 3, &timeout, &http, &results);
      freeNameValueList(namespaces, instance_->pool);
      freeNameValueList(set, instance_->pool);
      instance_->closeSession(s);
      return status;
    };
    sweep.failedAsExpected = [](uint32_t status) {
      return status == ZEB_NO_MEMORY || status == WEB_HEADER_NO_MEMORY;
    };
    uint64_t points = sweepOutOfMemory(host_, sweep);
    EXPECT_GT(points, 10u);
    server.reset();
  }
}

}  // namespace
