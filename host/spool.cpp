// Spool storage (services 0/108 create, 0/122 append, 0/111 rewind, 0/116 read block, 0/102 delete).
// Owns: SpoolTable. Each spool is an unlinked temporary file of mode 0600 (made by host/files.cpp's
// openTemporaryFile), so nothing is left in the temporary directory even when the process dies.
// Appends gather in a write buffer and reads come straight from the file at their offset.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "host/files.h"
#include "host/host_internal.h"

namespace zebhost {

namespace {

constexpr uint32_t SPOOL_WRITE_BUFFER = 256 * 1024;
constexpr uint32_t SPOOL_BLOCK_DEFAULT = 0x8000;

struct Spool {
  int fd = -1;
  uint32_t blockSize = SPOOL_BLOCK_DEFAULT;
  uint64_t size = 0;           // bytes in the file, not counting the write buffer
  uint64_t readPosition = 0;   // where the next 0/116 reads
  std::unique_ptr<uint8_t[]> buffer;   // SPOOL_WRITE_BUFFER bytes
  uint32_t buffered = 0;

  ~Spool() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

struct SpoolTable {
  std::map<uintptr_t, std::shared_ptr<Spool>> spools;
  uintptr_t nextHandle = 1;
};

namespace {

std::shared_ptr<Spool> spoolOf(ZebHost* host, SpoolHandle handle) {
  if (host == nullptr || handle == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(host->spoolMutex);
  if (!host->spools) return nullptr;
  auto it = host->spools->spools.find(reinterpret_cast<uintptr_t>(handle));
  return it != host->spools->spools.end() ? it->second : nullptr;
}

uint32_t writeWhole(int fd, const uint8_t* data, size_t length, uint64_t offset) {
  while (length > 0) {
    ssize_t n = ::pwrite(fd, data, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == ENOMEM ? ZEB_NO_MEMORY : ZEB_FILE_IO_ERROR;
    }
    data += n;
    length -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

uint32_t flush(Spool& s) {
  if (s.buffered == 0) return 0;
  uint32_t status = writeWhole(s.fd, s.buffer.get(), s.buffered, s.size);
  if (status != 0) return status;
  s.size += s.buffered;
  s.buffered = 0;
  return 0;
}

// 0/108 (block size, 4, 1, caller value, spool out)
uint32_t createSpool(HostRecord*, uint32_t, uint32_t, uint32_t blockSize, uint32_t, uint32_t, uintptr_t,
                     SpoolHandle* spoolOut) {
  if (spoolOut == nullptr) return ZEB_BAD_ARGUMENT;
  *spoolOut = nullptr;
  ZebHost* host = currentHost();
  if (host == nullptr) return ZEB_UNSUPPORTED;
  if (allocationFails(host)) return ZEB_NO_MEMORY;
  auto spool = std::shared_ptr<Spool>(new (std::nothrow) Spool());
  if (!spool) return ZEB_NO_MEMORY;
  spool->buffer.reset(new (std::nothrow) uint8_t[SPOOL_WRITE_BUFFER]);
  if (!spool->buffer) return ZEB_NO_MEMORY;
  if (blockSize != 0) spool->blockSize = blockSize;
  std::string path;
  uint32_t status = openTemporaryFile(host, &spool->fd, &path);
  if (status != 0) return status;
  ::unlink(path.c_str());   // the open descriptor keeps the storage; the name goes at once
  std::lock_guard<std::mutex> guard(host->spoolMutex);
  if (!host->spools) host->spools = std::make_shared<SpoolTable>();
  uintptr_t handle = host->spools->nextHandle++;
  host->spools->spools.emplace(handle, std::move(spool));
  *spoolOut = reinterpret_cast<SpoolHandle>(handle);
  return 0;
}

// 0/122 (spool, data, length)
uint32_t appendSpool(HostRecord*, uint32_t, uint32_t, SpoolHandle handle, const void* data, uint32_t length) {
  std::shared_ptr<Spool> s = spoolOf(currentHost(), handle);
  if (!s) return ZEB_SPOOL_BAD_HANDLE;
  if (data == nullptr && length != 0) return ZEB_BAD_ARGUMENT;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (length > SPOOL_WRITE_BUFFER - s->buffered) {
    uint32_t status = flush(*s);
    if (status != 0) return status;
    if (length >= SPOOL_WRITE_BUFFER) {   // a large piece goes to the file directly
      status = writeWhole(s->fd, bytes, length, s->size);
      if (status == 0) s->size += length;
      return status;
    }
  }
  std::memcpy(s->buffer.get() + s->buffered, bytes, length);
  s->buffered += length;
  return 0;
}

// 0/111 (spool)
uint32_t rewindSpool(HostRecord*, uint32_t, uint32_t, SpoolHandle handle) {
  std::shared_ptr<Spool> s = spoolOf(currentHost(), handle);
  if (!s) return ZEB_SPOOL_BAD_HANDLE;
  s->readPosition = 0;
  return 0;
}

// 0/116 (spool, buffer, capacity, length out)
uint32_t readSpool(HostRecord*, uint32_t, uint32_t, SpoolHandle handle, void* buffer, uint32_t capacity,
                   uint32_t* lengthOut) {
  if (lengthOut != nullptr) *lengthOut = 0;
  std::shared_ptr<Spool> s = spoolOf(currentHost(), handle);
  if (!s) return ZEB_SPOOL_BAD_HANDLE;
  if (lengthOut == nullptr || (buffer == nullptr && capacity != 0)) return ZEB_BAD_ARGUMENT;
  uint32_t status = flush(*s);
  if (status != 0) return status;
  uint64_t left = s->size - s->readPosition;
  if (left == 0) return ZEB_END_OF_DATA;
  uint32_t wanted = capacity < s->blockSize ? capacity : s->blockSize;
  if (wanted > left) wanted = static_cast<uint32_t>(left);
  auto* target = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < wanted) {
    ssize_t n = ::pread(s->fd, target + done, wanted - done, static_cast<off_t>(s->readPosition + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ZEB_FILE_IO_ERROR;   // the file is shorter than what was written to it
    done += static_cast<uint32_t>(n);
  }
  s->readPosition += done;
  *lengthOut = done;
  return 0;
}

// 0/102 (spool)
uint32_t deleteSpool(HostRecord*, uint32_t, uint32_t, SpoolHandle handle) {
  ZebHost* host = currentHost();
  if (host == nullptr || handle == nullptr) return 0;
  std::shared_ptr<Spool> s;
  {
    std::lock_guard<std::mutex> guard(host->spoolMutex);
    if (!host->spools) return ZEB_SPOOL_BAD_HANDLE;
    auto it = host->spools->spools.find(reinterpret_cast<uintptr_t>(handle));
    if (it == host->spools->spools.end()) return ZEB_SPOOL_BAD_HANDLE;
    s = std::move(it->second);
    host->spools->spools.erase(it);
  }
  return 0;   // the descriptor, and with it the storage, goes with the last reference
}

}  // namespace

void installSpoolServices(ServiceTable& table) {
  table.install<0, 108>(&createSpool);
  table.install<0, 122>(&appendSpool);
  table.install<0, 111>(&rewindSpool);
  table.install<0, 116>(&readSpool);
  table.install<0, 102>(&deleteSpool);
}

}  // namespace zebhost
