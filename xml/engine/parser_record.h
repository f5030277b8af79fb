// The parser record: the operation table callers see, then the parser's private state.
// Owns: XmlParser. The parser operations that fill and use it arrive with the parser; the records it points
// to are declared by their owners (InputState in xml/input/input_state.h; the element, token-frame and
// binding records with the scanner and the name routines).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zeb/xml.h"

struct EncodingTable;
struct SharedParserState;
struct InputState;
struct TokenFrame;
struct ElementRecord;
struct NamespaceBinding;
struct TreeBlock;

// Allocated zero-filled from the shared pool; owned by its factory's parser tracker. Every text it holds
// is in the parser's internal text form: the session encoding through `byteTable`, or with
// PARSE_WIDE_TEXT UTF-16 big-endian code units (the order of the shared 16-bit constants).
struct XmlParser {
  ParserOps ops;                        // must be first: callers index its 13 slots through the parser
  ParserFactory* factory;               // the owning factory
  uint32_t flags;                       // PARSE_* bits of the options
  void* userData;                       // first argument of every callback
  char* base;                           // private copy of the options' base (baseLength bytes)
  uint32_t baseLength;
  const char* standalone;               // standalone value of the XML declaration; null when absent
  uint32_t standaloneLength;
  uint32_t standaloneYes;               // 1 when it was "yes"
  char* pathBuffer;                     // element path, NUL-terminated (PARSE_ELEMENT_PATH)
  uint32_t pathLength;
  uint32_t pathCapacity;
  uint32_t phase;                       // prolog, content or epilog (values with the scanner)
  const EncodingTable* byteTable;       // the session encoding's table for the byte-form appendChar
  char* textBuffer;                     // text being gathered by appendChar
  uint32_t textLength;                  // bytes in use; 0 whenever a new construct begins
  uint32_t textCapacity;                // bytes allocated
  uint32_t colonOffset;                 // textLength at the last ':' of a name being read; 0 = none
  ElementRecord* rootElement;
  ElementRecord* currentElement;        // innermost open element
  ElementRecord* pendingElement;        // element whose start tag is being read
  char* targetBuffer;                   // scratch copy of a processing-instruction target
  uint32_t targetSize;                  // bytes allocated for it
  InputState* input;                    // top of the input stack; the document's input is the bottom
  TokenFrame* tokenFrames;              // top of the scanner's frame stack
  TokenFrame* freeTokenFrames;          // popped frames kept for reuse; this parser's own (xml/engine/token_frame.h)
  NamespaceBinding* bindings;           // innermost first
  NamespaceBinding* retiredBindings;    // bindings of the element that ended last (PARSE_KEEP_LAST_SCOPE)
  NamespaceBinding* endedBindings;      // out of scope, kept until reset because records borrow their names
  NamespaceBinding** bindingIndex;      // open addressing: prefix -> innermost binding (xml/engine/names.cpp)
  uint32_t bindingIndexCapacity;        // slots, a power of two; 0 before the first declaration
  uint32_t bindingIndexCount;           // distinct prefixes indexed
  uint32_t bindingDepth;                // bindings on the `bindings` stack
  const char* xmlnsText;                // "xmlns" in the internal text form, from the shared constants
  uint32_t xmlnsLength;
  const char* versionText;              // "1.0" in the internal text form, from the shared constants
  uint32_t versionLength;
  ParserCallback documentCallbacks[DOCUMENT_CALLBACK_COUNT];   // copies; a null entry: event not wanted
  ParserCallback prologCallbacks[PROLOG_CALLBACK_COUNT];
  SharedParserState* shared;            // the module's shared state: pool and session encoding
  uint32_t callbackStatus;              // the non-zero result of the callback that stopped the parse, else 0;
                                        // whatever its low part, it is never the reader's end of data
  uint32_t stopped;                     // 1 once a parse ended for good (complete, failed or stopped by a
                                        // callback); every later parse returns stoppedStatus until reset
  uint32_t stoppedStatus;               // that parse's result (0 for a complete document)
  uint32_t busy;                        // 1 while parse, parseFromSource or checkNames runs (and with it the
                                        // callbacks): parse, reset and checkNames are refused meanwhile
  uint32_t destroyPending;              // 1 when destroy was called during that time: done as it returns
  // The element tree's arena and its scratch buffers (xml/engine/tree.cpp). Everything that lives exactly as
  // long as the tree (element and attribute records, their names, finished values and attribute arrays) is
  // carved from these blocks and released with them by freeElementTree; nothing in them is freed alone.
  TreeBlock* treeBlocks;                // every block of the arena, newest first
  char* treeCursor;                     // next free byte of the block being carved
  uint32_t treeLeft;                    // bytes left behind treeCursor
  uint32_t treeBlockSize;               // size of the block being carved; 0 before the first
  char* valueScratch;                   // the attribute value being gathered, until finishAttributeValue
  uint32_t valueScratchLength;
  uint32_t valueScratchCapacity;
  AttributeRecord** attributeScratch;   // the pending element's attributes until finishStartTag copies them
  uint32_t attributeScratchCapacity;    // slots
};
static_assert(offsetof(XmlParser, ops) == 0);

// Document callback entries this layer calls.
constexpr uint32_t DOC_START_DOCUMENT = 0;   // (userData, encoding name, length)
constexpr uint32_t DOC_XML_DECL = 4;         // only whether it is set matters to the input layer

using StartDocumentFn = uint32_t (*)(void* userData, const char* name, uint32_t length);

// Entries called by the construct handlers and the white-space skip (xml/engine/handlers.h, scan_text.h).
constexpr uint32_t DOC_COMMENT = 2;                      // CommentFn
constexpr uint32_t DOC_PROCESSING_INSTRUCTION = 3;       // ProcessingInstructionFn
constexpr uint32_t DOC_WHITESPACE = 10;                  // WhitespaceFn, last argument 0
constexpr uint32_t PROLOG_COMMENT = 3;                   // CommentFn, before the document element
constexpr uint32_t PROLOG_PROCESSING_INSTRUCTION = 13;   // ProcessingInstructionFn, before the document element

using CommentFn = uint32_t (*)(void* userData, const char* text, uint32_t length);
using ProcessingInstructionFn = uint32_t (*)(void* userData, const char* target, uint32_t targetLength,
                                             const char* data, uint32_t dataLength);
using WhitespaceFn = uint32_t (*)(void* userData, const char* text, uint32_t length, uint32_t reserved);
