// The URL parser: scheme, authority and the components of each of the seven schemes, and freeing a record.
// Owns: parseUrl, freeUrl, urlAllocate, urlTakeHost. Decoding and messages are in web/url_text.cpp.
#include "frame/text.h"
#include "web/url_internal.h"

// Turns URL text in the session encoding into a zeroed record whose decoded components are
// separate pieces of pool memory. parseUrl checks the scheme, sizes and allocates the record, and
// hands the text after "://" to the parser of that kind, or copies it as it stands for the queue
// schemes. The four component parsers cut off the authority at the first '/', let parseAuthority
// and urlTakeHost fill host, port and address, then decode what follows. They return at the first
// failure without cleaning up, because parseUrl passes the half-filled record to freeUrl. The
// hidden header in front of the record carries the pool and block size that freeUrl needs.
static_assert(sizeof(UrlHeader) % alignof(ParsedUrl) == 0, "the record follows its header directly");

namespace {

struct SchemeName {
  const char* name;   // lower case; compared without regard to case
  uint32_t kind;
};
// ORDER URL_KINDS: indexed by kind.
constexpr SchemeName SCHEMES[URL_KIND_COUNT] = {
    {"file", URL_FILE},         {"ftp", URL_FTP},
    {"http", URL_HTTP},         {"ldap", URL_LDAP},
    {"mqseries", URL_MQSERIES}, {"mqseries-c", URL_MQSERIES_C},
    {"msmq", URL_MSMQ},
};

constexpr uint32_t HOST_NAME_CAPACITY = 100;   // the local machine's name has at most 99 characters

// Expects a character already translated by urlChar, so the ranges hold whatever the session
// encoding is. A byte without an ASCII meaning arrives as URL_NOT_ASCII and is refused. A leading
// digit passes here and fails later as an unknown scheme.
bool isSchemeCharacter(uint8_t c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '.' ||
         c == '-';
}

// Tests the ASCII meaning of each byte, not the byte itself, since control codes may sit elsewhere
// in the session encoding. Bytes without an ASCII meaning yield 0x80 and pass. An empty text has
// no controls.
bool isControl(const UrlLiterals* l, const UrlText& text) noexcept {
  for (uint32_t i = 0; i < text.length; ++i) {
    const uint8_t c = urlChar(l, text.text[i]);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The local machine's name, or "localhost" itself when the host cannot tell it.
uint32_t takeLocalName(const UrlLiterals* l, MemoryPool* pool, UrlText* hostOut) noexcept {
  char name[HOST_NAME_CAPACITY];
  uint32_t length = 0;
  // A reported length of 0 or of the full capacity counts as no usable name and leads to the
  // fallback, even if the call itself succeeded.
  if (hostCall<443, 19>(l->host, static_cast<char*>(name), HOST_NAME_CAPACITY, &length) == 0 && length != 0 &&
      length < HOST_NAME_CAPACITY) {
    return urlCopy(pool, name, length, hostOut);
  }
  constexpr char LOCALHOST[] = "localhost";
  // The fallback is spelled in the session encoding like the rest of the record. The bound leaves
  // out the literal's NUL, so 9 characters are copied and urlCopy adds its own terminator.
  for (uint32_t i = 0; i < sizeof LOCALHOST - 1; ++i) name[i] = static_cast<char>(urlByte(l, LOCALHOST[i]));
  return urlCopy(pool, name, sizeof LOCALHOST - 1, hostOut);
}

// The port after the host's ':'; an empty text keeps the default, and so does a written 0.
uint32_t readPort(const UrlLiterals* l, const char* text, uint32_t length, uint32_t* port) noexcept {
  if (length == 0) return 0;
  uint32_t scratch = 0;
  int32_t value = 0;
  const uint32_t status = hostCall<0, 320>(l->host, text, length, INTEGER_READ_PLAIN, &scratch, &value);
  // The sign is tested before the cast; a negative value would otherwise be compared as a huge
  // unsigned one. The message carries the text as written, and *port keeps its default on failure.
  if (status != 0 || value < 0 || static_cast<uint32_t>(value) > URL_PORT_LIMIT) {
    return urlFailText(l, WEB_URL_BAD_PORT, 2, text, length);
  }
  if (value != 0) *port = static_cast<uint32_t>(value);
  return 0;
}

// The authority: user and password (ftp only), host, port (all but file).
uint32_t parseAuthority(const UrlLiterals* l, MemoryPool* pool, ParsedUrl* url, const char* text, uint32_t length) noexcept {
  uint32_t status = 0;
  uint32_t start = 0;
  if (url->kind == URL_FTP) {
    // The first '@' ends the user part, so an '@' inside a user or password has to be escaped. A
    // leading '@' means no user and is just skipped. For "joe:pw@h", at is 6 and colon is 3: the
    // user is "joe", the password the 2 characters from 4, and the host starts at 7.
    const uint32_t at = urlFind(l, text, 0, length, '@');
    if (at == 0 && length != 0) {
      start = 1;
    } else if (at < length) {
      const uint32_t colon = urlFind(l, text, 0, at, ':');
      if (colon == 0) return WEB_URL_FTP_USER;
      status = urlDecode(l, pool, text, colon, &url->ftp.user);
      // Without a ':' colon equals at, and with "joe:@h" the password is empty. The test skips
      // both cases and also keeps at - colon - 1 from wrapping below zero.
      if (status == 0 && colon + 1 < at) status = urlDecode(l, pool, text + colon + 1, at - colon - 1, &url->ftp.password);
      if (status != 0) return status;
      start = at + 1;
    }
  }
  uint32_t hostEnd = length;
  uint32_t* port = nullptr;
  if (url->kind == URL_FTP) port = &url->ftp.port;
  if (url->kind == URL_HTTP) port = &url->http.port;
  if (url->kind == URL_LDAP) port = &url->ldap.port;
  if (port != nullptr) {
    // The search begins after the user part, so that the ':' between user and password is not
    // taken for the port's. In "h:8080" hostEnd is 1 and readPort gets the 4 characters from 2.
    hostEnd = urlFind(l, text, start, length, ':');
    if (hostEnd < length) status = readPort(l, text + hostEnd + 1, length - hostEnd - 1, port);
    if (status != 0) return status;
  }
  switch (url->kind) {
    case URL_FILE:
      return urlTakeHost(l, pool, text + start, hostEnd - start, &url->file.localhost, &url->file.host, url);
    case URL_FTP:
      return urlTakeHost(l, pool, text + start, hostEnd - start, &url->ftp.localhost, &url->ftp.host, url);
    case URL_HTTP:
      return urlTakeHost(l, pool, text + start, hostEnd - start, &url->http.localhost, &url->http.host, url);
    // Reached for ldap alone, since the queue schemes do not come through parseAuthority. The null
    // flag keeps an empty ldap host empty instead of turning it into the local machine.
    default:
      return urlTakeHost(l, pool, text + start, hostEnd - start, nullptr, &url->ldap.host, url);
  }
}

uint32_t parseFile(const UrlLiterals* l, MemoryPool* pool, ParsedUrl* url, const char* rest, uint32_t length) noexcept {
  const uint32_t slash = urlFind(l, rest, 0, length, '/');
  if (slash == length) return WEB_URL_NO_HOST_SLASH;
  if (slash + 1 == length) return WEB_URL_NO_PATH;
  const uint32_t status = parseAuthority(l, pool, url, rest, slash);
  if (status != 0) return status;
  return urlDecode(l, pool, rest + slash + 1, length - slash - 1, &url->file.path);
}

uint32_t parseFtp(const UrlLiterals* l, MemoryPool* pool, ParsedUrl* url, const char* rest, uint32_t length) noexcept {
  const uint32_t slash = urlFind(l, rest, 0, length, '/');
  uint32_t status = parseAuthority(l, pool, url, rest, slash);
  if (status != 0 || slash == length) return status;
  const char* part = rest + slash + 1;
  const uint32_t partLength = length - slash - 1;
  const uint32_t semicolon = urlFind(l, part, 0, partLength, ';');
  // A parameter needs a path before it, so "h/;type=a" is refused. The length test lets "h/"
  // through, where semicolon is 0 merely because the part is empty.
  if (semicolon == 0 && partLength != 0) return WEB_URL_TOO_SHORT;
  status = urlDecode(l, pool, part, semicolon, &url->ftp.path);
  if (status != 0 || semicolon == partLength) return status;
  // ";type=X": the five characters before the type are not examined.
  const char* parameter = part + semicolon + 1;
  const uint32_t parameterLength = partLength - semicolon - 1;
  // The length test guards the read of parameter[5]. For "type=i" the length is 6 and index 5 is
  // 'i', which becomes 'I'; anything after that character is ignored.
  const uint8_t type = parameterLength >= 6 ? upperCase(urlChar(l, parameter[5])) : 0;
  if (type != 'A' && type != 'D' && type != 'I') {
    return urlFailText(l, WEB_URL_FTP_TYPE, 2, parameter, parameterLength);
  }
  // The comparison was made in ASCII, but the record holds the session byte, like the texts around
  // it.
  url->ftp.transferType = static_cast<char>(urlByte(l, static_cast<char>(type)));
  return 0;
}

// After the path's '/': "path#fragment?query" as the serializer writes it, and also "path?query#fragment", the
// usual order, whose query ends at its '#'. An empty fragment or query is absent.
uint32_t parseHttp(const UrlLiterals* l, MemoryPool* pool, ParsedUrl* url, const char* rest, uint32_t length) noexcept {
  const uint32_t slash = urlFind(l, rest, 0, length, '/');
  uint32_t status = parseAuthority(l, pool, url, rest, slash);
  if (status != 0 || slash == length) return status;
  const char* part = rest + slash + 1;
  const uint32_t partLength = length - slash - 1;
  const uint32_t hash = urlFind(l, part, 0, partLength, '#');
  const uint32_t question = urlFind(l, part, 0, partLength, '?');
  // Every bound starts at the end of the part, so a component that is not found has length 0 and
  // is decoded to an absent text.
  uint32_t pathEnd = partLength;
  uint32_t fragmentStart = partLength, fragmentEnd = partLength;
  uint32_t queryStart = partLength, queryEnd = partLength;
  // The two positions are equal only when neither character occurs, and then the whole part is the
  // path. For "p#f?q" hash is 1 and question 3: the path is [0, 1), the fragment [2, 3) and the
  // query [4, 5).
  if (hash < question) {
    if (hash == 0) return WEB_URL_TOO_SHORT;
    pathEnd = hash;
    fragmentStart = hash + 1;
    fragmentEnd = urlFind(l, part, fragmentStart, partLength, '?');
    // An empty fragment is refused when a query follows, as in "p#?q", but accepted at the end, as
    // in "p#".
    if (fragmentEnd == fragmentStart && fragmentEnd < partLength) return WEB_URL_TOO_SHORT;
    if (fragmentEnd < partLength) queryStart = fragmentEnd + 1;
  } else if (question < partLength) {
    if (question == 0) return WEB_URL_TOO_SHORT;
    pathEnd = question;
    queryStart = question + 1;
    // For "p?q#f" the query is [2, 3) and the fragment [4, 5). An empty query before '#' is
    // accepted here, and a later '?' stays part of the query or fragment it falls in.
    queryEnd = urlFind(l, part, queryStart, partLength, '#');
    if (queryEnd < partLength) fragmentStart = queryEnd + 1;
  }
  status = urlDecode(l, pool, part, pathEnd, &url->http.path);
  if (status == 0) status = urlDecode(l, pool, part + fragmentStart, fragmentEnd - fragmentStart, &url->http.fragment);
  if (status == 0) status = urlDecode(l, pool, part + queryStart, queryEnd - queryStart, &url->http.query);
  return status;
}

struct Span {
  uint32_t start;
  uint32_t length;
};

// The ldap components after the path's '/', split at '?' (the fifth, the extensions, takes the rest).
void splitLdap(const UrlLiterals* l, const char* part, uint32_t length, Span (&components)[5]) noexcept {
  uint32_t at = 0;
  // The test is at <= length, so a trailing '?' still yields an empty component. Components that
  // are not reached keep the caller's values, which therefore must be zeroed. "dc=x?cn?sub" gives
  // {0, 4}, {5, 2} and {8, 3}, and leaves the last two alone.
  for (uint32_t i = 0; i < 5 && at <= length; ++i) {
    const uint32_t end = i < 4 ? urlFind(l, part, at, length, '?') : length;
    components[i] = {at, end - at};
    at = end + 1;
  }
}

// One extension item: its start after the leading blanks, whether it is critical, its type and value spans.
struct ExtensionItem {
  bool critical;
  Span type;
  Span value;
  // A lone "!" is not empty: its critical mark counts as content, so the item gets a slot of its
  // own.
  bool empty() const noexcept { return !critical && type.length == 0 && value.length == 0; }
};

// Spans are offsets into text, not relative to start. For " !x =v" the blank is skipped, '!' sets
// critical, and '=' is found at 4; the type, trimmed at its end, is {2, 1} and the value {5, 1}.
// Blanks in the value are kept.
ExtensionItem readExtension(const UrlLiterals* l, const char* text, uint32_t start, uint32_t end) noexcept {
  ExtensionItem item{false, {0, 0}, {0, 0}};
  while (start < end && urlIs(l, text[start], ' ')) ++start;
  if (start < end && urlIs(l, text[start], '!')) {
    item.critical = true;
    ++start;
  }
  const uint32_t equals = urlFind(l, text, start, end, '=');
  uint32_t typeEnd = equals;
  while (typeEnd > start && urlIs(l, text[typeEnd - 1], ' ')) --typeEnd;
  item.type = {start, typeEnd - start};
  if (equals < end && end - equals > 1) item.value = {equals + 1, end - equals - 1};
  return item;
}

// Items that carry nothing ("a,,b", a lone blank) are dropped: they could not be written back.
uint32_t countExtensions(const UrlLiterals* l, const char* text, uint32_t length) noexcept {
  uint32_t count = 0;
  // Running while at <= length reads the empty item after a trailing comma too, which is then
  // dropped. "a,,b" has the items [0, 1), [2, 2) and [3, 4), so the count is 2.
  for (uint32_t at = 0; at <= length;) {
    const uint32_t end = urlFind(l, text, at, length, ',');
    if (!readExtension(l, text, at, end).empty()) ++count;
    at = end + 1;
  }
  return count;
}

// Relies on parseUrl having counted the extensions in this same text before the allocation. A URL
// that ends with its authority succeeds with the default port and no components.
uint32_t parseLdap(const UrlLiterals* l, MemoryPool* pool, ParsedUrl* url, const char* rest, uint32_t length) noexcept {
  const uint32_t slash = urlFind(l, rest, 0, length, '/');
  uint32_t status = parseAuthority(l, pool, url, rest, slash);
  if (status != 0 || slash == length) return status;
  const char* part = rest + slash + 1;
  const uint32_t partLength = length - slash - 1;
  Span components[5] = {};
  splitLdap(l, part, partLength, components);
  LdapUrl& ldap = url->ldap;
  status = urlDecode(l, pool, part + components[0].start, components[0].length, &ldap.distinguishedName);
  if (status == 0) status = urlDecode(l, pool, part + components[1].start, components[1].length, &ldap.attributes);
  if (status != 0) return status;
  const Span scope = components[2];
  if (scope.length != 0) {
    if (urlWordIs(l, part + scope.start, scope.length, "one")) {
      ldap.scope = LDAP_SCOPE_ONE;
    } else if (urlWordIs(l, part + scope.start, scope.length, "sub")) {
      // "base" and an absent scope share one outcome: the field keeps the zero from the
      // allocation.
      ldap.scope = LDAP_SCOPE_SUB;
    } else if (!urlWordIs(l, part + scope.start, scope.length, "base")) {
      return urlFailText(l, WEB_URL_LDAP_SCOPE, 2, part + scope.start, scope.length);
    }
  }
  status = urlDecode(l, pool, part + components[3].start, components[3].length, &ldap.filter);
  if (status != 0) return status;
  const char* extensions = part + components[4].start;
  const uint32_t extensionsLength = components[4].length;
  if (extensionsLength == 0) return 0;
  uint32_t index = 0;
  // Must split and drop items exactly as countExtensions does, or slots would stay blank or items
  // be lost. The bound on index keeps the writes inside the array that was allocated.
  for (uint32_t at = 0; at <= extensionsLength && index < ldap.extensionCount;) {
    const uint32_t end = urlFind(l, extensions, at, extensionsLength, ',');
    const ExtensionItem item = readExtension(l, extensions, at, end);
    at = end + 1;
    if (item.empty()) continue;
    LdapExtension* extension = ldapExtension(url, index++);
    extension->critical = item.critical ? 1 : 0;
    status = urlDecode(l, pool, extensions + item.type.start, item.type.length, &extension->type);
    if (status == 0) status = urlDecode(l, pool, extensions + item.value.start, item.value.length, &extension->value);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace

// Header, record and extension array are one block, released in one call; component texts are not
// part of it. Zeroing matters, because freeUrl may see the record before its components are
// filled.
uint32_t urlAllocate(MemoryPool* pool, uint32_t kind, uint32_t extensionCount, ParsedUrl** urlOut) noexcept {
  *urlOut = nullptr;
  // ParsedUrl already contains one extension, so 3 extensions add room for two more, and 0 or 1
  // add none. The sum is made in 64 bits so that a large count cannot wrap into a small block.
  const uint64_t room = extensionCount > 1 ? extensionCount : 1;
  const uint64_t size = sizeof(UrlHeader) + sizeof(ParsedUrl) + (room - 1) * sizeof(LdapExtension);
  if (size >= UINT32_MAX) return ZEB_NO_MEMORY;
  auto* header = static_cast<UrlHeader*>(pool->allocate(pool, static_cast<uint32_t>(size), POOL_ZERO));
  if (header == nullptr) return ZEB_NO_MEMORY;
  header->pool = pool;
  header->size = static_cast<uint32_t>(size);
  auto* url = reinterpret_cast<ParsedUrl*>(header + 1);
  url->kind = kind;
  if (kind == URL_FTP) url->ftp.port = URL_PORT_FTP;
  if (kind == URL_HTTP) url->http.port = URL_PORT_HTTP;
  if (kind == URL_LDAP) {
    url->ldap.port = URL_PORT_LDAP;
    // Stores the real count, possibly 0, not the room reserved; freeUrl and parseLdap loop up to
    // it.
    url->ldap.extensionCount = extensionCount;
  }
  *urlOut = url;
  return 0;
}

uint32_t urlTakeHost(const UrlLiterals* l, MemoryPool* pool, const char* text, uint32_t length, uint32_t* localhostFlag,
                     UrlText* hostOut, ParsedUrl* url) noexcept {
  uint32_t status = urlDecode(l, pool, text, length, hostOut);
  if (status != 0) return status;
  // The comparison follows the decoding, so an escaped spelling of "localhost" is recognised as
  // well. Ldap gets the machine's name for it too, just without a flag.
  const bool named = urlWordIs(l, hostOut->text, hostOut->length, "localhost");
  if (named || (hostOut->length == 0 && localhostFlag != nullptr)) {
    // The decoded text has to go first, since takeLocalName overwrites *hostOut and the old copy
    // would be lost to the pool.
    urlFreeText(pool, hostOut);
    if (localhostFlag != nullptr) *localhostFlag = 1;
    status = takeLocalName(l, pool, hostOut);
    if (status != 0) return status;
  }
  // A host goes into the connection and the Host header as it stands: no control character may reach them.
  if (isControl(l, *hostOut)) return WEB_URL_HOST_CHARACTER;
  if (hostOut->length == 0) return 0;
  UrlHeader* header = urlHeader(url);
  // The second look-up runs only if the first reports a failure. If both fail the address is
  // cleared, as either may have written to it, and parsing still succeeds.
  if (hostCall<443, 13>(l->host, static_cast<const char*>(hostOut->text), hostOut->length, &header->address) != 0 &&
      hostCall<443, 20>(l->host, static_cast<const char*>(hostOut->text), hostOut->length, &header->address) != 0) {
    header->address = HostAddress{};   // the look-up may fail: the connection looks the name up again
  }
  return 0;
}

// *urlOut is null after any failure past the first check, and set only once the record is
// complete. The caller then owns the record and gives it back through freeUrl.
uint32_t parseUrl(const UrlLiterals* literals, MemoryPool* pool, const char* text, uint32_t length,
                  ParsedUrl** urlOut) noexcept {
  if (urlOut == nullptr) return ZEB_BAD_ARGUMENT;
  *urlOut = nullptr;
  if (literals == nullptr || pool == nullptr || (text == nullptr && length != 0)) return ZEB_BAD_ARGUMENT;
  const UrlLiterals* l = literals;
  const uint32_t colon = urlFind(l, text, 0, length, ':');
  if (colon == 0 || colon == length) return WEB_URL_NO_SCHEME;
  for (uint32_t i = 0; i < colon; ++i) {
    if (!isSchemeCharacter(urlChar(l, text[i]))) return urlFailText(l, WEB_URL_SCHEME_CHARACTER, 1, text + i, 1);
  }
  // Shorter texts skip this test, which keeps the reads at colon + 1 and colon + 2 in bounds and
  // leaves them to the later length check. "http:" is thus reported as too short, while "foo:bar"
  // fails here before its scheme is looked up.
  if (length - colon > 3 && !(urlIs(l, text[colon + 1], '/') && urlIs(l, text[colon + 2], '/'))) {
    return WEB_URL_NO_SLASHES;
  }
  uint32_t kind = URL_KIND_COUNT;
  for (const SchemeName& scheme : SCHEMES) {
    if (urlWordIs(l, text, colon, scheme.name)) kind = scheme.kind;
  }
  if (kind == URL_KIND_COUNT) return urlFailText(l, WEB_URL_UNKNOWN_SCHEME, 2, text, colon);
  // Every scheme needs one character after its "://".
  if (length - colon < 4) return urlFailText(l, WEB_URL_TOO_SHORT, 1, text, colon);
  const char* rest = text + colon + 3;
  const uint32_t restLength = length - colon - 3;

  uint32_t extensionCount = 0;
  // The extension count must be known before the allocation, because the array is part of the
  // record's block. This first pass only measures; parseLdap splits the same text again to fill
  // the slots.
  if (kind == URL_LDAP) {
    const uint32_t slash = urlFind(l, rest, 0, restLength, '/');
    if (slash < restLength) {
      Span components[5] = {};
      splitLdap(l, rest + slash + 1, restLength - slash - 1, components);
      extensionCount = countExtensions(l, rest + slash + 1 + components[4].start, components[4].length);
      if (components[4].length == 0) extensionCount = 0;
    }
  }
  ParsedUrl* url = nullptr;
  uint32_t status = urlAllocate(pool, kind, extensionCount, &url);
  if (status != 0) return status;
  switch (kind) {
    case URL_FILE: status = parseFile(l, pool, url, rest, restLength); break;
    case URL_FTP: status = parseFtp(l, pool, url, rest, restLength); break;
    case URL_HTTP: status = parseHttp(l, pool, url, rest, restLength); break;
    case URL_LDAP: status = parseLdap(l, pool, url, rest, restLength); break;
    default: status = urlCopy(pool, rest, restLength, &url->queue.text); break;   // neither decoded nor checked
  }
  // The one cleanup point for the component parsers. Whatever they had stored before failing is
  // released here along with the record.
  if (status != 0) {
    freeUrl(url);
    return status;
  }
  *urlOut = url;
  return 0;
}

// Also takes partly filled records, whose remaining texts are still zeroed. A component added to a
// record needs its own urlFreeText here, since releasing the block does not release the texts.
void freeUrl(ParsedUrl* url) noexcept {
  if (url == nullptr) return;
  UrlHeader* header = urlHeader(url);
  MemoryPool* pool = header->pool;
  switch (url->kind) {
    case URL_FILE:
      urlFreeText(pool, &url->file.host);
      urlFreeText(pool, &url->file.path);
      break;
    case URL_FTP:
      urlFreeText(pool, &url->ftp.user);
      urlFreeText(pool, &url->ftp.password);
      urlFreeText(pool, &url->ftp.host);
      urlFreeText(pool, &url->ftp.path);
      break;
    case URL_HTTP:
      urlFreeText(pool, &url->http.host);
      urlFreeText(pool, &url->http.path);
      urlFreeText(pool, &url->http.fragment);
      urlFreeText(pool, &url->http.query);
      break;
    case URL_LDAP:
      urlFreeText(pool, &url->ldap.host);
      urlFreeText(pool, &url->ldap.distinguishedName);
      urlFreeText(pool, &url->ldap.attributes);
      urlFreeText(pool, &url->ldap.filter);
      // Goes by the allocated count, not by how many were filled, so slots that a failed parse did
      // not reach are visited as well.
      for (uint32_t i = 0; i < url->ldap.extensionCount; ++i) {
        urlFreeText(pool, &ldapExtension(url, i)->type);
        urlFreeText(pool, &ldapExtension(url, i)->value);
      }
      break;
    default:
      urlFreeText(pool, &url->queue.text);
      break;
  }
  // Comes last, since the component pointers, the kind and the size are read from this very block.
  // The pool gets the header's address, where the allocation began, not the record's.
  pool->release(pool, header, header->size, 0);
}
