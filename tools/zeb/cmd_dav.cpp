// `zeb dav`: the web client's operations from the command line (get, put, post, head, trace, rm, mkcol, cp, mv,
// options, and the WebDAV ls, props, setprop, delprop, lock, unlock) and `shell`, an interactive session over one
// web client session. Bodies stream in pieces both ways: a download goes to its file as the module hands it on,
// an upload is read from its file or standard input as the module asks, so memory stays flat whatever the
// size. A download to a named file is written beside it and renamed only when complete.
//
// Divisions, in this order: reporting; progress; the password; DavRun (a session on one URL with the common
// options); get and trace; put and post; head, rm, mkcol, cp, mv, options; the WebDAV commands (name lists,
// listing and property texts); the shell (DavShell, over the pieces above); the command definitions.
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
#include <cctype>
#include <functional>
#include <iostream>
#include <list>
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

#include <editline/readline.h>

namespace {

// The one buffer an upload reads through, so it also caps the piece supplyPiece can hand over in
// one call. Raising it costs that much memory per transfer, whatever the file's size.
constexpr size_t UPLOAD_BUFFER = 256 * 1024;
// Bounds both ways of reading a password from outside: the file read asks for one byte more than
// this, and the terminal loop stops adding characters once the line has this many.
constexpr size_t PASSWORD_LIMIT = 4096;

// One option set serves every command: each subcommand registers the fields it uses, and the rest
// keep these defaults. DavRun and DavShell hold it by reference, so it has to outlive them; the
// shared pointer captured in addDavCommands sees to that.
struct DavOptions {
  // common to every command
  std::string user, passwordFile, proxy;
  // Besides sending the trace to standard error, this switches the progress line off in get, put
  // and post, because both would write to the same stream and garble each other.
  bool trace = false;
  // 0 means the option was not given, since its check accepts 1 to 86400. It is passed on to the
  // host as it stands.
  uint32_t timeout = 0;
  // per command
  std::string url, file, output, destination, type, charset, depth = "infinity";
  // The depth default above is what cp uses; ls, props and lock overwrite it with their own
  // default when they are registered, before the command line is parsed.
  bool noOverwrite = false, json = false;
  // the WebDAV commands
  std::string lockToken;                        // --lock-token: sent in an If header, or the token to release
  std::vector<std::string> names, namespaces;   // properties (NAME or NAME=VALUE) and --ns PREFIX=URI
  bool namesOnly = false;
  // The timeout stays text because "infinite" is a valid value beside a number; runLock turns it
  // into the number the module takes.
  std::string lockTimeout = "3600", owner;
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

// For example 404 gives "404 Not Found", while 299, which has no phrase here, gives just "299"
// with no trailing blank.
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
    // The comparison ignores case, as header names do. For "> Authorization: Basic abc" the name
    // is 16 characters, the scheme starts at 17 and the blank after it is at 22, so the line
    // becomes "> Authorization: Basic [hidden]" and still shows which scheme was used.
    if (line.size() > n && strncasecmp(line.c_str(), name, n) == 0) {
      size_t scheme = line.find_first_not_of(' ', n);
      size_t end = scheme == std::string::npos ? line.size() : line.find(' ', scheme);
      if (end != std::string::npos && end + 1 < line.size()) line = line.substr(0, end + 1) + "[hidden]";
    }
  }
  line += '\n';
  // The newline is added first so that the line goes out in one write, rather than as text and
  // newline separately.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// ---------------------------------------------------------------------------------------------
// Progress on standard error, only when it is a terminal: bytes so far, of how many when known, and the rate.

class Progress {
 public:
  // The clock starts at construction, so the rate includes the time spent waiting for the server
  // before the first piece.
  explicit Progress(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {}
  // 0 stands for an unknown size: draw then leaves out the total and the percentage, which also
  // avoids a division by zero.
  void setTotal(uint64_t total) { total_ = total; }
  void add(uint64_t bytes) {
    // The bytes are counted before any early return, so pieces that arrive between two redraws
    // still show up in the next one.
    done_ += bytes;
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    if (!drawn_ && now - start_ < std::chrono::milliseconds(300)) return;  // a quick transfer shows nothing
    // At most about ten redraws a second, so that a fast transfer of many small pieces does not
    // spend its time writing to the terminal.
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    draw(now);
  }
  void finish() {
    // If nothing was drawn there is no line to complete, and a bare newline would be left on the
    // terminal. Otherwise the last redraw ignores the 100 ms limit, so the final figures are the
    // true ones.
    if (!enabled_ || !drawn_) return;
    draw(std::chrono::steady_clock::now());
    std::fputc('\n', stderr);
  }

 private:
  static std::string size(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // Divides by 1024 until the number is below 1024 or the last unit is reached: 1536 gives "1.5
    // KiB", 500 gives "500 B". The limit of 4 keeps the index inside the table, so huge values
    // stay in TiB.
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
    // The carriage return goes back to the start of the line, so each redraw overwrites the one
    // before it.
    std::string text = "\r" + size(static_cast<double>(done_));
    if (total_ != 0) {
      char percent[16];
      std::snprintf(percent, sizeof percent, " (%3.0f%%)",
                    100.0 * static_cast<double>(done_) / static_cast<double>(total_));
      text += " of " + size(static_cast<double>(total_)) + percent;
    }
    if (seconds > 0) text += "  " + size(static_cast<double>(done_) / seconds) + "/s";
    // This sequence erases from the cursor to the end of the line; without it a shorter text would
    // leave the tail of the longer one behind.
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

// Tries the sources in order and stops at the first that applies: a password file that was named
// but cannot be read is an error, not a reason to try the next one. On EXIT_OK the caller owns the
// plain text and has to wipe it, as DavRun::open does.
int readPassword(const DavOptions& o, std::string* password) {
  if (!o.passwordFile.empty()) {
    FILE* file = std::fopen(o.passwordFile.c_str(), "rb");
    if (file == nullptr) return reportSystemFailure("opening the password file " + o.passwordFile, errno);
    char buffer[PASSWORD_LIMIT + 1];
    size_t n = std::fread(buffer, 1, sizeof buffer, file);
    // errno is saved before fclose, which may change it.
    int error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (error != 0) return reportSystemFailure("reading the password file " + o.passwordFile, error);
    size_t end = 0;
    while (end < n && buffer[end] != '\n' && buffer[end] != '\r') ++end;  // the first line
    password->assign(buffer, end);
    // The stack buffer still holds the password and whatever followed its first line, so all of it
    // is overwritten, not just the part that was used.
    volatile char* p = buffer;
    for (size_t i = 0; i < sizeof buffer; ++i) p[i] = 0;
    return EXIT_OK;
  }
  // The variable counts as given once it exists: set to an empty string, it yields an empty
  // password and no prompt.
  if (const char* env = std::getenv("ZEB_PASSWORD"); env != nullptr) {
    password->assign(env);
    return EXIT_OK;
  }
  // The terminal is opened by name instead of using standard input, because standard input may be
  // the body of a put or the command list of a shell, and standard output may be redirected to a
  // file.
  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    std::fprintf(stderr,
                 "zeb: --user %s needs a password: set ZEB_PASSWORD, give --password-file FILE, or run it from a "
                 "terminal\n",
                 o.user.c_str());
    return EXIT_USAGE;
  }
  std::string prompt = "Password for " + o.user + ": ";
  // A prompt that cannot be written does not end the command; the password is still read.
  if (::write(tty, prompt.data(), prompt.size()) < 0) {
  }
  termios saved{};
  // The old settings are restored only if they could be read; otherwise the zeroed structure would
  // be applied to the terminal.
  bool restore = tcgetattr(tty, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // With echo off, the user's Enter would not move the cursor either. This flag echoes the
    // newline alone, so later messages start on a fresh line.
    quiet.c_lflag |= ECHONL;
    // The flushing variant also throws away input typed before echo went off, so earlier
    // keystrokes do not become part of the password.
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  std::string line;
  char c = 0;
  // The result of the last read is kept to tell the cases apart after the loop: 1 is a normal end
  // of line or a full buffer, 0 is end of input and accepts what was typed so far, and a negative
  // value is a failure.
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
  // The options are kept by reference and must outlive this object. No module is started here;
  // that waits for open, which can report a failure.
  explicit DavRun(const DavOptions& o) : options_(o), client_(hostOptions(o)) {}
  ~DavRun() {
    // The destructor body runs before the members are destroyed, so the session is closed while
    // the client that provides the instance still exists.
    if (session_ != nullptr) client_.instance()->closeSession(session_);
  }
  DavRun(const DavRun&) = delete;
  DavRun& operator=(const DavRun&) = delete;

  WebClient& client() { return client_; }
  ClientSession* session() const { return session_; }
  ClientInstance* ops() const { return client_.instance(); }

  // Starts the module and opens the session on `url`; the exit status of a failure, else EXIT_OK.
  int open(const std::string& url) {
    // Everything that can go wrong without the user is settled first: the module, the URL, the
    // proxy and the user name. A mistake in those ends the command before a password prompt
    // appears.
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
      // The typed text is wiped as soon as the conversion has run and before its result is looked
      // at, so the failure path does not leave it behind.
      wipe(typed);
      if (!converted)
        return reportFailure(client_.host(), "the password does not convert to the session encoding", status);
    }
    // The structure starts zeroed and optional parts are filled in only when present, so a missing
    // proxy or user is passed as a null pointer with length 0. The pointers refer to the local
    // strings above, which live until this function returns.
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
      // Whatever the failed call left in the pointer is dropped, so the destructor does not close
      // a session that was not opened.
      session_ = nullptr;
      return reportFailure(client_.host(), "opening a session on " + url, status);
    }
    // This has to follow openSession because the token is held by the session. If it fails, the
    // session stays set and the destructor closes it. For unlock this is also how the TOKEN
    // argument reaches the session.
    if (!options_.lockToken.empty()) {
      std::string token;
      if (!client_.toSession(options_.lockToken, &token, &status))
        return reportFailure(client_.host(), "the lock token does not convert to the session encoding", status);
      status = ops()->setLockToken(session_, token.data(), static_cast<uint32_t>(token.size()));
      if (status != 0) return reportFailure(client_.host(), "holding the lock token", status);
    }
    return EXIT_OK;
  }

  // The HTTP status the session recorded for its last response (0: none).
  ResponseView response() const {
    ResponseView view{};
    // The result of the call is not examined: with no session, or if nothing is filled in, the
    // view stays zeroed and its status reads as 0, which fail takes as no answer.
    if (session_ != nullptr) ops()->describeResponse(session_, &view);
    return view;
  }

  // The error line of a failed operation: a refusal by the server names its status and reason.
  // `judged`: the status an operation judged from a multistatus answer (the head then says only 207).
  int fail(const std::string& what, uint32_t status, uint32_t judged = 0) {
    uint32_t http = judged != 0 ? judged : response().status;
    // Both conditions are needed: the module must say that the server's status was the failure,
    // and a status must be known to print. A connection that broke, for example, goes to
    // reportFailure below even if an earlier response left a status in the session.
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
    // Callers that print their own result pass false; they come here only with a failure, so this
    // line keeps their output free of a status line.
    if (!printStatus) return EXIT_OK;
    CheckedOutput out(stdout, "standard output");
    out.print(statusLine(http) + "\n");
    // The exit status comes from finish, so a write error on standard output makes the command
    // fail even though the request went through.
    return out.finish();
  }

 private:
  static ZebHostOptions hostOptions(const DavOptions& o) {
    ZebHostOptions options{};
    options.ioTimeoutSeconds = o.timeout;
    // The sink is installed only with --trace; otherwise the pointer keeps the null that the
    // zeroed structure gave it.
    if (o.trace) options.traceSink = &traceSink;
    return options;
  }

  // The order of the members matters on the way out: they are destroyed in reverse, after the
  // destructor body has closed the session.
  const DavOptions& options_;
  WebClient client_;
  ClientSession* session_ = nullptr;
};

// Used only to word messages. A kind without its own case comes out as OPTIONS, so a new request
// kind needs a case here before it is passed to conclude or fail through this function.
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

// Restores the default action and raises the same signal again, so the process ends by that signal
// and its parent sees it as interrupted instead of as a normal exit. With no temporary registered
// the handler does the same minus the unlink, so it can stay installed after a download.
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
      // Standard output has no temporary, so temporary_ stays empty and commit comes down to
      // finishing the stream.
      out_ = std::make_unique<CheckedOutput>(stdout, "standard output");
      return EXIT_OK;
    }
    struct stat info {};
    // A name that does not exist makes stat fail and takes the temporary route, just like an
    // existing regular file. Renaming over a device or a pipe would replace it with a file instead
    // of writing to it.
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      FILE* file = std::fopen(path.c_str(), "wb");
      if (file == nullptr) return reportSystemFailure("creating " + path, errno);
      out_ = std::make_unique<CheckedOutput>(file, path);
      return EXIT_OK;
    }
    size_t slash = path.rfind('/');
    // The temporary goes into the same directory as the target because a rename cannot cross file
    // systems. "out/a.bin" gives "out/.a.bin.zeb-XXXXXX", and "a.bin" gives ".a.bin.zeb-XXXXXX";
    // the leading dot hides it from plain listings.
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string pattern = dir + "." + base + ".zeb-XXXXXX";
    // mkstemp writes the chosen characters over the X's, so it needs a writable copy that ends in
    // a null byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return reportSystemFailure("creating a temporary file beside " + path, errno);
    // From here on the file exists and this object has to remove it; setting the name at once
    // means every later failure return is covered by the destructor.
    temporary_ = name.data();
    // A path too long for the fixed array is not registered for removal on a signal, but the
    // normal paths through commit and abandon still handle it.
    if (temporary_.size() < sizeof interruptedTemporary) {
      std::memcpy(interruptedTemporary, temporary_.c_str(), temporary_.size() + 1);
      for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, &removeTemporaryAndDie);
    }
    // The process mask can only be read by setting it, so it is set to 0 and put back at once.
    // With a mask of 022 the file gets mode 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);  // the mode a plain create would give, not mkstemp's 0600
    FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
      // errno is saved because close may change it before the message is made. The descriptor has
      // no FILE to close it here, so it is closed by hand.
      int error = errno;
      ::close(fd);
      return reportSystemFailure("creating " + path, error);
    }
    out_ = std::make_unique<CheckedOutput>(file, path);
    return EXIT_OK;
  }
  // Valid only between a successful open and the commit or abandon that follows; after those the
  // pointer is null.
  CheckedOutput& out() { return *out_; }
  // Flushes and closes, then renames the temporary over the name.
  int commit() {
    // The stream is finished and closed before the rename, since a full disk may show up only when
    // the last buffered bytes are flushed. Renaming first could put a truncated file in place of
    // the old one.
    int rc = out_->finish();
    out_.reset();
    if (rc == EXIT_OK && !temporary_.empty()) {
      if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        rc = reportSystemFailure("renaming onto " + path_, errno);
      } else {
        // The name now belongs to the finished file, so it is forgotten here and in the signal
        // slot; the abandon below then finds nothing to remove. If finish or rename failed, the
        // name is still set and abandon deletes the temporary.
        temporary_.clear();
        interruptedTemporary[0] = '\0';
      }
    }
    abandon();
    return rc;
  }
  // May be called more than once and after commit: each step checks or clears its own state, so a
  // second call does nothing.
  void abandon() {
    if (out_ != nullptr) {
      out_->discard();  // the operation's own error is the one reported
      out_.reset();
    }
    // The unlink comes before the signal slot is cleared, so an interrupt between the two still
    // knows the name; removing a file that is already gone does no harm.
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    interruptedTemporary[0] = '\0';
  }

 private:
  std::string path_, temporary_;
  std::unique_ptr<CheckedOutput> out_;
};

// The context handed through the module to receivePiece. It owns nothing: target and progress are
// locals of the caller and live until getResource has returned.
struct Download {
  DownloadTarget* target;
  Progress* progress;
  ClientInstance* ops;
  bool sized;
};

uint32_t receivePiece(void* context, ClientSession* session, const uint8_t* data, uint32_t length, uint32_t) {
  auto* d = static_cast<Download*>(context);
  // The length can be asked for only once a response head has arrived, which is certain when the
  // first piece of the body does. The flag makes this happen once per download; a body of unknown
  // length leaves the total at 0.
  if (!d->sized) {
    d->sized = true;
    ResponseView view{};
    if (d->ops->describeResponse(session, &view) == 0 && view.contentLengthKnown != 0) {
      d->progress->setTotal(view.contentLength);
    }
  }
  // The module gets a general file error back; the errno behind it stays in the target, where the
  // caller looks for it after getResource returns.
  if (!d->target->out().write(data, length)) return ZEB_FILE_IO_ERROR;
  d->progress->add(length);
  return 0;
}

// TRACE takes the same route as GET because its answer is also a body to stream; it has no output
// option, so it gets an empty name, which means standard output.
int runGet(const DavOptions& o, uint32_t kind) {
  DavRun run(o);
  if (int rc = run.open(o.url); rc != EXIT_OK) return rc;
  DownloadTarget target;
  // The target is opened before the request is made, so a directory that cannot be written to is
  // reported without starting a transfer.
  if (int rc = target.open(kind == REQUEST_GET ? o.output : std::string()); rc != EXIT_OK) return rc;
  Progress progress(kind == REQUEST_GET && !o.trace && ::isatty(STDERR_FILENO) == 1);
  Download download{&target, &progress, run.ops(), false};
  uint32_t status = run.ops()->getResource(run.session(), kind, &receivePiece, &download);
  // The progress line is ended before any error text, which would otherwise be appended to it on
  // the terminal.
  progress.finish();
  if (status != 0) {
    // Error and name are copied first because abandon destroys the stream that holds them. A local
    // write error is reported in place of the module's status, since that status is only the echo
    // of what receivePiece returned.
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
  // The incoming length is the most the module wants, 0 meaning no limit. A request for 1000 bytes
  // reads up to 1000; a request for 0 or for 1 MiB reads up to the buffer's 262144.
  size_t want = *length != 0 && *length < u->buffer.size() ? *length : u->buffer.size();
  size_t got = std::fread(u->buffer.data(), 1, want, u->in);
  // Errors are looked at only when nothing was read: a short read before an error still delivers
  // its bytes, and the next call comes back with 0 and finds the error.
  if (got == 0) {
    *length = 0;
    if (std::ferror(u->in)) {
      // A nonzero value is forced because the callers take 0 here to mean that the read was fine
      // and the fault lies elsewhere.
      u->error = errno != 0 ? errno : EIO;
      return ZEB_FILE_IO_ERROR;
    }
    return ZEB_END_OF_DATA;
  }
  *data = u->buffer.data();
  *length = static_cast<uint32_t>(got);
  // The pointer handed out above refers to the shared buffer, so the data is valid only until the
  // next call fills it again.
  u->progress->add(got);
  return 0;
}

// Runs put and post alike; only the request kind differs. The body is read once from start to end
// through supplyPiece and is not kept, so memory does not grow with the file.
int runSend(const DavOptions& o, uint32_t kind) {
  const bool standardInput = o.file == "-";
  const std::string inputName = standardInput ? "standard input" : o.file;
  FILE* in = standardInput ? stdin : std::fopen(o.file.c_str(), "rb");
  if (in == nullptr) return reportSystemFailure("opening " + o.file, errno);
  // A regular file announces its length; anything else (a pipe, a terminal) goes chunked.
  uint64_t length = 0;
  // Standard input counts as a regular file when the shell redirects it from one, so "put - URL"
  // with such a redirect announces a length, while the same command behind a pipe passes 0.
  struct stat info {};
  if (::fstat(fileno(in), &info) == 0 && S_ISREG(info.st_mode)) length = static_cast<uint64_t>(info.st_size);
  // Opening a directory for reading can succeed and fail only at the first read, so it is caught
  // here, before a session is opened. Standard input is left open because this function did not
  // open it.
  if (::fstat(fileno(in), &info) == 0 && S_ISDIR(info.st_mode)) {
    if (in != stdin) std::fclose(in);
    return reportSystemFailure("reading " + inputName, EISDIR);
  }
  int rc = EXIT_OK;
  {
    // The inner block ends the session before the file is closed, so the module can no longer ask
    // for a piece of a closed stream.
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
        // An empty type or charset goes over as a null pointer with length 0, which leaves the
        // choice to the module instead of sending an empty value.
        status = run.ops()->sendResource(run.session(), kind, type.empty() ? nullptr : type.data(),
                                         static_cast<int32_t>(type.size()), charset.empty() ? nullptr : charset.data(),
                                         static_cast<uint32_t>(charset.size()), length, &supplyPiece, &upload);
        progress.finish();
        // A failed read of the local file is named as such; otherwise the user would see a
        // transfer error that hides the real cause.
        if (status != 0 && upload.error != 0) {
          rc = reportSystemFailure("reading " + inputName, upload.error);
        } else {
          // sendResource does not return the HTTP status through a parameter, so it is taken from
          // the response the session recorded.
          rc = run.conclude(methodName(kind) + " " + o.url, status, run.response().status, true);
        }
      }
    }
  }
  if (in != stdin) std::fclose(in);
  return rc;
}

// ---------------------------------------------------------------------------------------------
// A command's whole output to standard output, its write and flush checked.
int printText(const std::string& text) {
  CheckedOutput out(stdout, "standard output");
  out.print(text);
  return out.finish();
}

// head, rm, mkcol, cp, mv, options

int runHead(const DavOptions& o) {
  DavRun run(o);
  if (int rc = run.open(o.url); rc != EXIT_OK) return rc;
  uint32_t http = 0;
  uint32_t status = run.ops()->simpleRequest(run.session(), REQUEST_HEAD, &http, nullptr);
  if (status != 0 || http >= 300) return run.conclude("HEAD " + o.url, status, http, false);
  ResponseView view = run.response();
  // If the call gave no status of its own, the one in the recorded response is used.
  if (http == 0) http = view.status;
  std::string text;
  if (o.json) {
    nlohmann::json out = {{"status", http}, {"reason", reasonPhrase(http)}};
    // Unknown values are written as null rather than left out, so a script finds the same four
    // keys for every resource, and a length of 0 stays distinct from an unknown one.
    out["contentLength"] = view.contentLengthKnown != 0 ? nlohmann::json(view.contentLength) : nlohmann::json(nullptr);
    out["contentType"] = view.contentType.text != nullptr ? nlohmann::json(run.client().fromSession(view.contentType))
                                                          : nlohmann::json(nullptr);
    // Header text comes from the server and may not be valid UTF-8. With this handler bad bytes
    // are replaced; the default one would throw and lose the whole output.
    text = out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } else {
    text = statusLine(http) + "\n";
    if (view.contentLengthKnown != 0) text += "Content-Length: " + std::to_string(view.contentLength) + "\n";
    if (view.contentType.text != nullptr) text += "Content-Type: " + run.client().fromSession(view.contentType) + "\n";
  }
  return printText(text);
}

// Serves rm and mkcol, which need nothing but a URL and a request kind; conclude prints the status
// line on success.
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
  // 0 and 1 mean themselves and 2 stands for infinity. Only COPY looks at the option; MOVE has no
  // --depth and is sent with 2.
  const uint32_t depth = kind == REQUEST_COPY && o.depth == "0" ? 0 : kind == REQUEST_COPY && o.depth == "1" ? 1 : 2;
  uint32_t http = 0;
  // The flag is turned round here: the module is told whether it may overwrite, while the option
  // says that it may not.
  status = run.ops()->copyResource(run.session(), kind, o.noOverwrite ? 0 : 1, depth, sessionDestination.data(),
                                   static_cast<uint32_t>(sessionDestination.size()), &http, nullptr);
  return run.conclude(methodName(kind) + " " + o.url + " to " + destination, status, http, true);
}

struct AllowName {
  uint32_t bit;
  const char* name;
};
// The table fixes the order in which methods are printed, whatever order the server listed them
// in. The shell's options command walks the same table, so a method added here appears in both
// places.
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
    // Bits that have no entry in the table are passed over without a message.
    if ((allow & a.bit) != 0) names.emplace_back(a.name);
  }
  std::string text;
  if (o.json) {
    text = nlohmann::json({{"status", http}, {"allow", names}}).dump(2) + "\n";
  } else {
    // The blank goes in front of every name but the first, so the line does not end in one. With
    // no methods allowed the output is an empty line.
    for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : " ") + names[i];
    text += "\n";
  }
  return printText(text);
}

// ---------------------------------------------------------------------------------------------
// ls, props, setprop, delprop, lock, unlock: the WebDAV operations. Names and values go to the module as
// name/value lists the tool builds itself; a name without a prefix is a DAV: property.

// Name/value nodes owned by the tool (the module reads them, never frees them).
class NodeList {
 public:
  // Appends a node with `values` (each unquoted; session encoding).
  void add(const std::string& name, const std::vector<std::string>& values) {
    texts_.push_back(name);
    // The node type already has room for one value, so the block grows by count - 1: three values
    // add two more slots. With no values count is 1, which keeps the subtraction from wrapping
    // below zero.
    size_t count = values.empty() ? 1 : values.size();
    size_t bytes = sizeof(NameValueNode) + (count - 1) * sizeof(NameValue);
    // The parentheses zero the whole block, so the next pointer, the bracket and the quote marks
    // start out as none. The vector may move its pointers as it grows, but the blocks themselves
    // stay where they are.
    storage_.emplace_back(new unsigned char[bytes]());
    auto* node = reinterpret_cast<NameValueNode*>(storage_.back().get());
    node->name = texts_.back().c_str();
    node->nameLength = static_cast<uint32_t>(texts_.back().size());
    node->valueCount = static_cast<uint32_t>(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      // Each text must sit in a container that does not move its elements: a short string keeps
      // its characters inside the object, so in a growing vector the pointers stored in the nodes
      // would dangle.
      texts_.push_back(values[i]);
      node->values[i].text = texts_.back().c_str();
      node->values[i].length = static_cast<uint32_t>(texts_.back().size());
    }
    // The new node is linked behind the last one; the very first becomes the head. An empty list
    // has a null head, which is what the module gets when nothing was added.
    if (last_ != nullptr) last_->next = node;
    else head_ = node;
    last_ = node;
  }
  NameValueNode* head() const { return head_; }

 private:
  std::list<std::string> texts_;   // stable addresses
  std::vector<std::unique_ptr<unsigned char[]>> storage_;
  NameValueNode* head_ = nullptr;
  NameValueNode* last_ = nullptr;
};

// A user may bind this prefix with --ns to something else; buildNames then refuses bare names
// instead of giving them two meanings.
constexpr const char* DAV_PREFIX = "D";   // the prefix the tool binds to DAV: for bare names

// The caller's declarations (--ns P=URI) with DAV: under DAV_PREFIX, and the names qualified. Usage errors
// print their line and answer EXIT_USAGE.
int buildNames(DavRun& run, const std::vector<std::string>& ns, const std::vector<std::string>& names,
               NodeList* declarations, NodeList* properties, bool withValues) {
  uint32_t status = 0;
  // Prints its own message on failure, so the callers below just return EXIT_FAILED.
  auto convert = [&](const std::string& text, std::string* out) {
    if (run.client().toSession(text, out, &status)) return true;
    reportFailure(run.client().host(), text + ": does not convert to the session encoding", status);
    return false;
  };
  bool davBound = false;
  for (const std::string& entry : ns) {
    size_t eq = entry.find('=');
    // Prefix and URI must both be there: "=urn:x", "P" and "P=" are refused. Only the first equals
    // sign splits, so a URI may contain more of them.
    if (eq == 0 || eq == std::string::npos || eq + 1 == entry.size()) {
      std::fprintf(stderr, "zeb: --ns %s: expected PREFIX=URI\n", entry.c_str());
      return EXIT_USAGE;
    }
    std::string prefix, uri;
    if (!convert(entry.substr(0, eq), &prefix) || !convert(entry.substr(eq + 1), &uri)) return EXIT_FAILED;
    // The comparison uses the text as typed, before conversion. Any use of this prefix counts,
    // whichever URI it is given.
    if (entry.substr(0, eq) == DAV_PREFIX) davBound = true;
    declarations->add(prefix, {uri});
  }
  for (const std::string& given : names) {
    std::string name = given, value;
    bool hasValue = false;
    // With values the word must be NAME=VALUE, split at the first equals sign: "title=a=b" gives
    // the name "title" and the value "a=b". An empty value, as in "title=", is allowed; an empty
    // name is not.
    if (withValues) {
      size_t eq = given.find('=');
      if (eq == 0 || eq == std::string::npos) {
        std::fprintf(stderr, "zeb: %s: expected NAME=VALUE\n", given.c_str());
        return EXIT_USAGE;
      }
      name = given.substr(0, eq);
      value = given.substr(eq + 1);
      hasValue = true;
    }
    // The colon is looked for after the value has been split off, so in "title=10:30" the name
    // still counts as bare and becomes "D:title".
    if (name.find(':') == std::string::npos) {
      if (davBound) {
        std::fprintf(stderr, "zeb: %s: a name without prefix is DAV:'s, but --ns binds %s elsewhere\n", name.c_str(),
                     DAV_PREFIX);
        return EXIT_USAGE;
      }
      name = std::string(DAV_PREFIX) + ":" + name;
    }
    std::string sessionName, sessionValue;
    if (!convert(name, &sessionName) || (hasValue && !convert(value, &sessionValue))) return EXIT_FAILED;
    std::vector<std::string> v;
    // setprop with an empty value still passes one value of length 0, while props and delprop pass
    // a node with no value at all.
    if (hasValue) v.push_back(sessionValue);
    properties->add(sessionName, v);
  }
  // The tool's own declaration is added even if every name had a prefix, but left out when --ns
  // already took the prefix, which would otherwise be declared twice.
  if (!davBound) declarations->add(DAV_PREFIX, {"DAV:"});
  return EXIT_OK;
}

// A node's value as text: its values joined by ", ", a bracketed list in its brackets.
std::string valueText(WebClient& client, const NameValueNode* n) {
  std::string out;
  if (n->bracket != 0) out += static_cast<char>(n->bracket);
  for (uint32_t i = 0; i < n->valueCount; ++i) {
    if (i > 0) out += ", ";
    std::string q = n->values[i].quote != 0 ? std::string(1, static_cast<char>(n->values[i].quote)) : "";
    out += q + client.fromSession(n->values[i].text, n->values[i].length) + q;
  }
  if (n->bracket == '(') out += ')';
  if (n->bracket == '[') out += ']';
  if (n->bracket == '{') out += '}';
  return out;
}

const NameValueNode* findNode(const NameValueNode* list, const char* name) {
  for (; list != nullptr; list = list->next) {
    // The length is compared first because the node's name is given by pointer and length; it also
    // keeps a longer name that merely starts the same way from matching.
    if (list->nameLength == std::strlen(name) && std::memcmp(list->name, name, list->nameLength) == 0) return list;
  }
  return nullptr;
}

// The last segment of an href, percent-decoded (a collection's with its '/').
std::string displayName(const std::string& href) {
  std::string path = href;
  size_t scheme = path.find("://");
  if (scheme != std::string::npos) {
    size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  // The size test keeps the root "/" from being treated as a collection with an empty name; it
  // falls through and is shown as "/".
  bool collection = path.size() > 1 && path.back() == '/';
  if (collection) path.pop_back();
  std::string segment = path.substr(path.rfind('/') + 1);
  std::string decoded;
  for (size_t i = 0; i < segment.size(); ++i) {
    // An escape is decoded only when two hex digits follow within the segment; a stray percent
    // sign, as in "100%", is copied as it is. Splitting into segments happened before this, so an
    // encoded slash did not cut the name short.
    if (segment[i] == '%' && i + 2 < segment.size() + 0 && std::isxdigit(static_cast<unsigned char>(segment[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(segment[i + 2]))) {
      decoded += static_cast<char>(std::stoi(segment.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += segment[i];
    }
  }
  if (decoded.empty()) decoded = "/";
  return collection ? decoded + "/" : decoded;
}

// 0 and 1 mean themselves, and any other text gives 2, the module's value for infinity. The
// command definitions limit the option to "0", "1" and "infinity".
uint32_t depthOf(const std::string& depth) { return depth == "0" ? 0 : depth == "1" ? 1 : 2; }

// The lines of `zeb dav ls` (like `ls -l`: type, size, modified, content type, name, a status other than 200),
// or its JSON array.
std::string listingText(WebClient& c, const DavResponse* results, bool json) {
  nlohmann::json all = nlohmann::json::array();
  std::string text;
  for (const DavResponse* r = results; r != nullptr; r = r->next) {
    std::string href = c.fromSession(r->href, r->hrefLength);
    const NameValueNode* modified = findNode(r->davProperties, "getlastmodified");
    std::string when = modified != nullptr ? valueText(c, modified) : "";
    std::string type = r->contentType != nullptr ? c.fromSession(r->contentType, r->contentTypeLength) : "";
    if (json) {
      nlohmann::json e = {{"href", href},         {"name", displayName(href)}, {"collection", r->collection != 0},
                          {"status", r->status}};
      e["size"] = r->contentLengthKnown != 0 ? nlohmann::json(r->contentLength) : nlohmann::json(nullptr);
      e["type"] = type.empty() ? nlohmann::json(nullptr) : nlohmann::json(type);
      e["modified"] = when.empty() ? nlohmann::json(nullptr) : nlohmann::json(when);
      all.push_back(e);
    } else {
      char line[64];
      // The size is right-aligned in 12 columns so the usual numbers line up. A 64-bit size has at
      // most 20 digits, so the line still fits the 64 bytes when the column is exceeded.
      std::snprintf(line, sizeof line, "%c %12s  ", r->collection != 0 ? 'd' : '-',
                    r->contentLengthKnown != 0 ? std::to_string(r->contentLength).c_str() : "-");
      text += line;
      text += (when.empty() ? std::string("-") : when) + "  " + (type.empty() ? std::string("-") : type) + "  " +
              displayName(href);
      if (r->status != 200) text += "  [" + statusLine(r->status) + "]";
      text += "\n";
    }
  }
  if (json) text = all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  return text;
}

int runLs(const DavOptions& o) {
  DavRun run(o);
  if (int rc = run.open(o.url); rc != EXIT_OK) return rc;
  uint32_t http = 0;
  DavResponse* results = nullptr;
  // The two null lists mean that no particular properties are named. The results are read but not
  // freed here, and the text is built while the session is still open.
  uint32_t status = run.ops()->findProperties(run.session(), 0, depthOf(o.depth), nullptr, nullptr, &http, &results);
  if (status != 0) return run.fail("PROPFIND " + o.url, status, http);
  return printText(listingText(run.client(), results, o.json));
}

std::string timeoutText(uint32_t seconds) {
  return seconds == DAV_TIMEOUT_INFINITE ? std::string("infinite") : std::to_string(seconds) + " s";
}

// The lines of `zeb dav props` (href and status, then each property), or its JSON array.
std::string propertiesText(WebClient& c, const DavResponse* results, bool namesOnly, bool json) {
  nlohmann::json all = nlohmann::json::array();
  std::string text;
  for (const DavResponse* r = results; r != nullptr; r = r->next) {
    nlohmann::json props = nlohmann::json::object();
    nlohmann::json failed = nlohmann::json::array();
    nlohmann::json declared = nlohmann::json::object();
    text += c.fromSession(r->href, r->hrefLength) + "  [" + statusLine(r->status) + "]\n";
    // The reader keeps these in the record's own fields rather than in its property list.
    auto field = [&](const std::string& name, const std::string& value) {
      props[name] = value;
      text += namesOnly ? "  " + name + "\n" : "  " + name + " = " + value + "\n";
    };
    if (r->collection != 0) field("DAV:resourcetype", "collection");
    if (r->contentLengthKnown != 0) field("DAV:getcontentlength", std::to_string(r->contentLength));
    if (r->contentType != nullptr) field("DAV:getcontenttype", c.fromSession(r->contentType, r->contentTypeLength));
    // One line per lock, for example "exclusive TOKEN, timeout 3600 s", with "-" where the server
    // gave no token.
    for (const DavLock* l = r->locks; l != nullptr; l = l->next) {
      std::string lock = std::string(l->exclusive != 0 ? "exclusive" : "shared") + " " +
                         (l->lockToken != nullptr ? c.fromSession(l->lockToken, l->lockTokenLength) : "-") +
                         ", timeout " + timeoutText(l->timeoutSeconds);
      field("DAV:lockdiscovery", lock);
    }
    for (const NameValueNode* list : {r->davProperties, r->otherProperties}) {
      for (const NameValueNode* n = list; n != nullptr; n = n->next) {
        std::string name = c.fromSession(n->name, n->nameLength);
        // The names in davProperties come without a prefix, so the namespace is put in front;
        // those in otherProperties are printed as the module gives them, with the prefixes that
        // the namespaces list explains.
        if (list == r->davProperties) name = "DAV:" + name;
        std::string value = valueText(c, n);
        props[name] = value;
        text += namesOnly ? "  " + name + "\n" : "  " + name + " = " + value + "\n";
      }
    }
    // Properties the server reported as failed are kept apart, so a script can tell a missing
    // property from one with an empty value.
    for (const NameValueNode* n = r->failedProperties; n != nullptr; n = n->next) {
      failed.push_back(c.fromSession(n->name, n->nameLength));
      text += "  " + c.fromSession(n->name, n->nameLength) + " (not available)\n";
    }
    for (const NameValueNode* d = r->namespaces; d != nullptr; d = d->next) {
      if (d->valueCount > 0) declared[c.fromSession(d->name, d->nameLength)] = valueText(c, d);
    }
    all.push_back({{"href", c.fromSession(r->href, r->hrefLength)},
                   {"status", r->status},
                   {"properties", props},
                   {"failed", failed},
                   {"namespaces", declared}});
  }
  // In text form the prefixes are listed once at the end, from the first record; the JSON carries
  // them with each record.
  if (results != nullptr && results->namespaces != nullptr && !json) {
    text += "namespaces:";
    for (const NameValueNode* d = results->namespaces; d != nullptr; d = d->next)
      if (d->valueCount > 0) text += " " + c.fromSession(d->name, d->nameLength) + "=" + valueText(c, d);
    text += "\n";
  }
  if (json) text = all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  return text;
}

int runProps(const DavOptions& o) {
  DavRun run(o);
  if (int rc = run.open(o.url); rc != EXIT_OK) return rc;
  NodeList declarations, names;
  bool named = !o.names.empty();
  if (named) {
    if (int rc = buildNames(run, o.namespaces, o.names, &declarations, &names, false); rc != EXIT_OK) return rc;
  } else if (!o.namespaces.empty()) {
    std::fprintf(stderr, "zeb: --ns goes with property names\n");
    return EXIT_USAGE;
  }
  uint32_t http = 0;
  DavResponse* results = nullptr;
  // Both lists are passed as null when no names were given, which asks for all properties, or for
  // just their names when the second argument is 1.
  uint32_t status = run.ops()->findProperties(run.session(), o.namesOnly ? 1 : 0, depthOf(o.depth),
                                              named ? declarations.head() : nullptr, named ? names.head() : nullptr,
                                              &http, &results);
  // A request can fail and still bring records, for instance when a named property is missing.
  // These are printed first, and the failure then decides the exit status.
  if (status != 0 && results != nullptr) printText(propertiesText(run.client(), results, o.namesOnly, o.json));
  if (status != 0) return run.fail("PROPFIND " + o.url, status, http);   // after what did come (the names refused)
  return printText(propertiesText(run.client(), results, o.namesOnly, o.json));
}

// The properties a failed PROPPATCH names as refused, one error line each.
void printRefusals(DavRun& run, uint32_t status, const DavResponse* results) {
  // After a success there is nothing to report. After a failure these lines say which property was
  // the cause, which the single status line from conclude cannot.
  if (status == 0) return;
  for (const DavResponse* r = results; r != nullptr; r = r->next) {
    for (const NameValueNode* n = r->failedProperties; n != nullptr; n = n->next)
      std::fprintf(stderr, "zeb: %s: %s refused\n", run.client().fromSession(r->href, r->hrefLength).c_str(),
                   run.client().fromSession(n->name, n->nameLength).c_str());
  }
}

// setprop and delprop share the request and differ in the list that is filled: the names go in as
// properties to set or as properties to remove, and the other list is null.
int runPatch(const DavOptions& o, bool set) {
  DavRun run(o);
  if (int rc = run.open(o.url); rc != EXIT_OK) return rc;
  NodeList declarations, names;
  if (int rc = buildNames(run, o.namespaces, o.names, &declarations, &names, set); rc != EXIT_OK)
    return rc;
  uint32_t http = 0;
  DavResponse* results = nullptr;
  uint32_t status = run.ops()->patchProperties(run.session(), 0, declarations.head(), set ? names.head() : nullptr,
                                               set ? nullptr : names.head(), &http, &results);
  printRefusals(run, status, results);
  return run.conclude("PROPPATCH " + o.url, status, http, true);
}

int runLock(const DavOptions& o) {
  DavRun run(o);
  if (int rc = run.open(o.url); rc != EXIT_OK) return rc;
  std::string owner;
  uint32_t status = 0;
  if (!o.owner.empty() && !run.client().toSession(o.owner, &owner, &status))
    return reportFailure(run.client().host(), "--owner: does not convert to the session encoding", status);
  // The value goes in as the time asked for and is passed by address, so after the call the same
  // variable holds what is printed as the granted time.
  uint32_t timeout = o.lockTimeout == "infinite" ? DAV_TIMEOUT_INFINITE
                                                 : static_cast<uint32_t>(std::stoul(o.lockTimeout));
  uint32_t http = 0;
  // The depth differs from the other commands here: 0 is the resource alone and 1 is infinity,
  // since a lock knows no middle step. The owner is null when none was given.
  status = run.ops()->lockResource(run.session(), 1, 1, o.depth == "0" ? 0 : 1, o.owner.empty() ? nullptr : owner.data(),
                                   static_cast<uint32_t>(owner.size()), &timeout, &http, nullptr);
  if (status != 0) return run.fail("LOCK " + o.url, status);
  WebText token{};
  // The token is read from the session, which took it over during the lock. It has to be printed
  // now, because the session ends with this command and unlock needs the token as an argument.
  run.ops()->getLockToken(run.session(), &token);
  std::string text;
  if (o.json) {
    text = nlohmann::json({{"token", run.client().fromSession(token)},
                           {"timeout", timeout == DAV_TIMEOUT_INFINITE ? nlohmann::json("infinite")
                                                                       : nlohmann::json(timeout)},
                           {"status", http}})
               .dump(2) +
           "\n";
  } else {
    text = run.client().fromSession(token) + "\ntimeout: " + timeoutText(timeout) + "\n";
  }
  return printText(text);
}

// No token is passed here: TOKEN is stored in the same option field as --lock-token, and open has
// already given it to the session.
int runUnlock(const DavOptions& o) {
  DavRun run(o);
  if (int rc = run.open(o.url); rc != EXIT_OK) return rc;
  uint32_t http = 0;
  uint32_t status = run.ops()->unlockResource(run.session(), &http, nullptr);
  return run.conclude("UNLOCK " + o.url, status, http, true);
}

// ---------------------------------------------------------------------------------------------
// shell: one session walking the server, command by command. The session holds the lock token a `lock` took,
// so that put, rm or mv under the lock send it and `unlock` releases it. Paths are URL references: absolute
// URLs, absolute paths on the server, or paths relative to the current collection (percent-encoded as on the
// wire).

// Words of a command line: blanks separate, "double" and 'single' quotes group, a backslash takes the next
// character as it is. False when a quote is left open.
bool splitWords(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  std::string word;
  // Tracks whether a word has begun apart from its text, so that a pair of empty quotes yields an
  // empty word while a run of blanks yields none.
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      else if (c == '\\' && quote == '"' && i + 1 < line.size()) word += line[++i];
      else word += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      inWord = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) words->push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words->push_back(word);
  return quote == 0;
}

// "http://host:port" of an absolute URL (empty when it has none).
std::string originOf(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

// A path with its "." and ".." segments applied (never above the root); it ends in '/' when its last segment is
// empty, "." or "..".
std::string normalisedPath(const std::string& path) {
  std::vector<std::string> segments;
  bool directory = true;
  // The test includes start equal to the size so that the empty segment after a final slash is
  // still seen: for "/a/b/" the last round starts at 5, finds an empty segment and marks the path
  // as a collection.
  for (size_t start = 1; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(start, end - start);
    directory = segment.empty() || segment == "." || segment == "..";
    if (segment == ".." && !segments.empty()) segments.pop_back();
    if (!directory) segments.push_back(segment);
    start = end + 1;
  }
  std::string out;
  for (const std::string& segment : segments) out += "/" + segment;
  if (out.empty() || directory) out += "/";
  return out;
}

// Keeps one session for all commands and moves it from URL to URL. Each command that talks to the
// server resolves its path, calls point and only then issues the request, so no command depends on
// where the previous one left the session. The current collection is kept here and not in the
// session.
class DavShell {
 public:
  explicit DavShell(const DavOptions& o) : options_(o), run_(o) {}

  int run() {
    if (int rc = run_.open(options_.url); rc != EXIT_OK) return rc;
    std::string origin = originOf(options_.url);
    std::string path = options_.url.substr(origin.size());
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path[0] != '/') path = "/" + path;
    if (path.back() != '/') path += '/';
    cwd_ = origin + normalisedPath(path);
    // A terminal gets the greeting, the prompt and the history; input from a file or a pipe gets
    // none of them, so that only the commands' results appear in the output.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    if (terminal) {
      using_history();
      std::printf("zeb dav shell on %s: 'help' lists the commands\n", cwd_.c_str());
    }
    int last = EXIT_OK;
    for (;;) {
      std::string line;
      if (terminal) {
        std::string prompt = "dav:" + cwd_.substr(originOf(cwd_).size()) + "> ";
        char* typed = readline(prompt.c_str());
        // A null pointer means end of input, such as Ctrl-D on an empty line. Otherwise the line
        // was allocated by the library and has to be freed after it is copied.
        if (typed == nullptr) break;
        line = typed;
        std::free(typed);
        if (line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
      } else if (!std::getline(std::cin, line)) {
        break;
      }
      std::vector<std::string> words;
      if (!splitWords(line, &words)) {
        std::fprintf(stderr, "zeb: %s: a quote is not closed\n", line.c_str());
        last = EXIT_USAGE;
        continue;
      }
      // Blank lines and comments leave the last status as it was, so a script may end with them
      // without changing its exit status.
      if (words.empty() || words[0][0] == '#') continue;
      if (words[0] == "quit" || words[0] == "exit" || words[0] == "bye") break;
      last = execute(words);
      // Results are flushed after each command, so they appear in the right order with error
      // messages on the unbuffered standard error and before the next prompt.
      std::fflush(stdout);
    }
    if (terminal) std::printf("\n");
    // A failing command does not end the session. On a terminal the user has seen the error, so
    // the exit status is 0; otherwise the last command decides, and a usage error also becomes
    // EXIT_FAILED.
    return !terminal && last != EXIT_OK ? EXIT_FAILED : EXIT_OK;
  }

 private:
  // The absolute URL a path argument names.
  std::string resolve(const std::string& arg, bool collection = false) const {
    std::string url;
    if (arg.find("://") != std::string::npos) {
      url = arg;
    } else {
      std::string origin = originOf(cwd_);
      std::string path = !arg.empty() && arg[0] == '/' ? arg : cwd_.substr(origin.size()) + arg;
      url = origin + normalisedPath(path);
    }
    // Used by cd and mkcol, whose target is a collection even if the user left out the slash;
    // relative names would otherwise be joined to it wrongly.
    if (collection && url.back() != '/') url += '/';
    return url;
  }

  // Points the session at `url`; prints the failure.
  bool point(const std::string& url) {
    std::string text;
    uint32_t status = 0;
    if (!run_.client().toSession(url, &text, &status)) {
      reportFailure(run_.client().host(), url + ": the URL does not convert to the session encoding", status);
      return false;
    }
    status = run_.ops()->setTarget(run_.session(), text.data(), static_cast<uint32_t>(text.size()));
    if (status != 0) {
      reportFailure(run_.client().host(), url, status);
      return false;
    }
    return true;
  }

  static int usage(const char* form) {
    std::fprintf(stderr, "zeb: usage: %s\n", form);
    return EXIT_USAGE;
  }

  // --ns PREFIX=URI pairs taken out of the words.
  static std::vector<std::string> takeNamespaces(std::vector<std::string>* words) {
    std::vector<std::string> ns, rest;
    for (size_t i = 0; i < words->size(); ++i) {
      if ((*words)[i] == "--ns" && i + 1 < words->size()) ns.push_back((*words)[++i]);
      else rest.push_back((*words)[i]);
    }
    *words = rest;
    return ns;
  }

  // Takes its own copy of the words because props, setprop and delprop remove the --ns pairs from
  // it. The return value is an exit status, as for the separate commands, and the loop in run
  // keeps the last one.
  int execute(std::vector<std::string> w) {
    const std::string& c = w[0];
    // Counted before any --ns pair is removed, so the commands that call takeNamespaces test
    // w.size() instead.
    const size_t n = w.size();
    ClientInstance* ops = run_.ops();
    ClientSession* s = run_.session();
    uint32_t http = 0;
    DavResponse* results = nullptr;
    if (c == "help" || c == "?") return printText(HELP);
    if (c == "pwd") return printText(cwd_ + "\n");
    if (c == "cd") {
      if (n > 2) return usage("cd [PATH]");
      // Without a path this goes to the server's root, not to the URL the shell was started on.
      std::string to = n == 2 ? resolve(w[1], true) : originOf(cwd_) + "/";
      if (!point(to)) return EXIT_FAILED;
      // A depth of 0 asks about the target alone, enough to learn whether it exists and is a
      // collection.
      uint32_t status = ops->findProperties(s, 0, 0, nullptr, nullptr, &http, &results);
      if (status != 0) return run_.fail("cd " + to, status, http);
      if (results == nullptr || results->collection == 0) {
        std::fprintf(stderr, "zeb: cd %s: not a collection\n", to.c_str());
        return EXIT_FAILED;
      }
      // Set only after every check has passed, so a failed cd leaves the user where they were,
      // even though the session already points elsewhere.
      cwd_ = to;
      return EXIT_OK;
    }
    if (c == "ls") {
      if (n > 2) return usage("ls [PATH]");
      std::string url = n == 2 ? resolve(w[1]) : cwd_;
      if (!point(url)) return EXIT_FAILED;
      uint32_t status = ops->findProperties(s, 0, 1, nullptr, nullptr, &http, &results);
      if (status != 0) return run_.fail("PROPFIND " + url, status, http);
      return printText(listingText(run_.client(), results, false));
    }
    if (c == "get") {
      if (n < 2 || n > 3) return usage("get PATH [LOCAL|-]");
      std::string url = resolve(w[1]);
      // The default local name is the decoded last segment, so "docs/My%20File.txt" is saved as
      // "My File.txt" in the working directory. The slash that displayName puts on a collection is
      // taken off below.
      std::string local = n == 3 ? w[2] : displayName(url);
      if (!local.empty() && local.back() == '/') local.pop_back();
      if (!point(url)) return EXIT_FAILED;
      DownloadTarget target;
      if (int rc = target.open(local); rc != EXIT_OK) return rc;
      // Writing the body to standard output switches progress off, as both would usually land on
      // the same terminal.
      Progress progress(local != "-" && ::isatty(STDERR_FILENO) == 1 && !options_.trace);
      Download download{&target, &progress, ops, false};
      uint32_t status = ops->getResource(s, REQUEST_GET, &receivePiece, &download);
      progress.finish();
      if (status != 0) {
        // As in runGet, the error and name are read before abandon destroys the stream that holds
        // them.
        int error = target.out().error();
        std::string name = target.out().name();
        target.abandon();
        if (error != 0) return reportSystemFailure("writing " + name, error);
        return run_.fail("GET " + url, status);
      }
      return target.commit();
    }
    if (c == "put") {
      if (n < 2 || n > 3) return usage("put LOCAL [PATH]");
      std::string local = w[1];
      std::string base = local.substr(local.rfind('/') + 1);
      std::string url = resolve(n == 3 ? w[2] : base);
      // A destination ending in a slash means into that collection: "put a/b.txt docs/" uploads to
      // docs/b.txt, whereas "put a/b.txt docs" uploads to a resource called docs.
      if (n == 3 && w[2].back() == '/') url = resolve(w[2] + base);
      FILE* in = std::fopen(local.c_str(), "rb");
      if (in == nullptr) return reportSystemFailure("opening " + local, errno);
      struct stat info {};
      uint64_t length = 0;
      if (::fstat(fileno(in), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(in);
        return reportSystemFailure("reading " + local, EISDIR);
      }
      // Anything but a regular file keeps length 0 and is sent without an announced size. The
      // structure was zeroed, so a failed fstat ends up here as well.
      if (S_ISREG(info.st_mode)) length = static_cast<uint64_t>(info.st_size);
      // Preset for the case that point fails, which has printed its message by then; all paths
      // meet at the one fclose below.
      int rc = EXIT_FAILED;
      if (point(url)) {
        Progress progress(::isatty(STDERR_FILENO) == 1 && !options_.trace);
        progress.setTotal(length);
        Upload upload{in, std::vector<uint8_t>(UPLOAD_BUFFER), 0, &progress};
        uint32_t status = ops->sendResource(s, REQUEST_PUT, nullptr, 0, nullptr, 0, length, &supplyPiece, &upload);
        progress.finish();
        rc = status != 0 && upload.error != 0 ? reportSystemFailure("reading " + local, upload.error)
                                              : run_.conclude("PUT " + url, status, run_.response().status, true);
      }
      std::fclose(in);
      return rc;
    }
    if (c == "mkcol" || c == "rm" || c == "delete") {
      if (n != 2) return usage(c == "mkcol" ? "mkcol PATH" : "rm PATH");
      uint32_t kind = c == "mkcol" ? REQUEST_MKCOL : REQUEST_DELETE;
      // Only a new collection gets the final slash added; rm sends the path as typed, because it
      // may name a plain resource.
      std::string url = resolve(w[1], kind == REQUEST_MKCOL);
      if (!point(url)) return EXIT_FAILED;
      uint32_t status = ops->simpleRequest(s, kind, &http, nullptr);
      return run_.conclude(methodName(kind) + " " + url, status, http, true);
    }
    if (c == "cp" || c == "mv") {
      if (n != 3) return usage(c == "cp" ? "cp SRC DST" : "mv SRC DST");
      uint32_t kind = c == "cp" ? REQUEST_COPY : REQUEST_MOVE;
      std::string from = resolve(w[1]);
      std::string to = resolve(w[2]);
      // Copying "a/" to "b" means a collection on both sides, so the destination gets the slash
      // the user gave only to the source.
      if (w[1].back() == '/' && to.back() != '/') to += '/';
      std::string sessionTo;
      uint32_t status = 0;
      if (!run_.client().toSession(to, &sessionTo, &status))
        return reportFailure(run_.client().host(), to + ": the URL does not convert to the session encoding", status);
      if (!point(from)) return EXIT_FAILED;
      // The shell has no options for these two: overwriting is allowed (1) and the depth is
      // infinity (2).
      status = ops->copyResource(s, kind, 1, 2, sessionTo.data(), static_cast<uint32_t>(sessionTo.size()), &http,
                                 nullptr);
      return run_.conclude(methodName(kind) + " " + from + " to " + to, status, http, true);
    }
    if (c == "props") {
      // This must come before the word count and the positions are used, since a --ns pair in
      // front of the path would shift them.
      std::vector<std::string> ns = takeNamespaces(&w);
      if (w.size() < 2) return usage("props PATH [NAME...] [--ns PREFIX=URI]");
      std::string url = resolve(w[1]);
      NodeList declarations, names;
      std::vector<std::string> wanted(w.begin() + 2, w.end());
      if (!wanted.empty()) {
        if (int rc = buildNames(run_, ns, wanted, &declarations, &names, false); rc != EXIT_OK) return rc;
      }
      if (!point(url)) return EXIT_FAILED;
      uint32_t status = ops->findProperties(s, 0, 0, wanted.empty() ? nullptr : declarations.head(),
                                            wanted.empty() ? nullptr : names.head(), &http, &results);
      if (status != 0 && results != nullptr) printText(propertiesText(run_.client(), results, false, false));
      if (status != 0) return run_.fail("PROPFIND " + url, status, http);
      return printText(propertiesText(run_.client(), results, false, false));
    }
    if (c == "setprop" || c == "delprop") {
      // Read before the words are changed below, as the command name is a reference into the same
      // vector.
      bool set = c == "setprop";
      std::vector<std::string> ns = takeNamespaces(&w);
      if (w.size() < 3)
        return usage(set ? "setprop PATH NAME=VALUE... [--ns PREFIX=URI]" : "delprop PATH NAME... [--ns PREFIX=URI]");
      std::string url = resolve(w[1]);
      NodeList declarations, names;
      std::vector<std::string> given(w.begin() + 2, w.end());
      if (int rc = buildNames(run_, ns, given, &declarations, &names, set); rc != EXIT_OK) return rc;
      if (!point(url)) return EXIT_FAILED;
      uint32_t status = ops->patchProperties(s, 0, declarations.head(), set ? names.head() : nullptr,
                                             set ? nullptr : names.head(), &http, &results);
      printRefusals(run_, status, results);
      return run_.conclude("PROPPATCH " + url, status, http, true);
    }
    if (c == "lock") {
      if (n > 3) return usage("lock [PATH] [SECONDS|infinite]");
      // The first argument is taken as the path even if it is a number, so a timeout for the
      // current collection is given as "lock . 600".
      std::string url = n >= 2 ? resolve(w[1]) : cwd_;
      uint32_t timeout = 3600;
      if (n == 3) {
        if (w[2] == "infinite") timeout = DAV_TIMEOUT_INFINITE;
        else if (w[2].find_first_not_of("0123456789") != std::string::npos || w[2].empty() || w[2].size() > 9)
          return usage("lock [PATH] [SECONDS|infinite]");
        else timeout = static_cast<uint32_t>(std::stoul(w[2]));
      }
      if (!point(url)) return EXIT_FAILED;
      // A URL ending in a slash is locked with everything below it (1), any other as a single
      // resource (0). The current collection always ends in a slash, so lock without a path covers
      // its whole tree.
      uint32_t status = ops->lockResource(s, 1, 1, url.back() == '/' ? 1 : 0, nullptr, 0, &timeout, &http, nullptr);
      if (status != 0) return run_.fail("LOCK " + url, status);
      WebText token{};
      ops->getLockToken(s, &token);
      return printText("locked " + url + ": " + run_.client().fromSession(token) + ", timeout " + timeoutText(timeout) +
                       "\n");
    }
    if (c == "unlock") {
      if (n > 2) return usage("unlock [PATH]");
      std::string url = n == 2 ? resolve(w[1]) : cwd_;
      if (!point(url)) return EXIT_FAILED;
      // The token comes from the session, which holds the one an earlier lock took or --lock-token
      // supplied, so the user does not have to repeat it.
      uint32_t status = ops->unlockResource(s, &http, nullptr);
      return run_.conclude("UNLOCK " + url, status, http, true);
    }
    if (c == "options") {
      if (n > 2) return usage("options [PATH]");
      std::string url = n == 2 ? resolve(w[1]) : cwd_;
      if (!point(url)) return EXIT_FAILED;
      uint32_t allow = 0;
      uint32_t status = ops->queryOptions(s, &http, &allow);
      if (status != 0 || http >= 300) return run_.conclude("OPTIONS " + url, status, http, false);
      std::string text;
      for (const AllowName& a : ALLOW_NAMES) {
        if ((allow & a.bit) != 0) text += (text.empty() ? "" : " ") + std::string(a.name);
      }
      return printText(text + "\n");
    }
    std::fprintf(stderr, "zeb: %s: no such command ('help' lists them)\n", c.c_str());
    return EXIT_USAGE;
  }

  // Written by hand, apart from the usage strings in execute; a change to a command's form has to
  // be made in both.
  static constexpr const char* HELP =
      "ls [PATH]                         list a collection (depth 1)\n"
      "cd [PATH]                         change the current collection (no PATH: the server's root)\n"
      "pwd                               print the current collection's URL\n"
      "get PATH [LOCAL|-]                download (default: to the resource's name here)\n"
      "put LOCAL [PATH]                  upload a local file (default: under its own name)\n"
      "mkcol PATH                        create a collection\n"
      "rm PATH                           delete\n"
      "cp SRC DST, mv SRC DST            copy or move on the server (overwriting, whole collections)\n"
      "props PATH [NAME...]              print properties (all, or the NAMEs; --ns PREFIX=URI)\n"
      "setprop PATH NAME=VALUE...        set properties (--ns PREFIX=URI)\n"
      "delprop PATH NAME...              remove properties (--ns PREFIX=URI)\n"
      "lock [PATH] [SECONDS|infinite]    take an exclusive write lock; the shell holds its token\n"
      "unlock [PATH]                     release the held lock\n"
      "options [PATH]                    the methods PATH allows\n"
      "help, quit                        this text; leave (end of input leaves too)\n";

  // Declared before run_, which is built from the same options; the shell keeps its own reference
  // for the start URL and the trace flag.
  const DavOptions& options_;
  DavRun run_;
  std::string cwd_;   // the current collection's absolute URL, ending in '/'
};

int runShell(const DavOptions& o) {
  DavShell shell(o);
  return shell.run();
}

// ---------------------------------------------------------------------------------------------
// The commands

void addCommon(CLI::App* command, const std::shared_ptr<DavOptions>& o, bool lockTimeout = false) {
  command
      ->add_option("--user", o->user,
                   "Basic authorization as NAME; the password comes from --password-file, else ZEB_PASSWORD, "
                   "else a prompt on the terminal (never from the command line)")
      ->type_name("NAME");
  // A password file makes sense only with a user name, so the parser refuses it alone. The --user
  // option has to be registered first, since get_option looks it up here.
  command->add_option("--password-file", o->passwordFile, "Read the password from the first line of FILE")
      ->type_name("FILE")
      ->needs(command->get_option("--user"));
  command->add_option("--proxy", o->proxy, "Send every request through this http proxy URL")->type_name("URL");
  command->add_flag("--trace", o->trace, "Show every line sent ('> ') and received ('< ') on standard error");
  // `lock --timeout` is the lock's: its socket wait is --io-timeout.
  command->add_option(lockTimeout ? "--io-timeout" : "--timeout", o->timeout,
                      "Seconds any socket wait may take (default: ZEB_TIMEOUT, else 120)")
      ->type_name("SECONDS")
      ->check(CLI::Range(1u, 86400u));
  command->add_option("--lock-token", o->lockToken, "Hold this lock token: requests send it in an If header")
      ->type_name("TOKEN");
}

}  // namespace

void addDavCommands(CLI::App& app, CommandAction& action) {
  auto* dav =
      app.add_subcommand("dav", "HTTP and WebDAV transfers: get, put, post, head, trace, rm, mkcol, cp, mv, options, ls, "
                         "props, setprop, delprop, lock, unlock, shell");
  // Plain "zeb dav" is a usage error, and so are two operations in one call.
  dav->require_subcommand(1);
  // Makes a subcommand with its own option set, so defaults set for one command do not leak into
  // another. Parsing does not run the command: the callback of the chosen one stores an action for
  // the caller to run. That action holds the shared pointer, which keeps the options alive for the
  // reference that DavRun stores.
  auto command = [&](const char* name, const char* help, std::function<int(const DavOptions&)> run) {
    auto o = std::make_shared<DavOptions>();
    auto* sub = dav->add_subcommand(name, help);
    // Only lock needs the other name for the socket timeout, because its own --timeout is
    // registered further down and two options cannot share a name.
    addCommon(sub, o, std::strcmp(name, "lock") == 0);
    sub->callback([&action, o, run] { action = [o, run] { return run(*o); }; });
    return std::make_pair(sub, o);
  };

  {
    auto [sub, o] = command("get", "Download URL to standard output or FILE (a partial download never replaces FILE)",
                            [](const DavOptions& o) { return runGet(o, REQUEST_GET); });
    sub->add_option("URL", o->url, "The http URL")->required();
    sub->add_option("-o,--output", o->output, "Write the body to FILE instead of standard output")->type_name("FILE");
  }
  // The kind is copied into the lambda under its own name because a structured binding cannot be
  // captured directly in C++17; the loops below do the same.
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
    // DELETE and MOVE act on a whole collection, so a depth is offered only for a copy.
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
  {
    auto [sub, o] = command("ls", "List the collection URL (PROPFIND): type, size, modified, content type, name",
                            [](const DavOptions& o) { return runLs(o); });
    sub->add_option("URL", o->url, "The http URL")->required();
    // Assigned before the parser runs, so it replaces the general default of infinity while a
    // --depth on the command line still wins. One level is what a listing of a collection needs.
    o->depth = "1";
    sub->add_option("--depth", o->depth, "0, 1 (default) or infinity")->check(CLI::IsMember({"0", "1", "infinity"}));
    sub->add_flag("--json", o->json, "Print the entries as a JSON array");
  }
  {
    auto [sub, o] = command("props", "Print the properties of URL (all, or the NAMEs; a NAME without prefix is DAV:'s)",
                            [](const DavOptions& o) { return runProps(o); });
    sub->add_option("URL", o->url, "The http URL")->required();
    sub->add_option("NAME", o->names, "Properties as PREFIX:LOCAL (with --ns) or a DAV: local name");
    sub->add_option("--ns", o->namespaces, "Bind PREFIX to the namespace URI (one per --ns)")
        ->type_name("PREFIX=URI")
        ->allow_extra_args(false);   // else it takes the URL and the names after it as more declarations
    sub->add_flag("--names-only", o->namesOnly, "Ask for the property names only");
    // By default only the resource itself is asked about; a larger depth prints a block of
    // properties for each member too.
    o->depth = "0";
    sub->add_option("--depth", o->depth, "0 (default), 1 or infinity")->check(CLI::IsMember({"0", "1", "infinity"}));
    sub->add_flag("--json", o->json, "Print the responses as a JSON array");
  }
  // One loop defines both commands, which differ in their texts and in whether each word must
  // carry a value; that second check is made later, in buildNames.
  for (bool set : {true, false}) {
    auto [sub, o] = command(set ? "setprop" : "delprop",
                            set ? "Set properties of URL (PROPPATCH): NAME=VALUE..." : "Remove properties of URL: NAME...",
                            [set](const DavOptions& o) { return runPatch(o, set); });
    sub->add_option("URL", o->url, "The http URL")->required();
    sub->add_option(set ? "NAME=VALUE" : "NAME", o->names, "Properties as PREFIX:LOCAL (with --ns) or DAV: local names")
        ->required();
    sub->add_option("--ns", o->namespaces, "Bind PREFIX to the namespace URI (one per --ns)")
        ->type_name("PREFIX=URI")
        ->allow_extra_args(false);   // else it takes the URL and the names after it as more declarations
  }
  {
    auto [sub, o] = command("lock", "Take an exclusive write lock on URL; prints its token and granted timeout",
                            [](const DavOptions& o) { return runLock(o); });
    sub->add_option("URL", o->url, "The http URL")->required();
    sub->add_option("--timeout", o->lockTimeout, "Seconds the lock is asked for, or 'infinite' (default 3600)")
        ->type_name("SECONDS");
    // The general default of infinity would lock a whole tree, so a lock covers only the resource
    // itself unless more is asked for.
    o->depth = "0";
    sub->add_option("--depth", o->depth, "0 (default) or infinity")->check(CLI::IsMember({"0", "infinity"}));
    sub->add_option("--owner", o->owner, "The owner href the lock records")->type_name("TEXT");
    sub->add_flag("--json", o->json, "Print the token and timeout as a JSON object");
  }
  {
    auto [sub, o] = command("shell",
                            "An interactive session on URL (ls, cd, pwd, get, put, mkcol, rm, cp, mv, props, setprop, "
                            "delprop, lock, unlock, options, help, quit); line editing and history on a terminal, "
                            "else commands from standard input, one a line. Exit status: 0, or 1 when standard "
                            "input is no terminal and its last command failed",
                            [](const DavOptions& o) { return runShell(o); });
    sub->add_option("URL", o->url, "The http URL of the collection to start in")->required();
  }
  {
    auto [sub, o] = command("unlock", "Release the lock TOKEN on URL",
                            [](const DavOptions& o) { return runUnlock(o); });
    sub->add_option("URL", o->url, "The http URL")->required();
    // Bound to the same field as --lock-token, so DavRun::open hands the token to the session and
    // runUnlock needs no code of its own for it.
    sub->add_option("TOKEN", o->lockToken, "The lock token (as 'zeb dav lock' printed it)")->required();
  }
}
