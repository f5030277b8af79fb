// Fuzzes the web client's name/value text reader: the first byte picks the mode, the rest is read into a list.
// A list read in parsed-value mode is written node by node and read again, which must give the same nodes; a
// failure must leave the list empty and report a stopping offset inside the text. No pool block may outlive the
// list. Owns the fuzzer's host and its node comparison.
#include <cstdint>
#include <cstdio>
#include <string>

#include "web/namevalue.h"
#include "web/web_frame.h"
#include "zeb/embed.h"
#include "zeb/status.h"
#include "zeb/web.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "namevalue_fuzz: %s %s\n", what, detail.c_str());
  __builtin_trap();
}

struct Fixture {
  ZebHost* host = nullptr;
  ClientInstance* instance = nullptr;
  int callerValue = 0;
};

Fixture* fixture() {
  static Fixture* f = [] {
    auto* f = new Fixture;
    ZebHostOptions options{};
    options.poolDebug = 1;
    if (zebHostCreate(&options, &f->host) != 0) fail("host creation");
    if (zebRegisterBuiltinModule(f->host, "zebhttpu", &webMain) != 0) fail("register zebhttpu");
    ZebModule* module = nullptr;
    if (zebLoadModule(f->host, "ZEBHTTPU", &module) != 0) fail("load zebhttpu");
    void (*entry)(void) = nullptr;
    if (zebModuleEntry(module, &entry) != 0) fail("entry");
    if (reinterpret_cast<CreateClientInstanceFn>(entry)(&f->callerValue, &f->instance) != 0) fail("instance");
    return f;
  }();
  return f;
}

std::string describe(const NameValueNode* list) {
  std::string out;
  for (; list != nullptr; list = list->next) {
    out += "[" + std::string(list->name, list->nameLength) + "|" + std::to_string(list->bracket);
    for (uint32_t i = 0; i < list->valueCount; ++i)
      out += "|" + std::to_string(list->values[i].quote) + ":" + std::string(list->values[i].text, list->values[i].length);
    out += "]";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  Fixture* f = fixture();
  MemoryPool* pool = f->instance->pool;
  ZebMemoryStats before{};
  zebMemoryStats(f->host, &before);
  uint32_t mode = (data[0] & 1) != 0 ? NAME_VALUE_RAW : NAME_VALUE_PARSED;
  const char* text = reinterpret_cast<const char*>(data + 1);
  auto length = static_cast<uint32_t>(size - 1);
  NameValueNode* list = nullptr;
  uint32_t read = length;
  uint32_t status = parseNameValueText(&list, text, &read, mode, pool);
  if (status != 0) {
    if (list != nullptr) fail("a failed read left nodes");
    if (read > length) fail("the stopping offset is past the text");
  } else if (mode == NAME_VALUE_PARSED) {
    std::string joined;
    for (const NameValueNode* n = list; n != nullptr; n = n->next) {
      uint32_t needed = 0;
      if (writeNameValueText(n, nullptr, 0, &needed) != 0) fail("a read node cannot be written", describe(n));
      std::string piece(needed, '\0');
      uint32_t written = 0;
      if (writeNameValueText(n, piece.data(), needed, &written) != 0 || written != needed) fail("write");
      joined += (joined.empty() ? "" : " ") + piece;
    }
    NameValueNode* again = nullptr;
    uint32_t againLength = static_cast<uint32_t>(joined.size());
    if (parseNameValueText(&again, joined.data(), &againLength, mode, pool) != 0) fail("the written text does not read", joined);
    if (describe(again) != describe(list)) fail("the written text reads differently", describe(list) + " / " + describe(again));
    freeNameValueList(again, pool);
  }
  freeNameValueList(list, pool);
  ZebMemoryStats after{};
  zebMemoryStats(f->host, &after);
  if (after.blocks != before.blocks || after.bytes != before.bytes) fail("pool blocks left behind");
  return 0;
}
