// loadHostListForXml, shapeForXml and writeListAsXml (declared in list_to_xml.h). Nested lists are walked with
// explicit stacks of frames, one per list, so that no depth of the data deepens the C stack.
// Divisions: the output buffer and the escaping adapter; names; shaping; the writer.
#include "metadata/list_to_xml.h"

#include <cstring>

#include "frame/grow.h"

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

// The text block from the caller's allocator, starting at OUTPUT_STEP bytes and doubled by the host's allocator
// resize.
struct Output {
  MemoryPool* allocator;
  char* text;
  uint32_t length;
  uint32_t capacity;

  uint32_t append(const char* piece, uint32_t n) noexcept {
    const uint64_t needed = uint64_t{length} + n;
    if (needed >= capacity) {
      // Geometric growth: the allocator's resize moves the whole text, so fixed steps would make writing
      // quadratic in the size of the document.
      uint32_t grown = 0;
      uint32_t status = grownCapacity(capacity, needed + 1, OUTPUT_STEP, 1, &grown);
      if (status != 0) return status;
      void* block = text;
      status = hostCall<30, 34>(metaHost(), allocator, &block, capacity, grown, 0u);
      if (status != 0) return status;
      text = static_cast<char*>(block);
      capacity = grown;
    }
    if (n > 0) std::memcpy(text + length, piece, n);
    length += n;
    return 0;
  }
  uint32_t append(const char* literal) noexcept { return append(literal, static_cast<uint32_t>(std::strlen(literal))); }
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

// Appends the escaped form of a text: a text with nothing to escape straight from the item, otherwise the copy
// the routine made, released after the append.
uint32_t appendEscaped(Output& out, EscapeBridge& bridge, bool attribute, const char* text, uint32_t length) noexcept {
  if (length == 0) return 0;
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

// Appends the text of a number (nothing for a missing one).
uint32_t appendNumber(Output& out, const ItemValue& value, uint32_t kind) noexcept {
  char* text = nullptr;
  uint32_t length = 0;
  uint32_t status = formatValue(&value, kind, &text, &length, out.allocator);
  if (status != 0 || text == nullptr) return status;
  status = out.append(text, length);
  out.allocator->release(out.allocator, text, length, 0);
  return status;
}

// ---- names ----

// An unprefixed XML name in the ASCII range; bytes above it are taken as the session encoding's letters. A
// colon would make a prefixed name the reader resolves against namespaces nobody declared.
bool nameStart(uint8_t c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
bool nameCharacter(uint8_t c) noexcept { return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool isXmlName(const char* name, uint32_t length) noexcept {
  if (length == 0 || !nameStart(static_cast<uint8_t>(name[0]))) return false;
  for (uint32_t i = 1; i < length; ++i) {
    if (!nameCharacter(static_cast<uint8_t>(name[i]))) return false;
  }
  return true;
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
  };
  // Empties the set for an element of at most `most` attributes; the slots of an earlier element are reused
  // when they are enough, so that an element costs no allocation.
  uint32_t open(MemoryPool* pool, uint32_t most) noexcept {
    uint64_t capacity = 16;
    while (capacity < uint64_t{most} * 2) capacity *= 2;
    if (capacity * sizeof(Slot) > UINT32_MAX) return ZEB_NO_MEMORY;
    // Only the slots this element probes are cleared: a small element after a large one costs no more.
    if (slots_ != nullptr && capacity <= allocated_) {
      capacity_ = static_cast<uint32_t>(capacity);
      std::memset(slots_, 0, size_t{capacity_} * sizeof(Slot));
      return 0;
    }
    close();
    pool_ = pool;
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
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < length; ++i) hash = (hash ^ static_cast<uint8_t>(name[i])) * 16777619u;
    for (uint32_t at = hash & (capacity_ - 1);; at = (at + 1) & (capacity_ - 1)) {
      Slot& slot = slots_[at];
      if (slot.name == nullptr) {
        slot = Slot{name, length};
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

struct WriteFrame {
  ItemList* list;     // the element's items
  const char* name;   // the element's name, a node name of the enclosing list
  uint32_t nameLength;
  bool empty;         // nothing written since the start tag's ">"
  bool started;       // the content walk has read its first item
};

struct Writer {
  Output out;
  EscapeBridge bridge;
  MemoryPool* scratch;
  uint32_t options;
  NameSet names;   // the attribute names of the element being opened, its slots kept from element to element
};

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
uint32_t attributeNumberKind(const Writer& w, ElementType& element, const char* name, uint32_t nameLength,
                             uint32_t itemType) noexcept {
  if (itemType != ITEM_NUMBER || (w.options & WRITE_CATALOGUE_KINDS) == 0) return numberKind(itemType);
  if (!element.known) {
    element.index = findType(element.name, element.nameLength);
    element.known = true;
  }
  const int32_t attribute = findAttribute(element.index, name, nameLength);
  const uint32_t kind = attribute < 0 ? 0 : static_cast<uint32_t>(AttributeTable[attribute].kind);
  if (kind == KIND_DATE || kind == KIND_TIME || kind == KIND_DATETIME) return kind;
  if (kind == KIND_TEXT || kind == KIND_REFERENCE || kind == KIND_REFERENCE_LIST) return 0;
  return KIND_NUMBER;
}

uint32_t writeAttribute(Writer& w, ElementType& element, const char* name, uint32_t nameLength,
                        const ItemDescriptor& item) noexcept {
  if (!isNumeric(item.itemType) && item.itemType != ITEM_TEXT) return META_UNKNOWN_ITEM_TYPE;
  uint32_t status = w.out.append(" ");
  if (status == 0) status = w.out.append(name, nameLength);
  if (status == 0) status = w.out.append("=\"");
  if (status != 0) return status;
  if (item.itemType == ITEM_TEXT) {
    status = appendEscaped(w.out, w.bridge, true, item.value.text, item.valueLength);
  } else {
    const uint32_t kind = attributeNumberKind(w, element, name, nameLength, item.itemType);
    if (kind != 0) status = appendNumber(w.out, item.value, kind);
  }
  return status != 0 ? status : w.out.append("\"");
}

// "<", the name and the attributes (the element's plain items other than "0TAGVAL"), then ">", and a frame
// for the element's content.
uint32_t openElement(Writer& w, FrameStack<WriteFrame>& stack, ItemList* list, const char* name,
                     uint32_t nameLength) noexcept {
  if (!isXmlName(name, nameLength)) return META_BAD_NAME;
  if (stack.depth() >= DEPTH_LIMIT) return META_TOO_DEEP;
  uint32_t status = w.out.append("<");
  if (status == 0) status = w.out.append(name, nameLength);
  if (status != 0) return status;
  if (list != nullptr && resetCursor(list)) {
    NameSet& names = w.names;
    status = names.open(w.scratch, list->count);
    ElementType type{name, nameLength, -1, false};
    char buffer[VALUE_BUFFER_SIZE];
    for (bool more = true; status == 0 && more; more = advanceCursor(list)) {
      ItemDescriptor item{};
      status = readCursorItem(list, buffer, &item);
      if (status != 0 || item.itemType == ITEM_LIST) continue;
      char* attribute = list->cursor->name;
      const uint32_t attributeLength = nameLengthOf(list->cursor);
      blanksToLowLines(attribute, attributeLength);
      if (attributeLength == 0 || startsWithTagValue(attribute, attributeLength)) continue;
      if (!isXmlName(attribute, attributeLength)) {
        status = META_BAD_NAME;
      } else if (!names.add(attribute, attributeLength)) {
        status = META_DUPLICATE_ATTRIBUTE;
      } else {
        status = writeAttribute(w, type, attribute, attributeLength, item);
      }
    }
    if (status != 0) return status;
  }
  status = w.out.append(">");
  if (status != 0) return status;
  return stack.push(WriteFrame{list, name, nameLength, true, false});
}

// The end of an element: its end tag, or "/>" in place of the ">" when it stayed empty.
uint32_t closeElement(Writer& w, const WriteFrame& frame) noexcept {
  if (frame.empty) {
    --w.out.length;
    return w.out.append("/>");
  }
  uint32_t status = w.out.append("</");
  if (status == 0) status = w.out.append(frame.name, frame.nameLength);
  return status != 0 ? status : w.out.append(">");
}

uint32_t writeContent(Writer& w, FrameStack<WriteFrame>& stack) noexcept {
  char buffer[VALUE_BUFFER_SIZE];
  while (!stack.empty()) {
    WriteFrame& frame = stack.top();
    ItemList* list = frame.list;
    const bool more = list != nullptr && (frame.started ? advanceCursor(list) : resetCursor(list));
    frame.started = true;
    if (!more) {
      uint32_t status = closeElement(w, frame);
      if (status != 0) return status;
      stack.pop();
      continue;
    }
    ItemDescriptor item{};
    uint32_t status = readCursorItem(list, buffer, &item);
    if (status != 0) return status;
    char* name = list->cursor->name;
    const uint32_t nameLength = nameLengthOf(list->cursor);
    if (item.itemType == ITEM_LIST) {
      blanksToLowLines(name, nameLength);
      frame.empty = false;
      status = openElement(w, stack, item.value.list, name, nameLength);   // frame is stale from here on
    } else if (startsWithTagValue(name, nameLength)) {
      frame.empty = false;
      if (isNumeric(item.itemType)) {
        status = appendNumber(w.out, item.value, numberKind(item.itemType));
      } else if (item.itemType == ITEM_TEXT) {
        const uint32_t length = item.valueLength > 0 ? static_cast<uint32_t>(strnlen(item.value.text, item.valueLength)) : 0;
        status = appendEscaped(w.out, w.bridge, false, item.value.text, length);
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
  Writer w{Output{allocator, nullptr, 0, 0}, EscapeBridge{EscapeAllocator{&bridgeOps}, allocator}, scratch.pool(),
           options, NameSet{}};
  status = writeFirstItem(w, list);
  w.names.close();
  // The block is handed over at its exact length, the partial text of a failure too.
  void* block = w.out.text;
  if (w.out.capacity != w.out.length) {
    uint32_t resized = hostCall<30, 34>(metaHost(), allocator, &block, w.out.capacity, w.out.length, 0u);
    if (resized != 0) {
      allocator->release(allocator, w.out.text, w.out.capacity, 0);
      block = nullptr;
      w.out.length = 0;
      if (status == 0) status = resized;
    }
  }
  *textOut = static_cast<char*>(block);
  *lengthOut = w.out.length;
  return status;
}

}  // namespace cmutl
