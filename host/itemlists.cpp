// The kernel's item lists, the task's list factory, the host and task contexts and the metadata objects.
// Owns: the ItemListOps of every list, HostListFactory, KernelState's creation, zebCreateItemList,
// zebDestroyItemList, zebHostContext, zebSetClassNames, zebCreateMetadataObject. The JSON form of a list
// is json_forms.cpp's.
//
// Every list, node, name and text comes from the factory's pool, so the pool's accounting and its
// allocation failures (zebFailAllocation) cover the lists as they do the modules' own memory.
#include <cstring>
#include <unordered_set>
#include <vector>

#include "host/kernel_state.h"

namespace zebhost {

namespace {

// The pool takes a 32-bit size, so a larger one is refused before the cast. A text of 0xFFFFFFFF
// bytes plus its NUL asks for 0x100000000 bytes; cast to 32 bits that would be 0, and the copy
// would run past the block.
void* allocate(ItemList* list, size_t size) {
  if (size > UINT32_MAX) return nullptr;
  return list->allocator->allocate(list->allocator, static_cast<uint32_t>(size), 0);
}

// `size` must be the size the block was allocated with, which for names and texts is the stored
// length plus one. A null block is ignored.
void release(ItemList* list, void* block, size_t size) {
  if (block != nullptr) list->allocator->release(list->allocator, block, static_cast<uint32_t>(size), 0);
}

// Only these types get into a node, so dropContent can decide by the type alone whether the value
// is a text to release.
bool knownType(uint32_t type) {
  switch (type) {
    case ITEM_LIST:
    case ITEM_OBJECT:
    case ITEM_TEXT:
    case ITEM_NUMBER:
    case ITEM_INTEGER:
    case ITEM_LONG:
    case ITEM_HANDLE:
      return true;
    default:
      return false;
  }
}

// A NUL-terminated copy of `length` bytes, or null when out of memory.
char* copyText(ItemList* list, const char* text, uint32_t length) {
  auto* copy = static_cast<char*>(allocate(list, static_cast<size_t>(length) + 1));
  if (copy == nullptr) return nullptr;
  if (length > 0) std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// The name, type and value of `item` as a node holds them: copies of the name and of a text.
struct NodeContent {
  char* name = nullptr;
  ItemValue value{};
  uint32_t nameLength = 0;
  uint32_t valueLength = 0;
  uint32_t itemType = 0;
};

// The position is not judged here, since insertItem and replaceItem accept different ones. A null
// name or text passes as long as its length is 0; the node then holds an empty string.
uint32_t checkDescriptor(const ItemDescriptor* item) {
  if (item == nullptr || !knownType(item->itemType)) return ZEB_BAD_ARGUMENT;
  if (item->name == nullptr && item->nameLength > 0) return ZEB_BAD_ARGUMENT;
  if (item->itemType == ITEM_TEXT && item->value.text == nullptr && item->valueLength > 0) return ZEB_BAD_ARGUMENT;
  return 0;
}

// Makes both copies or neither: when the text copy fails, the name copy is released and `out`
// stays untouched. The lengths stored do not count the NUL, so releasing adds 1 again.
uint32_t makeContent(ItemList* list, const ItemDescriptor* item, NodeContent* out) {
  NodeContent c;
  c.itemType = item->itemType;
  c.nameLength = item->nameLength;
  c.valueLength = item->valueLength;
  c.value = item->value;
  c.name = copyText(list, item->name, item->nameLength);
  if (c.name == nullptr) return ZEB_NO_MEMORY;
  if (c.itemType == ITEM_TEXT) {
    char* text = copyText(list, item->value.text, item->valueLength);
    if (text == nullptr) {
      release(list, c.name, static_cast<size_t>(c.nameLength) + 1);
      return ZEB_NO_MEMORY;
    }
    // Cleared first so that nothing of the caller's value stays beside the pointer to the copy.
    c.value = ItemValue{};
    c.value.pointer = text;
  }
  *out = c;
  return 0;
}

// Leaves the node's pointers dangling, so the caller must either refill the node with putContent
// or release it. A nested list or an object the node refers to is not touched.
void dropContent(ItemList* list, ItemNode* node) {
  release(list, node->name, static_cast<size_t>(node->nameLength) + 1);
  if (node->itemType == ITEM_TEXT) release(list, node->value.pointer, static_cast<size_t>(node->valueLength) + 1);
}

// Hands the copies over to the node. `next` is not written, so a replaced node keeps its place in
// the list.
void putContent(ItemNode* node, const NodeContent& c) {
  node->name = c.name;
  node->nameLength = c.nameLength;
  node->itemType = c.itemType;
  node->valueLength = c.valueLength;
  node->value = c.value;
}

// The node at position `position` (from 1), or null; walks from the hint when it lies before.
ItemNode* nodeAt(ItemList* list, uint32_t position) {
  // Positions count from 1, so 0 addresses nothing.
  if (position == 0 || position > list->count) return nullptr;
  ItemNode* node = list->first;
  uint32_t at = 1;
  // The links lead forward only, so a hint beyond the position is of no use. With the hint at 5,
  // position 8 takes three steps; position 3 starts again at the first node and takes two.
  if (list->hintNode != nullptr && list->hintPosition >= 1 && list->hintPosition <= position) {
    node = list->hintNode;
    at = list->hintPosition;
  }
  while (node != nullptr && at < position) {
    node = node->next;
    ++at;
  }
  // Remembering the node makes reading positions 1, 2, 3 and so on cost one step each instead of a
  // walk from the front.
  if (node != nullptr) {
    list->hintNode = node;
    list->hintPosition = at;
  }
  return node;
}

// The item a get or replace addresses: the cursor item, or the n-th.
uint32_t addressed(ItemList* list, int32_t position, ItemNode** out) {
  if (position < 0) return ZEB_BAD_ARGUMENT;
  ItemNode* node = position == ITEM_CURSOR ? list->cursor : nodeAt(list, static_cast<uint32_t>(position));
  // An unset cursor and a position past the end give the same status, so a caller can count
  // positions upwards until it sees ZEB_END_OF_LIST.
  if (node == nullptr) return ZEB_END_OF_LIST;
  *out = node;
  return 0;
}

// insertItem (list, descriptor)
uint32_t insertItem(ItemList* list, const ItemDescriptor* item) {
  if (list == nullptr) return ZEB_BAD_ARGUMENT;
  uint32_t status = checkDescriptor(item);
  if (status != 0) return status;
  // Positions and cursorIndex are signed 32-bit numbers, so the count must not grow past what they
  // can hold.
  if (list->count >= static_cast<uint32_t>(INT32_MAX)) return ZEB_NO_MEMORY;
  // Where the new node goes: after `before` (null: at the front), becoming position `position`.
  const bool atCursor = item->position == ITEM_CURSOR && list->cursor != nullptr;
  uint32_t position = 0;
  // Inserting at the cursor of a list that has none is an append.
  if (item->position == ITEM_APPEND || (item->position == ITEM_CURSOR && list->cursor == nullptr)) {
    position = list->count + 1;
  } else if (atCursor) {
    // A node does not know its position, so it is counted from the front: with the cursor on the
    // second of three nodes the loop stops at 2. If the cursor is not found, it runs to the end
    // and gives 4, more than the count of 3.
    position = 1;
    for (ItemNode* n = list->first; n != nullptr && n != list->cursor; n = n->next) ++position;
    if (position > list->count) return ZEB_BAD_ARGUMENT;   // a cursor that is not one of the list's nodes
  } else if (item->position >= 1 && static_cast<uint32_t>(item->position) <= list->count + 1) {
    // One past the end is accepted and appends: a list of three items takes 1 to 4.
    position = static_cast<uint32_t>(item->position);
  } else {
    return ZEB_BAD_ARGUMENT;
  }

  // Everything that can fail comes before the first link is changed, so a failed insert leaves the
  // list as it was.
  auto* node = static_cast<ItemNode*>(allocate(list, sizeof(ItemNode)));
  if (node == nullptr) return ZEB_NO_MEMORY;
  NodeContent content;
  status = makeContent(list, item, &content);
  if (status != 0) {
    release(list, node, sizeof(ItemNode));
    return status;
  }
  std::memset(node, 0, sizeof *node);
  putContent(node, content);

  // The end is reached through `last` without a walk. In the middle, nodeAt leaves the hint at
  // position - 1, which the shift further down does not touch.
  ItemNode* before = position == 1 ? nullptr : position == list->count + 1 ? list->last : nodeAt(list, position - 1);
  node->next = before == nullptr ? list->first : before->next;
  if (before == nullptr) {
    list->first = node;
  } else {
    before->next = node;
  }
  // Needed whenever the node lands at the end, which includes the first insert into an empty list.
  if (node->next == nullptr) list->last = node;
  ++list->count;

  // Positions at or after the new one moved up by one.
  if (list->hintNode != nullptr && list->hintPosition >= position) ++list->hintPosition;
  if (atCursor) {
    list->cursor = node;   // same position, so the index stays
  } else if (list->cursor == nullptr) {
    // The first node inserted while there is no cursor becomes the cursor. Its position is stored
    // negated, so an insert into an empty list gives -1.
    list->cursor = node;
    list->cursorIndex = -static_cast<int32_t>(position);
  } else if (list->cursorIndex < 0 && static_cast<uint32_t>(-static_cast<int64_t>(list->cursorIndex)) >= position) {
    // The cursor stays on its node, whose position grew by one: at index -3, an insert at position
    // 2 makes it -4. An index that is not negative is left alone.
    --list->cursorIndex;
  }
  return 0;
}

// getItem (list, descriptor)
uint32_t getItem(ItemList* list, ItemDescriptor* item) {
  // The descriptor works both ways: nameLength and valueLength come in as buffer sizes and go out
  // as lengths.
  if (list == nullptr || item == nullptr) return ZEB_BAD_ARGUMENT;
  ItemNode* node = nullptr;
  uint32_t status = addressed(list, item->position, &node);
  if (status != 0) return status;
  // With a buffer the name is cut to fit, gets no NUL, and the length reported is the part copied:
  // a name of 10 bytes in a buffer of 8 reports 8. Without a buffer the full length is reported,
  // so a caller can ask for it first.
  if (item->nameBuffer != nullptr) {
    uint32_t length = node->nameLength < item->nameLength ? node->nameLength : item->nameLength;
    if (length > 0) std::memcpy(item->nameBuffer, node->name, length);
    item->nameLength = length;
  } else {
    item->nameLength = node->nameLength;
  }
  // Size and buffer must be read before the result is stored, because the same fields carry both.
  const uint32_t capacity = item->valueLength;
  char* buffer = static_cast<char*>(item->value.pointer);
  item->itemType = node->itemType;
  item->valueLength = node->valueLength;
  if (node->itemType == ITEM_TEXT) {
    item->value = ItemValue{};
    // A text is copied only if it fits whole; the NUL is added only if there is room left. Five
    // bytes fit a buffer of 5 without a NUL and one of 6 with it.
    if (buffer != nullptr && node->valueLength <= capacity) {
      if (node->valueLength > 0) std::memcpy(buffer, node->value.text, node->valueLength);
      if (node->valueLength < capacity) buffer[node->valueLength] = '\0';
      item->value.pointer = buffer;
    } else {
      // This pointer is good only until the item is replaced or its list destroyed.
      item->value.text = node->value.text;   // whole, never cut: the list's own copy
    }
  } else {
    item->value = node->value;
  }
  return 0;
}

// replaceItem (list, descriptor)
uint32_t replaceItem(ItemList* list, const ItemDescriptor* item) {
  if (list == nullptr) return ZEB_BAD_ARGUMENT;
  uint32_t status = checkDescriptor(item);
  if (status != 0) return status;
  ItemNode* node = nullptr;
  status = addressed(list, item->position, &node);
  if (status != 0) return status;
  // The new copies first: the name or text may be the node's own.
  NodeContent content;
  // When memory runs out here, the node still has its old content.
  status = makeContent(list, item, &content);
  if (status != 0) return status;
  // Nothing can fail from here on, so the node is never left without content.
  dropContent(list, node);
  putContent(node, content);
  return 0;
}

void freeList(ItemList* list) {
  ItemNode* node = list->first;
  while (node != nullptr) {
    // Read before the node is released, as the node's memory is gone afterwards.
    ItemNode* next = node->next;
    dropContent(list, node);
    release(list, node, sizeof(ItemNode));
    node = next;
  }
  // The list itself lies in the pool, so the pool's address is taken out before the list is
  // released.
  MemoryPool* pool = list->allocator;
  pool->release(pool, list, sizeof(ItemList), 0);
}

// destroyList (list, deep)
uint32_t destroyList(ItemList* list, uint32_t deep) {
  if (list == nullptr) return ZEB_BAD_ARGUMENT;
  // A shallow destroy frees this list and its nodes; lists its items refer to live on and remain
  // the caller's.
  if (deep == DESTROY_SHALLOW) {
    freeList(list);
    return 0;
  }
  // Gather every list reachable through ITEM_LIST items without recursion, each once, then free them.
  std::vector<ItemList*> order{list};
  // If A holds B twice and B holds A, the order becomes A, B and each is freed once. Without the
  // set the gathering would never end on such lists.
  std::unordered_set<ItemList*> seen{list};
  // Goes by index and reads the size anew each time, because `order` grows, and may move, inside
  // the loop.
  for (size_t i = 0; i < order.size(); ++i) {
    for (ItemNode* n = order[i]->first; n != nullptr; n = n->next) {
      if (n->itemType == ITEM_LIST && n->value.list != nullptr && seen.insert(n->value.list).second)
        order.push_back(n->value.list);
    }
  }
  // Freed only after the gathering is complete, since that still reads the nodes of the lists
  // found.
  for (ItemList* l : order) freeList(l);
  return 0;
}

const ItemListOps listOps = {
    &insertItem,    // insertItem
    &getItem,       // getItem
    &replaceItem,   // replaceItem
    &destroyList,   // destroyList
};

// createList (factory, list out, 0)
uint32_t createList(ListFactory* factory, ItemList** listOut, uint32_t) {
  if (factory == nullptr || listOut == nullptr) return ZEB_BAD_ARGUMENT;
  *listOut = nullptr;
  auto* f = static_cast<HostListFactory*>(factory);
  // Only three fields are set below; the count, the node pointers, the cursor and the hint rely on
  // POOL_ZERO to start as an empty list.
  auto* list = static_cast<ItemList*>(f->pool->allocate(f->pool, sizeof(ItemList), POOL_ZERO));
  if (list == nullptr) return ZEB_NO_MEMORY;
  list->ops = &listOps;
  list->allocator = f->pool;
  list->factory = factory;
  *listOut = list;
  return 0;
}

// The task's hook: makes the factory and its pool once.
uint32_t createListFactory(TaskContext* task) {
  if (task == nullptr) return ZEB_BAD_ARGUMENT;
  ZebHost* host = currentHost();
  // The hook gets just the task, so the host comes from currentHost; a task of another host is
  // refused.
  if (host == nullptr || host->kernel == nullptr || &host->kernel->task != task) return ZEB_BAD_ARGUMENT;
  KernelState* k = host->kernel.get();
  std::lock_guard<std::mutex> guard(k->mutex);
  // Tested under the lock, so two threads that both ask for the first list end up with one factory
  // and one pool.
  if (task->listFactory != nullptr) return 0;
  const HostVector& vector = host->services.vectors()[0];
  if (118 >= vector.count || vector.entries[118] == nullptr) return ZEB_UNSUPPORTED;
  auto create = reinterpret_cast<HostService<0, 118>::Fn>(vector.entries[118]);
  MemoryPool* pool = nullptr;
  uint32_t status = create(nullptr, 0, 118, &pool, nullptr, POOL_GRANULE, 0, host);
  if (status != 0) return status;
  k->factory.host = host;
  k->factory.pool = pool;
  k->factory.createList = &createList;
  // Set last, when the factory is complete. After a failure above it is still null, so the next
  // call tries again.
  task->listFactory = &k->factory;
  return 0;
}

// KernelState owns the objects through its map, so erasing the entry is what frees one. The map
// searched is the current host's, so an object made for another host is not found.
uint32_t releaseMetadataObject(MetadataObject* object) {
  ZebHost* host = currentHost();
  if (object == nullptr || host == nullptr || host->kernel == nullptr) return ZEB_BAD_ARGUMENT;
  KernelState* k = host->kernel.get();
  std::lock_guard<std::mutex> guard(k->objectMutex);
  // A release of an object that is not (or no longer) live is refused, never a second free.
  if (k->objects.erase(object) == 0) return ZEB_BAD_ARGUMENT;
  return 0;
}

const MetadataObjectOps objectOps = {
    &releaseMetadataObject,   // release
};

// The task's tables point into the strings of KernelState, so this must run after each change to
// them, with the mutex held. An empty table is published as null with count 0.
void publishClassNames(KernelState* k) {
  k->classNamePointers.clear();
  for (const auto& s : k->classNames) k->classNamePointers.push_back(s.c_str());
  k->negativeClassNamePointers.clear();
  for (const auto& s : k->negativeClassNames) k->negativeClassNamePointers.push_back(s.c_str());
  k->task.classNames = k->classNamePointers.empty() ? nullptr : k->classNamePointers.data();
  k->task.classNameCount = static_cast<uint32_t>(k->classNamePointers.size());
  k->task.negativeClassNames = k->negativeClassNamePointers.empty() ? nullptr : k->negativeClassNamePointers.data();
  k->task.negativeClassNameCount = static_cast<uint32_t>(k->negativeClassNamePointers.size());
}

}  // namespace

KernelState* kernelOf(ZebHost* host) { return host != nullptr ? host->kernel.get() : nullptr; }

HostContext* hostContextOf(ZebHost* host) {
  KernelState* k = kernelOf(host);
  return k != nullptr ? &k->context : nullptr;
}

void createKernelState(ZebHost* host) {
  auto k = std::make_shared<KernelState>();
  k->host = host;
  k->context.allocator = host->defaultPool;
  // Context and task lie in the same KernelState and point at each other's memory, so it must stay
  // where it was allocated.
  k->context.task = &k->task;
  k->context.missingValue = hostMissingValue();
  // Only the hook is set here; the factory and its pool are made when the first list is asked for.
  k->task.createListFactory = &createListFactory;
  host->kernel = std::move(k);
  createLanguageStore(host);
}

// Makes the factory on first use. The hook's status is lost: every failure comes back as null.
ListFactory* listFactoryOf(ZebHost* host) {
  KernelState* k = kernelOf(host);
  if (k == nullptr) return nullptr;
  if (k->task.listFactory == nullptr && k->task.createListFactory(&k->task) != 0) return nullptr;
  return k->task.listFactory;
}

uint32_t createMetadataObject(ZebHost* host, int32_t classNumber, MetadataObject** objectOut) {
  KernelState* k = kernelOf(host);
  if (k == nullptr || objectOut == nullptr) return ZEB_BAD_ARGUMENT;
  auto object = std::make_unique<MetadataObject>();
  object->ops = &objectOps;
  object->classNumber = classNumber;
  // The plain pointer is taken before the unique_ptr moves into the map; it is both the key and
  // the handle given out.
  MetadataObject* raw = object.get();
  std::lock_guard<std::mutex> guard(k->objectMutex);
  k->objects.emplace(raw, std::move(object));
  *objectOut = raw;
  return 0;
}

// Looks the address up without reading through it, so it can be asked about a pointer whose object
// is already gone.
bool isMetadataObject(ZebHost* host, const MetadataObject* object) {
  KernelState* k = kernelOf(host);
  if (k == nullptr) return false;
  std::lock_guard<std::mutex> guard(k->objectMutex);
  return k->objects.count(const_cast<MetadataObject*>(object)) != 0;
}

// Class 3 is entry 3 of the first table and class -3 entry 3 of the second. The text returned
// belongs to the table and is good until the next zebSetClassNames.
const char* classNameOf(ZebHost* host, int32_t classNumber) {
  KernelState* k = kernelOf(host);
  if (k == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(k->mutex);
  if (classNumber >= 0) {
    return static_cast<uint32_t>(classNumber) < k->classNames.size() ? k->classNames[classNumber].c_str() : nullptr;
  }
  // Widened before the sign is changed: -2147483648 has no positive 32-bit counterpart, but here
  // becomes 2147483648 and fails the range test.
  uint64_t index = static_cast<uint64_t>(-static_cast<int64_t>(classNumber));
  return index < k->negativeClassNames.size() ? k->negativeClassNames[index].c_str() : nullptr;
}

bool classNumberOf(ZebHost* host, const std::string& name, int32_t* numberOut) {
  KernelState* k = kernelOf(host);
  // Gaps in the tables are stored as empty names, so an empty name would match one of them.
  if (k == nullptr || name.empty()) return false;
  std::lock_guard<std::mutex> guard(k->mutex);
  for (size_t i = 0; i < k->classNames.size(); ++i) {
    const std::string& c = k->classNames[i];
    // compareNames takes a single length, so the sizes must be equal first. The lowest number
    // wins, and the first table goes before the negative one.
    if (c.size() == name.size() && compareNames(c.data(), name.data(), c.size()) == 0) {
      *numberOut = static_cast<int32_t>(i);
      return true;
    }
  }
  // Starts at 1, since entry 0 would give -0, which is class 0 of the first table.
  for (size_t i = 1; i < k->negativeClassNames.size(); ++i) {
    const std::string& c = k->negativeClassNames[i];
    if (c.size() == name.size() && compareNames(c.data(), name.data(), c.size()) == 0) {
      *numberOut = -static_cast<int32_t>(i);
      return true;
    }
  }
  return false;
}

}  // namespace zebhost

using namespace zebhost;

extern "C" HostContext* zebHostContext(ZebHost* host) { return hostContextOf(host); }

extern "C" uint32_t zebCreateItemList(ZebHost* host, ItemList** listOut) {
  if (host == nullptr || listOut == nullptr) return ZEB_BAD_ARGUMENT;
  *listOut = nullptr;
  KernelState* k = kernelOf(host);
  if (k == nullptr) return ZEB_UNSUPPORTED;
  if (k->task.listFactory == nullptr) {
    uint32_t status = k->task.createListFactory(&k->task);
    if (status != 0) return status;
  }
  return k->task.listFactory->createList(k->task.listFactory, listOut, 0);
}

// The destroy is deep, so lists nested in this one are gone too and must not be destroyed again. A
// null list is accepted and does nothing.
extern "C" uint32_t zebDestroyItemList(ItemList* list) {
  if (list == nullptr) return 0;
  return list->ops->destroyList(list, DESTROY_DEEP);
}

extern "C" uint32_t zebSetClassNames(ZebHost* host, const char* const* names, size_t count,
                                     const char* const* negativeNames, size_t negativeCount) {
  KernelState* k = kernelOf(host);
  if (k == nullptr || (names == nullptr && count > 0) || (negativeNames == nullptr && negativeCount > 0) ||
      count > INT32_MAX || negativeCount > INT32_MAX)
    return ZEB_BAD_ARGUMENT;
  // The new tables are built and checked before the lock is taken, so a refused call leaves the
  // old names in force.
  std::vector<std::string> positive, negative;
  // A null name becomes an empty one rather than being skipped, which keeps the numbers of the
  // names after it.
  for (size_t i = 0; i < count; ++i) positive.emplace_back(names[i] != nullptr ? names[i] : "");
  for (size_t i = 0; i < negativeCount; ++i) negative.emplace_back(negativeNames[i] != nullptr ? negativeNames[i] : "");
  for (const auto* table : {&positive, &negative}) {
    for (const auto& name : *table) {
      if (name.size() > LANG_CLASS_NAME_LENGTH) return ZEB_BAD_ARGUMENT;
    }
  }
  std::lock_guard<std::mutex> guard(k->mutex);
  k->classNames = std::move(positive);
  k->negativeClassNames = std::move(negative);
  // Under the same lock as the change, because the old pointers died with the old strings.
  publishClassNames(k);
  return 0;
}

extern "C" uint32_t zebCreateMetadataObject(ZebHost* host, int32_t classNumber, MetadataObject** objectOut) {
  if (objectOut != nullptr) *objectOut = nullptr;
  return createMetadataObject(host, classNumber, objectOut);
}
