// The parser module's process-wide state, kept in the module anchor's slot: pool, converted constants,
// templates and the factory tracker. One per anchor slot, shared by every factory and parser that reaches it.
// Owns: SharedParserState, createSharedState, destroySharedState. The metadata utilities build the same
// record (constants only) for their escaping routines.
#pragma once

#include <cstdint>

#include "zeb/host.h"
#include "zeb/tracker.h"
#include "zeb/xml.h"

struct CountedText {
  char* text;
  uint32_t length;
};

// ORDER SESSION_CONSTANTS: the literals in shared_state.cpp follow this order.
enum SessionConstant : uint32_t {
  SC_XML,            // "xml"
  SC_XML_NAMESPACE,  // the namespace name bound to the prefix xml
  SC_XMLNS,          // "xmlns"
  SC_VERSION,        // "1.0"
  SC_NO,             // "no"
  SC_YES,            // "yes"
  SC_APOS_SET,       // the characters escaped in an apostrophe-quoted value: > < & '
  SC_QUOT_SET,       // the characters escaped in a quotation-mark-quoted value: > < & "
  SC_BRACKET,        // "]"
  SC_TEXT_SET,       // the characters escaped in text: > < & ]
  SC_AMP,            // "&amp;"
  SC_APOS,           // "&apos;"
  SC_BRACKET_REF,    // "&#x5d;"
  SC_GT,             // "&gt;"
  SC_LT,             // "&lt;"
  SC_QUOT,           // "&quot;"
  SESSION_CONSTANT_COUNT
};

// ORDER WIDE_CONSTANTS: the first six session constants again, in UTF-16 (host encoding 25).
enum WideConstant : uint32_t { WC_XML, WC_XML_NAMESPACE, WC_XMLNS, WC_VERSION, WC_NO, WC_YES, WIDE_CONSTANT_COUNT };

struct SharedParserState {
  void* parentPool;                  // the host's memory parent for the module
  MemoryPool* pool;                  // every parser structure is allocated from it (granule 1024)
  uint32_t factoryCount;             // live ParserFactory records
  uint32_t initialized;              // 1 once the completion steps of createParserFactory ran
  ModuleHandle* selfHandle;          // the module's load of itself, held while factories live
  void* reserved;
  Tracker* factoryTracker;           // live factories; its type-0 callback is destroyFactory
  TrackerCallback destroyParserFn;   // installed in each factory's parser tracker
  void* factoryTemplate[3];          // releaseFactory, printEvents, createParser
  ParserOps parserTemplate;          // copied into every new parser (slot 9 null)
  void* pullParseFn;                 // parseFromSource, for parsers with an input source
  void* freeTokenFrames;             // free list of token frames
  uint32_t sessionEncoding;          // host encoding number of the session encoding
  CountedText session[SESSION_CONSTANT_COUNT];
  CountedText wide[WIDE_CONSTANT_COUNT];
};

// Creates the record in a new pool (owner `parent`) with every constant converted; 0, 0x80000803 or the
// host's status. On failure nothing is left: the pool is destroyed.
uint32_t createSharedState(HostRecord* host, SharedParserState** stateOut) noexcept;
// Destroys the record's pool (and with it the record and everything else allocated from it).
void destroySharedState(HostRecord* host, SharedParserState* state) noexcept;
