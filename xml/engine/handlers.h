// The construct handlers of the scanner: attribute values, comments, processing instructions, references.
// Owns: readAttributeValue, readComment, readProcessingInstruction, readReference,
// releaseProcessingTarget. Reading the opening keyword, pushing the frame and dispatching a resumed frame
// are the scanner's; the text buffer and appendChar are the input layer's (xml/input/reader.h).
//
// Contract shared by all four: the scanner has pushed a TokenFrame for the construct (its opening keyword
// already consumed; for a reference the '&' is still unread) and calls the handler with that frame on top.
// The handler keeps its position in the frame's `step`, so it may be called again after every character.
// It returns
//   0            the construct is complete and its frame popped;
//   end of data  (low part ZEB_END_OF_DATA) the chunk ended inside it; its frame (or, for an attribute value, the frame
//                of a reference cut inside it) stays on top and the next call continues;
//   an error     the frame stays on the stack for reset or destroy;
//   a callback's non-zero result, unchanged (also recorded in parser->callbackStatus, xml/engine/scan_text.h).
// At the final chunk a cut construct is an error, never end of data (see each routine). Text is gathered in
// the parser's text buffer, which is empty when a construct begins; nothing points into the caller's chunk.
#pragma once

#include <cstdint>

struct XmlParser;

// Frame token 131, pushed by the start tag after '=' with `attribute` the record being filled. White space
// before the opening quote goes to onWhitespace. The value has every white-space character turned into one
// blank and its references replaced; gathered text is moved into the parser's value scratch whenever the
// chunk ends, and into the record once, when the value completes (finishAttributeValue), so a value cut into
// many pieces stays linear. PX_QUOTE_EXPECTED no quote, or a different character, where the value
// must open; PX_LT_IN_ATTRIBUTE '<' in the value; PX_TAG_END_EXPECTED the final input ends inside (including before the
// quote); a reference's own error. On completion the start tag continues with its white-space skip.
uint32_t readAttributeValue(XmlParser* parser) noexcept;

// Frame token "<!--". `prolog` selects the event: onPrologComment before the document element, onComment in
// content and after it; the scanner passes the same value on every call for one comment. Text is gathered
// only when that callback exists. PX_DOUBLE_HYPHEN_IN_COMMENT for "--" not followed by '>'; PX_COMMENT_UNTERMINATED the
// final input ends inside.
uint32_t readComment(XmlParser* parser, bool prolog) noexcept;

// Frame token "<?", or "<?xml" when the scanner saw a name character right after it (a target such as
// "xml-stylesheet": its "xml" is given back first and the frame becomes "<?"). `prolog` selects
// onPrologProcessingInstruction or onProcessingInstruction as for readComment. The target is read with
// readName into the parser's scratch target buffer and kept until the event has been delivered; white space
// after it goes to onWhitespace (before the document element too). PX_PI_TARGET_PREFIX a target with a prefix
// (PARSE_NAMESPACES); PX_XML_DECL_MISPLACED a target that is "xml" in any case ("XML", "xmL": XML keeps the name for
// its declaration; "xml-stylesheet" and "xmlfoo" are ordinary targets); PX_PI_MALFORMED the final input ends
// inside the target; PX_NAME_EXPECTED no target name; PX_PI_UNTERMINATED the final input ends after the target.
uint32_t readProcessingInstruction(XmlParser* parser, bool prolog) noexcept;

// Frame token 132, step 0, with '&' the next character. The replacement character is appended to the text
// buffer (in an attribute value it becomes part of the value, in content part of the character data).
// Entities: the five predefined names, matched exactly through the keyword trie; any other name ZEB_UNSUPPORTED
// (no entity declarations are supported); an empty name or a character that is neither a name character nor
// ';' PX_ENTITY_REF_MALFORMED. Character references: a value of 0, above U+10FFFF (checked at every digit, so nothing
// wraps) or without a digit, or a character that is neither a digit of the base nor ';', PX_CHAR_REF_MALFORMED; a value
// XML does not allow (a surrogate, U+FFFE, a control) the reader's ZEB_CHARACTER_NOT_ALLOWED. A reference cut by the
// final end of input is malformed: PX_CHAR_REF_MALFORMED after "&#" or "&#x", otherwise PX_ENTITY_REF_MALFORMED.
uint32_t readReference(XmlParser* parser) noexcept;

// Frees the processing-instruction target still held after a failed instruction; for reset and destroy.
void releaseProcessingTarget(XmlParser* parser) noexcept;
