// The web client beside neon and libcurl against one nginx on loopback, every peer in the same run:
// keep-alive 1 KiB GETs per second over one connection, one 256 MiB GET in MB/s (libcurl with its default
// buffer and with 512 KiB), a chunked 256 MiB PUT beside `curl -T`, and the memory a 1 GiB download to a
// file takes above the process's start. Prints one table row per measurement with the ratio to its goal.
//
//   web_bench [--quick] [--rounds N] [--port P]
//
// The bench starts nginx from scripts/servers (ZEB_SOURCE_DIR) on its own port and stops it in every outcome.
// Rates are the median of the rounds; the peers alternate within each round.
#include <curl/curl.h>
#include <fcntl.h>
#include <ne_request.h>
#include <ne_session.h>
#include <ne_socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "web/web_frame.h"
#include "zeb/embed.h"
#include "zeb/status.h"
#include "zeb/web.h"

namespace {

using Clock = std::chrono::steady_clock;

int port = 18610;
// Set by startServer() and cleared by stopServer(). Empty means there is no server to stop;
// otherwise it is also the folder under which the test files are made.
std::string serverDir;

std::string script(const char* which) { return std::string(ZEB_SOURCE_DIR) + "/scripts/servers/" + which; }

// Can be called repeatedly: the first call clears serverDir, even when the stop script fails, and
// later ones return at once.
void stopServer() {
  if (serverDir.empty()) return;
  std::string command = script("stop") + " nginx " + std::to_string(port) + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "web_bench: stopping nginx failed\n");
  serverDir.clear();
}

void onSignal(int signal) {
  stopServer();   // the bench's own cleanup; it runs no other work after a signal
  ::signal(signal, SIG_DFL);
  // With the default action back in place, this ends the process by the signal itself, so a
  // waiting shell sees a death by signal and not an ordinary exit code.
  raise(signal);
}

// Ends the bench from any depth with exit code 1. std::exit does not unwind the stack, so a Zeb
// living in main is not destroyed on this path.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "web_bench: %s\n", what.c_str());
  stopServer();
  std::exit(1);
}

// Runs the start script and takes the last line of its output as the server's folder. Output is
// read to its end before pclose, so the script cannot stall on a full pipe.
bool startServer() {
  std::string command = script("start") + " nginx " + std::to_string(port) + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string out;
  std::array<char, 512> buffer{};
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  // A failed script leaves serverDir empty, so the die() that follows in main does not try to stop
  // a server.
  if (pclose(pipe) != 0) return false;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // Trailing line ends are gone by now, so "ready\n/tmp/ngx\n" gives "/tmp/ngx"; output of a
  // single line has no '\n' left and is taken from position 0.
  serverDir = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
  return !serverDir.empty();
}

// A file in nginx's /dav/ folder: small ones hold bytes, large ones are sparse (read as zeros from the page
// cache, so the disk never paces the transfer).
void makeFile(const std::string& name, uint64_t size) {
  std::string path = serverDir + "/root/dav/" + name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die("cannot create " + path);
  // Up to and including 1 MiB the content is really written, in one call that must take all of it.
  // Of the files made here only small.bin goes this way.
  if (size <= (1 << 20)) {
    std::string bytes(size, 'x');
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) die("write " + path);
  } else if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    die("truncate " + path);
  }
  ::close(fd);
}

// neonSmallGets() spells out the same host and /dav/ path itself, so a change here has to be made
// there too.
std::string url(const std::string& name) { return "http://127.0.0.1:" + std::to_string(port) + "/dav/" + name; }

// Takes a copy, so sorting leaves the caller's rounds in order. An even count gives the upper
// middle value: of four, the third smallest. An empty list gives 0, which row() keeps out of its
// division.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// ---------------------------------------------------------------------------------------------
// zebhttpu

struct Zeb {
  // One host and one client instance serve the whole run. Each failed step of the constructor ends
  // in die(), so the methods and the zeb functions use both pointers without checking them.
  ZebHost* host = nullptr;
  ClientInstance* instance = nullptr;

  Zeb() {
    ZebHostOptions options{};
    options.ioTimeoutSeconds = 30;
    if (zebHostCreate(&options, &host) != 0) die("host creation");
    if (zebRegisterBuiltinModule(host, "zebhttpu", &webMain) != 0) die("zebhttpu registration");
    ZebModule* module = nullptr;
    void (*entry)(void) = nullptr;
    if (zebLoadModule(host, "ZEBHTTPU", &module) != 0 || zebModuleEntry(module, &entry) != 0) die("zebhttpu load");
    // The module hands out its entry as a plain void function, which must be cast to its real
    // signature before the call.
    if (reinterpret_cast<CreateClientInstanceFn>(entry)(this, &instance) != 0) die("client instance");
  }
  // The instance goes first, as it came from a module that the host loaded.
  ~Zeb() {
    instance->destroyInstance(instance);
    zebHostDestroy(host);
  }
  // params points into target without copying it, so the string must live through the openSession
  // call; a temporary from url() does. The caller owns the session and gives it back with
  // closeSession.
  ClientSession* open(const std::string& target) {
    SessionParams params{};
    params.url = target.data();
    params.urlLength = static_cast<uint32_t>(target.size());
    ClientSession* session = nullptr;
    uint32_t status = instance->openSession(instance, &params, &session);
    if (status != 0) die("zebhttpu open: " + std::to_string(status));
    return session;
  }
};

uint32_t countBody(void* context, ClientSession*, const uint8_t*, uint32_t length, uint32_t) {
  *static_cast<uint64_t*>(context) += length;
  return 0;
}

// write may take less than it was offered, so the rest is offered again: of 16384 bytes with 10000
// taken, 6384 go into the next call.
uint32_t writeBody(void* context, ClientSession*, const uint8_t* data, uint32_t length, uint32_t) {
  int fd = *static_cast<int*>(context);
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n <= 0) return ZEB_FILE_IO_ERROR;
    data += n;
    length -= static_cast<uint32_t>(n);
  }
  return 0;
}

// Describes a body of any size made from one block sent over and over; left counts the bytes still
// to hand out.
struct Supply {
  const uint8_t* block;
  uint32_t blockSize;
  uint64_t left;
};

// length comes in as the most the caller takes and goes out as what it gets. 256 MiB from a 256
// KiB block takes at least 1024 calls with data, then one that answers ZEB_END_OF_DATA. The block
// is lent, not copied, so it must outlive the transfer.
uint32_t supplyBody(void* context, ClientSession*, const uint8_t** data, uint32_t* length) {
  auto* s = static_cast<Supply*>(context);
  if (s->left == 0) {
    *length = 0;
    return ZEB_END_OF_DATA;
  }
  uint64_t n = std::min<uint64_t>({s->left, *length, s->blockSize});
  *data = s->block;
  *length = static_cast<uint32_t>(n);
  s->left -= n;
  return 0;
}

// All requests share one session, and opening and closing it stay outside the clock. The byte
// total is checked afterwards: 5000 GETs must have brought 5,120,000 bytes.
double zebSmallGets(Zeb& zeb, int count) {
  ClientSession* s = zeb.open(url("small.bin"));
  uint64_t bytes = 0;
  auto start = Clock::now();
  for (int i = 0; i < count; ++i)
    if (zeb.instance->getResource(s, REQUEST_GET, &countBody, &bytes) != 0) die("zebhttpu small GET");
  double rate = count / seconds(start);
  zeb.instance->closeSession(s);
  if (bytes != uint64_t{1024} * count) die("zebhttpu small GET: wrong length");
  return rate;
}

double zebLargeGet(Zeb& zeb, uint64_t size) {
  ClientSession* s = zeb.open(url("big.bin"));
  uint64_t bytes = 0;
  auto start = Clock::now();
  if (zeb.instance->getResource(s, REQUEST_GET, &countBody, &bytes) != 0) die("zebhttpu large GET");
  // Rates are in decimal megabytes: 256 MiB is 268.4 MB, so a transfer of 0.1 s counts as about
  // 2684 MB/s.
  double rate = size / seconds(start) / 1e6;
  zeb.instance->closeSession(s);
  if (bytes != size) die("zebhttpu large GET: wrong length");
  return rate;
}

double zebPut(Zeb& zeb, uint64_t size, const std::vector<uint8_t>& block) {
  ClientSession* s = zeb.open(url("upload-zeb.bin"));
  Supply supply{block.data(), static_cast<uint32_t>(block.size()), size};
  auto start = Clock::now();
  // The call returns when the upload is over, so supply and block can stay with the caller. The
  // clock is read before the status is looked at.
  uint32_t status = zeb.instance->sendResource(s, REQUEST_PUT, nullptr, 0, nullptr, 0, 0, &supplyBody, &supply);
  double rate = size / seconds(start) / 1e6;
  if (status != 0) die("zebhttpu PUT: " + std::to_string(status));
  zeb.instance->closeSession(s);
  return rate;
}

// ---------------------------------------------------------------------------------------------
// neon and libcurl

int neonDiscard(void* userdata, const char*, size_t length) {
  *static_cast<uint64_t*>(userdata) += length;
  return 0;
}

double neonSmallGets(int count) {
  ne_session* session = ne_session_create("http", "127.0.0.1", port);
  uint64_t bytes = 0;
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    ne_request* request = ne_request_create(session, "GET", "/dav/small.bin");
    // neon reports NE_OK for an HTTP error status too. As this reader takes only 2xx bodies, such
    // an answer adds no bytes and shows up in the length check below.
    ne_add_response_body_reader(request, ne_accept_2xx, &neonDiscard, &bytes);
    if (ne_request_dispatch(request) != NE_OK) die(std::string("neon GET: ") + ne_get_error(session));
    ne_request_destroy(request);
  }
  double rate = count / seconds(start);
  ne_session_destroy(session);
  if (bytes != uint64_t{1024} * count) die("neon small GET: wrong length");
  return rate;
}

// libcurl takes any other return value than the full size as a write error and aborts the
// transfer.
size_t curlDiscard(char*, size_t size, size_t count, void* userdata) {
  *static_cast<uint64_t*>(userdata) += size * count;
  return size * count;
}

// Reusing one easy handle is what keeps the connection open between requests. The first request
// also pays for connecting, inside the clock.
double curlSmallGets(int count) {
  CURL* curl = curl_easy_init();
  uint64_t bytes = 0;
  std::string target = url("small.bin");
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &curlDiscard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
  auto start = Clock::now();
  for (int i = 0; i < count; ++i)
    if (curl_easy_perform(curl) != CURLE_OK) die("libcurl GET");
  double rate = count / seconds(start);
  curl_easy_cleanup(curl);
  if (bytes != uint64_t{1024} * count) die("libcurl small GET: wrong length");
  return rate;
}

double curlLargeGet(uint64_t size, long buffer) {
  CURL* curl = curl_easy_init();
  uint64_t bytes = 0;
  std::string target = url("big.bin");
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &curlDiscard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
  // 0 stands for libcurl's own default, so the option is left untouched.
  if (buffer != 0) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, buffer);
  auto start = Clock::now();
  if (curl_easy_perform(curl) != CURLE_OK) die("libcurl large GET");
  double rate = size / seconds(start) / 1e6;
  curl_easy_cleanup(curl);
  if (bytes != size) die("libcurl large GET: wrong length");
  return rate;
}

// The curl tool's chunked upload of the same bytes from a file.
double curlToolPut(uint64_t size, const std::string& file) {
  // -f turns an HTTP error into a non-zero exit code, which the check below needs. Without the
  // header curl would announce the file's length instead of sending chunks. The time taken
  // includes starting the shell and the tool.
  std::string command = "curl -s -f -o /dev/null -T " + file + " -H 'Transfer-Encoding: chunked' " +
                        url("upload-curl.bin");
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) die("curl -T failed");
  return size / seconds(start) / 1e6;
}

// ---------------------------------------------------------------------------------------------
// Memory of a download to a file, in a child of its own: its high-water mark above what it held at the start.

uint64_t statusField(const char* name) {
  // name carries its colon, as in "VmRSS:". The number is read from just past the separator after
  // it, and the file counts in KiB: 5120 there returns 5,242,880. A file that cannot be opened or
  // a missing field gives 0.
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  uint64_t kib = 0;
  size_t length = std::strlen(name);
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, name, length) == 0) kib = std::strtoull(line + length + 1, nullptr, 10);
  std::fclose(f);
  return kib * 1024;
}

void resetHighWater() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f != nullptr) {
    std::fputs("5", f);   // resets VmHWM to the current RSS
    std::fclose(f);
  }
}

// Answers {bytes above start, download MB/s}.
// The child works with a copy of the parent's instance: a process holds one host.
std::pair<double, double> downloadMemory(Zeb& zeb, uint64_t size) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) die("pipe");
  pid_t child = fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    // -1 marks failure and stays in place unless the download succeeds; the parent tests for it.
    double result[2] = {-1, 0};
    {
      ClientSession* s = zeb.open(url("huge.bin"));
      std::string path = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
                         "/zeb-web-bench-" + std::to_string(getpid());
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::unlink(path.c_str());   // the space goes with the descriptor
      // The session and the target file are open by now, so what they took belongs to the starting
      // level and not to the download.
      resetHighWater();
      uint64_t start = statusField("VmRSS:");
      auto began = Clock::now();
      uint32_t status = zeb.instance->getResource(s, REQUEST_GET, &writeBody, &fd);
      double rate = size / seconds(began) / 1e6;
      uint64_t peak = statusField("VmHWM:");
      if (status == 0) {
        // Both values are unsigned, so a peak below the start is turned into 0 here instead of
        // wrapping to a huge number.
        result[0] = static_cast<double>(peak > start ? peak - start : 0);
        result[1] = rate;
      }
      ::close(fd);
      zeb.instance->closeSession(s);
    }
    if (::write(pipeFds[1], result, sizeof result) != sizeof result) _exit(1);
    // _exit skips destructors, exit handlers and the flushing of stdio, so the child neither tears
    // down its copy of the host nor prints output buffered by the parent a second time.
    _exit(0);
  }
  ::close(pipeFds[1]);
  double result[2] = {-1, 0};
  // The parent has closed its own write end, so a child that dies without answering makes this
  // read return 0 instead of waiting forever, and that counts as failure. The 16 bytes fit a
  // single pipe write, so they arrive together.
  if (::read(pipeFds[0], result, sizeof result) != sizeof result) result[0] = -1;
  ::close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (result[0] < 0) die("the 1 GiB download failed");
  return {result[0], result[1]};
}

// goal is the lowest acceptable ratio of zeb to peer; 0 or less prints "-" for a row without a
// goal. A peer value of 0 gives ratio 0, which misses any goal.
void row(const char* what, const char* unit, double zeb, const char* peer, double peerValue, double goal) {
  double ratio = peerValue > 0 ? zeb / peerValue : 0;
  std::printf("| %-34s | %-6s | %10.1f | %-22s | %10.1f | %5.2f | %-6s |\n", what, unit, zeb, peer, peerValue, ratio,
              goal <= 0 ? "-" : ratio >= goal ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Options apply in the order given: "--quick --rounds 7" runs 7 rounds, "--rounds 7 --quick"
    // runs 3. The smaller GET count of quick mode holds either way.
    if (a == "--quick") quick = true, rounds = 3;
    else if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (a == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: web_bench [--quick] [--rounds N] [--port P]\n");
      return 2;
    }
  }
  // Installed before the server starts, so that an interrupted run does not leave nginx behind.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, &onSignal);
  if (!startServer()) die("nginx did not start on port " + std::to_string(port) + " (scripts/setup installs it)");
  const uint64_t big = uint64_t{256} << 20;
  const uint64_t huge = uint64_t{1} << 30;
  const int smallCount = quick ? 5000 : 20000;
  makeFile("small.bin", 1024);
  makeFile("big.bin", big);
  makeFile("huge.bin", huge);
  std::string putFile = serverDir + "/put-source.bin";
  {
    int fd = ::open(putFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(big)) != 0) die("the PUT source file");
    ::close(fd);
  }
  // Zeros, like the sparse PUT source file reads, so both uploads carry the same content.
  std::vector<uint8_t> block(256 << 10, 0);
  ne_sock_init();
  curl_global_init(CURL_GLOBAL_DEFAULT);

  Zeb zeb;
  // One warm-up of each path (page cache, connection set-up), not counted.
  zebSmallGets(zeb, 200), neonSmallGets(200), curlSmallGets(200);
  zebLargeGet(zeb, big), curlLargeGet(big, 0);
  std::vector<double> zs, ns, cs, zl, cl, cl512, zp, cp;
  // Each pass adds one value to every list, so the medians compare equal numbers of runs taken
  // under the same conditions.
  for (int r = 0; r < rounds; ++r) {
    zs.push_back(zebSmallGets(zeb, smallCount));
    ns.push_back(neonSmallGets(smallCount));
    cs.push_back(curlSmallGets(smallCount));
    zl.push_back(zebLargeGet(zeb, big));
    cl.push_back(curlLargeGet(big, 0));
    cl512.push_back(curlLargeGet(big, 512 << 10));
    zp.push_back(zebPut(zeb, big, block));
    cp.push_back(curlToolPut(big, putFile));
  }
  // Needs the server still running, and the child's copy of zeb needs the parent's to be set up.
  // The server is stopped before the table is printed.
  auto [memory, downloadRate] = downloadMemory(zeb, huge);
  stopServer();

  double curlBest = std::max(median(cl), median(cl512));
  std::printf("web_bench: nginx on 127.0.0.1:%d, %d rounds (median), %d GETs per round\n", port, rounds, smallCount);
  std::printf("| %-34s | %-6s | %10s | %-22s | %10s | %5s | %-6s |\n", "measurement", "unit", "zebhttpu", "peer", "peer",
              "ratio", "goal");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(8, '-').c_str(),
              std::string(12, '-').c_str(), std::string(24, '-').c_str(), std::string(12, '-').c_str(),
              std::string(7, '-').c_str(), std::string(8, '-').c_str());
  row("1 KiB GETs, keep-alive (>= neon)", "req/s", median(zs), "neon", median(ns), 1.0);
  row("1 KiB GETs, keep-alive", "req/s", median(zs), "libcurl", median(cs), 0);
  row("256 MiB GET", "MB/s", median(zl), "libcurl default buffer", median(cl), 0);
  // The ratio shown is against the 512 KiB run, but the goal is against the faster of the two, so
  // it is rescaled. With 1000 MB/s by default and 800 with 512 KiB it becomes 0.9 * 1000 / 800 =
  // 1.125, which again asks for 900 MB/s.
  row("256 MiB GET (>= 0.9 x libcurl best)", "MB/s", median(zl), "libcurl 512 KiB buffer", median(cl512),
      0.9 * curlBest / median(cl512));
  row("256 MiB chunked PUT (>= 0.8 x curl)", "MB/s", median(zp), "curl -T (chunked)", median(cp), 0.8);
  // Printed without row() because this goal is a ceiling in bytes, 8,388,608, and not a ratio to a
  // peer.
  std::printf("| %-34s | %-6s | %10.2f | %-22s | %10s | %5s | %-6s |\n", "1 GiB GET to a file: RSS above start",
              "MiB", memory / (1 << 20), "(goal: under 8 MiB)", "", "", memory < 8 << 20 ? "met" : "MISSED");
  std::printf("| %-34s | %-6s | %10.1f | %-22s | %10s | %5s | %-6s |\n", "1 GiB GET to a file", "MB/s", downloadRate,
              "", "", "", "");
  curl_global_cleanup();
  // A missed goal shows only in the table and the exit code stays 0; a failed run exits with 1 and
  // wrong arguments with 2.
  return 0;
}
