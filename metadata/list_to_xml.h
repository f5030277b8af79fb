// List to XML: loadHostListForXml (entry 3) brings a host-language list under an element "UNNAMED" and shapes
// it for output; writeListAsXml (entry 4) writes the first item of a list as XML text.
// Owns shapeForXml, the writer (writeListAsXml with its element walk, output buffer, name checks) and the
// adapter that lets the escaping routines allocate from the caller's allocator. Escaping is
// common/escape.h's, number texts value_text.h's, the copy host_lists.h's.
#pragma once

#include <cstdint>

#include "zeb/host.h"
#include "zeb/items.h"
#include "zeb/language.h"

namespace cmutl {

inline constexpr uint32_t SHAPE_VALUES_AS_ELEMENTS = 1;   // loadHostListForXml: plain values become elements
inline constexpr uint32_t WRITE_CATALOGUE_KINDS = 1;      // writeListAsXml: numbers formatted by catalogue kind

// Shapes `list` for the writer: unnamed nested lists are named after their parent ("<parent>_ITEM"); with
// SHAPE_VALUES_AS_ELEMENTS every plain value but ID becomes a list holding it as "0TAGVAL". META_NOT_CARRIED
// (1) for an object or handle item; META_TOO_DEEP; the list statuses.
uint32_t shapeForXml(ItemList* list, const char* parentName, uint32_t parentNameLength, uint32_t options) noexcept;

// Entry 3: copies the host-language list `listNumber` (mode I) into a new list X, inserts X into `target` as
// "UNNAMED" at the cursor position and shapes it. ZEB_END_OF_LIST (246562) for an empty list and
// META_NO_SUCH_LIST for a number that names none, with nothing inserted; META_NO_TARGET without a target.
uint32_t loadHostListForXml(LanguageContext* context, uint32_t listNumber, ItemList* target,
                            uint32_t options) noexcept;

// Entry 4: the XML text of the cursor item of `list` (the first item after the cursor is reset), from
// `allocator`, exactly *lengthOut bytes, no NUL, released by the caller with that length. Lists become
// elements, plain items attributes (names with blanks written as low lines, in the list too), "0TAGVAL"
// items character data. A plain first item writes nothing (0). Refused: META_BAD_NAME for a name that is
// not an unprefixed XML name, META_DUPLICATE_ATTRIBUTE for two attributes of one name, META_UNKNOWN_ITEM_TYPE
// for an item that has no text form (an object or a handle); on such a failure the partial text is handed
// over all the same. ZEB_END_OF_LIST for an empty list; META_NO_SOURCE without a list.
uint32_t writeListAsXml(ItemList* list, char** textOut, uint32_t* lengthOut, MemoryPool* allocator,
                        uint32_t options) noexcept;

}  // namespace cmutl
