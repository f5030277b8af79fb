// The parser module's side of resource trackers: creating and destroying trackers and their callbacks.
// Owns: dtdTrakCreate, dtdTrakSetCallback, dtdTrakInstallCallback, dtdTrakDestroy, and on first use the
// module's TrackerAnchor with the loaded tracker service (zebdtdtd) and its tracker registry. The records
// themselves are the service's business (host/tracker/); callers reach it through tracker->ops.
#pragma once

#include <cstdint>

#include "zeb/tracker.h"

// The service's load name, blank-padded to 8 characters.
constexpr char TRACKER_SERVICE_NAME[9] = "ZEBDTDTD";

// Creates a tracker in a pool of its own, registered in the module's tracker registry. The first call of the
// module also makes the anchor and loads the service, which then stay for the host's life. Results: 0;
// ZEB_UNSUPPORTED for a non-zero `reserved`; ZEB_NO_MEMORY for a shift above 11, out of memory or a failed
// registration; the host's or the service entry's status when the service cannot be started. On failure
// *out is null and nothing of the call is left: no pool, no anchor, no load of the service.
// Not safe against a concurrent first call in the same module: callers hold the module's anchor lock.
uint32_t dtdTrakCreate(uint32_t flags, uint32_t reserved, uint32_t shift, uint32_t typeCount, uint32_t ownerTypeCount,
                       Tracker** out) noexcept;

// Sets the release callback of a resource type (below typeCount) and returns the previous one. Null when
// there was none, and also when the callback array could not be allocated (use dtdTrakInstallCallback to
// tell the two apart). Callbacks are set while the tracker is being set up, before other threads use it.
TrackerCallback dtdTrakSetCallback(Tracker* tracker, uint32_t type, TrackerCallback callback) noexcept;

// As dtdTrakSetCallback, with a status: 0, ZEB_NO_MEMORY when the callback array could not be allocated,
// ZEB_BAD_ARGUMENT for a type out of range.
uint32_t dtdTrakInstallCallback(Tracker* tracker, uint32_t type, TrackerCallback callback) noexcept;

// Releases every remaining record through its type's callback, removes the tracker from the registry and
// destroys its pool (the tracker and all its tables with it). Null is ignored.
void dtdTrakDestroy(Tracker* tracker) noexcept;
