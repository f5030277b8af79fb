// The reference handler of the scanner: predefined entity references and character references.
// Owns: readReference, its step values, the exact-name lookup in the keyword trie and the refusal of an
// undefined entity with its name. Contract in xml/engine/handlers.h.
#include "xml/engine/handlers.h"
#include "xml/engine/keyword_trie.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "xml/engine/token_frame.h"
#include "xml/engine/tokenizer.h"
#include "xml/input/char_class.h"
#include "xml/input/input_state.h"
#include "xml/input/read_char.h"
#include "xml/input/reader.h"
#include "zeb/host.h"
#include "zeb/status.h"

namespace {

// Reference steps (the numbers the scanner's tables use).
constexpr uint32_t REF_START = 0;       // reads "&", "&#" or "&#x" as a token; → REF_NAME, REF_DECIMAL, REF_HEX
constexpr uint32_t REF_DECIMAL = 22;    // decimal digits up to ';' (→ REF_CHARACTER), the value in charValue
constexpr uint32_t REF_HEX = 23;        // hexadecimal digits up to ';' (→ REF_CHARACTER)
constexpr uint32_t REF_NAME = 24;       // name characters into nameChars up to ';' (→ REF_ENTITY)
constexpr uint32_t REF_CHARACTER = 25;  // ';' read: the value is checked, appended and the frame popped
constexpr uint32_t REF_ENTITY = 33;     // ';' read: the name is looked up, replaced and the frame popped

// The keyword whose text is exactly chars[0..count), or 0: every character consumed along the trie, and a
// tail, if the walk entered one, matched to its end.
uint32_t exactKeyword(const uint32_t* chars, uint32_t count) noexcept {
  int32_t state = KEYWORD_ROOT;
  uint32_t tail = 0;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t ch = chars[k];
    if (tail != 0) {
      if (KeywordTail[tail] != ch) return 0;   // also the tail's terminator: the name is longer
      ++tail;
      continue;
    }
    int64_t i = int64_t{KeywordTrie[state].base} + ch;
    if (i < 0 || i >= int64_t{KEYWORD_TRIE_SIZE} || KeywordTrie[i].check != state) return 0;
    state = static_cast<int32_t>(i);
    if (KeywordTrie[state].base < 0) tail = static_cast<uint32_t>(-KeywordTrie[state].base);
  }
  if (tail != 0 && KeywordTail[tail] != 0) return 0;   // the name stops inside the keyword's tail
  return count == 0 ? 0 : static_cast<uint32_t>(KeywordTrie[state].token);
}

// The replacement of a predefined entity's token, or 0 for any other keyword.
uint32_t replacementOf(uint32_t token) noexcept {
  switch (token) {
    case TOKEN_QUOT: return '"';
    case TOKEN_LT: return '<';
    case TOKEN_GT: return '>';
    case TOKEN_APOS: return '\'';
    case TOKEN_AMP: return '&';
    default: return 0;
  }
}

// The digit's value in `base` (10 or 16), or -1.
int32_t digitValue(uint32_t ch, uint32_t base) noexcept {
  if (ch >= '0' && ch <= '9') return static_cast<int32_t>(ch - '0');
  if (base != 16) return -1;
  if (ch >= 'A' && ch <= 'F') return static_cast<int32_t>(ch - 'A' + 10);
  if (ch >= 'a' && ch <= 'f') return static_cast<int32_t>(ch - 'a' + 10);
  return -1;
}

// Digits up to ';'. The bound is checked at every digit, so no value wraps; 0 at the ';' is either "&#0;" or a
// reference without a digit, both malformed.
uint32_t readDigits(XmlParser* parser, TokenFrame* frame, uint32_t base) noexcept {
  for (;;) {
    uint32_t ch = 0;
    uint32_t charClass = 0;
    uint32_t status = readChar(parser, &ch, &charClass);
    if (status != 0) return isEndOfData(status) && parser->input->final != 0 ? PX_CHAR_REF_MALFORMED : status;
    if (ch == CH_SEMICOLON) {
      if (frame->charValue == 0) return PX_CHAR_REF_MALFORMED;
      frame->step = REF_CHARACTER;
      return 0;
    }
    int32_t digit = digitValue(ch, base);
    if (digit < 0) return PX_CHAR_REF_MALFORMED;
    uint64_t value = uint64_t{frame->charValue} * base + static_cast<uint32_t>(digit);
    if (value > CH_MAX) return PX_CHAR_REF_MALFORMED;
    frame->charValue = static_cast<uint32_t>(value);
  }
}

// The value goes through the reader once, so that its class decides as for any character of the input, and
// the character the reader gives is the one appended. The position is kept: the reference's characters
// were counted when they were read.
uint32_t appendCharacter(XmlParser* parser, TokenFrame* frame) noexcept {
  InputState* s = parser->input;
  uint32_t line = s->line;
  uint32_t column = s->column;
  uint32_t status = pushBackChar(parser, frame->charValue);
  if (status != 0) return status;
  uint32_t ch = 0;
  uint32_t charClass = 0;
  status = s->nextChar(parser, &ch, &charClass);
  s->line = line;
  s->column = column;
  if (status != 0) return status;
  return s->appendChar(parser, ch);
}

constexpr uint32_t ENTITY_NAME_BYTES = 96;   // UTF-8 bytes of an undefined entity's name its message carries

// ZEB_UNSUPPORTED for an entity other than the five predefined ones, with its name in the message (host
// service 0/144, kind PX_MESSAGE_UNDEFINED_ENTITY; the host's status when it builds one). The fault is placed
// at the reference's '&': the reader stands just after its ';', and a name holds no line end.
uint32_t refuseEntity(XmlParser* parser, const TokenFrame* frame) noexcept {
  const InputState* s = parser->input;
  if (s->column > frame->nameCount + 2) {
    parser->errorLine = s->line;
    parser->errorColumn = s->column - frame->nameCount - 2;
  }
  char name[ENTITY_NAME_BYTES];
  uint32_t length = 0;
  for (uint32_t i = 0; i < frame->nameCount; ++i) {
    uint32_t ch = frame->nameChars[i];
    if (length + utf8Width(ch) > ENTITY_NAME_BYTES) break;
    length += putUtf8Char(reinterpret_cast<uint8_t*>(name) + length, ch);
  }
  const MessageArg arg = {MSG_TEXT, length, name, 0};
  uint32_t status = hostCall<0, 144>(pxmlHost(), ZEB_UNSUPPORTED, PX_MESSAGE_UNDEFINED_ENTITY, 1u, &arg);
  return status != 0 ? status : ZEB_UNSUPPORTED;
}

}  // namespace

uint32_t readReference(XmlParser* parser) noexcept {
  TokenFrame* frame = parser->tokenFrames;
  for (;;) {
    uint32_t status = 0;
    switch (frame->step) {
      case REF_START: {
        uint32_t token = 0;
        status = nextToken(parser, &token);
        if (status != 0) return isEndOfData(status) && parser->input->final != 0 ? PX_ENTITY_REF_MALFORMED : status;
        if (token == TOKEN_CHAR_REF) {
          frame->step = REF_DECIMAL;
        } else if (token == TOKEN_HEX_CHAR_REF) {
          frame->step = REF_HEX;
        } else if (token == TOKEN_ENTITY_REF) {
          frame->step = REF_NAME;
        } else {
          return PX_ENTITY_REF_MALFORMED;   // the scanner pushes a reference frame only before '&'
        }
        break;
      }
      case REF_DECIMAL:
      case REF_HEX:
        status = readDigits(parser, frame, frame->step == REF_HEX ? 16 : 10);
        if (status != 0) return status;
        break;
      case REF_NAME:
        for (;;) {
          uint32_t ch = 0;
          uint32_t charClass = 0;
          status = readChar(parser, &ch, &charClass);
          if (status != 0) {
            return isEndOfData(status) && parser->input->final != 0 ? PX_ENTITY_REF_MALFORMED : status;
          }
          if (ch == CH_SEMICOLON) break;
          if ((charClass & CC_NAME) == 0) return PX_ENTITY_REF_MALFORMED;
          status = appendFrameNameChar(parser, frame, ch);
          if (status != 0) return status;
        }
        if (frame->nameCount == 0) return PX_ENTITY_REF_MALFORMED;   // "&;"
        frame->step = REF_ENTITY;
        break;
      case REF_CHARACTER:
        status = appendCharacter(parser, frame);
        if (status != 0) return status;
        return popTokenFrame(parser);
      case REF_ENTITY: {
        uint32_t replacement = replacementOf(exactKeyword(frame->nameChars, frame->nameCount));
        if (replacement == 0) return refuseEntity(parser, frame);
        status = parser->input->appendChar(parser, replacement);
        if (status != 0) return status;
        return popTokenFrame(parser);
      }
      default:
        return PX_ENTITY_REF_MALFORMED;
    }
  }
}
