// Small readers of session-encoding text: a hexadecimal pair (0/303), a decimal integer (0/320), and the
// status report that goes with a refused one (0/132).
// Owns: the digit rules of these services. Texts in an encoding that does not write ASCII as ASCII
// (EBCDIC) are converted to UTF-8 first; the rules are then the same for every encoding.
#include <cstdint>
#include <string>

#include "host/convert.h"
#include "host/host_internal.h"

namespace zebhost {

namespace {

bool asciiSession(ZebHost* host) {
  const EncodingInfo* info = encodingInfoOf(host->sessionEncoding);
  return info != nullptr && (info->family == ENC_FAMILY_UTF8 || info->family == ENC_FAMILY_ASCII_PAGE);
}

// The text as ASCII: `text` itself in an ASCII-compatible session, else converted into `storage`.
bool asciiText(ZebHost* host, const char*& text, uint32_t& length, std::string& storage) {
  if (asciiSession(host)) return true;
  if (sessionTextToUtf8(host, text, length, &storage) != 0) return false;
  text = storage.data();
  length = static_cast<uint32_t>(storage.size());
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// 0/303 (two characters, byte out)
uint32_t hexPairToByte(HostRecord*, uint32_t, uint32_t, const char* pair, uint8_t* byteOut) {
  if (pair == nullptr || byteOut == nullptr) return ZEB_BAD_ARGUMENT;
  ZebHost* host = currentHost();
  if (host == nullptr) return ZEB_UNSUPPORTED;
  const char* text = pair;
  uint32_t length = 2;
  std::string storage;
  if (!asciiText(host, text, length, storage) || length != 2) return ZEB_NOT_HEX;
  int high = hexValue(text[0]);
  int low = hexValue(text[1]);
  if (high < 0 || low < 0) return ZEB_NOT_HEX;
  *byteOut = static_cast<uint8_t>(high * 16 + low);
  return 0;
}

// Reads [sign] digits [("," three digits)...] between optional blanks. Answers the status; *value and
// *consumed as far as the number went.
uint32_t readInteger(const char* text, uint32_t length, uint32_t mode, int32_t* value, uint32_t* consumed) {
  uint32_t i = 0;
  while (i < length && text[i] == ' ') ++i;
  bool negative = false;
  if (mode == INTEGER_READ_GROUPED && i < length && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // The magnitude is gathered in 64 bits and checked against the 32-bit range at every digit, so no
  // count of digits can wrap it.
  const uint64_t limit = negative ? 2147483648u : 2147483647u;
  uint64_t magnitude = 0;
  uint32_t digits = 0;   // digits since the start or the last ","
  bool grouped = false;
  bool overflow = false;
  while (i < length) {
    char c = text[i];
    if (isDigit(c)) {
      if (grouped && digits == 3) return ZEB_INVALID_NUMERIC;   // a group after "," has exactly three
      magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
      if (magnitude > limit) {
        overflow = true;
        magnitude = limit;
      }
      ++digits;
      ++i;
    } else if (c == ',' && mode == INTEGER_READ_GROUPED) {
      // The first group has one to three digits, every later one three.
      if (digits == 0 || (!grouped && digits > 3) || (grouped && digits != 3)) return ZEB_INVALID_NUMERIC;
      grouped = true;
      digits = 0;
      ++i;
    } else {
      break;
    }
  }
  if (digits == 0 || (grouped && digits != 3)) return ZEB_INVALID_NUMERIC;
  *consumed = i;
  while (i < length && text[i] == ' ') ++i;
  if (i != length) return ZEB_INVALID_NUMERIC;
  if (overflow) return ZEB_INTEGER_OVERFLOW;
  *value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
  return 0;
}

// 0/320 (text, length, mode, scratch out or null, integer out)
uint32_t readIntegerService(HostRecord*, uint32_t, uint32_t, const char* text, uint32_t length, uint32_t mode,
                            uint32_t* scratch, int32_t* integerOut) {
  if (integerOut == nullptr || (text == nullptr && length != 0)) return ZEB_BAD_ARGUMENT;
  if (mode != INTEGER_READ_PLAIN && mode != INTEGER_READ_GROUPED) return ZEB_BAD_ARGUMENT;
  *integerOut = 0;
  if (scratch != nullptr) *scratch = 0;
  ZebHost* host = currentHost();
  if (host == nullptr) return ZEB_UNSUPPORTED;
  std::string storage;
  if (length > 0 && !asciiText(host, text, length, storage)) return ZEB_INVALID_NUMERIC;
  int32_t value = 0;
  uint32_t consumed = 0;
  uint32_t status = readInteger(text, length, mode, &value, &consumed);
  if (status != 0) return status;
  *integerOut = value;
  if (scratch != nullptr) *scratch = consumed;
  return 0;
}

// 0/132 (status): the status becomes the recorded message, as 0/144 records one without arguments.
uint32_t reportStatus(HostRecord*, uint32_t, uint32_t, uint32_t status) {
  ZebHost* host = currentHost();
  if (host == nullptr) return 0;
  std::lock_guard<std::mutex> guard(host->messageMutex);
  host->lastCode = status;
  host->lastKind = 0;
  host->lastCount = 0;
  host->lastArguments.clear();
  return 0;
}

}  // namespace

void installNumberServices(ServiceTable& table) {
  table.install<0, 303>(&hexPairToByte);
  table.install<0, 320>(&readIntegerService);
  table.install<0, 132>(&reportStatus);
}

}  // namespace zebhost
