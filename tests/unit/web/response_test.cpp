// Response reading through getResource against the scripted server: status lines, header lines, framing,
// chunked decoding and what a hostile or broken server can and cannot make the client do; and the server that
// closes at every byte offset of an answer.
#include <chrono>

#include "unit/web/web_fixture.h"

namespace {

using zebtest::Script;
using zebtest::ScriptedServer;
using zebtest::ServerOptions;

// Builds the script of one exchange: the expected GET with the fixture's common header lines, then
// the reply. With split 0 the directive is left out and the reply is written whole. The reply is
// appended as it stands, with no line end after it, so a caller that adds further directives must
// end its last line first.
std::string getScript(const std::string& reply, uint32_t split = 0, const std::string& path = "/x") {
  std::string text = ">>> expect\nGET " + path + " HTTP/1.1\n" + common();
  if (split != 0) text += "--- split " + std::to_string(split) + "\n";
  return text + "<<< send\n" + reply;
}

class ResponseTest : public WebTest {};

// One GET and what must come of it. Set want and body together: a transfer that fails part-way has
// still handed over the bytes before the fault. The chunk without its CR LF, for example, delivers
// "a" and then ends with WEB_CHUNK_END_MISSING.
struct GetCase {
  const char* name;
  std::string reply;        // case-file send lines
  uint32_t split;           // server writes of at most this many bytes (0: whole)
  // The status of get(). Zero also makes the test demand one last call of the receiver, and any
  // other value demands none.
  uint32_t want;
  std::string body;         // what the receiver gets in all
  std::vector<uint32_t> pieces;   // when not empty: the length of every receiver call
};

// Each row runs against a server and a session of its own, so a broken answer cannot disturb the
// row after it.
TEST_F(ResponseTest, HeadsBodiesAndFraming) {
  // Longer than one receive but below the carry bound that the row with 70000 bytes exceeds. Sent
  // with split 1000, the header line is spread over some twenty writes and has to be put together
  // again.
  const std::string big(20000, 'b');
  // A backslash at the end of a reply keeps that line's own line end out of the answer, so "ok" is
  // exactly two bytes. Chunk sizes are hexadecimal: 11170 is 70000, and 10000000000000000 is 2 to
  // the 64th, one more than 64 bits hold. The Content-Length 4294967301 is 2 to the 32nd plus 5;
  // cut to 32 bits it would be 5, just the length of "hello", and the early close would pass for
  // success.
  const GetCase cases[] = {
      {"status line split over receives", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok\\", 1, 0, "ok", {}},
      {"no reason phrase", "HTTP/1.1 200\nContent-Length: 2\n\nok\\", 0, 0, "ok", {}},
      {"header names in any case, no blank after the colon", "HTTP/1.1 200 OK\ncontent-LENGTH:2\n\nok\\", 0, 0, "ok",
       {}},
      {"Content-Length 0 calls the receiver once", "HTTP/1.1 200 OK\nContent-Length: 0\n\n", 0, 0, "", {0}},
      {"one chunk of five bytes, then the last call", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n5\nhello\n0\n\n",
       0, 0, "hello", {5, 0}},
      {"small chunks whole even when they arrive in bytes",
       "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n4\ndefg\n0\n\n", 1, 0, "abcdefg", {3, 4, 0}},
      {"Content-Length together with chunked is framed by the chunking",
       "HTTP/1.1 200 OK\nContent-Length: 2\nTransfer-Encoding: chunked\n\n5\nhello\n0\n\n", 0, 0, "hello", {}},
      {"body to the end of the connection", "HTTP/1.1 200 OK\n\nuntil close\\\n--- close", 0, 0, "until close", {}},
      {"HTTP/1.0 answer without length", "HTTP/1.0 200 OK\n\nold\\\n--- close", 0, 0, "old", {}},
      {"304 has no body", "HTTP/1.1 304 Not Modified\nContent-Length: 10\n\n", 0, WEB_SERVER_STATUS, "", {}},
      {"a DAV value that is no number is ignored",
       "HTTP/1.1 200 OK\nDAV: 1, 2, <http://example.org/dav/fs/1>\nContent-Length: 1\n\nd\\", 0, 0, "d", {}},
      {"a header line without a colon is ignored", "HTTP/1.1 200 OK\nno colon here\n: no name\nContent-Length: 1\n\nx\\",
       0, 0, "x", {}},
      {"interim answers before the final one are skipped",
       "HTTP/1.1 100 Continue\n\nHTTP/1.1 102 Processing\n\nHTTP/1.1 200 OK\nContent-Length: 1\n\ny\\", 0, 0, "y", {}},
      {"a large chunk goes on in pieces as it arrives",
       "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n11170\n" + std::string(70000, 'c') + "\n0\n\n", 0, 0,
       std::string(70000, 'c'), {}},
      {"Content-Encoding gzip is refused", "HTTP/1.1 200 OK\nContent-Encoding: gzip\nContent-Length: 1\n\nz\\", 0,
       WEB_HEADER_VALUE, "", {}},
      {"chunked twice", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked, chunked\n\n0\n\n", 0, WEB_CHUNKED_NOT_LAST, "",
       {}},
      {"Content-Length with a sign", "HTTP/1.1 200 OK\nContent-Length: -1\n\n", 0, WEB_HEADER_VALUE, "", {}},
      {"Content-Length with trailing text", "HTTP/1.1 200 OK\nContent-Length: 12abc\n\n", 0, WEB_HEADER_VALUE, "", {}},
      {"two Content-Lengths that differ", "HTTP/1.1 200 OK\nContent-Length: 1\nContent-Length: 2\n\n", 0,
       WEB_HEADER_VALUE, "", {}},
      {"Content-Length beyond 63 bits", "HTTP/1.1 200 OK\nContent-Length: 99999999999999999999\n\n", 0,
       WEB_HEADER_VALUE, "", {}},
      {"a chunk size that overflows", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n10000000000000000\nx\n", 0,
       WEB_CHUNK_SIZE_BAD, "", {}},
      {"a chunk-size line without a digit is no last chunk", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n;x\n\n", 0,
       WEB_CHUNK_SIZE_BAD, "", {}},
      {"chunk data without its CR LF", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n1\naXY\n", 0,
       WEB_CHUNK_END_MISSING, "a", {}},
      {"a short status line", "HTTP/1.1 20\n\n", 0, WEB_STATUS_LINE_BAD, "", {}},
      {"no HTTP version", "ICY 200 OK\n\n", 0, WEB_STATUS_LINE_BAD, "", {}},
      {"status digits cut by the line end", "HTTP/1.1 2\n\n", 0, WEB_STATUS_LINE_BAD, "", {}},
      {"status line longer than the receive buffer", "HTTP/1.1 200 " + std::string(9000, 'r') + "\n\n", 0,
       WEB_STATUS_LINE_TOO_LONG, "", {}},
      {"a header line beyond the carry bound", "HTTP/1.1 200 OK\nX-Big: " + std::string(70000, 'h') + "\n\n", 0,
       WEB_HEADER_LINE_TOO_LONG, "", {}},
      {"a long header line within the bound, split", "HTTP/1.1 200 OK\nX-Big: " + big + "\nContent-Length: 1\n\nq\\",
       1000, 0, "q", {}},
      {"a body shorter than its Content-Length", "HTTP/1.1 200 OK\nContent-Length: 10\n\nshort\\\n--- close", 0,
       ZEB_CONNECTION_CLOSED, "short", {}},
      {"a 4 GiB Content-Length is 64-bit", "HTTP/1.1 200 OK\nContent-Length: 4294967301\n\nhello\\\n--- close", 0,
       ZEB_CONNECTION_CLOSED, "hello", {}},
      {"a chunked body without its last chunk", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n2\nab\n\\\n--- close",
       0, ZEB_CONNECTION_CLOSED, "ab", {}},
      {"a chunked body without the trailer's empty line",
       "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n2\nab\n0\nX-T: 1\n\\\n--- close", 0, ZEB_CONNECTION_CLOSED, "ab",
       {}},
  };
  for (const GetCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(Script::parse(getScript(c.reply, c.split)));
    ClientSession* s = open(server.url("/x"));
    ASSERT_NE(s, nullptr);
    Received r;
    uint32_t status = get(s, &r);
    EXPECT_EQ(status, c.want) << std::hex << status;
    EXPECT_EQ(r.bytes, c.body);
    // The last call tells the receiver that the body is complete. It must be missing after a
    // failure, or a cut body would look like a whole one.
    EXPECT_EQ(r.lastCalls, c.want == 0 ? 1 : 0);
    // Rows without pieces leave the lengths open, because how a body is divided can depend on how
    // the bytes arrive.
    if (!c.pieces.empty()) {
      EXPECT_EQ(r.pieces, c.pieces);
    }
    // The last call is counted in pieces with length 0, so more than two entries prove that the
    // data itself came in at least two calls and was not collected first.
    if (c.want == 0 && c.body.size() > CHUNK_WHOLE_LIMIT) {
      EXPECT_GT(r.pieces.size(), 2u);
      for (uint32_t piece : r.pieces) EXPECT_LE(piece, BODY_BUFFER_SIZE);   // what one receive holds at most
    }
    // Closing has to succeed after a failed answer too, with the rest of the body unread.
    EXPECT_EQ(instance_->closeSession(s), 0u);
  }
}

// Looks at the session's response record after the failure, which the table above cannot do. Both
// fields are read before closeSession.
TEST_F(ResponseTest, FourGigabyteLengthIsKeptWhole) {
  ScriptedServer server(
      Script::parse(getScript("HTTP/1.1 200 OK\nContent-Length: 4294967301\n\nhello\\\n--- close")));
  ClientSession* s = open(server.url("/x"));
  ASSERT_NE(s, nullptr);
  Received r;
  EXPECT_EQ(get(s, &r), ZEB_CONNECTION_CLOSED);
  // 2 to the 32nd plus 5. A 32-bit field would hold 5 here, equal to the count delivered below,
  // and the missing 4 GiB would go unnoticed.
  EXPECT_EQ(s->response.contentLength, 4294967301ull);
  EXPECT_EQ(s->response.bodyDelivered, 5u);
  instance_->closeSession(s);
}

// Uses OPTIONS instead of GET because queryOptions hands back the Allow mask. The charset has no
// such way out and is read from the session's response.
TEST_F(ResponseTest, HeaderValuesAreRecorded) {
  struct Case {
    const char* name;
    const char* header;
    std::string charset;
    // Mask of the recognised methods. Names without a bit add nothing: "GET,PUT,FROB,OPTIONS"
    // gives ALLOW_GET and ALLOW_PUT alone.
    uint32_t allow;
  } cases[] = {
      {"quoted charset", "Content-Type: text/xml; charset=\"utf-8\"", "utf-8", 0},
      {"charset among parameters", "Content-Type: text/plain; format=flowed; CHARSET=iso-8859-1", "iso-8859-1", 0},
      {"no semicolon, no charset", "Content-Type: text/xml", "", 0},
      {"a cut charset parameter is none", "Content-Type: text/xml; charset=", "", 0},
      {"a lone quote", "Content-Type: text/xml; charset=\"", "\"", 0},
      {"Allow with blanks", "Allow: GET, PUT, PROPFIND", "", ALLOW_GET | ALLOW_PUT | ALLOW_PROPFIND},
      {"Allow without blanks, unknown and OPTIONS", "Allow: GET,PUT,FROB,OPTIONS", "", ALLOW_GET | ALLOW_PUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Content-Length: 0 ends the answer at the empty line, so the client need not wait for the
    // connection to close.
    std::string reply = std::string("HTTP/1.1 200 OK\n") + c.header + "\nContent-Length: 0\n\n";
    ScriptedServer server(Script::parse(">>> expect\nOPTIONS /x HTTP/1.1\n" + common() + "<<< send\n" + reply));
    ClientSession* s = open(server.url("/x"));
    ASSERT_NE(s, nullptr);
    uint32_t status = 0;
    uint32_t allow = 0;
    EXPECT_EQ(instance_->queryOptions(s, &status, &allow), 0u);
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(allow, c.allow);
    // The charset is a pointer with a length, and null when there is none. Null and an empty text
    // both become "" here, so the table does not tell them apart. The copy is made while the
    // session is still open.
    std::string charset = s->response.charset != nullptr ? std::string(s->response.charset, s->response.charsetLength) : "";
    EXPECT_EQ(charset, c.charset);
    EXPECT_TRUE(server.wait()) << server.report();
    instance_->closeSession(s);
  }
}

// Whatever the server does, an unread or broken answer never becomes the next operation's response.
TEST_F(ResponseTest, LeftoversNeverAnswerTheNextRequest) {
  struct Case {
    const char* name;
    std::string first;   // the reply to GET /x (the connection must close after it when marked)
    // Whether the second GET must come over a new connection. It selects the accept directive in
    // the script and the connection count expected at the end.
    bool reconnects;
  } cases[] = {
      {"bytes beyond the Content-Length", "HTTP/1.1 200 OK\nContent-Length: 2\n\nokHTTP/1.1 200 OK\\", true},
      {"bytes after the chunked trailer", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n0\n\nHTTP/1.1 200\\", true},
      {"Connection: close", "HTTP/1.1 200 OK\nConnection: close\nContent-Length: 2\n\nok\\", true},
      {"HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\nContent-Length: 2\n\nok\\", true},
      {"HTTP/1.0 with keep-alive", "HTTP/1.0 200 OK\nConnection: keep-alive\nContent-Length: 2\n\nok\\", false},
      {"a clean answer keeps the connection", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok\\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply ends in a backslash without a line end, and a directive has to start on its own
    // line.
    std::string text = getScript(c.first) + "\n";
    // Lets the server take a second connection before it expects GET /y. The rows that keep the
    // connection must do without it, as their second request comes over the first one.
    if (c.reconnects) text += "--- accept\n";
    // The second answer differs from each first one in length and text, so leftover bytes taken
    // for a response cannot pass as "two".
    text += ">>> expect\nGET /y HTTP/1.1\n" + common() + "<<< send\nHTTP/1.1 200 OK\nContent-Length: 3\n\ntwo\\";
    ScriptedServer server(Script::parse(text));
    ClientSession* s = open(server.url("/x"));
    ASSERT_NE(s, nullptr);
    Received first;
    EXPECT_EQ(get(s, &first), 0u);
    // Keeps the session and changes its target alone, so the session itself has to decide whether
    // the old connection is still usable.
    retarget(s, server.url("/y"));
    Received second;
    EXPECT_EQ(get(s, &second), 0u);
    EXPECT_EQ(second.bytes, "two");
    EXPECT_TRUE(server.wait()) << server.report();
    EXPECT_EQ(server.connectionCount(), c.reconnects ? 2u : 1u);
    instance_->closeSession(s);
  }
}

// A receiver that stops the transfer gets its status back, and the half-read body is not the next answer.
TEST_F(ResponseTest, ReceiverStopsTheTransfer) {
  // Only half of the four bytes are sent before the delay, so the receiver refuses "ab" while "cd"
  // is still to come. The accept directive then requires GET /y to use a new connection, where
  // "cd" cannot stand in front of the answer.
  ScriptedServer server(Script::parse(getScript("HTTP/1.1 200 OK\nContent-Length: 4\n\nab\\\n--- delay 50\n<<< send\ncd\\\n"
                                                "--- accept\n>>> expect\nGET /y HTTP/1.1\n" + common() +
                                                "<<< send\nHTTP/1.1 200 OK\nContent-Length: 1\n\nz\\")));
  ClientSession* s = open(server.url("/x"));
  ASSERT_NE(s, nullptr);
  Received r;
  // The receiver returns this from its call, and get() must pass the same value on unchanged.
  r.answer = 0x80001234u;
  EXPECT_EQ(get(s, &r), 0x80001234u);
  retarget(s, server.url("/y"));
  Received next;
  EXPECT_EQ(get(s, &next), 0u);
  EXPECT_EQ(next.bytes, "z");
  EXPECT_TRUE(server.wait()) << server.report();
  instance_->closeSession(s);
}

// The server ends the connection after every byte offset of its answer: each run ends with a defined status
// (success only for the whole answer), within the timeout, and leaves no memory behind.
TEST_F(ResponseTest, ServerClosesAtEveryOffset) {
  // One answer for each framing. In the chunked one the body is complete well before the end, so
  // cuts inside the last chunk and the trailer must still fail although "hello" has arrived.
  const std::string replies[] = {
      "HTTP/1.1 200 OK\nContent-Type: text/plain; charset=utf-8\nContent-Length: 5\n\nhello\\",
      "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n5\nhello\n0\nX-T: 1\n\n",
  };
  // Zero is listed as a defined status, but the check for a cut answer rules it out separately.
  const uint32_t defined[] = {0, ZEB_CONNECTION_CLOSED, ZEB_CONNECTION_LOST, ZEB_CONNECTION_RESET};
  for (const std::string& reply : replies) {
    Script script = Script::parse(getScript(reply));
    uint64_t length = 0;
    {
      // Asks a server for the length because the script text differs from what is sent: its
      // backslash is notation, not data. The probe is gone before the first cut is tried.
      ScriptedServer probe(script);
      length = probe.replyLength();
    }
    // Runs from a close before the first byte up to and including the full length, which is the
    // one run that must succeed.
    for (uint64_t cut = 0; cut <= length; ++cut) {
      SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << length);
      ServerOptions options;
      options.cutAt = cut;
      ScriptedServer server(script, options);
      // Taken before the session is opened and compared after it is closed, so the session's own
      // blocks count as well.
      ZebMemoryStats start = memory();
      auto began = std::chrono::steady_clock::now();
      ClientSession* s = open(server.url("/x"));
      ASSERT_NE(s, nullptr);
      Received r;
      uint32_t status = get(s, &r);
      // Covers opening and reading together. A client that waited for bytes after the close would
      // run past it.
      EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
      if (cut == length) {
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(r.bytes, "hello");
      } else {
        EXPECT_NE(status, 0u);
        EXPECT_NE(std::find(std::begin(defined), std::end(defined), status), std::end(defined)) << std::hex << status;
        EXPECT_EQ(r.lastCalls, 0);
      }
      instance_->closeSession(s);
      ZebMemoryStats end = memory();
      EXPECT_EQ(end.blocks, start.blocks);
      EXPECT_EQ(end.bytes, start.bytes);
    }
  }
}

}  // namespace
