// XML to list conversion: parseXmlToList (entry 1) builds a tree of item lists from a document through the
// parser module's start-element, end-element and character events.
// Owns: ParseContext with its cache of catalogue look-ups by name, parseXmlToList and its three handlers. The
// parser is the parser module's (loaded per call with common/parser_loader.h); value typing is value_text.h's
// over the catalogue.
#pragma once

#include <cstdint>

#include "zeb/items.h"

namespace cmutl {

// Parses the whole document `xml` (`length` bytes; its encoding detected from its first bytes and its
// declaration, the session encoding without either) into `target`: one ITEM_LIST item for the document
// element, whose list holds its attributes (ITEM_TEXT, or typed by the catalogue when `typed` is 1), then its
// child elements and its character data ("0TAGVAL" texts) in document order. The tree stays in `target`
// whatever the outcome. Every pool, parser and module reference of the call is released before it returns.
// META_NO_TARGET without a target; the parser's status; ZEB_END_OF_DATA when the text ends inside an element
// or holds none; META_NOT_NUMERIC (after its message) for an attribute
// the catalogue types as a number whose text is none; ZEB_NO_MEMORY.
uint32_t parseXmlToList(const char* xml, uint32_t length, ItemList* target, uint32_t typed) noexcept;

}  // namespace cmutl
