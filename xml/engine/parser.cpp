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

uint32_t getColumn(XmlParser* parser) noexcept {
  return parser != nullptr && parser->input != nullptr ? parser->input->column : 0;
}

uint32_t getLine(XmlParser* parser) noexcept {
  return parser != nullptr && parser->input != nullptr ? parser->input->line : 0;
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
