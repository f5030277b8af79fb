// The zeb tool's web commands end to end: `zeb url parse|format` as a table, and `zeb dav` against a real
// nginx WebDAV server, Apache's Basic-auth folder and tinyproxy, each started from scripts/servers for the
// suite and stopped in every outcome.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "support/scripted_server.h"
#include "support/tool_run.h"
#include "zeb/status.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, the same as an empty file. The tests
// therefore check the tool's exit status before they compare contents, or assert that the result
// is not empty.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Takes three bytes at a time as one 24-bit word and writes it as four 6-bit letters. The
// authorization test uses it to work out the form in which the credentials would show up in a
// trace.
std::string base64(const std::string& text) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    // The cast to uint8_t stops a byte of 0x80 or more from being sign-extended, which would set
    // the higher bits of the word.
    uint32_t word = static_cast<uint8_t>(text[i]) << 16;
    if (i + 1 < text.size()) word |= static_cast<uint8_t>(text[i + 1]) << 8;
    if (i + 2 < text.size()) word |= static_cast<uint8_t>(text[i + 2]);
    // Letter k is real only when byte k of the group, counted from 1, exists; the rest is padding.
    // For "ab" (size 2) k = 0, 1 and 2 pass the test and k = 3 does not (3 <= 2), which gives
    // "YWI=".
    for (size_t k = 0; k < 4; ++k) out += i + k <= text.size() ? alphabet[(word >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// Must match the tool's own spelling of a status, since the tests search for "(status 0x........)"
// as text. Ten characters and the terminator fit the buffer.
std::string hex(uint32_t status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", status);
  return text;
}

// Runs `<prefix> zeb <arguments>` through the shell; standard error apart.
ToolRun zeb(const std::string& arguments, const std::string& prefix = "") {
  // The prefix stands before the binary so that "NAME=value" sets an environment variable for this
  // one command. The arguments reach the shell unquoted: callers may add redirections such as
  // ">/dev/full", and must pass anything with special characters through shellQuote.
  return runShell(prefix + " " + zebBinary() + " " + arguments, false);
}

// ---------------------------------------------------------------------------------------------
// zeb url

TEST(ToolUrl, ParseGivesEveryFieldAndTheFormsReadBack) {
  // A row lists only the members it is about; other members of the output are not compared with
  // the table. They are still covered by the second parse below, which compares whole records.
  struct Case {
    const char* url;
    const char* fields;  // a JSON object: each member must equal the parsed one
  } cases[] = {
      {"http://127.0.0.1:8080/a/b%20c?x=1#frag",
       R"j({"kind":"http","localhost":false,"host":"127.0.0.1","port":8080,"path":"a/b c","query":"x=1",
           "fragment":"frag","address":"127.0.0.1","requestPath":"/a/b%20c?x=1"})j"},
      {"http://127.0.0.1", R"j({"kind":"http","port":80,"path":null,"query":null,"fragment":null,"requestPath":"/"})j"},
      // "%" itself is written back as "%25": as typed "x%2541" names the resource "x%41", not "xA"
      {"http://127.0.0.1/x%2541", R"j({"path":"x%41","requestPath":"/x%2541"})j"},
      {"http://localhost:81/", R"j({"localhost":true,"port":81})j"},
      {"ftp://me:pw@127.0.0.1:2121/pub;type=I",
       R"j({"kind":"ftp","user":"me","password":"pw","host":"127.0.0.1","port":2121,"path":"pub",
           "transferType":"I"})j"},
      {"ldap://127.0.0.1/o=x?cn?sub?(a=b)?!e=1,f",
       R"j({"kind":"ldap","port":389,"distinguishedName":"o=x","attributes":"cn","scope":"sub","filter":"(a=b)",
           "extensions":[{"critical":true,"type":"e","value":"1"},{"critical":false,"type":"f","value":null}]})j"},
      {"file:///etc/hosts", R"j({"kind":"file","localhost":true,"path":"etc/hosts"})j"},
      {"msmq://queue/x%41", R"j({"kind":"msmq","text":"queue/x%41"})j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ToolRun run = zeb("url parse --json " + shellQuote(c.url));
    // Ends the whole test, not just this row, because the JSON parser would throw on the empty
    // output of a failed run.
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    auto parsed = nlohmann::json::parse(run.out);
    const auto expected = nlohmann::json::parse(c.fields);
    for (const auto& [name, value] : expected.items()) {
      // parsed is not const, so [] adds a null member for a name the output lacks. An expected
      // null then passes here, but the added member makes the comparison of the whole records at
      // the end of the loop fail.
      EXPECT_EQ(parsed[name], value) << name << " in " << run.out;
    }
    // The absolute form parses to the same record. (For "localhost" it names the machine, whose name then
    // stands as an ordinary host: the flag is all that differs.)
    ToolRun again = zeb("url parse --json " + shellQuote(parsed["absolute"].get<std::string>()));
    ASSERT_EQ(again.exitStatus, 0) << again.err;
    auto reparsed = nlohmann::json::parse(again.out);
    if (parsed["kind"] == "http") reparsed["localhost"] = parsed["localhost"];
    EXPECT_EQ(reparsed, parsed);
  }
}

// A refused URL gives exit status 1, nothing on standard output and one message that names the URL
// as typed. The last row has an escaped CR LF in its host, which must be refused and not decoded
// into the host name.
TEST(ToolUrl, ParseErrorsExitOneWithTheirStatus) {
  struct Case {
    const char* url;
    uint32_t status;
  } cases[] = {
      {"http:/x", WEB_URL_TOO_SHORT},
      {"http://127.0.0.1:99999/", WEB_URL_BAD_PORT},
      {"gopher://h/", WEB_URL_UNKNOWN_SCHEME},
      {"no-scheme", WEB_URL_NO_SCHEME},
      {"http://h%0d%0aX:1/", WEB_URL_HOST_CHARACTER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ToolRun run = zeb("url parse " + shellQuote(c.url));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    // rfind with position 0 can match only at the start of the text, so a result of 0 means
    // "begins with".
    EXPECT_EQ(run.err.rfind(std::string("zeb: parsing ") + c.url + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("(status " + hex(c.status) + ")\n"), std::string::npos) << run.err;
  }
}

TEST(ToolUrl, AnEbcdicSessionParsesTheSameUrl) {
  // The tool hands the module its arguments in the session encoding and prints the fields back as UTF-8.
  const std::string url = shellQuote("http://127.0.0.1:8080/a/b%20c%25?q=1#f");
  // The same command runs twice and differs only in the session encoding. In code page 37 "/" is
  // 0x61, which is "a" in ASCII, so a field that missed its conversion would come out visibly
  // different.
  ToolRun plain = zeb("url parse --json " + url, "ZEB_ENCODING=UTF-8");
  ToolRun ebcdic = zeb("url parse --json " + url, "ZEB_ENCODING=37");
  ASSERT_EQ(plain.exitStatus, 0) << plain.err;
  ASSERT_EQ(ebcdic.exitStatus, 0) << ebcdic.err;
  auto a = nlohmann::json::parse(plain.out), b = nlohmann::json::parse(ebcdic.out);
  // Literal values for the plain run are needed as well, because the loop below only shows that
  // both runs agree, and they could agree on a wrong answer. "%25" must become "%" in the path and
  // "%25" again in the request path.
  EXPECT_EQ(a["path"], "a/b c%");
  EXPECT_EQ(a["requestPath"], "/a/b%20c%25?q=1");
  for (const char* field : {"kind", "host", "port", "path", "query", "fragment", "absolute", "requestPath"}) {
    EXPECT_EQ(a[field], b[field]) << field;
  }
}

TEST(ToolUrl, FormatWritesTheUrlOfTheFields) {
  struct Case {
    const char* arguments;
    int exitStatus;
    std::string out;  // standard output, or what standard error contains
  } cases[] = {
      {"--host example.org --port 81 --path 'a b/%c' --query q=1", 0, "http://example.org:81/a%20b/%25c?q=1\n"},
      {"--host example.org --path x --fragment f --form path", 0, "/x\n"},
      {"--host example.org", 0, "http://example.org\n"},
      {"--scheme ftp --user me --host h --path pub --type A", 0, "ftp://me@h/pub;type=A\n"},
      {"--scheme ldap --host h --dn o=x --scope one --extension '!e=1' --extension f", 0,
       "ldap://h/o=x?\?one?\?!e=1,f\n"},
      {"--scheme mqseries --text 'q/x'", 0, "mqseries://q/x\n"},
      {"--scheme mqseries", 1, "(status " + hex(WEB_URL_NO_PATH) + ")"},
      {"--port 0 --host h", 2, "--port"},
      {"--scheme gopher", 2, "--scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolRun run = zeb(std::string("url format ") + c.arguments);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
    // Success must match the output to the last byte. For a failure only a part of the message is
    // fixed: the status, or the name of the option at fault.
    if (c.exitStatus == 0) {
      EXPECT_EQ(run.out, c.out);
    } else {
      EXPECT_NE(run.err.find(c.out), std::string::npos) << run.err;
    }
  }
  // What format writes, parse reads back to the same fields.
  ToolRun formatted = zeb("url format --host 127.0.0.1 --port 8080 --path 'a?b#c d' --query 'x#y'");
  // Must stay an ASSERT: pop_back on the empty output of a failed run would be undefined
  // behaviour.
  ASSERT_EQ(formatted.exitStatus, 0) << formatted.err;
  // Drops the line end, which would otherwise be quoted into the URL. The path "a?b#c d" holds
  // both delimiters, so the round trip works only if they are escaped; a bare "?" would start the
  // query at "b".
  formatted.out.pop_back();
  ToolRun parsed = zeb("url parse --json " + shellQuote(formatted.out));
  ASSERT_EQ(parsed.exitStatus, 0) << parsed.err;
  auto fields = nlohmann::json::parse(parsed.out);
  EXPECT_EQ(fields["path"], "a?b#c d");
  EXPECT_EQ(fields["query"], "x#y");
}

// The list includes the bare groups "url" and "dav" as well as their commands. A new command has
// to be added here by hand to be covered.
TEST(ToolUrl, EveryCommandHasHelpAndWritesAreChecked) {
  for (const char* command : {"url", "url parse", "url format", "dav", "dav get", "dav put", "dav post", "dav head",
                              "dav trace", "dav rm", "dav mkcol", "dav cp", "dav mv", "dav options"}) {
    SCOPED_TRACE(command);
    ToolRun run = zeb(std::string(command) + " --help");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("Usage"), std::string::npos);
  }
  // Every write to /dev/full fails with "No space left on device", so the command must report the
  // failed write with exit status 1 even though the parse itself succeeded.
  ToolRun full = zeb("url parse http://127.0.0.1/ >/dev/full");
  EXPECT_EQ(full.exitStatus, 1);
  EXPECT_NE(full.err.find("zeb: writing standard output: No space left on device"), std::string::npos) << full.err;
  // A password file is given without --user. Exit status 2 is the one for a refused command line,
  // as in the format table, while a request that fails gives 1.
  ToolRun noPassword = zeb("dav get http://127.0.0.1:1/ --password-file /x");
  EXPECT_EQ(noPassword.exitStatus, 2) << noPassword.err;
}

TEST(ToolDavTimeout, AServerThatNeverAnswersEndsAfterTheTimeout) {
  zebtest::Script script;
  script.stall();
  zebtest::ScriptedServer server(std::move(script));
  // The steady clock is not moved by changes to the system time. The bound of 10 seconds is far
  // above the timeout of 1 so that a slow machine does not fail the test; it shows only that the
  // wait ends.
  auto start = std::chrono::steady_clock::now();
  ToolRun run = zeb("dav get --timeout 1 " + server.url("/x"));
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  EXPECT_NE(run.err.find("zeb: GET " + server.url("/x") + ": "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("(status " + hex(ZEB_IO_TIMEOUT) + ")"), std::string::npos) << run.err;
  EXPECT_LT(seconds, 10.0);
}

// ---------------------------------------------------------------------------------------------
// zeb dav against real servers

constexpr int NGINX_PORT = 18481;
// The ports are fixed, and the fixture's URL helpers and the --proxy option are built from the
// same constants. Two runs of this suite on one machine would therefore compete for the same
// ports.
constexpr int APACHE_PORT = 18482;
constexpr int PROXY_PORT = 18483;

std::string serversScript(const char* which) { return std::string(ZEB_SOURCE_DIR) + "/scripts/servers/" + which; }

// Starts a server of scripts/servers (after stopping one a crashed run may have left) and answers its
// directory, or "" when it did not come up.
std::string startServer(const std::string& kind, int port) {
  std::string stop = serversScript("stop") + " " + kind + " " + std::to_string(port) + " >/dev/null 2>&1";
  // The result is ignored because there is normally nothing to stop.
  std::system(stop.c_str());
  std::string command = serversScript("start") + " " + kind + " " + std::to_string(port) + " 2>/dev/null";
  // The start script reports the server's directory on its standard output. The read loop ends
  // only when every process holding the write end of the pipe has closed it, so a server that the
  // script leaves running must not keep that output open, or the suite would hang here.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string dir;
  std::array<char, 512> buffer{};
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) dir.append(buffer.data(), n);
  // Anything but a normal exit with 0 counts as a failed start, whatever was printed. A script
  // that succeeds but prints no directory also ends up as "", which callers treat as not started.
  if (pclose(pipe) != 0) return {};
  while (!dir.empty() && dir.back() == '\n') dir.pop_back();
  return dir;
}

void stopServer(const std::string& kind, int port) {
  std::string command = serversScript("stop") + " " + kind + " " + std::to_string(port) + " >/dev/null 2>&1";
  std::system(command.c_str());
}

// Looks in fixed directories instead of PATH, since an ordinary user's PATH may leave out the sbin
// directories where servers are installed.
bool installed(const char* program) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    if (access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The servers start once for the suite and are shared, so a file put on one stays there for the
// tests that follow; each test should use remote names of its own. The local directory work_
// belongs to a single test and is removed after it.
class ToolDav : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!installed("nginx")) {
      // Only a missing nginx skips the suite; an nginx that is installed but does not start fails
      // each test in SetUp. For Apache and tinyproxy both cases leave an empty directory name, and
      // just the test that needs the server is skipped.
      skip_ = "nginx is not installed (scripts/setup installs it)";
      return;
    }
    nginxDir_ = startServer("nginx", NGINX_PORT);
    if (installed("apache2") && installed("htpasswd")) apacheDir_ = startServer("apache", APACHE_PORT);
    if (installed("tinyproxy")) proxyDir_ = startServer("tinyproxy", PROXY_PORT);
  }
  static void TearDownTestSuite() {
    // A non-empty directory name is the record that a server was started, so servers that were
    // skipped or failed to start are not stopped here.
    if (!nginxDir_.empty()) stopServer("nginx", NGINX_PORT);
    if (!apacheDir_.empty()) stopServer("apache", APACHE_PORT);
    if (!proxyDir_.empty()) stopServer("tinyproxy", PROXY_PORT);
  }
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, but TearDown still runs. That is why
    // work_ is set only after both checks and TearDown tests it for being empty.
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_FALSE(nginxDir_.empty()) << "nginx did not start on port " << NGINX_PORT;
    // The process id keeps test processes that run at the same time out of each other's files.
    work_ = fs::temp_directory_path() / ("zeb-tool-web-" + std::to_string(getpid()));
    fs::create_directories(work_);
  }
  void TearDown() override {
    if (!work_.empty()) fs::remove_all(work_);
  }

  static std::string nginx(const std::string& path) { return "http://127.0.0.1:" + std::to_string(NGINX_PORT) + path; }
  static std::string apache(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(APACHE_PORT) + path;
  }
  // Writes size pseudo-random bytes seeded with the size, so a given size has the same contents in
  // every run. The bytes take all values, zero and line ends included, even under a ".txt" name,
  // so a transfer that altered binary data would be noticed.
  fs::path file(const std::string& name, size_t size) const {
    std::string bytes(size, '\0');
    std::mt19937 random(static_cast<uint32_t>(size));
    for (char& c : bytes) c = static_cast<char>(random());
    fs::path path = work_ / name;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its path is handed to the tool.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static std::string skip_, nginxDir_, apacheDir_, proxyDir_;
  fs::path work_;
};
std::string ToolDav::skip_, ToolDav::nginxDir_, ToolDav::apacheDir_, ToolDav::proxyDir_;

TEST_F(ToolDav, PutGetHeadOptionsRoundTrip) {
  // 3 << 20 is 3 * 1048576 = 3145728 bytes, the Content-Length expected from the HEAD requests
  // below.
  const fs::path big = file("big.bin", 3 << 20);
  ToolRun put = zeb("dav put " + shellQuote(big.string()) + " " + nginx("/dav/big.bin"));
  ASSERT_EQ(put.exitStatus, 0) << put.err;
  // nginx answers 201 only when the file is new and 204 when it replaces one, so no other test may
  // put this name on the server first.
  EXPECT_EQ(put.out, "201 Created\n");
  EXPECT_EQ(put.err, "");  // no progress when standard error is not a terminal

  const fs::path back = work_ / "back.bin";
  ToolRun get = zeb("dav get " + nginx("/dav/big.bin") + " -o " + shellQuote(back.string()));
  ASSERT_EQ(get.exitStatus, 0) << get.err;
  EXPECT_EQ(get.err, "");
  // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing megabytes of
  // binary data.
  EXPECT_TRUE(readFile(back) == readFile(big)) << "the download differs";

  ToolRun toStdout = zeb("dav get " + nginx("/dav/big.bin"));
  ASSERT_EQ(toStdout.exitStatus, 0) << toStdout.err;
  EXPECT_TRUE(toStdout.out == readFile(big)) << "the download to standard output differs";

  ToolRun head = zeb("dav head " + nginx("/dav/big.bin"));
  ASSERT_EQ(head.exitStatus, 0) << head.err;
  // The whole output is compared: the status and these two headers, without others the server
  // sends, such as Date.
  EXPECT_EQ(head.out, "200 OK\nContent-Length: 3145728\nContent-Type: application/octet-stream\n");
  ToolRun headJson = zeb("dav head --json " + nginx("/dav/big.bin"));
  ASSERT_EQ(headJson.exitStatus, 0) << headJson.err;
  EXPECT_EQ(nlohmann::json::parse(headJson.out)["contentLength"], 3145728);

  ToolRun options = zeb("dav options --json " + nginx("/dav/"));
  ASSERT_EQ(options.exitStatus, 0) << options.err;
  auto allow = nlohmann::json::parse(options.out)["allow"];
  for (const char* method : {"GET", "HEAD", "PUT", "DELETE", "MKCOL", "COPY", "MOVE", "PROPFIND"}) {
    EXPECT_NE(std::find(allow.begin(), allow.end(), method), allow.end()) << method << " in " << options.out;
  }

  // Standard input goes chunked (no length known) and arrives whole.
  ToolRun piped =
      zeb("dav put - " + nginx("/dav/piped.bin") + " --type text/plain --charset utf-8 <" + shellQuote(big.string()));
  ASSERT_EQ(piped.exitStatus, 0) << piped.err;
  ToolRun pipedBack = zeb("dav get " + nginx("/dav/piped.bin"));
  EXPECT_TRUE(pipedBack.out == readFile(big)) << "the piped upload differs";
}

TEST_F(ToolDav, CollectionsCopyMoveAndDelete) {
  const fs::path small = file("small.txt", 1000);
  ASSERT_EQ(zeb("dav put " + shellQuote(small.string()) + " " + nginx("/dav/s.txt")).exitStatus, 0);
  // The result is ignored, since the collection is normally absent. If it were still there, the
  // first mkcol below would get 405 instead of 201.
  zeb("dav rm " + nginx("/dav/col/"));  // left by an earlier run
  // The steps depend on each other and must keep their order: the second mkcol fails because the
  // first succeeded, and --no-overwrite fails because copy.txt was just made. The 1000 bytes of
  // s.txt are followed through copy.txt to moved.txt. "20" accepts 201 as well as 204, and
  // destinations are given both as a path and as a full URL.
  struct Step {
    std::string arguments;
    int exitStatus;
    const char* contains;  // in standard output (exit 0) or standard error
  } steps[] = {
      {"mkcol " + nginx("/dav/col/"), 0, "201 Created"},
      {"mkcol " + nginx("/dav/col/"), 1, "the server answered 405"},
      {"cp " + nginx("/dav/s.txt") + " /dav/col/copy.txt", 0, "20"},
      {"cp --no-overwrite " + nginx("/dav/s.txt") + " " + nginx("/dav/col/copy.txt"), 1, "412 Precondition Failed"},
      {"mv " + nginx("/dav/col/copy.txt") + " /dav/col/moved.txt", 0, "20"},
      {"head " + nginx("/dav/col/copy.txt"), 1, "the server answered 404 Not Found"},
      {"head " + nginx("/dav/col/moved.txt"), 0, "Content-Length: 1000"},
      {"rm " + nginx("/dav/col/moved.txt"), 0, "204 No Content"},
      {"get " + nginx("/dav/col/moved.txt"), 1, "404 Not Found"},
      {"rm " + nginx("/dav/col/"), 0, "204 No Content"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.arguments);
    ToolRun run = zeb("dav " + s.arguments);
    EXPECT_EQ(run.exitStatus, s.exitStatus) << run.out << run.err;
    const std::string& where = s.exitStatus == 0 ? run.out : run.err;
    EXPECT_NE(where.find(s.contains), std::string::npos) << where;
    if (s.exitStatus != 0) {
      EXPECT_EQ(run.err.rfind("zeb: ", 0), 0u) << run.err;
      // Every refusal by the server has this one status; only the message text tells 404, 405 and
      // 412 apart.
      EXPECT_NE(run.err.find("(status " + hex(WEB_SERVER_STATUS) + ")"), std::string::npos) << run.err;
    }
  }
}

TEST_F(ToolDav, FailedDownloadsLeaveNoFileThatLooksFinished) {
  // A missing resource: exit 1 naming 404, and the file named by -o is not made.
  const fs::path missing = work_ / "missing.bin";
  ToolRun notFound = zeb("dav get " + nginx("/dav/no-such-file") + " -o " + shellQuote(missing.string()));
  EXPECT_EQ(notFound.exitStatus, 1);
  EXPECT_NE(notFound.err.find("zeb: GET " + nginx("/dav/no-such-file") + ": the server answered 404 Not Found"),
            std::string::npos)
      << notFound.err;
  EXPECT_FALSE(fs::exists(missing));

  // A body cut short by the server: the earlier file stays as it was and no temporary is left beside it.
  const fs::path kept = work_ / "kept.bin";
  std::ofstream(kept) << "old";
  zebtest::ScriptedServer server(zebtest::Script::load("get_close_mid_body"));
  ToolRun cut = zeb("dav get " + server.url("/dav/big.bin") + " -o " + shellQuote(kept.string()));
  EXPECT_EQ(cut.exitStatus, 1) << cut.err;
  EXPECT_NE(cut.err.find("(status " + hex(ZEB_CONNECTION_CLOSED) + ")"), std::string::npos) << cut.err;
  // The old contents can survive only if the download is not written into the target before it is
  // complete.
  EXPECT_EQ(readFile(kept), "old");
  size_t entries = 0;
  // Adds 1 for each entry other than kept.bin. The directory is new for this test and missing.bin
  // must not exist, so the count has to be 0.
  for (const auto& entry : fs::directory_iterator(work_)) entries += entry.path() != kept;
  EXPECT_EQ(entries, 0u) << "a temporary file was left";

  // Write failures of the output: a device and standard output.
  ToolRun device = zeb("dav get " + nginx("/dav/") + " -o /dev/full");
  EXPECT_EQ(device.exitStatus, 1);
  // The message must name the device itself, not a temporary file. The resource needs a non-empty
  // body for a write to be attempted.
  EXPECT_NE(device.err.find("zeb: writing /dev/full: No space left on device"), std::string::npos) << device.err;
  ToolRun stdoutFull = zeb("dav head " + nginx("/dav/") + " >/dev/full");
  EXPECT_EQ(stdoutFull.exitStatus, 1);
  EXPECT_NE(stdoutFull.err.find("zeb: writing standard output: No space left on device"), std::string::npos)
      << stdoutFull.err;
}

TEST_F(ToolDav, BasicAuthorizationWithThePasswordFromTheEnvironmentOrAFile) {
  if (apacheDir_.empty()) GTEST_SKIP() << "apache2 is not installed or did not start";
  // The file is taken byte for byte, so it must hold the password without a line end; otherwise
  // the searches of the trace below would look for text that cannot occur there.
  const std::string password = readFile(fs::path(apacheDir_) / "password");
  // An empty password would also upset the search of the trace, because find("") matches at
  // position 0.
  ASSERT_FALSE(password.empty());
  const fs::path small = file("auth.txt", 5000);
  const std::string secret = "ZEB_PASSWORD=" + shellQuote(password);

  ToolRun anonymous = zeb("dav put " + shellQuote(small.string()) + " " + apache("/auth/a.txt"));
  EXPECT_EQ(anonymous.exitStatus, 1);
  EXPECT_NE(anonymous.err.find("401 Unauthorized"), std::string::npos) << anonymous.err;

  ToolRun wrong =
      zeb("dav put " + shellQuote(small.string()) + " " + apache("/auth/a.txt") + " --user zebtest", "ZEB_PASSWORD=not-it");
  EXPECT_EQ(wrong.exitStatus, 1);
  EXPECT_NE(wrong.err.find("401 Unauthorized"), std::string::npos) << wrong.err;

  ToolRun put =
      zeb("dav put " + shellQuote(small.string()) + " " + apache("/auth/a.txt") + " --user zebtest --trace", secret);
  ASSERT_EQ(put.exitStatus, 0) << put.err;
  // The trace shows every line, the authorization header without its credentials.
  EXPECT_NE(put.err.find("> PUT /auth/a.txt HTTP/1.1"), std::string::npos) << put.err;
  // Apache answers 201 only for a new resource, so this also shows that the two refused uploads
  // above stored nothing.
  EXPECT_NE(put.err.find("< HTTP/1.1 201 Created"), std::string::npos) << put.err;
  EXPECT_NE(put.err.find("> Authorization: Basic"), std::string::npos) << put.err;
  EXPECT_EQ(put.err.find(password), std::string::npos) << "the password is in the trace";
  // Basic credentials travel as base64 of "user:password", so searching for the plain password
  // alone would miss them.
  EXPECT_EQ(put.err.find(base64("zebtest:" + password)), std::string::npos) << "the credentials are in the trace";

  const fs::path passwordFile = work_ / "password";
  // The line end is added on purpose: the login succeeds only if the tool leaves it out of the
  // password.
  std::ofstream(passwordFile) << password << "\n";
  const fs::path back = work_ / "back.txt";
  ToolRun get = zeb("dav get " + apache("/auth/a.txt") + " -o " + shellQuote(back.string()) +
                    " --user zebtest --password-file " + shellQuote(passwordFile.string()));
  ASSERT_EQ(get.exitStatus, 0) << get.err;
  EXPECT_TRUE(readFile(back) == readFile(small));
}

TEST_F(ToolDav, ThroughAProxy) {
  if (proxyDir_.empty()) GTEST_SKIP() << "tinyproxy is not installed or did not start";
  // Begins with a space so that it can be appended directly after a URL.
  const std::string proxy = " --proxy http://127.0.0.1:" + std::to_string(PROXY_PORT) + "/";
  const fs::path body = file("proxied.bin", 200000);
  ToolRun put = zeb("dav put " + shellQuote(body.string()) + " " + nginx("/dav/proxied.bin") + proxy);
  ASSERT_EQ(put.exitStatus, 0) << put.err;
  // The request line carries the absolute form; the answer comes through the proxy.
  ToolRun get = zeb("dav get " + nginx("/dav/proxied.bin") + proxy + " --trace");
  ASSERT_EQ(get.exitStatus, 0) << get.err;
  // The trace goes to standard error, so standard output still holds exactly the body.
  EXPECT_TRUE(get.out == readFile(body));
  EXPECT_NE(get.err.find("> GET " + nginx("/dav/proxied.bin") + " HTTP/1.1"), std::string::npos) << get.err;
  // The Via header is added by the proxy, which proves that the answer did not come straight from
  // nginx.
  EXPECT_NE(get.err.find("< Via: 1.1 zebtest-proxy"), std::string::npos) << get.err;
  ToolRun head = zeb("dav head " + nginx("/dav/proxied.bin") + proxy);
  EXPECT_EQ(head.exitStatus, 0) << head.err;
  EXPECT_NE(head.out.find("Content-Length: 200000"), std::string::npos) << head.out;
}

}  // namespace
