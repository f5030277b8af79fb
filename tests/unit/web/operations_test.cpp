// The request operations against the scripted server: the case files of tests/fixtures/http, the exact
// request heads, credentials, redirects, uploads, and the refusals that keep caller texts and servers from
// steering the client.
#include <chrono>

#include "support/oom_sweep.h"
#include "unit/web/web_fixture.h"

namespace {

using zebtest::Script;
using zebtest::ScriptedServer;

// Runs one operation of a case file through the client call that fits it, then compares the
// outcome with the values the file gives. The prefix picks the keys, so the same code serves the
// first operation and the optional second one on the same session. Subclasses add uploads with a
// preset server version.
class OperationsTest : public WebTest {
 protected:
  // One operation of a case file's client section (prefix "" or "then-").
  void runCaseOperation(ScriptedServer& server, ClientSession* s, const std::string& prefix) {
    std::string op = server.clientValue(prefix + "operation");
    SCOPED_TRACE(prefix + op);
    uint32_t status = 0;
    uint32_t http = 0;
    Received received;
    if (op == "GET" || op == "TRACE") {
      status = get(s, &received, op == "GET" ? REQUEST_GET : REQUEST_TRACE);
      // These calls have no output for the HTTP status, so it is read from the session's response;
      // the simple requests and OPTIONS hand it back through a pointer.
      http = s->response.status;
    } else if (op == "PUT" || op == "POST") {
      Source source{server.clientValue(prefix + "body")};
      std::string type = server.clientValue(prefix + "type");
      status = instance_->sendResource(s, op == "PUT" ? REQUEST_PUT : REQUEST_POST, type.c_str(), -1, nullptr, 0, 0,
                                       &supply, &source);
      http = s->response.status;
    } else if (op == "HEAD" || op == "DELETE" || op == "MKCOL") {
      status = instance_->simpleRequest(s, op == "HEAD" ? REQUEST_HEAD : op == "DELETE" ? REQUEST_DELETE : REQUEST_MKCOL,
                                        &http, nullptr);
    } else if (op == "OPTIONS") {
      uint32_t allow = 0;
      status = instance_->queryOptions(s, &http, &allow);
    } else {
      // FAIL returns from this function, so a misspelt operation can't go on to pass as "ok" with
      // its initial status of 0.
      FAIL() << "operation " << op << " is not known to the runner";
    }
    // A case file without a result line expects success.
    std::string result = server.clientValue(prefix + "result", "ok");
    if (result == "ok") {
      EXPECT_EQ(status, 0u) << std::hex << status;
    } else if (result == "http-failure") {
      EXPECT_EQ(status, WEB_SERVER_STATUS) << std::hex << status;
    } else if (result == "closed") {
      EXPECT_EQ(status, ZEB_CONNECTION_CLOSED) << std::hex << status;
    }
    // The HTTP status is optional in a case file; without one, nothing is compared.
    std::string want = server.clientValue(prefix + "status");
    if (!want.empty()) {
      EXPECT_EQ(std::to_string(http), want);
    }
    if (op == "GET" && result == "ok") {
      EXPECT_EQ(received.bytes, server.clientValue(prefix + "received"));
    }
  }
};

TEST_F(OperationsTest, CaseFiles) {
  const char* names[] = {"get_200_content_length", "get_204_no_body", "get_301_relative_location", "get_401_with_body",
                         "get_bytes_beyond_length", "get_chunked_trailer", "get_close_mid_body",
                         "get_retry_after_silent_close", "put_100_continue_201", "put_417_instead_of_100"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ScriptedServer server(Script::load(name));
    // An empty user becomes null, so a file that names no user opens its session without
    // credentials.
    std::string user = server.clientValue("user");
    std::string password = server.clientValue("password");
    ClientSession* s = open(server.clientValue("url"), user.empty() ? nullptr : user.c_str(), password.c_str());
    ASSERT_NE(s, nullptr);
    runCaseOperation(server, s, "");
    // The second operation runs on the same session, only pointed at another URL, so what the
    // first one left in the session and its connection is part of the case.
    if (!server.clientValue("then-operation").empty()) {
      retarget(s, server.clientValue("then-url"));
      runCaseOperation(server, s, "then-");
    }
    EXPECT_TRUE(server.wait()) << server.report();
    EXPECT_TRUE(server.failures().empty()) << server.report();
    instance_->closeSession(s);
  }
}

// Through a proxy: the absolute form without the fragment, the Host of the target with no ":80".
TEST_F(OperationsTest, ProxyRequestHeadAndFragment) {
  // The client connects to the scripted server as its proxy, so nothing has to listen on
  // 127.0.0.2. In the URL the query stands behind the fragment: #frag is cut out and ?q=1 stays.
  // The backslash ending the script keeps a line end out of the body, which is the single byte k
  // that Content-Length announces.
  ScriptedServer server(Script::parse(">>> expect\nGET http://127.0.0.2/a%20b?q=1 HTTP/1.1\n" +
                                      common("", "127.0.0.2") +
                                      "<<< send\nHTTP/1.1 200 OK\nContent-Length: 1\n\nk\\"));
  ClientSession* s = open("http://127.0.0.2/a%20b#frag?q=1", nullptr, nullptr, server.url("/"));
  ASSERT_NE(s, nullptr);
  Received r;
  EXPECT_EQ(get(s, &r), 0u);
  EXPECT_TRUE(server.wait()) << server.report();
  EXPECT_TRUE(server.ok()) << server.report();
  instance_->closeSession(s);
}

TEST_F(OperationsTest, BasicCredentialsAndTheTrace) {
  struct Case {
    const char* user;
    const char* password;
    const char* encoded;
  } cases[] = {{"Aladdin", "open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}, {"user", "", "dXNlcjo="},
               {"user", nullptr, "dXNlcjo="}};
  // A null password and an empty one must encode the same five bytes, "user:", which give
  // dXNlcjo=.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    // Without this, lines traced in an earlier round could satisfy or spoil the searches below.
    trace_.clear();
    ScriptedServer server(Script::parse(">>> expect\nDELETE /x HTTP/1.1\n" +
                                        common(std::string("Authorization: Basic ") + c.encoded + "\n") +
                                        "<<< send\nHTTP/1.1 204 No Content\n\n"));
    ClientSession* s = open(server.url("/x"), c.user, c.password);
    ASSERT_NE(s, nullptr);
    uint32_t http = 0;
    EXPECT_EQ(instance_->simpleRequest(s, REQUEST_DELETE, &http, nullptr), 0u);
    EXPECT_EQ(http, 204u);
    EXPECT_TRUE(server.wait()) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    instance_->closeSession(s);
    std::string trace = traceText();
    // The trace keeps the header's name and scheme but ends the line where the encoded credentials
    // would stand.
    EXPECT_NE(trace.find("Authorization: Basic \n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(c.encoded), std::string::npos) << trace;
    // An empty string is found at position 0 of every text, so searching for an empty password
    // would fail regardless of what was traced.
    if (c.password != nullptr && *c.password != '\0') {
      EXPECT_EQ(trace.find(c.password), std::string::npos);
    }
    EXPECT_NE(trace.find("DELETE /x HTTP/1.1"), std::string::npos) << trace;
    EXPECT_NE(trace.find("HTTP/1.1 204 No Content"), std::string::npos) << trace;
  }
}

// An answer without a body (204, 304, even with a chunked header) still ends the consumer's body with its one
// last call, as every successful GET does.
TEST_F(OperationsTest, BodilessAnswerEndsTheBodyWithOneLastCall) {
  const char* answers[] = {"HTTP/1.1 204 No Content\n\n", "HTTP/1.1 304 Not Modified\nContent-Length: 9\n\n",
                           "HTTP/1.1 204 No Content\nTransfer-Encoding: chunked\n\n"};
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    ScriptedServer server(Script::parse(">>> expect\nGET /x HTTP/1.1\n" + common() + "<<< send\n" + answer));
    ClientSession* s = open(server.url("/x"));
    ASSERT_NE(s, nullptr);
    Received r;
    uint32_t status = get(s, &r);
    // 304 lies outside the success range, so the GET reports a server status and the checks on the
    // consumer's calls are skipped for it. Its Content-Length of 9 announces bytes that never
    // follow; a client that waited for them would hang here.
    if (s->response.status == 304) EXPECT_EQ(status, WEB_SERVER_STATUS);
    else EXPECT_EQ(status, 0u) << std::hex << status;
    if (status == 0) {
      EXPECT_EQ(r.lastCalls, 1);
      // One piece of length 0, and that same call is the last one.
      EXPECT_EQ(r.pieces, std::vector<uint32_t>{0});
    }
    EXPECT_TRUE(server.wait()) << server.report();
    instance_->closeSession(s);
  }
}

// A redirect to another origin drops the credentials for the rest of the session; one on the same origin
// keeps them.
TEST_F(OperationsTest, CredentialsStayWithTheirOrigin) {
  // Built before the first server because its URL, with the port it was given, goes into that
  // server's Location line. The script has no second accept: both GET /there requests must arrive
  // on one connection.
  ScriptedServer other(Script::parse(">>> expect\nGET /there HTTP/1.1\n" + common() +
                                     "<<< send\nHTTP/1.1 200 OK\nContent-Length: 2\n\nok\\\n"
                                     ">>> expect\nGET /there HTTP/1.1\n" + common() +
                                     "<<< send\nHTTP/1.1 200 OK\nContent-Length: 2\n\nok\\"));
  std::string auth = "Authorization: Basic dTpw\n";
  // The value dTpw is the Base64 form of "u:p". It is expected for /here and again after the
  // redirect to /same, while the other server's script expects a head without it.
  ScriptedServer first(Script::parse(">>> expect\nGET /here HTTP/1.1\n" + common(auth) +
                                     "<<< send\nHTTP/1.1 302 Found\nLocation: /same\nContent-Length: 0\n\n"
                                     "--- accept\n>>> expect\nGET /same HTTP/1.1\n" + common(auth) +
                                     "<<< send\nHTTP/1.1 307 Moved\nLocation: " + other.url("/there") +
                                     "\nContent-Length: 0\n\n"));
  ClientSession* s = open(first.url("/here"), "u", "p");
  ASSERT_NE(s, nullptr);
  Received r;
  EXPECT_EQ(get(s, &r), 0u);
  EXPECT_EQ(r.bytes, "ok");
  // Two redirects were followed, yet the count is back at 0 when the operation ends, so the next
  // operation starts with the full allowance.
  EXPECT_EQ(s->redirectCount, 0);
  Received again;
  // The session has stayed at its redirected target, so this request goes straight to /there and
  // does not pass through the first server again.
  EXPECT_EQ(get(s, &again), 0u);   // a later operation of the session: still no Authorization
  EXPECT_TRUE(first.wait()) << first.report();
  EXPECT_TRUE(other.wait()) << other.report();
  EXPECT_TRUE(first.ok()) << first.report();
  EXPECT_TRUE(other.ok()) << other.report();
  instance_->closeSession(s);
}

TEST_F(OperationsTest, RedirectRefusals) {
  struct Case {
    const char* name;
    std::string reply;
    uint32_t want;
  } cases[] = {
      {"to another scheme", "HTTP/1.1 302 Found\nLocation: ftp://example.org/x\nContent-Length: 0\n\n", WEB_URL_NOT_HTTP},
      {"without Location", "HTTP/1.1 302 Found\nContent-Length: 0\n\n", WEB_SERVER_STATUS},
      {"a 3xx that is no redirect", "HTTP/1.1 300 Choices\nLocation: /y\nContent-Length: 0\n\n", WEB_SERVER_STATUS},
  };
  // A Location with another scheme fails with the URL's own status. A 302 without Location and a
  // 300 with one are both reported as plain server answers, so neither the code nor the header
  // alone makes a redirect.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(Script::parse(">>> expect\nGET /x HTTP/1.1\n" + common() + "<<< send\n" + c.reply));
    ClientSession* s = open(server.url("/x"));
    ASSERT_NE(s, nullptr);
    Received r;
    EXPECT_EQ(get(s, &r), c.want);
    EXPECT_EQ(s->redirectCount, 0);
    instance_->closeSession(s);
  }
}

TEST_F(OperationsTest, RedirectLoopStopsAtTheLimit) {
  std::string text;
  // Eleven rounds, i from 0 to 10: the original request and ten followed redirects. The eleventh
  // 302 is the one that gives WEB_REDIRECT_LIMIT. Every round after the first starts with an
  // accept, as the client comes back on a new connection.
  for (int i = 0; i <= 10; ++i) {
    if (i > 0) text += "--- accept\n";
    text += ">>> expect\nHEAD /loop HTTP/1.1\n" + common() + "<<< send\nHTTP/1.1 302 Found\nLocation: /loop\n\n";
  }
  ScriptedServer server(Script::parse(text));
  ClientSession* s = open(server.url("/loop"));
  ASSERT_NE(s, nullptr);
  uint32_t http = 0;
  EXPECT_EQ(instance_->simpleRequest(s, REQUEST_HEAD, &http, nullptr), WEB_REDIRECT_LIMIT);
  // The HTTP status of the last answer is still handed out, though the operation itself fails.
  EXPECT_EQ(http, 302u);
  EXPECT_EQ(s->redirectCount, 0);
  EXPECT_TRUE(server.wait()) << server.report();
  instance_->closeSession(s);
}

// CR, LF or NUL in a caller's text never reaches the wire: nothing is sent, and the next request is the
// first thing the server sees.
TEST_F(OperationsTest, ControlCharactersInCallerTextsAreRefused) {
  ScriptedServer server(Script::parse(">>> expect\nCOPY /x HTTP/1.1\nDestination: http://127.0.0.1:{port}/y\n"
                                      "Overwrite: F\nDepth: 1\n" + common() +
                                      "<<< send\nHTTP/1.1 201 Created\nContent-Length: 4\n\nmade\\"));
  ClientSession* s = open(server.url("/x"));
  ASSERT_NE(s, nullptr);
  uint32_t http = 0;
  // The text with the NUL is built with an explicit length of 4; from the literal alone it would
  // end after "/a" and hold nothing to refuse. The call gets the size as well, so the bytes behind
  // the NUL are seen.
  for (const std::string& bad : {std::string("http://h/a\r\nX-Evil: 1"), std::string("/a\nb"), std::string("/a\0b", 4)}) {
    EXPECT_EQ(instance_->copyResource(s, REQUEST_COPY, 1, 0, bad.data(), static_cast<uint32_t>(bad.size()), &http,
                                      nullptr),
              WEB_HEADER_TEXT_CONTROL);
  }
  Source source{"x"};
  // With the version known, no HEAD probe goes ahead of the PUT, so whatever the server might see
  // would come from the refused upload itself.
  s->httpVersionKnown = 1;
  s->serverMajor = s->serverMinor = 1;
  EXPECT_EQ(instance_->sendResource(s, REQUEST_PUT, "text/plain\r\nX-Evil: 1", -1, nullptr, 0, 0, &supply, &source),
            WEB_HEADER_TEXT_CONTROL);
  // The length 6 takes in the newline after utf-8, which is the character to be refused.
  EXPECT_EQ(instance_->sendResource(s, REQUEST_PUT, "text/plain", -1, "utf-8\n", 6, 0, &supply, &source),
            WEB_HEADER_TEXT_CONTROL);
  // The texts are checked before the body is asked for, so the source has not been called even
  // once.
  EXPECT_EQ(source.calls, 0);
  std::string destination = server.url("/y");
  // The arguments 0 and 1 become "Overwrite: F" and "Depth: 1" in the expected head.
  EXPECT_EQ(instance_->copyResource(s, REQUEST_COPY, 0, 1, destination.data(), static_cast<uint32_t>(destination.size()),
                                    &http, nullptr),
            0u);
  EXPECT_EQ(http, 201u);
  EXPECT_TRUE(server.wait()) << server.report();
  EXPECT_TRUE(server.ok()) << server.report();
  instance_->closeSession(s);
}

TEST_F(OperationsTest, OnlyHttpIsConnectedTo) {
  uint32_t status = 0;
  EXPECT_EQ(open("ftp://127.0.0.1/x", nullptr, nullptr, "", &status), nullptr);
  EXPECT_EQ(status, WEB_URL_NOT_HTTP);
  // The proxy's URL has to pass the same scheme check as the target's.
  EXPECT_EQ(open("http://127.0.0.1/x", nullptr, nullptr, "ldap://127.0.0.1/", &status), nullptr);
  EXPECT_EQ(status, WEB_URL_NOT_HTTP);
  // The connection is made while the session opens, so a refused one shows here and not at the
  // first request. This relies on nothing listening on port 1 of the local host.
  EXPECT_EQ(open("http://127.0.0.1:1/x", nullptr, nullptr, "", &status), nullptr);
  EXPECT_EQ(status, ZEB_CONNECTION_REFUSED);
}

// A relative URL opened with a base session: "/x" keeps the base's host and port, "x" is appended to the
// base's text.
TEST_F(OperationsTest, RelativeUrlWithBaseSession) {
  // The script accepts three connections: the base session and the two sessions opened from it
  // each have their own.
  ScriptedServer server(Script::parse(">>> expect\nHEAD /dir/ HTTP/1.1\n" + common() +
                                      "<<< send\nHTTP/1.1 200 OK\n\n--- accept\n>>> expect\nHEAD /top HTTP/1.1\n" +
                                      common() + "<<< send\nHTTP/1.1 200 OK\n\n--- accept\n>>> expect\n"
                                      "HEAD /dir/sub HTTP/1.1\n" + common() + "<<< send\nHTTP/1.1 200 OK\n\n"));
  ClientSession* base = open(server.url("/dir/"));
  ASSERT_NE(base, nullptr);
  uint32_t http = 0;
  EXPECT_EQ(instance_->simpleRequest(base, REQUEST_HEAD, &http, nullptr), 0u);
  // "/top" replaces the whole path and gives /top, while "sub" lands behind the base's closing
  // slash and gives /dir/sub.
  for (const char* relative : {"/top", "sub"}) {
    SessionParams params{};
    params.url = relative;
    params.urlLength = static_cast<uint32_t>(std::strlen(relative));
    params.base = base;
    ClientSession* s = nullptr;
    ASSERT_EQ(instance_->openSession(instance_, &params, &s), 0u);
    EXPECT_EQ(instance_->simpleRequest(s, REQUEST_HEAD, &http, nullptr), 0u);
    instance_->closeSession(s);
  }
  EXPECT_TRUE(server.wait()) << server.report();
  EXPECT_TRUE(server.ok()) << server.report();
  // The base is closed last, after the sessions that were opened with it.
  instance_->closeSession(base);
}

// The head of PUT /up: Expect and chunking go among the common lines, a Content-Length before them.
std::string putHead(const std::string& framing) {
  // rfind with position 0 looks at the start of the string and nowhere else, so this asks whether
  // the framing begins with Content-Length.
  bool counted = framing.rfind("Content-Length", 0) == 0;
  return ">>> expect\nPUT /up HTTP/1.1\nContent-Type: text/plain\n" + (counted ? framing + common() : common("", "127.0.0.1:{port}", framing));
}
const std::string EXPECTING = "Expect: 100-continue{any}\nTransfer-Encoding: chunked\n";

// Sets the server's version by hand, because the minor number decides how a body is framed: 1
// gives chunks behind an Expect header, 0 a Content-Length. A failed open passes through as null,
// for the test's own assertion to catch.
class UploadTest : public OperationsTest {
 protected:
  // A session that already knows its server's version (no HEAD probe).
  ClientSession* openKnown(ScriptedServer& server, uint32_t minor) {
    ClientSession* s = open(server.url("/up"));
    if (s != nullptr) {
      s->httpVersionKnown = 1;
      s->serverMajor = 1;
      s->serverMinor = minor;
    }
    return s;
  }
};

// The server never answers the expectation: after about a second the body goes anyway.
TEST_F(UploadTest, ExpectWaitIsBounded) {
  ScriptedServer server(Script::parse(putHead(EXPECTING) + ">>> expect\n5\nhello\n0\n\n"
                                      "<<< send\nHTTP/1.1 201 Created\nContent-Length: 0\n\n"));
  ClientSession* s = openKnown(server, 1);
  ASSERT_NE(s, nullptr);
  Source source{"hello"};
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(put(s, &source), 0u);
  auto took = std::chrono::steady_clock::now() - began;
  // The lower bound shows that the client did wait for the 100 and did not send at once; the upper
  // one shows that the wait ends. Both leave slack around one second for a busy machine, and the
  // steady clock isn't moved by changes to the system time.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  EXPECT_EQ(s->response.status, 201u);
  EXPECT_TRUE(server.wait()) << server.report();
  EXPECT_TRUE(server.ok()) << server.report();
  instance_->closeSession(s);
}

// A 100 that comes after the client went ahead is skipped; the final answer decides.
TEST_F(UploadTest, LateInterimAnswerIsSkipped) {
  // The delay of 1300 outlasts the wait of about a second, so the client has given up on the 100
  // by the time the script reads the body. The 100 and the 204 then come back to back, and the
  // reader must step over the first to find the second.
  ScriptedServer server(Script::parse(putHead(EXPECTING) + "--- delay 1300\n>>> expect\n5\nhello\n0\n\n"
                                      "<<< send\nHTTP/1.1 100 Continue\n\nHTTP/1.1 204 No Content\n\n"));
  ClientSession* s = openKnown(server, 1);
  ASSERT_NE(s, nullptr);
  Source source{"hello"};
  EXPECT_EQ(put(s, &source), 0u);
  EXPECT_EQ(s->response.status, 204u);
  EXPECT_TRUE(server.wait()) << server.report();
  EXPECT_TRUE(server.ok()) << server.report();
  instance_->closeSession(s);
}

// A final answer instead of 100 is that answer; the body is never sent and the connection is not reused.
TEST_F(UploadTest, FinalAnswerInsteadOfContinue) {
  // The new accept before the DELETE is the point: the server was promised a body that never came,
  // so on the old connection it could take the next request's bytes for that body.
  ScriptedServer server(Script::parse(putHead(EXPECTING) +
                                      "<<< send\nHTTP/1.1 403 Forbidden\nContent-Length: 4\n\nnope\\\n--- quiet 300\n"
                                      "--- accept\n>>> expect\nDELETE /up HTTP/1.1\n" + common() +
                                      "<<< send\nHTTP/1.1 204 No Content\n\n"));
  ClientSession* s = openKnown(server, 1);
  ASSERT_NE(s, nullptr);
  Source source{"hello"};
  EXPECT_EQ(put(s, &source), WEB_SERVER_STATUS);
  EXPECT_EQ(s->response.status, 403u);
  EXPECT_EQ(source.calls, 0);
  uint32_t http = 0;
  EXPECT_EQ(instance_->simpleRequest(s, REQUEST_DELETE, &http, nullptr), 0u);
  EXPECT_TRUE(server.wait()) << server.report();
  EXPECT_TRUE(server.ok()) << server.report();
  instance_->closeSession(s);
}

TEST_F(UploadTest, ChunkedBodies) {
  struct Case {
    const char* name;
    std::string body;
    size_t piece;
    std::string chunks;   // case-file lines of the body
  } cases[] = {
      {"empty body: the last chunk only", "", 4096, "0\n\n"},
      {"pieces as the source gives them", "abcdefghij", 4, "4\nabcd\n4\nefgh\n2\nij\n0\n\n"},
      {"hexadecimal sizes", std::string(4096 + 26, 'x'), 4096,
       "1000\n" + std::string(4096, 'x') + "\n1a\n" + std::string(26, 'x') + "\n0\n\n"},
  };
  // Each piece from the source becomes one chunk, with its size in hexadecimal: ten bytes in
  // pieces of 4 give chunks of 4, 4 and 2, and 4096 + 26 bytes give 1000 and 1a. The chunk of size
  // 0 ends the body, and for an empty source it is the whole body.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace_.clear();
    ScriptedServer server(Script::parse(putHead(EXPECTING) + "<<< send\nHTTP/1.1 100 Continue\n\n>>> expect\n" +
                                        c.chunks + "<<< send\nHTTP/1.1 201 Created\nContent-Length: 0\n\n"));
    ClientSession* s = openKnown(server, 1);
    ASSERT_NE(s, nullptr);
    Source source{c.body, c.piece};
    EXPECT_EQ(put(s, &source), 0u);
    EXPECT_TRUE(server.wait()) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    instance_->closeSession(s);
    // Chunk-size lines are never traced.
    for (const std::string& line : trace_) {
      // Looks at sent lines, which start with "> ", and skips the blank one that ends a head.
      // Request and header lines hold a blank or a colon behind that mark; a chunk size such as
      // 1000 or a piece such as abcd holds neither.
      if (line.rfind("> ", 0) != 0 || line.size() == 2) continue;
      EXPECT_NE(line.find_first_of(": ", 2), std::string::npos) << "a body line in the trace: " << line;
    }
  }
}

// HTTP/1.0 servers get a counted body: the caller's length, or the spooled one.
TEST_F(UploadTest, CountedBodies) {
  struct Case {
    const char* name;
    std::string body;
    // 0 stands for a length the caller doesn't know. Content-Length goes out ahead of the body, so
    // the source must then be read to its end before the head can be sent.
    uint64_t announced;
  } cases[] = {
      {"unknown length is spooled", std::string(70000, 's'), 0},
      {"an empty spooled body", "", 0},
      {"the caller's length", "hello", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string length = "Content-Length: " + std::to_string(c.body.size()) + "\n";
    std::string text = putHead(length);
    // An empty body adds no line to the script, since the server must see nothing after the head.
    // Otherwise the backslash marks a body without a line end, as the count doesn't include one.
    if (!c.body.empty()) text += c.body + "\\\n";
    ScriptedServer server(Script::parse(text + "<<< send\nHTTP/1.0 201 Created\n\n"));
    ClientSession* s = openKnown(server, 0);
    ASSERT_NE(s, nullptr);
    // The piece size is far below the long body, so its 70000 bytes arrive in pieces of 1000 and
    // the length has to be summed over many calls.
    Source source{c.body, 1000};
    EXPECT_EQ(put(s, &source, c.announced), 0u);
    EXPECT_EQ(s->response.status, 201u);
    EXPECT_TRUE(server.wait()) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    instance_->closeSession(s);
  }
}

// A source that gives more or fewer bytes than announced fails the upload; no extra byte reaches the server.
TEST_F(UploadTest, SourceLengthMustMatchTheAnnouncedOne) {
  struct Case {
    const char* name;
    uint32_t minor;
    std::string body;
    uint64_t announced;
    // Empty when the source gives too much: the excess is noticed before the piece holding it is
    // sent. With too little, the four bytes have gone out before the source turns out to be at its
    // end.
    std::string sent;   // case-file lines the server sees of the body
  } cases[] = {
      {"more than announced, counted", 0, "hello!", 5, ""},
      {"fewer than announced, counted", 0, "hell", 5, "hell\\\n"},
      {"more than announced, chunked", 1, "hello!", 5, ""},
      {"fewer than announced, chunked", 1, "hell", 5, "4\nhell\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.minor == 0 ? putHead("Content-Length: 5\n")
                                    : putHead(EXPECTING) + "<<< send\nHTTP/1.1 100 Continue\n\n";
    if (!c.sent.empty()) text += ">>> expect\n" + c.sent;
    ScriptedServer server(Script::parse(text));
    ClientSession* s = openKnown(server, c.minor);
    ASSERT_NE(s, nullptr);
    // Pieces of up to 6 bytes let "hello!" arrive in one call, so the byte beyond the announced 5
    // comes together with the good ones.
    Source source{c.body, 6};
    EXPECT_EQ(put(s, &source, c.announced), WEB_UPLOAD_LENGTH);
    // The server is still waiting for the rest of the body, so another request on this connection
    // would be read as part of it.
    EXPECT_EQ(s->closeConnection, 1u);
    instance_->closeSession(s);
    server.stop();
    std::string got = server.received(0);
    EXPECT_EQ(got.find("hello"), std::string::npos) << got;
    // The last chunk would tell the server that the shortened body is complete, so it must not be
    // sent after a failure.
    EXPECT_EQ(got.find("0\r\n\r\n"), std::string::npos) << got;
  }
}

TEST_F(UploadTest, ProbeOutcomes) {
  struct Case {
    const char* name;
    std::string probeReply;
    uint32_t want;
  } cases[] = {
      {"403 refuses the upload", "HTTP/1.1 403 Forbidden\nContent-Length: 0\n\n", WEB_SERVER_STATUS},
      {"HTTP/1.0 answer makes a counted upload", "HTTP/1.0 404 Not Found\nConnection: keep-alive\n\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = ">>> expect\nHEAD /up HTTP/1.1\n" + common() + "<<< send\n" + c.probeReply;
    // Only the accepted probe is followed by a PUT. The 404 doesn't stop the upload, and the 1.0
    // in that answer selects the counted form, with length 2 for "ok". The script has no second
    // accept, so the PUT must use the probe's connection; HTTP/1.0 closes by default, hence the
    // keep-alive line.
    if (c.want == 0)
      text += putHead("Content-Length: 2\n") + "ok\\\n<<< send\nHTTP/1.0 201 Created\nConnection: keep-alive\n"
              "Content-Length: 0\n\n";
    ScriptedServer server(Script::parse(text));
    ClientSession* s = open(server.url("/up"));
    ASSERT_NE(s, nullptr);
    Source source{"ok"};
    EXPECT_EQ(put(s, &source), c.want);
    EXPECT_TRUE(server.wait()) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    instance_->closeSession(s);
  }
}

// destroyInstance closes what the caller left open (TearDown checks that nothing is left).
TEST_F(OperationsTest, DestroyInstanceClosesOpenSessions) {
  ScriptedServer server(Script::parse("--- stall"));
  // The test keeps no pointer to either session, so from here on the instance alone can close
  // them.
  ASSERT_NE(open(server.url("/a")), nullptr);
  ASSERT_NE(open(server.url("/b")), nullptr);
  EXPECT_EQ(instance_->destroyInstance(instance_), 0u);
  // Cleared so that nothing later in the fixture works on the destroyed instance.
  instance_ = nullptr;
  ZebMemoryStats now = memory();
  EXPECT_EQ(now.pools, before_.pools);
  EXPECT_EQ(now.blocks, before_.blocks);
}

// Out of memory at every allocation point of open + GET + PUT: the out-of-memory status each time and nothing
// left behind.
TEST_F(OperationsTest, OutOfMemorySweep) {
  std::unique_ptr<ScriptedServer> server;
  const std::string auth = "Authorization: Basic dTpw\n";
  // The GET's answer also tells the session the server's version, so the PUT follows with Expect
  // and chunks and without a HEAD probe. The Location line belongs to a 200 and is no redirect:
  // the PUT still goes to /r.
  const std::string text = ">>> expect\nGET /r HTTP/1.1\n" + common(auth) +
                           "<<< send\nHTTP/1.1 200 OK\nContent-Type: text/plain; charset=utf-8\n"
                           "Location: /elsewhere\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n" +
                           ">>> expect\nPUT /r HTTP/1.1\nContent-Type: text/plain\n" +
                           common(auth, "127.0.0.1:{port}", EXPECTING) +
                           "<<< send\nHTTP/1.1 100 Continue\n\n>>> expect\n2\nok\n0\n\n"
                           "<<< send\nHTTP/1.1 204 No Content\n\n";
  OomSweep sweep;
  sweep.prepare = [&] {
    // The old server is gone before the new one is built; assignment alone would have both alive
    // for a moment. Each run needs a fresh one because a script is played through once.
    server.reset();
    server = std::make_unique<ScriptedServer>(Script::parse(text));
  };
  sweep.run = [&]() -> uint32_t {
    uint32_t status = 0;
    ClientSession* s = open(server->url("/r"), "u", "p", "", &status);
    if (s == nullptr) return status;
    Received r;
    status = get(s, &r);
    // The PUT is skipped after a failed GET, as its own status would otherwise replace the failure
    // to be reported.
    if (status == 0) {
      Source source{"ok"};
      status = put(s, &source);
    }
    instance_->closeSession(s);
    return status;
  };
  sweep.failedAsExpected = [](uint32_t status) {
    return status == ZEB_NO_MEMORY || status == WEB_HEADER_NO_MEMORY;
  };
  uint64_t points = sweepOutOfMemory(host_, sweep);
  // Guards against a sweep that ends after a few allocations and passes without having reached
  // most of the work.
  EXPECT_GT(points, 10u);
  RecordProperty("points", static_cast<int>(points));
  server.reset();
}

}  // namespace

namespace {

// An EBCDIC session (code page 37): the caller's URL and texts are EBCDIC, the wire is UTF-8 all the same.
class EbcdicTest : public WebTest {
 protected:
  // Passes the session's code page to the base fixture; the tests then have to hand over their
  // texts in that code page.
  EbcdicTest() : WebTest("37") {}
  std::string toSession(const std::string& ascii) {
    std::string out(ascii.size() * 2 + 8, '\0');
    // An in-out value: the room in the buffer going in, the converted size coming out, to which
    // the string is then cut.
    uint32_t length = static_cast<uint32_t>(out.size());
    EXPECT_EQ(zebConvertText(ascii.data(), static_cast<uint32_t>(ascii.size()), ENC_UTF8, out.data(), &length, 37,
                             nullptr, nullptr),
              0u);
    out.resize(length);
    return out;
  }
};

TEST_F(EbcdicTest, RequestHeadIsUtf8OnTheWire) {
  ScriptedServer server(Script::parse(">>> expect\nCOPY /a%20b?q=1 HTTP/1.1\nDestination: /c/d\nOverwrite: T\n"
                                      "Depth: infinity\n" + common("Authorization: Basic dTpw\n") +
                                      "<<< send\nHTTP/1.1 204 No Content\n\n"));
  // Credentials must be converted to UTF-8 before they are encoded. The expected dTpw stands for
  // the bytes 75 3A 70; left in code page 37, "u:p" would be A4 7A 97 and give pHqX.
  std::string user = toSession("u");
  std::string password = toSession("p");
  ClientSession* s = open(toSession(server.url("/a%20b?q=1")), user.c_str(), password.c_str());
  ASSERT_NE(s, nullptr);
  std::string destination = toSession("/c/d");
  uint32_t http = 0;
  // Here the arguments 1 and 7 become "Overwrite: T" and "Depth: infinity". The destination's size
  // is counted in the session's encoding, taken after the conversion.
  EXPECT_EQ(instance_->copyResource(s, REQUEST_COPY, 1, 7, destination.data(), static_cast<uint32_t>(destination.size()),
                                    &http, nullptr),
            0u);
  EXPECT_EQ(http, 204u);
  EXPECT_TRUE(server.wait()) << server.report();
  EXPECT_TRUE(server.ok()) << server.report();
  instance_->closeSession(s);
}

}  // namespace
