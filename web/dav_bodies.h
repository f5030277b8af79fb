// The XML request bodies of LOCK, PROPFIND and PROPPATCH: the prefix of the DAV: namespace, the expansion of
// wildcard namespace entries into numbered property groups, the check of the names by the parser, the escaping
// of values, and the writers that append each document to the session's request buffer.
// Owns DavPrefix and the routines of web/dav_bodies.cpp. The lists are web/namevalue.h's, the state that keeps
// the expanded lists for the reader web/multistatus.h's; the request head around a body is the operation's.
//
// Texts: the caller's names and values are in the session encoding, the module's markup in the literal
// encoding; writeText turns both into the wire encoding (UTF-8). Values and owner hrefs go through the parser's
// escapeText. A namespace name goes into an xmlns:p="..." value, where escapeText's set would leave '"': a
// namespace name holding '"', '<' or '&' is refused with WEB_NAMESPACE_NAME before anything is written (no
// namespace URI holds them unescaped, so refusing loses nothing a server could name).
#pragma once

#include <cstdint>

#include "web/multistatus.h"

// The prefix bound to DAV: in a body: one of the module's candidates (in `own`, session encoding) or the
// prefix the caller bound to DAV: itself.
struct DavPrefix {
  char own[4];
  const char* text;
  uint32_t length;
};

// The first of "A".."Z", "a".."z", "DAV", "dav" that no declaration binds, a declaration of DAV: making its own
// prefix the candidate; ZEB_UNSUPPORTED when none is free. *declarationsSize: the bytes the declarations of the
// other prefixes take in the body (session encoding, before escaping and transcoding).
uint32_t chooseDavPrefix(const DavCharacters* chars, const NameValueNode* declarations, DavPrefix* prefixOut,
                         uint64_t* declarationsSize) noexcept;

// With session option bit 31 and a namespace list: entries whose prefix ends in '*' become group entries (the
// value "p:e" names a listed prefix p and the group element e), the others the plain declarations that replace
// the caller's list. WEB_NAMESPACE_ENTRY, WEB_NAMESPACE_GROUP (through host service 0/144 with the prefix or
// value), ZEB_NO_MEMORY. The lists of an earlier call are freed first.
uint32_t expandWildcardNamespaces(ClientSession* session, NameValueNode* namespaces) noexcept;
// The declarations a body writes: the plain list after an expansion, else the caller's.
const NameValueNode* bodyDeclarations(ClientSession* session, const NameValueNode* namespaces) noexcept;
// The parser's checkNames over the declarations and the property names (group members as p:local), the session
// encoding as the parser's input. The parser's statuses unchanged.
uint32_t checkPropertyNames(ClientSession* session, const NameValueNode* namespaces,
                            const NameValueNode* properties) noexcept;
// The parser's escapeText on a value; `out` null measures only.
uint32_t escapeValue(ClientSession* session, const char* value, uint32_t length, char* out,
                     uint32_t* lengthOut) noexcept;

// The writers append one whole document to the request buffer (traced as one line) and return 0 or the first
// failure; after a failure the buffer holds a partial body that must not be sent.
uint32_t writeLockBody(ClientSession* session, uint32_t exclusive, uint32_t write, const char* ownerHref,
                       uint32_t ownerHrefLength) noexcept;
// A property list wins over namesOnly; without one the allprop or the propname document.
uint32_t writePropfindBody(ClientSession* session, uint32_t namesOnly, const NameValueNode* namespaces,
                           const NameValueNode* properties) noexcept;
uint32_t writeProppatchBody(ClientSession* session, const NameValueNode* namespaces, const NameValueNode* setList,
                            const NameValueNode* removeList) noexcept;
