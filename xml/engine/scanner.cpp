// The scanner's driver: chunks in, one dispatch of the top token frame per step, the three phases, the XML
// declaration, white space outside the document element and the end of the document.
// Owns: parseChunk, the declaration's step values and the phase tables. The content constructs are
// scanner_tags.cpp; contracts in xml/engine/scanner.h.
//
// Text outside the document element and markup the phase does not know: the tokenizer hands such input back
// unconsumed, so the construct that would take it makes no progress. Each such place refuses it instead:
// text or a reference before the document element, a CDATA section there, and markup such as "<!DOCTYPE"
// inside it ("<!x", "<=") give PX_MARKUP_MALFORMED (the character where markup must start cannot start it), except
// that with PARSE_STRICT text, a reference or a CDATA section before it is PX_TEXT_BEFORE_ROOT; text after
// the document element gives PX_MARKUP_AFTER_ROOT like any other markup there.
//
// The final end of the input inside the XML declaration gives PX_DECL_END_EXPECTED (its "?>" never came); inside
// "<?xml" still undecided between declaration and instruction after the document element began, PX_XML_DECL_MISPLACED.
#include "xml/engine/scanner.h"

#include "common/shared_state.h"
#include "frame/text.h"
#include "xml/engine/handlers.h"
#include "xml/engine/keyword_trie.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "xml/engine/scan_text.h"
#include "xml/engine/strict.h"
#include "xml/engine/token_frame.h"
#include "xml/engine/tokenizer.h"
#include "xml/input/char_class.h"
#include "xml/input/input_state.h"
#include "xml/input/read_char.h"
#include "xml/input/reader.h"
#include "zeb/host.h"
#include "zeb/status.h"

namespace {

// XML declaration steps (token "<?xml"). Every skip is skipAndDeliver; a step that skips and then reads a
// keyword and was cut inside the keyword does not skip again (skipThenToken).
constexpr uint32_t DECL_START = 0;            // white space after "<?xml"; → DECL_VERSION
constexpr uint32_t DECL_PEEK = 1;             // set when the token is read: a name character right after
                                              // "<?xml" makes it a processing instruction ("xml-stylesheet");
                                              // else → DECL_START (prolog) or PX_XML_DECL_MISPLACED
constexpr uint32_t DECL_CLOSE = 7;            // white space, then "?>"; → DECL_END
constexpr uint32_t DECL_VERSION = 13;         // "version"; → DECL_VERSION_EQUALS
constexpr uint32_t DECL_VERSION_EQUALS = 14;  // white space, "="; → DECL_VERSION_VALUE
constexpr uint32_t DECL_VERSION_VALUE = 15;   // quoted "1.0" (the quote first, after white space); → DECL_AFTER_VERSION
constexpr uint32_t DECL_AFTER_VERSION = 16;   // white space, then "encoding" (→ DECL_ENCODING_EQUALS),
                                              // "standalone" (→ DECL_STANDALONE_EQUALS) or "?>" (→ DECL_END)
constexpr uint32_t DECL_ENCODING_VALUE = 17;  // the quoted name, handed to switchEncoding; → DECL_AFTER_ENCODING
constexpr uint32_t DECL_ENCODING_EQUALS = 18; // white space, "="; → DECL_ENCODING_VALUE
constexpr uint32_t DECL_AFTER_ENCODING = 19;  // white space, then "standalone" or "?>"
constexpr uint32_t DECL_STANDALONE_EQUALS = 20;  // white space, "="; → DECL_STANDALONE_VALUE
constexpr uint32_t DECL_STANDALONE_VALUE = 21;   // the opening quote, then "yes" or "no"; → DECL_STANDALONE_QUOTE
constexpr uint32_t DECL_STANDALONE_QUOTE = 22;   // the closing quote, the opening one's twin; → DECL_CLOSE
constexpr uint32_t DECL_END = 33;             // onXmlDecl with the encoding in use; popped

// White space outside the document element (frame token 133 in prolog and epilog) has no steps: it is
// skipped and delivered until a character that is no white space, then the frame is popped.

uint32_t readOne(XmlParser* parser, uint32_t* ch, uint32_t* charClass) noexcept {
  return readChar(parser, ch, charClass);
}

// The opening quote of a declaration value, after white space; kept in the frame so that it is read once.
uint32_t openQuote(XmlParser* parser, TokenFrame* frame) noexcept {
  if (frame->quote != 0) return 0;
  uint32_t status = skipAndDeliver(parser);
  uint32_t ch = 0;
  uint32_t charClass = 0;
  if (status == 0) status = readOne(parser, &ch, &charClass);
  if (status != 0) return status;
  if (ch != CH_QUOTATION && ch != CH_APOSTROPHE) {
    status = pushBackChar(parser, ch);
    return status != 0 ? status : PX_QUOTE_EXPECTED;
  }
  frame->quote = ch;
  return 0;
}

// An encoding name is an ASCII letter, then letters, digits, '.', '_' and '-'; anything else (a blank
// before the name, say) is no name the host should be asked about.
bool fitsEncodingName(uint32_t ch, bool first) noexcept {
  bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
  if (first) return letter;
  return letter || (ch >= '0' && ch <= '9') || ch == '.' || ch == '_' || ch == '-';
}

// A declaration value into the text buffer, up to its closing quote. Neither a version nor an encoding name
// holds a quote, so the other quote character is a closing quote that differs from the opening one. With
// `encodingName` every character must fit an encoding name (ZEB_UNKNOWN_ENCODING_NAME, the host's answer to an unknown
// name, otherwise).
uint32_t readDeclValue(XmlParser* parser, TokenFrame* frame, bool encodingName) noexcept {
  for (;;) {
    uint32_t ch = 0;
    uint32_t charClass = 0;
    uint32_t status = readOne(parser, &ch, &charClass);
    if (status != 0) return status;
    if (ch == frame->quote) {
      return encodingName && parser->textLength == 0 ? ZEB_UNKNOWN_ENCODING_NAME : 0;
    }
    if (ch == CH_QUOTATION || ch == CH_APOSTROPHE) {
      // Placed at that quote, taken last (no line end).
      placeBefore(parser->input, 1, &parser->errorLine, &parser->errorColumn);
      return PX_QUOTE_EXPECTED;
    }
    if (encodingName && !fitsEncodingName(ch, parser->textLength == 0)) return ZEB_UNKNOWN_ENCODING_NAME;
    status = parser->input->appendChar(parser, ch);
    if (status != 0) return status;
  }
}

// White space and then '=' (steps 14, 18, 20).
uint32_t readEquals(XmlParser* parser) noexcept {
  uint32_t status = skipAndDeliver(parser);
  uint32_t ch = 0;
  uint32_t charClass = 0;
  if (status == 0) status = readOne(parser, &ch, &charClass);
  if (status != 0) return status;
  if (ch == CH_EQUALS) return 0;
  status = pushBackChar(parser, ch);
  return status != 0 ? status : PX_EQUALS_EXPECTED;
}

// White space and then a keyword. When the previous call ended inside the keyword (or right after it, before
// the character that confirms it), the skip is over: white space now read belongs after the keyword.
uint32_t skipThenToken(XmlParser* parser, uint32_t* token) noexcept {
  const InputState* s = parser->input;
  bool matching = s->keywordCount != 0 || s->tailIndex != 0 || s->trieState != TRIE_ROOT;
  uint32_t status = matching ? 0 : skipAndDeliver(parser);
  return status != 0 ? status : nextToken(parser, token);
}

// Replaces `*block` (of `*size` bytes) by a pool copy of `length` bytes of `text`.
uint32_t keepCopy(XmlParser* parser, char** block, uint32_t* size, const char* text, uint32_t length) noexcept {
  MemoryPool* pool = parser->shared->pool;
  char* copy = nullptr;
  if (length != 0) {
    copy = static_cast<char*>(pool->allocate(pool, length, 0));
    if (copy == nullptr) return ZEB_NO_MEMORY;
    for (uint32_t i = 0; i < length; ++i) copy[i] = text[i];
  }
  if (*block != nullptr) pool->release(pool, *block, *size, 0);
  *block = copy;
  *size = length;
  return 0;
}

uint32_t reportXmlDecl(XmlParser* parser) noexcept {
  auto onXmlDecl = callbackAs<DOC_XML_DECL>(parser->documentCallbacks);
  uint32_t status = 0;
  if (onXmlDecl != nullptr) {
    status = keepEncodingName(parser, parser->input);   // the encoding in use now, after any switch
    if (status != 0) return status;
    const InputState* s = parser->input;
    status = onXmlDecl(parser->userData, parser->versionText, parser->versionLength, s->declaredEncoding,
                       s->declaredEncodingLength, parser->standalone, parser->standaloneLength, s->encodingName,
                       s->encodingNameLength);
    if (status != 0) return stopByCallback(parser, status);
  }
  return popTokenFrame(parser);
}

uint32_t readXmlDecl(XmlParser* parser, TokenFrame* frame) noexcept {
  for (;;) {
    uint32_t status = 0;
    uint32_t token = 0;
    switch (frame->step) {
      case DECL_START:
        status = skipAndDeliver(parser);
        if (status == 0) frame->step = DECL_VERSION;
        break;
      case DECL_VERSION:
        status = nextToken(parser, &token);
        if (status != 0) break;
        if (token != TOKEN_VERSION) return PX_DECL_UNEXPECTED_WORD;
        frame->step = DECL_VERSION_EQUALS;
        break;
      case DECL_VERSION_EQUALS:
        status = readEquals(parser);
        if (status == 0) frame->step = DECL_VERSION_VALUE;
        break;
      case DECL_VERSION_VALUE:
        status = openQuote(parser, frame);
        if (status == 0) status = readDeclValue(parser, frame, false);
        if (status != 0) break;
        if (!textEqual(parser->textBuffer, parser->textLength, parser->versionText, parser->versionLength)) {
          return PX_VERSION_NOT_1_0;
        }
        frame->quote = 0;
        parser->textLength = 0;
        frame->step = DECL_AFTER_VERSION;
        break;
      case DECL_AFTER_VERSION:
      case DECL_AFTER_ENCODING:
        if (isStrict(parser)) {
          // A word straight after the closing quote lacks the white space that separates the pseudo-attributes.
          uint32_t ch = 0;
          uint32_t charClass = 0;
          status = lookForSpace(parser, frame, &ch, &charClass);
          if (status != 0) break;
          if (frame->charValue == SPACE_MISSING && (charClass & CC_NAME) != 0) return PX_DECL_SPACE_MISSING;
        }
        status = skipThenToken(parser, &token);
        if (status != 0) break;
        frame->charValue = SPACE_UNSEEN;
        if (token == TOKEN_PI_END) {
          frame->step = DECL_END;
        } else if (token == TOKEN_STANDALONE) {
          frame->step = DECL_STANDALONE_EQUALS;
        } else if (token == TOKEN_ENCODING && frame->step == DECL_AFTER_VERSION) {
          frame->step = DECL_ENCODING_EQUALS;
        } else {
          return PX_DECL_UNEXPECTED_WORD;
        }
        break;
      case DECL_ENCODING_EQUALS:
        status = readEquals(parser);
        if (status == 0) frame->step = DECL_ENCODING_VALUE;
        break;
      case DECL_ENCODING_VALUE: {
        status = openQuote(parser, frame);
        if (status == 0) status = readDeclValue(parser, frame, true);
        if (status != 0) break;
        InputState* s = parser->input;
        if (parser->documentCallbacks[DOC_XML_DECL] != nullptr) {
          status = keepCopy(parser, &s->declaredEncoding, &s->declaredEncodingLength, parser->textBuffer,
                            parser->textLength);
          if (status != 0) return status;
        }
        // As collected: switchEncoding converts a wide name itself, once.
        status = switchEncoding(parser, parser->textBuffer, parser->textLength);
        if (status != 0) return status;
        frame->quote = 0;
        parser->textLength = 0;
        frame->step = DECL_AFTER_ENCODING;
        break;
      }
      case DECL_STANDALONE_EQUALS:
        status = readEquals(parser);
        if (status == 0) frame->step = DECL_STANDALONE_VALUE;
        break;
      case DECL_STANDALONE_VALUE: {
        status = openQuote(parser, frame);
        if (status == 0) status = nextToken(parser, &token);
        if (status != 0) break;
        if (token != TOKEN_YES && token != TOKEN_NO) return PX_STANDALONE_VALUE;
        const CountedText& value =
            token == TOKEN_YES ? constantOf(parser, SC_YES, WC_YES) : constantOf(parser, SC_NO, WC_NO);
        parser->standalone = value.text;
        parser->standaloneLength = value.length;
        parser->standaloneYes = token == TOKEN_YES ? 1 : 0;
        frame->step = DECL_STANDALONE_QUOTE;
        break;
      }
      case DECL_STANDALONE_QUOTE: {
        uint32_t ch = 0;
        uint32_t charClass = 0;
        status = readOne(parser, &ch, &charClass);
        if (status != 0) break;
        if (ch != frame->quote) {
          status = pushBackChar(parser, ch);
          return status != 0 ? status : PX_QUOTE_EXPECTED;
        }
        frame->quote = 0;
        frame->step = DECL_CLOSE;
        break;
      }
      case DECL_CLOSE:
        status = skipThenToken(parser, &token);
        if (status != 0) break;
        if (token != TOKEN_PI_END) return PX_DECL_END_EXPECTED;
        frame->step = DECL_END;
        break;
      case DECL_END:
        return reportXmlDecl(parser);
      default:
        return PX_DECL_END_EXPECTED;
    }
    if (status != 0) return cutAtFinalEnd(parser, status, PX_DECL_END_EXPECTED);
  }
}

// Token "<?xml" at DECL_PEEK: a name character after it makes the construct a processing instruction (the
// handler gives "xml" back and reads the whole target); otherwise it is the declaration, which only the
// prolog accepts.
uint32_t readXmlDeclOrInstruction(XmlParser* parser, TokenFrame* frame, bool prolog) noexcept {
  if (frame->step == DECL_PEEK) {
    uint32_t ch = 0;
    uint32_t charClass = 0;
    uint32_t status = readOne(parser, &ch, &charClass);
    if (status != 0) return cutAtFinalEnd(parser, status, prolog ? PX_DECL_END_EXPECTED : PX_XML_DECL_MISPLACED);
    status = pushBackChar(parser, ch);
    if (status != 0) return status;
    if ((charClass & CC_NAME) != 0) {
      frame->step = 0;   // the instruction's first step: its target
      return readProcessingInstruction(parser, prolog);
    }
    if (!prolog) return PX_XML_DECL_MISPLACED;
    if (isStrict(parser) && !isFirstDeclaration(parser)) return PX_XML_DECL_NOT_FIRST;
    frame->step = DECL_START;
  }
  return readXmlDecl(parser, frame);
}

// White space outside the document element: delivered as far as it goes, also when the chunk ends inside it.
// What follows must be markup; anything else would come back here without progress.
uint32_t readOutsideWhitespace(XmlParser* parser, bool prolog) noexcept {
  PrologWhitespaceFn onPrologWhitespace = prolog ? callbackAs<PROLOG_WHITESPACE>(parser->prologCallbacks) : nullptr;
  WhitespaceFn onWhitespace = prolog ? nullptr : callbackAs<DOC_WHITESPACE>(parser->documentCallbacks);
  bool gather = onPrologWhitespace != nullptr || onWhitespace != nullptr;
  uint32_t status = skipWhitespace(parser, gather);
  if (gather && parser->textLength != 0 && (status == 0 || isEndOfData(status))) {
    uint32_t length = parser->textLength;
    parser->textLength = 0;
    uint32_t result = onPrologWhitespace != nullptr
                          ? onPrologWhitespace(parser->userData, parser->textBuffer, length)
                          : onWhitespace(parser->userData, parser->textBuffer, length, 0);
    if (result != 0) return stopByCallback(parser, result);
  }
  if (status != 0) return status;
  uint32_t ch = 0;
  uint32_t charClass = 0;
  status = readOne(parser, &ch, &charClass);   // the skip gave it back
  if (status == 0) status = pushBackChar(parser, ch);
  if (status != 0) return status;
  if (ch != CH_LT && !prolog) return PX_MARKUP_AFTER_ROOT;
  if (ch != CH_LT) return isStrict(parser) ? PX_TEXT_BEFORE_ROOT : PX_MARKUP_MALFORMED;
  return popTokenFrame(parser);
}

uint32_t dispatchProlog(XmlParser* parser, TokenFrame* frame, bool fresh) noexcept {
  switch (frame->token) {
    case TOKEN_XML_DECL:
      if (fresh) frame->step = DECL_PEEK;
      return readXmlDeclOrInstruction(parser, frame, true);
    case TOKEN_COMMENT:
      return readComment(parser, true);
    case TOKEN_PI:
      return readProcessingInstruction(parser, true);
    case TOKEN_NO_KEYWORD:
      return readOutsideWhitespace(parser, true);
    case TOKEN_DOCTYPE: {
      // Refused as unsupported; the message kind tells it from an undefined entity.
      uint32_t status = hostCall<0, 144>(pxmlHost(), ZEB_UNSUPPORTED, PX_MESSAGE_DOCTYPE, 0u,
                                         static_cast<const MessageArg*>(nullptr));
      return status != 0 ? status : ZEB_UNSUPPORTED;
    }
    default: {
      // The document element (or whatever stands in its place) begins: content reads the token again.
      uint32_t status = unreadToken(parser, frame->token);
      if (status == 0) status = popTokenFrame(parser);
      if (status == 0) parser->phase = PHASE_CONTENT;
      return status;
    }
  }
}

uint32_t dispatchContent(XmlParser* parser, TokenFrame* frame, bool fresh) noexcept {
  switch (frame->token) {
    case TOKEN_START_TAG:
      if (fresh) {
        // The reader stands at the element's name: where a namespace fault found at the tag's end points.
        parser->tagLine = parser->input->line;
        parser->tagColumn = parser->input->column;
      }
      return readStartTag(parser, frame);
    case TOKEN_END_TAG:
      return readEndTag(parser, frame);
    case TOKEN_CDATA:
      // Before the document element a CDATA section is text where only markup may stand.
      if (parser->currentElement == nullptr) return isStrict(parser) ? PX_TEXT_BEFORE_ROOT : PX_MARKUP_MALFORMED;
      return readCdataSection(parser, frame);
    case TOKEN_COMMENT:
      return readComment(parser, false);
    case TOKEN_PI:
      return readProcessingInstruction(parser, false);
    case TOKEN_ATTRIBUTE_VALUE:
      return readAttributeValue(parser);
    case TOKEN_REFERENCE:
      return readReference(parser);
    case TOKEN_XML_DECL:
      if (fresh) frame->step = DECL_PEEK;
      return readXmlDeclOrInstruction(parser, frame, false);
    default:
      // Text before the document element: the prolog handed over a token that starts no construct.
      if (parser->currentElement == nullptr) {
        return isStrict(parser) && !beginsMarkup(frame->token) ? PX_TEXT_BEFORE_ROOT : PX_MARKUP_MALFORMED;
      }
      return readCharacterData(parser, frame, fresh);
  }
}

uint32_t dispatchEpilog(XmlParser* parser, TokenFrame* frame, bool fresh) noexcept {
  switch (frame->token) {
    case TOKEN_COMMENT:
      if (fresh) parser->textLength = 0;
      return readComment(parser, false);
    case TOKEN_PI:
      if (fresh) parser->textLength = 0;
      return readProcessingInstruction(parser, false);
    case TOKEN_NO_KEYWORD:
      return readOutsideWhitespace(parser, false);
    case TOKEN_XML_DECL:
      if (fresh) {
        parser->textLength = 0;
        frame->step = DECL_PEEK;
      }
      return readXmlDeclOrInstruction(parser, frame, false);
    default: {
      uint32_t status = unreadToken(parser, frame->token);
      if (status == 0) status = popTokenFrame(parser);
      parser->textLength = 0;
      return status != 0 ? status : PX_MARKUP_AFTER_ROOT;
    }
  }
}

// Inside the document element a character that is neither '<', '&' nor ']' starts character data whatever
// keyword it may begin: seen, it is the token that starts no keyword (as the tokenizer would settle it), with
// nothing consumed, so that the text is read in runs from its first character. That holds for an LF too (the
// indentation between tags mostly starts with one): it is only seen here, never given back, so its column
// stays right. 0 with the token, or end of data when the tokenizer must decide.
uint32_t contentTextToken(XmlParser* parser, uint32_t* token) noexcept {
  InputState* s = parser->input;
  if (s->keywordCount != 0 || s->tailIndex != 0) return ZEB_END_OF_DATA;   // a match cut by the chunk goes on
  uint32_t next = peekChar(s);
  if (next == NO_PEEK || next == '<' || next == '&' || next == ']') return ZEB_END_OF_DATA;
  s->lastToken = TOKEN_NO_KEYWORD;   // what unreadToken gives back: nothing
  s->tokenLength = 0;
  *token = TOKEN_NO_KEYWORD;
  return 0;
}

// One step of the driver: the top frame, given its token first when it waits for one, dispatched once.
uint32_t scanStep(XmlParser* parser) noexcept {
  TokenFrame* frame = parser->tokenFrames;
  if (frame == nullptr) return ZEB_BAD_ARGUMENT;   // no base frame: the parser was never initialised
  bool fresh = false;
  if (frame->token == 0) {
    bool content = parser->phase == PHASE_CONTENT;
    // An end tag or text that the chunk holds whole is read where it lies, with no frame.
    uint32_t status = 0;
    if (content && readContentInPlace(parser, &status)) return status;
    uint32_t token = 0;
    bool tagToken = content && parser->freeTokenFrames != nullptr && readTagToken(parser->input, &token);
    if (tagToken && token == TOKEN_START_TAG) {
      // A start tag needs its frame only where the one pass leaves it: the frame comes in then.
      parser->tagLine = parser->input->line;
      parser->tagColumn = parser->input->column;
      return readUnframedStartTag(parser);
    }
    status = pushTokenFrame(parser, 0);
    if (status != 0) return status;
    frame = parser->tokenFrames;
    if (!tagToken) {
      status = !content                               ? ZEB_END_OF_DATA
               : readTagToken(parser->input, &token) ? 0
                                                      : contentTextToken(parser, &token);
    }
    if (status != 0) status = nextToken(parser, &token);
    if (status != 0) {
      popTokenFrame(parser);   // a keyword cut by the chunk waits in the input's matcher, not in the frame
      return status;
    }
    frame->token = token;
    fresh = true;
  }
  switch (parser->phase) {
    case PHASE_PROLOG:
      return dispatchProlog(parser, frame, fresh);
    case PHASE_CONTENT:
      return dispatchContent(parser, frame, fresh);
    default:
      return dispatchEpilog(parser, frame, fresh);
  }
}

uint32_t stop(XmlParser* parser, uint32_t status) noexcept {
  parser->stopped = 1;
  parser->stoppedStatus = status;
  return status;
}

}  // namespace

uint32_t parseChunk(XmlParser* parser, const uint8_t* data, uint32_t length, uint32_t isFinal) noexcept {
  if (parser == nullptr) return PX_NOT_LIVE;
  if (parser->stopped != 0) return parser->stoppedStatus;
  if (parser->input == nullptr) return ZEB_BAD_ARGUMENT;
  // A fault's place is one its site finds in this call: a name check before it may have left one.
  parser->errorLine = 0;
  uint32_t status = feedChunk(parser, data, length, isFinal);
  while (status == 0) status = scanStep(parser);
  // Only the reader's own end of data means "chunk used up"; a callback's result stops the parse whatever it is.
  if (!isEndOfData(status) || parser->callbackStatus != 0) return stop(parser, status);
  const InputState* s = parser->input;
  if (s->final == 0) return status;
  status = isStrict(parser) && s->previous == nullptr ? checkDocumentEnded(parser) : 0;
  if (status != 0) return stop(parser, status);
  auto onEndDocument = callbackAs<DOC_END_DOCUMENT>(parser->documentCallbacks);
  if (s->previous == nullptr && onEndDocument != nullptr) {
    status = stopByCallback(parser, onEndDocument(parser->userData));
  }
  return stop(parser, status);
}
