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
