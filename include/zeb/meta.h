// The metadata utilities' EntryTable: the header the host registers under MODULE_NUMBER and the eleven entries.
#pragma once

#include "zeb/config.h"

typedef struct ItemList ItemList;
typedef struct MemoryPool MemoryPool;
typedef struct EntryTable EntryTable;

#define MODULE_NUMBER 459218u

struct EntryTable {
  uint32_t header[4];   // zero in the module image; its address is what instance creation registers
  uint32_t (*releaseInstance)(void);                                                                     // 0
  uint32_t (*parseXmlToList)(const char* xml, uint32_t length, ItemList* target, uint32_t typing);   // 1
  uint32_t (*storeListInHostList)(void* languageContext, ItemList* source, uint32_t* listNumber);    // 2
  uint32_t (*loadHostListForXml)(void* languageContext, uint32_t listNumber, ItemList* target, uint32_t options);  // 3
  uint32_t (*writeListAsXml)(ItemList* list, char** text, uint32_t* length, MemoryPool* allocator, uint32_t options);  // 4
  uint32_t (*deleteList)(ItemList* list);                                                            // 5
  uint32_t (*sortNames)(char** names, uint32_t duplicateCheck);                                      // 6
  int32_t (*findName)(const void* table, uint32_t recordSize, uint32_t recordCount, const char* key,
                      uint32_t keyLength);                                                           // 7
  uint32_t (*formatValue)(const void* value, uint32_t kind, char** text, uint32_t* length, MemoryPool* allocator);  // 8
  uint32_t (*parseValue)(const char* text, uint32_t length, void* value, uint32_t* kind);           // 9
  uint32_t (*openTempFile)(uint32_t option1, uint32_t option2, uint32_t mode, int32_t recordLength, void** fileOut,
                           int32_t* defaultRecordLength, int32_t* recordLengthUsed);               // 10
};
ZEB_STATIC_ASSERT(offsetof(EntryTable, releaseInstance) == 16);
ZEB_STATIC_ASSERT(offsetof(EntryTable, openTempFile) == 16 + 10 * sizeof(void*));
ZEB_STATIC_ASSERT(sizeof(EntryTable) == 16 + 11 * sizeof(void*));

// The metadata utilities' instance-creation routine; it ignores whatever arguments it is given.
typedef uint32_t (*CreateMetaInstanceFn)(void);
