// The content constructs of the scanner: start tags, end tags, CDATA sections and character data.
// Owns: readStartTag, readEndTag, readCdataSection, readCharacterData and their step values. The driver that
// dispatches them is scanner.cpp; the element records and their end-of-tag work are xml/engine/tree.h.
#include "frame/text.h"
#include "xml/engine/handlers.h"
#include "xml/engine/keyword_trie.h"
#include "xml/engine/names.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/scan_text.h"
#include "xml/engine/scanner.h"
#include "xml/engine/strict.h"
#include "xml/engine/token_frame.h"
#include "xml/engine/tokenizer.h"
#include "xml/engine/tree.h"
#include "xml/input/char_class.h"
#include "xml/input/input_state.h"
#include "xml/input/read_char.h"
#include "xml/input/reader.h"
#include "zeb/status.h"

namespace {

// Start-tag steps (token "<"); the element being built is parser->pendingElement.
constexpr uint32_t TAG_NAME = 0;         // the element name (a cut name waits in the text buffer); → TAG_SPACE
constexpr uint32_t TAG_SPACE = 7;        // white space to onWhitespace; → TAG_ATTRIBUTE
constexpr uint32_t TAG_ATTRIBUTE = 8;    // an attribute name (→ TAG_EQUALS), or '>' (→ TAG_END), or '/'
                                         // (→ TAG_EMPTY)
constexpr uint32_t TAG_EQUALS = 9;       // white space, then '='; → TAG_VALUE
constexpr uint32_t TAG_VALUE = 10;       // pushes the value's frame (token 131) and runs its handler; the tag
                                         // itself is back at TAG_SPACE when the value completes
constexpr uint32_t TAG_EMPTY = 11;       // after '/': '>' must follow; → TAG_END
constexpr uint32_t TAG_END = 33;         // namespaces, tree, onStartElement, and for "/>" the element's end;
                                         // popped

// End-tag steps (token "</").
constexpr uint32_t END_NAME = 0;         // the name, which must be the open element's; → END_SPACE
constexpr uint32_t END_SPACE = 7;        // white space to onWhitespace, then '>'; the element ends, popped

// CDATA steps (token "<![CDATA[").
constexpr uint32_t CDATA_TEXT = 0;       // text up to a ']'; → CDATA_BRACKET
constexpr uint32_t CDATA_BRACKET = 5;    // after ']': another → CDATA_BRACKETS, else both were text → CDATA_TEXT
constexpr uint32_t CDATA_BRACKETS = 6;   // after "]]": '>' → CDATA_END; ']' keeps one ']' as text and stays;
                                         // anything else was text → CDATA_TEXT
constexpr uint32_t CDATA_END = 33;       // "]]>" read: onCharacters with flag 1, popped

// Character-data steps (frame token 133): the "]]>" detector. A reference resets it, so "]]&gt;" is text.
constexpr uint32_t TEXT_PLAIN = 0;       // no ']' just before; ']' → TEXT_BRACKET
constexpr uint32_t TEXT_BRACKET = 5;     // after one ']'; ']' → TEXT_BRACKETS, anything else → TEXT_PLAIN
constexpr uint32_t TEXT_BRACKETS = 6;    // after "]]" (or more): '>' is "]]>" in text, ']' stays

// With PARSE_BOUNDED_MEMORY, character data and CDATA content go to onCharacters whenever this much has gathered
// (a run that one chunk hands over at once may add more before the check), so that a text of any length costs
// about this much buffer.
constexpr uint32_t TEXT_PIECE_BOUND = 32 * 1024;

bool inPieces(const XmlParser* parser) noexcept { return (parser->flags & PARSE_BOUNDED_MEMORY) != 0; }

uint32_t readOne(XmlParser* parser, uint32_t* ch) noexcept {
  uint32_t charClass = 0;
  return readChar(parser, ch, &charClass);
}

uint32_t append(XmlParser* parser, uint32_t ch) noexcept { return parser->input->appendChar(parser, ch); }

// Hands what has gathered to onCharacters as one piece once it reaches the bound; 0 or the callback's stop.
uint32_t deliverFullPiece(XmlParser* parser, CharactersFn onCharacters, uint32_t isCdata) noexcept {
  if (parser->textLength < TEXT_PIECE_BOUND) return 0;
  uint32_t length = parser->textLength;
  parser->textLength = 0;
  return stopByCallback(parser, onCharacters(parser->userData, parser->textBuffer, length, isCdata));
}

// The content of a CDATA section up to a ']' (consumed, not gathered), in pieces of the bound: readUntil's
// contract otherwise.
uint32_t readCdataPieces(XmlParser* parser, CharactersFn onCharacters) noexcept {
  for (;;) {
    uint32_t ch = 0;
    uint32_t status = readOne(parser, &ch);
    if (status != 0) return status;
    if (ch == CH_BRACKET) return 0;
    status = append(parser, ch);
    if (status == 0) status = deliverFullPiece(parser, onCharacters, 1);
    if (status != 0) return status;
  }
}

// The start tag is complete: the element joins the tree and is announced; an empty-element tag ends at once.
uint32_t endOfStartTag(XmlParser* parser) noexcept {
  uint32_t status = finishStartTag(parser);
  if (status != 0) return status;
  ElementRecord* element = parser->currentElement;
  auto onStart = callbackAs<DOC_START_ELEMENT>(parser->documentCallbacks);
  if (onStart != nullptr) {
    status = onStart(parser->userData, element->namespaceName, element->namespaceNameLength, element->localName,
                     element->localNameLength, element->isEmpty, element == parser->rootElement ? 1 : 0,
                     element->attributeCount, element->attributeCount, element->attributes);
    if (status != 0) return stopByCallback(parser, status);
  }
  if (element->isEmpty != 0) {
    // endElement fails only for want of a current element, which there is: a failure is onEndElement's.
    status = endElement(parser);
    if (status != 0) return stopByCallback(parser, status);
    if (parser->currentElement == nullptr) parser->phase = PHASE_EPILOG;
  }
  return popTokenFrame(parser);
}

// The name of an end tag that lies whole in a UTF-8 chunk in ASCII, compared where it lies with the open element's
// stored name (one byte a character in the UTF-8 form, a 16-bit unit in the wide one) instead of being gathered
// first: true when it is that name, followed in the chunk by ASCII that is no name character, and was consumed
// (the character after it not yet read). False with nothing consumed otherwise, and readName decides.
bool consumeOpenName(XmlParser* parser, const ElementRecord* element) noexcept {
  InputState* s = parser->input;
  if (s->nextChar != &readUtf8 || s->pushbackCount != 0 || s->partialCount != 0 || s->afterCR != 0 ||
      parser->textLength != 0 || element->localNameLength == 0) {
    return false;
  }
  uint32_t unit = 0;
  if (s->appendChar == &appendUtf8Char) {
    unit = 1;
  } else if (s->appendChar == &appendWideChar) {
    unit = 2;
  } else {
    return false;
  }
  const uint8_t* in = s->data;
  uint32_t left = s->remaining;
  uint32_t at = 0;
  // Whether the next stored characters of `name` come next in the chunk, all ASCII; `at` moves past them.
  auto match = [&](const char* name, uint32_t length) {
    if (length % unit != 0 || length / unit >= left - at) return false;
    uint32_t count = length / unit;
    const auto* stored = reinterpret_cast<const uint8_t*>(name);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t byte = in[at + i];
      if (byte >= 0x80) return false;
      bool same = unit == 1 ? stored[i] == byte : stored[2 * i] == 0 && stored[2 * i + 1] == byte;
      if (!same) return false;
    }
    at += count;
    return true;
  };
  if (element->prefix != nullptr) {
    if (!match(element->prefix, element->prefixLength) || in[at] != static_cast<uint8_t>(':')) return false;
    ++at;
  }
  // match leaves at least one byte after the name: the one that must end it.
  if (!match(element->localName, element->localNameLength)) return false;
  uint8_t after = in[at];
  if (after >= 0x80 || (AsciiClassTable[after] & CC_NAME) != 0) return false;
  // Name characters are printable ASCII: each one column, no line end.
  s->data += at;
  s->remaining -= at;
  s->column += at;
  return true;
}

}  // namespace

uint32_t cutAtFinalEnd(const XmlParser* parser, uint32_t status, uint32_t error) noexcept {
  return isEndOfData(status) && parser->input->final != 0 && parser->callbackStatus == 0 ? error : status;
}

uint32_t readStartTag(XmlParser* parser, TokenFrame* frame) noexcept {
  for (;;) {
    uint32_t status = 0;
    uint32_t ch = 0;
    const char* local = nullptr;   // into the text buffer (readName): copied by beginElement or addAttribute
    const char* prefix = nullptr;
    uint32_t localLength = 0;
    uint32_t prefixLength = 0;
    switch (frame->step) {
      case TAG_NAME:
        status = readName(parser, &local, &localLength, &prefix, &prefixLength);
        if (status != 0) return cutAtFinalEnd(parser, status, PX_NAME_UNTERMINATED);
        status = beginElement(parser, prefix, prefixLength, local, localLength);
        if (status != 0) return status;
        frame->step = TAG_SPACE;
        break;
      case TAG_SPACE:
        if (isStrict(parser)) {
          // After the element name a name character cannot come next (the name would have taken it): one
          // straight after a value begins an attribute without the white space that must separate the two.
          uint32_t charClass = 0;
          status = lookForSpace(parser, frame, &ch, &charClass);
          if (status != 0) return cutAtFinalEnd(parser, status, PX_TAG_END_EXPECTED);
          if (frame->charValue == SPACE_MISSING && (charClass & CC_NAME) != 0) return PX_ATTRIBUTE_SPACE_MISSING;
        }
        status = skipAndDeliver(parser);
        if (status != 0) return cutAtFinalEnd(parser, status, PX_TAG_END_EXPECTED);
        frame->charValue = SPACE_UNSEEN;
        frame->step = TAG_ATTRIBUTE;
        break;
      case TAG_ATTRIBUTE: {
        bool started = parser->textLength != 0;   // a name cut by the previous chunk waits in the buffer
        // The tag's end, seen first: no name to try.
        uint32_t next = started ? NO_PEEK : peekChar(parser->input);
        if (next == CH_GT || next == CH_SLASH) {
          status = readOne(parser, &ch);
          if (status != 0) return status;
          frame->step = ch == CH_GT ? TAG_END : TAG_EMPTY;
          break;
        }
        status = readName(parser, &local, &localLength, &prefix, &prefixLength);
        if (statusIs(status, PX_NAME_EXPECTED)) {
          status = readOne(parser, &ch);   // the character readName gave back
          if (status != 0) return status;
          if (ch == CH_GT) {
            frame->step = TAG_END;
          } else if (ch == CH_SLASH) {
            frame->step = TAG_EMPTY;
          } else {
            status = pushBackChar(parser, ch);
            return status != 0 ? status : PX_NAME_EXPECTED;
          }
          break;
        }
        if (status != 0) {
          started = started || parser->textLength != 0;
          return cutAtFinalEnd(parser, status, started ? PX_NAME_UNTERMINATED : PX_TAG_END_EXPECTED);
        }
        status = addAttribute(parser, prefix, prefixLength, local, localLength, &frame->attribute);
        if (status != 0) return status;
        frame->step = TAG_EQUALS;
        break;
      }
      case TAG_EQUALS:
        status = skipAndDeliver(parser);
        if (status == 0) status = readOne(parser, &ch);
        if (status != 0) return cutAtFinalEnd(parser, status, PX_TAG_END_EXPECTED);
        if (ch != CH_EQUALS) {
          status = pushBackChar(parser, ch);
          return status != 0 ? status : PX_EQUALS_EXPECTED;
        }
        frame->step = TAG_VALUE;
        break;
      case TAG_VALUE: {
        AttributeRecord* attribute = frame->attribute;
        status = pushTokenFrame(parser, TOKEN_ATTRIBUTE_VALUE);
        if (status != 0) return status;
        frame->step = TAG_SPACE;
        parser->tokenFrames->attribute = attribute;
        // 0: the value's frame is popped and the driver dispatches this tag again, at TAG_SPACE.
        return readAttributeValue(parser);
      }
      case TAG_EMPTY:
        status = readOne(parser, &ch);
        if (status != 0) return cutAtFinalEnd(parser, status, PX_TAG_END_EXPECTED);
        if (ch != CH_GT) {
          status = pushBackChar(parser, ch);
          return status != 0 ? status : PX_TAG_END_EXPECTED;
        }
        parser->pendingElement->isEmpty = 1;
        frame->step = TAG_END;
        break;
      case TAG_END:
        return endOfStartTag(parser);
      default:
        return PX_MARKUP_MALFORMED;
    }
  }
}

uint32_t readEndTag(XmlParser* parser, TokenFrame* frame) noexcept {
  ElementRecord* element = parser->currentElement;
  if (element == nullptr) return PX_END_TAG_MISMATCH;
  for (;;) {
    uint32_t status = 0;
    switch (frame->step) {
      case END_NAME: {
        if (consumeOpenName(parser, element)) {
          frame->step = END_SPACE;
          break;
        }
        const char* local = nullptr;
        const char* prefix = nullptr;
        uint32_t localLength = 0;
        uint32_t prefixLength = 0;
        status = readName(parser, &local, &localLength, &prefix, &prefixLength);
        if (status != 0) return cutAtFinalEnd(parser, status, PX_NAME_UNTERMINATED);
        // Compared where readName left it, so an end tag copies nothing. Without namespaces both prefixes are
        // null: the whole name is the local name.
        bool same = textEqual(prefix, prefixLength, element->prefix, element->prefixLength) &&
                    textEqual(local, localLength, element->localName, element->localNameLength);
        if (!same) return PX_END_TAG_MISMATCH;
        frame->step = END_SPACE;
        break;
      }
      case END_SPACE: {
        uint32_t ch = 0;
        status = skipAndDeliver(parser);
        if (status == 0) status = readOne(parser, &ch);
        if (status != 0) return cutAtFinalEnd(parser, status, PX_TAG_END_EXPECTED);
        if (ch != CH_GT) {
          status = pushBackChar(parser, ch);
          return status != 0 ? status : PX_TAG_END_EXPECTED;
        }
        status = endElement(parser);   // a failure is onEndElement's: the element is open
        if (status != 0) return stopByCallback(parser, status);
        if (parser->currentElement == nullptr) parser->phase = PHASE_EPILOG;
        return popTokenFrame(parser);
      }
      default:
        return PX_TAG_END_EXPECTED;
    }
  }
}

uint32_t readCdataSection(XmlParser* parser, TokenFrame* frame) noexcept {
  auto onCharacters = callbackAs<DOC_CHARACTERS>(parser->documentCallbacks);
  bool gather = onCharacters != nullptr && parser->phase == PHASE_CONTENT;
  for (;;) {
    uint32_t status = 0;
    uint32_t ch = 0;
    switch (frame->step) {
      case CDATA_TEXT:
        status = gather && inPieces(parser) ? readCdataPieces(parser, onCharacters)
                                            : readUntil(parser, CH_BRACKET, gather);
        if (status == 0) frame->step = CDATA_BRACKET;
        break;
      case CDATA_BRACKET:
        status = readOne(parser, &ch);
        if (status != 0) break;
        if (ch == CH_BRACKET) {
          frame->step = CDATA_BRACKETS;
          break;
        }
        if (gather) {
          status = append(parser, CH_BRACKET);
          if (status == 0) status = append(parser, ch);
        }
        frame->step = CDATA_TEXT;
        break;
      case CDATA_BRACKETS:
        status = readOne(parser, &ch);
        if (status != 0) break;
        if (ch == CH_GT) {
          frame->step = CDATA_END;
        } else if (ch == CH_BRACKET) {
          if (gather) status = append(parser, CH_BRACKET);
        } else {
          if (gather) {
            status = append(parser, CH_BRACKET);
            if (status == 0) status = append(parser, CH_BRACKET);
            if (status == 0) status = append(parser, ch);
          }
          frame->step = CDATA_TEXT;
        }
        break;
      case CDATA_END: {
        uint32_t length = parser->textLength;
        parser->textLength = 0;
        if (gather && length > 0) {
          status = onCharacters(parser->userData, parser->textBuffer, length, 1);
          if (status != 0) return stopByCallback(parser, status);
        }
        return popTokenFrame(parser);
      }
      default:
        return PX_CDATA_UNTERMINATED;
    }
    if (status != 0) return cutAtFinalEnd(parser, status, PX_CDATA_UNTERMINATED);
  }
}

uint32_t readCharacterData(XmlParser* parser, TokenFrame* frame, bool fresh) noexcept {
  auto onCharacters = callbackAs<DOC_CHARACTERS>(parser->documentCallbacks);
  bool gather = onCharacters != nullptr;
  uint32_t status = 0;
  if (fresh) {
    // The token belongs to the text: give it back, and mark the frame so that a later dispatch (after a
    // reference, or in the next chunk) continues the same text instead of giving back again.
    status = unreadToken(parser, frame->token);
    if (status != 0) return status;
    frame->token = TOKEN_NO_KEYWORD;
  }
  bool consumed = !fresh;
  bool pieces = gather && inPieces(parser);
  auto deliver = [&]() -> uint32_t {
    uint32_t length = parser->textLength;
    parser->textLength = 0;
    if (!gather || length == 0) return 0;
    return stopByCallback(parser, onCharacters(parser->userData, parser->textBuffer, length, 0));
  };
  for (;;) {
    // Ordinary characters in bulk; what the detector or the markup needs comes one at a time below.
    static constexpr RunStops TEXT_STOPS = runStops(CH_LT, CH_AMP, CH_BRACKET, CH_GT);
    uint32_t run = 0;
    status = readRun(parser, TEXT_STOPS, ~0u, gather ? RUN_APPEND : RUN_SKIP, &run);
    if (status != 0) return status;
    if (run != 0) {
      consumed = true;
      frame->step = TEXT_PLAIN;
    }
    // What one character at a time gathered (below) is checked here too, on the next turn.
    if (pieces) {
      status = deliverFullPiece(parser, onCharacters, 0);
      if (status != 0) return status;
    }
    // Markup after text, seen without reading it: the tokenizer reads it next.
    if (consumed && peekChar(parser->input) == CH_LT) {
      status = deliver();
      if (status != 0) return status;
      return popTokenFrame(parser);
    }
    uint32_t ch = 0;
    status = readOne(parser, &ch);
    if (status != 0) {
      if (cutAtFinalEnd(parser, status, 0) == 0) {
        uint32_t delivered = deliver();
        if (delivered != 0) return delivered;
      }
      return status;   // end of data keeps the frame (and its text) for the next chunk
    }
    switch (ch) {
      case CH_LT:
        status = pushBackChar(parser, ch);
        if (status != 0) return status;
        // Markup the content does not know ("<!DOCTYPE", "<!x", "<=") comes back here at once: refuse it
        // rather than hand the same token round again.
        if (!consumed) return PX_MARKUP_MALFORMED;
        status = deliver();
        if (status != 0) return status;
        return popTokenFrame(parser);
      case CH_AMP:
        status = pushBackChar(parser, ch);
        if (status == 0) status = pushTokenFrame(parser, TOKEN_REFERENCE);
        if (status != 0) return status;
        frame->step = TEXT_PLAIN;
        // 0: the reference's frame is popped and the driver dispatches this text again.
        return readReference(parser);
      case CH_BRACKET:
        frame->step = frame->step == TEXT_PLAIN ? TEXT_BRACKET : TEXT_BRACKETS;
        break;
      case CH_GT:
        if (frame->step == TEXT_BRACKETS) return PX_CDATA_END_IN_TEXT;
        frame->step = TEXT_PLAIN;
        break;
      default:
        frame->step = TEXT_PLAIN;
        break;
    }
    consumed = true;
    if (gather) {
      status = append(parser, ch);
      if (status != 0) return status;
    }
  }
}
