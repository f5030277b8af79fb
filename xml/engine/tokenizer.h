// The keyword tokenizer: the longest keyword of the constant trie that starts at the input position.
// Owns: nextToken, unreadToken. The trie and the token codes are xml/engine/keyword_trie.h; the matcher's
// state lives in the current InputState (xml/input/input_state.h), so a keyword cut by the end of a chunk
// continues in the next call on the same input.
//
// Tokens: 1..129 a keyword (the characters that follow it are given back); 0 a keyword was begun but not
// completed (everything given back); 133 no keyword starts here, or a blank (nothing consumed, so text that
// begins with a blank keeps it). A match that fails after "<?" and at least one more character gives "<?"
// with only those two characters consumed: a processing instruction whose target begins with "x" but is
// not the XML declaration's is still a processing instruction. "<?xml" itself is returned whatever follows;
// telling "<?xml-stylesheet" from the declaration is the caller's.
#pragma once

#include <cstdint>

#include "xml/engine/keyword_trie.h"
#include "xml/input/input_state.h"
#include "xml/input/reader.h"

struct XmlParser;

// Status: 0 with *token set; end of data (ZEB_END_OF_DATA, not final) when the chunk ends inside a keyword: the
// characters matched stay in the input's keyword buffer and the next call continues the match;
// PX_MARKUP_MALFORMED for "<!-" not followed by "-" and for a '<' markup start cut by white space (line and column
// then name the offending character); a reader or pool error. At the final end of the input a match in
// progress ends as if a character that continues no keyword followed, so no character is lost: a keyword
// reached is the token; a keyword only begun, a cut tail included ("ye", "<![CD"), gives everything back as
// token 0 (a blank as 133; "<!-" is PX_MARKUP_MALFORMED at the end position; "<?x" is "<?"); end of data comes back
// only when nothing was consumed.
uint32_t nextToken(XmlParser* parser, uint32_t* token) noexcept;

// Gives the last token returned back to the input, so that the next nextToken returns it again. Tokens 0
// and 133 consumed nothing and give nothing back. 0; PX_UNREAD_MISMATCH when `token` is not the last token
// returned (or it was given back already); a pool error from pushBackChar.
uint32_t unreadToken(XmlParser* parser, uint32_t token) noexcept;

// Records the token for unreadToken and puts the matcher at rest.
inline void finishToken(InputState* s, uint32_t token, uint32_t length) noexcept {
  s->tokenLength = length;
  s->lastToken = token;
  s->keywordCount = 0;
  s->trieState = TRIE_ROOT;
  s->tailIndex = 0;
  s->token = 0;
  s->sawNonBlank = 0;
}

// Most markup is a tag: "<" or "</" before an ASCII letter or '_' continues no keyword, so in a UTF-8 or UTF-16
// chunk with nothing pending its token is known from the bytes. True with the token consumed and recorded as
// nextToken would (the letter left unread); false with nothing consumed, for nextToken to decide, also while a
// match that a chunk cut is in progress.
inline bool readTagToken(InputState* s, uint32_t* tokenOut) noexcept {
  if (s->pushbackCount != 0 || s->partialCount != 0 || s->keywordCapacity < 2 || s->keywordCount != 0 ||
      s->tailIndex != 0) {
    return false;
  }
  const uint8_t* d = s->data;
  uint32_t width = 1;    // bytes a character
  uint32_t ascii = 0;    // in UTF-16, the byte of a unit that holds an ASCII character (the other one is 0)
  if (s->nextChar != &readUtf8) {
    if (s->nextChar != &readUtf16Le && s->nextChar != &readUtf16Be) return false;
    width = 2;
    ascii = s->nextChar == &readUtf16Be ? 1 : 0;
  }
  if (s->remaining < 3 * width) return false;
  // Character i when it is ASCII, else some value above it.
  auto at = [&](uint32_t i) -> uint32_t {
    if (width == 1) return d[i];
    return d[2 * i + 1 - ascii] == 0 ? d[2 * i + ascii] : 0x100;
  };
  if (at(0) != '<') return false;
  uint32_t length = at(1) == '/' ? 2 : 1;
  uint32_t next = at(length);
  if ((next | 0x20) - 'a' >= 26 && next != '_') return false;
  s->keywordChars[0] = '<';
  s->keywordChars[1] = '/';   // read only for "</"
  s->data += length * width;
  s->remaining -= length * width;
  s->column += length;
  s->afterCR = 0;
  uint32_t token = length == 2 ? TOKEN_END_TAG : TOKEN_START_TAG;
  finishToken(s, token, length);
  *tokenOut = token;
  return true;
}
