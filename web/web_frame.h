// The web client module's frame: its descriptor traits and the accessor for its host record.
#pragma once

#include "frame/module_frame.h"
#include "zeb/web.h"

uint32_t createClientInstance(void* callerValue, ClientInstance** instanceOut) noexcept;

struct WebModule {
  static constexpr char name[9] = "zebhttpu";
  static constexpr uint32_t value = 0x2053C4A3u;
  static constexpr const char* notice = "zebhttpu: HTTP/1.1 and WebDAV client module. Release 8.00.";
  static constexpr auto create = &createClientInstance;
};
using WebFrame = ModuleFrame<WebModule>;

const ModuleImageInfo* webMain(HostRecord* host, uint32_t value) noexcept;
inline HostRecord* webHost() noexcept { return WebFrame::host(); }
