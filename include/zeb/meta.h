// The metadata utilities' EntryTable: the header the host registers under MODULE_NUMBER, the eleven entries,
// and the catalogue entries appended after them.
//
// Entries 11 to 15 open the catalogue to callers. Its tables are constant data inside the module that none of
// entries 0 to 10 hands out (findName searches a table the caller already has), yet a caller such as the
// command-line tool needs to name a type, list the types and read a type's attributes with their kinds.
// Rather than export the tables' fixed-width records (whose widths and companion tables are the module's
// business), the entries fill small caller-owned records whose texts point into the module's constant
// data: valid while the module stays loaded, never written. A type or attribute asked for that does not exist
// answers ZEB_END_OF_DATA, so a walk by index ends on it like every other walk of the system; a missing
// pointer is ZEB_BAD_ARGUMENT. Entry 6 sorts no more than its first name (it is given no count); entry 15 is
// the counted form that sorts a whole array. Entries are only ever appended: 0..10 keep their places.
#pragma once

#include "zeb/config.h"

typedef struct ItemList ItemList;
typedef struct MemoryPool MemoryPool;
typedef struct EntryTable EntryTable;
typedef struct MetaTypeInfo MetaTypeInfo;
typedef struct MetaAttributeInfo MetaAttributeInfo;

#define MODULE_NUMBER 459218u

/* Value kinds: one bit per attribute, also the kind codes of formatValue (entry 8) and parseValue (entry 9). */
#define META_KIND_TEXT 1u
#define META_KIND_SHORT 2u            /* 16-bit integer */
#define META_KIND_INTEGER 4u          /* 32-bit integer */
#define META_KIND_LONG 8u             /* 32-bit integer of the second integer kind */
#define META_KIND_NUMBER 16u          /* 8-byte floating-point number */
#define META_KIND_DATE 32u            /* 8-byte number: days since 1970-01-01 */
#define META_KIND_TIME 64u            /* 8-byte number: seconds since midnight */
#define META_KIND_DATETIME 128u       /* 8-byte number: seconds since 1970-01-01T00:00:00 */
#define META_KIND_REFERENCE 256u      /* association to one object */
#define META_KIND_REFERENCE_LIST 512u /* association to a list of objects */

/* typeFlags of a catalogue type. */
#define META_TYPE_MODEL 1024
#define META_TYPE_REPOSITORY 2048

/* A catalogue type (entries 11 and 12). Types are numbered 0 .. count - 1 in the module's name order (ASCII
 * letters without regard to case). Every type's attribute range repeats all its supertype's attributes. */
struct MetaTypeInfo {
  const char* name;           /* NUL-terminated */
  const char* description;    /* NUL-terminated; may be empty */
  const char* storageTable;   /* the storage table that holds the type's objects, NUL-terminated */
  int32_t index;              /* this type's index */
  int32_t typeCount;          /* types in the catalogue */
  int32_t supertype;          /* index of the direct supertype; -1 for a root */
  int32_t subtypeCount;       /* direct subtypes */
  int32_t attributeCount;     /* attributes of the type's range, inherited ones included */
  int32_t typeFlags;          /* META_TYPE_* */
  int32_t typeNumber;         /* the model's type number */
  uint32_t reserved;          /* 0 */
};
ZEB_STATIC_ASSERT(offsetof(MetaTypeInfo, description) == 8 && offsetof(MetaTypeInfo, storageTable) == 16);
ZEB_STATIC_ASSERT(offsetof(MetaTypeInfo, index) == 24 && offsetof(MetaTypeInfo, typeCount) == 28);
ZEB_STATIC_ASSERT(offsetof(MetaTypeInfo, supertype) == 32 && offsetof(MetaTypeInfo, subtypeCount) == 36);
ZEB_STATIC_ASSERT(offsetof(MetaTypeInfo, attributeCount) == 40 && offsetof(MetaTypeInfo, typeFlags) == 44);
ZEB_STATIC_ASSERT(offsetof(MetaTypeInfo, typeNumber) == 48 && sizeof(MetaTypeInfo) == 56);

/* An attribute of a catalogue type (entries 13 and 14). */
struct MetaAttributeInfo {
  const char* name;           /* NUL-terminated */
  const char* shortName;      /* NUL-terminated */
  const char* partner;        /* an association's inverse on its target type; empty for a plain attribute */
  int32_t typeIndex;          /* the type whose range was read */
  int32_t position;           /* 0-based place in that range (name order) */
  uint32_t kind;              /* META_KIND_*, one bit */
  int32_t length;             /* META_KIND_TEXT: the maximum characters; 0 for other kinds */
  int32_t attributeFlags;     /* the model's bit set, as it stands */
  int32_t labelRefs[4];       /* reference numbers; -1 where the kind uses none */
  int32_t inherited;          /* 1: the direct supertype's range has it too; 0: the type declares it */
};
ZEB_STATIC_ASSERT(offsetof(MetaAttributeInfo, shortName) == 8 && offsetof(MetaAttributeInfo, partner) == 16);
ZEB_STATIC_ASSERT(offsetof(MetaAttributeInfo, typeIndex) == 24 && offsetof(MetaAttributeInfo, position) == 28);
ZEB_STATIC_ASSERT(offsetof(MetaAttributeInfo, kind) == 32 && offsetof(MetaAttributeInfo, length) == 36);
ZEB_STATIC_ASSERT(offsetof(MetaAttributeInfo, attributeFlags) == 40 && offsetof(MetaAttributeInfo, labelRefs) == 44);
ZEB_STATIC_ASSERT(offsetof(MetaAttributeInfo, inherited) == 60 && sizeof(MetaAttributeInfo) == 64);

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
  // The catalogue entries (see the top of this header). 11: the type named name[0, nameLength), letters
  // compared without regard to case. 12: the type at `index`. 13: the attribute at `position` of a type's
  // range. 14: the attribute named name[0, nameLength) in a type's range. 15: sorts names[0, count) (NUL-
  // terminated) into ascending name order; with duplicateCheck set it stops at the first name that equals
  // another, with its index in the array as it then stands in *duplicate (-1 when all differ; the array is
  // then sorted). ZEB_BAD_ARGUMENT for a count above INT32_MAX.
  uint32_t (*findCatalogueType)(const char* name, uint32_t nameLength, MetaTypeInfo* type);         // 11
  uint32_t (*getCatalogueType)(int32_t index, MetaTypeInfo* type);                                   // 12
  uint32_t (*getCatalogueAttribute)(int32_t typeIndex, int32_t position, MetaAttributeInfo* attribute);  // 13
  uint32_t (*findCatalogueAttribute)(int32_t typeIndex, const char* name, uint32_t nameLength,
                                     MetaAttributeInfo* attribute);                                   // 14
  uint32_t (*sortNameArray)(char** names, uint32_t count, uint32_t duplicateCheck, int32_t* duplicate);  // 15
};
ZEB_STATIC_ASSERT(offsetof(EntryTable, releaseInstance) == 16);
ZEB_STATIC_ASSERT(offsetof(EntryTable, openTempFile) == 16 + 10 * sizeof(void*));
ZEB_STATIC_ASSERT(offsetof(EntryTable, findCatalogueType) == 16 + 11 * sizeof(void*));
ZEB_STATIC_ASSERT(offsetof(EntryTable, sortNameArray) == 16 + 15 * sizeof(void*));
ZEB_STATIC_ASSERT(sizeof(EntryTable) == 16 + 16 * sizeof(void*));

// The metadata utilities' instance-creation routine; it ignores whatever arguments it is given.
typedef uint32_t (*CreateMetaInstanceFn)(void);
