// Creation of a tracker's ID table (the parser module creates it; both modules then allocate from it).
// Owns: createIdTable. The first block and the chain's index are one allocation, freed with the pool.
#include "xml/input/id_table.h"

namespace {

struct IdTableHead {
  IdTableBlock first;
  IdTableIndex index;
};

}  // namespace

uint32_t createIdTable(MemoryPool* pool, uint32_t shift, IdTableBlock** firstOut) noexcept {
  if (pool == nullptr || firstOut == nullptr) return ZEB_BAD_ARGUMENT;
  *firstOut = nullptr;
  if (shift > ID_SHIFT_MAX) return ZEB_NO_MEMORY;
  auto* head = static_cast<IdTableHead*>(pool->allocate(pool, sizeof(IdTableHead), POOL_ZERO));
  if (head == nullptr) return ZEB_NO_MEMORY;
  IdTableIndex* index = &head->index;
  index->blocks = index->initialBlocks;
  index->blockCapacity = sizeof index->initialBlocks / sizeof index->initialBlocks[0];
  id_table_detail::initBlock(&head->first, 1, shift, pool, index);
  index->blocks[0] = &head->first;
  index->blockCount = 1;
  id_table_detail::markFree(index, 1, true);
  *firstOut = &head->first;
  return 0;
}
