// The host's file services (references 0/224 and 0/228, open 0/250, information 0/240, read 0/257,
// write 0/258, close 0/227) over real files, and the print routine 0/340 with its conversion.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/files.h"
#include "support/test_host.h"
#include "zeb/embed.h"
#include "zeb/host.h"

namespace {

// Reads share this request, with only the record length varied through readRequest(). The 2 in the
// second field and the 2 in the fifth matter: OpenFailuresAreStatuses shows a 1 in either place
// being refused with ZEB_BAD_ARGUMENT.
constexpr FileOpenRequest READ_REQUEST = {FILE_OPEN_READ, 2, 8092, 0, 2, 0, 0};      // what the printer reads with
constexpr FileOpenRequest REPLACE_REQUEST = {FILE_OPEN_REPLACE, 2, 256, 0, 2, 0, 0};  // and writes with

// Works on a copy, so the shared constant stays as it is. A record length of 0 is a valid argument
// and leaves the choice to the file's own record length.
FileOpenRequest readRequest(uint32_t recordLength) {
  FileOpenRequest request = READ_REQUEST;
  request.recordLength = recordLength;
  return request;
}

// A file that cannot be opened also yields "", so an empty result alone does not prove that the
// file exists.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary that closes at the end of the statement, so the content is in the file
// before the caller goes on to assign or open it.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A host of its own per test: a scratch directory as its temporary directory, lines printed into a list.
class Files : public ::testing::Test {
 protected:
  void SetUp() override { start(nullptr); }
  void TearDown() override { stop(); }

  // Also called by the print test, after stop(), to get a host with another session encoding. The
  // ASSERTs return from this function only; a half-finished start leaves host null, or dir empty,
  // and stop() copes with both.
  void start(const char* sessionEncoding) {
    // Must be a writable array, because mkdtemp replaces the X characters in place with the name
    // it created.
    char pattern[] = "/tmp/zeb-files-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    ZebHostOptions options{};
    options.poolDebug = 1;
    // Points into the member rather than the local pattern, which ends with this function. stop()
    // destroys the host before it clears dir, so the pointer holds for the host's whole life.
    options.tempDirectory = dir.c_str();
    options.sessionEncoding = sessionEncoding;
    // The lambda captures nothing, so it can serve as a plain function pointer; the list arrives
    // through sinkContext instead. Building the string from pointer and length copies the line and
    // keeps any zero bytes in it.
    options.printSink = [](void* context, const char* text, size_t length) {
      static_cast<std::vector<std::string>*>(context)->emplace_back(text, length);
    };
    options.sinkContext = &printed;
    ASSERT_EQ(zebHostCreate(&options, &host), 0u);
    // The module is loaded only for its host record, which each hostCall in the fixture takes as
    // its first argument.
    ZebModule* module = nullptr;
    ASSERT_EQ(zebLoadModule(host, "ZEBHTTPU", &module), 0u);
    record = zebModuleHostRecord(module);
  }

  // The host goes first, so that it can still remove its temporary files from the directory, and
  // the directory after it. Resetting host and dir makes a second call harmless, which the print
  // test needs, as does the test that destroys the host itself.
  void stop() {
    if (host != nullptr) zebHostDestroy(host);
    host = nullptr;
    // With an error code passed in, remove_all reports a failure there instead of throwing out of
    // TearDown.
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    dir.clear();
  }

  // 0/224 with a generated name; "" when the assignment fails.
  std::string assign(const std::string& path) {
    // An all-zero name asks the service to generate one and write it here. The eight bytes carry
    // no terminator, hence the explicit length when the string is built below.
    char name[8] = {};
    uint32_t status = hostCall<0, 224>(record, name, nullptr, "DISK    ", path.data(),
                                       static_cast<uint32_t>(path.size()), 0u);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(status, 0u) << zebStatusSentence(status);
    return status == 0 ? std::string(name, 8) : std::string();
  }

  // No length goes with the name, so callers pass the full eight characters and pad a shorter name
  // with a blank, as in "SCRATCH ".
  uint32_t open(const std::string& name, const FileOpenRequest& request, FileHandle* handle) {
    return hostCall<0, 250>(record, handle, name.c_str(), nullptr, &request);
  }

  // The file can be identified by handle, by name, or by both. With both, the name must be the one
  // the handle was opened under; with neither, the call answers ZEB_BAD_ARGUMENT.
  uint32_t information(FileHandle handle, const char* name, FileInformation* info, uint32_t kind = FILE_INFO_OPEN) {
    // Filled with a pattern so that a zero found later was written by the call. A 32-bit field
    // left alone would read 0xA5A5A5A5, not 0.
    std::memset(info, 0xA5, sizeof *info);
    return hostCall<0, 240>(record, handle, name, nullptr, kind, 0u, info);
  }

  // Reads to the end in pieces of `wanted`; the pieces' lengths, whether the last flag came with the last
  // one, and the final status.
  struct Pieces {
    std::string data;
    std::vector<uint32_t> lengths;
    bool lastFlagged = false;
    uint32_t status = 0;
  };
  Pieces readAll(FileHandle handle, uint32_t wanted) {
    Pieces result;
    // The bound turns a read that never reports its end into a failed test instead of a hang.
    for (int guard = 0; guard < 100000; ++guard) {
      const uint8_t* data = reinterpret_cast<const uint8_t*>("stale");
      // Set afresh on each pass, because the call overwrites it: the wanted length goes in and the
      // length of the piece comes out. Without this, a short piece would shrink the next request.
      uint32_t length = wanted;
      uint8_t flag = 0xEE;
      result.status = hostCall<0, 257>(record, handle, &data, &length, &flag);
      if (result.status != 0) {
        // The length went in as wanted, so a 0 here shows that the failing call cleared it and no
        // caller can take old bytes for data.
        EXPECT_EQ(length, 0u);
        break;
      }
      // Copied before the next read, so the test does not depend on how long the returned bytes
      // stay valid.
      result.data.append(reinterpret_cast<const char*>(data), length);
      result.lengths.push_back(length);
      // Overwritten by each successful read, so it ends up describing the last piece. The failing
      // read at the end leaves the loop before this line and cannot disturb it.
      result.lastFlagged = flag == FILE_READ_LAST;
    }
    return result;
  }

  std::string dir;
  ZebHost* host = nullptr;
  // Obtained again by each start(), and not to be used once stop() has destroyed the host.
  HostRecord* record = nullptr;
  // Not emptied by stop() or start(), so a test that restarts the host has to clear it itself.
  std::vector<std::string> printed;
};

TEST_F(Files, ReferencesAreAssignedGeneratedAndReleased) {
  std::string path = dir + "/input.xml";
  std::string first = assign(path);
  // The same path may be assigned twice; each assignment gets a name of its own and is released on
  // its own.
  std::string second = assign(path);
  EXPECT_EQ(first.substr(0, 3), "#LN");
  EXPECT_NE(first, second);
  std::string found;
  ASSERT_TRUE(zebhost::filePathOf(host, first.data(), 8, &found));
  EXPECT_EQ(found, path);

  // A given name is kept, compared without regard to case, and a relative path is taken from here.
  char named[8];
  std::memcpy(named, "myInput ", 8);
  // Nothing creates rel.xml, so this also shows that an assignment does not need the file to
  // exist.
  EXPECT_EQ((hostCall<0, 224>(record, named, nullptr, "DISK    ", "rel.xml", 7u, 0u)), 0u);
  EXPECT_EQ(std::string(named, 8), "myInput ");   // not rewritten
  // Seven characters find the name stored as "myInput ", so the trailing blank counts as little as
  // the case does.
  ASSERT_TRUE(zebhost::filePathOf(host, "MYINPUT", 7, &found));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(found, std::string(cwd) + "/rel.xml");

  char other[8] = {};
  EXPECT_EQ((hostCall<0, 224>(record, other, nullptr, "TAPE    ", path.data(), 4u, 0u)), ZEB_FILE_UNKNOWN_DEVICE);
  // A null path is an error only with a length other than 0. Null with length 0 is the request for
  // a temporary file, used in TemporaryFilesArePrivateAndGoWithTheirReference.
  EXPECT_EQ((hostCall<0, 224>(record, other, nullptr, "DISK    ", static_cast<const char*>(nullptr), 3u, 0u)),
            ZEB_BAD_ARGUMENT);

  EXPECT_EQ((hostCall<0, 228>(record, first.c_str(), nullptr)), 0u);
  EXPECT_EQ((hostCall<0, 228>(record, first.c_str(), nullptr)), ZEB_FILE_NOT_ASSIGNED);
  // Starts as a non-null value, so the null found afterwards proves that the failed open cleared
  // it.
  FileHandle handle = reinterpret_cast<FileHandle>(1);
  EXPECT_EQ(open(first, READ_REQUEST, &handle), ZEB_FILE_NOT_ASSIGNED);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ((hostCall<0, 228>(record, "myinput ", nullptr)), 0u);
  EXPECT_EQ((hostCall<0, 228>(record, second.c_str(), nullptr)), 0u);
}

TEST_F(Files, ReadsInRecordLengthPiecesUntilEndOfData) {
  struct Case {
    const char* name;
    size_t size;
    uint32_t recordLength;   // in the open request
    uint32_t wanted;         // length in of each read
    std::vector<uint32_t> pieces;
    bool lastFlagged;        // the last piece carries FILE_READ_LAST
  };
  // A piece is as long as the smaller of the wanted length and the record length, or the record
  // length when wanted is 0. Size 7 with record length 4 and wanted 100 gives 4 and 3. A short
  // piece reveals the end and carries the flag; size 8 in fours ends on a full piece, so no flag
  // comes and only the next read reports the end.
  const Case cases[] = {
      {"a short last piece", 10, 4, 4, {4, 4, 2}, true},
      {"whole pieces only", 8, 4, 4, {4, 4}, false},
      {"an empty file", 0, 4, 4, {}, false},
      {"length in 0 reads the record length", 9, 4, 0, {4, 4, 1}, true},
      {"length in below the record length", 7, 4, 3, {3, 3, 1}, true},
      {"length in above the record length", 7, 4, 100, {4, 3}, true},
      {"the printer's request", 9000, 8092, 8092, {8092, 908}, true},
      {"record length 0 is the file's own", FILE_DEFAULT_RECORD_LENGTH + 1, 0, 0,
       {FILE_DEFAULT_RECORD_LENGTH, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content(c.size, '\0');
    // A repeating alphabet instead of one letter, so that pieces which are swapped or shifted
    // change the joined text.
    for (size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>('a' + i % 26);
    std::string path = dir + "/data";
    writeText(path, content);
    std::string name = assign(path);
    FileHandle handle = nullptr;
    ASSERT_EQ(open(name, readRequest(c.recordLength), &handle), 0u);
    FileInformation info;
    ASSERT_EQ(information(handle, name.c_str(), &info), 0u);
    EXPECT_EQ(info.recordLength, c.recordLength != 0 ? c.recordLength : FILE_DEFAULT_RECORD_LENGTH);
    Pieces pieces = readAll(handle, c.wanted);
    EXPECT_EQ(pieces.status, ZEB_END_OF_DATA);
    EXPECT_EQ(pieces.data, content);
    EXPECT_EQ(pieces.lengths, c.pieces);
    EXPECT_EQ(pieces.lastFlagged, c.lastFlagged);
    // End of data stays the answer.
    EXPECT_EQ(readAll(handle, c.wanted).status, ZEB_END_OF_DATA);
    ASSERT_EQ(information(handle, nullptr, &info), 0u);
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ((uint64_t{info.positionHigh} << 32) | info.positionLow, c.size);
    // Counts successful reads only. By now two reads have answered ZEB_END_OF_DATA, one in each
    // readAll(), and neither is included.
    EXPECT_EQ(info.pieces, c.pieces.size());
    EXPECT_EQ((hostCall<0, 227>(record, handle)), 0u);
    EXPECT_EQ((hostCall<0, 228>(record, name.c_str(), nullptr)), 0u);
  }
}

TEST_F(Files, TheInformationBlockDescribesTheFileAndTheHandle) {
  std::string path = dir + "/info.txt";
  writeText(path, std::string(1000, 'x'));
  std::string name = assign(path);
  FileHandle handle = nullptr;
  // 300 differs from the file's own record length, so the checks below can tell the value in force
  // for the handle from the file's default.
  ASSERT_EQ(open(name, readRequest(300), &handle), 0u);
  FileInformation info;
  ASSERT_EQ(information(handle, name.c_str(), &info), 0u);
  EXPECT_EQ(info.kind, FILE_INFO_OPEN);
  EXPECT_EQ(info.flags, FILE_INFO_EXISTS | FILE_INFO_IS_OPEN);
  EXPECT_EQ(info.openMode, FILE_OPEN_READ);
  EXPECT_EQ(info.recordLength, 300u);
  EXPECT_EQ(info.sizeLow, 1000u);
  EXPECT_EQ(info.sizeHigh, 0u);
  double own = 0;
  // The field holds the bytes of a double; memcpy reads them without an aliasing or alignment
  // problem.
  std::memcpy(&own, info.ownRecordLength, sizeof own);
  EXPECT_EQ(own, FILE_DEFAULT_RECORD_LENGTH);
  EXPECT_EQ(info.positionLow, 0u);
  EXPECT_EQ(info.pathLength, path.size());
  EXPECT_NE(info.modifiedLow, 0u);

  // By reference alone, before any open: the file's own values.
  ASSERT_EQ(information(nullptr, name.c_str(), &info, FILE_INFO_DEFAULTS), 0u);
  EXPECT_EQ(info.kind, FILE_INFO_DEFAULTS);
  // The handle from above is still open, yet a query by reference reports neither the open flag
  // nor an open mode, and its record length is the default rather than 300.
  EXPECT_EQ(info.flags, FILE_INFO_EXISTS);
  EXPECT_EQ(info.openMode, 0u);
  EXPECT_EQ(info.recordLength, FILE_DEFAULT_RECORD_LENGTH);
  EXPECT_EQ(info.sizeLow, 1000u);
  // An assigned reference whose file does not exist is still answered with status 0; the cleared
  // FILE_INFO_EXISTS flag is what tells the caller.
  std::string missing = assign(dir + "/not-yet");
  ASSERT_EQ(information(nullptr, missing.c_str(), &info, FILE_INFO_DEFAULTS), 0u);
  EXPECT_EQ(info.flags, 0u);
  EXPECT_EQ(info.sizeLow, 0u);

  EXPECT_EQ(information(handle, name.c_str(), &info, 5), ZEB_BAD_ARGUMENT);
  EXPECT_EQ(information(handle, missing.c_str(), &info), ZEB_BAD_ARGUMENT);   // not the handle's reference
  EXPECT_EQ(information(nullptr, "NOSUCH  ", &info), ZEB_FILE_NOT_ASSIGNED);
  EXPECT_EQ((hostCall<0, 227>(record, handle)), 0u);
}

TEST_F(Files, OpenFailuresAreStatuses) {
  std::string missing = assign(dir + "/missing.xml");
  std::string directory = assign(dir);
  std::string present = assign(dir + "/present");
  // The file has to exist, so that the ZEB_BAD_ARGUMENT cases can fail only because of their
  // request and not because of a missing file.
  writeText(dir + "/present", "x");
  struct Case {
    const char* name;
    std::string reference;
    FileOpenRequest request;
    uint32_t status;
  };
  const Case cases[] = {
      {"missing input", missing, READ_REQUEST, ZEB_FILE_NOT_FOUND},
      {"missing output without create", missing, {FILE_OPEN_OUTPUT, 2, 256, 0, 2, 0, 0}, ZEB_FILE_NOT_FOUND},
      {"a directory", directory, READ_REQUEST, ZEB_FILE_IO_ERROR},
      {"an unassigned reference", "NOSUCH  ", READ_REQUEST, ZEB_FILE_NOT_ASSIGNED},
      {"neither input nor output", present, {0, 2, 256, 0, 2, 0, 0}, ZEB_BAD_ARGUMENT},
      {"input and output", present, {3, 2, 256, 0, 2, 0, 0}, ZEB_BAD_ARGUMENT},
      {"input that truncates", present, {FILE_OPEN_READ | FILE_OPEN_TRUNCATE, 2, 256, 0, 2, 0, 0}, ZEB_BAD_ARGUMENT},
      {"an unknown mode bit", present, {FILE_OPEN_READ | 0x4, 2, 256, 0, 2, 0, 0}, ZEB_BAD_ARGUMENT},
      {"another access", present, {FILE_OPEN_READ, 1, 256, 0, 2, 0, 0}, ZEB_BAD_ARGUMENT},
      {"another format", present, {FILE_OPEN_READ, 2, 256, 0, 1, 0, 0}, ZEB_BAD_ARGUMENT},
      {"a record length beyond the limit", present, readRequest(FILE_RECORD_LIMIT + 1), ZEB_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileHandle handle = reinterpret_cast<FileHandle>(1);
    EXPECT_EQ(open(c.reference, c.request, &handle), c.status);
    EXPECT_EQ(handle, nullptr);
  }
  // Checks the case that opens the missing file for output: FILE_OPEN_OUTPUT alone does not create
  // a file, whereas REPLACE_REQUEST does.
  EXPECT_FALSE(std::ifstream(dir + "/missing.xml").good()) << "a failed open created the file";

  if (::geteuid() != 0) {   // permissions do not stop root
    ::chmod((dir + "/present").c_str(), 0);
    FileHandle handle = nullptr;
    EXPECT_EQ(open(present, READ_REQUEST, &handle), ZEB_FILE_ACCESS_DENIED);
  }
}

TEST_F(Files, BadAndClosedHandlesAreStatuses) {
  std::string path = dir + "/in";
  writeText(path, "abc");
  std::string name = assign(path);
  FileHandle input = nullptr;
  ASSERT_EQ(open(name, READ_REQUEST, &input), 0u);
  FileHandle closed = nullptr;
  // One reference can be open more than once at a time, and each open has its own handle. Closing
  // this one must leave input usable.
  ASSERT_EQ(open(name, READ_REQUEST, &closed), 0u);
  EXPECT_NE(closed, input);
  EXPECT_EQ((hostCall<0, 227>(record, closed)), 0u);
  EXPECT_EQ((hostCall<0, 227>(record, closed)), ZEB_FILE_BAD_HANDLE);   // closed twice

  int notAHandle = 0;
  // A null, a handle already closed, the address of an unrelated variable and an all-ones address.
  // A service that followed the pointer instead of checking it first would likely crash on the
  // last one.
  const FileHandle bad[] = {nullptr, closed, reinterpret_cast<FileHandle>(&notAHandle),
                            reinterpret_cast<FileHandle>(~uintptr_t{0})};
  for (FileHandle handle : bad) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(handle));
    const uint8_t* data = nullptr;
    uint32_t length = 10;
    FileInformation info;
    EXPECT_EQ((hostCall<0, 257>(record, handle, &data, &length, static_cast<uint8_t*>(nullptr))), ZEB_FILE_BAD_HANDLE);
    EXPECT_EQ((hostCall<0, 258>(record, handle, "x", 1u)), ZEB_FILE_BAD_HANDLE);
    // Null means that no handle was given, and with no name either there is nothing to look up, so
    // the argument is at fault and not the handle.
    EXPECT_EQ(information(handle, nullptr, &info), handle == nullptr ? ZEB_BAD_ARGUMENT : ZEB_FILE_BAD_HANDLE);
    EXPECT_EQ((hostCall<0, 227>(record, handle)), ZEB_FILE_BAD_HANDLE);
  }

  // The live handle is untouched by all of that, and reads without a flag byte.
  const uint8_t* data = nullptr;
  // Length 0 asks for a whole record of 8092 bytes, so the three bytes of the file arrive in one
  // piece.
  uint32_t length = 0;
  ASSERT_EQ((hostCall<0, 257>(record, input, &data, &length, static_cast<uint8_t*>(nullptr))), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "abc");
  // A live handle used the wrong way has its own status, distinct from ZEB_FILE_BAD_HANDLE, and
  // stays open for the close that follows.
  EXPECT_EQ((hostCall<0, 258>(record, input, "x", 1u)), ZEB_FILE_WRONG_DIRECTION);
  EXPECT_EQ((hostCall<0, 227>(record, input)), 0u);
}

TEST_F(Files, OutputReplacesOrAppendsAndCannotBeRead) {
  std::string path = dir + "/out.txt";
  writeText(path, "old content");
  std::string name = assign(path);
  FileHandle output = nullptr;
  ASSERT_EQ(open(name, REPLACE_REQUEST, &output), 0u);
  // Checked before the first write, so it is the open itself that empties the file.
  EXPECT_EQ(fileText(path), "") << "0x1092 empties the file";
  EXPECT_EQ((hostCall<0, 258>(record, output, "line one\n", 9u)), 0u);
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  EXPECT_EQ((hostCall<0, 257>(record, output, &data, &length, static_cast<uint8_t*>(nullptr))),
            ZEB_FILE_WRONG_DIRECTION);
  FileInformation info;
  ASSERT_EQ(information(output, name.c_str(), &info), 0u);
  EXPECT_EQ(info.flags, FILE_INFO_EXISTS | FILE_INFO_IS_OPEN | FILE_INFO_OUTPUT);
  EXPECT_EQ(info.recordLength, 256u);
  // For output the position counts the bytes written: "line one\n" is 9.
  EXPECT_EQ(info.positionLow, 9u);
  EXPECT_EQ((hostCall<0, 227>(record, output)), 0u);

  // Without the truncating mode, output starts at the end of the existing file, so the second line
  // lands after the first.
  ASSERT_EQ(open(name, {FILE_OPEN_OUTPUT, 2, 256, 0, 2, 0, 0}, &output), 0u);
  EXPECT_EQ((hostCall<0, 258>(record, output, "line two\n", 9u)), 0u);
  EXPECT_EQ((hostCall<0, 227>(record, output)), 0u);
  EXPECT_EQ(fileText(path), "line one\nline two\n");

  std::string created = assign(dir + "/created.txt");
  ASSERT_EQ(open(created, REPLACE_REQUEST, &output), 0u);
  EXPECT_EQ((hostCall<0, 227>(record, output)), 0u);
  EXPECT_TRUE(std::ifstream(dir + "/created.txt").good());
}

TEST_F(Files, TemporaryFilesArePrivateAndGoWithTheirReference) {
  char name[8] = {};
  ASSERT_EQ((hostCall<0, 224>(record, name, nullptr, "DISK    ", static_cast<const char*>(nullptr), 0u, 0u)), 0u);
  std::string reference(name, 8);
  std::string path;
  ASSERT_TRUE(zebhost::filePathOf(host, name, 8, &path));
  // rfind with start position 0 can match only at the beginning, so this tests that the path lies
  // in the temporary directory given to the host.
  EXPECT_EQ(path.rfind(dir + "/", 0), 0u) << path;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. 0600 leaves read and write to the owner and nothing to
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file is already there, empty, from the assignment alone; no open has happened yet.
  EXPECT_EQ(st.st_size, 0);

  FileHandle output = nullptr;
  ASSERT_EQ(open(reference, REPLACE_REQUEST, &output), 0u);
  FileInformation info;
  ASSERT_EQ(information(output, nullptr, &info), 0u);
  EXPECT_NE(info.flags & FILE_INFO_TEMPORARY, 0u);
  EXPECT_EQ((hostCall<0, 258>(record, output, "scratch", 7u)), 0u);
  EXPECT_EQ((hostCall<0, 227>(record, output)), 0u);

  // A handle open when the reference goes keeps reading the file.
  FileHandle input = nullptr;
  ASSERT_EQ(open(reference, READ_REQUEST, &input), 0u);
  EXPECT_EQ((hostCall<0, 228>(record, reference.c_str(), nullptr)), 0u);
  // Releasing the reference removes the directory entry at once. The content lives on for the open
  // handle, as Unix keeps an unlinked file until its last descriptor is closed.
  EXPECT_NE(::stat(path.c_str(), &st), 0) << "the temporary file outlived its reference";
  EXPECT_EQ(readAll(input, 0).data, "scratch");
  EXPECT_EQ((hostCall<0, 227>(record, input)), 0u);

  // Reassigning a name removes the temporary file it named; the host's end removes the rest.
  ASSERT_EQ(zebAssignFile(host, "scratch", nullptr, 0), 0u);
  std::string firstPath, secondPath;
  ASSERT_TRUE(zebhost::filePathOf(host, "SCRATCH", 7, &firstPath));
  // The same name again with no path: the first file is removed and a new one is created under
  // another path, which the two checks below tell apart.
  ASSERT_EQ(zebAssignFile(host, "scratch", nullptr, 0), 0u);
  ASSERT_TRUE(zebhost::filePathOf(host, "SCRATCH", 7, &secondPath));
  EXPECT_NE(::stat(firstPath.c_str(), &st), 0);
  EXPECT_EQ(::stat(secondPath.c_str(), &st), 0);
  ASSERT_EQ(open("SCRATCH ", REPLACE_REQUEST, &output), 0u);   // left open on purpose
  zebHostDestroy(host);
  // Keeps stop() from destroying the host a second time in TearDown; the scratch directory is
  // still removed there.
  host = nullptr;
  // Has to be checked here, before TearDown deletes the whole directory and would hide a file left
  // behind.
  EXPECT_NE(::stat(secondPath.c_str(), &st), 0);
}

TEST_F(Files, AnEmbedderRecordLengthOverridesTheOpenRequest) {
  std::string path = dir + "/events.xml";
  writeText(path, "<doc>hello</doc>");   // 16 bytes
  // The last argument is the record length, and its 5 wins over the 8092 in READ_REQUEST. The 16
  // bytes therefore come as 5, 5, 5 and 1.
  ASSERT_EQ(zebAssignFile(host, "eventsin", path.c_str(), 5), 0u);
  FileHandle handle = nullptr;
  ASSERT_EQ(open("EVENTSIN", READ_REQUEST, &handle), 0u);
  FileInformation info;
  ASSERT_EQ(information(handle, "EVENTSIN", &info), 0u);
  EXPECT_EQ(info.recordLength, 5u);
  double own = 0;
  std::memcpy(&own, info.ownRecordLength, sizeof own);
  EXPECT_EQ(own, 5.0);
  Pieces pieces = readAll(handle, info.recordLength);
  EXPECT_EQ(pieces.lengths, (std::vector<uint32_t>{5, 5, 5, 1}));
  EXPECT_EQ(pieces.data, "<doc>hello</doc>");
  EXPECT_EQ((hostCall<0, 227>(record, handle)), 0u);
  // Names assigned through the embedding interface and through 0/224 follow the same rule on case:
  // "eventsin" is released as "EVENTSIN".
  EXPECT_EQ(zebReleaseFile(host, "EVENTSIN"), 0u);
  EXPECT_EQ(zebReleaseFile(host, "EVENTSIN"), ZEB_FILE_NOT_ASSIGNED);
  EXPECT_EQ(zebAssignFile(host, "", path.c_str(), 0), ZEB_BAD_ARGUMENT);
}

TEST_F(Files, AssignAndOpenAreAllocationPoints) {
  std::string path = dir + "/x";
  writeText(path, "x");
  char name[8] = {};
  // Makes the next allocation fail, once: the assign() further down succeeds without the setting
  // being undone.
  zebFailAllocation(host, 1);
  EXPECT_EQ((hostCall<0, 224>(record, name, nullptr, "DISK    ", path.data(), static_cast<uint32_t>(path.size()), 0u)),
            ZEB_NO_MEMORY);
  // A failed assignment leaves the caller's name as it was, so no generated name is handed out
  // without an assignment behind it.
  EXPECT_EQ(name[0], '\0');
  std::string reference = assign(path);
  zebFailAllocation(host, 1);
  FileHandle handle = reinterpret_cast<FileHandle>(1);
  EXPECT_EQ(open(reference, READ_REQUEST, &handle), ZEB_NO_MEMORY);
  EXPECT_EQ(handle, nullptr);
  // The same reference opens after the failure, so the failed attempt did not damage the
  // assignment.
  ASSERT_EQ(open(reference, READ_REQUEST, &handle), 0u);
  EXPECT_EQ((hostCall<0, 227>(record, handle)), 0u);
}

// ---------------------------------------------------------------------------------------------
// The print routine

TEST_F(Files, PrintConvertsEachLineToUtf8ForTheSink) {
  struct Case {
    const char* session;   // session encoding
    std::string text;
    std::string line;      // what the sink receives
    uint32_t status;
  };
  // Bytes that cannot be converted appear as \xNN, and the rest of the line still reaches the sink
  // along with the error status. Under "24" the text is read in two-byte units, low byte first: E9
  // 00 and AC 20 become é and the euro sign. Explicit string lengths keep the zero bytes, and "B"
  // stands apart because \xD8B would be read as one escape.
  const Case cases[] = {
      {"62", "caf\xE9 costs \x80 5", "caf\xC3\xA9 costs \xE2\x82\xAC 5", 0},
      {"62", "", "", 0},
      {"31", "a\xA5z", "a\\xA5z", ZEB_NO_MAPPING},   // 0xA5 is no character of ISO 8859-3
      {"20", "ok \xC3\xA9 \xFF end", "ok \xC3\xA9 \\xFF end", ZEB_MALFORMED_INPUT},
      {"24", std::string("\xE9\x00\xAC\x20", 4), "\xC3\xA9\xE2\x82\xAC", 0},
      // a lone surrogate, then a unit cut at the end
      {"24", std::string("A\x00\x00\xD8", 4) + "B", "A\\x00\\xD8\\x42", ZEB_MALFORMED_INPUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.session) + ": " + c.line);
    // The session encoding is given when the host is created, so each case needs a new host in
    // place of the one from SetUp.
    stop();
    start(c.session);
    EXPECT_EQ((hostCall<0, 340>(record, c.text.data(), static_cast<uint32_t>(c.text.size()))), c.status);
    // One call gives exactly one line, even for the empty text of the second case.
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0], c.line);
    printed.clear();
  }
  // Uses the host left by the last case. The refusal must come before the sink is called, which
  // the empty list confirms.
  EXPECT_EQ((hostCall<0, 340>(record, static_cast<const char*>(nullptr), 2u)), ZEB_BAD_ARGUMENT);
  EXPECT_TRUE(printed.empty());
}

TEST(PrintRoutine, WritesLinesToStandardOutputWithoutASink) {
  TestHost host;
  HostRecord* record = host.load("ZEBHTTPU");
  testing::internal::CaptureStdout();
  // The statuses are kept and checked after the capture ends, so that a failure message is not
  // swallowed into the captured text.
  uint32_t first = hostCall<0, 340>(record, "first line", 10u);
  uint32_t second = hostCall<0, 340>(record, "second", 6u);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 0u);
  // The routine adds the line end itself; neither text passed in contains one.
  EXPECT_EQ(out, "first line\nsecond\n");
}

TEST(PrintRoutine, TheTerminalEncodingComesFromTheLocaleCharacterSet) {
  struct Case {
    const char* codeset;
    uint32_t encoding;
  };
  // Whatever is empty, null, unknown or unsuitable for a terminal falls back to ENC_UTF8.
  // ISO-8859-1 is the only row written with another value, so it alone shows that the name is
  // really looked up.
  const Case cases[] = {
      {"UTF-8", ENC_UTF8},       {"utf8", ENC_UTF8},         {"ISO-8859-1", 29},
      {"ANSI_X3.4-1968", ENC_UTF8},   // the C locale says nothing about the terminal
      {"", ENC_UTF8},            {nullptr, ENC_UTF8},        {"NO-SUCH-SET", ENC_UTF8},
      {"UTF-16LE", ENC_UTF8},    {"IBM1047", ENC_UTF8},      // not ASCII-compatible
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codeset != nullptr ? c.codeset : "(null)");
    EXPECT_EQ(zebhost::terminalEncodingOf(c.codeset), c.encoding);
  }
}

}  // namespace
