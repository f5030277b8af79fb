// The host's file references, record files and print routine: services 0/224, 0/228, 0/250, 0/240,
// 0/257, 0/258, 0/227 and 0/340, and zebAssignFile/zebReleaseFile of the embedding API.
// Owns: FileTable (every reference and open file of the host, reached through ZebHost::files) and the
// temporary files the host makes. Files are real POSIX files; a handle is a number looked up in the
// table, so a stale or made-up handle is a status, never a use of freed memory.
#include "host/files.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "host/convert.h"
#include "host/host_internal.h"

namespace zebhost {

struct FileTable {
  // What a reference names.
  struct Assignment {
    std::string path;            // absolute
    bool temporary = false;      // made by the host: removed when the assignment is released or replaced
    uint32_t recordLength = 0;   // set by the embedding program: the file's own and every open's; 0: none
  };

  // One open file. Shared by the table and the call using it, so a close on another thread never frees
  // the record under a read; the fd is closed by 0/227, or at the latest with the last holder.
  struct OpenFile {
    std::mutex mutex;            // one read, write or close at a time
    int fd = -1;
    std::string name;            // the reference it was opened through
    std::string path;
    bool temporary = false;
    uint32_t mode = 0;           // FileOpenRequest::mode
    uint32_t recordLength = 0;   // the piece length of a read
    uint32_t ownRecordLength = 0;
    uint64_t position = 0;       // bytes read or written
    uint32_t pieces = 0;         // reads or writes, saturating
    bool ended = false;          // a read met the end of the file
    std::vector<uint8_t> buffer;   // input: the last piece read (recordLength bytes)
    ~OpenFile() {
      if (fd >= 0) ::close(fd);
    }
  };

  std::map<std::string, Assignment> references;   // by 8-byte name (upper case, blank-padded)
  std::map<uintptr_t, std::shared_ptr<OpenFile>> open;   // by handle value
  uintptr_t nextHandle = 1;                        // handle values are never reused
  uint32_t nextGenerated = 1;                      // number of the next generated name, 1 .. 99999

  std::mutex printMutex;                           // one line at a time to the sink
  std::once_flag terminalOnce;
  uint32_t terminalEncoding = ENC_UTF8;

  ~FileTable() {
    for (auto& entry : references)
      if (entry.second.temporary) ::unlink(entry.second.path.c_str());
  }
};

namespace {

constexpr size_t NAME_LENGTH = 8;
constexpr uint32_t GENERATED_LIMIT = 99999;   // "#LN" and five digits
constexpr uint32_t KNOWN_MODES =
    FILE_OPEN_INPUT | FILE_OPEN_OUTPUT | FILE_OPEN_SEQUENTIAL | FILE_OPEN_TRUNCATE | FILE_OPEN_CREATE;
constexpr uint32_t OUTPUT_ONLY_MODES = FILE_OPEN_TRUNCATE | FILE_OPEN_CREATE;

using OpenFile = FileTable::OpenFile;

// The host's table, made on first use. The caller holds host->fileMutex.
FileTable& tableLocked(ZebHost* host) {
  if (host->files == nullptr) host->files = std::make_shared<FileTable>();
  return *host->files;
}

std::shared_ptr<FileTable> tableOf(ZebHost* host) {
  std::lock_guard<std::mutex> guard(host->fileMutex);
  tableLocked(host);
  return host->files;
}

// An 8-character field (shorter when NUL-terminated) as a table key: upper case, blank-padded. False for
// a name that is empty or blank, or holds a control character.
bool referenceName(const char* field, size_t limit, std::string* name) {
  if (field == nullptr) return false;
  std::string key(NAME_LENGTH, ' ');
  bool any = false;
  for (size_t i = 0; i < NAME_LENGTH && i < limit && field[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(field[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    key[i] = static_cast<char>(c);
    any = any || c != ' ';
  }
  if (!any) return false;
  *name = key;
  return true;
}

uint32_t statusOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ZEB_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ZEB_FILE_ACCESS_DENIED;
    case ENOMEM:
      return ZEB_NO_MEMORY;
    default:
      return ZEB_FILE_IO_ERROR;
  }
}

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> cwd(PATH_MAX + 1);
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return path;
  return std::string(cwd.data()) + "/" + path;
}

// A new empty file of mode 0600 in the host's temporary directory.
uint32_t makeTemporaryFile(ZebHost* host, std::string* path) {
  int fd = -1;
  uint32_t status = openTemporaryFile(host, &fd, path);
  if (status == 0) ::close(fd);
  return status;
}

// Assigns `name` (or, when it is empty, a generated name written to nameOut) to `path` (empty: a new
// temporary file). An assignment the name had before is replaced; its temporary file is removed.
uint32_t assign(ZebHost* host, std::string name, const std::string& path, uint32_t recordLength, char* nameOut) {
  FileTable::Assignment entry;
  entry.recordLength = recordLength;
  if (path.empty()) {
    uint32_t status = makeTemporaryFile(host, &entry.path);
    if (status != 0) return status;
    entry.temporary = true;
  } else {
    entry.path = absolutePath(path);
  }
  std::string replaced;   // a temporary file the new assignment displaces, removed outside the lock
  {
    std::lock_guard<std::mutex> guard(host->fileMutex);
    FileTable& table = tableLocked(host);
    if (name.empty()) {
      for (uint32_t tries = 0; tries < GENERATED_LIMIT && name.empty(); ++tries) {
        char generated[NAME_LENGTH + 1];
        std::snprintf(generated, sizeof generated, "#LN%05u", table.nextGenerated);
        table.nextGenerated = table.nextGenerated % GENERATED_LIMIT + 1;
        if (table.references.count(generated) == 0) name = generated;
      }
      if (name.empty()) {
        if (entry.temporary) ::unlink(entry.path.c_str());
        return ZEB_FILE_NAMES_EXHAUSTED;
      }
    }
    auto it = table.references.find(name);
    if (it != table.references.end()) {
      if (it->second.temporary && it->second.path != entry.path) replaced = it->second.path;
      it->second = entry;
    } else {
      table.references.emplace(name, entry);
    }
  }
  if (!replaced.empty()) ::unlink(replaced.c_str());
  if (nameOut != nullptr) std::memcpy(nameOut, name.data(), NAME_LENGTH);
  return 0;
}

uint32_t release(ZebHost* host, const std::string& name) {
  std::string removed;
  {
    std::lock_guard<std::mutex> guard(host->fileMutex);
    FileTable& table = tableLocked(host);
    auto it = table.references.find(name);
    if (it == table.references.end()) return ZEB_FILE_NOT_ASSIGNED;
    if (it->second.temporary) removed = it->second.path;
    table.references.erase(it);
  }
  // An open handle keeps its descriptor: the file's data stays readable until it is closed.
  if (!removed.empty()) ::unlink(removed.c_str());
  return 0;
}

std::shared_ptr<OpenFile> openFileOf(ZebHost* host, FileHandle handle) {
  std::lock_guard<std::mutex> guard(host->fileMutex);
  FileTable& table = tableLocked(host);
  auto it = table.open.find(reinterpret_cast<uintptr_t>(handle));
  return it != table.open.end() ? it->second : nullptr;
}

void putWords(uint64_t value, uint32_t* low, uint32_t* high) {
  *low = static_cast<uint32_t>(value);
  *high = static_cast<uint32_t>(value >> 32);
}

void fillInformation(FileInformation* info, uint32_t kind, const std::string& path, const struct stat* st,
                     uint32_t ownRecordLength) {
  std::memset(info, 0, sizeof *info);
  info->kind = kind;
  info->recordLength = ownRecordLength;
  double own = ownRecordLength;
  std::memcpy(info->ownRecordLength, &own, sizeof own);
  info->pathLength = static_cast<uint32_t>(path.size());
  if (st != nullptr) {
    info->flags |= FILE_INFO_EXISTS;
    putWords(static_cast<uint64_t>(st->st_size), &info->sizeLow, &info->sizeHigh);
    putWords(static_cast<uint64_t>(st->st_mtime), &info->modifiedLow, &info->modifiedHigh);
  }
}

// ---------------------------------------------------------------------------------------------
// Services

// 0/224 (reference in/out, context, device, path, path length, 0)
uint32_t assignReference(HostRecord*, uint32_t, uint32_t, char* reference8, void*, const char* device8,
                         const char* path, uint32_t pathLength, uint32_t) {
  ZebHost* host = currentHost();
  if (host == nullptr || reference8 == nullptr || device8 == nullptr || (path == nullptr && pathLength != 0))
    return ZEB_BAD_ARGUMENT;
  std::string device;
  if (!referenceName(device8, NAME_LENGTH, &device) ||
      std::memcmp(device.data(), FILE_DEVICE_DISK, NAME_LENGTH) != 0)
    return ZEB_FILE_UNKNOWN_DEVICE;
  std::string file(path != nullptr ? path : "", pathLength);
  if (file.find('\0') != std::string::npos) return ZEB_BAD_ARGUMENT;
  std::string name;   // empty: generate one
  const bool generate = reference8[0] == '\0' || reference8[0] == ' ';
  if (!generate && !referenceName(reference8, NAME_LENGTH, &name)) return ZEB_BAD_ARGUMENT;
  if (allocationFails(host)) return ZEB_NO_MEMORY;   // the reference is the host's allocation
  return assign(host, name, file, 0, generate ? reference8 : nullptr);
}

// 0/228 (reference, context)
uint32_t releaseReference(HostRecord*, uint32_t, uint32_t, const char* reference8, void*) {
  ZebHost* host = currentHost();
  std::string name;
  if (host == nullptr || !referenceName(reference8, NAME_LENGTH, &name)) return ZEB_BAD_ARGUMENT;
  return release(host, name);
}

// 0/250 (handle out, reference, context, open request)
uint32_t openFile(HostRecord*, uint32_t, uint32_t, FileHandle* handleOut, const char* reference8, void*,
                  const FileOpenRequest* request) {
  ZebHost* host = currentHost();
  if (handleOut != nullptr) *handleOut = nullptr;
  std::string name;
  if (host == nullptr || handleOut == nullptr || request == nullptr || !referenceName(reference8, NAME_LENGTH, &name))
    return ZEB_BAD_ARGUMENT;
  const uint32_t mode = request->mode;
  const bool input = (mode & FILE_OPEN_INPUT) != 0;
  const bool output = (mode & FILE_OPEN_OUTPUT) != 0;
  if ((mode & ~KNOWN_MODES) != 0 || input == output || (input && (mode & OUTPUT_ONLY_MODES) != 0) ||
      request->access != FILE_ACCESS_SEQUENTIAL || request->format != FILE_FORMAT_STREAM ||
      request->recordLength > FILE_RECORD_LIMIT)
    return ZEB_BAD_ARGUMENT;

  FileTable::Assignment assignment;
  {
    std::lock_guard<std::mutex> guard(host->fileMutex);
    FileTable& table = tableLocked(host);
    auto it = table.references.find(name);
    if (it == table.references.end()) return ZEB_FILE_NOT_ASSIGNED;
    assignment = it->second;
  }
  if (allocationFails(host)) return ZEB_NO_MEMORY;   // the handle and its buffer are the host's allocation

  auto file = std::make_shared<OpenFile>();
  file->name = name;
  file->path = assignment.path;
  file->temporary = assignment.temporary;
  file->mode = mode;
  file->ownRecordLength = assignment.recordLength != 0 ? assignment.recordLength : FILE_DEFAULT_RECORD_LENGTH;
  file->recordLength = assignment.recordLength != 0   ? assignment.recordLength
                       : request->recordLength != 0 ? request->recordLength
                                                    : file->ownRecordLength;
  int flags = O_CLOEXEC;
  if (input) {
    flags |= O_RDONLY;
  } else {
    flags |= O_WRONLY;
    if ((mode & FILE_OPEN_CREATE) != 0) flags |= O_CREAT;
    flags |= (mode & FILE_OPEN_TRUNCATE) != 0 ? O_TRUNC : O_APPEND;
  }
  file->fd = ::open(file->path.c_str(), flags, 0666);
  if (file->fd < 0) return statusOfErrno(errno);
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) return statusOfErrno(errno);
  if (S_ISDIR(st.st_mode)) return ZEB_FILE_IO_ERROR;
  if (input) {
    try {
      file->buffer.resize(file->recordLength);
    } catch (const std::bad_alloc&) {
      return ZEB_NO_MEMORY;
    }
  }

  std::lock_guard<std::mutex> guard(host->fileMutex);
  FileTable& table = tableLocked(host);
  uintptr_t value = table.nextHandle++;
  table.open.emplace(value, std::move(file));
  *handleOut = reinterpret_cast<FileHandle>(value);
  return 0;
}

// 0/240 (handle or null, reference, context, kind, 0, information out)
uint32_t fileInformation(HostRecord*, uint32_t, uint32_t, FileHandle handle, const char* reference8, void*,
                         uint32_t kind, uint32_t, FileInformation* infoOut) {
  ZebHost* host = currentHost();
  if (host == nullptr || infoOut == nullptr || (kind != FILE_INFO_OPEN && kind != FILE_INFO_DEFAULTS))
    return ZEB_BAD_ARGUMENT;
  std::string name;
  const bool named = referenceName(reference8, NAME_LENGTH, &name);
  if (handle != nullptr) {
    std::shared_ptr<OpenFile> file = openFileOf(host, handle);
    if (file == nullptr) return ZEB_FILE_BAD_HANDLE;
    if (named && name != file->name) return ZEB_BAD_ARGUMENT;
    std::lock_guard<std::mutex> guard(file->mutex);
    if (file->fd < 0) return ZEB_FILE_BAD_HANDLE;   // closed by another thread meanwhile
    struct stat st {};
    if (::fstat(file->fd, &st) != 0) return statusOfErrno(errno);
    fillInformation(infoOut, kind, file->path, &st, file->ownRecordLength);
    infoOut->flags |= FILE_INFO_IS_OPEN;
    if ((file->mode & FILE_OPEN_OUTPUT) != 0) infoOut->flags |= FILE_INFO_OUTPUT;
    if (file->temporary) infoOut->flags |= FILE_INFO_TEMPORARY;
    infoOut->openMode = file->mode;
    infoOut->recordLength = file->recordLength;
    putWords(file->position, &infoOut->positionLow, &infoOut->positionHigh);
    infoOut->pieces = file->pieces;
    return 0;
  }
  if (!named) return ZEB_BAD_ARGUMENT;
  FileTable::Assignment assignment;
  {
    std::lock_guard<std::mutex> guard(host->fileMutex);
    FileTable& table = tableLocked(host);
    auto it = table.references.find(name);
    if (it == table.references.end()) return ZEB_FILE_NOT_ASSIGNED;
    assignment = it->second;
  }
  struct stat st {};
  const bool exists = ::stat(assignment.path.c_str(), &st) == 0;
  fillInformation(infoOut, kind, assignment.path, exists ? &st : nullptr,
                  assignment.recordLength != 0 ? assignment.recordLength : FILE_DEFAULT_RECORD_LENGTH);
  if (assignment.temporary) infoOut->flags |= FILE_INFO_TEMPORARY;
  return 0;
}

// 0/257 (handle, data out, length in/out, flag out or null)
uint32_t readFile(HostRecord*, uint32_t, uint32_t, FileHandle handle, const uint8_t** dataOut, uint32_t* length,
                  uint8_t* flagOut) {
  ZebHost* host = currentHost();
  if (host == nullptr || dataOut == nullptr || length == nullptr) return ZEB_BAD_ARGUMENT;
  std::shared_ptr<OpenFile> file = openFileOf(host, handle);
  if (file == nullptr) return ZEB_FILE_BAD_HANDLE;
  std::lock_guard<std::mutex> guard(file->mutex);
  if (file->fd < 0) return ZEB_FILE_BAD_HANDLE;
  if ((file->mode & FILE_OPEN_INPUT) == 0) return ZEB_FILE_WRONG_DIRECTION;
  if (flagOut != nullptr) *flagOut = 0;
  const uint32_t want = *length == 0 || *length > file->recordLength ? file->recordLength : *length;
  size_t got = 0;
  while (!file->ended && got < want) {
    ssize_t n = ::read(file->fd, file->buffer.data() + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return statusOfErrno(errno);
    }
    if (n == 0) {
      file->ended = true;
    } else {
      got += static_cast<size_t>(n);
    }
  }
  if (got == 0) {
    *dataOut = nullptr;
    *length = 0;
    return ZEB_END_OF_DATA;
  }
  file->position += got;
  if (file->pieces != UINT32_MAX) ++file->pieces;
  *dataOut = file->buffer.data();
  *length = static_cast<uint32_t>(got);
  if (file->ended && flagOut != nullptr) *flagOut = FILE_READ_LAST;
  return 0;
}

// 0/258 (handle, data, length)
uint32_t writeFile(HostRecord*, uint32_t, uint32_t, FileHandle handle, const void* data, uint32_t length) {
  ZebHost* host = currentHost();
  if (host == nullptr || (data == nullptr && length != 0)) return ZEB_BAD_ARGUMENT;
  std::shared_ptr<OpenFile> file = openFileOf(host, handle);
  if (file == nullptr) return ZEB_FILE_BAD_HANDLE;
  std::lock_guard<std::mutex> guard(file->mutex);
  if (file->fd < 0) return ZEB_FILE_BAD_HANDLE;
  if ((file->mode & FILE_OPEN_OUTPUT) == 0) return ZEB_FILE_WRONG_DIRECTION;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(file->fd, bytes + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return statusOfErrno(errno);
    }
    done += static_cast<size_t>(n);
  }
  file->position += length;
  if (file->pieces != UINT32_MAX) ++file->pieces;
  return 0;
}

// 0/227 (handle)
uint32_t closeFile(HostRecord*, uint32_t, uint32_t, FileHandle handle) {
  ZebHost* host = currentHost();
  if (host == nullptr) return ZEB_BAD_ARGUMENT;
  std::shared_ptr<OpenFile> file;
  {
    std::lock_guard<std::mutex> guard(host->fileMutex);
    FileTable& table = tableLocked(host);
    auto it = table.open.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.open.end()) return ZEB_FILE_BAD_HANDLE;
    file = std::move(it->second);
    table.open.erase(it);
  }
  std::lock_guard<std::mutex> guard(file->mutex);   // waits for a read or write in progress
  int fd = file->fd;
  file->fd = -1;
  // For an output file a failing close can be the first report of a failed write.
  return ::close(fd) == 0 || errno == EINTR ? 0 : statusOfErrno(errno);
}

// 0/340 (text, length)
uint32_t printService(HostRecord*, uint32_t, uint32_t, const char* text, uint32_t length) {
  ZebHost* host = currentHost();
  if (host == nullptr || (text == nullptr && length != 0)) return ZEB_BAD_ARGUMENT;
  return printLine(host, text, length);
}

// ---------------------------------------------------------------------------------------------
// Print conversion

// Appends `length` bytes of `source` converted to `target`.
uint32_t appendConverted(const uint8_t* source, uint32_t length, uint32_t from, uint32_t to, std::string* out,
                         uint32_t* failedAt) {
  uint32_t capacity = 0;
  uint32_t status = convertTextAt(source, length, from, nullptr, &capacity, to, nullptr, failedAt);
  if (status != ZEB_TARGET_TOO_SMALL) return status;   // 0 for an empty result
  size_t base = out->size();
  out->resize(base + capacity);
  status = convertTextAt(source, length, from, out->data() + base, &capacity, to, nullptr, failedAt);
  out->resize(status == 0 ? base + capacity : base);
  return status;
}

// The bytes of one unit of an encoding: what an unconvertible character is escaped by, at least.
uint32_t unitOf(uint32_t encoding) {
  const EncodingInfo* info = encodingInfoOf(encoding);
  if (info == nullptr) return 1;
  switch (info->family) {
    case ENC_FAMILY_UTF16LE:
    case ENC_FAMILY_UTF16BE:
      return 2;
    case ENC_FAMILY_UCS4LE:
    case ENC_FAMILY_UCS4BE:
      return 4;
    default:
      return 1;
  }
}

// The text converted; characters that do not convert become \xNN escapes of their source bytes and the
// first such failure is the status. A failure of the encodings themselves (unknown, unsupported) leaves
// the bytes as they are. A failure is reported where the converter met it, which for a source cut
// inside a unit is its end, before a bad character earlier on: so the part before a failure is
// converted on its own (it may fail earlier still) before the failing unit is escaped.
uint32_t convertForPrint(const char* text, uint32_t length, uint32_t from, uint32_t to, std::string* out) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  const uint32_t unit = unitOf(from);
  uint32_t result = 0;
  uint32_t at = 0;
  uint32_t limit = length;   // converting [at, limit)
  while (at < length) {
    uint32_t failedAt = 0;
    uint32_t status = appendConverted(bytes + at, limit - at, from, to, out, &failedAt);
    if (status == 0) {
      at = limit;
      limit = length;
      continue;
    }
    if (status != ZEB_NO_MAPPING && status != ZEB_MALFORMED_INPUT) {
      out->append(text + at, length - at);
      return result != 0 ? result : status;
    }
    if (result == 0) result = status;
    if (failedAt != 0) {   // the part before the failure first
      limit = at + failedAt;
      continue;
    }
    const uint32_t escaped = length - at < unit ? length - at : unit;
    for (uint32_t i = 0; i < escaped; ++i) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", bytes[at + i]);
      out->append(escape, 4);
    }
    at += escaped;
    limit = length;
  }
  return result;
}

uint32_t terminalEncoding(FileTable& table) {
  std::call_once(table.terminalOnce, [&table] {
    // A locale object of its own, so the embedding program's locale stays as it is.
    locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    table.terminalEncoding = terminalEncodingOf(locale != static_cast<locale_t>(0) ? ::nl_langinfo_l(CODESET, locale)
                                                                                   : nullptr);
    if (locale != static_cast<locale_t>(0)) ::freelocale(locale);
  });
  return table.terminalEncoding;
}

}  // namespace

uint32_t openTemporaryFile(ZebHost* host, int* fdOut, std::string* path) {
  std::string pattern = host->tempDirectory + "/zebfile-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return statusOfErrno(errno);
  ::fchmod(fd, S_IRUSR | S_IWUSR);   // mkstemp's mode already; said again so no umask or libc decides
  *fdOut = fd;
  *path = absolutePath(name.data());
  return 0;
}

uint32_t terminalEncodingOf(const char* codeset) {
  uint32_t number = 0;
  if (codeset == nullptr || *codeset == '\0' || !encodingNumberOf(codeset, std::strlen(codeset), &number))
    return ENC_UTF8;
  const EncodingInfo* info = encodingInfoOf(number);
  if (info == nullptr || number == 28) return ENC_UTF8;   // 28: US-ASCII, what the C locale says
  return info->family == ENC_FAMILY_ASCII_PAGE ? number : ENC_UTF8;
}

bool filePathOf(ZebHost* host, const char* reference, size_t length, std::string* path) {
  std::string name;
  if (host == nullptr || path == nullptr || !referenceName(reference, length, &name)) return false;
  std::lock_guard<std::mutex> guard(host->fileMutex);
  FileTable& table = tableLocked(host);
  auto it = table.references.find(name);
  if (it == table.references.end()) return false;
  *path = it->second.path;
  return true;
}

uint32_t printLine(ZebHost* host, const char* text, uint32_t length) {
  std::shared_ptr<FileTable> table = tableOf(host);
  // A sink gets UTF-8 whatever the terminal: it is the embedding program's, not the terminal's.
  const uint32_t target = host->printSink != nullptr ? ENC_UTF8 : terminalEncoding(*table);
  std::string line;
  uint32_t status = convertForPrint(text, length, host->sessionEncoding, target, &line);
  std::lock_guard<std::mutex> guard(table->printMutex);
  if (host->printSink != nullptr) {
    host->printSink(host->sinkContext, line.data(), line.size());
  } else {
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);   // lines keep their order with the trace lines on standard error
  }
  return status;
}

void installFileServices(ServiceTable& table) {
  table.install<0, 224>(&assignReference);
  table.install<0, 227>(&closeFile);
  table.install<0, 228>(&releaseReference);
  table.install<0, 240>(&fileInformation);
  table.install<0, 250>(&openFile);
  table.install<0, 257>(&readFile);
  table.install<0, 258>(&writeFile);
  table.install<0, 340>(&printService);
}

}  // namespace zebhost

using namespace zebhost;

extern "C" uint32_t zebAssignFile(ZebHost* host, const char* reference, const char* path, uint32_t recordLength) {
  std::string name;
  if (host == nullptr || !referenceName(reference, NAME_LENGTH, &name) || recordLength > FILE_RECORD_LIMIT)
    return ZEB_BAD_ARGUMENT;
  return assign(host, name, path != nullptr ? path : "", recordLength, nullptr);
}

extern "C" uint32_t zebReleaseFile(ZebHost* host, const char* reference) {
  std::string name;
  if (host == nullptr || !referenceName(reference, NAME_LENGTH, &name)) return ZEB_BAD_ARGUMENT;
  return release(host, name);
}
