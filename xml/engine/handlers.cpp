// The attribute-value, comment and processing-instruction handlers of the scanner.
// Owns: readAttributeValue, readComment, readProcessingInstruction, releaseProcessingTarget and their step
// values. References are xml/engine/references.cpp; contracts in xml/engine/handlers.h.
#include "xml/engine/handlers.h"

#include "xml/engine/keyword_trie.h"
#include "xml/engine/names.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/scan_text.h"
#include "xml/engine/strict.h"
#include "xml/engine/token_frame.h"
#include "xml/engine/tree.h"
#include "xml/input/char_class.h"
#include "xml/input/input_state.h"
#include "xml/input/read_char.h"
#include "xml/input/reader.h"
#include "zeb/status.h"

namespace {

// Attribute value steps.
constexpr uint32_t VALUE_BEFORE_QUOTE = 0;   // waits for the opening quote, white space before it delivered
                                             // as the tag's; → VALUE_TEXT
constexpr uint32_t VALUE_TEXT = 2;           // reads the value up to `quote`, a reference frame pushed at
                                             // each '&'; → popped at the closing quote

// Comment steps (the numbers the scanner's tables use).
constexpr uint32_t COMMENT_START = 0;        // nothing read after "<!--"; → COMMENT_TEXT
constexpr uint32_t COMMENT_TEXT = 2;         // text up to a '-'; → COMMENT_HYPHEN
constexpr uint32_t COMMENT_HYPHEN = 3;       // after one '-': a second one → COMMENT_HYPHENS, else the
                                             // '-' was text → COMMENT_TEXT
constexpr uint32_t COMMENT_HYPHENS = 4;      // after "--": '>' ends the comment (event, popped), anything else
                                             // is "--" inside a comment

// Processing-instruction steps.
constexpr uint32_t PI_TARGET = 0;            // reads the target (resumes a cut name); → PI_AFTER_TARGET
constexpr uint32_t PI_AFTER_TARGET = 7;      // white space after the target, to onWhitespace; then '?' →
                                             // PI_QUESTION, anything else → PI_DATA
constexpr uint32_t PI_DATA = 10;             // data up to a '?'; → PI_QUESTION
constexpr uint32_t PI_QUESTION = 12;         // after '?': '>' → PI_END; '?' stays; anything else was data →
                                             // PI_DATA
constexpr uint32_t PI_END = 33;              // "?>" read: event, target released, popped

// The reader's end of data at the final chunk: the construct is cut for good. A callback's result that merely
// looks like end of data is not.
bool finalEnd(const XmlParser* parser, uint32_t status) noexcept {
  return isEndOfData(status) && parser->input->final != 0 && parser->callbackStatus == 0;
}

uint32_t append(XmlParser* parser, uint32_t ch) noexcept { return parser->input->appendChar(parser, ch); }

// Moves the gathered text into the attribute's value.
uint32_t flushValue(XmlParser* parser, TokenFrame* frame) noexcept {
  uint32_t length = parser->textLength;
  parser->textLength = 0;
  return appendAttributeValue(parser, frame->attribute, parser->textBuffer, length);
}

// The value from VALUE_TEXT on: 0 at the closing quote, end of data, or an error. `frame` is the value's,
// which is on top again whenever a reference inside the value completes.
uint32_t readValueText(XmlParser* parser, TokenFrame* frame) noexcept {
  // Both quotes end a run: the one that does not close the value is then appended below.
  static constexpr RunStops VALUE_STOPS = runStops(CH_QUOTATION, CH_APOSTROPHE, CH_LT, CH_AMP);
  for (;;) {
    uint32_t run = 0;
    uint32_t status = readRun(parser, VALUE_STOPS, ~0u, RUN_BLANKS, &run);
    if (status != 0) return status;
    uint32_t ch = 0;
    uint32_t charClass = 0;
    status = readChar(parser, &ch, &charClass);
    if (status != 0) return status;
    if (ch == frame->quote) return 0;
    if (ch == CH_LT) return PX_LT_IN_ATTRIBUTE;
    if (ch == CH_AMP) {
      status = pushBackChar(parser, ch);
      if (status == 0) status = pushTokenFrame(parser, TOKEN_REFERENCE);
      if (status == 0) status = readReference(parser);
      if (status != 0) return status;
      continue;
    }
    status = append(parser, (charClass & CC_SPACE) != 0 ? CH_SPACE : ch);
    if (status != 0) return status;
  }
}

// The target text of `length` bytes is "xml" in any mix of cases, a name XML keeps for its declaration. The
// target is in the parser's text form (session bytes or UTF-16), so each letter in both cases is put into
// that form through appendChar behind the text already gathered, compared there, and taken off again.
uint32_t isReservedTarget(XmlParser* parser, const char* target, uint32_t length, bool* reserved) noexcept {
  static constexpr uint32_t LETTERS[] = {'x', 'X', 'm', 'M', 'l', 'L'};   // each letter, then its other case
  constexpr uint32_t MAX_LETTER_BYTES = 4;                                 // a surrogate pair at most
  *reserved = false;
  if (length > 3 * MAX_LETTER_BYTES) return 0;
  uint32_t base = parser->textLength;
  uint32_t ends[6] = {};
  for (uint32_t i = 0; i < 6; ++i) {
    uint32_t status = append(parser, LETTERS[i]);
    if (status != 0) {
      parser->textLength = base;
      return status;
    }
    ends[i] = parser->textLength;
  }
  const char* forms = parser->textBuffer;   // read after appending: the buffer may have moved
  uint32_t at = 0;
  bool matched = true;
  for (uint32_t letter = 0; letter < 3 && matched; ++letter) {
    matched = false;
    for (uint32_t form = 2 * letter; form < 2 * letter + 2 && !matched; ++form) {
      uint32_t begin = form == 0 ? base : ends[form - 1];
      uint32_t size = ends[form] - begin;
      if (size == 0 || size > length - at) continue;
      bool same = true;
      for (uint32_t k = 0; k < size && same; ++k) same = target[at + k] == forms[begin + k];
      if (same) {
        at += size;
        matched = true;
      }
    }
  }
  parser->textLength = base;
  *reserved = matched && at == length;
  return 0;
}

}  // namespace

uint32_t readAttributeValue(XmlParser* parser) noexcept {
  TokenFrame* frame = parser->tokenFrames;
  uint32_t status = 0;
  if (frame->step == VALUE_BEFORE_QUOTE) {
    status = skipAndDeliver(parser);
    if (status != 0) return finalEnd(parser, status) ? PX_TAG_END_EXPECTED : status;
    uint32_t ch = 0;
    uint32_t charClass = 0;
    status = readChar(parser, &ch, &charClass);   // the skip gave this character back
    if (status != 0) return status;
    if (ch != CH_QUOTATION && ch != CH_APOSTROPHE) {
      status = pushBackChar(parser, ch);
      return status != 0 ? status : PX_QUOTE_EXPECTED;
    }
    frame->quote = ch;
    frame->step = VALUE_TEXT;
  }
  status = readValueText(parser, frame);
  if (status != 0 && !isEndOfData(status)) return status;
  // A reference cut inside the value is its own frame on top; the value before it is complete text.
  uint32_t flushed = flushValue(parser, frame);
  if (flushed != 0) return flushed;
  if (status != 0) {
    // A cut reference has answered for itself; only the value's own cut is a cut tag.
    if (parser->tokenFrames == frame && parser->input->final != 0) return PX_TAG_END_EXPECTED;
    return status;
  }
  uint32_t finished = finishAttributeValue(parser, frame->attribute);   // the whole value, once, into the tree
  if (finished != 0) return finished;
  return popTokenFrame(parser);
}

uint32_t readComment(XmlParser* parser, bool prolog) noexcept {
  TokenFrame* frame = parser->tokenFrames;
  CommentFn onComment = prolog ? callbackAs<PROLOG_COMMENT>(parser->prologCallbacks)
                               : callbackAs<DOC_COMMENT>(parser->documentCallbacks);
  bool gather = onComment != nullptr;
  for (;;) {
    uint32_t status = 0;
    uint32_t ch = 0;
    uint32_t charClass = 0;
    switch (frame->step) {
      case COMMENT_START:
        frame->step = COMMENT_TEXT;
        break;
      case COMMENT_TEXT:
        status = readUntil(parser, CH_HYPHEN, gather);
        if (status == 0) frame->step = COMMENT_HYPHEN;
        break;
      case COMMENT_HYPHEN:
        status = readChar(parser, &ch, &charClass);
        if (status != 0) break;
        if (ch == CH_HYPHEN) {
          frame->step = COMMENT_HYPHENS;
          break;
        }
        if (gather) {
          status = append(parser, CH_HYPHEN);
          if (status == 0) status = append(parser, ch);
        }
        if (status == 0) frame->step = COMMENT_TEXT;
        break;
      case COMMENT_HYPHENS: {
        status = readChar(parser, &ch, &charClass);
        if (status != 0) break;
        if (ch != CH_GT) return PX_DOUBLE_HYPHEN_IN_COMMENT;
        uint32_t length = parser->textLength;
        parser->textLength = 0;
        uint32_t result = onComment != nullptr ? onComment(parser->userData, parser->textBuffer, length) : 0;
        status = popTokenFrame(parser);
        return result != 0 ? stopByCallback(parser, result) : status;
      }
      default:
        return PX_COMMENT_UNTERMINATED;   // no comment step has this value: the frame is not a comment's
    }
    if (status != 0) return finalEnd(parser, status) ? PX_COMMENT_UNTERMINATED : status;
  }
}

void releaseProcessingTarget(XmlParser* parser) noexcept {
  releaseText(parser, parser->targetBuffer, parser->targetSize);
  parser->targetBuffer = nullptr;
  parser->targetSize = 0;
}

uint32_t readProcessingInstruction(XmlParser* parser, bool prolog) noexcept {
  TokenFrame* frame = parser->tokenFrames;
  ProcessingInstructionFn onInstruction = prolog ? callbackAs<PROLOG_PROCESSING_INSTRUCTION>(parser->prologCallbacks)
                                                 : callbackAs<DOC_PROCESSING_INSTRUCTION>(parser->documentCallbacks);
  bool gather = onInstruction != nullptr;
  if (frame->token == TOKEN_XML_DECL) {
    // "<?xml" then a name character: the target begins with "xml"; give it back so that it reads whole.
    static constexpr uint32_t consumed[] = {'l', 'm', 'x'};   // last consumed first
    for (uint32_t ch : consumed) {
      uint32_t status = pushBackChar(parser, ch);
      if (status != 0) return status;
    }
    frame->token = TOKEN_PI;
  }
  for (;;) {
    uint32_t status = 0;
    uint32_t ch = 0;
    uint32_t charClass = 0;
    switch (frame->step) {
      case PI_TARGET: {
        releaseProcessingTarget(parser);
        const char* local = nullptr;
        const char* prefix = nullptr;
        uint32_t localLength = 0;
        uint32_t prefixLength = 0;
        status = readName(parser, &local, &localLength, &prefix, &prefixLength);
        if (status != 0) return finalEnd(parser, status) ? PX_PI_MALFORMED : status;
        if (prefix != nullptr) {
          // Placed at the target's first character: the reader stands after it, and its colon is not stored.
          placeBefore(parser->input, charactersIn(parser->input, prefix, prefixLength + localLength) + 1,
                      &parser->errorLine, &parser->errorColumn);
          return PX_PI_TARGET_PREFIX;
        }
        // readName left the target in the text buffer, which the check below and the data overwrite: copy it.
        char* target = nullptr;
        status = copyText(parser, local, localLength, &target);
        if (status != 0) return status;
        // "<?xml " is the declaration, so a target "xml" (in any case) is a declaration where none may be.
        bool reserved = false;
        status = isReservedTarget(parser, target, localLength, &reserved);
        if (status != 0 || reserved) {
          releaseText(parser, target, localLength);
          return status != 0 ? status : PX_XML_DECL_MISPLACED;
        }
        if (gather) {
          parser->targetBuffer = target;
          parser->targetSize = localLength;
        } else {
          releaseText(parser, target, localLength);
        }
        frame->step = PI_AFTER_TARGET;
        break;
      }
      case PI_AFTER_TARGET:
        if (isStrict(parser)) {
          // Without white space after the target only "?>" may follow (checked at PI_QUESTION).
          status = lookForSpace(parser, frame, &ch, &charClass);
          if (status != 0) break;
          if (frame->charValue == SPACE_MISSING && ch != CH_QUESTION) return PX_PI_SPACE_MISSING;
        }
        status = skipAndDeliver(parser);
        if (status != 0) break;
        status = readChar(parser, &ch, &charClass);   // the skip gave this character back
        if (status != 0) break;
        if (ch == CH_QUESTION) {
          frame->step = PI_QUESTION;
        } else {
          status = pushBackChar(parser, ch);
          if (status == 0) frame->step = PI_DATA;
        }
        break;
      case PI_DATA:
        status = readUntil(parser, CH_QUESTION, gather);
        if (status == 0) frame->step = PI_QUESTION;
        break;
      case PI_QUESTION:
        status = readChar(parser, &ch, &charClass);
        if (status != 0) break;
        if (ch == CH_GT) {
          frame->step = PI_END;
          break;
        }
        if (frame->charValue == SPACE_MISSING) {   // strict: data straight after the target's '?'
          status = pushBackChar(parser, ch);
          return status != 0 ? status : PX_PI_SPACE_MISSING;
        }
        if (gather) {
          status = append(parser, CH_QUESTION);
          if (status == 0 && ch != CH_QUESTION) status = append(parser, ch);
        }
        if (status == 0 && ch != CH_QUESTION) frame->step = PI_DATA;
        break;
      case PI_END: {
        uint32_t length = parser->textLength;
        parser->textLength = 0;
        uint32_t result = 0;
        if (onInstruction != nullptr) {
          result = onInstruction(parser->userData, parser->targetBuffer, parser->targetSize, parser->textBuffer,
                                 length);
        }
        releaseProcessingTarget(parser);
        status = popTokenFrame(parser);
        return result != 0 ? stopByCallback(parser, result) : status;
      }
      default:
        return PX_PI_MALFORMED;
    }
    if (status != 0) return finalEnd(parser, status) ? PX_PI_UNTERMINATED : status;
  }
}
