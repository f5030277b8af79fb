// loadHostListForXml, shapeForXml and writeListAsXml (declared in list_to_xml.h). Nested lists are walked with
// explicit stacks of frames, one per list, so that no depth of the data deepens the C stack.
// Divisions: the output buffer and the escaping adapter; names; shaping; the writer.
#include "metadata/list_to_xml.h"

#include <cstring>

#include "common/escape.h"
#include "metadata/catalogue.h"
#include "metadata/host_lists.h"
#include "metadata/meta_lists.h"
#include "metadata/value_text.h"

namespace cmutl {

namespace {

constexpr char ROOT_NAME[] = "UNNAMED";
constexpr uint32_t ROOT_NAME_LENGTH = 7;
constexpr char ITEM_SUFFIX[] = "_ITEM";
constexpr uint32_t ITEM_SUFFIX_LENGTH = 5;
constexpr uint32_t OUTPUT_STEP = 32768;
constexpr char QUOTE = '"';

// ---- the output buffer and the escaping adapter ----

// The text as it is written: one block from the caller's allocator, grown through the allocator's resize
// (30/34) and cut to its exact length at the end. The capacity doubles, so that a long text takes few
// resizes; the host's pools grow a large block in place, without copying what was written.
struct Output {
  MemoryPool* allocator;       // the caller's, which the text belongs to
  char* text = nullptr;        // the block
  uint32_t length = 0;         // written
  uint32_t capacity = 0;       // bytes of the block

  explicit Output(MemoryPool* target) noexcept : allocator(target) {}

  uint64_t total() const noexcept { return length; }
  // Makes room for n more bytes, so that they can be put without further checks.
  uint32_t reserve(uint32_t n) noexcept { return uint64_t{length} + n > capacity ? grow(n) : 0; }
  uint32_t grow(uint32_t n) noexcept {
    // The text is handed over with a 32-bit length.
    const uint64_t needed = uint64_t{length} + n;
    if (needed > UINT32_MAX) return ZEB_NO_MEMORY;
    uint64_t size = capacity == 0 ? OUTPUT_STEP : uint64_t{capacity} * 2;
    if (size < needed) size = (needed + OUTPUT_STEP - 1) / OUTPUT_STEP * OUTPUT_STEP;
    if (size > UINT32_MAX) size = UINT32_MAX;
    void* block = text;
    uint32_t status = hostCall<30, 34>(metaHost(), allocator, &block, capacity, static_cast<uint32_t>(size), 0u);
    if (status != 0) return status;
    text = static_cast<char*>(block);
    capacity = static_cast<uint32_t>(size);
    return 0;
  }
  // After a reserve that covers them.
  void put(const char* piece, uint32_t n) noexcept {
    std::memcpy(text + length, piece, n);
    length += n;
  }
  void put(char c) noexcept { text[length++] = c; }
  uint32_t append(const char* piece, uint32_t n) noexcept {
    if (n == 0) return 0;
    uint32_t status = reserve(n);
    if (status == 0) put(piece, n);
    return status;
  }
  uint32_t append(char c) noexcept {
    uint32_t status = reserve(1);
    if (status == 0) put(c);
    return status;
  }
  // Cuts the block to the length written and hands it over (null for no text); the block is released when
  // the cut fails. The status of the cut.
  uint32_t finish(char** textOut, uint32_t* lengthOut) noexcept {
    void* block = text;
    uint32_t status = capacity == 0 ? 0 : hostCall<30, 34>(metaHost(), allocator, &block, capacity, length, 0u);
    if (status != 0) {
      allocator->release(allocator, text, capacity, 0);
      block = nullptr;
    }
    text = nullptr;
    capacity = 0;
    *textOut = static_cast<char*>(block);
    *lengthOut = block != nullptr ? length : 0;
    return status;
  }
};

// The escaping routines allocate through a table whose slot 0 takes (allocator, size, flags); the caller's
// allocator is a pool-shaped record whose own first slot is the allocation. The adapter carries the pool.
struct EscapeBridge {
  EscapeAllocator base;   // first, so that the escaping routines' allocator is the bridge
  MemoryPool* pool;
};
void* bridgeAllocate(EscapeAllocator* allocator, uint32_t size, uint32_t flags) {
  MemoryPool* pool = reinterpret_cast<EscapeBridge*>(allocator)->pool;
  return pool->allocate(pool, size, flags);
}
const EscapeAllocatorOps bridgeOps = {
    &bridgeAllocate,   // allocate
};

// Appends the escaped form of a text through the escaping routine: a text with nothing to escape straight
// from the item, otherwise the copy the routine made, released after the append.
uint32_t appendThroughRoutine(Output& out, EscapeBridge& bridge, bool attribute, const char* text,
                              uint32_t length) noexcept {
  char* escaped = nullptr;
  uint32_t escapedLength = 0;
  uint32_t status = attribute
                        ? escapeAttributeValue(&bridge.base, text, length, QUOTE, &escaped, &escapedLength, 0)
                        : escapeCharacterData(&bridge.base, 0, text, length, &escaped, &escapedLength, 0);
  if (status != 0) return status;
  if (escaped == nullptr) return out.append(text, length);
  status = out.append(escaped, escapedLength);
  bridge.pool->release(bridge.pool, escaped, escapedLength, 0);
  return status;
}

// What one escaping routine does to each byte, learnt from the routine itself, a byte at a time when the
// byte first appears. The routine replaces bytes one by one, whatever stands around them, so a text comes
// out as the routine would write it: runs of bytes it keeps are copied as they are, each other byte is
// replaced by what the routine made of it alone, and no text needs a copy of its own.
class EscapeTable {
 public:
  uint32_t append(Output& out, EscapeBridge& bridge, bool attribute, const char* text, uint32_t length) noexcept {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    uint32_t start = 0;   // the first byte not yet appended
    uint32_t i = 0;
    for (;;) {
      // Four bytes at a time: only PLAIN has bit 0 set, so their states give PLAIN together only when each is.
      while (i + 4 <= length &&
             (state_[bytes[i]] & state_[bytes[i + 1]] & state_[bytes[i + 2]] & state_[bytes[i + 3]]) == PLAIN) {
        i += 4;
      }
      while (i < length && state_[bytes[i]] == PLAIN) ++i;
      if (i == length) break;
      uint8_t state = state_[bytes[i]];
      if (state == UNKNOWN) {
        uint32_t status = learn(bridge, attribute, bytes[i]);
        if (status != 0) return status;
        continue;   // the byte is known now
      }
      if (state == WHOLE) {
        // A replacement too long to keep: the routine writes the rest, escaped byte by byte as before.
        uint32_t status = out.append(text + start, i - start);
        return status != 0 ? status : appendThroughRoutine(out, bridge, attribute, text + i, length - i);
      }
      const Replacement& replacement = replacements_[(state - FIRST_REPLACEMENT) / 2];
      uint32_t status = out.reserve(i - start + replacement.length);
      if (status != 0) return status;
      out.put(text + start, i - start);
      out.put(replacement.text, replacement.length);
      start = ++i;
    }
    return out.append(text + start, length - start);
  }

 private:
  // Every state but PLAIN is even.
  static constexpr uint8_t UNKNOWN = 0;
  static constexpr uint8_t PLAIN = 1;
  static constexpr uint8_t WHOLE = 2;
  static constexpr uint8_t FIRST_REPLACEMENT = 4;   // FIRST_REPLACEMENT + 2k: replacements_[k]
  static constexpr uint32_t MOST_REPLACEMENTS = 16;
  struct Replacement {
    uint8_t length;
    char text[15];
  };

  uint32_t learn(EscapeBridge& bridge, bool attribute, uint8_t byte) noexcept {
    const char text = static_cast<char>(byte);
    char* escaped = nullptr;
    uint32_t escapedLength = 0;
    uint32_t status = attribute
                          ? escapeAttributeValue(&bridge.base, &text, 1, QUOTE, &escaped, &escapedLength, 0)
                          : escapeCharacterData(&bridge.base, 0, &text, 1, &escaped, &escapedLength, 0);
    if (status != 0) return status;
    if (escaped == nullptr) {
      state_[byte] = PLAIN;
      return 0;
    }
    if (escapedLength <= sizeof replacements_[0].text && count_ < MOST_REPLACEMENTS) {
      Replacement& replacement = replacements_[count_];
      replacement.length = static_cast<uint8_t>(escapedLength);
      std::memcpy(replacement.text, escaped, escapedLength);
      state_[byte] = static_cast<uint8_t>(FIRST_REPLACEMENT + 2 * count_++);
    } else {
      state_[byte] = WHOLE;
    }
    bridge.pool->release(bridge.pool, escaped, escapedLength, 0);
    return 0;
  }

  uint8_t state_[256] = {};
  Replacement replacements_[MOST_REPLACEMENTS] = {};
  uint32_t count_ = 0;
};

// ---- names ----

// An unprefixed XML name in the ASCII range; bytes above it are taken as the session encoding's letters. A
// colon would make a prefixed name the reader resolves against namespaces nobody declared.
constexpr bool nameStart(uint8_t c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
constexpr bool nameCharacter(uint8_t c) noexcept { return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
constexpr uint8_t NAME_START = 1;
constexpr uint8_t NAME_CHARACTER = 2;
struct NameClasses {
  uint8_t of[256];
  constexpr NameClasses() noexcept : of{} {
    for (unsigned c = 0; c < 256; ++c) {
      of[c] = static_cast<uint8_t>((nameStart(static_cast<uint8_t>(c)) ? NAME_START : 0) |
                                   (nameCharacter(static_cast<uint8_t>(c)) ? NAME_CHARACTER : 0));
    }
  }
};
constexpr NameClasses nameClasses;
bool isXmlName(const char* name, uint32_t length) noexcept {
  const auto* bytes = reinterpret_cast<const uint8_t*>(name);
  if (length == 0 || (nameClasses.of[bytes[0]] & NAME_START) == 0) return false;
  for (uint32_t i = 1; i < length; ++i) {
    if ((nameClasses.of[bytes[i]] & NAME_CHARACTER) == 0) return false;
  }
  return true;
}

// A hash of a name for the writer's tables, eight bytes at a time.
uint32_t nameHash(const char* name, uint32_t length, uint32_t seed) noexcept {
  constexpr uint64_t MIX = 0xFF51AFD7ED558CCDull;
  uint64_t hash = (0x9E3779B97F4A7C15ull ^ seed) + length;
  uint32_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, name + i, sizeof word);
    hash = (hash ^ word) * MIX;
    hash ^= hash >> 32;
  }
  uint64_t tail = 0;
  for (uint32_t k = 0; i < length; ++i, k += 8) tail |= uint64_t{static_cast<uint8_t>(name[i])} << k;
  hash = (hash ^ tail) * MIX;
  hash ^= hash >> 29;
  return static_cast<uint32_t>(hash);
}

// The length of a NUL-terminated name (as nameLengthOf), blanksToLowLines and isXmlName of the result in one
// pass.
bool lowLinedXmlName(char* name, uint32_t* lengthOut) noexcept {
  auto* bytes = reinterpret_cast<uint8_t*>(name);
  if (bytes[0] == 0) {
    *lengthOut = 0;
    return false;
  }
  if (bytes[0] == ' ') bytes[0] = '_';
  bool valid = (nameClasses.of[bytes[0]] & NAME_START) != 0;
  uint32_t i = 1;
  for (; bytes[i] != 0; ++i) {
    if (bytes[i] == ' ') bytes[i] = '_';
    valid = valid && (nameClasses.of[bytes[i]] & NAME_CHARACTER) != 0;
  }
  *lengthOut = i;
  return valid;
}

void blanksToLowLines(char* name, uint32_t length) noexcept {
  for (uint32_t i = 0; i < length; ++i) {
    if (name[i] == ' ') name[i] = '_';
  }
}

// The attribute names of one element, so that a second item of the same name (two names may become one
// when blanks become low lines) is refused instead of written twice. Open addressing in the scratch pool.
class NameSet {
 public:
  struct Slot {
    const char* name;
    uint32_t length;
    uint32_t generation;   // the slot is in use for the element of this generation only
  };
  // Empties the set for an element of at most `most` attributes; the slots of an earlier element are reused
  // when they are enough, so that an element costs no allocation, and are emptied by a new generation
  // rather than cleared.
  uint32_t open(MemoryPool* pool, uint32_t most) noexcept {
    uint64_t capacity = 16;
    while (capacity < uint64_t{most} * 2) capacity *= 2;
    if (capacity * sizeof(Slot) > UINT32_MAX) return ZEB_NO_MEMORY;
    if (slots_ != nullptr && capacity <= allocated_) {
      capacity_ = static_cast<uint32_t>(capacity);
      if (++generation_ == 0) {   // wrapped: a slot of the first generation could look in use
        std::memset(slots_, 0, size_t{allocated_} * sizeof(Slot));
        generation_ = 1;
      }
      return 0;
    }
    close();
    pool_ = pool;
    generation_ = 1;
    capacity_ = static_cast<uint32_t>(capacity);
    slots_ = static_cast<Slot*>(pool->allocate(pool, capacity_ * static_cast<uint32_t>(sizeof(Slot)), POOL_ZERO));
    allocated_ = slots_ != nullptr ? capacity_ : 0;
    return slots_ != nullptr ? 0 : ZEB_NO_MEMORY;
  }
  void close() noexcept {
    if (slots_ != nullptr) pool_->release(pool_, slots_, allocated_ * static_cast<uint32_t>(sizeof(Slot)), 0);
    slots_ = nullptr;
    allocated_ = 0;
  }
  // False when the name is in the set already.
  bool add(const char* name, uint32_t length) noexcept {
    const uint32_t hash = nameHash(name, length, 0);
    for (uint32_t at = hash & (capacity_ - 1);; at = (at + 1) & (capacity_ - 1)) {
      Slot& slot = slots_[at];
      if (slot.generation != generation_) {
        slot = Slot{name, length, generation_};
        return true;
      }
      if (slot.length == length && std::memcmp(slot.name, name, length) == 0) return false;
    }
  }

 private:
  MemoryPool* pool_ = nullptr;
  Slot* slots_ = nullptr;
  uint32_t capacity_ = 0;    // the slots in use for the current element, a power of two
  uint32_t allocated_ = 0;   // the slots of the block
  uint32_t generation_ = 0;  // the current element's
};

// ---- shaping ----

struct ShapeFrame {
  ItemList* list;
  const char* parentName;   // the list's own name: a node name of the enclosing list, stable while it is walked
  uint32_t parentNameLength;
  bool started;
};

// An unnamed nested list is named after its parent; the name lives in the node once replaceItem copied it.
uint32_t nameAfterParent(ItemList* list, const ItemDescriptor& item, const char* parent, uint32_t parentLength) noexcept {
  HostContext* context = hostContext();
  MemoryPool* allocator = context != nullptr ? context->allocator : nullptr;
  if (allocator == nullptr) return ZEB_UNSUPPORTED;
  const uint64_t length = uint64_t{parentLength} + ITEM_SUFFIX_LENGTH;
  if (length > UINT32_MAX) return ZEB_NO_MEMORY;
  auto* name = static_cast<char*>(allocator->allocate(allocator, static_cast<uint32_t>(length), POOL_ZERO));
  if (name == nullptr) return ZEB_NO_MEMORY;
  std::memcpy(name, parent, parentLength);
  std::memcpy(name + parentLength, ITEM_SUFFIX, ITEM_SUFFIX_LENGTH);
  ItemDescriptor renamed = item;
  renamed.name = name;
  renamed.nameLength = static_cast<uint32_t>(length);
  renamed.position = ITEM_CURSOR;
  uint32_t status = list->ops->replaceItem(list, &renamed);
  allocator->release(allocator, name, static_cast<uint32_t>(length), 0);
  return status;
}

// A plain value becomes a list holding it as "0TAGVAL", under the value's name (or "_ITEM").
uint32_t valueAsElement(ItemList* list, const ItemDescriptor& item, char* name, uint32_t nameLength) noexcept {
  ItemList* element = nullptr;
  uint32_t status = newItemList(&element);
  if (status != 0) return status;
  ItemDescriptor value = item;
  value.name = TAG_VALUE;
  value.nameLength = TAG_VALUE_LENGTH;
  value.position = 1;
  status = element->ops->insertItem(element, &value);
  if (status == 0) {
    ItemDescriptor replaced{};
    replaced.name = nameLength > 0 ? name : ITEM_SUFFIX;
    replaced.nameLength = nameLength > 0 ? nameLength : ITEM_SUFFIX_LENGTH;
    replaced.position = ITEM_CURSOR;
    replaced.itemType = ITEM_LIST;
    replaced.value.list = element;
    status = list->ops->replaceItem(list, &replaced);
  }
  if (status != 0) dropItemList(element);
  return status;
}

// ---- the writer ----

// The catalogue look-ups made so far in one write, so that a name that recurs (element after element of the
// same types) is searched once: by scope (a type's index for its attributes, TYPE_SCOPE for the types) and the
// name's exact bytes, the names being node names of the list, which stay while it is written.
class LookupCache {
 public:
  static constexpr int32_t TYPE_SCOPE = INT32_MIN;

  // The remembered result for the name, or search() remembered; ZEB_NO_MEMORY when the table cannot grow.
  template <typename Search>
  uint32_t find(MemoryPool* pool, int32_t scope, const char* name, uint32_t length, Search search,
                int32_t* found) noexcept {
    const uint32_t hash = nameHash(name, length, static_cast<uint32_t>(scope));
    if (slots_ != nullptr) {
      for (uint32_t at = hash & (capacity_ - 1);; at = (at + 1) & (capacity_ - 1)) {
        const Slot& slot = slots_[at];
        if (slot.name == nullptr) break;
        if (slot.hash == hash && slot.scope == scope && slot.length == length &&
            std::memcmp(slot.name, name, length) == 0) {
          *found = slot.value;
          return 0;
        }
      }
    }
    if ((count_ + 1) * 2 > capacity_ && !grow(pool)) return ZEB_NO_MEMORY;
    *found = search();
    place(Slot{name, length, hash, scope, *found});
    ++count_;
    return 0;
  }
  void close() noexcept {
    if (slots_ != nullptr) pool_->release(pool_, slots_, capacity_ * static_cast<uint32_t>(sizeof(Slot)), 0);
    slots_ = nullptr;
    capacity_ = count_ = 0;
  }

 private:
  struct Slot {
    const char* name;
    uint32_t length;
    uint32_t hash;
    int32_t scope;
    int32_t value;
  };
  void place(const Slot& entry) noexcept {
    uint32_t at = entry.hash & (capacity_ - 1);
    while (slots_[at].name != nullptr) at = (at + 1) & (capacity_ - 1);
    slots_[at] = entry;
  }
  bool grow(MemoryPool* pool) noexcept {
    const uint32_t capacity = capacity_ == 0 ? 256 : capacity_ * 2;
    if (uint64_t{capacity} * sizeof(Slot) > UINT32_MAX / 2) return false;
    auto* fresh = static_cast<Slot*>(pool->allocate(pool, capacity * static_cast<uint32_t>(sizeof(Slot)), POOL_ZERO));
    if (fresh == nullptr) return false;
    Slot* old = slots_;
    const uint32_t oldCapacity = capacity_;
    MemoryPool* oldPool = pool_;
    slots_ = fresh;
    capacity_ = capacity;
    pool_ = pool;
    for (uint32_t i = 0; i < oldCapacity; ++i) {
      if (old[i].name != nullptr) place(old[i]);
    }
    if (old != nullptr) oldPool->release(oldPool, old, oldCapacity * static_cast<uint32_t>(sizeof(Slot)), 0);
    return true;
  }

  MemoryPool* pool_ = nullptr;
  Slot* slots_ = nullptr;
  uint32_t capacity_ = 0;   // a power of two, at most half in use
  uint32_t count_ = 0;
};

struct WriteFrame {
  ItemList* list;     // the element's items
  const char* name;   // the element's name, a node name of the enclosing list
  uint32_t nameLength;
  bool empty;         // nothing written since the start tag's ">"
  bool started;       // the content walk has read its first item
  // The first item of the content (a nested list or character data) and its cursor index, found by the
  // attribute pass: the content walk starts there, as if it had passed over the attributes before it. Null
  // when the element has no content.
  ItemNode* firstContent;
  int32_t firstContentIndex;
};

struct Writer {
  Output out;
  EscapeBridge bridge;
  MemoryPool* scratch;
  uint32_t options;
  NameSet names;   // the attribute names of the element being opened, its slots kept from element to element
  FormatCache formats{};
  EscapeTable attributeEscapes{};
  EscapeTable textEscapes{};
  LookupCache lookups{};

  // Appends the escaped form of a text (nothing for an empty one).
  uint32_t appendEscaped(bool attribute, const char* text, uint32_t length) noexcept {
    if (length == 0) return 0;
    return (attribute ? attributeEscapes : textEscapes).append(out, bridge, attribute, text, length);
  }
  // Appends the text of a number (nothing for a missing one), formatted in place.
  uint32_t appendNumber(const ItemValue& value, uint32_t kind) noexcept {
    uint32_t status = out.reserve(VALUE_TEXT_CAPACITY);
    if (status != 0) return status;
    uint32_t length = 0;
    status = formatValueText(&value, kind, out.text + out.length, &length, &formats);
    if (status == 0) out.length += length;
    return status;
  }
};

// The walk waits on the memory of each node, its name and its text: while one node is written, the next
// one's name and text (the node itself asked for one step earlier) and the node after it are asked for.
void prefetchAhead(const ItemNode* node) noexcept {
  const ItemNode* next = node->next;
  if (next == nullptr) return;
  if (next->next != nullptr) __builtin_prefetch(next->next);
  __builtin_prefetch(next->name);
  if (next->itemType == ITEM_TEXT) __builtin_prefetch(next->value.text);
}

// The catalogue type of the element being opened, looked up once for all its number attributes.
struct ElementType {
  const char* name;
  uint32_t nameLength;
  int32_t index;
  bool known;
};

uint32_t numberKind(uint32_t itemType) noexcept {
  return itemType == ITEM_NUMBER ? KIND_NUMBER : itemType == ITEM_INTEGER ? KIND_INTEGER : KIND_LONG;
}
bool isNumeric(uint32_t itemType) noexcept {
  return itemType == ITEM_NUMBER || itemType == ITEM_INTEGER || itemType == ITEM_LONG;
}

// The kind a number attribute is written with: with the catalogue, a date or time attribute's kind, nothing
// for an attribute that is no number (the missing value writes no text); a number otherwise, also under an
// integer kind, whose 32-bit form would misread the 8-byte value.
uint32_t attributeNumberKind(Writer& w, ElementType& element, const char* name, uint32_t nameLength,
                             uint32_t itemType, uint32_t* kindOut) noexcept {
  if (itemType != ITEM_NUMBER || (w.options & WRITE_CATALOGUE_KINDS) == 0) {
    *kindOut = numberKind(itemType);
    return 0;
  }
  if (!element.known) {
    uint32_t status = w.lookups.find(w.scratch, LookupCache::TYPE_SCOPE, element.name, element.nameLength,
                                     [&] { return findType(element.name, element.nameLength); }, &element.index);
    if (status != 0) return status;
    element.known = true;
  }
  int32_t attribute = -1;
  if (element.index >= 0) {
    uint32_t status = w.lookups.find(w.scratch, element.index, name, nameLength,
                                     [&] { return findAttribute(element.index, name, nameLength); }, &attribute);
    if (status != 0) return status;
  }
  const uint32_t kind = attribute < 0 ? 0 : static_cast<uint32_t>(AttributeTable[attribute].kind);
  if (kind == KIND_DATE || kind == KIND_TIME || kind == KIND_DATETIME) {
    *kindOut = kind;
  } else if (kind == KIND_TEXT || kind == KIND_REFERENCE || kind == KIND_REFERENCE_LIST) {
    *kindOut = 0;
  } else {
    *kindOut = KIND_NUMBER;
  }
  return 0;
}

uint32_t writeAttribute(Writer& w, ElementType& element, const char* name, uint32_t nameLength,
                        const ItemNode& item) noexcept {
  if (!isNumeric(item.itemType) && item.itemType != ITEM_TEXT) return META_UNKNOWN_ITEM_TYPE;
  uint32_t status = w.out.reserve(nameLength + 3);
  if (status != 0) return status;
  w.out.put(' ');
  w.out.put(name, nameLength);
  w.out.put('=');
  w.out.put(QUOTE);
  if (item.itemType == ITEM_TEXT) {
    status = w.appendEscaped(true, item.value.text, item.valueLength);
  } else {
    uint32_t kind = 0;
    status = attributeNumberKind(w, element, name, nameLength, item.itemType, &kind);
    if (status == 0 && kind != 0) status = w.appendNumber(item.value, kind);
  }
  return status != 0 ? status : w.out.append(QUOTE);
}

// "<", the name and the attributes (the element's plain items other than "0TAGVAL"), then ">", and a frame
// for the element's content.
uint32_t openElement(Writer& w, FrameStack<WriteFrame>& stack, ItemList* list, const char* name,
                     uint32_t nameLength) noexcept {
  if (!isXmlName(name, nameLength)) return META_BAD_NAME;
  if (stack.depth() >= DEPTH_LIMIT) return META_TOO_DEEP;
  uint32_t status = w.out.reserve(nameLength + 1);
  if (status != 0) return status;
  w.out.put('<');
  w.out.put(name, nameLength);
  ItemNode* firstContent = nullptr;
  int32_t firstContentIndex = 0;
  if (list != nullptr && resetCursor(list)) {
    NameSet& names = w.names;
    status = names.open(w.scratch, list->count);
    ElementType type{name, nameLength, -1, false};
    for (bool more = true; status == 0 && more; more = advanceCursor(list)) {
      ItemNode* node = list->cursor;
      prefetchAhead(node);
      // The type is the node's: a nested list is no attribute and needs no read here.
      if (node->itemType == ITEM_LIST) {
        if (firstContent == nullptr) {
          firstContent = node;
          firstContentIndex = list->cursorIndex;
        }
        continue;
      }
      char* attribute = node->name;
      uint32_t attributeLength = 0;
      const bool named = lowLinedXmlName(attribute, &attributeLength);
      if (attributeLength == 0) continue;
      if (startsWithTagValue(attribute, attributeLength)) {
        if (firstContent == nullptr) {
          firstContent = node;
          firstContentIndex = list->cursorIndex;
        }
        continue;
      }
      // The cursor node's own value, as getItem gives it: a text is the list's copy of the same bytes.
      const ItemNode& item = *node;
      if (!named) {
        status = META_BAD_NAME;
      } else if (!names.add(attribute, attributeLength)) {
        status = META_DUPLICATE_ATTRIBUTE;
      } else {
        status = writeAttribute(w, type, attribute, attributeLength, item);
      }
    }
    if (status != 0) return status;
  }
  status = w.out.append('>');
  if (status != 0) return status;
  return stack.push(WriteFrame{list, name, nameLength, true, false, firstContent, firstContentIndex});
}

// The end of an element: its end tag, or "/>" in place of the ">" when it stayed empty.
uint32_t closeElement(Writer& w, const WriteFrame& frame) noexcept {
  if (frame.empty) {
    --w.out.length;
    uint32_t status = w.out.reserve(2);
    if (status == 0) w.out.put("/>", 2);
    return status;
  }
  uint32_t status = w.out.reserve(frame.nameLength + 3);
  if (status != 0) return status;
  w.out.put("</", 2);
  w.out.put(frame.name, frame.nameLength);
  w.out.put('>');
  return 0;
}

uint32_t writeContent(Writer& w, FrameStack<WriteFrame>& stack) noexcept {
  while (!stack.empty()) {
    WriteFrame& frame = stack.top();
    ItemList* list = frame.list;
    bool more = false;
    if (frame.started) {
      more = advanceCursor(list);
    } else if (frame.firstContent != nullptr) {
      list->cursor = frame.firstContent;
      list->cursorIndex = frame.firstContentIndex;
      more = true;
    }
    frame.started = true;
    if (!more) {
      uint32_t status = closeElement(w, frame);
      if (status != 0) return status;
      stack.pop();
      continue;
    }
    ItemNode* node = list->cursor;
    prefetchAhead(node);
    char* name = node->name;
    // The attributes were written with the start tag: only nested lists and character data are read again.
    // The name ends at its NUL, which no byte of "0TAGVAL" matches: the test needs no length.
    if (node->itemType != ITEM_LIST && std::strncmp(name, TAG_VALUE, TAG_VALUE_LENGTH) != 0) continue;
    const uint32_t nameLength = nameLengthOf(node);
    // The cursor node's own value, as getItem gives it.
    const ItemNode& item = *node;
    uint32_t status = 0;
    if (item.itemType == ITEM_LIST) {
      blanksToLowLines(name, nameLength);
      frame.empty = false;
      status = openElement(w, stack, item.value.list, name, nameLength);   // frame is stale from here on
    } else if (startsWithTagValue(name, nameLength)) {
      frame.empty = false;
      if (isNumeric(item.itemType)) {
        status = w.appendNumber(item.value, numberKind(item.itemType));
      } else if (item.itemType == ITEM_TEXT) {
        const uint32_t length = item.valueLength > 0 ? static_cast<uint32_t>(strnlen(item.value.text, item.valueLength)) : 0;
        status = w.appendEscaped(false, item.value.text, length);
      } else {
        status = META_UNKNOWN_ITEM_TYPE;
      }
    }
    if (status != 0) return status;
  }
  return 0;
}

// The first item of the list: an element with its whole content, or nothing for a plain value.
uint32_t writeFirstItem(Writer& w, ItemList* list) noexcept {
  char buffer[VALUE_BUFFER_SIZE];
  ItemDescriptor item{};
  uint32_t status = readCursorItem(list, buffer, &item);
  if (status != 0) return status;
  char* name = list->cursor->name;
  const uint32_t nameLength = nameLengthOf(list->cursor);
  blanksToLowLines(name, nameLength);
  if (isNumeric(item.itemType) || item.itemType == ITEM_TEXT) return 0;
  if (item.itemType != ITEM_LIST) return META_UNKNOWN_ITEM_TYPE;
  FrameStack<WriteFrame> stack(w.scratch);
  status = openElement(w, stack, item.value.list, name, nameLength);
  return status != 0 ? status : writeContent(w, stack);
}

}  // namespace

uint32_t shapeForXml(ItemList* list, const char* parentName, uint32_t parentNameLength, uint32_t options) noexcept {
  if (list == nullptr) return META_NO_SOURCE;
  ScratchPool scratch;
  uint32_t status = scratch.open();
  if (status != 0) return status;
  FrameStack<ShapeFrame> stack(scratch.pool());
  status = stack.push(ShapeFrame{list, parentName, parentNameLength, false});
  char buffer[VALUE_BUFFER_SIZE];
  while (status == 0 && !stack.empty()) {
    ShapeFrame& frame = stack.top();
    ItemList* walked = frame.list;
    const bool more = frame.started ? advanceCursor(walked) : resetCursor(walked);
    frame.started = true;
    const char* parent = frame.parentName;
    const uint32_t parentLength = frame.parentNameLength;
    if (!more) {
      stack.pop();
      continue;
    }
    ItemDescriptor item{};
    status = readCursorItem(walked, buffer, &item);
    if (status != 0) break;
    ItemNode* node = walked->cursor;
    uint32_t nameLength = nameLengthOf(node);
    if (item.itemType == ITEM_LIST) {
      if (nameLength == 0) {
        status = nameAfterParent(walked, item, parent, parentLength);
        if (status != 0) break;
        nameLength = nameLengthOf(node);
      }
      if (item.value.list != nullptr) status = stack.push(ShapeFrame{item.value.list, node->name, nameLength, false});
    } else if (isNumeric(item.itemType) || item.itemType == ITEM_TEXT) {
      const bool keptAsAttribute = nameLength == 2 && compareNames(node->name, nameLength, "ID", 3) == 0;
      if ((options & SHAPE_VALUES_AS_ELEMENTS) != 0 && !keptAsAttribute) {
        status = valueAsElement(walked, item, node->name, nameLength);
      }
    } else {
      status = META_NOT_CARRIED;
    }
  }
  return status;
}

uint32_t loadHostListForXml(LanguageContext* context, uint32_t listNumber, ItemList* target,
                            uint32_t options) noexcept {
  if (target == nullptr) return META_NO_TARGET;
  ItemList* loaded = nullptr;
  uint32_t status = copyFromHostList(context, listNumber, &loaded, COPY_READ);
  if (status == 0 && loaded->count == 0) status = ZEB_END_OF_LIST;
  if (status == 0) {
    ItemDescriptor root{};
    root.name = ROOT_NAME;
    root.nameLength = ROOT_NAME_LENGTH;
    root.position = ITEM_CURSOR;
    root.itemType = ITEM_LIST;
    root.value.list = loaded;
    status = target->ops->insertItem(target, &root);
  }
  if (status != 0) {
    dropItemList(loaded);
    return status;
  }
  resetCursor(loaded);
  return shapeForXml(loaded, ROOT_NAME, ROOT_NAME_LENGTH, options);
}

uint32_t writeListAsXml(ItemList* list, char** textOut, uint32_t* lengthOut, MemoryPool* allocator,
                        uint32_t options) noexcept {
  if (textOut == nullptr || lengthOut == nullptr) return META_NO_TARGET;
  *lengthOut = 0;
  if (list == nullptr) return META_NO_SOURCE;
  if (allocator == nullptr) return ZEB_BAD_ARGUMENT;
  if (list->count == 0 || !resetCursor(list)) return ZEB_END_OF_LIST;
  ScratchPool scratch;
  uint32_t status = scratch.open();
  if (status != 0) {
    *textOut = nullptr;
    return status;
  }
  Writer w{Output{allocator}, EscapeBridge{EscapeAllocator{&bridgeOps}, allocator}, scratch.pool(), options,
           NameSet{}};
  status = writeFirstItem(w, list);
  w.names.close();
  w.lookups.close();
  // The block is handed over at its exact length, the partial text of a failure too.
  const uint32_t finished = w.out.finish(textOut, lengthOut);
  if (status == 0) status = finished;
  return status;
}

}  // namespace cmutl
