// The element tree: the tree arena, records, the start-tag and end-tag work, the element path, the queries and
// the freeing. Owns: the routines of xml/engine/tree.h and the arena behind them. Contracts in
// xml/engine/tree.h.
//
// Growth is geometric everywhere the document sets a size (the value and attribute scratch, the arena's
// blocks, the path), and a child is linked through its parent's lastChild, so 100 000 attributes, a value of
// 100 000 references or 10^6 siblings cost linear time. What a start tag gathers piece by piece (a value, the
// attribute array) grows in a scratch buffer and is copied into the arena once, when it is complete, so the
// arena only ever receives final sizes and never has to move anything.
#include "xml/engine/tree.h"

#include <cstring>

#include "xml/engine/names.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "xml/engine/shared_state.h"
#include "zeb/host.h"
#include "zeb/status.h"

namespace {

constexpr uint32_t ARENA_FIRST_BLOCK = 16 * 1024;     // bytes of the first block, header included
constexpr uint32_t ARENA_LARGEST_BLOCK = 1024 * 1024; // blocks double up to this size
constexpr uint64_t ARENA_ALIGN = 8;                   // every carved piece starts on it (records need 8)
constexpr uint32_t ATTRIBUTES_INITIAL_CAPACITY = 8;   // slots of the attribute scratch
constexpr uint32_t VALUE_INITIAL_CAPACITY = 256;      // bytes of the value scratch
constexpr uint32_t VALUE_SCRATCH_KEPT = 64 * 1024;    // a larger value scratch is released once its value is in
                                                      // the tree, so one huge value is not held twice until reset
constexpr uint32_t PATH_INITIAL_CAPACITY = 128;
constexpr uint32_t END_ELEMENT_CALLBACK = 8;   // onEndElement in the document callbacks

using EndElementFn = uint32_t (*)(void* userData, const char* namespaceName, uint32_t namespaceNameLength,
                                  const char* localName, uint32_t localLength, uint32_t isRoot);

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

// A block of `size` bytes (header included) from the pool, linked into the arena's list. 0 or 0x80000803
// with the arena unchanged.
uint32_t newTreeBlock(XmlParser* parser, uint64_t size, TreeBlock** blockOut) noexcept {
  if (size > UINT32_MAX) return ZEB_NO_MEMORY;
  MemoryPool* pool = poolOf(parser);
  auto* block = static_cast<TreeBlock*>(pool->allocate(pool, static_cast<uint32_t>(size), 0));
  if (block == nullptr) return ZEB_NO_MEMORY;
  block->next = parser->treeBlocks;
  block->size = static_cast<uint32_t>(size);
  block->reserved = 0;
  parser->treeBlocks = block;
  *blockOut = block;
  return 0;
}

// `size` bytes on an 8-byte boundary from the arena, not zeroed; they stay until freeElementTree. A request
// above a quarter of the block being carved gets a block of its own, so the tail a new block leaves unused is
// never more than that quarter, and the block being carved goes on after it. 0 or 0x80000803 with the arena
// unchanged.
uint32_t carve(XmlParser* parser, uint64_t size, void** out) noexcept {
  uint64_t rounded = (size + (ARENA_ALIGN - 1)) & ~(ARENA_ALIGN - 1);
  if (rounded > parser->treeLeft) {
    uint32_t current = parser->treeBlockSize != 0 ? parser->treeBlockSize : ARENA_FIRST_BLOCK;
    TreeBlock* block = nullptr;
    if (rounded > current / 4) {
      uint32_t status = newTreeBlock(parser, sizeof(TreeBlock) + rounded, &block);
      if (status != 0) return status;
      *out = block + 1;
      return 0;
    }
    uint32_t next = parser->treeBlockSize == 0 ? ARENA_FIRST_BLOCK
                    : parser->treeBlockSize < ARENA_LARGEST_BLOCK ? parser->treeBlockSize * 2
                                                                   : ARENA_LARGEST_BLOCK;
    uint32_t status = newTreeBlock(parser, next, &block);
    if (status != 0) return status;
    parser->treeCursor = reinterpret_cast<char*>(block + 1);
    parser->treeLeft = next - static_cast<uint32_t>(sizeof(TreeBlock));
    parser->treeBlockSize = next;
  }
  *out = parser->treeCursor;
  parser->treeCursor += rounded;
  parser->treeLeft -= static_cast<uint32_t>(rounded);
  return 0;
}

// Copies a name behind its record; null for an empty one. Returns where the next name goes.
char* placeName(char* at, const char* text, uint32_t length, char** name) noexcept {
  *name = length != 0 ? at : nullptr;
  if (length != 0) std::memcpy(at, text, length);
  return at + length;
}

// The attribute whose value is gathering: always the pending element's last one.
bool isGathering(const XmlParser* parser, const AttributeRecord* attribute) noexcept {
  const ElementRecord* element = parser->pendingElement;
  return element != nullptr && element->attributeCount != 0 &&
         element->attributes[element->attributeCount - 1] == attribute;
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

uint32_t beginElement(XmlParser* parser, const char* prefix, uint32_t prefixLength, const char* localName,
                      uint32_t localLength) noexcept {
  void* block = nullptr;
  uint32_t status = carve(parser, sizeof(ElementRecord) + uint64_t{prefixLength} + localLength, &block);
  if (status != 0) return status;
  auto* element = static_cast<ElementRecord*>(block);
  std::memset(element, 0, sizeof(ElementRecord));
  char* names = reinterpret_cast<char*>(element + 1);
  names = placeName(names, prefix, prefixLength, &element->prefix);
  placeName(names, localName, localLength, &element->localName);
  element->prefixLength = prefixLength;
  element->localNameLength = localLength;
  parser->pendingElement = element;
  return 0;
}

uint32_t addAttribute(XmlParser* parser, const char* prefix, uint32_t prefixLength, const char* localName,
                      uint32_t localLength, AttributeRecord** attributeOut) noexcept {
  *attributeOut = nullptr;
  ElementRecord* element = parser->pendingElement;
  if (element == nullptr) return ZEB_BAD_ARGUMENT;
  if (element->attributeCount == parser->attributeScratchCapacity) {
    void* scratch = parser->attributeScratch;
    uint32_t bytes = parser->attributeScratchCapacity * static_cast<uint32_t>(sizeof(AttributeRecord*));
    uint64_t needed = (uint64_t{element->attributeCount} + 1) * sizeof(AttributeRecord*);
    uint32_t status =
        growBlock(parser, &scratch, &bytes, needed, ATTRIBUTES_INITIAL_CAPACITY * sizeof(AttributeRecord*));
    if (status != 0) return status;
    // The pending element's array is the scratch: it follows the move.
    parser->attributeScratch = static_cast<AttributeRecord**>(scratch);
    parser->attributeScratchCapacity = bytes / static_cast<uint32_t>(sizeof(AttributeRecord*));
    element->attributes = parser->attributeScratch;
  }
  void* block = nullptr;
  uint32_t status = carve(parser, sizeof(AttributeRecord) + uint64_t{prefixLength} + localLength, &block);
  if (status != 0) return status;
  auto* attribute = static_cast<AttributeRecord*>(block);
  std::memset(attribute, 0, sizeof(AttributeRecord));
  char* names = reinterpret_cast<char*>(attribute + 1);
  names = placeName(names, prefix, prefixLength, &attribute->prefix);
  placeName(names, localName, localLength, &attribute->localName);
  attribute->prefixLength = prefixLength;
  attribute->localNameLength = localLength;
  parser->attributeScratch[element->attributeCount++] = attribute;
  element->attributes = parser->attributeScratch;
  parser->valueScratchLength = 0;
  *attributeOut = attribute;
  return 0;
}

uint32_t appendAttributeValue(XmlParser* parser, AttributeRecord* attribute, const char* text,
                              uint32_t length) noexcept {
  if (!isGathering(parser, attribute)) return ZEB_BAD_ARGUMENT;
  if (length == 0) return 0;
  uint64_t needed = uint64_t{parser->valueScratchLength} + length;
  if (needed > parser->valueScratchCapacity) {
    void* block = parser->valueScratch;
    uint32_t status = growBlock(parser, &block, &parser->valueScratchCapacity, needed, VALUE_INITIAL_CAPACITY);
    if (status != 0) return status;
    parser->valueScratch = static_cast<char*>(block);
  }
  std::memcpy(parser->valueScratch + parser->valueScratchLength, text, length);
  parser->valueScratchLength += length;
  return 0;
}

uint32_t finishAttributeValue(XmlParser* parser, AttributeRecord* attribute) noexcept {
  if (!isGathering(parser, attribute)) return ZEB_BAD_ARGUMENT;
  uint32_t length = parser->valueScratchLength;
  char* value = nullptr;
  if (length != 0) {
    void* block = nullptr;
    uint32_t status = carve(parser, length, &block);
    if (status != 0) return status;
    value = static_cast<char*>(block);
    std::memcpy(value, parser->valueScratch, length);
  }
  attribute->value = value;
  attribute->valueLength = length;
  parser->valueScratchLength = 0;
  if (parser->valueScratchCapacity > VALUE_SCRATCH_KEPT) {
    MemoryPool* pool = poolOf(parser);
    pool->release(pool, parser->valueScratch, parser->valueScratchCapacity, 0);
    parser->valueScratch = nullptr;
    parser->valueScratchCapacity = 0;
  }
  return 0;
}

uint32_t finishStartTag(XmlParser* parser) noexcept {
  ElementRecord* element = parser->pendingElement;
  if (element == nullptr) return ZEB_BAD_ARGUMENT;
  ElementRecord* parent = parser->currentElement;
  if (parent == nullptr && parser->rootElement != nullptr) return PX_MARKUP_AFTER_ROOT;
  uint32_t status = 0;
  if (element->attributeCount != 0 && element->attributes == parser->attributeScratch) {
    // The scratch serves the next start tag: the element keeps a copy of its final size.
    void* block = nullptr;
    status = carve(parser, uint64_t{element->attributeCount} * sizeof(AttributeRecord*), &block);
    if (status != 0) return status;
    std::memcpy(block, element->attributes, element->attributeCount * sizeof(AttributeRecord*));
    element->attributes = static_cast<AttributeRecord**>(block);
  }
  bool namespaces = (parser->flags & PARSE_NAMESPACES) != 0;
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
  MemoryPool* pool = poolOf(parser);
  TreeBlock* block = parser->treeBlocks;
  while (block != nullptr) {
    TreeBlock* next = block->next;
    pool->release(pool, block, block->size, 0);
    block = next;
  }
  parser->treeBlocks = nullptr;
  parser->treeCursor = nullptr;
  parser->treeLeft = 0;
  parser->treeBlockSize = 0;
  if (parser->valueScratch != nullptr) pool->release(pool, parser->valueScratch, parser->valueScratchCapacity, 0);
  parser->valueScratch = nullptr;
  parser->valueScratchLength = 0;
  parser->valueScratchCapacity = 0;
  if (parser->attributeScratch != nullptr) {
    pool->release(pool, parser->attributeScratch,
                  parser->attributeScratchCapacity * static_cast<uint32_t>(sizeof(AttributeRecord*)), 0);
  }
  parser->attributeScratch = nullptr;
  parser->attributeScratchCapacity = 0;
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
