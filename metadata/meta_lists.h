// What every operation of the metadata utilities shares: the item-list walk, new lists from the task's
// factory, the per-call scratch pool with its explicit frame stacks, the fixed names and the message report.
// Owns: the walk (resetCursor, advanceCursor), newItemList, ScratchPool, FrameStack, the DEPTH_LIMIT of
// every nested walk, reportTexts and the small name tests. The lists themselves are the host's (zeb/items.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "frame/grow.h"
#include "metadata/meta_frame.h"
#include "zeb/items.h"
#include "zeb/language.h"

namespace cmutl {

// getItem's value buffer wherever the module reads values; longer texts arrive whole from the list.
inline constexpr uint32_t VALUE_BUFFER_SIZE = 1024;
// The name of a character-data item, and the stand-alone name and suffix of unnamed shaped items.
inline constexpr char TAG_VALUE[] = "0TAGVAL";
inline constexpr uint32_t TAG_VALUE_LENGTH = 7;
// Lists nest at most this deep in every walk: a list that holds itself (the host language allows it, and a
// kernel list can be made to) ends with META_TOO_DEEP instead of exhausting memory or looping.
inline constexpr uint32_t DEPTH_LIMIT = 10000;
// The 0/144 kind of every message of this module: its arguments are counted texts (MSG_TEXT).
inline constexpr uint32_t MESSAGE_KIND_TEXTS = 1;
// Longest text of a message argument: a hostile value is cut, not copied whole.
inline constexpr uint32_t MESSAGE_TEXT_LIMIT = 200;

inline HostContext* hostContext() noexcept {
  HostRecord* host = metaHost();
  return host != nullptr ? host->hostContext : nullptr;
}

// A new empty list from the current task's factory, first making the factory through the task's hook.
uint32_t newItemList(ItemList** listOut) noexcept;
// Frees a list this module made, with every list nested in it; null is ignored.
void dropItemList(ItemList* list) noexcept;

// The walk of a list: resetCursor gives false (end of list) when the list has no cursor, else puts the
// cursor on the first item; advanceCursor moves it on and gives false after the last item.
inline bool resetCursor(ItemList* list) noexcept {
  if (list->cursor == nullptr) return false;
  list->cursor = list->first;
  list->cursorIndex = -1;
  return list->cursor != nullptr;
}
inline bool advanceCursor(ItemList* list) noexcept {
  if (list->cursor == nullptr || list->cursor->next == nullptr) return false;
  list->cursor = list->cursor->next;
  list->cursorIndex -= 1;
  return true;
}
// Reads the cursor item: type, length and value (a text of up to VALUE_BUFFER_SIZE bytes lands in `buffer`,
// a longer one is the list's own copy); no name is copied (the name is the cursor node's).
inline uint32_t readCursorItem(ItemList* list, char* buffer, ItemDescriptor* item) noexcept {
  std::memset(item, 0, sizeof *item);
  item->position = ITEM_CURSOR;
  item->valueLength = VALUE_BUFFER_SIZE;
  item->value.pointer = buffer;
  return list->ops->getItem(list, item);
}

// Inserts an item at the end of `list`.
uint32_t appendItem(ItemList* list, const char* name, uint32_t nameLength, uint32_t itemType, uint32_t valueLength,
                    ItemValue value) noexcept;

// Whether a name begins with, or is exactly, "0TAGVAL".
inline bool startsWithTagValue(const char* name, uint32_t length) noexcept {
  return length >= TAG_VALUE_LENGTH && std::memcmp(name, TAG_VALUE, TAG_VALUE_LENGTH) == 0;
}
inline bool isTagValue(const char* name, uint32_t length) noexcept {
  return length == TAG_VALUE_LENGTH && std::memcmp(name, TAG_VALUE, TAG_VALUE_LENGTH) == 0;
}
// The length without trailing blanks (space characters only).
inline uint32_t withoutTrailingBlanks(const char* text, uint32_t length) noexcept {
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}
inline uint32_t nameLengthOf(const ItemNode* node) noexcept {
  return static_cast<uint32_t>(std::strlen(node->name));
}

// Records a message of `count` text pieces (each cut to MESSAGE_TEXT_LIMIT) for `code`; the status to
// return: the host's when it built one, else `code`.
uint32_t reportTexts(uint32_t code, const MessageArg* texts, uint32_t count) noexcept;
inline MessageArg textArg(const char* text, uint32_t length) noexcept {
  return MessageArg{MSG_TEXT, length < MESSAGE_TEXT_LIMIT ? length : MESSAGE_TEXT_LIMIT, text, 0};
}

// A memory pool made for one call (0/118) and destroyed with everything in it when the call ends.
class ScratchPool {
 public:
  ScratchPool() noexcept = default;
  ScratchPool(const ScratchPool&) = delete;
  ScratchPool& operator=(const ScratchPool&) = delete;
  ~ScratchPool() noexcept { close(); }
  uint32_t open() noexcept;
  void close() noexcept;
  MemoryPool* pool() const noexcept { return pool_; }

 private:
  MemoryPool* pool_ = nullptr;
};

// The explicit stack of a nested walk, in a scratch pool: frames of the lists being walked, deepest last.
// A push beyond DEPTH_LIMIT is META_TOO_DEEP; growth goes through the one growth routine.
template <typename Frame>
class FrameStack {
 public:
  explicit FrameStack(MemoryPool* pool) noexcept : pool_(pool) {}
  uint32_t push(const Frame& frame) noexcept {
    if (depth_ >= DEPTH_LIMIT) return META_TOO_DEEP;
    uint32_t status = growArray(metaHost(), pool_, &frames_, &capacity_, uint64_t{depth_} + 1, 16);
    if (status != 0) return status;
    frames_[depth_++] = frame;
    return 0;
  }
  void pop() noexcept { --depth_; }
  Frame& top() noexcept { return frames_[depth_ - 1]; }
  Frame& at(uint32_t index) noexcept { return frames_[index]; }
  uint32_t depth() const noexcept { return depth_; }
  bool empty() const noexcept { return depth_ == 0; }

 private:
  MemoryPool* pool_;
  Frame* frames_ = nullptr;
  uint32_t depth_ = 0;
  uint32_t capacity_ = 0;
};

}  // namespace cmutl
