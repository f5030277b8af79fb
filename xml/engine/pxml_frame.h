// The parser module's frame: its descriptor traits and the accessor for its host record.
// Owns: PxmlFrame, pxmlMain, pxmlHost. The exported mcn_main is in xml/zebpxml_main.cpp only, so tests can
// link the module's objects and register pxmlMain as a built-in module.
#pragma once

#include "frame/module_frame.h"

uint32_t createParserFactory(struct ParserFactory** factoryOut) noexcept;

struct PxmlModule {
  static constexpr char name[9] = "zebpxml ";
  static constexpr uint32_t value = 0x2013F92Fu;
  static constexpr const char* notice = "zebpxml: streaming XML 1.0 parser module. Release 8.00.";
  static constexpr auto create = &createParserFactory;
};
using PxmlFrame = ModuleFrame<PxmlModule>;

const ModuleImageInfo* pxmlMain(HostRecord* host, uint32_t value) noexcept;
// The host record the module was entered with; null before mcn_main.
inline HostRecord* pxmlHost() noexcept { return PxmlFrame::host(); }

// The module's own load name, blank-padded (8 characters plus NUL).
constexpr char PXML_LOAD_NAME[9] = "ZEBPXML ";
