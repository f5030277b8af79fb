// Names and namespace bindings of the parser: the name reader, the binding stack with its prefix index,
// declaration, resolution and the end of a scope.
// Owns: NamespaceBinding, readName, declarePrefix, resolvePrefix, popBindings, bindXmlPrefix, freeAllBindings,
// copyText, releaseText. The element records that carry the names are xml/engine/tree.h; the scanner decides
// when a name is read and what a missing one means.
//
// Lifetime of namespace names: element and attribute records borrow the namespace name of the binding that
// resolved them, and they live until reset. So a binding whose name was handed out is never freed when its
// scope ends: it moves to `endedBindings` and is freed with everything else by freeAllBindings. A binding whose
// name nobody borrowed is freed at once.
#pragma once

#include <cstdint>

struct XmlParser;

// One block from the shared pool: the record, then the prefix bytes, then the namespace-name bytes.
struct NamespaceBinding {
  NamespaceBinding* next;           // the binding below on whichever list holds it
  const char* prefix;               // into this block; null and 0 for the default namespace
  uint32_t prefixLength;
  const char* namespaceName;        // into this block; null and 0 for an empty name (no namespace)
  uint32_t namespaceNameLength;
  NamespaceBinding* shadowed;       // the binding of the same prefix that this one hides while in scope
  uint32_t position;                // 1 + the number of bindings below it on the stack when it was pushed
  uint32_t hash;                    // of the prefix, for the index
  uint32_t borrowed;                // 1 once resolvePrefix handed its name out
};

// Reads a name into the text buffer through the current input's nextChar and appendChar and reports its parts
// where they lie in that buffer, copying nothing: with PARSE_NAMESPACES the text before the last ':' is the
// prefix (colons are not stored, so "a:b:c" gives prefix "ab" and local name "c"), at parser->textBuffer, and
// the local name follows it directly; otherwise the whole name is the local name and `prefix` is null. Empty
// parts are null. On success textLength and colonOffset are 0 again: the parts stay readable until the text
// buffer is next written or grown (appendChar, readRun, another readName, any construct gathering text), so a
// caller that keeps a name copies it first (beginElement and addAttribute into the tree arena; the end tag
// compares in place). A name cut by the end of the input stays in the text buffer (textLength, colonOffset)
// and the next call continues it; the reader's status (end of data or an error, 0x80000803 when the buffer
// cannot grow) comes back unchanged then, with every out-parameter null and 0. 0x80149919 when the first
// character cannot start a name (it is given back).
uint32_t readName(XmlParser* parser, const char** localName, uint32_t* localLength, const char** prefix,
                  uint32_t* prefixLength) noexcept;

// Pushes a binding of `prefix` (empty: the default namespace) to a copy of `name` (empty: no namespace).
// 0x80149903 when the prefix is already bound by a binding above `mark` (null `mark`: by any binding);
// 0x80000803 with nothing pushed when out of memory. Constant time on average: the index finds the innermost
// binding of the prefix, and positions tell whether it lies above the mark.
uint32_t declarePrefix(XmlParser* parser, const char* prefix, uint32_t prefixLength, const char* name,
                       uint32_t nameLength, NamespaceBinding* mark) noexcept;

// The namespace name of the innermost binding of `prefix`; null and 0 when that binding has an empty name or
// when the empty prefix has no binding; 0x8014991B for a non-empty prefix without a binding. The name stays
// valid until freeAllBindings.
uint32_t resolvePrefix(XmlParser* parser, const char* prefix, uint32_t prefixLength, const char** name,
                       uint32_t* nameLength) noexcept;

// Takes bindings off `list` (&parser->bindings or &parser->retiredBindings) until `mark` is on top (null: all).
// With `retire` they move to retiredBindings, otherwise they are freed (those whose names were borrowed move
// to endedBindings instead). Bindings taken off the stack leave the index: the binding they shadowed is found
// again.
void popBindings(XmlParser* parser, NamespaceBinding** list, NamespaceBinding* mark, uint32_t retire) noexcept;

// The outermost binding of a parser with PARSE_NAMESPACES: xml to its reserved namespace name in the parser's
// text form (the wide constant with PARSE_WIDE_TEXT). 0 or 0x80000803.
uint32_t bindXmlPrefix(XmlParser* parser) noexcept;

// Frees every binding (the stack, the retired and the ended ones) and the index; for reset and destroy.
void freeAllBindings(XmlParser* parser) noexcept;

// An owned copy of `length` bytes from the shared pool; null for 0 bytes. 0 or 0x80000803.
uint32_t copyText(XmlParser* parser, const char* text, uint32_t length, char** copy) noexcept;
// Frees a copy made by copyText (null is ignored).
void releaseText(XmlParser* parser, const char* text, uint32_t length) noexcept;
