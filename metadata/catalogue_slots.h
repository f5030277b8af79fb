// The catalogue entries appended after the eleven of the EntryTable (zeb/meta.h, entries 11 to 15): a caller's
// way to the catalogue's types and attributes and to a counted name sort.
// Owns findCatalogueType, getCatalogueType, getCatalogueAttribute, findCatalogueAttribute, sortNameArray
// (metadata/catalogue_slots.cpp). Contracts as zeb/meta.h states them.
#pragma once

#include <cstdint>

#include "zeb/meta.h"

namespace cmutl {

uint32_t findCatalogueType(const char* name, uint32_t nameLength, MetaTypeInfo* type) noexcept;
uint32_t getCatalogueType(int32_t index, MetaTypeInfo* type) noexcept;
uint32_t getCatalogueAttribute(int32_t typeIndex, int32_t position, MetaAttributeInfo* attribute) noexcept;
uint32_t findCatalogueAttribute(int32_t typeIndex, const char* name, uint32_t nameLength,
                                MetaAttributeInfo* attribute) noexcept;
uint32_t sortNameArray(char** names, uint32_t count, uint32_t duplicateCheck, int32_t* duplicate) noexcept;

}  // namespace cmutl
