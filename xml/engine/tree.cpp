// The element tree: records, the start-tag and end-tag work, the element path, the queries and the freeing.
// Owns: the routines of xml/engine/tree.h and AttributeEntry. Contracts in xml/engine/tree.h.
//
// Growth is geometric everywhere the document sets a size (attribute arrays, attribute values, the path), and
// a child is linked through its parent's lastChild, so 100 000 attributes or 10^6 siblings cost linear time.
#include "xml/engine/tree.h"

#include "xml/engine/names.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "xml/engine/shared_state.h"
#include "zeb/host.h"
#include "zeb/status.h"

namespace {

constexpr uint32_t ATTRIBUTES_INITIAL_CAPACITY = 4;
constexpr uint32_t VALUE_INITIAL_CAPACITY = 32;
constexpr uint32_t PATH_INITIAL_CAPACITY = 128;
constexpr uint32_t END_ELEMENT_CALLBACK = 8;   // onEndElement in the document callbacks

using EndElementFn = uint32_t (*)(void* userData, const char* namespaceName, uint32_t namespaceNameLength,
                                  const char* localName, uint32_t localLength, uint32_t isRoot);

// What addAttribute allocates: the caller's record first (so the record's address is the entry's), then the
// capacity of its value, which callers do not see.
struct AttributeEntry {
  AttributeRecord record;
  uint32_t valueCapacity;
};
static_assert(offsetof(AttributeEntry, record) == 0);

MemoryPool* poolOf(XmlParser* parser) noexcept { return parser->shared->pool; }

// Resizes `*block` from `*capacity` to the first doubling of it (from `initial`) that holds `needed` bytes.
// 0 or 0x80000803 with the block unchanged.
uint32_t growBlock(XmlParser* parser, void** block, uint32_t* capacity, uint64_t needed, uint32_t initial) noexcept {
  uint64_t grown = *capacity == 0 ? initial : *capacity;
  while (grown < needed) grown *= 2;
  if (grown > UINT32_MAX) return ZEB_NO_MEMORY;
  void* fresh = nullptr;
  uint32_t status = hostCall<0, 117>(pxmlHost(), poolOf(parser), *block, *capacity, &fresh,
                                     static_cast<uint32_t>(grown), 0u);
  if (status != 0) return status;
  *block = fresh;
  *capacity = static_cast<uint32_t>(grown);
  return 0;
}

void freeAttribute(XmlParser* parser, AttributeRecord* attribute) noexcept {
  auto* entry = reinterpret_cast<AttributeEntry*>(attribute);
  releaseText(parser, attribute->prefix, attribute->prefixLength);
  releaseText(parser, attribute->localName, attribute->localNameLength);
  releaseText(parser, attribute->value, entry->valueCapacity);
  MemoryPool* pool = poolOf(parser);
  pool->release(pool, entry, sizeof(AttributeEntry), 0);
}

void freeElement(XmlParser* parser, ElementRecord* element) noexcept {
  for (uint32_t i = 0; i < element->attributeCount; ++i) freeAttribute(parser, element->attributes[i]);
  MemoryPool* pool = poolOf(parser);
  if (element->attributes != nullptr) {
    pool->release(pool, element->attributes,
                  element->attributeCapacity * static_cast<uint32_t>(sizeof(AttributeRecord*)), 0);
  }
  releaseText(parser, element->prefix, element->prefixLength);
  releaseText(parser, element->localName, element->localNameLength);
  pool->release(pool, element, sizeof(ElementRecord), 0);
}

uint32_t unitOf(const XmlParser* parser) noexcept { return (parser->flags & PARSE_WIDE_TEXT) != 0 ? 2 : 1; }

// Writes one ASCII character in the internal text form (UTF-16 big-endian in the wide form).
char* putAscii(char* at, char ch, uint32_t unit) noexcept {
  if (unit == 2) *at++ = 0;
  *at++ = ch;
  return at;
}

char* putText(char* at, const char* text, uint32_t length) noexcept {
  for (uint32_t i = 0; i < length; ++i) *at++ = text[i];
  return at;
}

// Appends "/", the prefix and ":" when there is one, and the local name, then the terminating NUL.
uint32_t extendPath(XmlParser* parser, const ElementRecord* element) noexcept {
  uint32_t unit = unitOf(parser);
  uint64_t added = uint64_t{unit} + element->localNameLength;
  if (element->prefix != nullptr) added += uint64_t{element->prefixLength} + unit;
  uint64_t needed = parser->pathLength + added + unit;   // the NUL after the new end
  if (needed > parser->pathCapacity) {
    void* block = parser->pathBuffer;
    uint32_t status = growBlock(parser, &block, &parser->pathCapacity, needed, PATH_INITIAL_CAPACITY);
    if (status != 0) return status;
    parser->pathBuffer = static_cast<char*>(block);
  }
  char* at = putAscii(parser->pathBuffer + parser->pathLength, '/', unit);
  if (element->prefix != nullptr) {
    at = putText(at, element->prefix, element->prefixLength);
    at = putAscii(at, ':', unit);
  }
  at = putText(at, element->localName, element->localNameLength);
  putAscii(at, '\0', unit);
  parser->pathLength += static_cast<uint32_t>(added);
  return 0;
}

void shortenPath(XmlParser* parser, const ElementRecord* element) noexcept {
  uint32_t unit = unitOf(parser);
  uint64_t removed = uint64_t{unit} + element->localNameLength;
  if (element->prefix != nullptr) removed += uint64_t{element->prefixLength} + unit;
  parser->pathLength = removed >= parser->pathLength ? 0 : parser->pathLength - static_cast<uint32_t>(removed);
  if (parser->pathBuffer != nullptr) putAscii(parser->pathBuffer + parser->pathLength, '\0', unit);
}

bool isXmlns(const XmlParser* parser, const char* text, uint32_t length) noexcept {
  if (text == nullptr || length != parser->xmlnsLength) return false;
  for (uint32_t i = 0; i < length; ++i) {
    if (text[i] != parser->xmlnsText[i]) return false;
  }
  return true;
}

// Declarations first, for the whole tag, then resolution: a prefix may be used before the attribute that
// declares it ("<a p:x='1' xmlns:p='u'/>").
uint32_t processNamespaces(XmlParser* parser, ElementRecord* element) noexcept {
  NamespaceBinding* mark = element->bindingsMark;
  uint32_t status = 0;
  for (uint32_t i = 0; i < element->attributeCount; ++i) {
    const AttributeRecord* a = element->attributes[i];
    if (isXmlns(parser, a->prefix, a->prefixLength)) {
      status = declarePrefix(parser, a->localName, a->localNameLength, a->value, a->valueLength, mark);
    } else if (a->prefix == nullptr && isXmlns(parser, a->localName, a->localNameLength)) {
      status = declarePrefix(parser, nullptr, 0, a->value, a->valueLength, mark);
    }
    if (status != 0) return status;
  }
  for (uint32_t i = 0; i < element->attributeCount; ++i) {
    AttributeRecord* a = element->attributes[i];
    if (a->prefix == nullptr || isXmlns(parser, a->prefix, a->prefixLength)) continue;
    status = resolvePrefix(parser, a->prefix, a->prefixLength, &a->namespaceName, &a->namespaceNameLength);
    if (status != 0) return status;
  }
  return resolvePrefix(parser, element->prefix, element->prefixLength, &element->namespaceName,
                       &element->namespaceNameLength);
}

uint32_t report(const XmlParser* parser, const ElementRecord* e, const char** prefix, uint32_t* prefixLength,
                const char** namespaceName, uint32_t* namespaceNameLength, const char** localName,
                uint32_t* localLength, uint32_t* isEmpty, uint32_t* isRoot, uint32_t* attributeCount,
                uint32_t* attributeCount2, AttributeRecord*** attributes) noexcept {
  auto put = [](auto* out, auto value) {
    if (out != nullptr) *out = value;
  };
  put(prefix, e != nullptr ? e->prefix : nullptr);
  put(prefixLength, e != nullptr ? e->prefixLength : 0u);
  put(namespaceName, e != nullptr ? e->namespaceName : nullptr);
  put(namespaceNameLength, e != nullptr ? e->namespaceNameLength : 0u);
  put(localName, e != nullptr ? e->localName : nullptr);
  put(localLength, e != nullptr ? e->localNameLength : 0u);
  put(isEmpty, e != nullptr ? e->isEmpty : 0u);
  put(isRoot, e != nullptr && e == parser->rootElement ? 1u : 0u);
  put(attributeCount, e != nullptr ? e->attributeCount : 0u);
  put(attributeCount2, e != nullptr ? e->attributeCount : 0u);
  put(attributes, e != nullptr ? e->attributes : nullptr);
  return e != nullptr ? 0 : ZEB_END_OF_DATA;
}

}  // namespace

uint32_t beginElement(XmlParser* parser, char* prefix, uint32_t prefixLength, char* localName,
                      uint32_t localLength) noexcept {
  MemoryPool* pool = poolOf(parser);
  auto* element = static_cast<ElementRecord*>(pool->allocate(pool, sizeof(ElementRecord), POOL_ZERO));
  if (element == nullptr) {
    releaseText(parser, prefix, prefixLength);
    releaseText(parser, localName, localLength);
    return ZEB_NO_MEMORY;
  }
  element->prefix = prefix;
  element->prefixLength = prefixLength;
  element->localName = localName;
  element->localNameLength = localLength;
  // A pending element left by a failed start tag is not in the tree: free it rather than lose it.
  if (parser->pendingElement != nullptr) freeElement(parser, parser->pendingElement);
  parser->pendingElement = element;
  return 0;
}

uint32_t addAttribute(XmlParser* parser, char* prefix, uint32_t prefixLength, char* localName, uint32_t localLength,
                      AttributeRecord** attributeOut) noexcept {
  *attributeOut = nullptr;
  ElementRecord* element = parser->pendingElement;
  uint32_t status = element == nullptr ? ZEB_BAD_ARGUMENT : 0;
  if (status == 0 && element->attributeCount == element->attributeCapacity) {
    void* block = element->attributes;
    uint32_t bytes = element->attributeCapacity * static_cast<uint32_t>(sizeof(AttributeRecord*));
    uint64_t needed = (uint64_t{element->attributeCount} + 1) * sizeof(AttributeRecord*);
    status = growBlock(parser, &block, &bytes, needed, ATTRIBUTES_INITIAL_CAPACITY * sizeof(AttributeRecord*));
    if (status == 0) {
      element->attributes = static_cast<AttributeRecord**>(block);
      element->attributeCapacity = bytes / static_cast<uint32_t>(sizeof(AttributeRecord*));
    }
  }
  AttributeEntry* entry = nullptr;
  if (status == 0) {
    MemoryPool* pool = poolOf(parser);
    entry = static_cast<AttributeEntry*>(pool->allocate(pool, sizeof(AttributeEntry), POOL_ZERO));
    if (entry == nullptr) status = ZEB_NO_MEMORY;
  }
  if (status != 0) {
    releaseText(parser, prefix, prefixLength);
    releaseText(parser, localName, localLength);
    return status;
  }
  entry->record.prefix = prefix;
  entry->record.prefixLength = prefixLength;
  entry->record.localName = localName;
  entry->record.localNameLength = localLength;
  element->attributes[element->attributeCount++] = &entry->record;
  *attributeOut = &entry->record;
  return 0;
}

uint32_t appendAttributeValue(XmlParser* parser, AttributeRecord* attribute, const char* text,
                              uint32_t length) noexcept {
  if (length == 0) return 0;
  auto* entry = reinterpret_cast<AttributeEntry*>(attribute);
  uint64_t needed = uint64_t{attribute->valueLength} + length;
  if (needed > entry->valueCapacity) {
    void* block = attribute->value;
    uint32_t status = growBlock(parser, &block, &entry->valueCapacity, needed, VALUE_INITIAL_CAPACITY);
    if (status != 0) return status;
    attribute->value = static_cast<char*>(block);
  }
  putText(attribute->value + attribute->valueLength, text, length);
  attribute->valueLength += length;
  return 0;
}

uint32_t finishStartTag(XmlParser* parser) noexcept {
  ElementRecord* element = parser->pendingElement;
  if (element == nullptr) return ZEB_BAD_ARGUMENT;
  ElementRecord* parent = parser->currentElement;
  if (parent == nullptr && parser->rootElement != nullptr) return PX_MARKUP_AFTER_ROOT;
  bool namespaces = (parser->flags & PARSE_NAMESPACES) != 0;
  uint32_t status = 0;
  if (namespaces) {
    element->bindingsMark = parser->bindings;
    status = processNamespaces(parser, element);
  }
  if (status == 0 && (parser->flags & PARSE_ELEMENT_PATH) != 0) status = extendPath(parser, element);
  if (status != 0) {
    // Names already handed to this element's attributes move to the ended bindings, so nothing dangles.
    if (namespaces) popBindings(parser, &parser->bindings, element->bindingsMark, 0);
    return status;
  }
  if (parent == nullptr) {
    parser->rootElement = element;
  } else {
    element->parent = parent;
    element->previousSibling = parent->lastChild;
    if (parent->lastChild != nullptr) {
      parent->lastChild->nextSibling = element;
    } else {
      parent->firstChild = element;
    }
    parent->lastChild = element;
  }
  parser->currentElement = element;
  parser->pendingElement = nullptr;
  return 0;
}

uint32_t endElement(XmlParser* parser) noexcept {
  ElementRecord* element = parser->currentElement;
  if (element == nullptr) return PX_END_TAG_MISMATCH;
  // Each callback entry has its own argument list; the cast through void (*)() says so to the compiler.
  auto onEnd = reinterpret_cast<EndElementFn>(
      reinterpret_cast<void (*)()>(parser->documentCallbacks[END_ELEMENT_CALLBACK]));
  if (onEnd != nullptr && element->isEmpty == 0) {
    uint32_t status = onEnd(parser->userData, element->namespaceName, element->namespaceNameLength,
                            element->localName, element->localNameLength, element == parser->rootElement ? 1 : 0);
    if (status != 0) return status;
  }
  if ((parser->flags & PARSE_NAMESPACES) != 0) {
    if ((parser->flags & PARSE_KEEP_LAST_SCOPE) != 0) {
      popBindings(parser, &parser->retiredBindings, nullptr, 0);
      popBindings(parser, &parser->bindings, element->bindingsMark, 1);
    } else {
      popBindings(parser, &parser->bindings, element->bindingsMark, 0);
    }
  }
  if ((parser->flags & PARSE_ELEMENT_PATH) != 0) shortenPath(parser, element);
  parser->currentElement = element->parent;
  return 0;
}

void freeElementTree(XmlParser* parser) noexcept {
  // Depth first without a stack: descend through firstChild, clearing it on the way down, so that when a
  // record has no child left it is freed and the walk goes on with its next sibling, or else its parent.
  ElementRecord* element = parser->rootElement;
  while (element != nullptr) {
    ElementRecord* child = element->firstChild;
    if (child != nullptr) {
      element->firstChild = nullptr;
      element = child;
      continue;
    }
    ElementRecord* next = element->nextSibling != nullptr ? element->nextSibling : element->parent;
    freeElement(parser, element);
    element = next;
  }
  if (parser->pendingElement != nullptr) freeElement(parser, parser->pendingElement);
  parser->rootElement = nullptr;
  parser->currentElement = nullptr;
  parser->pendingElement = nullptr;
  parser->pathLength = 0;
  if (parser->pathBuffer != nullptr) putAscii(parser->pathBuffer, '\0', unitOf(parser));
}

uint32_t getElementPath(XmlParser* parser, const char** text, uint32_t* length) noexcept {
  static constexpr char EMPTY_PATH[2] = {0, 0};   // NUL in both text forms
  if (text != nullptr) *text = EMPTY_PATH;
  if (length != nullptr) *length = 0;
  if (parser == nullptr) return PX_NOT_LIVE;
  if (parser->pathBuffer != nullptr && parser->pathLength != 0) {
    if (text != nullptr) *text = parser->pathBuffer;
    if (length != nullptr) *length = parser->pathLength;
  }
  return 0;
}

uint32_t getParentInfo(XmlParser* parser, const char** prefix, uint32_t* prefixLength, const char** namespaceName,
                       uint32_t* namespaceNameLength, const char** localName, uint32_t* localLength,
                       uint32_t* isEmpty, uint32_t* isRoot, uint32_t* attributeCount, uint32_t* attributeCount2,
                       AttributeRecord*** attributes) noexcept {
  const ElementRecord* current = parser != nullptr ? parser->currentElement : nullptr;
  return report(parser, current != nullptr ? current->parent : nullptr, prefix, prefixLength, namespaceName,
                namespaceNameLength, localName, localLength, isEmpty, isRoot, attributeCount, attributeCount2,
                attributes);
}

uint32_t getOlderSiblingInfo(XmlParser* parser, const char** prefix, uint32_t* prefixLength,
                             const char** namespaceName, uint32_t* namespaceNameLength, const char** localName,
                             uint32_t* localLength, uint32_t* isEmpty, uint32_t* isRoot, uint32_t* attributeCount,
                             uint32_t* attributeCount2, AttributeRecord*** attributes) noexcept {
  const ElementRecord* current = parser != nullptr ? parser->currentElement : nullptr;
  return report(parser, current != nullptr ? current->previousSibling : nullptr, prefix, prefixLength,
                namespaceName, namespaceNameLength, localName, localLength, isEmpty, isRoot, attributeCount,
                attributeCount2, attributes);
}

uint32_t getSelfInfo(XmlParser* parser, const char** prefix, uint32_t* prefixLength, const char** namespaceName,
                     uint32_t* namespaceNameLength, const char** localName, uint32_t* localLength,
                     uint32_t* isEmpty, uint32_t* isRoot, uint32_t* attributeCount, uint32_t* attributeCount2,
                     AttributeRecord*** attributes) noexcept {
  return report(parser, parser != nullptr ? parser->currentElement : nullptr, prefix, prefixLength, namespaceName,
                namespaceNameLength, localName, localLength, isEmpty, isRoot, attributeCount, attributeCount2,
                attributes);
}
