// The ID table of a tracker: IDs that name values, handed out from a chain of 256-slot blocks.
// Owns: createIdTable, allocateId, lookupId, releaseId. The parser module creates a tracker's table and
// both it and the tracker service (host/tracker/) allocate from it; a module never calls into another
// module's code, so each compiles common/id_table.cpp into its own namespace (named by the compile
// definition ZEB_COPY: pxml in the parser module, dtdtd in the service). The block layout is in
// include/zeb/tracker.h; the blocks come from the pool given at creation (the tracker's own) through the
// pool's own operations, never through the host.
#pragma once

#include <cstdint>

#include "zeb/tracker.h"

// createIdTable (pool, shift, out first block): creates the first block (number 1) and the chain's index
// with the given shift; ZEB_NO_MEMORY when the shift is above 11 or memory is short (nothing is left
// allocated then).
using CreateIdTableFn = uint32_t(MemoryPool* pool, uint32_t shift, IdTableBlock** firstOut) noexcept;
// allocateId (first block, value, out ID): gives `value` an ID from the lowest-numbered block with a free
// slot, chaining a new block when all are full. ZEB_NO_MEMORY when the chain is at its block-number limit or
// memory is short (*id untouched then).
using AllocateIdFn = uint32_t(IdTableBlock* first, uintptr_t value, uint32_t* id) noexcept;
// lookupId (first block, ID): the value the ID names, or 0 when it names none (never given, released, or
// stale: its slot was reused).
using LookupIdFn = uintptr_t(const IdTableBlock* first, uint32_t id) noexcept;
// releaseId (first block, ID): frees the ID's slot when the ID still names it: the slot goes to the head of
// its block's free list and its next use gets the reuse counter + 1 (wrapping at 4096). A stale or unknown
// ID changes nothing.
using ReleaseIdFn = void(IdTableBlock* first, uint32_t id) noexcept;

// One copy per module; code inside a module calls its own copy unqualified, code outside names the copy.
namespace pxml {
CreateIdTableFn createIdTable;
AllocateIdFn allocateId;
LookupIdFn lookupId;
ReleaseIdFn releaseId;
}  // namespace pxml
namespace dtdtd {
CreateIdTableFn createIdTable;
AllocateIdFn allocateId;
LookupIdFn lookupId;
ReleaseIdFn releaseId;
}  // namespace dtdtd
#if defined(ZEB_COPY)
using ZEB_COPY::allocateId;
using ZEB_COPY::createIdTable;
using ZEB_COPY::lookupId;
using ZEB_COPY::releaseId;
#endif
