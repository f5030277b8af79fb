// The parser module's process-wide state, kept in the module anchor's slot: pool, converted constants,
// templates and the factory tracker. One per anchor slot, shared by every factory and parser that reaches it.
// Owns: SharedParserState, createSharedState, destroySharedState. The metadata utilities build the same
// record (constants only) for their escaping routines, from their own copy of this file's sources.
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
  SC_APOS_SET,       // the characters escaped in an apostrophe-quoted value: > < & ' TAB LF CR
  SC_QUOT_SET,       // the characters escaped in a quotation-mark-quoted value: > < & " TAB LF CR
  SC_BRACKET,        // "]"
  SC_TEXT_SET,       // the characters escaped in text: > < & ] CR
  SC_AMP,            // "&amp;"
  SC_APOS,           // "&apos;"
  SC_BRACKET_REF,    // "&#x5d;"
  SC_GT,             // "&gt;"
  SC_LT,             // "&lt;"
  SC_QUOT,           // "&quot;"
  SC_TAB_REF,        // "&#9;": a TAB kept in an attribute value (a reader turns a literal one into a blank)
  SC_LF_REF,         // "&#10;": likewise a line feed
  SC_CR_REF,         // "&#13;": a CR kept in a value or text (a reader folds a literal one into a line feed)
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
  // 1 once an escaping routine has counted itself in factoryCount (common/escape.cpp). Written under
  // the anchor lock, read without it through std::atomic_ref: once set, the record is never freed.
  uint32_t escapeUserCounted;
};

// createSharedState: creates the record in a new pool (owner: the host's memory parent) with every
// constant converted; 0, ZEB_NO_MEMORY or the host's status. On failure nothing is left: the pool is destroyed.
using CreateSharedStateFn = uint32_t(HostRecord* host, SharedParserState** stateOut) noexcept;
// destroySharedState: destroys the record's pool (and with it the record and everything allocated from it).
using DestroySharedStateFn = void(HostRecord* host, SharedParserState* state) noexcept;

// Both modules compile shared_state.cpp and escape.cpp, each into its own namespace, named by the compile
// definition ZEB_COPY of its object library (pxml in zebpxml_obj, cmutl in zebcmutl_obj). A module never
// calls another module's code, so each needs a copy of its own; the namespaces keep the two copies apart
// in a program that links both modules' objects, as the tests do, without templating every routine.
// Code inside a module calls its own copy unqualified; code outside names the copy it means.
namespace pxml {
CreateSharedStateFn createSharedState;
DestroySharedStateFn destroySharedState;
}  // namespace pxml
namespace cmutl {
CreateSharedStateFn createSharedState;
DestroySharedStateFn destroySharedState;
}  // namespace cmutl
#if defined(ZEB_COPY)
using ZEB_COPY::createSharedState;
using ZEB_COPY::destroySharedState;
#endif
