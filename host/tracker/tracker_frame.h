// The tracker service module's frame: its descriptor traits and its entry routine.
// Owns: DtdtdModule, DtdtdFrame, dtdtdMain, startTrackerService's declaration. The exported mcn_main is in
// host/tracker/tracker_main.cpp only, so tests can link the service's objects and register dtdtdMain as a
// built-in module.
#pragma once

#include "frame/module_frame.h"
#include "zeb/tracker.h"

// The service's instance-creation routine (tracker_service.cpp): fills the anchor's nine operations.
uint32_t startTrackerService(TrackerAnchor* anchor) noexcept;

struct DtdtdModule {
  static constexpr char name[9] = "zebdtdtd";
  static constexpr uint32_t value = 0x20E3D7D1u;
  static constexpr const char* notice = "zebdtdtd: resource tracker service module. Release 8.00.";
  static constexpr auto create = &startTrackerService;
};
using DtdtdFrame = ModuleFrame<DtdtdModule>;

const ModuleImageInfo* dtdtdMain(HostRecord* host, uint32_t value) noexcept;
