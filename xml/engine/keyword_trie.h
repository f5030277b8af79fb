// The constant keyword trie of the tokenizer and the token codes the parser acts on.
// Owns: TrieRecord, KEYWORD_COUNT, the TOKEN_* codes, and (through the generated keyword_trie.inc)
// KeywordTrie, KeywordTail and KeywordTexts. The matcher that walks it is xml/engine/tokenizer.cpp; the
// keyword list and the layout are tools/gen/gen_keywords.py's.
//
// Layout: from state s a character ch leads to i = base(s) + ch, valid when i < KEYWORD_TRIE_SIZE and
// check(i) = s; the root is state 1. A negative base -t marks a tail node: the rest of the only keyword
// below it is KeywordTail[t..] up to a 0, and its token is that keyword's code. Any other node's token is
// the code of the keyword ending there, or 0 for a mere prefix. KeywordTail[0] starts no tail.
#pragma once

#include <cstdint>

struct TrieRecord {
  int32_t check;      // the state this record is a child of; 0 = unused
  int32_t base;       // children at base + ch; -t = tail from KeywordTail[t] on
  int32_t token;      // keyword code (see above), 0 = none
  int32_t reserved;
};

constexpr uint32_t KEYWORD_COUNT = 130;
constexpr int32_t KEYWORD_ROOT = 1;   // the root state (TRIE_ROOT of the input record)

// ORDER KEYWORDS: codes of the keywords the scanner and the construct handlers act on. Every other code
// 1..130 is a keyword too (KeywordTexts[code - 1]); the parser treats those like any unlisted token.
constexpr uint32_t TOKEN_NONE = 0;            // a keyword was begun but not completed; nothing consumed
constexpr uint32_t TOKEN_YES = 2;             // "yes"
constexpr uint32_t TOKEN_VERSION = 4;         // "version"
constexpr uint32_t TOKEN_STANDALONE = 15;     // "standalone"
constexpr uint32_t TOKEN_QUOT = 18;           // "quot"
constexpr uint32_t TOKEN_NO = 29;             // "no"
constexpr uint32_t TOKEN_LT = 34;             // "lt"
constexpr uint32_t TOKEN_GT = 37;             // "gt"
constexpr uint32_t TOKEN_ENCODING = 42;       // "encoding"
constexpr uint32_t TOKEN_APOS = 54;           // "apos"
constexpr uint32_t TOKEN_AMP = 58;            // "amp"
constexpr uint32_t TOKEN_CDATA_END = 61;      // "]]>"
constexpr uint32_t TOKEN_BRACKET = 62;        // "]"
constexpr uint32_t TOKEN_PI_END = 83;         // "?>"
constexpr uint32_t TOKEN_EQUALS = 87;         // "="
constexpr uint32_t TOKEN_XML_DECL = 88;       // "<?xml"
constexpr uint32_t TOKEN_PI = 89;             // "<?"
constexpr uint32_t TOKEN_END_TAG = 91;        // "</"
constexpr uint32_t TOKEN_CDATA = 92;          // "<![CDATA["
constexpr uint32_t TOKEN_DOCTYPE = 97;        // "<!DOCTYPE"
constexpr uint32_t TOKEN_COMMENT = 99;        // "<!--"
constexpr uint32_t TOKEN_START_TAG = 100;     // "<"
constexpr uint32_t TOKEN_HEX_CHAR_REF = 118;  // "&#x"
constexpr uint32_t TOKEN_CHAR_REF = 119;      // "&#"
constexpr uint32_t TOKEN_ENTITY_REF = 120;    // "&"
constexpr uint32_t TOKEN_BLANK = 130;         // " "; never returned: a blank gives TOKEN_NO_KEYWORD
// Codes above the keywords: frame kinds of the scanner, and the answer "no keyword starts here".
constexpr uint32_t TOKEN_ATTRIBUTE_VALUE = 131;
constexpr uint32_t TOKEN_REFERENCE = 132;
constexpr uint32_t TOKEN_NO_KEYWORD = 133;    // also the frame kind of character data

#include "xml/engine/keyword_trie.inc"
