// The WebDAV reader and the per-session WebDAV state: the session's parser bound to the parser module, the
// multistatus and lock document callbacks that build DavResponse and DavLock records, and the lists the request
// bodies leave for the reader (expanded namespace declarations and their groups).
// Owns MultistatusState and the routines of web/multistatus.cpp. The bodies are web/dav_bodies.cpp's; the
// operations that call both (and take a lock's token over) are web/operations.cpp's.
//
// Hooks the transport calls (web/session.cpp, web/instance.cpp):
//   ensureConnection, before anything else:  clearMultistatus(session)
//   closeSession, before the pool blocks go:  releaseMultistatus(session)
//   destroyInstance, after the sessions:      releaseParserBinding(instance)
#pragma once

#include <cstdint>

#include "web/namevalue.h"
#include "web/session.h"

constexpr uint32_t PROPERTY_TEXT_INITIAL = 1024;   // the property text buffer at first
constexpr uint32_t NO_STATUS_YET = 999;            // the session status before any response gave one
// What one body may make the client keep. The parser streams in bounded memory, so the records (responses,
// locks, property and declaration nodes) are the only growth and the character data of one element the only
// buffer that follows the input; a server that streams without end meets these limits (WEB_DAV_LIMIT).
constexpr uint64_t DAV_RECORD_LIMIT = uint64_t{1} << 22;
constexpr uint32_t DAV_TEXT_LIMIT = 16u << 20;
// The namespace name whose property values the client writes itself (a quoted value is one raw text; any
// other is read by the value grammar). 35 characters.
inline constexpr char VENDOR_NAMESPACE[] = "http://zeb.invalid/ns/webdav/props/";
static_assert(sizeof VENDOR_NAMESPACE - 1 == 35);

struct MultistatusState {
  ClientSession* session;
  uint32_t requestKind;           // RequestKind of the answer being read
  uint32_t inputEncoding;         // the parser's input encoding: the answer's charset, or 0 (detect)
  DavCharacters chars;            // the session encoding's characters, loaded by prepareMultistatus and the bodies
  char davName[4];                // "DAV:" in the session encoding
  char vendorName[35];            // VENDOR_NAMESPACE in the session encoding
  // Character data of the element being read (reset at every start and end tag).
  char* text;
  uint32_t textLength;
  uint32_t textCapacity;
  // The name=value text of a property, handed to the list reader.
  char* propertyText;
  uint32_t propertyCapacity;
  // Results: the session's until the next operation.
  DavResponse* results;
  DavResponse* resultsLast;
  DavResponse* current;           // the open response element
  DavLock* currentLock;           // the open activelock, or the one a lock answer without response left
  DavLock* answerLocks;           // earlier activelocks of a lock answer without response element
  // Declarations: the caller's list (callerNamespaces 1, never freed here) or the ones the answer made.
  uint32_t callerNamespaces;
  NameValueNode* declarations;
  NameValueNode** declarationsTail;
  uint32_t prefixCounter;         // the next "ns<N>" prefix
  NameValueNode* pendingDav;      // properties of the open propstat
  NameValueNode** pendingDavTail;
  NameValueNode* pendingOther;
  NameValueNode** pendingOtherTail;
  uint32_t propstatStatus;        // of the open propstat, or of a status element directly in the response
  uint32_t sessionStatus;         // NO_STATUS_YET, lowered by each response (see onDavEnd)
  uint32_t parseStatus;           // the first failure of the parse; the rest of the body is read off
  // Where the elements the reader's rules name are open: their depth, 0 when not open. An element's parent is
  // the one a depth lower, so an href is the lock token only directly inside locktoken, and so on.
  uint32_t depth;
  uint32_t responseDepth, propstatDepth, propDepth, activelockDepth, locktokenDepth, ownerDepth, groupDepth;
  // The group element being read (numbered property groups of wildcard namespace entries).
  NameValueNode* groupMapping;    // name: stem + counter; values: namespace name, local name
  // Wildcard expansion of the request's namespace list (web/dav_bodies.cpp), used again by the reader.
  NameValueNode* groups;          // name: stem; values: group prefix p, group element e; counter
  NameValueNode* plainDeclarations;
  uint32_t expanded;              // 1: plainDeclarations replace the caller's list for declarations
  // Limits of one body; tests lower them.
  uint64_t records;
  uint64_t recordLimit;
  uint32_t textLimit;
};

// The session's state, made at first need (zero-filled, the limits set). ZEB_NO_MEMORY.
uint32_t multistatusState(ClientSession* session, MultistatusState** stateOut) noexcept;
// Frees the results, the pending and displaced records, the declarations the answer made and the wildcard lists;
// keeps the buffers, the parser and the lock the session took over. The session's lock token is not touched.
void clearMultistatus(ClientSession* session) noexcept;
// clearMultistatus, then the buffers, the state and the session's parser.
void releaseMultistatus(ClientSession* session) noexcept;
// Releases the instance's parser factory and unloads the parser module (after every session is closed).
uint32_t releaseParserBinding(ClientInstance* instance) noexcept;

// Loads the parser module on the instance's first need, then creates the session's parser, or resets it when
// `reset` is set, with userData = the session's state and the state's input encoding.
uint32_t bindParser(ClientSession* session, uint32_t reset) noexcept;
// Before the body of a 207 or lock answer: the answer's charset as input encoding, bindParser with reset, a
// pooled feedParser link at the end of the chain, the caller's namespace list (PROPFIND) as declarations, the
// group counters reset, the session status NO_STATUS_YET.
uint32_t prepareMultistatus(ClientSession* session, NameValueNode* callerNamespaces, uint32_t requestKind) noexcept;
// The BodyHandler receive function: each piece to the parser. A parser failure is kept in parseStatus and the
// rest of the body is read off unparsed (so that the connection stays usable and the HTTP status is reported);
// running out of memory or past a limit stops the transfer.
uint32_t feedParser(void* userContext, ClientSession* session, const uint8_t* data, uint32_t length,
                    uint32_t last) noexcept;
// After the body: the parse's failure (0 when it parsed), the session status out. A response left open by a
// failed parse is freed; the results collected before it stay.
uint32_t finishMultistatus(ClientSession* session, uint32_t* sessionStatusOut) noexcept;

// The callbacks (public for the tests, which drive them through a parser of their own).
uint32_t onDavStart(void* userData, const char* namespaceName, uint32_t namespaceNameLength, const char* localName,
                    uint32_t localNameLength, uint32_t isEmpty, uint32_t isRoot, uint32_t attributeCount,
                    uint32_t attributeCount2, AttributeRecord** attributes) noexcept;
uint32_t onDavEnd(void* userData, const char* namespaceName, uint32_t namespaceNameLength, const char* localName,
                  uint32_t localNameLength, uint32_t isRoot) noexcept;
uint32_t onDavText(void* userData, const char* text, uint32_t length, uint32_t isCdata) noexcept;

// Whether two hrefs name the same resource: compared after percent-decoding (hexadecimal digits in either case),
// the scheme and authority of an absolute href skipped, one trailing '/' ignored. Session encoding.
bool hrefsMatch(const DavCharacters* chars, const char* a, uint32_t aLength, const char* b, uint32_t bLength) noexcept;
