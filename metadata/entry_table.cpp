// The metadata utilities' EntryTable and its instance creation and release.
// Owns: the table registered with the host under MODULE_NUMBER, createInstance, releaseInstance, deleteList.
// The other entries arrive with their issues and answer 0x8000080B (findName: -1) until then.
#include "metadata/meta_frame.h"

namespace {

uint32_t releaseInstance() noexcept;
uint32_t parseXmlToList(const char*, uint32_t, ItemList*, uint32_t) noexcept { return ZEB_UNSUPPORTED; }
uint32_t storeListInHostList(void*, ItemList*, uint32_t*) noexcept { return ZEB_UNSUPPORTED; }
uint32_t loadHostListForXml(void*, uint32_t, ItemList*, uint32_t) noexcept { return ZEB_UNSUPPORTED; }
uint32_t writeListAsXml(ItemList*, char**, uint32_t*, MemoryPool*, uint32_t) noexcept { return ZEB_UNSUPPORTED; }
uint32_t deleteList(ItemList*) noexcept { return ZEB_UNSUPPORTED; }
uint32_t sortNames(char**, uint32_t) noexcept { return ZEB_UNSUPPORTED; }
int32_t findName(const void*, uint32_t, uint32_t, const char*, uint32_t) noexcept { return -1; }
uint32_t formatValue(const void*, uint32_t, char**, uint32_t*, MemoryPool*) noexcept { return ZEB_UNSUPPORTED; }
uint32_t parseValue(const char*, uint32_t, void*, uint32_t*) noexcept { return ZEB_UNSUPPORTED; }
uint32_t openTempFile(uint32_t, uint32_t, uint32_t, int32_t, void**, int32_t*, int32_t*) noexcept {
  return ZEB_UNSUPPORTED;
}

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
