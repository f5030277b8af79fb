// The metadata utilities' EntryTable and its instance creation and release.
// Owns: the table registered with the host under MODULE_NUMBER (the eleven entries and the catalogue entries
// appended after them), createInstance, releaseInstance, deleteList, and the adapters from the table's C
// types to the operations, which live beside their subjects.
#include "metadata/catalogue.h"
#include "metadata/catalogue_slots.h"
#include "metadata/list_to_xml.h"
#include "metadata/meta_frame.h"
#include "metadata/normalise.h"
#include "metadata/sort_temp.h"
#include "metadata/value_text.h"
#include "metadata/xml_to_list.h"

namespace {

uint32_t releaseInstance() noexcept;

uint32_t parseXmlToList(const char* xml, uint32_t length, ItemList* target, uint32_t typed) noexcept {
  return cmutl::parseXmlToList(xml, length, target, typed);
}
// The caller's language context arrives untyped (the table is declared for callers that do not know it).
uint32_t storeListInHostList(void* context, ItemList* source, uint32_t* listNumber) noexcept {
  return cmutl::storeListInHostList(static_cast<LanguageContext*>(context), source, listNumber);
}
uint32_t loadHostListForXml(void* context, uint32_t listNumber, ItemList* target, uint32_t options) noexcept {
  return cmutl::loadHostListForXml(static_cast<LanguageContext*>(context), listNumber, target, options);
}
uint32_t writeListAsXml(ItemList* list, char** text, uint32_t* length, MemoryPool* allocator, uint32_t options) noexcept {
  return cmutl::writeListAsXml(list, text, length, allocator, options);
}
// Entry 5: the list with every list nested in it.
uint32_t deleteList(ItemList* list) noexcept {
  if (list == nullptr) return META_NO_SOURCE;
  return list->ops->destroyList(list, DESTROY_DEEP);
}
uint32_t sortNames(char** names, uint32_t duplicateCheck) noexcept { return cmutl::sortNames(names, duplicateCheck); }
int32_t findName(const void* table, uint32_t recordSize, uint32_t recordCount, const char* key,
                 uint32_t keyLength) noexcept {
  return cmutl::findName(table, recordSize, recordCount, key, keyLength);
}
uint32_t formatValue(const void* value, uint32_t kind, char** text, uint32_t* length, MemoryPool* allocator) noexcept {
  return cmutl::formatValue(value, kind, text, length, allocator);
}
uint32_t parseValue(const char* text, uint32_t length, void* value, uint32_t* kind) noexcept {
  return cmutl::parseValue(text, length, value, kind);
}
uint32_t openTempFile(uint32_t option1, uint32_t option2, uint32_t mode, int32_t recordLength, void** fileOut,
                      int32_t* defaultRecordLength, int32_t* recordLengthUsed) noexcept {
  return cmutl::openTempFile(option1, option2, mode, recordLength, fileOut, defaultRecordLength, recordLengthUsed);
}

// Entries 11 to 15 are the catalogue entries of catalogue_slots.h, whose signatures are the table's own.
EntryTable entryTable = {
    {0, 0, 0, 0},
    &releaseInstance,       // 0
    &parseXmlToList,        // 1
    &storeListInHostList,   // 2
    &loadHostListForXml,    // 3
    &writeListAsXml,        // 4
    &deleteList,            // 5
    &sortNames,             // 6
    &findName,              // 7
    &formatValue,           // 8
    &parseValue,            // 9
    &openTempFile,          // 10
    &cmutl::findCatalogueType,        // 11
    &cmutl::getCatalogueType,         // 12
    &cmutl::getCatalogueAttribute,    // 13
    &cmutl::findCatalogueAttribute,   // 14
    &cmutl::sortNameArray,            // 15
};

// Entry 0: tells the host the instance goes (448/5), then deregisters the table.
uint32_t releaseInstance() noexcept {
  HostRecord* host = metaHost();
  hostCall<448, 5>(host);
  return hostCall<0, 79>(host, MODULE_NUMBER);
}

}  // namespace

// Registers the table under MODULE_NUMBER with the value mcn_main received, then answers the host's 448/3.
uint32_t createInstance() noexcept {
  HostRecord* host = metaHost();
  uint32_t status = hostCall<0, 71>(host, MODULE_NUMBER, static_cast<void*>(&entryTable), MetaFrame::preamble.value);
  if (status != 0) return status;
  return hostCall<448, 3>(host);
}
