// The parser-module loader, compiled into each module that parses XML through the parser module; each copy
// lives in the namespace ZEB_COPY names (see common/parser_loader.h for the contracts).
#include "common/parser_loader.h"

#include "zeb/status.h"

namespace {

constexpr uint32_t ERROR_MODE_CLEAN_UP = 1;   // 0/140 mode while a failed load is taken apart

}  // namespace

namespace ZEB_COPY {

uint32_t loadParserModule(HostRecord* host, void* parent, ModuleHandle** moduleOut,
                          ParserFactory** factoryOut) noexcept {
  if (moduleOut == nullptr || factoryOut == nullptr) return ZEB_BAD_ARGUMENT;
  *moduleOut = nullptr;
  *factoryOut = nullptr;
  ModuleHandle* module = nullptr;
  uint32_t status = hostCall<0, 85>(host, &module, PARSER_MODULE_NAME, LOAD_FLAGS, 1u, 0u, parent);
  if (status != 0) return status;
  if (module == nullptr) return ZEB_MODULE_INVALID;
  ModuleEntry entry = nullptr;
  status = hostCall<0, 81>(host, module, &entry);
  if (status == 0 && entry == nullptr) status = ZEB_MODULE_INVALID;
  ParserFactory* factory = nullptr;
  if (status == 0) status = reinterpret_cast<CreateParserFactoryFn>(entry)(&factory);
  if (status == 0 && factory == nullptr) status = ZEB_MODULE_INVALID;
  if (status != 0) {
    uint32_t previous = hostCall<0, 140>(host, ERROR_MODE_CLEAN_UP);
    if (entry != nullptr) hostCall<1, 6>(host, entry);
    hostCall<0, 78>(host, module, 0u);
    hostCall<0, 140>(host, previous);
    return status;
  }
  hostCall<1, 6>(host, entry);
  *moduleOut = module;
  *factoryOut = factory;
  return 0;
}

uint32_t unloadParserModule(HostRecord* host, ModuleHandle* module, ParserFactory* factory) noexcept {
  uint32_t status = 0;
  if (factory != nullptr) status = factory->releaseFactory(factory);
  if (module != nullptr) {
    uint32_t unloaded = hostCall<0, 78>(host, module, 0u);
    if (status == 0) status = unloaded;
  }
  return status;
}

}  // namespace ZEB_COPY
