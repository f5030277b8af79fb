// Shared pieces of the zeb tool: the host session, encoding arguments and error reporting.
#include "tool_common.h"

#include <CLI/CLI.hpp>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "zeb/status.h"

// Holds the host's lifetime, turns failures into one form of error line, and wraps files so that
// I/O errors reach the exit status. Failures go through reportMessage, which prints and returns
// EXIT_FAILED, while command-line mistakes go through usageError and EXIT_USAGE. OutputFile and
// finishStandardOutput share a flag, so that an error on standard output already reported is not
// printed again. An output is opened, written and then finished; without finish a file written
// beside its target is dropped. runCommandLine parses first, then runs the action or explains the
// parse error.
ToolHost::ToolHost() {
  ZebHostOptions options{};
  status_ = zebHostCreate(&options, &host_);
}

// A failed creation does not throw: it is kept in status_, which callers check before they use
// get().
ToolHost::ToolHost(const ZebHostOptions& options) { status_ = zebHostCreate(&options, &host_); }

ToolHost::~ToolHost() {
  if (host_ != nullptr) zebHostDestroy(host_);
}

// Writes *number only on success, so a caller's value survives a failed lookup.
bool resolveEncoding(const std::string& text, uint32_t* number) {
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 10);
  // The whole text must be a number to be taken as one: "12x" stops at the x and is looked up as a
  // name. A number the registry lacks is refused at once, not tried as a name.
  if (!text.empty() && *end == '\0') {
    // A number too large for 32 bits must not wrap onto a small one.
    if (value > 0xFFFFFFFFul || zebEncodingOf(static_cast<uint32_t>(value)) == nullptr) return false;
    *number = static_cast<uint32_t>(value);
    return true;
  }
  uint32_t found = zebEncodingNumber(text.c_str());
  if (found == 0) return false;
  *number = found;
  return true;
}

std::string statusHex(uint32_t status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", status);
  return text;
}

std::string statusText(ZebHost* host, uint32_t status) {
  char message[1024];
  zebStatusMessage(host, status, message, sizeof message);
  std::string text = message;
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

int reportMessage(const std::string& what, const std::string& message, uint32_t status) {
  std::fprintf(stderr, "zeb: %s: %s (status %s)\n", what.c_str(), message.c_str(), statusHex(status).c_str());
  return EXIT_FAILED;
}

namespace {

// "a/b/../c/./d" -> "a/c/d", without asking the file system (the directories need not exist).
std::string lexicallyNormal(const std::string& path) {
  std::vector<std::string> parts;
  bool absolute = !path.empty() && path[0] == '/';
  // The bound includes path.size(), where substr still answers an empty part, which is dropped;
  // for "a/b" the parts start at 0 and 2, and 4 ends the loop.
  for (size_t at = 0; at <= path.size();) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    if (part == "..") {
      // A ".." removes the name before it. With nothing to remove it is kept in a relative path
      // ("../a" stays) and dropped at the root ("/../a" becomes "/a").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : "/") + parts[i];
  return out.empty() ? "." : out;
}

// The directories a module is looked for in, as the host searches them: ZEB_MODULE_PATH, else the modules
// directory beside libzebhost.
std::string moduleDirectories() {
  const char* env = std::getenv("ZEB_MODULE_PATH");
  if (env != nullptr && *env != '\0') return env;
  Dl_info info{};
  // dladdr finds the file that holds zebHostCreate, which gives the library's place wherever it
  // was loaded from.
  if (dladdr(reinterpret_cast<void*>(&zebHostCreate), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string library = info.dli_fname;
  size_t slash = library.rfind('/');
  std::string dir = slash == std::string::npos ? "." : library.substr(0, slash);
  // For /opt/zeb/lib/libzebhost.so this gives "/opt/zeb/modules:/opt/zeb/lib/modules".
  return lexicallyNormal(dir + "/../modules") + ":" + lexicallyNormal(dir + "/modules");
}

}  // namespace

int reportFailure(ZebHost* host, const std::string& what, uint32_t status) {
  const char* setting = std::getenv("ZEB_ENCODING");
  // The text of `what` is compared literally, so a caller that creates a host must pass exactly
  // "creating the host" for a bad ZEB_ENCODING to be named as the cause.
  if (host == nullptr && what == "creating the host" && setting != nullptr &&
      (statusIs(status, ZEB_UNKNOWN_ENCODING_NAME) || statusIs(status, ZEB_UNKNOWN_ENCODING_NUMBER))) {
    return reportMessage("ZEB_ENCODING", std::string("'") + setting +
                                             "' is not an encoding number or name (see 'zeb text encodings')",
                         status);
  }
  std::string message = statusText(host, status);
  if (statusIs(status, ZEB_MODULE_NOT_FOUND)) message += " (searched: " + moduleDirectories() + ")";
  return reportMessage(what, message, status);
}

uint32_t statusOfErrno(int error) {
  switch (error) {
    case ENOENT: case ENOTDIR: return ZEB_FILE_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: return ZEB_FILE_ACCESS_DENIED;
    case ENOMEM: return ZEB_NO_MEMORY;
    // Everything else, a full disk (ENOSPC) for example, counts as a general I/O error; the
    // strerror text in the line still tells them apart.
    default: return ZEB_FILE_IO_ERROR;
  }
}

int reportErrno(const std::string& what, int error) {
  return reportMessage(what, std::strerror(error), statusOfErrno(error));
}

namespace {

// Set once a write to standard output failed and was reported, so that the last check does not say it again.
bool standardOutputReported = false;

}  // namespace

void guardStandardStreams() {
  // Ascending order matters: open answers the lowest free descriptor, so with 0 and 1 closed the
  // first open lands on 0 and the next on 1.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Open the wrong way round: a read of standard output or a write of standard input fails with EBADF.
    int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

int finishStandardOutput(int exitStatus) {
  errno = 0;
  // ferror also catches a write that failed earlier although this flush succeeds; errno is then
  // still 0 and the error becomes EIO.
  bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  int error = errno != 0 ? errno : EIO;
  // Closing catches what only the close reports (a file system that writes back late).
  errno = 0;
  if (std::fclose(stdout) != 0 && !failed) {
    failed = true;
    error = errno != 0 ? errno : EIO;
  }
  // A failure already reported still turns the exit status into EXIT_FAILED, only without a second
  // line.
  if (!failed || standardOutputReported) return failed ? EXIT_FAILED : exitStatus;
  reportErrno("writing standard output", error);
  return EXIT_FAILED;
}

InputFile::~InputFile() {
  // Standard input is borrowed, not owned, so it stays open.
  if (file_ != nullptr && file_ != stdin) std::fclose(file_);
}

bool InputFile::open(const std::string& path) {
  if (path.empty() || path == "-") {
    name_ = "standard input";
    file_ = stdin;
    return true;
  }
  name_ = path;
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    reportErrno("reading " + name_, errno);
    return false;
  }
  return true;
}

bool InputFile::read(void* buffer, size_t capacity, size_t* got) {
  errno = 0;
  *got = std::fread(buffer, 1, capacity, file_);
  // An error after some bytes does not fail this call: the bytes are handed over, and the stream's
  // error flag stays set, so that the call that gets 0 bytes reports it instead of passing for the
  // end.
  if (*got == 0 && std::ferror(file_) != 0) {
    reportErrno("reading " + name_, errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

OutputFile::~OutputFile() {
  if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  // After finish both members are empty and nothing happens here; on an early return this removes
  // the unfinished file and leaves the target untouched.
  if (!temporary_.empty()) std::remove(temporary_.c_str());
}

bool OutputFile::open(const std::string& path) {
  if (path.empty() || path == "-") {
    name_ = "standard output";
    file_ = stdout;
    return true;
  }
  name_ = path;
  // Through a symbolic link the file it names is replaced, not the link.
  std::string target = path;
  char resolved[PATH_MAX];
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && realpath(path.c_str(), resolved) != nullptr) {
    target = resolved;
  }
  bool exists = stat(target.c_str(), &info) == 0;
  // A device or pipe cannot be replaced by a rename, so it is opened directly; temporary_ stays
  // empty, which tells finish to skip the rename.
  if (exists && !S_ISREG(info.st_mode)) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
      fail(errno);
      return false;
    }
    return true;
  }
  size_t slash = target.rfind('/');
  std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  // The temporary file shares the target's directory because rename works only within one file
  // system: "out/a.xml" is written as "out/.zeb-a.xml." and six characters from mkstemp. Without a
  // slash, npos + 1 wraps to 0 and the whole name is used.
  std::string temporary = directory + ".zeb-" + target.substr(slash + 1) + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) {
    fail(errno);
    return false;
  }
  // The new file gets the old one's mode, or what a newly created file would get.
  mode_t mode = info.st_mode & 07777;
  if (!exists) {
    // The mask can be read only by setting it, so it is put back at once; a mask of 022 gives mode
    // 0644.
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd, mode);
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    // Saved first, because close and remove may change errno.
    int error = errno;
    close(fd);
    std::remove(temporary.c_str());
    fail(error);
    return false;
  }
  // Set only once the stream exists, so that a failed open leaves the destructor and finish
  // nothing to rename or remove.
  target_ = target;
  temporary_ = temporary;
  return true;
}

int OutputFile::fail(int error) {
  // Only the first error is kept and printed; later ones are usually its consequences.
  if (error_ != 0) return EXIT_FAILED;
  error_ = error != 0 ? error : EIO;
  if (file_ == stdout) standardOutputReported = true;
  return reportErrno("writing " + name_, error_);
}

bool OutputFile::write(const void* data, size_t length) {
  if (error_ != 0) return false;
  if (length == 0) return true;
  // Cleared so that a stale value from an earlier call is not reported as the reason; fail turns a
  // 0 into EIO.
  errno = 0;
  if (std::fwrite(data, 1, length, file_) != length) {
    fail(errno);
    return false;
  }
  return true;
}

int writeStandardOutput(const std::string& text) {
  OutputFile out;
  out.open("-");
  out.write(text);
  return out.finish(true);
}

int OutputFile::finish(bool complete) {
  // Reached when open failed, was never called, or finish already ran; the answer then rests on
  // the recorded error alone.
  if (file_ == nullptr) return error_ == 0 ? EXIT_OK : EXIT_FAILED;
  if (error_ == 0) {
    errno = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_) != 0) fail(errno);
  }
  // The close happens even after an error, to release the descriptor, and comes before the rename
  // because it can still report a failed write.
  if (file_ != stdout) {
    errno = 0;
    if (std::fclose(file_) != 0) fail(errno);
  }
  file_ = nullptr;
  if (!temporary_.empty()) {
    if (error_ == 0 && complete && std::rename(temporary_.c_str(), target_.c_str()) != 0) fail(errno);
    // This also covers a rename that has just failed, since fail set error_. Clearing the name
    // afterwards keeps the destructor from removing anything.
    if (error_ != 0 || !complete) std::remove(temporary_.c_str());
    temporary_.clear();
  }
  return error_ == 0 ? EXIT_OK : EXIT_FAILED;
}

namespace {

// Edit distance (insertions, deletions, substitutions) of two short words.
size_t distance(const std::string& a, const std::string& b) {
  // One row of the usual table: row[j] is the cost of turning the letters of a read so far into
  // the first j letters of b. "chek" to "check" costs 1.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten: it is the diagonal neighbour of the next column.
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<CLI::App*> commandsOf(CLI::App* app) {
  return app->get_subcommands([](CLI::App*) { return true; });
}

// The commands given so far, outermost first ("xml check"), and the innermost of them.
std::string commandPath(CLI::App& app, CLI::App** innermost) {
  std::string path;
  CLI::App* at = &app;
  // Without a filter get_subcommands lists the parsed commands, so this walks down what the user
  // gave, not what exists.
  while (!at->get_subcommands().empty()) {
    at = at->get_subcommands().front();
    path += (path.empty() ? "" : " ") + at->get_name();
  }
  *innermost = at;
  return path;
}

// The first word on the command line after the commands given that is no option: an unknown command when the
// innermost command given has commands of its own.
std::string wordAfter(const std::string& path, int argc, char** argv) {
  std::vector<std::string> given;
  for (size_t at = 0; at < path.size();) {
    size_t blank = path.find(' ', at);
    if (blank == std::string::npos) blank = path.size();
    given.push_back(path.substr(at, blank - at));
    at = blank + 1;
  }
  size_t matched = 0;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word.empty() || word[0] == '-') continue;
    // Given commands are skipped in their order: for "zeb xml chek" the path is "xml", so "xml"
    // matches and "chek" is answered.
    if (matched < given.size() && word == given[matched]) {
      ++matched;
      continue;
    }
    return word;
  }
  return {};
}

// "The following arguments were not expected: a b" -> "a".
std::string firstExtra(const std::string& message) {
  size_t colon = message.find(": ");
  if (colon == std::string::npos) return {};
  std::string rest = message.substr(colon + 2);
  return rest.substr(0, rest.find(' '));
}

int usageError(const std::string& path, const std::string& message) {
  std::string command = path.empty() ? "zeb" : "zeb " + path;
  std::fprintf(stderr, "zeb: %s%s\nRun '%s --help' for more information.\n", path.empty() ? "" : (path + ": ").c_str(),
               message.c_str(), command.c_str());
  return EXIT_USAGE;
}

int reportParseError(CLI::App& app, int argc, char** argv, const CLI::ParseError& e) {
  CLI::App* innermost = nullptr;
  std::string path = commandPath(app, &innermost);
  std::vector<CLI::App*> commands = commandsOf(innermost);
  // An innermost command with commands of its own means that the command word is missing or
  // unknown, so this is settled before the exception's type is looked at.
  if (!commands.empty()) {
    std::string word = wordAfter(path, argc, argv);
    std::string names;
    for (CLI::App* c : commands) names += (names.empty() ? "" : ", ") + c->get_name();
    if (word.empty()) return usageError(path, "a command is required (" + names + ")");
    std::string nearest;
    size_t best = SIZE_MAX;
    for (CLI::App* c : commands) {
      size_t d = distance(word, c->get_name());
      // Strictly less, so that of equally near names the first registered wins.
      if (d < best) {
        best = d;
        nearest = c->get_name();
      }
    }
    std::string message = "unknown command '" + word + "'";
    // The second condition keeps short words from matching by chance: "xy" is 2 away from "xml",
    // but 2 is not less than its length, so no name is offered.
    if (best <= 2 && best < word.size()) message += "; did you mean '" + nearest + "'?";
    return usageError(path, message);
  }
  std::string message = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    std::string extra = firstExtra(message);
    message = (!extra.empty() && extra[0] == '-' ? "unknown option '" : "unexpected argument '") + extra + "'";
  }
  return usageError(path, message);
}

}  // namespace

int reportUsage(const std::string& command, const std::string& message) { return usageError(command, message); }

int runCommandLine(CLI::App& app, const std::function<int()>& action, int argc, char** argv) {
  // The outer try also covers the action and the reporting of a parse error, so that memory
  // running out in any of them ends in an error line.
  try {
    try {
      app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
      // Help and --version are "errors" that exit 0.
      if (e.get_exit_code() == 0) return app.exit(e);
      return reportParseError(app, argc, argv, e);
    }
    // No action set means that no command was chosen to run.
    return action ? action() : EXIT_USAGE;
  } catch (const std::bad_alloc&) {
    CLI::App* innermost = nullptr;
    std::string path = commandPath(app, &innermost);
    return reportFailure(nullptr, path.empty() ? "zeb" : path, ZEB_NO_MEMORY);
  }
}
