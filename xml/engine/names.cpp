// The name reader and the namespace bindings: the stack, its prefix index, declaration, resolution and scope end.
// Owns: readName, declarePrefix, resolvePrefix, popBindings, bindXmlPrefix, freeAllBindings, copyText,
// releaseText and the index behind them. Contracts in xml/engine/names.h.
//
// The index is open addressing with linear probing, one slot per distinct prefix in scope, pointing at the
// innermost binding of that prefix; each binding links to the one it shadows, so ending a scope restores the
// outer binding in constant time. It keeps a start tag with 100 000 declarations, and a document where each
// of 10^6 elements declares a prefix, linear in their number: nothing ever scans the binding stack.
#include "xml/engine/names.h"

#include "common/shared_state.h"
#include "frame/grow.h"
#include "frame/text.h"
#include "xml/engine/intern.h"
#include "xml/engine/parser_record.h"
#include "xml/input/char_class.h"
#include "xml/input/read_char.h"
#include "xml/input/reader.h"
#include "zeb/host.h"
#include "zeb/status.h"

namespace {

constexpr uint32_t INDEX_INITIAL_CAPACITY = 16;
// The index is probed with `hash & (capacity - 1)`, so its capacity stays a power of two: the growth is never
// cut back to a size between two.
constexpr uint32_t INDEX_MAX_CAPACITY = 1u << 28;

// FNV-1a: prefixes are short, and an adversary gains little from collisions that only lengthen one probe run
// of a table kept at most half full.
uint32_t hashPrefix(const char* prefix, uint32_t length) noexcept {
  uint32_t hash = 2166136261u;
  for (uint32_t i = 0; i < length; ++i) {
    hash ^= static_cast<uint8_t>(prefix[i]);
    hash *= 16777619u;
  }
  return hash;
}

// The slot holding the innermost binding of the prefix, or the empty slot where it would go. The index must
// have a capacity (a table at most half full always has an empty slot).
uint32_t findSlot(const XmlParser* parser, const char* prefix, uint32_t length, uint32_t hash) noexcept {
  uint32_t mask = parser->bindingIndexCapacity - 1;
  uint32_t i = hash & mask;
  for (;;) {
    const NamespaceBinding* b = parser->bindingIndex[i];
    if (b == nullptr) return i;
    if (b->hash == hash && b->prefixLength == length && (length == 0 || sameNameBytes(b->prefix, prefix, length))) {
      return i;
    }
    i = (i + 1) & mask;
  }
}

NamespaceBinding* innermost(const XmlParser* parser, const char* prefix, uint32_t length, uint32_t hash) noexcept {
  if (parser->bindingIndexCapacity == 0) return nullptr;
  return parser->bindingIndex[findSlot(parser, prefix, length, hash)];
}

// Grows the index (or creates it) and rehashes every entry: the entries move to a fresh zeroed table rather
// than through a resize. 0 or ZEB_NO_MEMORY with the old index unchanged.
uint32_t growIndex(XmlParser* parser) noexcept {
  uint32_t capacity = 0;
  uint32_t status = grownCapacity(parser->bindingIndexCapacity, uint64_t{parser->bindingIndexCapacity} + 1,
                                  INDEX_INITIAL_CAPACITY, static_cast<uint32_t>(sizeof(NamespaceBinding*)), &capacity,
                                  INDEX_MAX_CAPACITY);
  if (status != 0) return status;
  MemoryPool* pool = poolOf(parser);
  auto* table = static_cast<NamespaceBinding**>(
      pool->allocate(pool, capacity * static_cast<uint32_t>(sizeof(NamespaceBinding*)), POOL_ZERO));
  if (table == nullptr) return ZEB_NO_MEMORY;
  NamespaceBinding** old = parser->bindingIndex;
  uint32_t oldCapacity = parser->bindingIndexCapacity;
  parser->bindingIndex = table;
  parser->bindingIndexCapacity = capacity;
  for (uint32_t i = 0; i < oldCapacity; ++i) {
    NamespaceBinding* b = old[i];
    if (b != nullptr) table[findSlot(parser, b->prefix, b->prefixLength, b->hash)] = b;
  }
  if (old != nullptr) pool->release(pool, old, oldCapacity * static_cast<uint32_t>(sizeof(NamespaceBinding*)), 0);
  return 0;
}

// Takes `binding`, the innermost of its prefix, out of the index: the binding it shadowed takes its slot, or
// the slot is emptied by backward shifting, so that no probe run is broken and no tombstones accumulate.
void unindex(XmlParser* parser, NamespaceBinding* binding) noexcept {
  uint32_t mask = parser->bindingIndexCapacity - 1;
  uint32_t i = binding->hash & mask;
  while (parser->bindingIndex[i] != binding) i = (i + 1) & mask;
  if (binding->shadowed != nullptr) {
    parser->bindingIndex[i] = binding->shadowed;
    return;
  }
  uint32_t j = i;
  for (;;) {
    j = (j + 1) & mask;
    NamespaceBinding* b = parser->bindingIndex[j];
    if (b == nullptr) break;
    uint32_t home = b->hash & mask;
    // b stays when its home lies cyclically in (i, j]: its probe run does not cross the hole.
    bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    parser->bindingIndex[i] = b;
    i = j;
  }
  parser->bindingIndex[i] = nullptr;
  --parser->bindingIndexCount;
}

uint32_t bindingSize(uint32_t prefixLength, uint32_t nameLength) noexcept {
  return static_cast<uint32_t>(sizeof(NamespaceBinding)) + prefixLength + nameLength;
}

void freeBinding(XmlParser* parser, NamespaceBinding* binding) noexcept {
  MemoryPool* pool = poolOf(parser);
  pool->release(pool, binding, bindingSize(binding->prefixLength, binding->namespaceNameLength), 0);
}

void freeList(XmlParser* parser, NamespaceBinding** list) noexcept {
  while (*list != nullptr) {
    NamespaceBinding* b = *list;
    *list = b->next;
    freeBinding(parser, b);
  }
}

bool startsName(uint32_t ch, uint32_t charClass, bool namespaces) noexcept {
  constexpr uint32_t letter = CC_LETTER | CC_NAME;
  constexpr uint32_t ideographic = CC_IDEOGRAPHIC | CC_NAME;
  return (charClass & letter) == letter || (charClass & ideographic) == ideographic || ch == '_' ||
         (!namespaces && ch == ':');
}

}  // namespace

uint32_t copyText(XmlParser* parser, const char* text, uint32_t length, char** copy) noexcept {
  *copy = nullptr;
  if (length == 0) return 0;
  MemoryPool* pool = poolOf(parser);
  auto* block = static_cast<char*>(pool->allocate(pool, length, 0));
  if (block == nullptr) return ZEB_NO_MEMORY;
  for (uint32_t i = 0; i < length; ++i) block[i] = text[i];
  *copy = block;
  return 0;
}

void releaseText(XmlParser* parser, const char* text, uint32_t length) noexcept {
  if (text == nullptr) return;
  MemoryPool* pool = poolOf(parser);
  pool->release(pool, const_cast<char*>(text), length, 0);
}

uint32_t readName(XmlParser* parser, const char** localName, uint32_t* localLength, const char** prefix,
                  uint32_t* prefixLength) noexcept {
  *localName = nullptr;
  *localLength = 0;
  *prefix = nullptr;
  *prefixLength = 0;
  bool namespaces = (parser->flags & PARSE_NAMESPACES) != 0;
  uint32_t ch = 0;
  uint32_t charClass = 0;
  uint32_t status = 0;
  // An empty buffer means a new name; otherwise the previous call stopped inside this one. With namespaces a
  // stored first character is never a colon, so a started name always has text.
  // An ASCII letter or '_' seen first starts the name and is a name character too: the run below takes it.
  uint32_t first = parser->textLength == 0 ? peekChar(parser->input) : NO_PEEK;
  bool leadSeen = first < 0x80 && ((first | 0x20) - 'a' < 26 || first == '_');
  if (parser->textLength == 0 && !leadSeen) {
    status = readChar(parser, &ch, &charClass);
    if (status != 0) return status;
    if (!startsName(ch, charClass, namespaces)) {
      status = pushBackChar(parser, ch);
      return status != 0 ? status : PX_NAME_EXPECTED;
    }
    status = parser->input->appendChar(parser, ch);
    if (status != 0) return status;
  }
  // With namespaces a colon is the split: the run records where it stood.
  static constexpr RunStops NAME_STOPS = nameRunStops();
  static constexpr RunStops QUALIFIED_NAME_STOPS = nameRunStops(':');
  bool peeked = false;   // the character after the name was only looked at
  for (;;) {
    uint32_t run = 0;
    status = namespaces ? readRun(parser, QUALIFIED_NAME_STOPS, CC_NAME, RUN_SPLIT_NAME, &run)
                        : readRun(parser, NAME_STOPS, CC_NAME, RUN_APPEND, &run);
    if (status != 0) return status;
    // The character after a name is mostly ASCII markup: seen, not read and given back.
    uint32_t next = peekChar(parser->input);
    if (next != NO_PEEK && next != 0x0A && next < 0x80 && (AsciiClassTable[next] & CC_NAME) == 0) {
      peeked = true;
      break;
    }
    status = readChar(parser, &ch, &charClass);
    if (status != 0) return status;   // the partial name waits in the buffer
    if ((charClass & CC_NAME) == 0) break;
    if (namespaces && ch == ':') {
      parser->colonOffset = colonOffsetAfter(parser->colonOffset, parser->textLength);
    } else {
      status = parser->input->appendChar(parser, ch);
      if (status != 0) return status;
    }
  }
  if (!peeked) {
    status = pushBackChar(parser, ch);
    if (status != 0) return status;
  }

  // The name stays where it was gathered; the buffer counts as empty again, so the next construct (or name)
  // starts afresh and overwrites it.
  uint32_t split = namespaces ? parser->colonOffset : 0;
  const char* text = parser->textBuffer;
  uint32_t length = parser->textLength;
  parser->textLength = 0;
  parser->colonOffset = 0;
  // A qualified name is taken as written or not at all: "p::a", "a:b:c" and "a:" have no prefix and local part
  // that give the name back, so none is made up (an empty prefix cannot occur: no name starts with a colon).
  // (COLON_SEVERAL lies above every length, so one comparison decides in the common case.)
  if (split >= length && split != 0) {
    // Placed at the name's first character: the reader stands right after the name.
    placeBefore(parser->input, charactersIn(parser->input, text, length) + colonsOf(split), &parser->errorLine,
                &parser->errorColumn);
    return PX_QNAME_MALFORMED;
  }
  *prefix = split != 0 ? text : nullptr;
  *prefixLength = split;
  *localName = length != split ? text + split : nullptr;
  *localLength = length - split;
  return 0;
}

uint32_t declarePrefix(XmlParser* parser, const char* prefix, uint32_t prefixLength, const char* name,
                       uint32_t nameLength, NamespaceBinding* mark) noexcept {
  uint32_t hash = hashPrefix(prefix, prefixLength);
  NamespaceBinding* outer = innermost(parser, prefix, prefixLength, hash);
  // Positions below a mark never exceed the mark's, so an innermost binding above it was declared since.
  uint32_t markPosition = mark != nullptr ? mark->position : 0;
  if (outer != nullptr && outer->position > markPosition) return PX_PREFIX_REDECLARED;

  uint64_t size = sizeof(NamespaceBinding) + uint64_t{prefixLength} + nameLength;
  if (size > UINT32_MAX) return ZEB_NO_MEMORY;
  MemoryPool* pool = poolOf(parser);
  auto* binding = static_cast<NamespaceBinding*>(pool->allocate(pool, static_cast<uint32_t>(size), POOL_ZERO));
  if (binding == nullptr) return ZEB_NO_MEMORY;
  // A new prefix takes a slot: keep the table at most half full.
  if (outer == nullptr && uint64_t{parser->bindingIndexCount} + 1 > parser->bindingIndexCapacity / 2) {
    uint32_t status = growIndex(parser);
    if (status != 0) {
      pool->release(pool, binding, static_cast<uint32_t>(size), 0);
      return status;
    }
  }
  char* bytes = reinterpret_cast<char*>(binding + 1);
  for (uint32_t i = 0; i < prefixLength; ++i) bytes[i] = prefix[i];
  for (uint32_t i = 0; i < nameLength; ++i) bytes[prefixLength + i] = name[i];
  binding->prefix = prefixLength != 0 ? bytes : nullptr;
  binding->prefixLength = prefixLength;
  binding->namespaceName = nameLength != 0 ? bytes + prefixLength : nullptr;
  binding->namespaceNameLength = nameLength;
  binding->shadowed = outer;
  binding->hash = hash;
  parser->bindingIndex[findSlot(parser, prefix, prefixLength, hash)] = binding;
  if (outer == nullptr) ++parser->bindingIndexCount;
  binding->next = parser->bindings;
  parser->bindings = binding;
  binding->position = ++parser->bindingDepth;
  return 0;
}

uint32_t resolvePrefix(XmlParser* parser, const char* prefix, uint32_t prefixLength, const char** name,
                       uint32_t* nameLength) noexcept {
  *name = nullptr;
  *nameLength = 0;
  NamespaceBinding* binding = innermost(parser, prefix, prefixLength, hashPrefix(prefix, prefixLength));
  if (binding == nullptr) return prefixLength != 0 ? PX_PREFIX_UNBOUND : 0;
  if (binding->namespaceName != nullptr) binding->borrowed = 1;
  *name = binding->namespaceName;
  *nameLength = binding->namespaceNameLength;
  return 0;
}

void popBindings(XmlParser* parser, NamespaceBinding** list, NamespaceBinding* mark, uint32_t retire,
                 NamespaceBinding** keptList) noexcept {
  bool fromStack = list == &parser->bindings;
  NamespaceBinding** kept = keptList != nullptr ? keptList : &parser->endedBindings;
  while (*list != nullptr && *list != mark) {
    NamespaceBinding* b = *list;
    *list = b->next;
    if (fromStack) {
      unindex(parser, b);
      --parser->bindingDepth;
    }
    if (retire != 0) {
      b->next = parser->retiredBindings;
      parser->retiredBindings = b;
    } else if (b->borrowed != 0) {
      b->next = *kept;
      *kept = b;
    } else {
      freeBinding(parser, b);
    }
  }
}

uint32_t bindXmlPrefix(XmlParser* parser) noexcept {
  const CountedText& xml = constantOf(parser, SC_XML, WC_XML);
  const CountedText& name = constantOf(parser, SC_XML_NAMESPACE, WC_XML_NAMESPACE);
  return declarePrefix(parser, xml.text, xml.length, name.text, name.length, nullptr);
}

void freeBindingList(XmlParser* parser, NamespaceBinding** list) noexcept { freeList(parser, list); }

void freeAllBindings(XmlParser* parser) noexcept {
  freeList(parser, &parser->bindings);
  freeList(parser, &parser->retiredBindings);
  freeList(parser, &parser->endedBindings);
  if (parser->bindingIndex != nullptr) {
    MemoryPool* pool = poolOf(parser);
    pool->release(pool, parser->bindingIndex,
                  parser->bindingIndexCapacity * static_cast<uint32_t>(sizeof(NamespaceBinding*)), 0);
  }
  parser->bindingIndex = nullptr;
  parser->bindingIndexCapacity = 0;
  parser->bindingIndexCount = 0;
  parser->bindingDepth = 0;
}
