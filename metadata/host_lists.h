// Exchange with host-language lists and objects: copyToHostList, copyFromHostList and wrapObject.
// Owns the three copies and their modes. The lists, objects and classes are the host's (vectors 232 and
// 233, zeb/language.h); the callers are normalise.cpp (entry 2) and list_to_xml.cpp (entry 3).
#pragma once

#include <cstdint>

#include "zeb/items.h"
#include "zeb/language.h"

namespace cmutl {

// Modes of the copies.
inline constexpr char COPY_READ = 'I';     // read a list that must exist
inline constexpr char COPY_WRITE = 'O';    // write; create the list when it does not exist
inline constexpr char COPY_UPDATE = 'U';   // write as O; read as I, accepting a missing or empty list
inline constexpr char COPY_NESTED = 'R';   // read a nested list

// Writes `source` (and every list nested in it) into the host-language list *listNumber: mode I writes
// nothing; O and U create the list when the number names none (its number stored back) or empty it first.
// Items whose host service fails are left out; a missing integer (0x7FFFFFFE) arrives as the host's missing
// value. 0 whatever single items did; META_TOO_DEEP past DEPTH_LIMIT levels (stopping the copy); the status
// of creating the top list.
uint32_t copyToHostList(LanguageContext* context, ItemList* source, uint32_t* listNumber, char mode) noexcept;

// Reads the host-language list `listNumber` into a new list *target (see the modes; mode I on a number that
// names no list is META_NO_SUCH_LIST). Objects arrive as ITEM_OBJECT with the metadata object of their
// "C_OBJECT" variable. A failing insertion does not stop the copy, but the first failure is the result. Stops
// with META_NO_SUCH_LIST for a nested number that names no list, META_NOT_AN_OBJECT for an object whose
// "C_OBJECT" is no pointer, META_TOO_DEEP past DEPTH_LIMIT levels (a list holding itself), or the status of
// reading "C_OBJECT"; what was built stays in *target for the caller to destroy.
uint32_t copyFromHostList(LanguageContext* context, uint32_t listNumber, ItemList** target, char mode) noexcept;

// The host-language object of a metadata object in *numberOut, making one ("_NEW_" on the class named by the
// task's class-name tables for the object's class) on first need. A null object gives 0. META_NO_CLASS_NAME
// for a class number outside the tables, META_NOT_AN_OBJECT or META_NO_SUCH_LIST when the new object is not
// what the class should have made, the host's status of a failing service.
uint32_t wrapObject(LanguageContext* context, MetadataObject* object, double* numberOut) noexcept;

}  // namespace cmutl
