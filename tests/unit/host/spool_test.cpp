// The host's spool storage (0/108 create, 0/122 append, 0/111 rewind, 0/116 read, 0/102 delete): bytes
// come back whole and in order, in an unlinked temporary file of mode 0600 that leaves nothing behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "unit/host/service_host.h"

namespace {

constexpr uint32_t BLOCK = 0x8000;

// The open descriptors whose file was made in `dir` and is unlinked, with their modes.
std::vector<mode_t> unlinkedFilesIn(const std::string& dir) {
  std::vector<mode_t> modes;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return modes;
  while (dirent* entry = ::readdir(fds)) {
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[4096];
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string path(target, static_cast<size_t>(n));
    if (path.rfind(dir + "/", 0) != 0 || path.find(" (deleted)") == std::string::npos) continue;
    struct stat st {};
    if (::stat(link.c_str(), &st) == 0) modes.push_back(st.st_mode & 07777);
  }
  ::closedir(fds);
  return modes;
}

class Spool : public ServiceHost {
 protected:
  void SetUp() override { start(); }

  // Reads every block from the start; the block lengths and the final status.
  std::string readAll(SpoolHandle spool, uint32_t capacity, std::vector<uint32_t>* lengths, uint32_t* status) {
    std::string data;
    std::vector<char> buffer(capacity);
    for (int guard = 0; guard < 100000; ++guard) {
      uint32_t length = 0xEEEE;
      *status = hostCall<0, 116>(record, spool, buffer.data(), capacity, &length);
      if (*status != 0) {
        EXPECT_EQ(length, 0u);
        break;
      }
      data.append(buffer.data(), length);
      lengths->push_back(length);
    }
    return data;
  }
};

TEST_F(Spool, RoundTripsMoreThanAMebibyteInAnUnlinkedPrivateFile) {
  SpoolHandle spool = nullptr;
  ASSERT_EQ((hostCall<0, 108>(record, BLOCK, 4u, 1u, 7u, &spool)), 0u);
  ASSERT_NE(spool, nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "the spool's name stays in the temporary directory";
  EXPECT_EQ(unlinkedFilesIn(dir), std::vector<mode_t>{0600});

  // Pieces of every size the upload makes and more: empty, tiny, a block, larger than the write buffer.
  std::string written;
  const uint32_t sizes[] = {0, 1, 4096, BLOCK, 7, 300000, 1, 123457, 600000, 4096, 13};
  uint32_t round = 0;
  while (written.size() <= (1u << 20) + 100000) {
    for (uint32_t size : sizes) {
      std::string piece(size, '\0');
      for (uint32_t i = 0; i < size; ++i) piece[i] = static_cast<char>((written.size() + i) * 31 + round);
      ASSERT_EQ((hostCall<0, 122>(record, spool, piece.data(), size)), 0u);
      written += piece;
    }
    ++round;
  }

  for (uint32_t capacity : {BLOCK, 1000u, 2 * BLOCK}) {   // never more than the block size at once
    SCOPED_TRACE(capacity);
    ASSERT_EQ((hostCall<0, 111>(record, spool)), 0u);
    std::vector<uint32_t> lengths;
    uint32_t status = 0;
    std::string read = readAll(spool, capacity, &lengths, &status);
    EXPECT_EQ(status, ZEB_END_OF_DATA);
    EXPECT_EQ(read.size(), written.size());
    EXPECT_TRUE(read == written) << "bytes differ";
    uint32_t most = capacity < BLOCK ? capacity : BLOCK;
    for (size_t i = 0; i + 1 < lengths.size(); ++i) ASSERT_EQ(lengths[i], most) << "block " << i;
    // At the end the read stays at the end.
    uint32_t length = 1;
    char byte;
    EXPECT_EQ((hostCall<0, 116>(record, spool, &byte, 1u, &length)), ZEB_END_OF_DATA);
  }

  EXPECT_EQ((hostCall<0, 102>(record, spool)), 0u);
  EXPECT_TRUE(unlinkedFilesIn(dir).empty()) << "the storage outlives the spool";
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  char byte = 0;
  uint32_t length = 0;
  EXPECT_EQ((hostCall<0, 122>(record, spool, "x", 1u)), ZEB_SPOOL_BAD_HANDLE);
  EXPECT_EQ((hostCall<0, 111>(record, spool)), ZEB_SPOOL_BAD_HANDLE);
  EXPECT_EQ((hostCall<0, 116>(record, spool, &byte, 1u, &length)), ZEB_SPOOL_BAD_HANDLE);
  EXPECT_EQ((hostCall<0, 102>(record, spool)), ZEB_SPOOL_BAD_HANDLE);
  EXPECT_EQ((hostCall<0, 102>(record, static_cast<SpoolHandle>(nullptr))), 0u);
}

TEST_F(Spool, AnEmptySpoolEndsAtOnceAndAppendsAfterReadingGoOnTheEnd) {
  SpoolHandle spool = nullptr;
  ASSERT_EQ((hostCall<0, 108>(record, BLOCK, 4u, 1u, 7u, &spool)), 0u);
  std::vector<uint32_t> lengths;
  uint32_t status = 0;
  EXPECT_EQ(readAll(spool, BLOCK, &lengths, &status), "");
  EXPECT_EQ(status, ZEB_END_OF_DATA);
  ASSERT_EQ((hostCall<0, 122>(record, spool, "abc", 3u)), 0u);
  EXPECT_EQ(readAll(spool, BLOCK, &lengths, &status), "abc");
  ASSERT_EQ((hostCall<0, 122>(record, spool, "def", 3u)), 0u);
  EXPECT_EQ(readAll(spool, BLOCK, &lengths, &status), "def");
  ASSERT_EQ((hostCall<0, 111>(record, spool)), 0u);
  EXPECT_EQ(readAll(spool, BLOCK, &lengths, &status), "abcdef");
  // A spool the caller never deletes goes with the host.
}

TEST_F(Spool, SpoolsLeftOpenCloseWithTheHost) {
  SpoolHandle spool = nullptr;
  ASSERT_EQ((hostCall<0, 108>(record, BLOCK, 4u, 1u, 7u, &spool)), 0u);
  ASSERT_EQ((hostCall<0, 122>(record, spool, "abc", 3u)), 0u);
  std::string kept = dir;
  zebHostDestroy(host);
  host = nullptr;
  EXPECT_TRUE(unlinkedFilesIn(kept).empty());
}

}  // namespace
