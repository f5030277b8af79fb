// The content constructs of the scanner: start tags, end tags, CDATA sections and character data.
// Owns: readStartTag, readEndTag, readCdataSection, readCharacterData and their step values. The driver that
// dispatches them is scanner.cpp; the element records and their end-of-tag work are xml/engine/tree.h.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/codepages.h"
#include "frame/text.h"
#include "xml/engine/handlers.h"
#include "xml/engine/keyword_trie.h"
#include "xml/engine/names.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/scan_text.h"
#include "xml/engine/scanner.h"
#include "xml/engine/start_tag_plain.h"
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
constexpr uint32_t TAG_AFTER_VALUE = 12; // a value read by its frame has completed: the one pass goes on where it
                                         // can (→ TAG_END), else TAG_SPACE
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

// The content of a CDATA section up to a ']' (consumed, not gathered), appended when `gather` is set: readUntil's
// contract, with the characters between taken in runs.
uint32_t readCdataText(XmlParser* parser, bool gather) noexcept {
  static constexpr RunStops CDATA_STOPS = runStops(CH_BRACKET);
  for (;;) {
    uint32_t run = 0;
    uint32_t status = readRun(parser, CDATA_STOPS, ~0u, gather ? RUN_APPEND : RUN_SKIP, &run);
    uint32_t ch = 0;
    if (status == 0) status = readOne(parser, &ch);
    if (status != 0) return status;
    if (ch == CH_BRACKET) return 0;
    if (gather) {
      status = append(parser, ch);
      if (status != 0) return status;
    }
  }
}

// The start tag is complete: the element joins the tree and is announced; an empty-element tag ends at once.
// The tag's frame, if it has one, stays.
uint32_t announceStartTag(XmlParser* parser) noexcept {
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
  return 0;
}

uint32_t endOfStartTag(XmlParser* parser) noexcept {
  uint32_t status = announceStartTag(parser);
  return status != 0 ? status : popTokenFrame(parser);
}

// Where a name that readName has just reported begins: the reader stands right after it, and it holds no line end.
// Its characters are counted in the text form it was reported in (bytes of a single-byte session, UTF-8 lead
// bytes, 16-bit units that are no trailing surrogate), its colon being one more.
void nameStart(const XmlParser* parser, const char* prefix, uint32_t prefixLength, uint32_t localLength,
               uint32_t* line, uint32_t* column) noexcept {
  // readName reports the prefix and the local part side by side from the start of the text buffer.
  const auto* text = reinterpret_cast<const uint8_t*>(parser->textBuffer);
  uint32_t length = prefixLength + localLength;
  uint32_t characters = prefix != nullptr ? 1 : 0;
  if ((parser->flags & PARSE_WIDE_TEXT) != 0) {
    for (uint32_t i = 0; i + 1 < length; i += 2) characters += (text[i] & 0xFC) != 0xDC ? 1 : 0;
  } else if (parser->byteTable == nullptr) {
    for (uint32_t i = 0; i < length; ++i) characters += (text[i] & 0xC0) != 0x80 ? 1 : 0;
  } else {
    characters += length;
  }
  const InputState* s = parser->input;
  *line = s->line;
  *column = s->column > characters ? s->column - characters : 1;
}

// The stored-name unit of the text form names can be compared in place in: 1 for the UTF-8 form, 2 for the wide
// one, 0 for any other.
uint32_t inPlaceUnit(const InputState* s) noexcept {
  return s->appendChar == &appendUtf8Char ? 1 : s->appendChar == &appendWideChar ? 2 : 0;
}

// Whether `count` bytes at a and b are the same (loads that overlap rather than a loop over the last bytes); when
// they are, *high holds the top bits of all of them, ORed.
inline bool sameBytes(const uint8_t* a, const uint8_t* b, uint32_t count, uint64_t* high) noexcept {
  uint64_t bits = 0;
  if (count >= 8) {
    uint64_t x = 0;
    uint64_t y = 0;
    for (uint32_t i = 0; i + 8 < count; i += 8) {
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return false;
      bits |= y;
    }
    std::memcpy(&x, a + count - 8, 8);
    std::memcpy(&y, b + count - 8, 8);
    if (x != y) return false;
    bits |= y;
  } else if (count >= 4) {
    uint32_t x0 = 0;
    uint32_t y0 = 0;
    uint32_t x1 = 0;
    uint32_t y1 = 0;
    std::memcpy(&x0, a, 4);
    std::memcpy(&y0, b, 4);
    std::memcpy(&x1, a + count - 4, 4);
    std::memcpy(&y1, b + count - 4, 4);
    if (x0 != y0 || x1 != y1) return false;
    bits = y0 | y1;
  } else if (count != 0) {
    uint32_t middle = count / 2;
    if (a[0] != b[0] || a[middle] != b[middle] || a[count - 1] != b[count - 1]) return false;
    bits = b[0] | b[middle] | b[count - 1];
  }
  *high = bits & 0x8080808080808080u;
  return true;
}

// Whether `count` bytes at `a` are ASCII and the same characters as the `count` 16-bit big-endian units at `b`
// (a zero byte, then the byte); eight at a time, the last eight overlapping the ones before.
inline bool sameAsWide(const uint8_t* a, const uint8_t* b, uint32_t count) noexcept {
  uint32_t i = 0;
#if defined(__SSE2__)
  if (count >= 8) {
    const __m128i zero = _mm_setzero_si128();
    auto same = [&](uint32_t at) {
      __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + at));
      __m128i units = _mm_unpacklo_epi8(zero, bytes);
      __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * at));
      return _mm_movemask_epi8(bytes) == 0 && _mm_movemask_epi8(_mm_cmpeq_epi8(units, stored)) == 0xFFFF;
    };
    for (; i + 8 < count; i += 8) {
      if (!same(i)) return false;
    }
    return same(count - 8);
  }
#endif
  for (; i < count; ++i) {
    if (a[i] >= 0x80 || b[2 * i] != 0 || b[2 * i + 1] != a[i]) return false;
  }
  return true;
}

// The characters of `count` bytes of UTF-8: one a byte that is no trailing byte.
inline uint32_t utf8Columns(const uint8_t* p, uint32_t count) noexcept {
  uint32_t columns = 0;
  for (uint32_t i = 0; i < count; ++i) columns += (p[i] & 0xC0) != 0x80 ? 1 : 0;
  return columns;
}

// Where the open element's stored name ends when it comes next in a UTF-8 chunk from offset `from` on, the byte
// after it in the chunk being ASCII that is no name character; 0 when it does not (or the chunk ends first).
// *columns: the characters the name spans. In the UTF-8 form equal bytes are the same characters (both are
// shortest forms, and the stored name was read as a name: no CR, nothing the reader folds); the wide form
// compares ASCII only (a 16-bit unit a character: a zero byte, then the byte).
uint32_t openNameEnd(const InputState* s, const ElementRecord* element, uint32_t from, uint32_t unit,
                     uint32_t* columns) noexcept {
  const uint8_t* in = s->data;
  uint32_t left = s->remaining;
  uint32_t at = from;
  uint32_t spanned = 0;
  // Whether the next stored characters of `name` come next in the chunk; `at` moves past them.
  auto match = [&](const char* name, uint32_t length) {
    const auto* stored = reinterpret_cast<const uint8_t*>(name);
    if (unit == 1) {
      uint64_t high = 0;
      if (length >= left - at || !sameBytes(in + at, stored, length, &high)) return false;
      spanned += high == 0 ? length : utf8Columns(stored, length);
      at += length;
      return true;
    }
    if (length % 2 != 0 || length / 2 >= left - at) return false;
    uint32_t count = length / 2;
    if (!sameAsWide(in + at, stored, count)) return false;
    spanned += count;
    at += count;
    return true;
  };
  if (element->prefix != nullptr) {
    if (!match(element->prefix, element->prefixLength) || in[at] != static_cast<uint8_t>(':')) return 0;
    ++at;
    ++spanned;
  }
  // match leaves at least one byte after the name: the one that must end it.
  if (!match(element->localName, element->localNameLength)) return 0;
  uint8_t after = in[at];
  if (after >= 0x80 || (AsciiClassTable[after] & CC_NAME) != 0) return 0;
  *columns = spanned;
  return at;
}

// A UTF-8 input with nothing the reader must decide first: no pushed-back character, partial sequence or
// pending CR, and the keyword matcher at rest.
bool plainUtf8(const InputState* s) noexcept {
  return s->nextChar == &readUtf8 && s->pushbackCount == 0 && s->partialCount == 0 && s->afterCR == 0 &&
         s->keywordCount == 0 && s->tailIndex == 0;
}

// The name of an end tag that lies whole in a UTF-8 chunk, compared where it lies with the open element's stored
// name (openNameEnd) instead of being gathered first: true when it is that name and was consumed (the character
// after it not yet read). False with nothing consumed otherwise, and readName decides.
bool consumeOpenName(XmlParser* parser, const ElementRecord* element) noexcept {
  InputState* s = parser->input;
  uint32_t unit = inPlaceUnit(s);
  if (!plainUtf8(s) || unit == 0 || parser->textLength != 0 || element->localNameLength == 0) return false;
  uint32_t columns = 0;
  uint32_t at = openNameEnd(s, element, 0, unit, &columns);
  if (at == 0) return false;
  // Name characters are no line ends.
  s->data += at;
  s->remaining -= at;
  s->column += columns;
  return true;
}

}  // namespace

uint32_t cutAtFinalEnd(const XmlParser* parser, uint32_t status, uint32_t error) noexcept {
  return isEndOfData(status) && parser->input->final != 0 && parser->callbackStatus == 0 ? error : status;
}

namespace {

// The element name read by the steps, and the element begun.
uint32_t readElementName(XmlParser* parser) noexcept {
  const char* local = nullptr;   // into the text buffer (readName): copied by beginElement
  const char* prefix = nullptr;
  uint32_t localLength = 0;
  uint32_t prefixLength = 0;
  uint32_t status = readName(parser, &local, &localLength, &prefix, &prefixLength);
  if (status != 0) return cutAtFinalEnd(parser, status, PX_NAME_UNTERMINATED);
  return beginElement(parser, prefix, prefixLength, local, localLength);
}

}  // namespace

uint32_t readUnframedStartTag(XmlParser* parser) noexcept {
  // Where the one pass leaves the tag, the frame comes in that the steps would have had all along (a free one:
  // the caller saw to it, so pushing cannot fail); readPlainTag writes nothing to a frame but its attribute.
  TokenFrame scratch{};
  uint32_t status = 0;
  uint32_t outcome = readPlainStartTag(parser, &scratch, &status);
  if (outcome == PLAIN_TAG_CLOSED) {
    status = announceStartTag(parser);
    if (status == 0) return 0;
  }
  uint32_t pushed = pushTokenFrame(parser, TOKEN_START_TAG);
  if (pushed != 0) return pushed;
  TokenFrame* frame = parser->tokenFrames;
  frame->attribute = scratch.attribute;
  if (outcome == PLAIN_TAG_CLOSED) {
    frame->step = TAG_END;
    return status;
  }
  if (outcome == PLAIN_TAG_UNREAD) {
    if (status == 0) status = readElementName(parser);
    if (status != 0) return status;
  }
  frame->step = TAG_SPACE;
  return status != 0 ? status : readStartTag(parser, frame);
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
        switch (readPlainStartTag(parser, frame, &status)) {
          case PLAIN_TAG_CLOSED:
            frame->step = TAG_END;
            return endOfStartTag(parser);
          case PLAIN_TAG_OPEN:
            frame->step = TAG_SPACE;
            if (status != 0) return status;
            continue;
          default:
            if (status != 0) return status;
            break;
        }
        status = readElementName(parser);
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
        uint32_t nameLine = 0;
        uint32_t nameColumn = 0;
        if (isStrict(parser)) nameStart(parser, prefix, prefixLength, localLength, &nameLine, &nameColumn);
        status = addAttribute(parser, prefix, prefixLength, local, localLength, &frame->attribute, nameLine,
                              nameColumn);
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
        frame->step = TAG_AFTER_VALUE;
        parser->tokenFrames->attribute = attribute;
        // 0: the value's frame is popped and the driver dispatches this tag again, at TAG_AFTER_VALUE.
        return readAttributeValue(parser);
      }
      case TAG_AFTER_VALUE:
        if (readPlainAttributes(parser, frame, &status) == PLAIN_TAG_CLOSED) {
          frame->step = TAG_END;
          return endOfStartTag(parser);
        }
        frame->step = TAG_SPACE;
        if (status != 0) return status;
        break;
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
        if (!same) {
          // Placed at the name, which the reader has passed.
          nameStart(parser, prefix, prefixLength, localLength, &parser->errorLine, &parser->errorColumn);
          return PX_END_TAG_MISMATCH;
        }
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

namespace {

// readContentInPlace for "</" (its checks made).
bool endTagInPlace(XmlParser* parser, InputState* s, uint32_t* statusOut) noexcept {
  const ElementRecord* element = parser->currentElement;
  uint32_t unit = inPlaceUnit(s);
  if (unit == 0 || element->localNameLength == 0) return false;
  uint32_t columns = 0;
  uint32_t at = openNameEnd(s, element, 2, unit, &columns);
  if (at == 0) return false;
  const uint8_t* p = s->data + at;
  const uint8_t* const end = s->data + s->remaining;
  uint32_t line = s->line;
  uint32_t column = s->column + 2 + columns;
  uint32_t lineEndColumn = s->lineEndColumn;
  if (*p != CH_GT) {
    // White space before the '>': skipped as skipWhitespace would, unless onWhitespace takes it.
    if (parser->documentCallbacks[DOC_WHITESPACE] != nullptr) return false;
    for (; p != end; ++p) {
      if (*p == CH_SPACE || *p == 0x09) {
        ++column;
      } else if (*p == CH_LF) {
        lineEndColumn = column;
        ++line;
        column = 1;
      } else {
        break;
      }
    }
    if (p == end || *p != CH_GT) return false;
  }
  ++p;
  s->remaining -= static_cast<uint32_t>(p - s->data);
  s->data = p;
  s->line = line;
  s->column = column + 1;
  s->lineEndColumn = lineEndColumn;
  s->lastToken = 0;   // as after the token "</": nothing to give back once the tag is read
  s->tokenLength = 0;
  uint32_t status = endElement(parser);   // a failure is onEndElement's: the element is open
  if (status == 0 && parser->currentElement == nullptr) parser->phase = PHASE_EPILOG;
  *statusOut = stopByCallback(parser, status);
  return true;
}

}  // namespace

uint32_t readCdataSection(XmlParser* parser, TokenFrame* frame) noexcept {
  auto onCharacters = callbackAs<DOC_CHARACTERS>(parser->documentCallbacks);
  bool gather = onCharacters != nullptr && parser->phase == PHASE_CONTENT;
  for (;;) {
    uint32_t status = 0;
    uint32_t ch = 0;
    switch (frame->step) {
      case CDATA_TEXT:
        status = gather && inPieces(parser) ? readCdataPieces(parser, onCharacters) : readCdataText(parser, gather);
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

namespace {

// readContentInPlace for text (its checks made).
bool textInPlace(XmlParser* parser, InputState* s, uint32_t* statusOut) noexcept {
  auto onCharacters = callbackAs<DOC_CHARACTERS>(parser->documentCallbacks);
  bool wide = s->appendChar == &appendWideChar;
  bool fromUtf8 = s->nextChar == &readUtf8;
  if (onCharacters != nullptr && !wide && s->appendChar != &appendUtf8Char) return false;
  TextInPlace text{};
  if (!(fromUtf8 ? measureTextInPlace(s, &text) : measureText16InPlace(s, &text))) return false;
  const uint8_t* start = s->data;
  auto length = static_cast<uint32_t>(text.end - start);
  // (In UTF-16 a byte of another character may look like either: such a text goes the frame's way too.)
  if (onCharacters != nullptr && inPieces(parser) && length >= TEXT_PIECE_BOUND &&
      (std::memchr(start, CH_BRACKET, length) != nullptr || std::memchr(start, CH_GT, length) != nullptr)) {
    return false;   // readCharacterData hands such a text over in pieces, one after a ']' or '>' past the bound
  }
  uint32_t delivered = length;
  // UTF-8 into the UTF-8 form goes out as it stands; every other pair is written into the text buffer first.
  bool copy = onCharacters != nullptr && (wide || !fromUtf8);
  if (copy) {
    // The text buffer grows as readRun grows it; a failure consumes nothing.
    uint64_t room = fromUtf8 ? uint64_t{length} * 2 : wide ? length : uint64_t{length} / 2 * 3;
    if (room >= parser->textCapacity) {
      uint32_t status = reserveTextBytes(parser, room);
      if (status != 0) {
        *statusOut = status;
        return true;
      }
    }
    auto* out = reinterpret_cast<uint8_t*>(parser->textBuffer);
    delivered = fromUtf8 ? widenTextInPlace(start, length, out)
                         : copyText16InPlace(start, length, s->nextChar == &readUtf16Be, wide, out);
  }
  s->data = text.end;
  s->remaining -= length;
  s->line = text.line;
  s->column = text.column;
  s->lineEndColumn = text.lineEndColumn;
  s->lastToken = 0;   // as after character data: its token given back, nothing to give back now
  s->tokenLength = 0;
  uint32_t status = 0;
  if (onCharacters != nullptr) {
    const char* from = copy ? parser->textBuffer : reinterpret_cast<const char*>(start);
    status = stopByCallback(parser, onCharacters(parser->userData, from, delivered, 0));
  }
  *statusOut = status;
  return true;
}

// endTagInPlace for a UTF-16 input: the open element's stored name compared unit by unit, in the wide form any
// name, in the UTF-8 form an ASCII one.
bool endTag16InPlace(XmlParser* parser, InputState* s, uint32_t* statusOut) noexcept {
  const ElementRecord* element = parser->currentElement;
  uint32_t unit = inPlaceUnit(s);
  if (unit == 0 || element->localNameLength == 0) return false;
  bool big = s->nextChar == &readUtf16Be;
  const uint8_t* in = s->data;
  uint32_t units = s->remaining / 2;
  auto unitOf = [&](uint32_t i) {
    return big ? (uint32_t{in[2 * i]} << 8) | in[2 * i + 1] : (uint32_t{in[2 * i + 1]} << 8) | in[2 * i];
  };
  uint32_t at = 2;        // units after "</"
  uint32_t columns = 2;
  // Whether the stored characters of `name` come next, with a unit after them; `at` moves past them.
  auto match = [&](const char* name, uint32_t length) {
    const auto* stored = reinterpret_cast<const uint8_t*>(name);
    uint32_t count = unit == 2 ? length / 2 : length;
    if ((unit == 2 && length % 2 != 0) || count >= units - at) return false;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t want = unit == 2 ? (uint32_t{stored[2 * i]} << 8) | stored[2 * i + 1] : stored[i];
      if ((unit == 1 && want >= 0x80) || unitOf(at + i) != want) return false;
      if (want < 0xDC00 || want > 0xDFFF) ++columns;   // a pair is one character
    }
    at += count;
    return true;
  };
  if (element->prefix != nullptr) {
    if (!match(element->prefix, element->prefixLength) || unitOf(at) != ':') return false;
    ++at;
    ++columns;
  }
  if (!match(element->localName, element->localNameLength)) return false;
  uint32_t after = unitOf(at);
  if (after >= 0x80 || (AsciiClassTable[after] & CC_NAME) != 0) return false;
  uint32_t line = s->line;
  uint32_t column = s->column + columns;
  uint32_t lineEndColumn = s->lineEndColumn;
  if (after != CH_GT) {
    if (parser->documentCallbacks[DOC_WHITESPACE] != nullptr) return false;
    for (; at < units; ++at) {
      uint32_t u = unitOf(at);
      if (u == CH_SPACE || u == 0x09) {
        ++column;
      } else if (u == CH_LF) {
        lineEndColumn = column;
        ++line;
        column = 1;
      } else {
        break;
      }
    }
    if (at == units || unitOf(at) != CH_GT) return false;
  }
  ++at;
  s->data += 2 * at;
  s->remaining -= 2 * at;
  s->line = line;
  s->column = column + 1;
  s->lineEndColumn = lineEndColumn;
  s->lastToken = 0;
  s->tokenLength = 0;
  uint32_t status = endElement(parser);   // a failure is onEndElement's: the element is open
  if (status == 0 && parser->currentElement == nullptr) parser->phase = PHASE_EPILOG;
  *statusOut = stopByCallback(parser, status);
  return true;
}

}  // namespace

bool readContentInPlace(XmlParser* parser, uint32_t* statusOut) noexcept {
  InputState* s = parser->input;
  if (s->remaining < 2) return false;   // neither an end tag nor text with the '<' after it
  const uint8_t* d = s->data;
  if (s->nextChar != &readUtf8) {
    bool big = s->nextChar == &readUtf16Be;
    if ((!big && s->nextChar != &readUtf16Le) || s->remaining < 4) return false;
    uint32_t first = big ? (uint32_t{d[0]} << 8) | d[1] : (uint32_t{d[1]} << 8) | d[0];
    uint32_t second = big ? (uint32_t{d[2]} << 8) | d[3] : (uint32_t{d[3]} << 8) | d[2];
    bool endTag = first == CH_LT;
    if (endTag ? second != CH_SLASH : first == CH_AMP || first == CH_BRACKET) return false;
    if (parser->currentElement == nullptr || parser->textLength != 0 || s->pushbackCount != 0 ||
        s->partialCount != 0 || s->afterCR != 0 || s->keywordCount != 0 || s->tailIndex != 0) {
      return false;
    }
    return endTag ? endTag16InPlace(parser, s, statusOut) : textInPlace(parser, s, statusOut);
  }
  bool endTag = d[0] == CH_LT;
  // Other markup, a reference and a ']' (the "]]>" detector) are for the frames.
  if (endTag ? d[1] != CH_SLASH : d[0] == CH_AMP || d[0] == CH_BRACKET) return false;
  if (parser->currentElement == nullptr || parser->textLength != 0 || !plainUtf8(s)) return false;
  return endTag ? endTagInPlace(parser, s, statusOut) : textInPlace(parser, s, statusOut);
}
