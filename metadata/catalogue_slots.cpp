// The catalogue entries appended after the eleven (11 to 15 of zeb/meta.h): types and attributes by name or by
// index as MetaTypeInfo and MetaAttributeInfo records, and the counted name sort.
// Owns the five entries and the filling of both records. The look-ups are catalogue.h's findType and
// findAttribute over its tables; the sort is sort_temp.h's sortNameRange.
#include "metadata/catalogue_slots.h"

#include "metadata/catalogue.h"
#include "metadata/sort_temp.h"
#include "zeb/status.h"

namespace cmutl {

namespace {

// The public kind and flag values are the catalogue's own.
static_assert(META_KIND_TEXT == KIND_TEXT && META_KIND_SHORT == KIND_SHORT && META_KIND_INTEGER == KIND_INTEGER);
static_assert(META_KIND_LONG == KIND_LONG && META_KIND_NUMBER == KIND_NUMBER && META_KIND_DATE == KIND_DATE);
static_assert(META_KIND_TIME == KIND_TIME && META_KIND_DATETIME == KIND_DATETIME);
static_assert(META_KIND_REFERENCE == KIND_REFERENCE && META_KIND_REFERENCE_LIST == KIND_REFERENCE_LIST);
static_assert(META_TYPE_MODEL == TYPE_FLAGS_MODEL && META_TYPE_REPOSITORY == TYPE_FLAGS_REPOSITORY);

bool validType(int32_t index) noexcept { return index >= 0 && static_cast<uint32_t>(index) < TYPE_COUNT; }

uint32_t nameLength(const char* name, uint32_t size) noexcept {
  uint32_t length = 0;
  while (length < size && name[length] != '\0') ++length;
  return length;
}

// The type number and the storage table are rows of the companion tables keyed by the type's name: the number
// table is in the type table's order, the storage map in its own (by table name), so it is searched by type.
int32_t typeNumberOf(const TypeEntry& type) noexcept {
  int32_t found = findName(TypeNumberTable, sizeof(TypeNumberEntry), TYPE_COUNT, type.name,
                           nameLength(type.name, TYPE_NAME_SIZE));
  return found < 0 ? -1 : TypeNumberTable[found].number;
}

const char* storageTableOf(const TypeEntry& type) noexcept {
  const uint32_t length = nameLength(type.name, TYPE_NAME_SIZE);
  for (const StorageTableEntry& row : StorageTableMap) {
    if (compareNames(type.name, length, row.type, STORAGE_NAME_SIZE) == 0) return row.table;
  }
  return "";
}

uint32_t fillType(int32_t index, MetaTypeInfo* out) noexcept {
  const TypeEntry& type = TypeTable[index];
  *out = MetaTypeInfo{};
  out->name = type.name;
  out->description = type.description;
  out->storageTable = storageTableOf(type);
  out->index = index;
  out->typeCount = static_cast<int32_t>(TYPE_COUNT);
  out->supertype = type.supertype;
  out->subtypeCount = type.subtypeCount;
  out->attributeCount = type.attributeCount;
  out->typeFlags = type.typeFlags;
  out->typeNumber = typeNumberOf(type);
  return 0;
}

// `found` is an AttributeTable index inside the range of `typeIndex`.
uint32_t fillAttribute(int32_t typeIndex, int32_t found, MetaAttributeInfo* out) noexcept {
  const TypeEntry& type = TypeTable[typeIndex];
  const AttributeEntry& attribute = AttributeTable[found];
  *out = MetaAttributeInfo{};
  out->name = attribute.name;
  out->shortName = attribute.shortName;
  out->partner = attribute.partner;
  out->typeIndex = typeIndex;
  out->position = found - type.firstAttribute;
  out->kind = static_cast<uint32_t>(attribute.kind);
  out->length = attribute.length;
  out->attributeFlags = attribute.attributeFlags;
  for (int i = 0; i < 4; ++i) out->labelRefs[i] = attribute.labelRefs[i];
  // Ranges repeat their supertype's entries, so the one look-up in the supertype's range answers it.
  const uint32_t length = nameLength(attribute.name, ATTRIBUTE_NAME_SIZE);
  out->inherited = findAttribute(type.supertype, attribute.name, length) >= 0 ? 1 : 0;
  return 0;
}

}  // namespace

uint32_t findCatalogueType(const char* name, uint32_t length, MetaTypeInfo* out) noexcept {
  if (out == nullptr || (name == nullptr && length > 0)) return ZEB_BAD_ARGUMENT;
  const int32_t found = length == 0 ? -1 : findType(name, length);
  return found < 0 ? ZEB_END_OF_DATA : fillType(found, out);
}

uint32_t getCatalogueType(int32_t index, MetaTypeInfo* out) noexcept {
  if (out == nullptr) return ZEB_BAD_ARGUMENT;
  return validType(index) ? fillType(index, out) : ZEB_END_OF_DATA;
}

uint32_t getCatalogueAttribute(int32_t typeIndex, int32_t position, MetaAttributeInfo* out) noexcept {
  if (out == nullptr) return ZEB_BAD_ARGUMENT;
  if (!validType(typeIndex) || position < 0 || position >= TypeTable[typeIndex].attributeCount) return ZEB_END_OF_DATA;
  return fillAttribute(typeIndex, TypeTable[typeIndex].firstAttribute + position, out);
}

uint32_t findCatalogueAttribute(int32_t typeIndex, const char* name, uint32_t length, MetaAttributeInfo* out) noexcept {
  if (out == nullptr || (name == nullptr && length > 0)) return ZEB_BAD_ARGUMENT;
  const int32_t found = length == 0 ? -1 : findAttribute(typeIndex, name, length);
  return found < 0 ? ZEB_END_OF_DATA : fillAttribute(typeIndex, found, out);
}

uint32_t sortNameArray(char** names, uint32_t count, uint32_t duplicateCheck, int32_t* duplicateOut) noexcept {
  if (duplicateOut != nullptr) *duplicateOut = -1;
  if (count > static_cast<uint32_t>(INT32_MAX)) return ZEB_BAD_ARGUMENT;
  if (count == 0) return 0;
  if (names == nullptr) return ZEB_BAD_ARGUMENT;
  for (uint32_t i = 0; i < count; ++i) {
    if (names[i] == nullptr) return ZEB_BAD_ARGUMENT;
  }
  return sortNameRange(names, 0, static_cast<int32_t>(count - 1), duplicateCheck, duplicateOut);
}

}  // namespace cmutl
