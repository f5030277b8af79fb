// The tool's use of the web client module: loading it through the embedding API, session-encoding text and
// checked output.
#include "web_client.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "zeb/status.h"

namespace {
// Loads the web client module into a host, converts text between UTF-8 and the session encoding,
// and writes output whose errors are kept until the end. A WebClient must be started successfully
// before its instance is used; each step of start needs the one before, and the destructor undoes
// them in reverse. CheckedOutput differs from OutputFile: it writes straight to the given stream
// and prints its first error only in finish.
constexpr uint32_t UTF8_NUMBER = 20;  // the registry number of UTF-8

// Converts between two encodings in one call, growing the target once when the host asks for more.
uint32_t convert(const char* text, size_t length, uint32_t from, uint32_t to, std::string* out) {
  out->clear();
  if (length == 0) return 0;
  if (length > UINT32_MAX / 4) return ZEB_NO_MEMORY;
  // Four bytes for each source byte and 16 spare make a second call rare: 3 bytes get room for 28.
  std::vector<char> target(length * 4 + 16);
  uint32_t written = static_cast<uint32_t>(target.size());
  uint32_t needed = 0;
  uint32_t status =
      zebConvertText(text, static_cast<uint32_t>(length), from, target.data(), &written, to, &needed, nullptr);
  if (status == ZEB_TARGET_TOO_SMALL) {
    target.resize(needed);
    written = needed;
    status = zebConvertText(text, static_cast<uint32_t>(length), from, target.data(), &written, to, &needed, nullptr);
  }
  // The target is filled only on success; after a failure it stays empty from the clear above.
  if (status == 0) out->assign(target.data(), written);
  return status;
}
}  // namespace

WebClient::WebClient(const ZebHostOptions& options) : host_(options) {}

WebClient::~WebClient() {
  // The instance goes before the module, whose code destroyInstance runs; host_, being a member,
  // is destroyed after both.
  if (instance_ != nullptr) instance_->destroyInstance(instance_);
  if (module_ != nullptr) zebUnloadModule(module_);
}

int WebClient::start() {
  // No host is passed, and this exact text lets reportFailure name a bad ZEB_ENCODING.
  if (host_.status() != 0) return reportFailure(nullptr, "creating the host", host_.status());
  uint32_t status = zebLoadModule(host_.get(), "ZEBHTTPU", &module_);
  if (status != 0) {
    // Reset so that the destructor does not unload a module that never loaded.
    module_ = nullptr;
    return reportFailure(host_.get(), "loading module zebhttpu", status);
  }
  void (*entry)(void) = nullptr;
  status = zebModuleEntry(module_, &entry);
  // The module's entry has a generic type and is cast to the function that creates the instance;
  // it is called only when the lookup succeeded.
  if (status == 0) status = reinterpret_cast<CreateClientInstanceFn>(entry)(nullptr, &instance_);
  if (status != 0) {
    instance_ = nullptr;
    return reportFailure(host_.get(), "creating the web client instance", status);
  }
  return EXIT_OK;
}

bool WebClient::toSession(const std::string& utf8, std::string* out, uint32_t* status) const {
  uint32_t session = zebSessionEncoding(host_.get());
  if (session == UTF8_NUMBER) {
    *out = utf8;
    *status = 0;
    return true;
  }
  *status = convert(utf8.data(), utf8.size(), UTF8_NUMBER, session, out);
  return *status == 0;
}

std::string WebClient::fromSession(const char* text, size_t length) const {
  if (text == nullptr || length == 0) return {};
  uint32_t session = zebSessionEncoding(host_.get());
  std::string out;
  // A failed conversion falls back to the raw bytes, so that printing still shows something.
  if (session == UTF8_NUMBER || convert(text, length, session, UTF8_NUMBER, &out) != 0) out.assign(text, length);
  return out;
}

int reportSystemFailure(const std::string& what, int error, uint32_t status) {
  std::fprintf(stderr, "zeb: %s: %s (status %s)\n", what.c_str(), std::strerror(error), statusHex(status).c_str());
  return EXIT_FAILED;
}

bool CheckedOutput::write(const void* data, size_t length) {
  if (error_ != 0) return false;
  if (length == 0) return true;
  errno = 0;
  if (std::fwrite(data, 1, length, file_) != length) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

int CheckedOutput::finish() {
  if (file_ == nullptr) return error_ == 0 ? EXIT_OK : EXIT_FAILED;
  if (error_ == 0) {
    errno = 0;
    // Buffered data may fail only here, so a run of successful writes proves nothing before this
    // flush.
    if (std::fflush(file_) != 0 || std::ferror(file_)) error_ = errno != 0 ? errno : EIO;
  }
  if (file_ != stdout) {
    errno = 0;
    if (std::fclose(file_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
    file_ = nullptr;
  }
  if (error_ != 0) return reportSystemFailure("writing " + name_, error_);
  return EXIT_OK;
}

void CheckedOutput::discard() {
  if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  // Standard output is only flushed, since it belongs to the process and is closed at the end of
  // main.
  if (file_ == stdout) std::fflush(stdout);
  file_ = nullptr;
}
