// The scanner: the body of the parse operation, a resumable state machine over the token-frame stack.
// Owns: parseChunk, the phases (PHASE_*), the XML declaration, white space outside the document element and the
// end of the document (scanner.cpp); start and end tags, CDATA sections and character data (scanner_tags.cpp,
// with the one pass over a plain start tag in start_tag_plain.cpp).
// The text primitives are xml/engine/scan_text.h, the construct handlers xml/engine/handlers.h, names and the
// element tree xml/engine/names.h and tree.h, the tokenizer xml/engine/tokenizer.h, the reader xml/input/reader.h.
//
// Each call consumes its chunk completely. A construct cut by the end of the chunk keeps its frame on top, with
// its step, and continues in the next call. One step of the driver dispatches the top frame once; every
// construct routine either consumes input, changes its step or pops its frame before it returns 0, so the
// driver never loops without progress.
#pragma once

#include <cstdint>

struct XmlParser;
struct TokenFrame;
struct AttributeRecord;

// Values of XmlParser::phase.
constexpr uint32_t PHASE_PROLOG = 0;    // before the document element
constexpr uint32_t PHASE_CONTENT = 4;   // from the first token that is no prolog construct
constexpr uint32_t PHASE_EPILOG = 5;    // after the document element has ended

// Slot 1 of the parser's table (the pull loop calls it once per chunk it reads). Returns
//   0             the final chunk has been consumed and onEndDocument (when set) returned 0; an element still
//                 open or a missing document element is not reported (with PARSE_STRICT they are, as
//                 PX_DOCUMENT_UNFINISHED and PX_NO_DOCUMENT_ELEMENT, and onEndDocument is not called);
//   end of data   (ZEB_END_OF_DATA) the chunk was consumed and more input is needed;
//   otherwise     an error status, or the non-zero result of a callback (whatever its low part).
// Once a parse returned anything but end of data, every later call returns that same status without reading,
// until reset (which must clear XmlParser::stopped, stoppedStatus and callbackStatus).
uint32_t parseChunk(XmlParser* parser, const uint8_t* data, uint32_t length, uint32_t isFinal) noexcept;

// The content constructs of scanner_tags.cpp, each called with its frame on top; `fresh` is true when the
// frame's token was read by this dispatch (so a character-data token can still be given back). Each returns
// 0 (complete or moved on; its frame popped when complete), end of data with the frame kept, or an error.
uint32_t readStartTag(XmlParser* parser, TokenFrame* frame) noexcept;

// A start tag whose token the base frame has just read, while a free frame waits on the free list: read without a
// frame as far as the one pass takes it (the common tag, whole in the chunk), and otherwise with the frame the
// tag would have had from its token on, in the step and state readStartTag would have left. What readStartTag
// gives. The caller has set XmlParser::tagLine and tagColumn.
uint32_t readUnframedStartTag(XmlParser* parser) noexcept;
uint32_t readEndTag(XmlParser* parser, TokenFrame* frame) noexcept;
uint32_t readCdataSection(XmlParser* parser, TokenFrame* frame) noexcept;
uint32_t readCharacterData(XmlParser* parser, TokenFrame* frame, bool fresh) noexcept;

// A content construct that lies whole in a UTF-8 or UTF-16 chunk, read where it lies and without a frame while
// the base frame waits for a token (scanner_tags.cpp): an end tag ("</", the open element's name, white space
// unless onWhitespace wants it, '>'), or character data up to the '<' after it (measureTextInPlace of
// xml/engine/scan_text.h), delivered straight from UTF-8 input in the UTF-8 form and gathered first otherwise.
// It gives what readEndTag and readCharacterData give for the same input: the same events with the same texts,
// the same position afterwards. True when it read the construct, with *status 0, a callback's stop, or the text
// buffer's growth status (nothing consumed then); false with nothing consumed and nothing called, and the
// construct is read through its frame as ever.
bool readContentInPlace(XmlParser* parser, uint32_t* status) noexcept;

// The reader's own end of data at the final chunk turned into `error`; any other status unchanged. A callback's
// result that merely looks like end of data (parser->callbackStatus set) is never turned.
uint32_t cutAtFinalEnd(const XmlParser* parser, uint32_t status, uint32_t error) noexcept;
