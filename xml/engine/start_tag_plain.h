// A start tag read in one pass, straight from the chunk (start_tag_plain.cpp), for readStartTag of
// scanner_tags.cpp.
//
// A start tag in a UTF-8, UTF-16 or single-byte chunk with nothing pending in the reader is read straight from
// the chunk as far as it goes plainly: ASCII names, white space of blanks, TABs and line ends, values of printable
// ASCII, TABs and LFs that the chunk holds up to their closing quote (other inputs than UTF-8 through a copy of
// their ASCII characters). Each name and each value goes to the tree once, in the parser's
// text form (names in the wide and single-byte forms through the text buffer first), without a character being
// read one at a time. Whatever is less plain (a reference, a character above ASCII, a CR in a value, the end of
// the chunk, anything that is an error) is left to the steps of readStartTag, from the last point between
// attributes the one pass reached; so the tag reads exactly as it would character by character. Only without
// onWhitespace: white space inside a tag is delivered through the text buffer.
#pragma once

#include <cstdint>

struct XmlParser;
struct TokenFrame;

// What readPlainStartTag leaves for the steps of readStartTag.
constexpr uint32_t PLAIN_TAG_UNREAD = 0;   // nothing consumed: the element name is still to read
constexpr uint32_t PLAIN_TAG_OPEN = 1;     // the element has begun; the reader stands after its name or a value
constexpr uint32_t PLAIN_TAG_CLOSED = 2;   // '>' or "/>" consumed (isEmpty set for the latter): the tag's end work
                                           // remains

// The one pass over a start tag whose token was just read (nothing gathered). *status is 0, or a failure of
// beginElement or addAttributeWithValue, or ZEB_NO_MEMORY, which ends the tag where the outcome says it stands.
uint32_t readPlainStartTag(XmlParser* parser, TokenFrame* frame, uint32_t* status) noexcept;

// The one pass again after a value the steps read (the element begun, the reader right after the value's closing
// quote): PLAIN_TAG_OPEN (nothing consumed, or stopped after a later value) or PLAIN_TAG_CLOSED, *status as above.
uint32_t readPlainAttributes(XmlParser* parser, TokenFrame* frame, uint32_t* status) noexcept;
