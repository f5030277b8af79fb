// List normalisation: normaliseList rewrites a tree read from XML into the shape the host language's callers
// expect, and storeListInHostList (entry 2) stores the result in a host-language list.
// Owns: ListItemKinds, normaliseList, storeListInHostList. The copy itself is host_lists.h's.
#pragma once

#include <cstdint>

#include "zeb/items.h"
#include "zeb/language.h"

namespace cmutl {

struct ListItemKind {
  char name[31];   // NUL-padded
  char letter;     // 'N' numeric, 'C' text, 'L' list
};
inline constexpr uint32_t LIST_ITEM_KIND_COUNT = 25;
// ORDER CATALOGUE_NAMES: sorted in compareNames order, for findName.
extern const ListItemKind ListItemKinds[LIST_ITEM_KIND_COUNT];
// The letter of a name in ListItemKinds, 'X' for a name not in it.
char listItemLetter(const char* name, uint32_t length) noexcept;

// Normalises `source` into a new list, stored in *resultOut as soon as it exists and destroyed (and
// *resultOut null) again on failure. Low lines in the source's names become blanks, in place. Simple
// elements become values, the ListItemKinds names get their numeric or text form; the result shares no list
// with the source. META_NO_SOURCE for a null source, META_NO_TEXT_FORM for a text-kind item that is an object
// or a handle, META_TOO_DEEP, the list and host statuses.
uint32_t normaliseList(ItemList* source, ItemList** resultOut) noexcept;

// Entry 2: normalises the list of the document element (the cursor item of `source`, as parseXmlToList
// leaves it) and copies it into the host-language list *listNumber (mode O: a new list when the number names
// none, its number stored back). The normalised list is destroyed after the copy. META_NO_SOURCE for a null
// source or a cursor item that is not a list, META_NO_TARGET without a list number.
uint32_t storeListInHostList(LanguageContext* context, ItemList* source, uint32_t* listNumber) noexcept;

}  // namespace cmutl
