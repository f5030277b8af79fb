// Statuses with message arguments (service 0/144), the error-reporting mode (0/140) and the status catalogue.
// Owns: the recording of the last message (and its arguments) for the embedding program, its test hook, and
// the look-up of every code's name and sentence from the one list in zeb/status.h.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_internal.h"

namespace zebhost {

namespace {

struct CatalogueEntry {
  const char* name;
  uint32_t value;
  const char* sentence;
};

#define ZEB_CATALOGUE_ENTRY(name, value, sentence) {#name, value, sentence},
constexpr CatalogueEntry catalogue[] = {ZEB_STATUS_LIST(ZEB_CATALOGUE_ENTRY)};
#undef ZEB_CATALOGUE_ENTRY

const CatalogueEntry* findEntry(uint32_t status) {
  for (const auto& entry : catalogue) {
    if (entry.value == status) return &entry;
  }
  for (const auto& entry : catalogue) {
    if (statusIs(status, entry.value)) return &entry;
  }
  if (isEndOfData(status)) return findEntry(ZEB_END_OF_DATA);
  return nullptr;
}

// The recorded arguments as the tool shows them: texts quoted (at most 96 bytes each), numbers in decimal.
std::string formatArguments(uint32_t count, const MessageArg* args) {
  std::string text;
  for (uint32_t i = 0; args != nullptr && i < count; ++i) {
    if (i > 0) text += ", ";
    const MessageArg& a = args[i];
    if (a.type == MSG_NUMBER) {
      text += std::to_string(a.number);
    } else if (a.text != nullptr) {
      size_t length = a.length > 96 ? 96 : a.length;
      text += '"';
      for (size_t k = 0; k < length; ++k) {
        unsigned char c = static_cast<const unsigned char*>(a.text)[k];
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
          text += escaped;
        } else {
          text += static_cast<char>(c);
        }
      }
      if (a.length > 96) text += "...";
      text += '"';
    }
  }
  return text;
}

// The arguments of the last message 0/144 recorded, as given (texts whole, numbers in decimal), for
// zebLastMessageArgument. One host lives in a process, so one copy serves; it is read under the host's message
// lock, and only while the host's record is still the one 0/144 made (other services record messages too).
struct RecordedArguments {
  const ZebHost* host = nullptr;
  uint32_t code = 0;
  uint32_t kind = 0;
  std::string formatted;
  std::vector<std::string> values;
};
RecordedArguments recorded;

// 0/144 (code, kind, count, arguments): records the message; answers 0 (the caller then returns its own
// code) unless a test made it answer a status.
uint32_t statusWithArguments(HostRecord*, uint32_t, uint32_t, uint32_t code, uint32_t kind, uint32_t count,
                             const MessageArg* args) {
  ZebHost* host = currentHost();
  if (host == nullptr) return 0;
  std::lock_guard<std::mutex> guard(host->messageMutex);
  host->lastCode = code;
  host->lastKind = kind;
  host->lastCount = count;
  host->lastArguments = formatArguments(count, args);
  recorded.host = host;
  recorded.code = code;
  recorded.kind = kind;
  recorded.formatted = host->lastArguments;
  recorded.values.clear();
  for (uint32_t i = 0; args != nullptr && i < count; ++i) {
    const MessageArg& a = args[i];
    if (a.type == MSG_NUMBER) {
      recorded.values.push_back(std::to_string(a.number));
    } else {
      recorded.values.emplace_back(a.text != nullptr ? static_cast<const char*>(a.text) : "",
                                   a.text != nullptr ? a.length : 0);
    }
  }
  return host->messageResult.load();
}

// 0/140 (mode): sets the error-reporting mode, answers the previous one.
uint32_t errorMode(HostRecord*, uint32_t, uint32_t, uint32_t mode) {
  ZebHost* host = currentHost();
  return host != nullptr ? host->errorMode.exchange(mode) : 0;
}

}  // namespace

void installMessageServices(ServiceTable& table) {
  table.install<0, 144>(&statusWithArguments);
  table.install<0, 140>(&errorMode);
}

}  // namespace zebhost

using namespace zebhost;

extern "C" const char* zebStatusSentence(uint32_t status) {
  const CatalogueEntry* entry = findEntry(status);
  if (entry != nullptr) return entry->sentence;
  return isError(status) ? "An error that this system does not know." : "A status that this system does not know.";
}

extern "C" const char* zebStatusName(uint32_t status) {
  const CatalogueEntry* entry = findEntry(status);
  return entry != nullptr ? entry->name : nullptr;
}

extern "C" size_t zebStatusMessage(ZebHost* host, uint32_t status, char* buffer, size_t capacity) {
  std::string text = zebStatusSentence(status);
  if (host != nullptr) {
    std::lock_guard<std::mutex> guard(host->messageMutex);
    if (host->lastCode != 0 && statusIs(host->lastCode, status) && !host->lastArguments.empty()) {
      if (!text.empty() && text.back() == '.') text.pop_back();
      text += ": " + host->lastArguments + ".";
    }
  }
  if (buffer != nullptr && capacity > 0) {
    size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
  }
  return text.size();
}

extern "C" uint32_t zebLastMessage(ZebHost* host, uint32_t* kind, uint32_t* count) {
  if (host == nullptr) return 0;
  std::lock_guard<std::mutex> guard(host->messageMutex);
  if (kind != nullptr) *kind = host->lastKind;
  if (count != nullptr) *count = host->lastCount;
  return host->lastCode;
}

extern "C" size_t zebLastMessageArgument(ZebHost* host, uint32_t index, char* buffer, size_t capacity) {
  std::string value;
  if (host != nullptr) {
    std::lock_guard<std::mutex> guard(host->messageMutex);
    bool current = recorded.host == host && recorded.code == host->lastCode && recorded.kind == host->lastKind &&
                   recorded.values.size() == host->lastCount && recorded.formatted == host->lastArguments;
    if (current && index < recorded.values.size()) value = recorded.values[index];
  }
  if (buffer != nullptr && capacity > 0) {
    size_t n = value.size() < capacity - 1 ? value.size() : capacity - 1;
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
  }
  return value.size();
}

extern "C" void zebSetMessageResult(ZebHost* host, uint32_t status) {
  if (host != nullptr) host->messageResult = status;
}
