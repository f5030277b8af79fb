// The catalogue look-ups the XML reader and writer use: a type by name, an attribute within a type's range.
// Owns: findType, findAttribute, attributeKind. Both searches are findName over the generated tables.
#include "metadata/catalogue.h"

namespace cmutl {

int32_t findType(const char* name, uint32_t nameLength) noexcept {
  return findName(TypeTable, sizeof(TypeEntry), TYPE_COUNT, name, nameLength);
}

int32_t findAttribute(int32_t typeIndex, const char* name, uint32_t nameLength) noexcept {
  if (typeIndex < 0 || static_cast<uint32_t>(typeIndex) >= TYPE_COUNT) return -1;
  const TypeEntry& type = TypeTable[typeIndex];
  int32_t found = findName(AttributeTable + type.firstAttribute, sizeof(AttributeEntry),
                           static_cast<uint32_t>(type.attributeCount), name, nameLength);
  return found < 0 ? -1 : type.firstAttribute + found;
}

uint32_t attributeKind(const char* type, uint32_t typeLength, const char* attribute,
                       uint32_t attributeLength) noexcept {
  int32_t found = findAttribute(findType(type, typeLength), attribute, attributeLength);
  return found < 0 ? 0 : static_cast<uint32_t>(AttributeTable[found].kind);
}

}  // namespace cmutl
