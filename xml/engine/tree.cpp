// The element tree: the tree arena, records, the start-tag and end-tag work, the element path, the queries and
// the freeing. Owns: the routines of xml/engine/tree.h and the arena behind them. Contracts in
// xml/engine/tree.h.
//
// Growth is geometric everywhere the document sets a size (the value and attribute scratch, the arena's
// blocks, the path), and a child is linked through its parent's lastChild, so 100 000 attributes, a value of
// 100 000 references or 10^6 siblings cost linear time. What a start tag gathers piece by piece (a value, the
// attribute array) grows in a scratch buffer and is copied into the arena once, when it is complete, so the
// arena only ever receives final sizes and never has to move anything.
//
// Two ways of keeping the tree. By default every record stays until freeElementTree and the names are interned:
// each distinct name is carved once and the records point at it. With PARSE_BOUNDED_MEMORY the arena's cursor
// serves only the pending element: its record, names, attributes, values and array go into blocks of its own
// (ownBlocks), and endElement frees the elements no query can reach any more with their blocks and the bindings
// they declared. What stays is, for each open element, itself and its older sibling, plus the last child of
// the current one: about twice the depth. Freed blocks wait in size classes for the next elements, so that a
// steady stream of elements costs no pool calls.
#include "xml/engine/tree.h"

#include <cstring>

#include "common/shared_state.h"
#include "frame/grow.h"
#include "frame/text.h"
#include "xml/engine/intern.h"
#include "xml/engine/names.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "xml/engine/strict.h"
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
// Bounded mode: block sizes are multiples of the granule. Blocks up to BOUNDED_CACHED_LARGEST are carved from
// slabs of the arena (treeBlocks) and, once their element is freed, wait in the size classes of the parser's
// cache for the next element; so slabs are carved only while more elements are alive than ever before, and
// hold what the deepest moment needed. Larger blocks come from the pool and go back to it with their element.
// An element's first block fits its record, its names and BOUNDED_FIRST_SLACK (a short attribute with its
// value and array slot); further ones (attributes, values, the array) take twice what they are asked for, at
// least BOUNDED_MORE_BLOCK.
constexpr uint32_t BOUNDED_GRANULE = 64;
constexpr uint32_t BOUNDED_CACHED_LARGEST = BOUNDED_GRANULE * BOUNDED_BLOCK_CLASSES;
constexpr uint32_t BOUNDED_FIRST_SLACK = 96;
constexpr uint32_t BOUNDED_MORE_BLOCK = 256;

bool isBounded(const XmlParser* parser) noexcept { return (parser->flags & PARSE_BOUNDED_MEMORY) != 0; }

uint64_t toGranule(uint64_t size) noexcept { return (size + (BOUNDED_GRANULE - 1)) & ~uint64_t{BOUNDED_GRANULE - 1}; }

uint64_t toAlign(uint64_t size) noexcept { return (size + (ARENA_ALIGN - 1)) & ~(ARENA_ALIGN - 1); }

uint32_t newTreeBlock(XmlParser* parser, uint64_t size, TreeBlock** blockOut) noexcept;

// A block of `size` bytes (a multiple of the granule) for an element of the bounded mode, from the cache, a slab
// or the pool, linked nowhere yet. 0 or ZEB_NO_MEMORY.
uint32_t takeBoundedBlock(XmlParser* parser, uint64_t size, TreeBlock** out) noexcept {
  if (size > UINT32_MAX) return ZEB_NO_MEMORY;
  TreeBlock* block = nullptr;
  if (size <= BOUNDED_CACHED_LARGEST) {
    TreeBlock*& cached = parser->boundedFreeBlocks[size / BOUNDED_GRANULE - 1];
    block = cached;
    if (block != nullptr) cached = block->next;
  }
  if (block == nullptr && size <= BOUNDED_CACHED_LARGEST) {
    if (parser->boundedSlabLeft < size) {
      uint32_t slab = parser->treeBlockSize == 0 ? ARENA_FIRST_BLOCK
                      : parser->treeBlockSize < ARENA_LARGEST_BLOCK ? parser->treeBlockSize * 2
                                                                     : ARENA_LARGEST_BLOCK;
      TreeBlock* made = nullptr;
      uint32_t status = newTreeBlock(parser, slab, &made);
      if (status != 0) return status;
      parser->treeBlockSize = slab;
      parser->boundedSlabCursor = reinterpret_cast<char*>(made + 1);
      parser->boundedSlabLeft = slab - static_cast<uint32_t>(sizeof(TreeBlock));
    }
    block = reinterpret_cast<TreeBlock*>(parser->boundedSlabCursor);
    parser->boundedSlabCursor += size;
    parser->boundedSlabLeft -= static_cast<uint32_t>(size);
    block->size = static_cast<uint32_t>(size);
    block->reserved = 0;
  }
  if (block == nullptr) {
    MemoryPool* pool = poolOf(parser);
    block = static_cast<TreeBlock*>(pool->allocate(pool, static_cast<uint32_t>(size), 0));
    if (block == nullptr) return ZEB_NO_MEMORY;
    block->size = static_cast<uint32_t>(size);
    block->reserved = 0;
  }
  block->next = nullptr;
  *out = block;
  return 0;
}

void giveBoundedBlocks(XmlParser* parser, TreeBlock* block) noexcept {
  MemoryPool* pool = poolOf(parser);
  while (block != nullptr) {
    TreeBlock* next = block->next;
    if (block->size <= BOUNDED_CACHED_LARGEST) {
      TreeBlock*& cached = parser->boundedFreeBlocks[block->size / BOUNDED_GRANULE - 1];
      block->next = cached;
      cached = block;
    } else {
      pool->release(pool, block, block->size, 0);
    }
    block = next;
  }
}

// An element of the bounded mode and everything it owns: its blocks and the bindings it declared whose names
// were handed out. Nothing else points into them by then: its children went before it.
void freeBoundedElement(XmlParser* parser, ElementRecord* element) noexcept {
  if (element == nullptr) return;
  if (parser->retiredOwner == element) parser->retiredOwner = nullptr;
  if (parser->pendingElement == element) parser->treeLeft = 0;   // the cursor was in its blocks
  freeBindingList(parser, &element->keptBindings);
  giveBoundedBlocks(parser, element->ownBlocks);
}

// The elements the queries can no longer reach once `element` has ended: its older sibling (the element after
// it is now the last ended child of the parent) and its own last child (it gets no next sibling).
void dropUnreachable(XmlParser* parser, ElementRecord* element) noexcept {
  ElementRecord* older = element->previousSibling;
  if (older != nullptr) {
    freeBoundedElement(parser, older);
    element->previousSibling = nullptr;
    if (element->parent != nullptr) element->parent->firstChild = element;
  }
  if (element->lastChild != nullptr) {
    freeBoundedElement(parser, element->lastChild);
    element->firstChild = nullptr;
    element->lastChild = nullptr;
  }
}

// Frees every element the bounded mode still holds: the chain of last children from the document element,
// each with its older sibling, and the pending element; then the cached blocks. No recursion: the chain is
// walked.
void freeBoundedTree(XmlParser* parser) noexcept {
  ElementRecord* element = parser->rootElement;
  while (element != nullptr) {
    ElementRecord* next = element->lastChild;
    freeBoundedElement(parser, element->previousSibling);
    freeBoundedElement(parser, element);
    element = next;
  }
  freeBoundedElement(parser, parser->pendingElement);
  // The cached blocks lie in the arena's slabs, which freeElementTree releases.
  for (TreeBlock*& cached : parser->boundedFreeBlocks) cached = nullptr;
  parser->boundedSlabCursor = nullptr;
  parser->boundedSlabLeft = 0;
  parser->retiredOwner = nullptr;
}

// A block of `size` bytes (header included) from the pool, linked into the arena's list. 0 or ZEB_NO_MEMORY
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
// never more than that quarter, and the block being carved goes on after it. 0 or ZEB_NO_MEMORY with the arena
// unchanged.
uint32_t carveBeyond(XmlParser* parser, uint64_t rounded, void** out) noexcept;

inline uint32_t carve(XmlParser* parser, uint64_t size, void** out) noexcept {
  uint64_t rounded = (size + (ARENA_ALIGN - 1)) & ~(ARENA_ALIGN - 1);
  if (rounded > parser->treeLeft) return carveBeyond(parser, rounded, out);
  *out = parser->treeCursor;
  parser->treeCursor += rounded;
  parser->treeLeft -= static_cast<uint32_t>(rounded);
  return 0;
}

// carve's case of a request the block being carved cannot hold (`rounded` to the alignment already).
uint32_t carveBeyond(XmlParser* parser, uint64_t rounded, void** out) noexcept {
  if (isBounded(parser)) {
    // The pending element's next block, twice what it asks for (at least BOUNDED_MORE_BLOCK) so that a tag of
    // many attributes takes few blocks.
    ElementRecord* element = parser->pendingElement;
    if (element == nullptr) return ZEB_BAD_ARGUMENT;
    uint64_t wanted = sizeof(TreeBlock) + rounded;
    uint64_t blockSize = toGranule(wanted * 2 < BOUNDED_MORE_BLOCK ? BOUNDED_MORE_BLOCK : wanted * 2);
    // A block the cache does not keep is taken exactly, so that a huge tag does not hold twice its size.
    if (blockSize > BOUNDED_CACHED_LARGEST) blockSize = toGranule(wanted);
    TreeBlock* block = nullptr;
    uint32_t status = takeBoundedBlock(parser, blockSize, &block);
    if (status != 0) return status;
    block->next = element->ownBlocks;
    element->ownBlocks = block;
    parser->treeCursor = reinterpret_cast<char*>(block + 1);
    parser->treeLeft = static_cast<uint32_t>(blockSize - sizeof(TreeBlock));
  } else {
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

// The tree's one copy of a name (null for an empty one): the interned copy, or a new one carved and entered.
// 0 or ZEB_NO_MEMORY.
uint32_t internedName(XmlParser* parser, const char* text, uint32_t length, char** name) noexcept {
  *name = nullptr;
  if (length == 0) return 0;
  uint32_t hash = internHash(text, length);
  char* copy = findInterned(parser, text, length, hash);
  if (copy == nullptr) {
    void* block = nullptr;
    uint32_t status = carve(parser, length, &block);
    if (status != 0) return status;
    copy = static_cast<char*>(block);
    std::memcpy(copy, text, length);
    status = enterInterned(parser, copy, length, hash);
    if (status != 0) return status;
  }
  *name = copy;
  return 0;
}

// Whether a name of the tree (null and 0 when empty) holds the same bytes as `text`.
bool sameName(const char* name, uint32_t nameLength, const char* text, uint32_t length) noexcept {
  return nameLength == length && (length == 0 || sameNameBytes(name, text, length));
}

// The tree's copy of a name (null for an empty one): `known` or `alsoKnown`, names of records read before (the
// neighbours of an element, the same attribute of the previous start tag; a length of NO_NAME stands for none),
// when it holds the same bytes, else the interned copy. Most names repeat a neighbour's, and a neighbour's names
// are the tree's copies already: they are taken without hashing.
constexpr uint32_t NO_NAME = UINT32_MAX;   // no name has this length
inline uint32_t sharedName(XmlParser* parser, const char* text, uint32_t length, char* known, uint32_t knownLength,
                           char* alsoKnown, uint32_t alsoKnownLength, char** out) noexcept {
  if (length == 0) {
    *out = nullptr;
    return 0;
  }
  if (knownLength == length && sameNameBytes(known, text, length)) {
    *out = known;
    return 0;
  }
  if (alsoKnownLength == length && sameNameBytes(alsoKnown, text, length)) {
    *out = alsoKnown;
    return 0;
  }
  return internedName(parser, text, length, out);
}

// The names of a record: behind it in the bounded mode (where `behind` has room for both), otherwise shared with
// the names of `like` or `alsoLike` (either may be null) as sharedName has it.
template <typename Record>
uint32_t setNames(XmlParser* parser, char* behind, const char* prefix, uint32_t prefixLength, char** prefixOut,
                  const char* local, uint32_t localLength, char** localOut, const Record* like,
                  const Record* alsoLike) noexcept {
  if (isBounded(parser)) {
    placeName(placeName(behind, prefix, prefixLength, prefixOut), local, localLength, localOut);
    return 0;
  }
  uint32_t status = sharedName(parser, prefix, prefixLength, like != nullptr ? like->prefix : nullptr,
                               like != nullptr ? like->prefixLength : NO_NAME,
                               alsoLike != nullptr ? alsoLike->prefix : nullptr,
                               alsoLike != nullptr ? alsoLike->prefixLength : NO_NAME, prefixOut);
  if (status != 0) return status;
  return sharedName(parser, local, localLength, like != nullptr ? like->localName : nullptr,
                    like != nullptr ? like->localNameLength : NO_NAME,
                    alsoLike != nullptr ? alsoLike->localName : nullptr,
                    alsoLike != nullptr ? alsoLike->localNameLength : NO_NAME, localOut);
}

// With PARSE_STRICT an attribute record is carved with the place of its name right behind it (before the names
// of the bounded mode): the refusal of a repeated attribute names that place.
struct NamePlace {
  uint32_t line;
  uint32_t column;
};
static_assert(sizeof(AttributeRecord) % alignof(NamePlace) == 0);

// Bytes carved for a record and, in the bounded mode, its names behind it.
uint64_t recordSize(const XmlParser* parser, uint64_t record, uint32_t prefixLength, uint32_t localLength) noexcept {
  return isBounded(parser) ? record + prefixLength + localLength : record;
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
  uint32_t status =
      growArray(pxmlHost(), poolOf(parser), &parser->pathBuffer, &parser->pathCapacity, needed, PATH_INITIAL_CAPACITY);
  if (status != 0) return status;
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
  return text != nullptr && length == parser->xmlnsLength && sameNameBytes(text, parser->xmlnsText, length);
}

// A namespace fault of `attribute` found at the end of its tag is placed at the attribute's name where the record
// knows it (with PARSE_STRICT), else at the element's name, so that it points into the tag rather than past it;
// `status` is returned.
uint32_t placeAtAttribute(XmlParser* parser, const AttributeRecord* attribute, uint32_t status) noexcept {
  bool fault = statusIs(status, PX_PREFIX_UNBOUND) || statusIs(status, PX_PREFIX_REDECLARED) ||
               statusIs(status, PX_XML_BINDING_RESERVED) || statusIs(status, PX_XMLNS_BINDING_RESERVED) ||
               statusIs(status, PX_NAMESPACE_UNDECLARED);
  if (!fault) return status;
  uint32_t line = 0;
  uint32_t column = 0;
  attributePosition(parser, attribute, &line, &column);
  parser->errorLine = line != 0 ? line : parser->tagLine;
  parser->errorColumn = line != 0 ? column : parser->tagColumn;
  return status;
}

// Declarations first, for the whole tag, then resolution: a prefix may be used before the attribute that
// declares it ("<a p:x='1' xmlns:p='u'/>").
uint32_t processNamespaces(XmlParser* parser, ElementRecord* element) noexcept {
  NamespaceBinding* mark = element->bindingsMark;
  // A tag that declares nothing is in its parent's scope: a prefix the parent's name has resolves as it did there.
  const ElementRecord* parent = parser->currentElement;
  auto resolve = [&](const char* prefix, uint32_t prefixLength, const char** name, uint32_t* nameLength) {
    if (parent != nullptr && parser->bindings == mark &&
        sameName(parent->prefix, parent->prefixLength, prefix, prefixLength)) {
      *name = parent->namespaceName;
      *nameLength = parent->namespaceNameLength;
      return 0u;
    }
    return resolvePrefix(parser, prefix, prefixLength, name, nameLength);
  };
  bool strict = isStrict(parser);
  uint32_t status = 0;
  uint32_t count = element->namespaceAttributes != 0 ? element->attributeCount : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const AttributeRecord* a = element->attributes[i];
    if (isXmlns(parser, a->prefix, a->prefixLength)) {
      if (strict) status = checkDeclaration(parser, a->localName, a->localNameLength, a->value, a->valueLength);
      if (status == 0) status = declarePrefix(parser, a->localName, a->localNameLength, a->value, a->valueLength, mark);
    } else if (a->prefix == nullptr && isXmlns(parser, a->localName, a->localNameLength)) {
      if (strict) status = checkDeclaration(parser, nullptr, 0, a->value, a->valueLength);
      if (status == 0) status = declarePrefix(parser, nullptr, 0, a->value, a->valueLength, mark);
    }
    if (status != 0) return placeAtAttribute(parser, a, status);
  }
  // Within the tag every prefix resolves alike: one the attribute before had (the same copy) is not looked up again.
  const AttributeRecord* resolved = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    AttributeRecord* a = element->attributes[i];
    if (a->prefix == nullptr || isXmlns(parser, a->prefix, a->prefixLength)) continue;
    if (resolved != nullptr && resolved->prefix == a->prefix && resolved->prefixLength == a->prefixLength) {
      a->namespaceName = resolved->namespaceName;
      a->namespaceNameLength = resolved->namespaceNameLength;
      continue;
    }
    status = resolve(a->prefix, a->prefixLength, &a->namespaceName, &a->namespaceNameLength);
    if (status != 0) return placeAtAttribute(parser, a, status);
    resolved = a;
  }
  status = resolve(element->prefix, element->prefixLength, &element->namespaceName, &element->namespaceNameLength);
  if (statusIs(status, PX_PREFIX_UNBOUND)) {
    // The reader stands past the tag: the fault is the element's name.
    parser->errorLine = parser->tagLine;
    parser->errorColumn = parser->tagColumn;
  }
  if (status == 0 && strict) status = checkUniqueAttributes(parser, element, true);
  return status;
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
  uint64_t size = recordSize(parser, sizeof(ElementRecord), prefixLength, localLength);
  ElementRecord* element = nullptr;
  if (isBounded(parser)) {
    // The element's own first block: what the record and its names take, to the granule; what the granule
    // leaves over serves its first attribute. A pending element that a failed start tag left goes now.
    uint64_t used = sizeof(TreeBlock) + toAlign(size);
    uint64_t blockSize = toGranule(used + BOUNDED_FIRST_SLACK);
    TreeBlock* first = nullptr;
    uint32_t status = takeBoundedBlock(parser, blockSize, &first);
    if (status != 0) return status;
    freeBoundedElement(parser, parser->pendingElement);
    element = reinterpret_cast<ElementRecord*>(first + 1);
    std::memset(element, 0, sizeof(ElementRecord));
    element->ownBlocks = first;
    parser->treeCursor = reinterpret_cast<char*>(first) + used;
    parser->treeLeft = static_cast<uint32_t>(blockSize - used);
  } else {
    void* block = nullptr;
    uint32_t status = carve(parser, size, &block);
    if (status != 0) return status;
    element = static_cast<ElementRecord*>(block);
    std::memset(element, 0, sizeof(ElementRecord));
  }
  // (In the bounded mode the names go behind the record and cannot fail.)
  // Shared with the previous sibling's names or the parent's (not in the bounded mode, which shares none).
  const ElementRecord* parent = parser->currentElement;
  const ElementRecord* sibling = parent != nullptr ? parent->lastChild : nullptr;
  uint32_t status = setNames(parser, reinterpret_cast<char*>(element + 1), prefix, prefixLength, &element->prefix,
                             localName, localLength, &element->localName, sibling, parent);
  if (status != 0) return status;
  element->prefixLength = prefixLength;
  element->localNameLength = localLength;
  parser->pendingElement = element;
  return 0;
}

namespace {

// addAttribute with `valueLength` bytes carved behind the record and its names for the value (*valueText, null
// for 0 bytes), which is then the record's.
uint32_t newAttribute(XmlParser* parser, const char* prefix, uint32_t prefixLength, const char* localName,
                      uint32_t localLength, uint32_t line, uint32_t column, uint32_t valueLength,
                      AttributeRecord** attributeOut, char** valueText) noexcept {
  *attributeOut = nullptr;
  ElementRecord* element = parser->pendingElement;
  if (element == nullptr) return ZEB_BAD_ARGUMENT;
  uint32_t status = 0;
  uint32_t index = element->attributeCount;
  if (index >= parser->attributeScratchCapacity) {
    uint32_t old = parser->attributeScratchCapacity;
    status = growArray(pxmlHost(), poolOf(parser), &parser->attributeScratch, &parser->attributeScratchCapacity,
                       uint64_t{index} + 1, ATTRIBUTES_INITIAL_CAPACITY);
    if (status != 0) return status;
    // Slots no start tag has used yet are null: each slot holds the attribute of its place that came last.
    std::memset(parser->attributeScratch + old, 0, (parser->attributeScratchCapacity - old) * sizeof(AttributeRecord*));
    // The pending element's array is the scratch: it follows any move.
    element->attributes = parser->attributeScratch;
  }
  // The attribute in this place of the previous start tag (in the bounded mode it may be freed: not looked at).
  const AttributeRecord* like = isBounded(parser) ? nullptr : parser->attributeScratch[index];
  uint32_t placeSize = isStrict(parser) ? static_cast<uint32_t>(sizeof(NamePlace)) : 0;
  uint64_t namesSize = recordSize(parser, 0, prefixLength, localLength);
  void* block = nullptr;
  status = carve(parser, sizeof(AttributeRecord) + placeSize + namesSize + valueLength, &block);
  if (status != 0) return status;
  auto* attribute = static_cast<AttributeRecord*>(block);
  std::memset(attribute, 0, sizeof(AttributeRecord));
  char* behind = reinterpret_cast<char*>(attribute + 1);
  if (placeSize != 0) {
    const NamePlace place{line, column};
    std::memcpy(behind, &place, sizeof place);
    behind += placeSize;
  }
  status = setNames(parser, behind, prefix, prefixLength, &attribute->prefix, localName, localLength,
                    &attribute->localName, like, static_cast<const AttributeRecord*>(nullptr));
  if (status != 0) return status;
  attribute->prefixLength = prefixLength;
  attribute->localNameLength = localLength;
  if (valueLength != 0) {
    attribute->value = behind + namesSize;
    attribute->valueLength = valueLength;
  }
  parser->attributeScratch[element->attributeCount++] = attribute;
  element->attributes = parser->attributeScratch;
  if (prefixLength != 0 || localLength == parser->xmlnsLength) ++element->namespaceAttributes;
  parser->valueScratchLength = 0;
  *attributeOut = attribute;
  *valueText = attribute->value;
  return 0;
}

}  // namespace

uint32_t addAttribute(XmlParser* parser, const char* prefix, uint32_t prefixLength, const char* localName,
                      uint32_t localLength, AttributeRecord** attributeOut, uint32_t line, uint32_t column) noexcept {
  char* value = nullptr;
  return newAttribute(parser, prefix, prefixLength, localName, localLength, line, column, 0, attributeOut, &value);
}

uint32_t addAttributeWithValue(XmlParser* parser, const char* prefix, uint32_t prefixLength, const char* localName,
                               uint32_t localLength, uint32_t line, uint32_t column, uint32_t valueLength,
                               AttributeRecord** attributeOut, char** valueText) noexcept {
  *valueText = nullptr;
  return newAttribute(parser, prefix, prefixLength, localName, localLength, line, column, valueLength, attributeOut,
                      valueText);
}

uint32_t appendAttributeValue(XmlParser* parser, AttributeRecord* attribute, const char* text,
                              uint32_t length) noexcept {
  if (!isGathering(parser, attribute)) return ZEB_BAD_ARGUMENT;
  if (length == 0) return 0;
  uint32_t status = growArray(pxmlHost(), poolOf(parser), &parser->valueScratch, &parser->valueScratchCapacity,
                              uint64_t{parser->valueScratchLength} + length, VALUE_INITIAL_CAPACITY);
  if (status != 0) return status;
  std::memcpy(parser->valueScratch + parser->valueScratchLength, text, length);
  parser->valueScratchLength += length;
  return 0;
}

void attributePosition(const XmlParser* parser, const AttributeRecord* attribute, uint32_t* line,
                       uint32_t* column) noexcept {
  NamePlace place{0, 0};
  if (isStrict(parser)) std::memcpy(&place, attribute + 1, sizeof place);
  *line = place.line;
  *column = place.column;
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
    auto** copy = static_cast<AttributeRecord**>(block);
    for (uint32_t i = 0; i < element->attributeCount; ++i) copy[i] = element->attributes[i];
    element->attributes = static_cast<AttributeRecord**>(block);
  }
  // Strict: qualified names first, as XML 1.0 judges them; with namespaces the expanded names follow.
  if (isStrict(parser)) status = checkUniqueAttributes(parser, element, false);
  if (status != 0) return status;
  bool namespaces = (parser->flags & PARSE_NAMESPACES) != 0;
  if (namespaces) {
    element->bindingsMark = parser->bindings;
    status = processNamespaces(parser, element);
  }
  if (status == 0 && (parser->flags & PARSE_ELEMENT_PATH) != 0) status = extendPath(parser, element);
  if (status != 0) {
    // Names already handed to this element's attributes move to the ended bindings, so nothing dangles.
    if (namespaces) {
      popBindings(parser, &parser->bindings, element->bindingsMark, 0,
                  isBounded(parser) ? &element->keptBindings : nullptr);
    }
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
  // The element's blocks are its own: nothing else is carved from them.
  if (isBounded(parser)) parser->treeLeft = 0;
  return 0;
}

uint32_t endElement(XmlParser* parser) noexcept {
  ElementRecord* element = parser->currentElement;
  if (element == nullptr) return PX_END_TAG_MISMATCH;
  EndElementFn onEnd = callbackAs<DOC_END_ELEMENT>(parser->documentCallbacks);
  if (onEnd != nullptr && element->isEmpty == 0) {
    uint32_t status = onEnd(parser->userData, element->namespaceName, element->namespaceNameLength,
                            element->localName, element->localNameLength, element == parser->rootElement ? 1 : 0);
    if (status != 0) return status;
  }
  bool bounded = isBounded(parser);
  if ((parser->flags & PARSE_NAMESPACES) != 0) {
    // In the bounded mode a name handed out stays with the element that declared it, and goes with it.
    if ((parser->flags & PARSE_KEEP_LAST_SCOPE) != 0) {
      ElementRecord* owner = bounded ? parser->retiredOwner : nullptr;
      popBindings(parser, &parser->retiredBindings, nullptr, 0, owner != nullptr ? &owner->keptBindings : nullptr);
      popBindings(parser, &parser->bindings, element->bindingsMark, 1);
      parser->retiredOwner = element;
    } else if (parser->bindings != element->bindingsMark) {   // most elements declare nothing
      popBindings(parser, &parser->bindings, element->bindingsMark, 0, bounded ? &element->keptBindings : nullptr);
    }
  }
  if ((parser->flags & PARSE_ELEMENT_PATH) != 0) shortenPath(parser, element);
  if (bounded) dropUnreachable(parser, element);
  parser->currentElement = element->parent;
  return 0;
}

void freeElementTree(XmlParser* parser) noexcept {
  MemoryPool* pool = poolOf(parser);
  freeBoundedTree(parser);
  freeInternTable(parser);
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
