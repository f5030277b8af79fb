/* The host kernel's item lists, the host and task contexts that lead to them, and the missing numeric value.
 * Owns: ItemList with its operations, ItemNode, ItemDescriptor and the ITEM_* types, ListFactory,
 * TaskContext, HostContext, HOST_MISSING_BITS. The lists themselves live in host/itemlists.cpp; modules
 * reach the host context through HostRecord::hostContext and make lists only through the task's factory.
 * The host-language lists and objects are another family (zeb/language.h). */
#pragma once

#include "zeb/config.h"

#ifdef __cplusplus
#include <bit>
#endif

typedef struct ItemList ItemList;
typedef struct ItemNode ItemNode;
typedef struct ItemListOps ItemListOps;
typedef struct ItemDescriptor ItemDescriptor;
typedef struct ListFactory ListFactory;
typedef struct TaskContext TaskContext;
typedef struct HostContext HostContext;
typedef struct MemoryPool MemoryPool;
typedef struct MetadataObject MetadataObject;

/* Item types (ItemDescriptor::itemType, ItemNode::itemType). 5 and 8 do not occur. */
#define ITEM_LIST 1u      /* value.list: a nested ItemList (an element) */
#define ITEM_OBJECT 2u    /* value.object: a metadata object of the host (zeb/language.h) */
#define ITEM_TEXT 3u      /* value.text: valueLength bytes */
#define ITEM_NUMBER 4u    /* value.number: an 8-byte floating-point number */
#define ITEM_INTEGER 6u   /* value.integer: a 32-bit integer (value kinds 2 and 4) */
#define ITEM_LONG 7u      /* value.integer: a 32-bit integer (value kind 8) */
#define ITEM_HANDLE 9u    /* value.handle: a 32-bit value from a host-language P item */

/* ItemDescriptor::position */
#define ITEM_APPEND (-1)  /* insertItem: after the last item */
#define ITEM_CURSOR 0     /* getItem, replaceItem: the cursor item; insertItem: in front of it (see below) */

/* The integer that stands for a missing integer value. */
#define ITEM_MISSING_INTEGER 0x7FFFFFFE

/* The host's missing numeric value (missing number, date, time or date-time): this one quiet NaN. It is
 * not the NaN that arithmetic produces (0x7FF8000000000000 or its negative), so a computed NaN is never
 * taken for a missing value: compare the bits, never the value. HostContext::missingValue holds it. */
#define HOST_MISSING_BITS 0x7FF800000000002Eull

/* The value words of an item: one of these, as the item type says. */
typedef union ItemValue {
  void* pointer;
  const char* text;
  ItemList* list;
  MetadataObject* object;
  int32_t integer;    /* ITEM_INTEGER, ITEM_LONG: the first 32-bit word */
  uint32_t handle;    /* ITEM_HANDLE: the first 32-bit word */
  double number;      /* ITEM_NUMBER: all eight bytes */
  uint8_t bytes[8];
} ItemValue;
ZEB_STATIC_ASSERT(sizeof(ItemValue) == 8);

/* What insertItem, getItem and replaceItem exchange.
 *
 * insertItem copies the name and, for ITEM_TEXT, the text (the caller keeps its own copies); an ITEM_LIST
 * or ITEM_OBJECT value is taken by reference. Positions: ITEM_APPEND appends; n >= 1 makes the item the
 * n-th (n = count + 1 appends); ITEM_CURSOR puts it in front of the cursor item and makes it the cursor
 * item, or appends it when there is no cursor. The first item of an empty list becomes its cursor item.
 *
 * getItem reads the cursor item (ITEM_CURSOR) or the n-th item (n >= 1); ZEB_END_OF_LIST when there is
 * none. On input `nameBuffer` (null: no name wanted) and `nameLength` its capacity, `value.pointer` a value
 * buffer and `valueLength` its capacity (either may be 0). On output:
 *  - nameLength: the bytes copied into nameBuffer (at most its capacity, no NUL added, the rest of the
 *    buffer untouched); without a buffer, the name's full length. The whole name is ItemNode::name.
 *  - itemType, and valueLength: the text's full length, else the length given at insertion.
 *  - value: the item's value words, as insertItem takes them. A text that fits the buffer is copied into
 *    it (followed by a NUL when there is room) and value.text is the buffer; a text longer than the
 *    buffer is never cut: value.text then points at the list's own copy of the whole text (NUL-terminated,
 *    valid until the item is replaced or the list destroyed). Either way the text is value.text for
 *    valueLength bytes.
 *
 * replaceItem gives the cursor item (ITEM_CURSOR) or the n-th item a new name, type, length and value,
 * copied as by insertItem; the name may be the item's own (ItemNode::name). A nested list or object the
 * item held is not destroyed: it belongs to whoever still refers to it. */
struct ItemDescriptor {
  union {
    const char* name;   /* insertItem, replaceItem: the name (not NUL-terminated; null with length 0: none) */
    char* nameBuffer;   /* getItem: where the name is copied, or null */
  };
  uint32_t nameLength;
  int32_t position;
  uint32_t itemType;    /* ITEM_* */
  uint32_t valueLength; /* text: its length; ITEM_INTEGER, ITEM_LONG, ITEM_HANDLE: 4; ITEM_NUMBER: 8 or 0 */
  ItemValue value;
};
ZEB_STATIC_ASSERT(offsetof(ItemDescriptor, nameLength) == 8 && offsetof(ItemDescriptor, position) == 12);
ZEB_STATIC_ASSERT(offsetof(ItemDescriptor, itemType) == 16 && offsetof(ItemDescriptor, valueLength) == 20);
ZEB_STATIC_ASSERT(offsetof(ItemDescriptor, value) == 24 && sizeof(ItemDescriptor) == 32);

/* One item of a list. Host-owned: a module follows `next` and may change the bytes of `name` in place
 * (never its length); everything else it reads through getItem. */
struct ItemNode {
  ItemNode* next;        /* null after the last item */
  char* name;            /* NUL-terminated, never null (empty when unnamed) */
  uint32_t nameLength;
  uint32_t itemType;
  uint32_t valueLength;
  uint32_t reserved;
  ItemValue value;       /* ITEM_TEXT: the list's own NUL-terminated copy */
};
ZEB_STATIC_ASSERT(offsetof(ItemNode, name) == 8 && offsetof(ItemNode, itemType) == 20);
ZEB_STATIC_ASSERT(offsetof(ItemNode, value) == 32 && sizeof(ItemNode) == 40);

/* DESTROY_DEEP: destroyList also destroys the lists its ITEM_LIST items hold, and theirs, each once (a
 * list that holds itself or is held twice is freed once). DESTROY_SHALLOW frees this list only. */
#define DESTROY_SHALLOW 0u
#define DESTROY_DEEP 1u

/* ORDER ITEM_LIST_OPS: slot k is the k-th pointer. Every operation takes the list first. */
struct ItemListOps {
  uint32_t (*insertItem)(ItemList* list, const ItemDescriptor* item);    /* 0: ZEB_NO_MEMORY leaves the list as it was */
  uint32_t (*getItem)(ItemList* list, ItemDescriptor* item);             /* 1: ZEB_END_OF_LIST when no such item */
  uint32_t (*replaceItem)(ItemList* list, const ItemDescriptor* item);   /* 2: ZEB_END_OF_LIST when no such item */
  uint32_t (*destroyList)(ItemList* list, uint32_t deep);                /* 3: frees the list (and nested ones) */
};
ZEB_STATIC_ASSERT(offsetof(ItemListOps, destroyList) == 3 * sizeof(void*));

/* A list of the kernel. A module reads count and first, and walks with cursor and cursorIndex: a walk
 * resets them to (first, -1) and advances to (cursor->next, cursorIndex - 1), so -cursorIndex is the
 * cursor's position counted from 1. The host keeps them so when it inserts. The rest is the host's. */
struct ItemList {
  const ItemListOps* ops;
  MemoryPool* allocator;   /* the list's own allocator (names, texts, nodes); callers may borrow from it */
  uint32_t count;
  int32_t cursorIndex;
  ItemNode* first;
  ItemNode* cursor;        /* null in a new list */
  ItemNode* last;          /* host-private from here on */
  ItemNode* hintNode;      /* the item getItem found last, so that reading 1, 2, 3 ... costs one step each */
  uint32_t hintPosition;   /* its position; 0 when hintNode is null */
  uint32_t reserved;
  ListFactory* factory;    /* the factory that made the list */
};
ZEB_STATIC_ASSERT(offsetof(ItemList, allocator) == 8 && offsetof(ItemList, count) == 16);
ZEB_STATIC_ASSERT(offsetof(ItemList, cursorIndex) == 20 && offsetof(ItemList, first) == 24);
ZEB_STATIC_ASSERT(offsetof(ItemList, cursor) == 32 && sizeof(ItemList) == 72);

/* The task's list factory. */
struct ListFactory {
  /* 0: (factory, list out, 0) -> status: a new empty list; ZEB_NO_MEMORY. */
  uint32_t (*createList)(ListFactory* factory, ItemList** listOut, uint32_t zero);
};

/* The current task: its list factory and the class names of its metadata objects. */
struct TaskContext {
  ListFactory* listFactory;                          /* null until createListFactory has run */
  uint32_t (*createListFactory)(TaskContext* task);  /* makes listFactory (idempotent); ZEB_NO_MEMORY */
  /* Host-language class names by metadata class number (NUL-terminated, at most 32 characters): class
   * number n >= 0 is classNames[n] (n < classNameCount), n < 0 is negativeClassNames[-n]
   * (-n < negativeClassNameCount; entry 0 is unused). A number outside its table has no class. */
  const char* const* classNames;
  const char* const* negativeClassNames;
  uint32_t classNameCount;
  uint32_t negativeClassNameCount;
};
ZEB_STATIC_ASSERT(offsetof(TaskContext, createListFactory) == 8 && offsetof(TaskContext, classNames) == 16);
ZEB_STATIC_ASSERT(offsetof(TaskContext, classNameCount) == 32 && sizeof(TaskContext) == 40);

/* The host's current context: what the context handle given to the format and number services is. */
struct HostContext {
  MemoryPool* allocator;   /* allocate (allocator, size, flags) and release (allocator, block, size, flags) */
  TaskContext* task;
  double missingValue;     /* the bits HOST_MISSING_BITS */
};
ZEB_STATIC_ASSERT(offsetof(HostContext, task) == 8 && offsetof(HostContext, missingValue) == 16);
ZEB_STATIC_ASSERT(sizeof(HostContext) == 24);

#ifdef __cplusplus
/* The missing value, and the one test for it (by bits: a NaN compares unequal to itself). */
constexpr double hostMissingValue() noexcept { return std::bit_cast<double>(HOST_MISSING_BITS); }
constexpr bool isHostMissing(double value) noexcept {
  return std::bit_cast<unsigned long long>(value) == HOST_MISSING_BITS;
}
#endif
