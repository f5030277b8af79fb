// `zeb dav`: the web client's plain operations from the command line (get, put, post, head, trace, rm, mkcol,
// cp, mv, options). Bodies stream in pieces both ways: a download goes to its file as the module hands it on,
// an upload is read from its file or standard input as the module asks, so memory stays flat whatever the
// size. A download to a named file is written beside it and renamed only when complete.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "commands.h"
#include "tool_common.h"
#include "web_client.h"
#include "zeb/status.h"

namespace {

constexpr size_t UPLOAD_BUFFER = 256 * 1024;
constexpr size_t PASSWORD_LIMIT = 4096;

struct DavOptions {
  // common to every command
  std::string user, passwordFile, proxy;
  bool trace = false;
  uint32_t timeout = 0;
  // per command
  std::string url, file, output, destination, type, charset, depth = "infinity";
  bool noOverwrite = false, json = false;
};

// ---------------------------------------------------------------------------------------------
// Reporting

const char* reasonPhrase(uint32_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 422:
      return "Unprocessable Content";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 507:
      return "Insufficient Storage";
    default:
      return "";
  }
}

std::string statusLine(uint32_t status) {
  std::string line = std::to_string(status);
  const char* reason = reasonPhrase(status);
  if (*reason != '\0') line += std::string(" ") + reason;
  return line;
}

// The trace as the module writes it through the host ("> " sent, "< " received). The module never puts
// credentials into its trace lines; a value of an authorization header is hidden here all the same.
void traceSink(void*, const char* text, size_t length) {
  std::string line(text, length);
  for (const char* name : {"> Authorization:", "> Proxy-Authorization:"}) {
    size_t n = std::strlen(name);
    if (line.size() > n && strncasecmp(line.c_str(), name, n) == 0) {
      size_t scheme = line.find_first_not_of(' ', n);
      size_t end = scheme == std::string::npos ? line.size() : line.find(' ', scheme);
      if (end != std::string::npos && end + 1 < line.size()) line = line.substr(0, end + 1) + "[hidden]";
    }
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// ---------------------------------------------------------------------------------------------
// Progress on standard error, only when it is a terminal: bytes so far, of how many when known, and the rate.

class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {}
  void setTotal(uint64_t total) { total_ = total; }
  void add(uint64_t bytes) {
    done_ += bytes;
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    if (!drawn_ && now - start_ < std::chrono::milliseconds(300)) return;  // a quick transfer shows nothing
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    draw(now);
  }
  void finish() {
    if (!enabled_ || !drawn_) return;
    draw(std::chrono::steady_clock::now());
    std::fputc('\n', stderr);
  }

 private:
  static std::string size(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
      bytes /= 1024;
      ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
  }
  void draw(std::chrono::steady_clock::time_point now) {
    drawn_ = true;
    double seconds = std::chrono::duration<double>(now - start_).count();
    std::string text = "\r" + size(static_cast<double>(done_));
    if (total_ != 0) {
      char percent[16];
      std::snprintf(percent, sizeof percent, " (%3.0f%%)",
                    100.0 * static_cast<double>(done_) / static_cast<double>(total_));
      text += " of " + size(static_cast<double>(total_)) + percent;
    }
    if (seconds > 0) text += "  " + size(static_cast<double>(done_) / seconds) + "/s";
    text += "\x1b[K";
    std::fputs(text.c_str(), stderr);
  }
  bool enabled_;
  bool drawn_ = false;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  std::chrono::steady_clock::time_point start_, last_;
};

// ---------------------------------------------------------------------------------------------
// The password of --user: from --password-file, else ZEB_PASSWORD, else a prompt on the terminal without
// echo. Never from the command line.

void wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

int readPassword(const DavOptions& o, std::string* password) {
  if (!o.passwordFile.empty()) {
    FILE* file = std::fopen(o.passwordFile.c_str(), "rb");
    if (file == nullptr) return reportSystemFailure("opening the password file " + o.passwordFile, errno);
    char buffer[PASSWORD_LIMIT + 1];
    size_t n = std::fread(buffer, 1, sizeof buffer, file);
    int error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (error != 0) return reportSystemFailure("reading the password file " + o.passwordFile, error);
    size_t end = 0;
    while (end < n && buffer[end] != '\n' && buffer[end] != '\r') ++end;  // the first line
    password->assign(buffer, end);
    volatile char* p = buffer;
    for (size_t i = 0; i < sizeof buffer; ++i) p[i] = 0;
    return EXIT_OK;
  }
  if (const char* env = std::getenv("ZEB_PASSWORD"); env != nullptr) {
    password->assign(env);
    return EXIT_OK;
  }
  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    std::fprintf(stderr,
                 "zeb: --user %s needs a password: set ZEB_PASSWORD, give --password-file FILE, or run it from a "
                 "terminal\n",
                 o.user.c_str());
    return EXIT_USAGE;
  }
  std::string prompt = "Password for " + o.user + ": ";
  if (::write(tty, prompt.data(), prompt.size()) < 0) {
  }
  termios saved{};
  bool restore = tcgetattr(tty, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  std::string line;
  char c = 0;
  ssize_t got = 0;
  while ((got = ::read(tty, &c, 1)) == 1 && c != '\n' && c != '\r' && line.size() < PASSWORD_LIMIT) line += c;
  if (restore) tcsetattr(tty, TCSAFLUSH, &saved);
  ::close(tty);
  if (got < 0) {
    wipe(line);
    return reportSystemFailure("reading the password from the terminal", errno);
  }
  *password = std::move(line);
  return EXIT_OK;
}

// ---------------------------------------------------------------------------------------------
// A session on one URL with the common options.

class DavRun {
 public:
  explicit DavRun(const DavOptions& o) : options_(o), client_(hostOptions(o)) {}
  ~DavRun() {
    if (session_ != nullptr) client_.instance()->closeSession(session_);
  }
  DavRun(const DavRun&) = delete;
  DavRun& operator=(const DavRun&) = delete;

  WebClient& client() { return client_; }
  ClientSession* session() const { return session_; }
  ClientInstance* ops() const { return client_.instance(); }

  // Starts the module and opens the session on `url`; the exit status of a failure, else EXIT_OK.
  int open(const std::string& url) {
    if (int rc = client_.start(); rc != EXIT_OK) return rc;
    std::string sessionUrl, proxy, user, password;
    uint32_t status = 0;
    if (!client_.toSession(url, &sessionUrl, &status)) {
      return reportFailure(client_.host(), url + ": the URL does not convert to the session encoding", status);
    }
    if (!options_.proxy.empty() && !client_.toSession(options_.proxy, &proxy, &status)) {
      return reportFailure(client_.host(), "--proxy " + options_.proxy + ": does not convert to the session encoding",
                           status);
    }
    if (!options_.user.empty()) {
      if (!client_.toSession(options_.user, &user, &status)) {
        return reportFailure(client_.host(), "--user: the name does not convert to the session encoding", status);
      }
      std::string typed;
      if (int rc = readPassword(options_, &typed); rc != EXIT_OK) return rc;
      bool converted = client_.toSession(typed, &password, &status);
      wipe(typed);
      if (!converted)
        return reportFailure(client_.host(), "the password does not convert to the session encoding", status);
    }
    SessionParams params{};
    params.url = sessionUrl.data();
    params.urlLength = static_cast<uint32_t>(sessionUrl.size());
    if (!proxy.empty()) {
      params.proxyUrl = proxy.data();
      params.proxyUrlLength = static_cast<uint32_t>(proxy.size());
    }
    if (!user.empty()) {
      params.user = user.data();
      params.userLength = static_cast<uint32_t>(user.size());
      params.password = password.data();
      params.passwordLength = static_cast<uint32_t>(password.size());
    }
    params.trace = options_.trace ? 1 : 0;
    status = ops()->openSession(ops(), &params, &session_);
    wipe(password);  // the session holds its own copy
    if (status != 0) {
      session_ = nullptr;
      return reportFailure(client_.host(), "opening a session on " + url, status);
    }
    return EXIT_OK;
  }

  // The HTTP status the session recorded for its last response (0: none).
  ResponseView response() const {
    ResponseView view{};
    if (session_ != nullptr) ops()->describeResponse(session_, &view);
    return view;
  }

  // The error line of a failed operation: a refusal by the server names its status and reason.
  int fail(const std::string& what, uint32_t status) {
    uint32_t http = response().status;
    if (statusIs(status, WEB_SERVER_STATUS) && http != 0) {
      std::fprintf(stderr, "zeb: %s: the server answered %s (status %s)\n", what.c_str(), statusLine(http).c_str(),
                   statusHex(status).c_str());
      return EXIT_FAILED;
    }
    return reportFailure(client_.host(), what, status);
  }

  // The outcome of an operation that hands out the HTTP status: a failure, or an answer of 300 or more
  // (and 207, whose members failed in part), is exit 1; else the status line goes to standard output.
  int conclude(const std::string& what, uint32_t status, uint32_t http, bool printStatus) {
    if (status != 0) return fail(what, status);
    if (http >= 300 || http == 207) {
      std::fprintf(stderr, "zeb: %s: the server answered %s%s (status %s)\n", what.c_str(), statusLine(http).c_str(),
                   http == 207 ? ": the operation failed for some resources" : "",
                   statusHex(WEB_SERVER_STATUS).c_str());
      return EXIT_FAILED;
    }
    if (!printStatus) return EXIT_OK;
    CheckedOutput out(stdout, "standard output");
    out.print(statusLine(http) + "\n");
    return out.finish();
  }

 private:
  static ZebHostOptions hostOptions(const DavOptions& o) {
    ZebHostOptions options{};
    options.ioTimeoutSeconds = o.timeout;
    if (o.trace) options.traceSink = &traceSink;
    return options;
  }

  const DavOptions& options_;
  WebClient client_;
  ClientSession* session_ = nullptr;
};

std::string methodName(uint32_t kind) {
  switch (kind) {
    case REQUEST_GET:
      return "GET";
    case REQUEST_TRACE:
      return "TRACE";
    case REQUEST_PUT:
      return "PUT";
    case REQUEST_POST:
      return "POST";
    case REQUEST_HEAD:
      return "HEAD";
    case REQUEST_DELETE:
      return "DELETE";
    case REQUEST_MKCOL:
      return "MKCOL";
    case REQUEST_COPY:
      return "COPY";
    case REQUEST_MOVE:
      return "MOVE";
    default:
      return "OPTIONS";
  }
}

// ---------------------------------------------------------------------------------------------
// get and trace: the body to a file or standard output, in the pieces the module delivers.

// The temporary of the download in progress, removed when an interrupt ends the process.
char interruptedTemporary[4096];

void removeTemporaryAndDie(int signal) {
  if (interruptedTemporary[0] != '\0') ::unlink(interruptedTemporary);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Where a download goes. A named regular file (or a new one) is written as a temporary beside it and renamed
// over it only when the whole body has come and been written; on any failure the temporary is removed, so an
// old file stays as it was and no truncated file looks like a finished download. A name that is not a
// regular file (a device, a pipe) is written directly.
class DownloadTarget {
 public:
  ~DownloadTarget() { abandon(); }
  int open(const std::string& path) {
    path_ = path;
    if (path.empty() || path == "-") {
      out_ = std::make_unique<CheckedOutput>(stdout, "standard output");
      return EXIT_OK;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      FILE* file = std::fopen(path.c_str(), "wb");
      if (file == nullptr) return reportSystemFailure("creating " + path, errno);
      out_ = std::make_unique<CheckedOutput>(file, path);
      return EXIT_OK;
    }
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string pattern = dir + "." + base + ".zeb-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return reportSystemFailure("creating a temporary file beside " + path, errno);
    temporary_ = name.data();
    if (temporary_.size() < sizeof interruptedTemporary) {
      std::memcpy(interruptedTemporary, temporary_.c_str(), temporary_.size() + 1);
      for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, &removeTemporaryAndDie);
    }
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);  // the mode a plain create would give, not mkstemp's 0600
    FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
      int error = errno;
      ::close(fd);
      return reportSystemFailure("creating " + path, error);
    }
    out_ = std::make_unique<CheckedOutput>(file, path);
    return EXIT_OK;
  }
  CheckedOutput& out() { return *out_; }
  // Flushes and closes, then renames the temporary over the name.
  int commit() {
    int rc = out_->finish();
    out_.reset();
    if (rc == EXIT_OK && !temporary_.empty()) {
      if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        rc = reportSystemFailure("renaming onto " + path_, errno);
      } else {
        temporary_.clear();
        interruptedTemporary[0] = '\0';
      }
    }
    abandon();
    return rc;
  }
  void abandon() {
    if (out_ != nullptr) {
      out_->discard();  // the operation's own error is the one reported
      out_.reset();
    }
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    interruptedTemporary[0] = '\0';
  }

 private:
  std::string path_, temporary_;
  std::unique_ptr<CheckedOutput> out_;
};

struct Download {
  DownloadTarget* target;
  Progress* progress;
  ClientInstance* ops;
  bool sized;
};

uint32_t receivePiece(void* context, ClientSession* session, const uint8_t* data, uint32_t length, uint32_t) {
  auto* d = static_cast<Download*>(context);
  if (!d->sized) {
    d->sized = true;
    ResponseView view{};
    if (d->ops->describeResponse(session, &view) == 0 && view.contentLengthKnown != 0) {
      d->progress->setTotal(view.contentLength);
    }
  }
  if (!d->target->out().write(data, length)) return ZEB_FILE_IO_ERROR;
  d->progress->add(length);
  return 0;
}

int runGet(const DavOptions& o, uint32_t kind) {
  DavRun run(o);
  if (int rc = run.open(o.url); rc != EXIT_OK) return rc;
  DownloadTarget target;
  if (int rc = target.open(kind == REQUEST_GET ? o.output : std::string()); rc != EXIT_OK) return rc;
  Progress progress(kind == REQUEST_GET && !o.trace && ::isatty(STDERR_FILENO) == 1);
  Download download{&target, &progress, run.ops(), false};
  uint32_t status = run.ops()->getResource(run.session(), kind, &receivePiece, &download);
  progress.finish();
  if (status != 0) {
    int error = target.out().error();
    std::string name = target.out().name();
    target.abandon();
    if (error != 0) return reportSystemFailure("writing " + name, error);
    return run.fail(methodName(kind) + " " + o.url, status);
  }
  return target.commit();
}

// ---------------------------------------------------------------------------------------------
// put and post: the body read from a file or standard input as the module asks for it.

struct Upload {
  FILE* in;
  std::vector<uint8_t> buffer;
  int error;
  Progress* progress;
};

uint32_t supplyPiece(void* context, ClientSession*, const uint8_t** data, uint32_t* length) {
  auto* u = static_cast<Upload*>(context);
  size_t want = *length != 0 && *length < u->buffer.size() ? *length : u->buffer.size();
  size_t got = std::fread(u->buffer.data(), 1, want, u->in);
  if (got == 0) {
    *length = 0;
    if (std::ferror(u->in)) {
      u->error = errno != 0 ? errno : EIO;
      return ZEB_FILE_IO_ERROR;
    }
    return ZEB_END_OF_DATA;
  }
  *data = u->buffer.data();
  *length = static_cast<uint32_t>(got);
  u->progress->add(got);
  return 0;
}

int runSend(const DavOptions& o, uint32_t kind) {
  const bool standardInput = o.file == "-";
  const std::string inputName = standardInput ? "standard input" : o.file;
  FILE* in = standardInput ? stdin : std::fopen(o.file.c_str(), "rb");
  if (in == nullptr) return reportSystemFailure("opening " + o.file, errno);
  // A regular file announces its length; anything else (a pipe, a terminal) goes chunked.
  uint64_t length = 0;
  struct stat info {};
  if (::fstat(fileno(in), &info) == 0 && S_ISREG(info.st_mode)) length = static_cast<uint64_t>(info.st_size);
  if (::fstat(fileno(in), &info) == 0 && S_ISDIR(info.st_mode)) {
    if (in != stdin) std::fclose(in);
    return reportSystemFailure("reading " + inputName, EISDIR);
  }
  int rc = EXIT_OK;
  {
    DavRun run(o);
    rc = run.open(o.url);
    if (rc == EXIT_OK) {
      std::string type, charset;
      uint32_t status = 0;
      if (!run.client().toSession(o.type, &type, &status) || !run.client().toSession(o.charset, &charset, &status)) {
        rc =
            reportFailure(run.client().host(), "--type or --charset: does not convert to the session encoding", status);
      } else {
        Progress progress(!o.trace && ::isatty(STDERR_FILENO) == 1);
        progress.setTotal(length);
        Upload upload{in, std::vector<uint8_t>(UPLOAD_BUFFER), 0, &progress};
        status = run.ops()->sendResource(run.session(), kind, type.empty() ? nullptr : type.data(),
                                         static_cast<int32_t>(type.size()), charset.empty() ? nullptr : charset.data(),
                                         static_cast<uint32_t>(charset.size()), length, &supplyPiece, &upload);
        progress.finish();
        if (status != 0 && upload.error != 0) {
          rc = reportSystemFailure("reading " + inputName, upload.error);
        } else {
          rc = run.conclude(methodName(kind) + " " + o.url, status, run.response().status, true);
        }
      }
    }
  }
  if (in != stdin) std::fclose(in);
  return rc;
}

// ---------------------------------------------------------------------------------------------
// head, rm, mkcol, cp, mv, options

int runHead(const DavOptions& o) {
  DavRun run(o);
  if (int rc = run.open(o.url); rc != EXIT_OK) return rc;
  uint32_t http = 0;
  uint32_t status = run.ops()->simpleRequest(run.session(), REQUEST_HEAD, &http, nullptr);
  if (status != 0 || http >= 300) return run.conclude("HEAD " + o.url, status, http, false);
  ResponseView view = run.response();
  if (http == 0) http = view.status;
  std::string text;
  if (o.json) {
    nlohmann::json out = {{"status", http}, {"reason", reasonPhrase(http)}};
    out["contentLength"] = view.contentLengthKnown != 0 ? nlohmann::json(view.contentLength) : nlohmann::json(nullptr);
    out["contentType"] = view.contentType.text != nullptr ? nlohmann::json(run.client().fromSession(view.contentType))
                                                          : nlohmann::json(nullptr);
    text = out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } else {
    text = statusLine(http) + "\n";
    if (view.contentLengthKnown != 0) text += "Content-Length: " + std::to_string(view.contentLength) + "\n";
    if (view.contentType.text != nullptr) text += "Content-Type: " + run.client().fromSession(view.contentType) + "\n";
  }
  CheckedOutput out(stdout, "standard output");
  out.print(text);
  return out.finish();
}

int runSimple(const DavOptions& o, uint32_t kind) {
  DavRun run(o);
  if (int rc = run.open(o.url); rc != EXIT_OK) return rc;
  uint32_t http = 0;
  uint32_t status = run.ops()->simpleRequest(run.session(), kind, &http, nullptr);
  return run.conclude(methodName(kind) + " " + o.url, status, http, true);
}

// A destination that starts with '/' is a path on the source's server.
std::string destinationUrl(const std::string& source, const std::string& destination) {
  if (destination.empty() || destination[0] != '/') return destination;
  size_t scheme = source.find("://");
  if (scheme == std::string::npos) return destination;
  size_t path = source.find_first_of("/?#", scheme + 3);
  return source.substr(0, path) + destination;
}

int runCopy(const DavOptions& o, uint32_t kind) {
  DavRun run(o);
  if (int rc = run.open(o.url); rc != EXIT_OK) return rc;
  const std::string destination = destinationUrl(o.url, o.destination);
  std::string sessionDestination;
  uint32_t status = 0;
  if (!run.client().toSession(destination, &sessionDestination, &status)) {
    return reportFailure(run.client().host(), destination + ": the URL does not convert to the session encoding",
                         status);
  }
  const uint32_t depth = kind == REQUEST_COPY && o.depth == "0" ? 0 : kind == REQUEST_COPY && o.depth == "1" ? 1 : 2;
  uint32_t http = 0;
  status = run.ops()->copyResource(run.session(), kind, o.noOverwrite ? 0 : 1, depth, sessionDestination.data(),
                                   static_cast<uint32_t>(sessionDestination.size()), &http, nullptr);
  return run.conclude(methodName(kind) + " " + o.url + " to " + destination, status, http, true);
}

struct AllowName {
  uint32_t bit;
  const char* name;
};
constexpr AllowName ALLOW_NAMES[] = {
    {ALLOW_GET, "GET"},       {ALLOW_HEAD, "HEAD"},     {ALLOW_POST, "POST"},         {ALLOW_PUT, "PUT"},
    {ALLOW_DELETE, "DELETE"}, {ALLOW_TRACE, "TRACE"},   {ALLOW_CONNECT, "CONNECT"},   {ALLOW_COPY, "COPY"},
    {ALLOW_MOVE, "MOVE"},     {ALLOW_MKCOL, "MKCOL"},   {ALLOW_PROPFIND, "PROPFIND"}, {ALLOW_PROPPATCH, "PROPPATCH"},
    {ALLOW_LOCK, "LOCK"},     {ALLOW_UNLOCK, "UNLOCK"}, {ALLOW_SEARCH, "SEARCH"},
};

int runOptions(const DavOptions& o) {
  DavRun run(o);
  if (int rc = run.open(o.url); rc != EXIT_OK) return rc;
  uint32_t http = 0, allow = 0;
  uint32_t status = run.ops()->queryOptions(run.session(), &http, &allow);
  if (status != 0 || http >= 300) return run.conclude("OPTIONS " + o.url, status, http, false);
  std::vector<std::string> names;
  for (const AllowName& a : ALLOW_NAMES) {
    if ((allow & a.bit) != 0) names.emplace_back(a.name);
  }
  std::string text;
  if (o.json) {
    text = nlohmann::json({{"status", http}, {"allow", names}}).dump(2) + "\n";
  } else {
    for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : " ") + names[i];
    text += "\n";
  }
  CheckedOutput out(stdout, "standard output");
  out.print(text);
  return out.finish();
}

// ---------------------------------------------------------------------------------------------
// The commands

void addCommon(CLI::App* command, const std::shared_ptr<DavOptions>& o) {
  command
      ->add_option("--user", o->user,
                   "Basic authorization as NAME; the password comes from --password-file, else ZEB_PASSWORD, "
                   "else a prompt on the terminal (never from the command line)")
      ->type_name("NAME");
  command->add_option("--password-file", o->passwordFile, "Read the password from the first line of FILE")
      ->type_name("FILE")
      ->needs(command->get_option("--user"));
  command->add_option("--proxy", o->proxy, "Send every request through this http proxy URL")->type_name("URL");
  command->add_flag("--trace", o->trace, "Show every line sent ('> ') and received ('< ') on standard error");
  command->add_option("--timeout", o->timeout, "Seconds any socket wait may take (default: ZEB_TIMEOUT, else 120)")
      ->type_name("SECONDS")
      ->check(CLI::Range(1u, 86400u));
}

}  // namespace

void addDavCommands(CLI::App& app, CommandAction& action) {
  auto* dav =
      app.add_subcommand("dav", "HTTP and WebDAV transfers: get, put, post, head, trace, rm, mkcol, cp, mv, options");
  dav->require_subcommand(1);
  auto command = [&](const char* name, const char* help, std::function<int(const DavOptions&)> run) {
    auto o = std::make_shared<DavOptions>();
    auto* sub = dav->add_subcommand(name, help);
    addCommon(sub, o);
    sub->callback([&action, o, run] { action = [o, run] { return run(*o); }; });
    return std::make_pair(sub, o);
  };

  {
    auto [sub, o] = command("get", "Download URL to standard output or FILE (a partial download never replaces FILE)",
                            [](const DavOptions& o) { return runGet(o, REQUEST_GET); });
    sub->add_option("URL", o->url, "The http URL")->required();
    sub->add_option("-o,--output", o->output, "Write the body to FILE instead of standard output")->type_name("FILE");
  }
  for (auto [name, kind] : {std::pair<const char*, uint32_t>{"put", REQUEST_PUT}, {"post", REQUEST_POST}}) {
    auto [sub, o] = command(name,
                            kind == REQUEST_PUT ? "Upload FILE (or '-' for standard input) to URL"
                                                : "POST FILE (or '-' for standard input) to URL",
                            [kind = kind](const DavOptions& o) { return runSend(o, kind); });
    sub->add_option("FILE", o->file, "The file to send, or '-' for standard input (sent chunked)")->required();
    sub->add_option("URL", o->url, "The http URL")->required();
    sub->add_option("--type", o->type, "Content type (default: application/octet-stream)")->type_name("TYPE");
    sub->add_option("--charset", o->charset, "Charset parameter of the content type")->type_name("CHARSET");
  }
  {
    auto [sub, o] = command("head", "Print the status, Content-Length and Content-Type of URL",
                            [](const DavOptions& o) { return runHead(o); });
    sub->add_option("URL", o->url, "The http URL")->required();
    sub->add_flag("--json", o->json, "Print them as a JSON object");
  }
  {
    auto [sub, o] = command("trace", "Send TRACE to URL and print what the server echoes",
                            [](const DavOptions& o) { return runGet(o, REQUEST_TRACE); });
    sub->add_option("URL", o->url, "The http URL")->required();
  }
  for (auto [name, kind, help] : {std::tuple<const char*, uint32_t, const char*>{"rm", REQUEST_DELETE, "Delete URL"},
                                  {"mkcol", REQUEST_MKCOL, "Create the collection URL"}}) {
    auto [sub, o] = command(name, help, [kind = kind](const DavOptions& o) { return runSimple(o, kind); });
    sub->add_option("URL", o->url, "The http URL")->required();
  }
  for (auto [name, kind] : {std::pair<const char*, uint32_t>{"cp", REQUEST_COPY}, {"mv", REQUEST_MOVE}}) {
    auto [sub, o] =
        command(name, kind == REQUEST_COPY ? "Copy SRC to DST on the server" : "Move SRC to DST on the server",
                [kind = kind](const DavOptions& o) { return runCopy(o, kind); });
    sub->add_option("SRC", o->url, "The http URL of the resource")->required();
    sub->add_option("DST", o->destination, "The destination URL, or a path ('/...') on SRC's server")->required();
    sub->add_flag("--no-overwrite", o->noOverwrite, "Fail (412) instead of replacing an existing DST");
    if (kind == REQUEST_COPY) {
      sub->add_option("--depth", o->depth, "0, 1 or infinity (default) for a collection")
          ->check(CLI::IsMember({"0", "1", "infinity"}));
    }
  }
  {
    auto [sub, o] = command("options", "Print the methods URL allows (its Allow header)",
                            [](const DavOptions& o) { return runOptions(o); });
    sub->add_option("URL", o->url, "The http URL")->required();
    sub->add_flag("--json", o->json, "Print the status and the methods as a JSON object");
  }
}
