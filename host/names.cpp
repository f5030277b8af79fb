// Host names and addresses: the local host name (443/19), name resolution (443/13), numeric addresses
// (443/20), and the session-encoding conversion of the names every socket service takes.
// Owns: resolveAddresses (also behind 443/5), sessionTextToUtf8, utf8ToSessionText. Connections are
// host/sockets.cpp. Resolution is the system resolver's: its own timeouts bound it, not the host's.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "host/convert.h"
#include "host/host_internal.h"

namespace zebhost {

namespace {

constexpr uint32_t HOST_NAME_LIMIT = 99;   // the most 443/19 delivers

// True when the session encoding writes ASCII as ASCII, so ASCII-only text needs no conversion.
bool asciiCompatible(uint32_t encoding) {
  // An encoding without an entry counts as not compatible, which sends the text through the full
  // conversion.
  const EncodingInfo* info = encodingInfoOf(encoding);
  return info != nullptr && (info->family == ENC_FAMILY_UTF8 || info->family == ENC_FAMILY_ASCII_PAGE);
}

bool allAscii(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

// Converts a whole text into `out`, sized to the result. When the status is not 0, `out` holds
// leftovers of the attempt and must not be used.
uint32_t convertInto(const char* text, uint32_t length, uint32_t from, uint32_t to, std::string* out) {
  // A first guess of four bytes for each input byte plus four, so 10 bytes get 44.
  uint32_t capacity = length * 4 + 4;
  out->resize(capacity);
  uint32_t status = convertText(text, length, from, out->data(), &capacity, to, nullptr);
  // convertText writes a size back through `capacity`, and the single retry relies on it. If that
  // is still too small, the status goes to the caller.
  if (status == ZEB_TARGET_TOO_SMALL) {
    out->resize(capacity);
    status = convertText(text, length, from, out->data(), &capacity, to, nullptr);
  }
  if (status != 0) return status;
  out->resize(capacity);
  return 0;
}

// The text without the brackets that enclose an IPv6 address in a URL.
std::string withoutBrackets(const std::string& text) {
  // Both brackets must be there: "[ab]" becomes "ab", while "[ab" and a lone "[" stay as they are.
  // "[]" becomes empty, which resolveAddresses turns into a host that is not found.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') return text.substr(1, text.size() - 2);
  return text;
}

// Keeps a name that does not exist apart from a name service that could not answer, so a caller
// can tell whether trying again may help. The conditional cases are constants that not every C
// library defines.
uint32_t statusOfResolution(int error) {
  switch (error) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return ZEB_HOST_NOT_FOUND;
    case EAI_AGAIN:
    case EAI_FAIL:
      return ZEB_NAME_SERVICE_FAILED;
    case EAI_MEMORY:
      return ZEB_NO_MEMORY;
    default:
      return ZEB_SOCKET_FAILED;
  }
}

void fillAddress(const sockaddr* address, HostAddress* out) {
  // Clearing first leaves the bytes after a 4-byte IPv4 address zero, and leaves the whole record
  // zero for any other family.
  std::memset(out, 0, sizeof *out);
  if (address->sa_family == AF_INET) {
    out->family = HOST_ADDRESS_IPV4;
    std::memcpy(out->bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
  } else if (address->sa_family == AF_INET6) {
    out->family = HOST_ADDRESS_IPV6;
    std::memcpy(out->bytes, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
  }
}

// 443/19 (buffer, capacity, length out)
uint32_t localHostName(HostRecord*, uint32_t, uint32_t, char* buffer, uint32_t capacity, uint32_t* lengthOut) {
  if (lengthOut == nullptr) return ZEB_BAD_ARGUMENT;
  ZebHost* host = currentHost();
  if (host == nullptr) return ZEB_UNSUPPORTED;
  char name[HOST_NAME_MAX + 1] = {};
  // One byte is held back so the array keeps its final zero: gethostname need not terminate a name
  // it had to cut.
  if (::gethostname(name, sizeof name - 1) != 0) return ZEB_SOCKET_FAILED;
  // The limit applies to the name before conversion; the length reported below is that of the
  // converted text.
  std::string text(name, std::strlen(name) > HOST_NAME_LIMIT ? HOST_NAME_LIMIT : std::strlen(name));
  std::string converted;
  uint32_t status = utf8ToSessionText(host, text, &converted);
  if (status != 0) return status;
  *lengthOut = static_cast<uint32_t>(converted.size());
  // The length is already stored here, so a caller can learn the size it needs. A 7-byte name with
  // capacity 4 gives length 7 and this status, with nothing copied. The text gets no terminating
  // zero.
  if (buffer == nullptr || converted.size() > capacity) return ZEB_TARGET_TOO_SMALL;
  std::memcpy(buffer, converted.data(), converted.size());
  return 0;
}

// 443/13 (host, length, address out)
uint32_t resolveHostName(HostRecord*, uint32_t, uint32_t, const char* text, uint32_t length, HostAddress* out) {
  if (out == nullptr || (text == nullptr && length != 0)) return ZEB_BAD_ARGUMENT;
  std::memset(out, 0, sizeof *out);
  ZebHost* host = currentHost();
  if (host == nullptr) return ZEB_UNSUPPORTED;
  std::string name;
  uint32_t status = sessionTextToUtf8(host, text, length, &name);
  if (status != 0) return ZEB_HOST_NOT_FOUND;   // no name the resolver could know
  addrinfo* list = nullptr;
  status = resolveAddresses(name, 0, &list);
  if (status != 0) return status;
  // Only the first address in the resolver's order is delivered. The list has at least one entry
  // whenever resolveAddresses answers 0, and it is freed here once the bytes are copied.
  fillAddress(list->ai_addr, out);
  ::freeaddrinfo(list);
  return 0;
}

// 443/20 (text, length, address out): no look-up, only the numeric forms.
uint32_t numericAddress(HostRecord*, uint32_t, uint32_t, const char* text, uint32_t length, HostAddress* out) {
  if (out == nullptr || (text == nullptr && length != 0)) return ZEB_BAD_ARGUMENT;
  std::memset(out, 0, sizeof *out);
  ZebHost* host = currentHost();
  if (host == nullptr) return ZEB_UNSUPPORTED;
  std::string name;
  if (sessionTextToUtf8(host, text, length, &name) != 0) return ZEB_ADDRESS_INVALID;
  name = withoutBrackets(name);
  // inet_pton stops at the first zero byte, so without this test a valid address followed by a
  // zero and other text would be accepted.
  if (name.find('\0') != std::string::npos) return ZEB_ADDRESS_INVALID;
  if (::inet_pton(AF_INET, name.c_str(), out->bytes) == 1) {
    out->family = HOST_ADDRESS_IPV4;
    return 0;
  }
  if (::inet_pton(AF_INET6, name.c_str(), out->bytes) == 1) {
    out->family = HOST_ADDRESS_IPV6;
    return 0;
  }
  // The attempts above write straight into the caller's record, so it is cleared again to make a
  // failure always leave it zero.
  std::memset(out, 0, sizeof *out);
  return ZEB_ADDRESS_INVALID;
}

}  // namespace

uint32_t sessionTextToUtf8(ZebHost* host, const char* text, uint32_t length, std::string* out) {
  // Handled first because callers let `text` be null when the length is 0.
  if (length == 0) {
    out->clear();
    return 0;
  }
  // Plain ASCII is the same bytes in both encodings here, so it is copied without calling the
  // converter.
  if (asciiCompatible(host->sessionEncoding) && allAscii(text, length)) {
    out->assign(text, length);
    return 0;
  }
  return convertInto(text, length, host->sessionEncoding, ENC_UTF8, out);
}

uint32_t utf8ToSessionText(ZebHost* host, const std::string& text, std::string* out) {
  if (text.empty() || (asciiCompatible(host->sessionEncoding) && allAscii(text.data(), text.size()))) {
    *out = text;
    return 0;
  }
  return convertInto(text.data(), static_cast<uint32_t>(text.size()), ENC_UTF8, host->sessionEncoding, out);
}

// On 0 the caller owns the list and must release it with freeaddrinfo; on any other status `out`
// is null.
uint32_t resolveAddresses(const std::string& hostText, uint32_t port, addrinfo** out) {
  *out = nullptr;
  std::string name = withoutBrackets(hostText);
  if (name.empty() || name.find('\0') != std::string::npos) return ZEB_HOST_NOT_FOUND;
  addrinfo hints{};
  // Both IPv4 and IPv6 addresses are wanted. Naming the socket type and protocol keeps the
  // resolver from listing the same address once for each kind of socket.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // getaddrinfo takes the port as text; 0 serves callers that want only the address.
  std::string service = std::to_string(port);
  int error = ::getaddrinfo(name.c_str(), service.c_str(), &hints, out);
  if (error != 0) {
    *out = nullptr;
    return statusOfResolution(error);
  }
  if (*out == nullptr) return ZEB_HOST_NOT_FOUND;
  return 0;
}

void installNameServices(ServiceTable& table) {
  table.install<443, 19>(&localHostName);
  table.install<443, 13>(&resolveHostName);
  table.install<443, 20>(&numericAddress);
}

}  // namespace zebhost
