// The shared pieces of the metadata operations: lists from the task's factory, appending, the message report
// and the scratch pool (declared in meta_lists.h).
#include "metadata/meta_lists.h"

namespace cmutl {

// Wraps the host's services in small calls for lists, messages and memory. A list comes from the
// current task's factory, which the task's hook makes when there is none yet; items are then added
// through the operations table the list itself carries. Messages and pools go through numbered
// host calls on the record from metaHost().
uint32_t newItemList(ItemList** listOut) noexcept {
  *listOut = nullptr;
  HostContext* context = hostContext();
  if (context == nullptr || context->task == nullptr) return ZEB_UNSUPPORTED;
  TaskContext* task = context->task;
  if (task->listFactory == nullptr) {
    if (task->createListFactory == nullptr) return ZEB_UNSUPPORTED;
    uint32_t status = task->createListFactory(task);
    if (status != 0) return status;
    // A zero status from the hook is not enough: it must also have set listFactory, which is
    // called through below.
    if (task->listFactory == nullptr) return ZEB_UNSUPPORTED;
  }
  return task->listFactory->createList(task->listFactory, listOut, 0);
}

void dropItemList(ItemList* list) noexcept {
  if (list != nullptr) list->ops->destroyList(list, DESTROY_DEEP);
}

uint32_t appendItem(ItemList* list, const char* name, uint32_t nameLength, uint32_t itemType, uint32_t valueLength,
                    ItemValue value) noexcept {
  ItemDescriptor item{};
  item.name = name;
  item.nameLength = nameLength;
  item.position = ITEM_APPEND;
  item.itemType = itemType;
  item.valueLength = valueLength;
  item.value = value;
  return list->ops->insertItem(list, &item);
}

uint32_t reportTexts(uint32_t code, const MessageArg* texts, uint32_t count) noexcept {
  uint32_t status = hostCall<0, 144>(metaHost(), code, MESSAGE_KIND_TEXTS, count, texts);
  // A message recorded with status 0 still returns `code`, so callers can return this result
  // directly as their own failure.
  return status != 0 ? status : code;
}

uint32_t ScratchPool::open() noexcept {
  HostRecord* host = metaHost();
  if (host == nullptr) return ZEB_UNSUPPORTED;
  return hostCall<0, 118>(host, &pool_, host->memoryParent, POOL_GRANULE, 0u, static_cast<void*>(host->hostContext));
}

void ScratchPool::close() noexcept {
  if (pool_ != nullptr) hostCall<0, 113>(metaHost(), pool_);
  // Cleared so that the destructor's close() after an explicit one does not destroy the pool
  // twice.
  pool_ = nullptr;
}

}  // namespace cmutl
