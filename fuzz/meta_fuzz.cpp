// Fuzzes the metadata utilities' XML reader and writer: arbitrary bytes go through parseXmlToList (typed and
// untyped); a tree it accepts is written with writeListAsXml, which must either refuse with one of its own
// statuses or write a text that reads back into a tree writing the very same text (the list survives the
// trip). Every list and text is freed and no pool block may be left. Owns the fuzzer's host.
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/tracker/tracker_frame.h"
#include "metadata/meta_frame.h"
#include "xml/engine/pxml_frame.h"
#include "zeb/embed.h"
#include "zeb/items.h"
#include "zeb/meta.h"
#include "zeb/status.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "meta_fuzz: %s %s\n", what, detail.c_str());
  __builtin_trap();
}

struct Fixture {
  ZebHost* host = nullptr;
  EntryTable* table = nullptr;
  MemoryPool* allocator = nullptr;
};

ItemList* parsed(Fixture* f, const std::string& xml, uint32_t typed, uint32_t* status);
bool written(Fixture* f, ItemList* list, uint32_t options, std::string* text, uint32_t* status);

Fixture* fixture() {
  static Fixture* f = [] {
    auto* f = new Fixture;
    ZebHostOptions options{};
    options.poolDebug = 1;
    if (zebHostCreate(&options, &f->host) != 0) fail("host creation");
    if (zebRegisterBuiltinModule(f->host, "zebpxml", &pxmlMain) != 0 ||
        zebRegisterBuiltinModule(f->host, "zebdtdtd", &dtdtdMain) != 0 ||
        zebRegisterBuiltinModule(f->host, "zebcmutl", &metaMain) != 0)
      fail("register modules");
    ZebModule* module = nullptr;
    void (*entry)(void) = nullptr;
    if (zebLoadModule(f->host, "ZEBCMUTL", &module) != 0 || zebModuleEntry(module, &entry) != 0) fail("load zebcmutl");
    if (reinterpret_cast<CreateMetaInstanceFn>(entry)() != 0) fail("create instance");
    f->table = static_cast<EntryTable*>(zebRegisteredTable(f->host, MODULE_NUMBER));
    f->allocator = zebHostContext(f->host)->allocator;
    // What lives on after the first call (the list factory, the tracker service the parser loads, the
    // writer's escaping constants) is made here, before any input is measured.
    uint32_t status = 0;
    ItemList* warm = parsed(f, "<a b=\"&amp;\">&amp;</a>", 0, &status);
    std::string text;
    if (status != 0 || !written(f, warm, 0, &text, &status)) fail("warm-up");
    zebDestroyItemList(warm);
    return f;
  }();
  return f;
}

ItemList* parsed(Fixture* f, const std::string& xml, uint32_t typed, uint32_t* status) {
  ItemList* list = nullptr;
  if (zebCreateItemList(f->host, &list) != 0) fail("list");
  *status = f->table->parseXmlToList(xml.data(), static_cast<uint32_t>(xml.size()), list, typed);
  return list;
}

// The text written, or the status of a refusal. A typed tree is written with the catalogue's kinds, so that a
// date-time is written in the form its informat reads.
bool written(Fixture* f, ItemList* list, uint32_t options, std::string* text, uint32_t* status) {
  char* out = nullptr;
  uint32_t length = 0;
  *status = f->table->writeListAsXml(list, &out, &length, f->allocator, options);
  *text = out != nullptr ? std::string(out, length) : std::string();
  if (out != nullptr) f->allocator->release(f->allocator, out, length, 0);
  return *status == 0;
}

bool refusalOfTheWriter(uint32_t status) {
  return status == META_BAD_NAME || status == META_DUPLICATE_ATTRIBUTE || status == META_TOO_DEEP ||
         status == ZEB_END_OF_LIST;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  Fixture* f = fixture();
  const std::string input(reinterpret_cast<const char*>(data), size);
  ZebMemoryStats before{};
  zebMemoryStats(f->host, &before);
  for (uint32_t typed : {0u, 1u}) {
    uint32_t status = 0;
    ItemList* first = parsed(f, input, typed, &status);
    if (status == 0) {
      std::string text;
      uint32_t writeStatus = 0;
      if (written(f, first, typed, &text, &writeStatus)) {
        uint32_t again = 0;
        ItemList* second = parsed(f, text, typed, &again);
        if (again != 0) fail("what was written does not read back", text);
        std::string text2;
        if (!written(f, second, typed, &text2, &writeStatus)) fail("the read-back list does not write", text);
        if (text2 != text) fail("the trip changed the list", text + " -> " + text2);
        zebDestroyItemList(second);
      } else if (!refusalOfTheWriter(writeStatus)) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", writeStatus);
        fail("unexpected writer status", hex);
      }
    }
    zebDestroyItemList(first);
  }
  ZebMemoryStats after{};
  zebMemoryStats(f->host, &after);
  if (after.blocks != before.blocks || after.bytes != before.bytes) fail("memory left behind");
  return 0;
}
