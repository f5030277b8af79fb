// The parser module's records that cross to its callers: ParserFactory, the parser's operation table,
// ParserOptions and the option bits, and the callback contract (the slots of the document and prolog
// tables, the signature of every slot and the cast helpers). The parser's private state is xml/engine's.
// Plain C11 as well as C++: an embedding program may be written in either.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ZEB_XML_ASSERT(condition, why) static_assert(condition, why)
#else
#define ZEB_XML_ASSERT(condition, why) _Static_assert(condition, why)
#endif

typedef struct XmlParser XmlParser;
typedef struct AttributeRecord AttributeRecord;
typedef struct ParserFactory ParserFactory;
typedef struct ParserOptions ParserOptions;
typedef struct ParserOps ParserOps;
typedef struct ListEntry ListEntry;
typedef struct InputSource InputSource;
typedef struct InputSourceOps InputSourceOps;
typedef struct PrintRequest PrintRequest;
typedef struct Tracker Tracker;

#define PARSE_NAMESPACES 0x40000000u
// Text as UTF-16 (big-endian code units) whatever the session encoding. Without the bit text is in the session
// encoding: one byte per character through its code page, or, in a UTF-8 session, each character's UTF-8 bytes.
#define PARSE_WIDE_TEXT 0x20000000u
#define PARSE_ELEMENT_PATH 0x10000000u
#define PARSE_NUL_AS_SPACE 0x08000000u
#define PARSE_KEEP_LAST_SCOPE 0x04000000u
// Streaming in bounded memory: the parser holds what the queries can still reach (the open elements, and the
// element that ended last under each of them, the older sibling of its next one) and frees every other ended
// element with its names, attributes and the bindings it declared; character data comes in pieces of at most
// about 32 KiB (more only when one chunk gives more at once). Memory follows the depth and the largest tag,
// not the length of the document. Every event and every query answers as without the bit, except for what
// stays valid: whatever a callback is handed (names, namespace names, attribute arrays and records, texts)
// stays valid until the callback returns; what getParentInfo and getSelfInfo report, until that element
// ends; what getOlderSiblingInfo reports, until the element after it (its next sibling) ends. Without the
// bit, names and attributes stay valid until reset or destroy.
#define PARSE_BOUNDED_MEMORY 0x02000000u
// Strict checking: the document is judged as XML 1.0 and, with PARSE_NAMESPACES, Namespaces in XML 1.0 judge
// it. Without the bit the parser passes over what these refuse, each with a status of its own: a repeated
// attribute name (PX_ATTRIBUTE_REPEATED), an attribute straight after the previous value
// (PX_ATTRIBUTE_SPACE_MISSING), no white space before "encoding" or "standalone" in the XML declaration
// (PX_DECL_SPACE_MISSING) or between a processing instruction's target and its data (PX_PI_SPACE_MISSING), an
// XML declaration that is not the first thing of the document (PX_XML_DECL_NOT_FIRST), text before the document
// element (PX_TEXT_BEFORE_ROOT, else PX_MARKUP_MALFORMED); with namespaces a prefix declared empty
// (PX_NAMESPACE_UNDECLARED), the prefix xml or its namespace name bound otherwise (PX_XML_BINDING_RESERVED), the
// prefix xmlns or its namespace name bound at all (PX_XMLNS_BINDING_RESERVED), two attributes with the same
// local and namespace name (PX_EXPANDED_ATTRIBUTE_REPEATED). And the final chunk ends the document only after
// its document element: PX_DOCUMENT_UNFINISHED inside it, PX_NO_DOCUMENT_ELEMENT before it (without the bit,
// both end normally).
#define PARSE_STRICT 0x01000000u
#define PARSE_RESERVED 0x80000000u

// ---- callbacks ----
//
// A callback table is an array of ParserCallback entries, each holding the routine of its slot cast to this
// one type; a null entry means the caller does not want that event. Every callback gets the options'
// userData first and returns a status: non-zero stops the parse and becomes the result of parse. Texts are
// in the parser's internal text form (the session encoding, UTF-8 in a UTF-8 session, or UTF-16 with
// PARSE_WIDE_TEXT), lengths are in bytes, and nothing is NUL-terminated. A text is valid only during the call
// unless its line says longer.
// Reserved slots are never called; tables keep their sizes so that callers' tables fit.
typedef uint32_t (*ParserCallback)(void);

// ORDER PARSER_CALLBACKS: the slot numbers bind callers' tables; each signature below names its slot, and
// the C++ slot traits at the end of this file pair them again.
typedef enum DocumentSlot {
  DOC_START_DOCUMENT = 0,           // StartDocumentFn
  DOC_END_DOCUMENT = 1,             // EndDocumentFn
  DOC_COMMENT = 2,                  // CommentFn
  DOC_PROCESSING_INSTRUCTION = 3,   // ProcessingInstructionFn
  DOC_XML_DECL = 4,                 // XmlDeclFn
  DOC_RESERVED_5 = 5,
  DOC_RESERVED_6 = 6,
  DOC_START_ELEMENT = 7,            // StartElementFn
  DOC_END_ELEMENT = 8,              // EndElementFn
  DOC_CHARACTERS = 9,               // CharactersFn
  DOC_WHITESPACE = 10,              // WhitespaceFn
  DOC_RESERVED_11 = 11,
  DOCUMENT_CALLBACK_COUNT = 12      // entries of ParserOptions::documentCallbacks
} DocumentSlot;

// Called before the document element only; the document table's comment, instruction and white-space slots
// take over from its first token on.
typedef enum PrologSlot {
  PROLOG_RESERVED_0 = 0,
  PROLOG_RESERVED_1 = 1,
  PROLOG_RESERVED_2 = 2,
  PROLOG_COMMENT = 3,                   // CommentFn
  PROLOG_RESERVED_4 = 4,
  PROLOG_RESERVED_5 = 5,
  PROLOG_RESERVED_6 = 6,
  PROLOG_RESERVED_7 = 7,
  PROLOG_RESERVED_8 = 8,
  PROLOG_RESERVED_9 = 9,
  PROLOG_RESERVED_10 = 10,
  PROLOG_RESERVED_11 = 11,
  PROLOG_RESERVED_12 = 12,
  PROLOG_PROCESSING_INSTRUCTION = 13,   // ProcessingInstructionFn
  PROLOG_RESERVED_14 = 14,
  PROLOG_WHITESPACE = 15,               // PrologWhitespaceFn
  PROLOG_CALLBACK_COUNT = 16            // entries of ParserOptions::prologCallbacks
} PrologSlot;

ZEB_XML_ASSERT(DOCUMENT_CALLBACK_COUNT == 12, "callers' document tables have 12 entries");
ZEB_XML_ASSERT(PROLOG_CALLBACK_COUNT == 16, "callers' prolog tables have 16 entries");

// DOC_START_DOCUMENT: once per document, when the first chunk arrives and before the encoding is detected:
// the host's standard name of the input encoding at that moment ("U_SESSION_CE" when the host cannot name
// the session encoding), as the host spells it: not in the internal text form.
typedef uint32_t (*StartDocumentFn)(void* userData, const char* encodingName, uint32_t encodingNameLength);
// DOC_END_DOCUMENT: once, when the final chunk has been consumed without error.
typedef uint32_t (*EndDocumentFn)(void* userData);
// DOC_COMMENT, PROLOG_COMMENT: the text between "<!--" and "-->".
typedef uint32_t (*CommentFn)(void* userData, const char* text, uint32_t length);
// DOC_PROCESSING_INSTRUCTION, PROLOG_PROCESSING_INSTRUCTION: the target and the data after the white space
// that follows it (data null or empty when there is none).
typedef uint32_t (*ProcessingInstructionFn)(void* userData, const char* target, uint32_t targetLength,
                                            const char* data, uint32_t dataLength);
// DOC_XML_DECL: at the end of the XML declaration. version is always "1.0"; encoding as written and
// standalone ("yes" or "no") are null and 0 when absent; actualEncoding is the host's name of the encoding
// the input is being read in.
typedef uint32_t (*XmlDeclFn)(void* userData, const char* version, uint32_t versionLength, const char* encoding,
                              uint32_t encodingLength, const char* standalone, uint32_t standaloneLength,
                              const char* actualEncoding, uint32_t actualEncodingLength);
// DOC_START_ELEMENT: at the end of a start tag. namespaceName is null and 0 when the element has none (always
// without PARSE_NAMESPACES, where localName is the whole qualified name); isEmpty is 1 for "<a/>" (no
// onEndElement follows), isRoot 1 for the document element; both counts are the number of attributes, and
// `attributes` points to that many records. Names and attributes stay valid until reset or destroy (with
// PARSE_BOUNDED_MEMORY, as long as its rule says).
typedef uint32_t (*StartElementFn)(void* userData, const char* namespaceName, uint32_t namespaceNameLength,
                                   const char* localName, uint32_t localNameLength, uint32_t isEmpty,
                                   uint32_t isRoot, uint32_t attributeCount, uint32_t attributeCount2,
                                   AttributeRecord** attributes);
// DOC_END_ELEMENT: at the end tag of an element that was not an empty-element tag; names as at its start.
typedef uint32_t (*EndElementFn)(void* userData, const char* namespaceName, uint32_t namespaceNameLength,
                                 const char* localName, uint32_t localNameLength, uint32_t isRoot);
// DOC_CHARACTERS: character data, isCdata 0 for text between markup (white space inside the document element
// included), 1 for the content of a CDATA section. One run of text may come in several calls.
typedef uint32_t (*CharactersFn)(void* userData, const char* text, uint32_t length, uint32_t isCdata);
// DOC_WHITESPACE: white space inside tags and the XML declaration, between an instruction's target and data,
// and after the document element; `reserved` is 0.
typedef uint32_t (*WhitespaceFn)(void* userData, const char* text, uint32_t length, uint32_t reserved);
// PROLOG_WHITESPACE: white space before the document element; three arguments, unlike WhitespaceFn.
typedef uint32_t (*PrologWhitespaceFn)(void* userData, const char* text, uint32_t length);

// The cast helpers of C callers: ZEB_TO_CALLBACK(StartElementFn, &onStart) makes a table entry and refuses
// (a diagnostic on the conditional) a routine of another type; ZEB_CALLBACK_AS(StartElementFn, entry) turns
// an entry back. The detour through void (*)(void) tells the compiler the cast is meant.
#define ZEB_TO_CALLBACK(Fn, fn) ((ParserCallback)(void (*)(void))(1 ? (fn) : (Fn)0))
#define ZEB_CALLBACK_AS(Fn, entry) ((Fn)(void (*)(void))(entry))

// ---- records ----

// Owned by the caller; read by createParser and reset, not kept.
struct ParserOptions {
  void* userData;                            // first argument of every callback
  uint32_t flags;                            // PARSE_* bits
  uint32_t inputEncoding;                    // host encoding number of the input; 0 = detect
  const char* base;                          // optional document base, copied
  uint32_t baseLength;
  const ParserCallback* documentCallbacks;   // optional, DOCUMENT_CALLBACK_COUNT entries, copied
  const ParserCallback* prologCallbacks;     // optional, PROLOG_CALLBACK_COUNT entries, copied
  void* inputSource;                         // optional pull-input object
};
ZEB_XML_ASSERT(offsetof(ParserOptions, flags) == 8 && offsetof(ParserOptions, inputEncoding) == 12,
               "ParserOptions layout");
ZEB_XML_ASSERT(offsetof(ParserOptions, base) == 16 && offsetof(ParserOptions, baseLength) == 24,
               "ParserOptions layout");
ZEB_XML_ASSERT(offsetof(ParserOptions, documentCallbacks) == 32 && offsetof(ParserOptions, prologCallbacks) == 40,
               "ParserOptions layout");
ZEB_XML_ASSERT(offsetof(ParserOptions, inputSource) == 48 && sizeof(ParserOptions) == 56, "ParserOptions layout");

struct ListEntry {
  ListEntry* next;
  const char* text;
  uint32_t length;
};

// The parser's table of operations: slot k is the k-th pointer; callers call slot k with the parser first.
struct ParserOps {
  uint32_t (*escapeText)(XmlParser*, const char* text, uint32_t length, char* destination, uint32_t* lengthOut);  // 0
  // 1: with an input source in the options it is parseFromSource, which pulls the whole document.
  uint32_t (*parse)(XmlParser*, const uint8_t* data, uint32_t length, uint32_t isFinal);
  uint32_t (*getColumn)(XmlParser*);                                                       // 2
  uint32_t (*getBase)(XmlParser*, const char** text, uint32_t* length);                    // 3
  uint32_t (*getElementPath)(XmlParser*, const char** text, uint32_t* length);             // 4
  uint32_t (*getLine)(XmlParser*);                                                         // 5
  uint32_t (*checkNames)(XmlParser*, const ListEntry* declared, const ListEntry* used);     // 6
  uint32_t (*reset)(XmlParser*, const ParserOptions* options);                             // 7
  uint32_t (*destroy)(XmlParser*);                                                         // 8
  void (*unused9)(void);                                                                   // 9 always null
  uint32_t (*getParentInfo)(XmlParser*, const char**, uint32_t*, const char**, uint32_t*, const char**, uint32_t*,
                            uint32_t*, uint32_t*, uint32_t*, uint32_t*, AttributeRecord***);          // 10
  uint32_t (*getOlderSiblingInfo)(XmlParser*, const char**, uint32_t*, const char**, uint32_t*, const char**,
                                  uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, AttributeRecord***);  // 11
  uint32_t (*getSelfInfo)(XmlParser*, const char**, uint32_t*, const char**, uint32_t*, const char**, uint32_t*,
                          uint32_t*, uint32_t*, uint32_t*, uint32_t*, AttributeRecord***);            // 12
};
ZEB_XML_ASSERT(offsetof(ParserOps, destroy) == 8 * sizeof(void*), "ParserOps slot 8");
ZEB_XML_ASSERT(offsetof(ParserOps, getSelfInfo) == 12 * sizeof(void*), "ParserOps slot 12");

// A caller's pull-input object (ParserOptions::inputSource): its first word points to its operations. With
// one, slot 1 of the parser pulls the whole document itself (parseFromSource).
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
ZEB_XML_ASSERT(offsetof(PrintRequest, inputFileName) == 4 && offsetof(PrintRequest, inputPath) == 16,
               "PrintRequest layout");
ZEB_XML_ASSERT(offsetof(PrintRequest, inputPathLength) == 24 && offsetof(PrintRequest, outputFileName) == 28,
               "PrintRequest layout");
ZEB_XML_ASSERT(offsetof(PrintRequest, outputPath) == 40 && offsetof(PrintRequest, outputPathLength) == 48,
               "PrintRequest layout");
ZEB_XML_ASSERT(sizeof(PrintRequest) == 56, "PrintRequest layout");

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
ZEB_XML_ASSERT(offsetof(ParserFactory, createParser) == 2 * sizeof(void*), "ParserFactory slot 2");

typedef uint32_t (*CreateParserFactoryFn)(ParserFactory** factoryOut);

// One attribute of a start tag, in the parser's internal text form; onStartElement and the element queries
// hand out arrays of pointers to these. Valid until the parser is reset or destroyed (with PARSE_BOUNDED_MEMORY,
// as long as its rule says); callers only read.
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
ZEB_XML_ASSERT(offsetof(AttributeRecord, namespaceName) == 16, "AttributeRecord layout");
ZEB_XML_ASSERT(offsetof(AttributeRecord, localName) == 32, "AttributeRecord layout");
ZEB_XML_ASSERT(offsetof(AttributeRecord, value) == 48, "AttributeRecord layout");
ZEB_XML_ASSERT(sizeof(AttributeRecord) == 64, "AttributeRecord layout");

#ifdef __cplusplus
// The cast helpers of C++ callers, checked against the slot: setCallback<DOC_START_ELEMENT>(table, &onStart)
// or table[DOC_START_ELEMENT] = toCallback<DOC_START_ELEMENT>(&onStart) compile only when onStart has the
// slot's signature, and callbackAs<DOC_START_ELEMENT>(table) gives the entry back as a StartElementFn (null
// when unset). Reserved slots have no type, so they can be neither set nor called.
template <DocumentSlot S>
struct DocumentSlotType;
template <PrologSlot S>
struct PrologSlotType;

// ORDER PARSER_CALLBACKS
template <> struct DocumentSlotType<DOC_START_DOCUMENT> { typedef StartDocumentFn Fn; };
template <> struct DocumentSlotType<DOC_END_DOCUMENT> { typedef EndDocumentFn Fn; };
template <> struct DocumentSlotType<DOC_COMMENT> { typedef CommentFn Fn; };
template <> struct DocumentSlotType<DOC_PROCESSING_INSTRUCTION> { typedef ProcessingInstructionFn Fn; };
template <> struct DocumentSlotType<DOC_XML_DECL> { typedef XmlDeclFn Fn; };
template <> struct DocumentSlotType<DOC_START_ELEMENT> { typedef StartElementFn Fn; };
template <> struct DocumentSlotType<DOC_END_ELEMENT> { typedef EndElementFn Fn; };
template <> struct DocumentSlotType<DOC_CHARACTERS> { typedef CharactersFn Fn; };
template <> struct DocumentSlotType<DOC_WHITESPACE> { typedef WhitespaceFn Fn; };
template <> struct PrologSlotType<PROLOG_COMMENT> { typedef CommentFn Fn; };
template <> struct PrologSlotType<PROLOG_PROCESSING_INSTRUCTION> { typedef ProcessingInstructionFn Fn; };
template <> struct PrologSlotType<PROLOG_WHITESPACE> { typedef PrologWhitespaceFn Fn; };

template <DocumentSlot S>
inline ParserCallback toCallback(typename DocumentSlotType<S>::Fn fn) noexcept {
  return reinterpret_cast<ParserCallback>(reinterpret_cast<void (*)()>(fn));
}
template <PrologSlot S>
inline ParserCallback toCallback(typename PrologSlotType<S>::Fn fn) noexcept {
  return reinterpret_cast<ParserCallback>(reinterpret_cast<void (*)()>(fn));
}

template <DocumentSlot S>
inline void setCallback(ParserCallback* table, typename DocumentSlotType<S>::Fn fn) noexcept {
  table[S] = toCallback<S>(fn);
}
template <PrologSlot S>
inline void setCallback(ParserCallback* table, typename PrologSlotType<S>::Fn fn) noexcept {
  table[S] = toCallback<S>(fn);
}

template <DocumentSlot S>
inline typename DocumentSlotType<S>::Fn callbackAs(const ParserCallback* table) noexcept {
  return reinterpret_cast<typename DocumentSlotType<S>::Fn>(reinterpret_cast<void (*)()>(table[S]));
}
template <PrologSlot S>
inline typename PrologSlotType<S>::Fn callbackAs(const ParserCallback* table) noexcept {
  return reinterpret_cast<typename PrologSlotType<S>::Fn>(reinterpret_cast<void (*)()>(table[S]));
}
#endif
