// The parser record: the operation table callers see, then the parser's private state.
// Owns: XmlParser. The parser operations that fill and use it arrive with the parser; the records it points
// to are declared by their owners (InputState in xml/input/input_state.h; the element, token-frame and
// binding records with the scanner and the name routines).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/shared_state.h"
#include "zeb/xml.h"

struct EncodingTable;
struct InputState;
struct TokenFrame;
struct ElementRecord;
struct NamespaceBinding;
struct TreeBlock;
struct InternEntry;

// Size classes of the blocks a parser keeps for reuse in the bounded mode (xml/engine/tree.cpp).
constexpr uint32_t BOUNDED_BLOCK_CLASSES = 16;

// Allocated zero-filled from the shared pool; owned by its factory's parser tracker. Every text it holds
// is in the parser's internal text form: the session encoding through `byteTable`, UTF-8 in a UTF-8 session
// (no table), or with PARSE_WIDE_TEXT UTF-16 big-endian code units (the order of the shared 16-bit constants).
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
  uint32_t errorLine;   // the offending character's position when the failing site knows it better than the reader; 0 = derive it
  uint32_t errorColumn;
  uint32_t tagLine;     // where the name of the start tag read last begins (set as its token is dispatched)
  uint32_t tagColumn;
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
  // With PARSE_BOUNDED_MEMORY the arena above serves one element at a time: the pending element's blocks, each
  // element freed with its blocks once no query can reach it; freed blocks wait here for the next elements,
  // by size class (xml/engine/tree.cpp). Without it, the names of the tree are interned (xml/engine/intern.h).
  TreeBlock* boundedFreeBlocks[BOUNDED_BLOCK_CLASSES];
  char* boundedSlabCursor;              // where the next new block of a size class is carved (in treeBlocks)
  uint32_t boundedSlabLeft;             // bytes left there
  ElementRecord* retiredOwner;          // the element whose bindings are retiredBindings (bounded mode)
  InternEntry* internEntries;           // the interned names of the tree; null before the first
  uint32_t internCapacity;              // slots, a power of two
  uint32_t internCount;                 // slots in use
};
static_assert(offsetof(XmlParser, ops) == 0);

// The shared pool every structure of the parser is allocated from.
inline MemoryPool* poolOf(const XmlParser* parser) noexcept { return parser->shared->pool; }

// A shared constant in the parser's internal text form: the 16-bit one with PARSE_WIDE_TEXT, else the one in
// the session encoding (in a UTF-8 session its UTF-8, the form that session's text has).
inline const CountedText& constantOf(const XmlParser* parser, SessionConstant session, WideConstant wide) noexcept {
  return (parser->flags & PARSE_WIDE_TEXT) != 0 ? parser->shared->wide[wide] : parser->shared->session[session];
}

