// The web client's URLs: the ParsedUrl record, its parser and its two serializers, the resolver of a relative
// reference, and the per-instance table of URL literals in the session encoding.
// Owns: ParsedUrl and the routines below (web/url_parse.cpp, url_format.cpp, url_resolve.cpp, url_literals.cpp,
// with their shared helpers in url_text.cpp and url_internal.h). Connecting, request composition and redirects
// are the session code's; it reads the kind to refuse every scheme but http (WEB_URL_NOT_HTTP).
//
// Every text is in the session encoding: the parser recognises the syntax characters through the literal
// table, so that an EBCDIC session parses the same URLs as a Windows-1252 or UTF-8 one. Decoded components
// are the bytes the escapes name, in whatever encoding they stood for; they are NUL-terminated copies with
// their length, allocated one by one from the record's pool. Absent texts are null with length 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zeb/host.h"

struct ClientInstance;

// ParsedUrl::kind, in this order (the record kinds callers store).
constexpr uint32_t URL_FILE = 0;
constexpr uint32_t URL_FTP = 1;
constexpr uint32_t URL_HTTP = 2;
constexpr uint32_t URL_LDAP = 3;
constexpr uint32_t URL_MQSERIES = 4;
constexpr uint32_t URL_MQSERIES_C = 5;
constexpr uint32_t URL_MSMQ = 6;
constexpr uint32_t URL_KIND_COUNT = 7;

constexpr uint32_t URL_PORT_FTP = 21;
constexpr uint32_t URL_PORT_HTTP = 80;
constexpr uint32_t URL_PORT_LDAP = 389;
constexpr uint32_t URL_PORT_LIMIT = 65535;   // ports are 1 .. 65535; a written port 0 means the default

// LdapUrl::scope
constexpr uint32_t LDAP_SCOPE_BASE = 0;
constexpr uint32_t LDAP_SCOPE_ONE = 1;
constexpr uint32_t LDAP_SCOPE_SUB = 2;

// A counted, NUL-terminated copy (the NUL is not counted); {nullptr, 0} when absent.
struct UrlText {
  char* text;
  uint32_t length;
};

struct FileUrl {
  uint32_t localhost;   // 1: the host was empty or "localhost" and now holds the local machine's name
  UrlText host;
  UrlText path;         // without the '/' that ends the authority; never empty in a parsed record
};

struct FtpUrl {
  UrlText user;
  UrlText password;     // absent when empty
  uint32_t localhost;
  UrlText host;
  uint32_t port;        // 21 when absent or 0
  UrlText path;
  char transferType;    // 'A', 'D' or 'I' in the session encoding, or 0
};

struct HttpUrl {
  uint32_t localhost;
  UrlText host;
  uint32_t port;        // 80 when absent or 0
  UrlText path;         // without the leading '/'
  UrlText fragment;     // kept for callers and the absolute form; never sent (formatUrlPath leaves it out)
  UrlText query;
};

struct LdapExtension {
  uint32_t critical;    // 1: the item began with '!'
  UrlText type;
  UrlText value;        // absent when the item had no '=' or nothing after it
};

struct LdapUrl {
  UrlText host;         // may stay empty: ldap has no localhost flag
  uint32_t port;        // 389 when absent or 0
  UrlText distinguishedName;
  UrlText attributes;
  uint32_t scope;       // LDAP_SCOPE_*
  UrlText filter;
  uint32_t extensionCount;
  LdapExtension extension[1];   // room for one; the allocation grows by one LdapExtension per further one
};

// mqseries, mqseries-c and msmq: the text after "<scheme>://", neither decoded nor encoded.
struct QueueUrl {
  UrlText text;
};

struct ParsedUrl {
  uint32_t kind;        // URL_*; selects the member below
  union {
    FileUrl file;
    FtpUrl ftp;
    HttpUrl http;
    LdapUrl ldap;       // the largest member, so its extensions run on past the record's end
    QueueUrl queue;
  };
};

// The words that precede every ParsedUrl in its allocation (urlHeader reaches them).
struct UrlHeader {
  MemoryPool* pool;     // every field and the record come from it; freeUrl gives them back
  uint32_t size;        // bytes of the allocation: header, record and the extensions beyond the first
  HostAddress address;  // the host's first address (443/13, else 443/20); family 0 when neither found one
};

inline UrlHeader* urlHeader(const ParsedUrl* url) noexcept {
  return reinterpret_cast<UrlHeader*>(reinterpret_cast<char*>(const_cast<ParsedUrl*>(url)) - sizeof(UrlHeader));
}
// Extension i of an ldap record (0 .. extensionCount - 1); they lie one after another from `extension`.
inline LdapExtension* ldapExtension(const ParsedUrl* url, uint32_t i) noexcept {
  return const_cast<LdapExtension*>(url->ldap.extension) + i;
}

// ---------------------------------------------------------------------------------------------
// The literal table

// The URL syntax characters and words in the session encoding, and the way back from a session byte to the
// character it stands for. Built once per instance (createClientInstance) from the host's session encoding;
// read-only afterwards, so any session of the instance may use it.
struct UrlLiterals;

// Builds the table in `pool` for the host's current session encoding. Each character of the literal
// encoding is converted on its own (host service 0/333); one that the session encoding lacks, or that
// becomes more than one byte there, simply never matches, so such a session cannot spell that syntax.
// The URL routines make their host calls (names, addresses, numbers, messages) through `host`.
uint32_t createUrlLiterals(HostRecord* host, MemoryPool* pool, UrlLiterals** tableOut) noexcept;
// Gives the table back to the pool it came from; null is ignored.
void freeUrlLiterals(UrlLiterals* table) noexcept;
// The table of an instance made by createClientInstance (never null for a live instance).
const UrlLiterals* instanceUrlLiterals(const ClientInstance* instance) noexcept;

// ---------------------------------------------------------------------------------------------
// Parsing and serializing

// Parses `length` bytes of `text` (session encoding) into a new record from `pool`. A host name is looked up
// (the local machine's name for an empty host or "localhost"; the address for any host) and a failed look-up
// is ignored. On failure *urlOut is null and nothing stays allocated. Statuses: WEB_URL_* (see status.h),
// ZEB_NO_MEMORY.
uint32_t parseUrl(const UrlLiterals* literals, MemoryPool* pool, const char* text, uint32_t length,
                  ParsedUrl** urlOut) noexcept;

// The absolute form: "<scheme>://" and the rest, every component encoded, the fragment included. Parsing it
// again gives the same record. The text comes from `pool` with one byte more than its length, NUL-terminated;
// the caller frees it with pool->release(pool, text, length + 1, 0). On failure nothing is returned.
uint32_t formatUrlAbsolute(const UrlLiterals* literals, MemoryPool* pool, const ParsedUrl* url, char** textOut,
                           uint32_t* lengthOut) noexcept;

// The request target of a request sent to the origin server: for http "/" path "?" query (the '/' always
// written), never the fragment. For the other kinds the absolute form. Allocated as formatUrlAbsolute's.
uint32_t formatUrlPath(const UrlLiterals* literals, MemoryPool* pool, const ParsedUrl* url, char** textOut,
                       uint32_t* lengthOut) noexcept;

// The request target of a request sent through a proxy: the absolute form without the fragment.
uint32_t formatUrlProxyTarget(const UrlLiterals* literals, MemoryPool* pool, const ParsedUrl* url, char** textOut,
                              uint32_t* lengthOut) noexcept;

// Frees every field and the record, into the pool named in its header; null is ignored.
void freeUrl(ParsedUrl* url) noexcept;

// Whether two http records name the same origin: host (without regard to case), port, and both http.
// The session code drops credentials when a redirect leaves the origin.
bool urlSameOrigin(const UrlLiterals* literals, const ParsedUrl* a, const ParsedUrl* b) noexcept;

// ---------------------------------------------------------------------------------------------
// Relative references

// Resolves a reference (a Location value, session encoding) against the http record `base` into a new
// record from `pool`: an absolute URL ("<scheme>:...") is parsed as it stands (of any scheme: the caller
// refuses what it will not follow); "//host/x" takes the base's scheme; "/x" the base's authority; "x",
// "../x" and "" merge with the base's path; "?q" keeps the base's path; "#f" keeps path and query.
// Dot segments are removed from the merged path. A base that is not http is WEB_URL_NOT_HTTP.
uint32_t resolveUrlReference(const UrlLiterals* literals, MemoryPool* pool, const ParsedUrl* base,
                             const char* reference, uint32_t referenceLength, ParsedUrl** urlOut) noexcept;
