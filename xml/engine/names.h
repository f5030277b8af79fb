// Names and namespace bindings of the parser: the name reader, the binding stack with its prefix index,
// declaration, resolution and the end of a scope.
// Owns: NamespaceBinding, readName, declarePrefix, resolvePrefix, popBindings, bindXmlPrefix, freeAllBindings,
// copyText, releaseText. The element records that carry the names are xml/engine/tree.h; the scanner decides
// when a name is read and what a missing one means.
//
// Lifetime of namespace names: element and attribute records borrow the namespace name of the binding that
// resolved them, and they live until reset. So a binding whose name was handed out is never freed when its
// scope ends: it moves to `endedBindings` and is freed with everything else by freeAllBindings. A binding whose
// name nobody borrowed is freed at once. With PARSE_BOUNDED_MEMORY records are freed before reset, and such a
// binding goes to the element that declared it instead (xml/engine/tree.h, keptBindings): only that element and
// its descendants can have borrowed the name, and it is freed after all of them.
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
// where they lie in that buffer, copying nothing: with PARSE_NAMESPACES the text before the ':' is the
// prefix (the colon is not stored), at parser->textBuffer, and the local name follows it directly; otherwise
// the whole name is the local name and `prefix` is null. Empty parts are null. With PARSE_NAMESPACES a name
// with more than one colon or an empty local part ("p::a", "a:b:c", "a:") is PX_QNAME_MALFORMED once it has
// been read, never split some other way. On success textLength and colonOffset are 0 again: the parts stay
// readable until the text buffer is next written or grown (appendChar, readRun, another readName, any construct
// gathering text), so a caller that keeps a name copies it first (beginElement and addAttribute into the tree
// arena; the end tag compares in place). A name cut by the end of the input stays in the text buffer (textLength, colonOffset)
// and the next call continues it; the reader's status (end of data or an error, ZEB_NO_MEMORY when the buffer
// cannot grow) comes back unchanged then, with every out-parameter null and 0. PX_NAME_EXPECTED when the first
// character cannot start a name (it is given back).
uint32_t readName(XmlParser* parser, const char** localName, uint32_t* localLength, const char** prefix,
                  uint32_t* prefixLength) noexcept;

// Pushes a binding of `prefix` (empty: the default namespace) to a copy of `name` (empty: no namespace).
// PX_PREFIX_REDECLARED when the prefix is already bound by a binding above `mark` (null `mark`: by any binding);
// ZEB_NO_MEMORY with nothing pushed when out of memory. Constant time on average: the index finds the innermost
// binding of the prefix, and positions tell whether it lies above the mark.
uint32_t declarePrefix(XmlParser* parser, const char* prefix, uint32_t prefixLength, const char* name,
                       uint32_t nameLength, NamespaceBinding* mark) noexcept;

// The namespace name of the innermost binding of `prefix`; null and 0 when that binding has an empty name or
// when the empty prefix has no binding; PX_PREFIX_UNBOUND for a non-empty prefix without a binding. The name stays
// valid until freeAllBindings.
uint32_t resolvePrefix(XmlParser* parser, const char* prefix, uint32_t prefixLength, const char** name,
                       uint32_t* nameLength) noexcept;

// Takes bindings off `list` (&parser->bindings or &parser->retiredBindings) until `mark` is on top (null: all).
// With `retire` they move to retiredBindings, otherwise they are freed (those whose names were borrowed move
// to `keptList` instead: endedBindings when it is null, else the list of the element that declared them, which
// frees them with itself in the bounded mode). Bindings taken off the stack leave the index: the binding they
// shadowed is found again.
void popBindings(XmlParser* parser, NamespaceBinding** list, NamespaceBinding* mark, uint32_t retire,
                 NamespaceBinding** keptList = nullptr) noexcept;

// Frees a list of bindings that are in no scope and in no index (an element's kept bindings).
void freeBindingList(XmlParser* parser, NamespaceBinding** list) noexcept;

// The outermost binding of a parser with PARSE_NAMESPACES: xml to its reserved namespace name in the parser's
// text form (the wide constant with PARSE_WIDE_TEXT). 0 or ZEB_NO_MEMORY.
uint32_t bindXmlPrefix(XmlParser* parser) noexcept;

// Frees every binding (the stack, the retired and the ended ones) and the index; for reset and destroy.
void freeAllBindings(XmlParser* parser) noexcept;

// An owned copy of `length` bytes from the shared pool; null for 0 bytes. 0 or ZEB_NO_MEMORY.
uint32_t copyText(XmlParser* parser, const char* text, uint32_t length, char** copy) noexcept;
// Frees a copy made by copyText (null is ignored).
void releaseText(XmlParser* parser, const char* text, uint32_t length) noexcept;
