// The parser module's records that cross to its callers: ParserFactory, the parser's operation table,
// ParserOptions and the option bits. The parser's private state is xml/engine's.
#pragma once

#include <cstddef>
#include <cstdint>

struct XmlParser;
struct AttributeRecord;
struct ParserFactory;
struct ParserOptions;
struct Tracker;

constexpr uint32_t PARSE_NAMESPACES = 0x40000000u;
constexpr uint32_t PARSE_WIDE_TEXT = 0x20000000u;
constexpr uint32_t PARSE_ELEMENT_PATH = 0x10000000u;
constexpr uint32_t PARSE_NUL_AS_SPACE = 0x08000000u;
constexpr uint32_t PARSE_KEEP_LAST_SCOPE = 0x04000000u;
constexpr uint32_t PARSE_RESERVED = 0x80000000u;

constexpr uint32_t DOCUMENT_CALLBACK_COUNT = 12;
constexpr uint32_t PROLOG_CALLBACK_COUNT = 16;

using ParserCallback = uint32_t (*)();   // each entry has its own argument list; callers cast

// Owned by the caller; read by createParser and reset, not kept.
struct ParserOptions {
  void* userData;                       // first argument of every callback
  uint32_t flags;                       // PARSE_* bits
  uint32_t inputEncoding;               // host encoding number of the input; 0 = detect
  const char* base;                     // optional document base, copied
  uint32_t baseLength;
  const ParserCallback* documentCallbacks;   // optional, DOCUMENT_CALLBACK_COUNT entries, copied
  const ParserCallback* prologCallbacks;     // optional, PROLOG_CALLBACK_COUNT entries, copied
  void* inputSource;                         // optional pull-input object
};

struct ListEntry {
  ListEntry* next;
  const char* text;
  uint32_t length;
};

// The parser's table of operations: slot k is the k-th pointer; callers call slot k with the parser first.
struct ParserOps {
  uint32_t (*escapeText)(XmlParser*, const char* text, uint32_t length, char* destination, uint32_t* lengthOut);  // 0
  uint32_t (*parse)(XmlParser*, const uint8_t* data, uint32_t length, uint32_t isFinal);  // 1 (parseFromSource with a source)
  uint32_t (*getColumn)(XmlParser*);                                                       // 2
  uint32_t (*getBase)(XmlParser*, const char** text, uint32_t* length);                    // 3
  uint32_t (*getElementPath)(XmlParser*, const char** text, uint32_t* length);             // 4
  uint32_t (*getLine)(XmlParser*);                                                         // 5
  uint32_t (*checkNames)(XmlParser*, const ListEntry* declared, const ListEntry* used);     // 6
  uint32_t (*reset)(XmlParser*, const ParserOptions* options);                             // 7
  uint32_t (*destroy)(XmlParser*);                                                         // 8
  void (*unused9)();                                                                       // 9 always null
  uint32_t (*getParentInfo)(XmlParser*, const char**, uint32_t*, const char**, uint32_t*, const char**, uint32_t*,
                            uint32_t*, uint32_t*, uint32_t*, uint32_t*, AttributeRecord***);          // 10
  uint32_t (*getOlderSiblingInfo)(XmlParser*, const char**, uint32_t*, const char**, uint32_t*, const char**,
                                  uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, AttributeRecord***);  // 11
  uint32_t (*getSelfInfo)(XmlParser*, const char**, uint32_t*, const char**, uint32_t*, const char**, uint32_t*,
                          uint32_t*, uint32_t*, uint32_t*, uint32_t*, AttributeRecord***);            // 12
};
static_assert(offsetof(ParserOps, destroy) == 8 * sizeof(void*));
static_assert(offsetof(ParserOps, getSelfInfo) == 12 * sizeof(void*));

// A caller's pull-input object (ParserOptions::inputSource): its first word points to its operations. With
// one, slot 1 of the parser pulls the whole document itself (parseFromSource).
struct InputSource;
struct InputSourceOps {
  uint32_t (*close)(InputSource*);                                                 // 0
  // 1: the four reserved words are 0; `encoding` starts as the input encoding and the source may change it.
  uint32_t (*open)(InputSource*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t* encoding);
  // 2: 0 with the next chunk (valid until the next read or close); end of data (low 22 bits 0x801, bit 31
  //    clear) when there is none; any other status is a read error.
  uint32_t (*read)(InputSource*, const uint8_t** data, uint32_t* length);
};
struct InputSource {
  const InputSourceOps* ops;
};

// What printEvents is given (caller-owned, read during the call): the file to parse and the output file it
// opens. A file is named by its 8-character host reference, or, when that is empty (first byte 0), by a path
// that the printer assigns a temporary reference for.
struct PrintRequest {
  uint32_t inputEncoding;      // copied into ParserOptions::inputEncoding; 0 = detect
  char inputFileName[8];       // host file reference of the input; first byte 0 = none
  const char* inputPath;       // used when inputFileName is empty; not NUL-terminated
  uint32_t inputPathLength;
  char outputFileName[8];      // host file reference of the output; first byte 0 = none
  const char* outputPath;      // used when outputFileName is empty
  uint32_t outputPathLength;
};
static_assert(offsetof(PrintRequest, inputFileName) == 4 && offsetof(PrintRequest, inputPath) == 16);
static_assert(offsetof(PrintRequest, inputPathLength) == 24 && offsetof(PrintRequest, outputFileName) == 28);
static_assert(offsetof(PrintRequest, outputPath) == 40 && offsetof(PrintRequest, outputPathLength) == 48);
static_assert(sizeof(PrintRequest) == 56);

// Handed out by createParserFactory; callers use its first three words as a table of operations.
struct ParserFactory {
  // 0: releases the factory and every parser still registered in it; the last release frees the module's
  //    shared state. 0x80149900 when the factory is not live.
  uint32_t (*releaseFactory)(ParserFactory*);
  // 1: parses a host file and prints one line per event.
  uint32_t (*printEvents)(ParserFactory*, const PrintRequest* request);
  // 2: creates a parser registered in this factory.
  uint32_t (*createParser)(ParserFactory*, const ParserOptions* options, XmlParser** parserOut);
  Tracker* parserTracker;   // the parsers created from this factory
};
static_assert(offsetof(ParserFactory, createParser) == 2 * sizeof(void*));

using CreateParserFactoryFn = uint32_t (*)(ParserFactory** factoryOut);

// One attribute of a start tag, in the parser's internal text form; onStartElement and the element queries
// hand out arrays of pointers to these. Valid until the parser is reset or destroyed; callers only read.
struct AttributeRecord {
  char* prefix;                   // owned by the parser; null and 0 without a prefix
  uint32_t prefixLength;
  const char* namespaceName;      // null and 0 for an unprefixed attribute and for an xmlns declaration
  uint32_t namespaceNameLength;
  char* localName;                // owned by the parser (the whole name when namespaces are off)
  uint32_t localNameLength;
  char* value;                    // owned by the parser: the normalised value
  uint32_t valueLength;
};
static_assert(offsetof(AttributeRecord, namespaceName) == 16);
static_assert(offsetof(AttributeRecord, localName) == 32);
static_assert(offsetof(AttributeRecord, value) == 48);
static_assert(sizeof(AttributeRecord) == 64);
