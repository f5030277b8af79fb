// normaliseList and storeListInHostList (declared in normalise.h). The nested lists are walked with an
// explicit stack of frames, one per list being normalised, so that no depth of the data deepens the C stack.
#include "metadata/normalise.h"

#include "metadata/catalogue.h"
#include "metadata/host_lists.h"
#include "metadata/meta_lists.h"
#include "metadata/value_text.h"

namespace cmutl {

// ORDER CATALOGUE_NAMES
const ListItemKind ListItemKinds[LIST_ITEM_KIND_COUNT] = {
    {"COLUMN NAME", 'C'},      {"COLUMNS", 'L'},          {"COMAMID", 'C'},  {"DESC", 'C'},
    {"ENGINE", 'C'},           {"FORMAT", 'C'},           {"HOST", 'C'},     {"ID", 'C'},
    {"INFORMAT", 'C'},         {"LENGTH", 'N'},           {"LIBRARY", 'L'},  {"LIBREF", 'C'},
    {"LOCALE", 'C'},           {"MEMBERS", 'L'},          {"METADATA CREATED", 'C'},
    {"METADATA UPDATED", 'C'}, {"NAME", 'C'},             {"OPTIONS", 'L'},  {"PATH", 'C'},
    {"REMOTE ADDRESS", 'C'},   {"SCRIPT", 'C'},           {"TABLE", 'L'},    {"TABLE NAME", 'C'},
    {"TABLES", 'L'},           {"TYPE", 'C'},
};

char listItemLetter(const char* name, uint32_t length) noexcept {
  int32_t found = findName(ListItemKinds, sizeof(ListItemKind), LIST_ITEM_KIND_COUNT, name, length);
  return found < 0 ? 'X' : ListItemKinds[found].letter;
}

namespace {

// A list being normalised: the source walked with its cursor, and the list its items go to.
struct NormaliseFrame {
  ItemList* source;
  ItemList* result;
  bool started;   // the walk has read its first item
};

uint32_t kindOfItemType(uint32_t itemType) noexcept {
  switch (itemType) {
    case ITEM_NUMBER:
      return KIND_NUMBER;
    case ITEM_INTEGER:
      return KIND_INTEGER;
    case ITEM_LONG:
      return KIND_LONG;
    default:
      return 0;
  }
}

// The value of a text under a numeric name: the number it reads as, else the missing value.
ItemValue numberOf(const ItemDescriptor& item) noexcept {
  ItemValue value{};
  uint32_t kind = KIND_NUMBER;
  if (parseValue(item.value.text, item.valueLength, &value.number, &kind) != 0) value.number = hostMissingValue();
  return value;
}

// A number under a text name becomes its text (empty for a missing value or a failed formatting).
uint32_t appendAsText(ItemList* result, const char* name, uint32_t nameLength, const ItemDescriptor& item) noexcept {
  HostContext* context = hostContext();
  MemoryPool* allocator = context != nullptr ? context->allocator : nullptr;
  char* text = nullptr;
  uint32_t length = 0;
  if (allocator == nullptr ||
      formatValue(&item.value, kindOfItemType(item.itemType), &text, &length, allocator) != 0) {
    text = nullptr;
    length = 0;
  }
  ItemValue value{};
  value.text = text;
  uint32_t status = appendItem(result, name, nameLength, ITEM_TEXT, length, value);
  if (text != nullptr) allocator->release(allocator, text, length, 0);
  return status;
}

// A plain item (not a list) of the source, under its blank-restored name.
uint32_t normaliseValue(ItemList* result, const char* name, uint32_t nameLength, const ItemDescriptor& item) noexcept {
  if (nameLength == 0 || startsWithTagValue(name, nameLength)) return 0;   // character data beside other items
  const char letter = listItemLetter(name, nameLength);
  if (letter == 'N' && item.itemType == ITEM_TEXT) {
    return appendItem(result, name, nameLength, ITEM_NUMBER, 8, numberOf(item));
  }
  if (letter == 'C' && item.itemType != ITEM_TEXT) {
    if (kindOfItemType(item.itemType) == 0) return META_NO_TEXT_FORM;
    return appendAsText(result, name, nameLength, item);
  }
  return appendItem(result, name, nameLength, item.itemType, item.valueLength, item.value);
}

// An element (an ITEM_LIST item): a new result list to be filled by a frame of its own, or a value.
uint32_t normaliseElement(FrameStack<NormaliseFrame>& stack, ItemList* result, const char* name, uint32_t nameLength,
                          ItemList* element) noexcept {
  const char letter = listItemLetter(name, nameLength);
  if (letter != 'L' && element != nullptr) {
    if (element->count == 0) {
      return appendItem(result, name, nameLength, ITEM_TEXT, 0, ItemValue{});
    }
    if (element->count == 1 && resetCursor(element) && isTagValue(element->cursor->name, nameLengthOf(element->cursor))) {
      char buffer[VALUE_BUFFER_SIZE];
      ItemDescriptor only{};
      uint32_t status = readCursorItem(element, buffer, &only);
      if (status != 0) return status;
      // A simple element's text; a list under that name is no text and is normalised as a list below.
      if (only.itemType != ITEM_LIST) {
        if (letter == 'N' && only.itemType == ITEM_TEXT) {
          return appendItem(result, name, nameLength, ITEM_NUMBER, 8, numberOf(only));
        }
        if (letter == 'C' && kindOfItemType(only.itemType) != 0) return appendAsText(result, name, nameLength, only);
        return appendItem(result, name, nameLength, only.itemType, only.valueLength, only.value);
      }
    }
  }
  ItemList* nested = nullptr;
  uint32_t status = newItemList(&nested);
  if (status != 0) return status;
  ItemValue value{};
  value.list = nested;
  status = appendItem(result, name, nameLength, ITEM_LIST, 0, value);
  if (status != 0) {
    nested->ops->destroyList(nested, DESTROY_SHALLOW);
    return status;
  }
  if (element == nullptr) return 0;
  return stack.push(NormaliseFrame{element, nested, false});
}

uint32_t normaliseAll(FrameStack<NormaliseFrame>& stack) noexcept {
  char buffer[VALUE_BUFFER_SIZE];
  while (!stack.empty()) {
    NormaliseFrame& frame = stack.top();
    ItemList* source = frame.source;
    const bool more = frame.started ? advanceCursor(source) : resetCursor(source);
    frame.started = true;
    if (!more) {
      stack.pop();
      continue;
    }
    ItemList* result = frame.result;   // the frame may move when a push grows the stack
    ItemDescriptor item{};
    uint32_t status = readCursorItem(source, buffer, &item);
    if (status != 0) return status;
    char* name = source->cursor->name;
    const uint32_t nameLength = nameLengthOf(source->cursor);
    for (uint32_t i = 0; i < nameLength; ++i) {
      if (name[i] == '_') name[i] = ' ';
    }
    status = item.itemType == ITEM_LIST ? normaliseElement(stack, result, name, nameLength, item.value.list)
                                        : normaliseValue(result, name, nameLength, item);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace

uint32_t normaliseList(ItemList* source, ItemList** resultOut) noexcept {
  if (resultOut == nullptr) return META_NO_TARGET;
  *resultOut = nullptr;
  if (source == nullptr) return META_NO_SOURCE;
  ScratchPool scratch;
  uint32_t status = scratch.open();
  if (status != 0) return status;
  status = newItemList(resultOut);
  if (status != 0) return status;
  FrameStack<NormaliseFrame> stack(scratch.pool());
  status = stack.push(NormaliseFrame{source, *resultOut, false});
  if (status == 0) status = normaliseAll(stack);
  if (status != 0) {
    dropItemList(*resultOut);
    *resultOut = nullptr;
  }
  return status;
}

uint32_t storeListInHostList(LanguageContext* context, ItemList* source, uint32_t* listNumber) noexcept {
  if (source == nullptr) return META_NO_SOURCE;
  if (listNumber == nullptr) return META_NO_TARGET;
  if (context == nullptr || context->frame == nullptr) return ZEB_BAD_ARGUMENT;
  char buffer[VALUE_BUFFER_SIZE];
  ItemDescriptor item{};
  uint32_t status = readCursorItem(source, buffer, &item);
  if (status != 0) return status;
  if (item.itemType != ITEM_LIST || item.value.list == nullptr) return META_NO_SOURCE;
  ItemList* normalised = nullptr;
  status = normaliseList(item.value.list, &normalised);
  if (status != 0) return status;
  status = copyToHostList(context, normalised, listNumber, 'O');
  dropItemList(normalised);
  return status;
}

}  // namespace cmutl
