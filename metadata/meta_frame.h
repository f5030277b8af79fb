// The metadata utilities module's frame: its descriptor traits and the accessor for its host record.
#pragma once

#include "frame/module_frame.h"
#include "zeb/meta.h"

uint32_t createInstance() noexcept;

struct MetaModule {
  static constexpr char name[9] = "zebcmutl";
  static constexpr uint32_t value = 0x0051B4FDu;
  static constexpr const char* notice = "zebcmutl: metadata utilities module. Release 8.00.";
  static constexpr auto create = &createInstance;
};
using MetaFrame = ModuleFrame<MetaModule>;

const ModuleImageInfo* metaMain(HostRecord* host, uint32_t value) noexcept;
inline HostRecord* metaHost() noexcept { return MetaFrame::host(); }
