// The web client's records that cross to its callers: ClientInstance with its operation table, SessionParams,
// the request kinds, the Allow bits and the two body callbacks.
// Owns the layouts callers index by number.
#pragma once

#include "zeb/config.h"
#include "zeb/xml.h"

typedef struct MemoryPool MemoryPool;
typedef struct ModuleHandle ModuleHandle;
typedef struct ParserFactory ParserFactory;
typedef struct ParserOptions ParserOptions;
typedef struct ClientInstance ClientInstance;
typedef struct ClientSession ClientSession;
typedef struct SessionParams SessionParams;

struct SessionParams {
  const char* url;
  uint32_t urlLength;
  const char* proxyUrl;      // null: no proxy
  uint32_t proxyUrlLength;
  const char* user;          // optional: enables Basic authorization
  uint32_t userLength;
  const char* password;
  uint32_t passwordLength;
  uint32_t trace;            // non-zero: every line sent and received goes to the trace sink
  ClientSession* base;       // optional: resolves a relative URL
  uint32_t options;          // bit 31: expand namespace entries whose prefix ends in '*'
};
ZEB_STATIC_ASSERT(offsetof(SessionParams, urlLength) == 8 && offsetof(SessionParams, proxyUrl) == 16);
ZEB_STATIC_ASSERT(offsetof(SessionParams, proxyUrlLength) == 24 && offsetof(SessionParams, user) == 32);
ZEB_STATIC_ASSERT(offsetof(SessionParams, userLength) == 40 && offsetof(SessionParams, password) == 48);
ZEB_STATIC_ASSERT(offsetof(SessionParams, passwordLength) == 56 && offsetof(SessionParams, trace) == 60);
ZEB_STATIC_ASSERT(offsetof(SessionParams, base) == 64 && offsetof(SessionParams, options) == 72);
ZEB_STATIC_ASSERT(sizeof(SessionParams) == 80);

typedef struct DavResponse DavResponse;       // a multistatus result record (the WebDAV reader's)
typedef struct NameValueNode NameValueNode;   // a node of a name/value list (properties, namespaces)

// RequestKind: the method of a request, as operations take it from callers and hand it to the common
// header writer.
enum {
  REQUEST_COPY = 1,
  REQUEST_DELETE = 2,
  REQUEST_GET = 3,
  REQUEST_HEAD = 4,
  REQUEST_LOCK = 5,
  REQUEST_MKCOL = 6,
  REQUEST_MOVE = 7,
  REQUEST_OPTIONS = 8,
  REQUEST_POST = 9,
  REQUEST_PROPFIND = 10,
  REQUEST_PROPPATCH = 11,
  REQUEST_PUT = 12,
  REQUEST_LOCK_REFRESH = 13,   // LOCK with the held token in an If header
  REQUEST_TRACE = 14,
  REQUEST_UNLOCK = 15
};

// AllowFlags: the methods an Allow header names (queryOptions hands them out). OPTIONS sets no bit.
#define ALLOW_UNLOCK 0x20000u
#define ALLOW_TRACE 0x40000u
#define ALLOW_SEARCH 0x80000u
#define ALLOW_PUT 0x100000u
#define ALLOW_PROPPATCH 0x200000u
#define ALLOW_PROPFIND 0x400000u
#define ALLOW_POST 0x800000u
#define ALLOW_MOVE 0x1000000u
#define ALLOW_MKCOL 0x2000000u
#define ALLOW_LOCK 0x4000000u
#define ALLOW_HEAD 0x8000000u
#define ALLOW_GET 0x10000000u
#define ALLOW_DELETE 0x20000000u
#define ALLOW_COPY 0x40000000u
#define ALLOW_CONNECT 0x80000000u

// Receives one piece of a response body: `length` bytes at `data` (valid only during the call), `last` 1 on
// the final call, which may carry no bytes. Small chunks of a chunked body come whole, one call each; a large
// one comes in pieces as it arrives. A body cut short by the server never gets its last call: the operation
// fails with ZEB_CONNECTION_CLOSED instead. A non-zero answer stops the transfer and is the operation's.
typedef uint32_t (*ReceiveCallback)(void* userContext, ClientSession* session, const uint8_t* data,
                                    uint32_t length, uint32_t last);

// Supplies the next piece of a request body. On entry *length is the most wanted; the callback points
// *data at its bytes (they must stay valid until it is called again or the operation returns) and sets
// *length. Answers 0 (the piece is sent; more may follow; a piece of 0 bytes ends the body as well),
// ZEB_END_OF_DATA (the end: bytes given with it are not sent), or any other status, which aborts the upload
// and becomes the operation's.
typedef uint32_t (*SourceCallback)(void* userContext, ClientSession* session, const uint8_t** data,
                                   uint32_t* length);

// ---- What the tool and other embedding programs read beyond the operations: parsed URLs and the last answer.
// No operation slot parses or serializes URLs or sets a lock token, and a session's record is the module's own,
// so the instance has further entries appended after every field above (parseUrl .. getLockToken). A caller that
// knows only the thirteen slots and the fields after them reads the same offsets as before.

// A counted text owned by the module: {null, 0} when absent; otherwise NUL-terminated (the NUL not counted).
typedef struct WebText {
  const char* text;
  uint32_t length;
} WebText;
ZEB_STATIC_ASSERT(offsetof(WebText, length) == 8 && sizeof(WebText) == 16);

// ParsedUrlView::kind
enum {
  PARSED_URL_FILE = 0,
  PARSED_URL_FTP = 1,
  PARSED_URL_HTTP = 2,
  PARSED_URL_LDAP = 3,
  PARSED_URL_MQSERIES = 4,
  PARSED_URL_MQSERIES_C = 5,
  PARSED_URL_MSMQ = 6
};
// formatUrl forms
#define URL_FORM_ABSOLUTE 0u   // "<scheme>://..." with every component encoded and the fragment
#define URL_FORM_PATH 1u       // the request target sent to an origin server: "/" path "?" query, no fragment

typedef struct LdapExtensionView {
  uint32_t critical;   // 1: written with '!'
  WebText type;
  WebText value;
} LdapExtensionView;
ZEB_STATIC_ASSERT(offsetof(LdapExtensionView, type) == 8 && offsetof(LdapExtensionView, value) == 24);
ZEB_STATIC_ASSERT(sizeof(LdapExtensionView) == 40);

// One URL as fields, every kind in one flat record (a field the kind lacks stays absent or 0). Texts are
// decoded (the bytes the escapes name) and in the session encoding. parseUrl fills it, including `absolute`
// and `requestPath`, with texts that live until releaseUrl; formatUrl reads the fields of `kind` and ignores
// `absolute`, `requestPath`, `address` and `internal`.
typedef struct ParsedUrlView {
  uint32_t kind;              // PARSED_URL_*
  uint32_t localhost;         // file, ftp, http: 1 when the host was empty or "localhost" (then the local name)
  uint32_t port;              // ftp, http, ldap; parseUrl gives the default when none was written; 0 = default
  uint32_t scope;             // ldap: 0 base, 1 one, 2 sub
  WebText user;               // ftp
  WebText password;           // ftp
  WebText host;               // file, ftp, http, ldap
  WebText path;               // file, ftp, http (without the '/' that ends the authority)
  WebText query;              // http
  WebText fragment;           // http (never sent)
  WebText distinguishedName;  // ldap
  WebText attributes;         // ldap
  WebText filter;             // ldap
  WebText text;               // mqseries, mqseries-c, msmq: the text after "<scheme>://" as written
  WebText absolute;           // parseUrl: the absolute form
  WebText requestPath;        // parseUrl: the path form of an http URL (the absolute form for other kinds)
  const LdapExtensionView* extensions;   // ldap: extensionCount records
  uint32_t extensionCount;
  uint32_t transferType;      // ftp: 'A', 'D' or 'I' in the session encoding, or 0
  uint32_t addressFamily;     // parseUrl: the host's first address, 4 or 6; 0 when the look-up found none
  uint8_t address[16];        // in network order; IPv4 uses the first 4 bytes
  uint32_t reserved;
  void* internal;             // the module's, for releaseUrl
} ParsedUrlView;
ZEB_STATIC_ASSERT(offsetof(ParsedUrlView, user) == 16 && offsetof(ParsedUrlView, text) == 160);
ZEB_STATIC_ASSERT(offsetof(ParsedUrlView, absolute) == 176 && offsetof(ParsedUrlView, requestPath) == 192);
ZEB_STATIC_ASSERT(offsetof(ParsedUrlView, extensions) == 208 && offsetof(ParsedUrlView, extensionCount) == 216);
ZEB_STATIC_ASSERT(offsetof(ParsedUrlView, transferType) == 220 && offsetof(ParsedUrlView, addressFamily) == 224);
ZEB_STATIC_ASSERT(offsetof(ParsedUrlView, address) == 228 && offsetof(ParsedUrlView, internal) == 248);
ZEB_STATIC_ASSERT(sizeof(ParsedUrlView) == 256);

// What a session recorded of the last response it read: valid until the session's next operation or its close.
typedef struct ResponseView {
  uint32_t status;               // three digits; 0 when no status line came
  uint32_t contentLengthKnown;   // 1: a Content-Length header came
  uint64_t contentLength;
  WebText contentType;           // the Content-Type value as received
  WebText charset;               // its charset parameter
  WebText location;              // a Location value as received
  uint32_t allow;                // ALLOW_* bits of an Allow header
  uint32_t httpMajor;
  uint32_t httpMinor;
  uint32_t reserved;
} ResponseView;
ZEB_STATIC_ASSERT(offsetof(ResponseView, contentLength) == 8 && offsetof(ResponseView, contentType) == 16);
ZEB_STATIC_ASSERT(offsetof(ResponseView, location) == 48 && offsetof(ResponseView, allow) == 64);
ZEB_STATIC_ASSERT(sizeof(ResponseView) == 80);

struct ClientInstance {
  uint32_t (*destroyInstance)(ClientInstance*);                                          // 0
  uint32_t (*closeSession)(ClientSession*);                                              // 1
  uint32_t (*openSession)(ClientInstance*, const SessionParams*, ClientSession** out);   // 2
  // 3: LOCK. exclusive (1 = exclusive, else shared), write (non-zero: a write lock), depth (non-zero:
  // infinity, else 0), owner href (null = none), timeout seconds (in: asked; out: granted).
  uint32_t (*lockResource)(ClientSession*, uint32_t exclusive, uint32_t write, uint32_t depth,
                           const char* ownerHref, uint32_t ownerHrefLength, uint32_t* timeoutSeconds,
                           uint32_t* statusOut, DavResponse** resultsOut);                          // 3
  // 4: OPTIONS on the session's URL; the Allow bits of the answer.
  uint32_t (*queryOptions)(ClientSession*, uint32_t* statusOut, uint32_t* allowOut);            // 4
  // 5: GET (kind REQUEST_GET) or TRACE (any other kind); the body goes to `receive`.
  uint32_t (*getResource)(ClientSession*, uint32_t kind, ReceiveCallback receive, void* userContext);   // 5
  // 6: DELETE (REQUEST_DELETE), HEAD (REQUEST_HEAD) or MKCOL (any other kind).
  uint32_t (*simpleRequest)(ClientSession*, uint32_t kind, uint32_t* statusOut, DavResponse** resultsOut);   // 6
  // 7: COPY (REQUEST_COPY) or MOVE (any other kind) to `destination` (session encoding); overwrite
  // non-zero sends "T"; depth 0, 1, any other: infinity.
  uint32_t (*copyResource)(ClientSession*, uint32_t kind, uint32_t overwrite, uint32_t depth,
                           const char* destination, uint32_t destinationLength, uint32_t* statusOut,
                           DavResponse** resultsOut);                                                // 7
  // 8: POST (REQUEST_POST) or PUT (any other kind; callers pass REQUEST_PUT) of the bytes `source`
  // supplies. Content type: null or blank = application/octet-stream, a negative length = up to its NUL;
  // charset null = none; content length 0 = unknown (the source decides the end).
  uint32_t (*sendResource)(ClientSession*, uint32_t kind, const char* contentType, int32_t contentTypeLength,
                           const char* charset, uint32_t charsetLength, uint64_t contentLength,
                           SourceCallback source, void* userContext);                                // 8
  // 9: PROPFIND. namesOnly non-zero asks for property names only; depth 0, 1, any other: infinity.
  uint32_t (*findProperties)(ClientSession*, uint32_t namesOnly, uint32_t depth, NameValueNode* namespaces,
                             NameValueNode* properties, uint32_t* statusOut, DavResponse** resultsOut);   // 9
  // 10: PROPPATCH with the properties to set and to remove.
  uint32_t (*patchProperties)(ClientSession*, uint32_t depth, NameValueNode* namespaces, NameValueNode* setList,
                              NameValueNode* removeList, uint32_t* statusOut, DavResponse** resultsOut);   // 10
  // 11: LOCK refresh of the held token; timeout seconds in: asked, out: granted.
  uint32_t (*refreshLock)(ClientSession*, uint32_t* timeoutSeconds, uint32_t* statusOut,
                          DavResponse** resultsOut);                                                 // 11
  // 12: UNLOCK of the held token; the session forgets it.
  uint32_t (*unlockResource)(ClientSession*, uint32_t* statusOut, DavResponse** resultsOut);       // 12
  void* callerValue;            // given to the creation routine; passed to the host with every trace line,
                                // socket, spool and module load
  MemoryPool* pool;             // every session, buffer and result of the instance comes from it
  int32_t redirectLimit;        // 10
  ModuleHandle* parserModule;   // empty until the first multistatus body
  ParserFactory* parserFactory; // empty until then
  ParserCallback eventTable[DOCUMENT_CALLBACK_COUNT];
  ParserOptions parserOptions;  // template for each session's parser
  // Appended entries (see ParsedUrlView above); they are not operation slots.
  // Parses `length` bytes of `text` (session encoding) into *out; releaseUrl gives its texts back. On failure
  // *out is zeroed and nothing stays allocated; statuses WEB_URL_* and ZEB_NO_MEMORY.
  uint32_t (*parseUrl)(ClientInstance*, const char* text, uint32_t length, ParsedUrlView* out);
  // Writes `form` (URL_FORM_*) of the URL the fields describe into buffer[0, capacity), NUL-terminated;
  // *lengthOut is its length without the NUL. ZEB_TARGET_TOO_SMALL when it does not fit (*lengthOut is then
  // the length needed); a port outside 1 .. 65535 is WEB_URL_BAD_PORT.
  uint32_t (*formatUrl)(ClientInstance*, const ParsedUrlView* url, uint32_t form, char* buffer, uint32_t capacity,
                        uint32_t* lengthOut);
  // Frees what parseUrl gave *url and zeroes it; a zeroed view is ignored.
  uint32_t (*releaseUrl)(ClientInstance*, ParsedUrlView* url);
  // What the session recorded of its last response (status, Content-Length, Content-Type, ...).
  uint32_t (*describeResponse)(ClientSession*, ResponseView* out);
  // The lock token the session holds, which its requests send in an If header and refreshLock and unlockResource
  // use: a copy of `length` bytes of `token` (session encoding) replaces the held one; a null token forgets it.
  // For a caller that took the lock in another session or process.
  uint32_t (*setLockToken)(ClientSession*, const char* token, uint32_t length);
  // The held token, valid until the session's next operation that replaces or forgets it; {null, 0} when none.
  uint32_t (*getLockToken)(ClientSession*, WebText* out);
  // Points the session at `length` bytes of `url` (session encoding), resolved against its current URL so that a
  // relative path works. The same origin keeps the connection and the credentials; another origin gets a new
  // connection without them. On failure (WEB_URL_*, ZEB_NO_MEMORY) the session keeps its URL.
  uint32_t (*setTarget)(ClientSession*, const char* url, uint32_t length);
};
ZEB_STATIC_ASSERT(offsetof(ClientInstance, queryOptions) == 4 * sizeof(void*));
ZEB_STATIC_ASSERT(offsetof(ClientInstance, sendResource) == 8 * sizeof(void*));
ZEB_STATIC_ASSERT(offsetof(ClientInstance, unlockResource) == 12 * sizeof(void*));
ZEB_STATIC_ASSERT(offsetof(ClientInstance, callerValue) == 13 * sizeof(void*));
ZEB_STATIC_ASSERT(offsetof(ClientInstance, pool) == 112 && offsetof(ClientInstance, redirectLimit) == 120);
ZEB_STATIC_ASSERT(offsetof(ClientInstance, parserModule) == 128 && offsetof(ClientInstance, parserFactory) == 136);
ZEB_STATIC_ASSERT(offsetof(ClientInstance, eventTable) == 144 &&
                  offsetof(ClientInstance, parserOptions) == 144 + DOCUMENT_CALLBACK_COUNT * sizeof(ParserCallback));
ZEB_STATIC_ASSERT(offsetof(ClientInstance, parseUrl) ==
                  offsetof(ClientInstance, parserOptions) + sizeof(ParserOptions));
ZEB_STATIC_ASSERT(offsetof(ClientInstance, setLockToken) == offsetof(ClientInstance, parseUrl) + 4 * sizeof(void*));
ZEB_STATIC_ASSERT(sizeof(ClientInstance) == offsetof(ClientInstance, parseUrl) + 7 * sizeof(void*));

// The web client's instance-creation routine (named in its descriptor).
typedef uint32_t (*CreateClientInstanceFn)(void* callerValue, ClientInstance** instanceOut);

// ---- WebDAV results and caller lists: the records findProperties, patchProperties and the lock operations take
// and hand out. Texts are in the session encoding, NUL-terminated (the NUL not counted). Records the module
// hands out stay the session's until its next operation or its close; lists the caller passes stay the caller's.

// One value of a NameValueNode.
typedef struct NameValue {
  const char* text;
  uint32_t length;
  uint32_t quote;    // '"' or '\'' (session encoding) when the value was quoted, else 0
} NameValue;
ZEB_STATIC_ASSERT(offsetof(NameValue, length) == 8 && offsetof(NameValue, quote) == 12 && sizeof(NameValue) == 16);

// A node of a name/value list: a property (qualified name, and for PROPPATCH set its value) or a namespace
// declaration (prefix, and its namespace name as the single value). The first three fields are a ListEntry of
// the parser's (zeb/xml.h), so that a list goes to checkNames as it is.
struct NameValueNode {
  NameValueNode* next;
  const char* name;
  uint32_t nameLength;
  uint32_t counter;      // the group counter of a wildcard namespace entry; 0 otherwise
  uint32_t valueCount;   // 0, 1 or more
  uint32_t bracket;      // '(', '[' or '{' when the values were given as a bracketed list, else 0
  NameValue values[1];   // valueCount entries; room for one is always there
};
ZEB_STATIC_ASSERT(offsetof(NameValueNode, name) == 8 && offsetof(NameValueNode, nameLength) == 16);
ZEB_STATIC_ASSERT(offsetof(NameValueNode, counter) == 20 && offsetof(NameValueNode, valueCount) == 24);
ZEB_STATIC_ASSERT(offsetof(NameValueNode, bracket) == 28 && offsetof(NameValueNode, values) == 32);
ZEB_STATIC_ASSERT(sizeof(NameValueNode) == 48);
ZEB_STATIC_ASSERT(offsetof(NameValueNode, next) == offsetof(ListEntry, next) &&
                  offsetof(NameValueNode, name) == offsetof(ListEntry, text) &&
                  offsetof(NameValueNode, nameLength) == offsetof(ListEntry, length));

#define DAV_TIMEOUT_INFINITE 0xFFFFFFFFu   // DavLock::timeoutSeconds of a lock granted "Infinite"
#define DAV_DEPTH_ZERO 0u                  // DavLock::depth
#define DAV_DEPTH_ONE 1u
#define DAV_DEPTH_INFINITY 2u

// One activelock of a lock document or of a lockdiscovery property.
typedef struct DavLock DavLock;
struct DavLock {
  DavLock* next;
  uint32_t exclusive;        // 1 exclusive, 0 shared
  uint32_t write;            // 1 when the lock type is write
  uint32_t depth;            // DAV_DEPTH_*
  const char* ownerHref;     // the href inside owner; null when none came
  uint32_t ownerHrefLength;
  uint32_t timeoutSeconds;   // as granted; DAV_TIMEOUT_INFINITE for "Infinite" (one server grants "Second-0")
  const char* lockToken;     // the href inside locktoken, whole as the server sent it; null when none came
  uint32_t lockTokenLength;
};
ZEB_STATIC_ASSERT(offsetof(DavLock, exclusive) == 8 && offsetof(DavLock, depth) == 16);
ZEB_STATIC_ASSERT(offsetof(DavLock, ownerHref) == 24 && offsetof(DavLock, ownerHrefLength) == 32);
ZEB_STATIC_ASSERT(offsetof(DavLock, timeoutSeconds) == 36 && offsetof(DavLock, lockToken) == 40);
ZEB_STATIC_ASSERT(offsetof(DavLock, lockTokenLength) == 48 && sizeof(DavLock) == 56);

// One response element of a multistatus answer.
struct DavResponse {
  DavResponse* next;
  const char* href;              // as the server wrote it (percent-encoding differs between servers)
  uint32_t hrefLength;
  uint32_t status;               // the largest propstat or status value, a 424 giving way to any other; 0: none came
  uint32_t collection;           // 1 when a collection element was seen
  uint64_t contentLength;        // getcontentlength; 0 unless contentLengthKnown
  const char* contentType;       // getcontenttype; null when none came
  uint32_t contentTypeLength;
  NameValueNode* namespaces;     // the declarations of the body (prefix, namespace name), shared by its responses
  NameValueNode* davProperties;  // successful properties in DAV:, named by their local names
  NameValueNode* otherProperties;   // successful properties of other namespaces, named prefix:local
  NameValueNode* failedProperties;  // properties of propstats with status 300 or more
  DavLock* locks;                // the activelocks of its lockdiscovery
  uint32_t contentLengthKnown;   // 1 when a non-empty getcontentlength came
  uint32_t reserved;
};
ZEB_STATIC_ASSERT(offsetof(DavResponse, href) == 8 && offsetof(DavResponse, hrefLength) == 16);
ZEB_STATIC_ASSERT(offsetof(DavResponse, status) == 20 && offsetof(DavResponse, collection) == 24);
ZEB_STATIC_ASSERT(offsetof(DavResponse, contentLength) == 32 && offsetof(DavResponse, contentType) == 40);
ZEB_STATIC_ASSERT(offsetof(DavResponse, namespaces) == 56 && offsetof(DavResponse, davProperties) == 64);
ZEB_STATIC_ASSERT(offsetof(DavResponse, otherProperties) == 72 && offsetof(DavResponse, failedProperties) == 80);
ZEB_STATIC_ASSERT(offsetof(DavResponse, locks) == 88 && offsetof(DavResponse, contentLengthKnown) == 96);
ZEB_STATIC_ASSERT(sizeof(DavResponse) == 104);
