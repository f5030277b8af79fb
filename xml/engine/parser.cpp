// The parser handle's life: creation from options, the operation template, the position and base queries,
// reset, destroy and the release of everything a parser owns.
// Owns: newParser, initialiseParser, destroyNow, getColumn, getBase, getLine, resetParser, destroyParser,
// fillParserTemplate, freeParserRecord. Contracts in xml/engine/parser.h and xml/engine/factory.h.
//
// Every block a parser owns hangs off its record (buffers, element tree, bindings, inputs, token frames and
// their free list), so one routine, freeParserRecord, releases a parser whichever way it ends: destroy, a
// failed creation, or its factory's release through the parser tracker.
#include "xml/engine/parser.h"

#include <cstring>

#include "common/escape.h"
#include "common/shared_state.h"
#include "xml/engine/factory.h"
#include "xml/engine/handlers.h"
#include "xml/engine/keyword_trie.h"
#include "xml/engine/names.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/token_frame.h"
#include "xml/engine/tree.h"
#include "xml/input/input_state.h"
#include "xml/input/reader.h"
#include "zeb/tracker.h"

namespace {

constexpr uint32_t TEXT_BUFFER_SIZE = 1024;   // first size of the text buffer; appendChar grows it
// reset keeps text and path buffers up to this size for the next document and gives back larger ones, so that
// one huge name or text does not stay with a parser until destroy.
constexpr uint32_t BUFFER_KEPT_ON_RESET = 64 * 1024;

void releaseBlock(MemoryPool* pool, void* block, uint32_t size, uint32_t* firstFailure) noexcept {
  if (block == nullptr) return;
  uint32_t status = pool->release(pool, block, size, 0);
  if (status != 0 && *firstFailure == 0) *firstFailure = status;
}

void releaseBase(XmlParser* parser) noexcept {
  if (parser->base != nullptr) releaseText(parser, parser->base, parser->baseLength);
  parser->base = nullptr;
  parser->baseLength = 0;
}

// Everything of the current document: the tree, the target, the inputs, the frames (kept on the parser's
// free list for the next document) and every binding. The text and path buffers stay.
uint32_t releaseDocument(XmlParser* parser) noexcept {
  uint32_t first = 0;
  freeElementTree(parser);
  releaseProcessingTarget(parser);
  while (parser->input != nullptr) {
    uint32_t status = popInput(parser);
    if (status != 0 && first == 0) first = status;
  }
  while (parser->tokenFrames != nullptr) {
    uint32_t status = popTokenFrame(parser);
    if (status != 0 && first == 0) first = status;
  }
  freeAllBindings(parser);
  return first;
}

}  // namespace

uint32_t initialiseParser(XmlParser* parser, const ParserOptions* options) noexcept {
  static constexpr ParserOptions NO_OPTIONS{};
  const ParserOptions& o = options != nullptr ? *options : NO_OPTIONS;
  const SharedParserState* shared = parser->shared;
  MemoryPool* pool = poolOf(parser);
  // The base frame stays at the bottom of the scanner's stack for the whole document.
  uint32_t status = pushTokenFrame(parser, 0);
  if (status != 0) return status;
  // The options' flags and user data, which everything below may read.
  parser->flags = o.flags;
  parser->userData = o.userData;
  // A private copy of the base, so the caller's may go once the parser exists.
  if (o.base != nullptr && o.baseLength != 0) {
    status = copyText(parser, o.base, o.baseLength, &parser->base);
    if (status != 0) return status;
    parser->baseLength = o.baseLength;
  }
  // The document's input at the bottom of the input stack.
  status = pushInput(parser);
  if (status != 0) return status;
  // The text buffer, kept across resets (a reset parser reuses the one it grew).
  if (parser->textBuffer == nullptr) {
    parser->textBuffer = static_cast<char*>(pool->allocate(pool, TEXT_BUFFER_SIZE, 0));
    if (parser->textBuffer == nullptr) return ZEB_NO_MEMORY;
    parser->textCapacity = TEXT_BUFFER_SIZE;
  }
  // The text form: its constants and the appendChar that writes it (installed in the document input).
  const CountedText& xmlns = constantOf(parser, SC_XMLNS, WC_XMLNS);
  const CountedText& version = constantOf(parser, SC_VERSION, WC_VERSION);
  parser->xmlnsText = xmlns.text;
  parser->xmlnsLength = xmlns.length;
  parser->versionText = version.text;
  parser->versionLength = version.length;
  selectAppendChar(parser);
  // The prefix xml is bound from the start when namespaces are processed.
  if ((o.flags & PARSE_NAMESPACES) != 0) {
    status = bindXmlPrefix(parser);
    if (status != 0) return status;
  }
  // The operations callers see, from the module's template.
  parser->ops = shared->parserTemplate;
  // The encoding the caller fixed (0: detected) and the caller's callbacks.
  parser->input->encoding = o.inputEncoding;
  if (o.documentCallbacks != nullptr) {
    std::memcpy(parser->documentCallbacks, o.documentCallbacks, sizeof parser->documentCallbacks);
  }
  if (o.prologCallbacks != nullptr) {
    std::memcpy(parser->prologCallbacks, o.prologCallbacks, sizeof parser->prologCallbacks);
  }
  // With an input source the parser pulls its chunks: parse reads from the source.
  if (o.inputSource != nullptr) {
    parser->input->source = static_cast<InputSource*>(o.inputSource);
    parser->ops.parse = &parseFromSource;
  }
  return 0;
}

uint32_t newParser(SharedParserState* state, ParserFactory* factory, const ParserOptions* options,
                   XmlParser** parserOut) noexcept {
  MemoryPool* pool = state->pool;
  auto* parser = static_cast<XmlParser*>(pool->allocate(pool, sizeof(XmlParser), POOL_ZERO));
  if (parser == nullptr) return ZEB_NO_MEMORY;
  parser->factory = factory;
  parser->shared = state;
  uint32_t status = initialiseParser(parser, options);
  if (status == 0 && factory->parserTracker->ops->insertItem(factory->parserTracker, 0, 0, parser, 0, factory) ==
                         nullptr) {
    status = ZEB_NO_MEMORY;
  }
  if (status != 0) {
    freeParserRecord(pool, parser);
    return status;
  }
  *parserOut = parser;
  return 0;
}

namespace {

// Where a failed parse's fault lies, relative to the reader, which stands at the next character. Decided by the
// failure's status, after the parse stopped, so reading costs nothing for it.
enum class FaultPlace {
  READER,        // the character the reader stands at: seen and left there, or the end of the input
  CONSUMED,      // the character the reader took last
  TOKEN_START,   // the first character of the token the tokenizer returned last
  VALUE_START,   // the first character of the quoted value left in the text buffer, before its closing quote
};

FaultPlace placeOf(const XmlParser* parser, uint32_t status) noexcept {
  const InputState* s = parser->input;
  // The reference statuses are also what the end of the input inside a reference gives: then nothing is left.
  bool ended = s->final != 0 && s->remaining == 0 && s->pushbackCount == 0 && s->partialCount == 0;
  // (The faults of a whole attribute or name found at the end of its tag, a repeated attribute or a namespace
  // binding, are placed by their failure sites, which know where the attribute stood.)
  if (statusIs(status, PX_LT_IN_ATTRIBUTE) || statusIs(status, PX_CDATA_END_IN_TEXT) ||
      statusIs(status, PX_DOUBLE_HYPHEN_IN_COMMENT) || statusIs(status, ZEB_CHARACTER_NOT_ALLOWED)) {
    return FaultPlace::CONSUMED;
  }
  if (statusIs(status, PX_CHAR_REF_MALFORMED) || statusIs(status, PX_ENTITY_REF_MALFORMED)) {
    return ended ? FaultPlace::READER : FaultPlace::CONSUMED;
  }
  if (statusIs(status, PX_XML_DECL_NOT_FIRST) || statusIs(status, PX_XML_DECL_MISPLACED)) {
    return FaultPlace::TOKEN_START;
  }
  if (statusIs(status, ZEB_UNSUPPORTED) && s->lastToken == TOKEN_DOCTYPE) return FaultPlace::TOKEN_START;
  if (statusIs(status, PX_VERSION_NOT_1_0)) return FaultPlace::VALUE_START;
  return FaultPlace::READER;
}

// The characters of the text buffer: bytes of a single-byte session, UTF-8 lead bytes, or 16-bit units that are
// no trailing surrogate.
uint32_t textCharacters(const XmlParser* parser) noexcept {
  const auto* text = reinterpret_cast<const uint8_t*>(parser->textBuffer);
  uint32_t count = 0;
  if ((parser->flags & PARSE_WIDE_TEXT) != 0) {
    for (uint32_t i = 0; i + 1 < parser->textLength; i += 2) count += (text[i] & 0xFC) != 0xDC ? 1 : 0;
  } else if (parser->byteTable == nullptr) {
    for (uint32_t i = 0; i < parser->textLength; ++i) count += (text[i] & 0xC0) != 0x80 ? 1 : 0;
  } else {
    count = parser->textLength;
  }
  return count;
}

// The position the queries report: the reader's, except after a parse that failed in the document, where it is
// the fault's. A failure site that knows the place better sets errorLine and errorColumn; otherwise it is
// derived from the reader's position, which no character after the fault moved. Columns `back` characters to
// the left stay on the reader's line (tokens and values hold no line end); the character taken last, when the
// reader stands at column 1, is the line end before it.
void positionOf(const XmlParser* parser, uint32_t* line, uint32_t* column) noexcept {
  const InputState* s = parser->input;
  *line = s->line;
  *column = s->column;
  if (parser->stopped == 0 || !isError(parser->stoppedStatus) || parser->callbackStatus != 0) return;
  if (parser->errorLine != 0) {
    *line = parser->errorLine;
    *column = parser->errorColumn;
    return;
  }
  uint32_t back = 0;
  switch (placeOf(parser, parser->stoppedStatus)) {
    case FaultPlace::READER:
      return;
    case FaultPlace::CONSUMED:
      if (s->column == 1 && s->line > 1 && s->lineEndColumn != 0) {
        *line = s->line - 1;
        *column = s->lineEndColumn;
        return;
      }
      back = 1;
      break;
    case FaultPlace::TOKEN_START:
      back = s->tokenLength;
      break;
    case FaultPlace::VALUE_START:
      back = textCharacters(parser) + 1;
      break;
  }
  if (back < s->column) *column = s->column - back;
}

}  // namespace

uint32_t getColumn(XmlParser* parser) noexcept {
  if (parser == nullptr || parser->input == nullptr) return 0;
  uint32_t line = 0;
  uint32_t column = 0;
  positionOf(parser, &line, &column);
  return column;
}

uint32_t getLine(XmlParser* parser) noexcept {
  if (parser == nullptr || parser->input == nullptr) return 0;
  uint32_t line = 0;
  uint32_t column = 0;
  positionOf(parser, &line, &column);
  return line;
}

uint32_t getBase(XmlParser* parser, const char** text, uint32_t* length) noexcept {
  static constexpr char NO_BASE[1] = {0};
  if (text != nullptr) *text = NO_BASE;
  if (length != nullptr) *length = 0;
  if (parser == nullptr) return PX_NOT_LIVE;
  if (parser->base != nullptr) {
    if (text != nullptr) *text = parser->base;
    if (length != nullptr) *length = parser->baseLength;
  }
  return 0;
}

uint32_t resetParser(XmlParser* parser, const ParserOptions* options) noexcept {
  if (parser == nullptr) return PX_NOT_LIVE;
  if (parser->busy != 0) return PARSER_BUSY;
  parser->flags = 0;
  parser->userData = nullptr;
  releaseBase(parser);
  parser->standalone = nullptr;
  parser->standaloneLength = 0;
  parser->standaloneYes = 0;
  parser->phase = 0;
  parser->byteTable = nullptr;
  parser->textLength = 0;
  parser->colonOffset = 0;
  parser->pathLength = 0;
  uint32_t status = releaseDocument(parser);
  MemoryPool* pool = poolOf(parser);
  if (parser->textCapacity > BUFFER_KEPT_ON_RESET) {
    releaseBlock(pool, parser->textBuffer, parser->textCapacity, &status);
    parser->textBuffer = nullptr;   // initialiseParser makes a first-size one again
    parser->textCapacity = 0;
  }
  if (parser->pathCapacity > BUFFER_KEPT_ON_RESET) {
    releaseBlock(pool, parser->pathBuffer, parser->pathCapacity, &status);
    parser->pathBuffer = nullptr;   // grown again by the first element of a path
    parser->pathCapacity = 0;
  }
  std::memset(parser->documentCallbacks, 0, sizeof parser->documentCallbacks);
  std::memset(parser->prologCallbacks, 0, sizeof parser->prologCallbacks);
  parser->callbackStatus = 0;
  parser->stopped = 0;
  parser->stoppedStatus = 0;
  parser->errorLine = 0;
  parser->errorColumn = 0;
  if (status == 0) status = initialiseParser(parser, options);
  if (status != 0) {
    // Half initialised: only reset and destroy may follow, and parse says why.
    parser->stopped = 1;
    parser->stoppedStatus = status;
  }
  return status;
}

uint32_t destroyNow(XmlParser* parser) noexcept {
  Tracker* tracker = parser->factory != nullptr ? parser->factory->parserTracker : nullptr;
  if (tracker != nullptr) {
    uint32_t status = tracker->ops->removeItem(tracker, TRK_NOCALLBACK, 0, parser);
    if (status != 0) return status;
  }
  return freeParserRecord(parser->shared != nullptr ? parser->shared->pool : nullptr, parser);
}

uint32_t destroyParser(XmlParser* parser) noexcept {
  if (parser == nullptr) return 0;
  if (parser->busy != 0) {
    parser->destroyPending = 1;
    return 0;
  }
  return destroyNow(parser);
}

void fillParserTemplate(SharedParserState* state) noexcept {
  static const ParserOps PARSER_TEMPLATE = {
      &escapeText,            // escapeText
      &pushParse,             // parse (parseFromSource with an input source)
      &getColumn,             // getColumn
      &getBase,               // getBase
      &getElementPath,        // getElementPath
      &getLine,               // getLine
      &checkNames,            // checkNames
      &resetParser,           // reset
      &destroyParser,         // destroy
      nullptr,                // 9: always null
      &getParentInfo,         // getParentInfo
      &getOlderSiblingInfo,   // getOlderSiblingInfo
      &getSelfInfo,           // getSelfInfo
  };
  state->parserTemplate = PARSER_TEMPLATE;
  state->pullParseFn = reinterpret_cast<void*>(&parseFromSource);
}

uint32_t freeParserRecord(MemoryPool* pool, XmlParser* parser) noexcept {
  if (parser == nullptr || pool == nullptr) return 0;
  // Without its shared state a record never allocated anything: every block comes from the shared pool.
  if (parser->shared == nullptr) return pool->release(pool, parser, sizeof(XmlParser), 0);
  uint32_t first = releaseDocument(parser);
  uint32_t status = releaseTokenFrames(parser);   // the free list too
  if (status != 0 && first == 0) first = status;
  releaseBase(parser);
  releaseBlock(pool, parser->pathBuffer, parser->pathCapacity, &first);
  releaseBlock(pool, parser->textBuffer, parser->textCapacity, &first);
  releaseBlock(pool, parser, sizeof(XmlParser), &first);
  return first;
}
