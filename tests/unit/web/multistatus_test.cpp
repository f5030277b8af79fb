// The WebDAV reader: what each server's multistatus and lock documents turn into (every fixture whole and at
// chunk sizes 1, 2, 3 and 5), the status rules, the href and value rules that mend wrong readings, the limits,
// the keyword table, href comparison, and an out-of-memory sweep over reading a multistatus.
#include "support/oom_sweep.h"
#include "unit/web/dav_fixture.h"
#include "web/dav_keywords.h"

namespace {

using MultistatusTest = DavTest;

// 0 hands the body over whole. The small sizes split tags, entities and multi-byte characters
// between two reads, so the reader has to carry its state across them.
const size_t CHUNKS[] = {0, 1, 2, 3, 5};

// Keyword values count from 1 while the text table counts from 0, hence v - 1. The value 0 is kept
// for "not a keyword", so reordering the table without the values breaks this round trip.
TEST(DavKeywords, EveryKeywordAndNoOther) {
  for (uint32_t v = 1; v <= DAV_KEYWORD_COUNT; ++v) {
    const char* name = DavKeywordTexts[v - 1];
    EXPECT_EQ(davKeyword(reinterpret_cast<const uint8_t*>(name), static_cast<uint32_t>(std::strlen(name))), v)
        << name;
  }
  // Near misses: the empty string, cut-off and lengthened words, a change of case, and DAV names
  // that the table leaves out. A lookup that compared only a prefix, or ignored case or length,
  // would fail on one of them.
  const char* others[] = {"", "h", "hre", "hrefs", "pro", "props", "propstatus", "lock", "writer", "Href",
                          "displayname", "getetag", "lockdiscoveryx", "error"};
  for (const char* name : others) {
    EXPECT_EQ(davKeyword(reinterpret_cast<const uint8_t*>(name), static_cast<uint32_t>(std::strlen(name))), 0u)
        << name;
  }
}

struct ServerCase {
  const char* fixture;
  // The request the body answers. The same XML can give other results for another kind, as
  // PROPPATCH keeps only failures.
  uint32_t kind;
  std::string results;      // dumpResults
  std::string lock;         // dumpLock of the lock a lock answer leaves current; "" for none
  // The status for the request as a whole, apart from the status on each result line. It is
  // NO_STATUS_YET where the body gave none, as in the lock answers.
  uint32_t sessionStatus;
  uint32_t status;          // of reading
};

// Each result line is an href, its status and then its properties, with those of failed propstats
// under failed{}. One missing property makes a record 404 but does not spoil the session status:
// Apache gives 200 then 404, rclone 404 then 200, and both sessions end at 200. In the PUT answer
// the 424 comes first, yet the session ends at 423.
const ServerCase SERVER_CASES[] = {
    // Apache: lp1, ns0 and g0 are all DAV:; two propstats; a lock inside lockdiscovery with its owner.
    {"apache_propfind.xml", REQUEST_PROPFIND,
     "/dav/ 200 collection type=httpd/unix-directory dav{creationdate=2026-12-22T13:48:31Z getlastmodified=Tue, 22 "
     "Dec 2026 13:48:31 GMT getetag=\"1000-5f2\"}\n"
     "/dav/sp%20ace%20%c3%bc&+.txt 404 length=5000000000 other{ns0:executable=F ns1:color=\"blue\", 'green'} "
     "failed{ns1:note} lock{exclusive write depth=2 owner=mailto:alice@example.org timeout=3600 "
     "token=opaquelocktoken:2c1f0b54-8a77-4c1e-9f1a-1d0c6e1b2a3f}\n",
     "", 200, 0},
    // nginx: the lockroot href after locktoken leaves the token alone.
    {"nginx_propfind.xml", REQUEST_PROPFIND,
     "/dav/ 200 collection dav{displayname=dav getlastmodified=Tue, 22 Dec 2026 13:48:31 GMT}\n"
     "/dav/sp%20ace%20%C3%BC&+.txt 200 length=7 dav{displayname=sp ace \xfc&+.txt getlastmodified=Tue, 22 Dec "
     "2026 13:48:31 GMT} lock{exclusive write depth=0 timeout=600 token=urn:477fcb04}\n",
     "", 200, 0},
    // lighttpd: one line, a foreign attribute, a default-namespace dead property, 4096 for a collection.
    {"lighttpd_propfind.xml", REQUEST_PROPFIND,
     "/dav/ 200 collection length=4096 type=httpd/unix-directory dav{getetag=\"1f-5f2\" getlastmodified=Tue, 22 "
     "Dec 2026 13:48:31 GMT} other{ns0:color=blue}\n"
     "/dav/sp%20ace%20%C3%BC%26%2B.txt 200 length=7 type=text/plain\n",
     "", 200, 0},
    // rclone: redundant re-declarations, an empty displayname, the 404 propstat of a dead property.
    {"rclone_propfind.xml", REQUEST_PROPFIND,
     "/dav/ 404 collection dav{displayname getlastmodified=Tue, 22 Dec 2026 13:48:31 GMT} failed{ns0:color}\n"
     "/dav/a.txt 200 length=7 type=text/plain; charset=utf-8 dav{getetag=\"18f39a\"}\n",
     "", 200, 0},
    {"apache_lock.xml", REQUEST_LOCK, "",
     "exclusive write depth=2 owner=zeb timeout=infinite token=opaquelocktoken:2c1f0b54-8a77-4c1e-9f1a-1d0c6e1b2a3f",
     NO_STATUS_YET, 0},
    {"nginx_lock.xml", REQUEST_LOCK, "", "exclusive write depth=0 timeout=600 token=urn:477fcb04", NO_STATUS_YET, 0},
    {"lighttpd_lock.xml", REQUEST_LOCK, "",
     "shared write depth=0 timeout=600 token=urn:uuid:6f1c2d3e-4b5a-4c6d-8e7f-0a1b2c3d4e5f", NO_STATUS_YET, 0},
    {"rclone_lock.xml", REQUEST_LOCK, "", "exclusive write depth=2 owner=zeb timeout=0 token=1797948311",
     NO_STATUS_YET, 0},
    // A PUT into a locked collection: 424 for the target, 423 for the collection; the error's href is no href.
    {"apache_put_locked.xml", REQUEST_PUT, "/dav/locked/new.txt 424\n/dav/locked/ 423\n", "", 423, 0},
    // lighttpd's error body with an unbound prefix: the parse fails, nothing half-read stays, the status is
    // the parser's.
    {"lighttpd_proppatch_error.xml", REQUEST_PROPPATCH, "", "", NO_STATUS_YET, PX_PREFIX_UNBOUND},
};

TEST_F(MultistatusTest, ServersAtEveryChunkSize) {
  for (const ServerCase& c : SERVER_CASES) {
    std::string body = davFixture(c.fixture);
    for (size_t chunk : CHUNKS) {
      SCOPED_TRACE(std::string(c.fixture) + " chunk " + std::to_string(chunk));
      uint32_t session = 0;
      EXPECT_EQ(read(body, chunk, c.kind, nullptr, &session), c.status);
      EXPECT_EQ(results(), c.results);
      // A missing lock dumps as "", so the PROPFIND cases also check that a lock found among a
      // resource's properties stays with its record and does not become the current lock.
      EXPECT_EQ(state()->currentLock != nullptr ? dumpLock(state()->currentLock) : "", c.lock);
      EXPECT_EQ(session, c.sessionStatus);
    }
  }
}

// The caller passes no namespaces here, so the reader numbers the foreign ones itself, ns0 and
// ns1. DAV: is not in the list, because its properties are kept apart.
TEST_F(MultistatusTest, DeclarationsTheAnswerMade) {
  ASSERT_EQ(read(davFixture("apache_propfind.xml")), 0u);
  const DavResponse* r = state()->results;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(dumpList(r->namespaces), "ns0=\"http://apache.org/dav/props/\" ns1=\"urn:x-davlab:\"");
  // Compares pointers, not text: the records of one answer share a single list, so it must not be
  // freed once per record.
  EXPECT_EQ(r->next->namespaces, r->namespaces);
}

// extra lands inside the root's start tag and so has to begin with a space, as in " xmlns:Z=...".
std::string multistatus(const std::string& responses, const std::string& extra = "") {
  return "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"" + extra + ">" + responses + "</D:multistatus>";
}
// The properties come before their status, so the reader cannot tell kept from failed ones until
// the propstat is nearly over. The reason phrase is a plain X because only the number counts.
std::string propstat(const std::string& props, int status) {
  return "<D:propstat><D:prop>" + props + "</D:prop><D:status>HTTP/1.1 " + std::to_string(status) +
         " X</D:status></D:propstat>";
}
std::string response(const std::string& href, const std::string& inner) {
  return "<D:response><D:href>" + href + "</D:href>" + inner + "</D:response>";
}

// The rules for merging statuses and values. Within one response a later success replaces an
// earlier one (200 then 201 gives 201), a 404 with a named property outlasts a 200 on either side,
// and 424 yields to whatever else is there. A propstat left with no properties counts for nothing:
// the ignored empty getcontentlength and getcontenttype leave /a at 0 although their propstat says
// 404.
TEST_F(MultistatusTest, StatusAndPropertyRules) {
  // Long enough to overflow the reader's property buffer, so the value has to be gathered in more
  // than one piece.
  std::string longValue(3000, 'x');
  // kind matters in the PROPPATCH case: /a succeeded and leaves no record, /b stays with its 403,
  // and the session status is still 200, taken from the response that was dropped.
  struct Case {
    const char* name;
    std::string body;
    uint32_t kind;
    std::string results;
    uint32_t sessionStatus;
  } cases[] = {
      {"a response without any status leaves the session status alone",
       multistatus(response("/a", "") + response("/b", "<D:status>HTTP/1.1 200 OK</D:status>") + response("/c", "")),
       REQUEST_DELETE, "/a 0\n/b 200\n/c 0\n", 200},
      {"only status-less responses: no status at all", multistatus(response("/a", "")), REQUEST_PROPFIND, "/a 0\n",
       NO_STATUS_YET},
      {"two successful propstats keep both", multistatus(response("/a", propstat("<D:x>1</D:x>", 200) +
                                                                         propstat("<D:y>2</D:y>", 201))),
       REQUEST_PROPFIND, "/a 201 dav{x=1 y=2}\n", 201},
      {"404 before 200 still gives 404",
       multistatus(response("/a", propstat("<D:gone/>", 404) + propstat("<D:x>1</D:x>", 200))), REQUEST_PROPFIND,
       "/a 404 dav{x=1} failed{gone}\n", 404},
      {"a failed propstat without properties says nothing",
       multistatus(response("/a", propstat("", 404) + propstat("<D:x>1</D:x>", 200))), REQUEST_PROPFIND,
       "/a 200 dav{x=1}\n", 200},
      {"424 gives way to any other", multistatus(response("/a", propstat("<D:x/>", 424) + propstat("<D:y/>", 200))),
       REQUEST_PROPFIND, "/a 200 dav{y} failed{x}\n", 200},
      {"session: 424 gives way to a later failure",
       multistatus(response("/a", "<D:status>HTTP/1.1 424 F</D:status>") +
                   response("/b", "<D:status>HTTP/1.1 500 E</D:status>")),
       REQUEST_COPY, "/a 424\n/b 500\n", 500},
      {"an href inside a property value is not the response's",
       multistatus(response("/a", propstat("<D:x><D:href>/other</D:href></D:x>", 200))), REQUEST_PROPFIND,
       "/a 200 dav{x}\n", 200},
      {"a nested element is not a property of its own",
       multistatus(response("/a", propstat("<Z:p xmlns:Z=\"urn:z\"><Z:q>in</Z:q>tail</Z:p>", 200))),
       REQUEST_PROPFIND, "/a 200 other{ns0:p=tail}\n", 200},
      {"a DAV value longer than the property buffer is whole",
       multistatus(response("/a", propstat("<D:x>" + longValue + "</D:x>", 200))), REQUEST_PROPFIND,
       "/a 200 dav{x=" + longValue + "}\n", 200},
      {"a value list of another namespace", multistatus(response("/a", propstat("<Z:p>(a, \"b c\")</Z:p>", 200)),
                                                        " xmlns:Z=\"urn:z\""),
       REQUEST_PROPFIND, "/a 200 other{ns0:p=(a,\"b c\")}\n", 200},
      {"a bracket that does not parse is one raw value",
       multistatus(response("/a", propstat("<Z:p>(a (b))</Z:p><Z:q>\"x\" y</Z:q>", 200)), " xmlns:Z=\"urn:z\""),
       REQUEST_PROPFIND, "/a 200 other{ns0:p=(a (b)) ns0:q=\"x\" y}\n", 200},
      {"the vendor namespace: quoted is raw without its quotes, else the grammar",
       multistatus(response("/a", propstat("<V:p>\"a, (b\"</V:p><V:q>x=1</V:q>", 200)),
                   " xmlns:V=\"http://zeb.invalid/ns/webdav/props/\""),
       REQUEST_PROPFIND, "/a 200 other{ns0:p=a, (b ns0:q=x=1}\n", 200},
      {"empty getcontentlength and getcontenttype are ignored",
       multistatus(response("/a", propstat("<D:getcontentlength/><D:getcontenttype></D:getcontenttype>", 404))),
       REQUEST_PROPFIND, "/a 0\n", NO_STATUS_YET},
      {"PROPPATCH keeps only what failed",
       multistatus(response("/a", propstat("<D:x/>", 200)) + response("/b", propstat("<D:y/>", 403))),
       REQUEST_PROPPATCH, "/b 403 failed{y}\n", 200},
      {"a response inside a response gives the outer one up",
       multistatus("<D:response><D:href>/outer</D:href>" + response("/inner", "<D:status>HTTP/1.1 200 OK</D:status>") +
                   "</D:response>"),
       REQUEST_PROPFIND, "/inner 200\n", 200},
  };
  for (const Case& c : cases) {
    for (size_t chunk : CHUNKS) {
      SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
      uint32_t session = 0;
      // The body is well-formed in each case, so reading returns 0 even where the statuses inside
      // report failures. Those show up only in the results and the session status.
      EXPECT_EQ(read(c.body, chunk, c.kind, nullptr, &session), 0u);
      EXPECT_EQ(results(), c.results);
      EXPECT_EQ(session, c.sessionStatus);
    }
  }
}

// A malformed number and one too large for 64 bits give different statuses, and "Second-" without
// digits counts as malformed. Unlike an unknown property, such a value ends the parse.
TEST_F(MultistatusTest, NumbersThatDoNotReadFailTheParse) {
  struct Case {
    std::string body;
    uint32_t want;
  } cases[] = {
      {multistatus(response("/a", propstat("<D:getcontentlength>12x</D:getcontentlength>", 200))), ZEB_FORMAT_FAILED},
      {multistatus(response("/a", propstat("<D:getcontentlength>99999999999999999999999</D:getcontentlength>", 200))),
       ZEB_NUMBER_TOO_LARGE},
      {"<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><D:activelock><D:timeout>Second-</D:timeout></D:activelock>"
       "</D:lockdiscovery></D:prop>",
       ZEB_FORMAT_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read(c.body), c.want);
    // The failure comes while /a is still open, so the half-read record must be dropped and not
    // listed.
    EXPECT_EQ(results(), "");
  }
}

// "Infinite" is matched without regard to case or surrounding blanks. 4100000000 is beyond a
// signed 32-bit number but fits an unsigned one, so it must come through unchanged. 99999999999
// does not fit and is capped one below DAV_TIMEOUT_INFINITE, so that a long but finite timeout is
// never taken for an endless one. An oversized getcontentlength, by contrast, fails the parse.
TEST_F(MultistatusTest, LockTimeouts) {
  struct Case {
    const char* timeout;
    uint32_t want;
  } cases[] = {{"Infinite", DAV_TIMEOUT_INFINITE}, {" infinite ", DAV_TIMEOUT_INFINITE}, {"Second-0", 0},
               {"Second-4100000000", 4100000000u}, {"Second-99999999999", DAV_TIMEOUT_INFINITE - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    std::string body = std::string("<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><D:activelock><D:timeout>") + c.timeout +
                       "</D:timeout></D:activelock></D:lockdiscovery></D:prop>";
    ASSERT_EQ(read(body, 0, REQUEST_LOCK), 0u);
    ASSERT_NE(state()->currentLock, nullptr);
    EXPECT_EQ(state()->currentLock->timeoutSeconds, c.want);
  }
}

// Several activelocks in a lock answer: the last stays current, the others are kept (and freed with it).
TEST_F(MultistatusTest, LockAnswerWithTwoLocks) {
  // The two locks differ only in their token, which is how the checks below tell them apart.
  std::string body =
      "<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery>"
      "<D:activelock><D:lockscope><D:shared/></D:lockscope><D:locktoken><D:href>t1</D:href></D:locktoken></D:activelock>"
      "<D:activelock><D:lockscope><D:shared/></D:lockscope><D:locktoken><D:href>t2</D:href></D:locktoken></D:activelock>"
      "</D:lockdiscovery></D:prop>";
  ASSERT_EQ(read(body, 0, REQUEST_LOCK), 0u);
  ASSERT_NE(state()->currentLock, nullptr);
  EXPECT_EQ(std::string(state()->currentLock->lockToken), "t2");
  // The earlier lock moves to a list of its own, so currentLock alone does not show all that the
  // answer held.
  ASSERT_NE(state()->answerLocks, nullptr);
  EXPECT_EQ(std::string(state()->answerLocks->lockToken), "t1");
}

TEST_F(MultistatusTest, CallerNamespacesNameTheProperties) {
  // The caller's URI has no final slash while the document's has one, and they still match. The
  // result then carries the caller's prefix P, not the document's X. The property in urn:y belongs
  // to no namespace the caller named and is left out.
  NameValueNode* ns = list("P=\"urn:x-davlab:\"");
  std::string body = multistatus(
      response("/a", propstat("<X:color xmlns:X=\"urn:x-davlab:/\">red</X:color><Y:other xmlns:Y=\"urn:y\">1</Y:other>",
                              200)));
  ASSERT_EQ(read(body, 0, REQUEST_PROPFIND, ns), 0u);
  EXPECT_EQ(results(), "/a 200 other{P:color=red}\n");
  // The record points at the caller's own list, not at a copy, so that list has to outlive the
  // results.
  EXPECT_EQ(state()->results->namespaces, ns);
}

// Lowers one limit at a time and puts it back before the next, so that each WEB_DAV_LIMIT has a
// single cause.
TEST_F(MultistatusTest, LimitsGiveTheirStatus) {
  MultistatusState* st = nullptr;
  // The state is fetched before the first read because the limits live in it. The test goes on
  // writing through st between reads, so it relies on read keeping the same state.
  ASSERT_EQ(multistatusState(session_, &st), 0u);
  std::string many;
  for (int i = 0; i < 50; ++i) many += response("/r" + std::to_string(i), "<D:status>HTTP/1.1 200 OK</D:status>");
  // 50 responses against a limit of 20 records.
  st->recordLimit = 20;
  EXPECT_EQ(read(multistatus(many)), WEB_DAV_LIMIT);
  st->recordLimit = DAV_RECORD_LIMIT;
  // An href of 201 characters against a limit of 100 for text.
  st->textLimit = 100;
  EXPECT_EQ(read(multistatus(response("/" + std::string(200, 'a'), ""))), WEB_DAV_LIMIT);
  st->textLimit = DAV_TEXT_LIMIT;
  // The body refused above now reads whole, which shows that the limit was the cause and that the
  // state can be used again after a failed read.
  EXPECT_EQ(read(multistatus(many)), 0u);
}

// A parse error part-way keeps what came before it, frees the open response, and reads the rest off.
TEST_F(MultistatusTest, ParseErrorKeepsCompletedResponses) {
  // The prefix Q is never declared, so the parser fails inside /b, after /a has been closed and
  // recorded.
  std::string body = multistatus(response("/a", "<D:status>HTTP/1.1 200 OK</D:status>") +
                                 "<D:response><D:href>/b</D:href><Q:bad/></D:response>");
  uint32_t session = 0;
  // With 3 bytes at a time, input is still waiting when the error comes, so the rest has to be
  // read off without changing the status already found.
  EXPECT_EQ(read(body, 3, REQUEST_DELETE, nullptr, &session), PX_PREFIX_UNBOUND);
  EXPECT_EQ(results(), "/a 200\n");
  EXPECT_EQ(session, 200u);
  // No response may stay open, or the next read would start with a half-filled /b.
  EXPECT_EQ(state()->current, nullptr);
}

// Escapes are decoded before comparing, so %c3%bc equals %C3%BC, and a plain & equals %26. A
// scheme and host in front are ignored, and so is one final slash, but not two. A broken escape
// such as %zz stands for itself, and the cut-off %2 still counts as text, so /dav/a%2 differs from
// /dav/a.
TEST_F(MultistatusTest, HrefsCompareDecoded) {
  DavCharacters chars;
  asciiDavCharacters(&chars);
  struct Case {
    const char* a;
    const char* b;
    bool want;
  } cases[] = {
      {"/dav/sp%20ace%20%c3%bc&+.txt", "/dav/sp%20ace%20%C3%BC%26%2B.txt", true},
      {"/dav/mx1", "/dav/mx1/", true},
      {"http://127.0.0.1:18080/dav/a", "/dav/a", true},
      {"/dav/a", "/dav/b", false},
      {"/dav/a//", "/dav/a", false},
      {"/dav/%zz", "/dav/%zz", true},
      {"/dav/a%2", "/dav/a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " ~ " + c.b);
    EXPECT_EQ(hrefsMatch(&chars, c.a, static_cast<uint32_t>(std::strlen(c.a)), c.b,
                         static_cast<uint32_t>(std::strlen(c.b))),
              c.want);
    // The same pair swapped: the match must not depend on which href came from the server.
    EXPECT_EQ(hrefsMatch(&chars, c.b, static_cast<uint32_t>(std::strlen(c.b)), c.a,
                         static_cast<uint32_t>(std::strlen(c.a))),
              c.want);
  }
}

TEST_F(MultistatusTest, OutOfMemorySweep) {
  // Each run starts without the session's state and parser, so that it passes every allocation point, and
  // ends by giving them back; the parser module stays bound to the instance.
  std::string body = davFixture("apache_propfind.xml");
  // A run without failures gives the text that later successful runs are held to. The chunk size
  // of 7 makes the reader take the body in many pieces.
  ASSERT_EQ(read(body, 7), 0u);
  std::string clean = results();
  // Without this the state and parser of the clean run would be reused, and the allocations that
  // create them would never be made to fail.
  releaseChain(session_);
  releaseMultistatus(session_);
  OomSweep sweep;
  sweep.run = [&] { return read(body, 7); };
  // Past a point the parser module takes a failed allocation back without a loss (the run succeeds with every
  // record); the reader itself never does.
  sweep.failedAsExpected = [&](uint32_t status) {
    // state() is checked first because a failed run may end before there is any state. A status of
    // 0 passes only with the full results, so a record lost without an error still fails the
    // sweep.
    return status == ZEB_NO_MEMORY || (status == 0 && state() != nullptr && results() == clean);
  };
  // Runs the same two releases in the same order as after the clean run, so that each round starts
  // from the same point.
  sweep.cleanup = [&] {
    releaseChain(session_);
    releaseMultistatus(session_);
  };
  EXPECT_GT(sweepOutOfMemory(host_, sweep), 0u);
}

}  // namespace
