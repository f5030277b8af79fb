// The element tree of a parse: element and attribute records, the start-tag and end-tag work on them, the
// element path and the element queries.
// Owns: ElementRecord, TreeBlock, beginElement, addAttribute, addAttributeWithValue, attributePosition,
// appendAttributeValue, finishAttributeValue, finishStartTag, endElement, freeElementTree, getElementPath,
// getParentInfo, getOlderSiblingInfo, getSelfInfo.
// Names and bindings are xml/engine/names.h; reading the tag, calling onStartElement and matching end tags are
// the scanner's.
//
// By default every record stays in the tree until freeElementTree (reset, destroy), with its names and
// attributes, so the attribute arrays handed to onStartElement and the records the queries reach never dangle.
// Because nothing in the tree is then freed alone, all of it is carved from the parser's tree arena (blocks of
// the shared pool, 16 KiB doubling to 1 MiB, a large request in a block of its own), each distinct name once
// (xml/engine/intern.h), and freeElementTree releases whole blocks. With PARSE_BOUNDED_MEMORY each element
// owns its blocks instead and endElement frees those no query can reach (the rule is in zeb/xml.h).
#pragma once

#include <cstdint>

#include "zeb/xml.h"

struct XmlParser;
struct NamespaceBinding;

// The header of every block of the tree arena; the carved bytes follow it, 8-byte aligned.
struct TreeBlock {
  TreeBlock* next;                  // the block made before this one
  uint32_t size;                    // bytes of the whole block, header included, as given to the pool
  uint32_t reserved;                // keeps what follows on an 8-byte boundary
};
static_assert(sizeof(TreeBlock) % 8 == 0);

// Carved zero-filled from the tree arena when a start tag begins, with its names behind it.
struct ElementRecord {
  ElementRecord* previousSibling;   // the previous child of the same parent (the older sibling)
  ElementRecord* nextSibling;
  ElementRecord* parent;            // null for the document element
  ElementRecord* firstChild;
  uint32_t isEmpty;                 // 1 for an empty-element tag; set by the scanner before finishStartTag
  uint32_t namespaceAttributes;     // its attributes that have a prefix or a name as long as xmlns: without any,
                                    // the end of the start tag has no attribute to declare or resolve
  NamespaceBinding* bindingsMark;   // top of the binding stack before this start tag declared anything
  char* prefix;                     // interned, or behind the record in the bounded mode; null and 0 without
  uint32_t prefixLength;
  const char* namespaceName;        // borrowed from a binding (kept alive as long as this record); null and 0
                                    // when none
  uint32_t namespaceNameLength;
  char* localName;                  // as the prefix (the whole name when namespaces are off)
  uint32_t localNameLength;
  uint32_t attributeCount;
  AttributeRecord** attributes;     // attributeCount slots: the parser's attribute scratch while the start tag
                                    // is read, a copy in the arena from finishStartTag on; null without any
  ElementRecord* lastChild;         // so that linking a child never walks the sibling chain
  TreeBlock* ownBlocks;             // bounded mode: every block of this element, its first (holding the record)
                                    // last; null by default, where the records share the arena
  NamespaceBinding* keptBindings;   // bounded mode: bindings this element declared whose names were handed out,
                                    // freed with it
};

// Starts the pending element of a start tag with copies of the names readName reported (interned, or in the
// element's own block in the bounded mode); the caller's texts are only read. Empty names are null. A pending
// element left by a failed start tag is dropped (its bytes stay in the arena until freeElementTree; the bounded
// mode frees them now). 0 or ZEB_NO_MEMORY; on failure a new pending element may be left, freed with the tree.
uint32_t beginElement(XmlParser* parser, const char* prefix, uint32_t prefixLength, const char* localName,
                      uint32_t localLength) noexcept;

// Appends an attribute with copies of the names to the pending element, in start-tag order; its value is
// empty and starts gathering (below). `line` and `column` are where its name begins (0: not known); with
// PARSE_STRICT the record keeps them, for a refusal that names the attribute. 0, ZEB_NO_MEMORY with the element
// unchanged, or ZEB_BAD_ARGUMENT with no pending element.
uint32_t addAttribute(XmlParser* parser, const char* prefix, uint32_t prefixLength, const char* localName,
                      uint32_t localLength, AttributeRecord** attributeOut, uint32_t line = 0,
                      uint32_t column = 0) noexcept;

// Where the name of `attribute` (a record of this parser's tree) begins, as addAttribute was told; 0 and 0 when
// not known or without PARSE_STRICT.
void attributePosition(const XmlParser* parser, const AttributeRecord* attribute, uint32_t* line,
                       uint32_t* column) noexcept;

// addAttribute with the whole value at once, for a value the start tag has in one piece: `valueLength` bytes are
// carved with the record and *valueText points at them, for the caller to fill (null for 0 bytes); they are the
// record's value, complete (no appendAttributeValue or finishAttributeValue follows). 0, ZEB_NO_MEMORY with the
// element unchanged, or ZEB_BAD_ARGUMENT with no pending element.
uint32_t addAttributeWithValue(XmlParser* parser, const char* prefix, uint32_t prefixLength, const char* localName,
                               uint32_t localLength, uint32_t line, uint32_t column, uint32_t valueLength,
                               AttributeRecord** attributeOut, char** valueText) noexcept;

// Appends text (in the internal text form) to the value of `attribute`, which must be the pending element's
// last attribute (ZEB_BAD_ARGUMENT otherwise): one value gathers at a time, in the parser's value scratch, which
// grows by doubling, so a value gathered in many pieces stays linear. The record's value stays null until
// finishAttributeValue. 0 or ZEB_NO_MEMORY with the gathered text unchanged.
uint32_t appendAttributeValue(XmlParser* parser, AttributeRecord* attribute, const char* text,
                              uint32_t length) noexcept;

// The value of `attribute` (the pending element's last attribute, ZEB_BAD_ARGUMENT otherwise) is complete: the
// gathered text is copied once into the arena and becomes the record's value (null and 0 when empty), and
// the scratch is empty again (and released when it grew past 64 KiB, so one huge value is not held twice).
// Must come before the next addAttribute or finishStartTag. 0 or ZEB_NO_MEMORY with the gathered text kept, so
// a second call can still finish it.
uint32_t finishAttributeValue(XmlParser* parser, AttributeRecord* attribute) noexcept;

// The end of the pending element's start tag. With PARSE_NAMESPACES: its xmlns attributes declare bindings (a
// prefix twice: PX_PREFIX_REDECLARED), then its prefixed attributes and the element itself are resolved
// (PX_PREFIX_UNBOUND for an unbound prefix). With PARSE_ELEMENT_PATH the path is extended. Then the element is linked
// as the last child of the current element (or as the document element) and becomes current. On failure the bindings of
// this tag are ended again, the element stays pending (freed with the tree) and the tree is unchanged. The
// attribute array is copied from the scratch into the arena first, so the array onStartElement sees and the
// queries report lives as long as the tree. PX_MARKUP_AFTER_ROOT for a second document element; ZEB_BAD_ARGUMENT with
// no pending element.
uint32_t finishStartTag(XmlParser* parser) noexcept;

// The end of the current element: onEndElement (unless it was an empty-element tag; a non-zero result is
// returned with nothing changed), the end of its bindings' scope (retired until the next end tag with
// PARSE_KEEP_LAST_SCOPE), the path shortened, and its parent made current. In the bounded mode its older sibling
// and its last child are freed: no query reaches them any more. PX_END_TAG_MISMATCH with no current element.
uint32_t endElement(XmlParser* parser) noexcept;

// Frees the whole tree and the pending element, with their names and attributes, by releasing every block of
// the arena (no walk over the records: a document nested a million levels deep is freed in constant stack),
// and the value and attribute scratch. Root, current and pending become null and the path empty; the path
// buffer stays for the next document. Afterwards the parser holds no block of the tree at all, so reset and
// destroy leave the pool as it was before the document.
void freeElementTree(XmlParser* parser) noexcept;

// Slot 4: the element path, NUL-terminated (two NUL bytes in the wide form). Never null: an empty text when
// there is no path. 0, or PX_NOT_LIVE for a null parser.
uint32_t getElementPath(XmlParser* parser, const char** text, uint32_t* length) noexcept;

// Slots 10-12: the parent, the older sibling and the current element itself (during onStartElement the
// element being started, which finishStartTag made current). Out-parameters in order: prefix, its length,
// namespace name, its length, local name, its length, empty flag, root flag, attribute count, the count again,
// attribute array. ZEB_END_OF_DATA with every out-parameter zeroed when that element does not exist; null
// out-parameters are skipped.
uint32_t getParentInfo(XmlParser* parser, const char** prefix, uint32_t* prefixLength, const char** namespaceName,
                       uint32_t* namespaceNameLength, const char** localName, uint32_t* localLength,
                       uint32_t* isEmpty, uint32_t* isRoot, uint32_t* attributeCount, uint32_t* attributeCount2,
                       AttributeRecord*** attributes) noexcept;
uint32_t getOlderSiblingInfo(XmlParser* parser, const char** prefix, uint32_t* prefixLength,
                             const char** namespaceName, uint32_t* namespaceNameLength, const char** localName,
                             uint32_t* localLength, uint32_t* isEmpty, uint32_t* isRoot, uint32_t* attributeCount,
                             uint32_t* attributeCount2, AttributeRecord*** attributes) noexcept;
uint32_t getSelfInfo(XmlParser* parser, const char** prefix, uint32_t* prefixLength, const char** namespaceName,
                     uint32_t* namespaceNameLength, const char** localName, uint32_t* localLength,
                     uint32_t* isEmpty, uint32_t* isRoot, uint32_t* attributeCount, uint32_t* attributeCount2,
                     AttributeRecord*** attributes) noexcept;
