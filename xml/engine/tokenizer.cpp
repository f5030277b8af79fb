// The keyword tokenizer over the constant trie: nextToken and unreadToken.
// Owns: the matcher's walk, what a match consumes and gives back, and the token returned for non-matches.
//
// Invariants: between tokens the matcher of the current input is at rest (root, no tail, count 0, token 0,
// sawNonBlank 0). keywordChars[0..keywordCount) are exactly the characters consumed by the match in
// progress; after a token they stay in the buffer (count back to 0) so that unreadToken can give the
// token's tokenLength characters back. Characters are given back last first, so the input reads as before.
#include "xml/engine/tokenizer.h"

#include "common/shared_state.h"
#include "frame/grow.h"
#include "xml/engine/keyword_trie.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "xml/input/char_class.h"
#include "xml/input/input_state.h"
#include "xml/input/read_char.h"
#include "xml/input/reader.h"

namespace {

static_assert(KEYWORD_ROOT == static_cast<int32_t>(TRIE_ROOT));

constexpr uint32_t PI_OPENER_LENGTH = 2;   // "<?"

inline bool isBlank(uint32_t ch) noexcept { return ch == 0x20 || ch == 0x09 || ch == 0x0A || ch == 0x0D; }

// What a match cut by an error leaves for unreadToken: the characters consumed, none for 0 and 133.
uint32_t consumedLength(const InputState* s) noexcept {
  return s->token == TOKEN_NONE || s->token == TOKEN_NO_KEYWORD ? 0 : s->keywordCount;
}

// Stands for the character after the match when there is none: the final end of the input. It is no code
// point, so it continues no keyword, is no blank and is never given back.
constexpr uint32_t END_OF_INPUT = UINT32_MAX;

// Gives back `ch` (unless END_OF_INPUT), then the consumed characters from the last down to index `keep`
// (exclusive).
uint32_t giveBack(XmlParser* parser, InputState* s, uint32_t ch, uint32_t keep) noexcept {
  uint32_t status = ch == END_OF_INPUT ? 0 : pushBackChar(parser, ch);
  for (uint32_t i = s->keywordCount; status == 0 && i > keep; --i) {
    status = pushBackChar(parser, s->keywordChars[i - 1]);
  }
  return status;
}

// Keeps one entry free beyond the next character.
uint32_t ensureKeywordRoom(XmlParser* parser, InputState* s) noexcept {
  return growArray(pxmlHost(), parser->shared->pool, &s->keywordChars, &s->keywordCapacity,
                   uint64_t{s->keywordCount} + 2, INPUT_KEYWORD_CAPACITY);
}

// A malformed markup start: everything is given back and the position names the offending character.
uint32_t malformedMarkup(XmlParser* parser, InputState* s, uint32_t ch, uint32_t line, uint32_t column) noexcept {
  uint32_t status = giveBack(parser, s, ch, 0);
  finishToken(s, TOKEN_NONE, 0);
  if (status != 0) return status;
  s->line = line;
  s->column = column;
  return PX_MARKUP_MALFORMED;
}

// The match is over: `ch` is the character that did not fit, at (line, column); `consumed` says whether it was
// read (or only looked at, and so needs no giving back).
uint32_t matchOver(XmlParser* parser, InputState* s, uint32_t ch, bool consumed, uint32_t line, uint32_t column,
                   uint32_t* tokenOut) noexcept {
  uint32_t token = s->token;
  uint32_t length = 0;
  uint32_t status;
  uint32_t back = consumed ? ch : END_OF_INPUT;   // what giveBack returns to the input besides the match
  if ((token == TOKEN_NONE && s->sawNonBlank == 0) || token == TOKEN_BLANK) {
    // Nothing that starts a keyword, or a blank: consume nothing, so text keeps its first character.
    status = giveBack(parser, s, back, 0);
    token = TOKEN_NO_KEYWORD;
  } else if (token == TOKEN_NONE) {
    if (s->keywordCount > PI_OPENER_LENGTH && s->keywordChars[0] == CH_LT && s->keywordChars[1] == CH_QUESTION) {
      // "<?x", "<?xm" not followed by the rest of "<?xml": a processing instruction after all.
      status = giveBack(parser, s, back, PI_OPENER_LENGTH);
      token = TOKEN_PI;
      length = PI_OPENER_LENGTH;
    } else {
      if (s->keywordChars[0] == CH_LT && isBlank(ch)) return malformedMarkup(parser, s, back, line, column);
      status = giveBack(parser, s, back, 0);
    }
  } else {
    status = giveBack(parser, s, back, s->keywordCount);
    length = s->keywordCount;
  }
  finishToken(s, token, length);
  if (status != 0) return status;
  *tokenOut = token;
  return 0;
}

// The final end of the input with characters consumed: the match ends as if a character that continues no
// keyword had been read at (line, column), so every consumed character that is not the token's is read again.
// A tail not yet matched to its end is a mismatch, as for any other character.
uint32_t matchAtFinalEnd(XmlParser* parser, InputState* s, uint32_t line, uint32_t column,
                         uint32_t* tokenOut) noexcept {
  if (s->tailIndex != 0 && KeywordTail[s->tailIndex] != 0) {
    if (s->token == TOKEN_COMMENT) return malformedMarkup(parser, s, END_OF_INPUT, line, column);
    s->token = TOKEN_NONE;
  }
  return matchOver(parser, s, END_OF_INPUT, false, line, column, tokenOut);
}

}  // namespace

uint32_t nextToken(XmlParser* parser, uint32_t* tokenOut) noexcept {
  InputState* s = parser->input;
  // A new match (not one resumed after end of data) makes the previous token impossible to give back:
  // its characters in the keyword buffer are about to be overwritten.
  if (s->keywordCount == 0 && s->tailIndex == 0) {
    s->lastToken = 0;
    s->tokenLength = 0;
    if (readTagToken(s, tokenOut)) return 0;
  }
  for (;;) {
    uint32_t status = ensureKeywordRoom(parser, s);
    if (status != 0) {
      finishToken(s, s->token, consumedLength(s));
      return status;
    }
    // The reader's position is that of the next character: the one about to be read.
    uint32_t line = s->line;
    uint32_t column = s->column;
    // A character that ends the match is looked at, not read and given back: text after markup, the name
    // after "<", and every first character of text keep their place in the input. (An LF is read: giving it
    // back moves the column, which positions reported from here show.)
    uint32_t peeked = peekChar(s);
    if (peeked != NO_PEEK && peeked != 0x0A) {
      if (s->tailIndex == 0) {
        int64_t i = int64_t{KeywordTrie[s->trieState].base} + peeked;
        if (i >= int64_t{KEYWORD_TRIE_SIZE} || KeywordTrie[i].check != static_cast<int32_t>(s->trieState)) {
          return matchOver(parser, s, peeked, false, line, column, tokenOut);
        }
      } else if (KeywordTail[s->tailIndex] == 0) {
        return matchOver(parser, s, peeked, false, line, column, tokenOut);
      }
    }
    uint32_t ch = 0;
    uint32_t charClass = 0;
    status = readChar(parser, &ch, &charClass);
    if (status != 0) {
      // A chunk that ends inside a keyword keeps the match for the next call on this input.
      if (isEndOfData(status) && s->final == 0) return status;
      // At the final end nothing more can confirm or refute the match: settle it with what was consumed.
      if (isEndOfData(status) && s->keywordCount != 0) return matchAtFinalEnd(parser, s, line, column, tokenOut);
      finishToken(s, s->token, consumedLength(s));
      return status;
    }
    if (s->tailIndex == 0) {
      int64_t i = int64_t{KeywordTrie[s->trieState].base} + ch;
      if (i >= int64_t{KEYWORD_TRIE_SIZE} || KeywordTrie[i].check != static_cast<int32_t>(s->trieState)) {
        return matchOver(parser, s, ch, true, line, column, tokenOut);
      }
      const TrieRecord& node = KeywordTrie[i];
      if (node.base < 0) s->tailIndex = static_cast<uint32_t>(-node.base);
      s->token = static_cast<uint32_t>(node.token);
      s->trieState = static_cast<uint32_t>(i);
    } else {
      uint32_t entry = KeywordTail[s->tailIndex];
      if (entry == 0) return matchOver(parser, s, ch, true, line, column, tokenOut);
      if (entry != ch) {
        // "<!-" must go on with "-": anything else is no comment and no other markup either.
        if (s->token == TOKEN_COMMENT) return malformedMarkup(parser, s, ch, line, column);
        s->token = TOKEN_NONE;
        return matchOver(parser, s, ch, true, line, column, tokenOut);
      }
      ++s->tailIndex;
    }
    if (!isBlank(ch)) s->sawNonBlank = 1;
    s->keywordChars[s->keywordCount++] = ch;
  }
}

uint32_t unreadToken(XmlParser* parser, uint32_t token) noexcept {
  InputState* s = parser->input;
  if ((token == TOKEN_NONE || token == TOKEN_NO_KEYWORD) && token == s->lastToken) {
    s->lastToken = 0;
    return 0;
  }
  if (token != s->lastToken || (token != TOKEN_NONE && s->tokenLength == 0)) return PX_UNREAD_MISMATCH;
  s->lastToken = 0;
  while (s->tokenLength > 0) {
    uint32_t status = pushBackChar(parser, s->keywordChars[s->tokenLength - 1]);
    if (status != 0) return status;
    --s->tokenLength;
  }
  return 0;
}
