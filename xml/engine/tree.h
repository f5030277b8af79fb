// The element tree of a parse: element and attribute records, the start-tag and end-tag work on them, the
// element path and the element queries.
// Owns: ElementRecord, beginElement, addAttribute, appendAttributeValue, finishStartTag, endElement,
// freeElementTree, getElementPath, getParentInfo, getOlderSiblingInfo, getSelfInfo. Names and bindings are
// xml/engine/names.h; reading the tag, calling onStartElement and matching end tags are the scanner's.
//
// Every record stays in the tree until freeElementTree (reset, destroy), with its names and attributes, so the
// attribute arrays handed to onStartElement and the records the queries reach never dangle.
#pragma once

#include <cstdint>

#include "zeb/xml.h"

struct XmlParser;
struct NamespaceBinding;

// Allocated zero-filled from the shared pool when a start tag begins.
struct ElementRecord {
  ElementRecord* previousSibling;   // the previous child of the same parent (the older sibling)
  ElementRecord* nextSibling;
  ElementRecord* parent;            // null for the document element
  ElementRecord* firstChild;
  uint32_t isEmpty;                 // 1 for an empty-element tag; set by the scanner before finishStartTag
  NamespaceBinding* bindingsMark;   // top of the binding stack before this start tag declared anything
  char* prefix;                     // owned; null and 0 without a prefix
  uint32_t prefixLength;
  const char* namespaceName;        // borrowed from a binding (kept alive until reset); null and 0 when none
  uint32_t namespaceNameLength;
  char* localName;                  // owned (the whole name when namespaces are off)
  uint32_t localNameLength;
  uint32_t attributeCount;
  AttributeRecord** attributes;     // owned array of attributeCapacity slots, attributeCount in use
  ElementRecord* lastChild;         // so that linking a child never walks the sibling chain
  uint32_t attributeCapacity;       // grows by doubling
};

// Starts the pending element of a start tag with the names of readName, which it owns from now on (also when
// it fails: then they are freed). 0 or 0x80000803.
uint32_t beginElement(XmlParser* parser, char* prefix, uint32_t prefixLength, char* localName,
                      uint32_t localLength) noexcept;

// Appends an attribute with the names of readName (owned from now on, freed on failure) to the pending
// element, in start-tag order; its value starts empty. 0, 0x80000803, or 0x80000813 with no pending element.
uint32_t addAttribute(XmlParser* parser, char* prefix, uint32_t prefixLength, char* localName, uint32_t localLength,
                      AttributeRecord** attributeOut) noexcept;

// Appends text (in the internal text form) to an attribute made by addAttribute; the value grows by doubling,
// so a value gathered in many pieces stays linear. 0 or 0x80000803 with the value unchanged.
uint32_t appendAttributeValue(XmlParser* parser, AttributeRecord* attribute, const char* text,
                              uint32_t length) noexcept;

// The end of the pending element's start tag. With PARSE_NAMESPACES: its xmlns attributes declare bindings (a
// prefix twice: 0x80149903), then its prefixed attributes and the element itself are resolved (0x8014991B for
// an unbound prefix). With PARSE_ELEMENT_PATH the path is extended. Then the element is linked as the last
// child of the current element (or as the document element) and becomes current. On failure the bindings of
// this tag are ended again, the element stays pending (freed with the tree) and the tree is unchanged. 0x8014990A
// for a second document element; 0x80000813 with no pending element.
uint32_t finishStartTag(XmlParser* parser) noexcept;

// The end of the current element: onEndElement (unless it was an empty-element tag; a non-zero result is
// returned with nothing changed), the end of its bindings' scope (retired until the next end tag with
// PARSE_KEEP_LAST_SCOPE), the path shortened, and its parent made current. 0x80149921 with no current element.
uint32_t endElement(XmlParser* parser) noexcept;

// Frees every element record of the tree and the pending element, with their names and attributes, in a loop
// (no recursion: a document nested a million levels deep is freed in constant stack). Root, current and
// pending become null and the path empty; the path buffer stays for the next document.
void freeElementTree(XmlParser* parser) noexcept;

// Slot 4: the element path, NUL-terminated (two NUL bytes in the wide form). Never null: an empty text when
// there is no path. 0, or 0x80149900 for a null parser.
uint32_t getElementPath(XmlParser* parser, const char** text, uint32_t* length) noexcept;

// Slots 10-12: the parent, the older sibling and the current element itself (during onStartElement the
// element being started, which finishStartTag made current). Out-parameters in order: prefix, its length,
// namespace name, its length, local name, its length, empty flag, root flag, attribute count, the count again,
// attribute array. 0x801 with every out-parameter zeroed when that element does not exist; null out-parameters
// are skipped.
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
