// The local names of the DAV: elements the WebDAV reader acts on: their values and the lookup over the generated
// trie (web/dav_keywords.inc, written by tools/gen/gen_dav_keywords.py, which also holds the layout rules).
// Owns DavTrieRecord, the DAV_* keyword values and davKeyword.
#pragma once

#include <cstdint>

struct DavTrieRecord {
  uint32_t check;   // the state this record is a child of; 0: unused
  int32_t base;     // children at base + byte; negative: -(tail offset) of the one keyword below
  uint32_t value;   // the keyword ending here (or, for a tail node, the one keyword below); 0: none
  uint32_t spare;
};

#include "web/dav_keywords.inc"

// ORDER DAV_KEYWORDS: value k is entry k-1 of the generator's list.
enum DavKeyword : uint32_t {
  DAV_NOT_KEYWORD = 0,
  DAV_WRITE = 1,
  DAV_TIMEOUT = 2,
  DAV_SUPPORTEDLOCK = 3,
  DAV_STATUS = 4,
  DAV_SHARED = 5,
  DAV_RESPONSE = 6,
  DAV_RESOURCETYPE = 7,
  DAV_PROPSTAT = 8,
  DAV_PROP = 9,
  DAV_OWNER = 10,
  DAV_MULTISTATUS = 11,
  DAV_LOCKTYPE = 12,
  DAV_LOCKTOKEN = 13,
  DAV_LOCKSCOPE = 14,
  DAV_LOCKENTRY = 15,
  DAV_LOCKDISCOVERY = 16,
  DAV_HREF = 17,
  DAV_GETCONTENTTYPE = 18,
  DAV_GETCONTENTLENGTH = 19,
  DAV_EXCLUSIVE = 20,
  DAV_DEPTH = 21,
  DAV_COLLECTION = 22,
  DAV_ACTIVELOCK = 23,
  DAV_LOCKROOT = 24,
};
static_assert(DAV_KEYWORD_COUNT == DAV_LOCKROOT);

// The value of an ASCII local name, DAV_NOT_KEYWORD for any other name.
inline uint32_t davKeyword(const uint8_t* name, uint32_t length) noexcept {
  uint32_t state = 1;
  uint32_t value = 0;
  for (uint32_t n = 0; n < length; ++n) {
    uint32_t i = static_cast<uint32_t>(DavTrie[state].base) + name[n];
    if (i >= DAV_TRIE_SIZE || DavTrie[i].check != state) return DAV_NOT_KEYWORD;
    value = DavTrie[i].value;
    state = i;
    if (DavTrie[i].base < 0) {
      uint32_t t = static_cast<uint32_t>(-DavTrie[i].base);
      for (++n; n < length; ++n, ++t)
        if (DavTail[t] != name[n]) return DAV_NOT_KEYWORD;
      return DavTail[t] == 0 ? value : DAV_NOT_KEYWORD;
    }
  }
  return value;
}
