// A tracker's ID table: creation, allocation, look-up and release of IDs (contracts in common/id_table.h).
// Compiled into the parser module and the tracker service, each copy in its module's namespace. The first
// block and the chain's index are one allocation, freed with the pool.
#include "common/id_table.h"

#include <bit>

#include "frame/grow.h"
#include "zeb/host.h"
#include "zeb/status.h"

namespace {

constexpr uint32_t BLOCK_SHIFT = 20;       // bits 20..31: block number
constexpr uint32_t COUNTER_SHIFT = 8;      // bits 8..19: reuse counter
constexpr uint32_t COUNTER_MASK = 0xFFFu;
constexpr uint32_t SLOT_MASK = 0xFFu;

struct IdTableHead {
  IdTableBlock first;
  IdTableIndex index;
};

// The ID without the caller's top `shift` bits.
uint32_t bareId(uint32_t shift, uint32_t id) noexcept { return shift == 0 ? id : id & (UINT32_MAX >> shift); }

// The highest block number that still leaves the caller's `shift` bits free.
uint32_t blockLimit(uint32_t shift) noexcept { return (1u << (12 - shift)) - 1; }

void markFree(IdTableIndex* index, uint32_t number, bool hasFree) noexcept {
  uint64_t bit = uint64_t{1} << (number % 64);
  if (hasFree) {
    index->withFree[number / 64] |= bit;
  } else {
    index->withFree[number / 64] &= ~bit;
  }
}

// The lowest-numbered block with a free slot, or null when every block is full.
IdTableBlock* firstWithFree(const IdTableIndex* index) noexcept {
  uint32_t words = index->blockCount / 64 + 1;
  for (uint32_t w = 0; w < words; ++w) {
    if (index->withFree[w] != 0) {
      uint32_t number = w * 64 + static_cast<uint32_t>(std::countr_zero(index->withFree[w]));
      return index->blocks[number - 1];
    }
  }
  return nullptr;
}

// The block named by a bare ID, or null.
IdTableBlock* blockOf(const IdTableIndex* index, uint32_t bare) noexcept {
  uint32_t number = bare >> BLOCK_SHIFT;
  if (number == 0 || number > index->blockCount) return nullptr;
  return index->blocks[number - 1];
}

// A fresh block: every slot free with reuse counter 0, free list 0, 1, .., 255.
void initBlock(IdTableBlock* block, uint32_t number, uint32_t shift, MemoryPool* pool, IdTableIndex* index) noexcept {
  block->next = nullptr;
  for (uint32_t s = 0; s < ID_BLOCK_SLOTS; ++s) {
    block->slots[s] = s + 1 < ID_BLOCK_SLOTS ? s + 1 : ID_FREE_END;
    block->tags[s] = 0;
  }
  block->blockNumber = number;
  block->firstFree = 0;
  block->shift = shift;
  block->freeCount = ID_BLOCK_SLOTS;
  block->pool = pool;
  block->index = index;
}

// Makes the directory hold one more block. It starts in the head's initialBlocks, which is never freed, so
// it moves by allocating the larger copy and then freeing the old one rather than through a resize.
uint32_t growDirectory(IdTableIndex* index, MemoryPool* pool) noexcept {
  uint32_t capacity = 0;
  uint32_t status = grownCapacity(index->blockCapacity, uint64_t{index->blockCount} + 1, index->blockCapacity,
                                  static_cast<uint32_t>(sizeof(IdTableBlock*)), &capacity, ID_MAX_BLOCKS);
  if (status != 0) return status;
  auto* grown = static_cast<IdTableBlock**>(
      pool->allocate(pool, capacity * static_cast<uint32_t>(sizeof(IdTableBlock*)), 0));
  if (grown == nullptr) return ZEB_NO_MEMORY;
  for (uint32_t i = 0; i < index->blockCount; ++i) grown[i] = index->blocks[i];
  if (index->blocks != index->initialBlocks) {
    pool->release(pool, index->blocks, index->blockCapacity * static_cast<uint32_t>(sizeof(IdTableBlock*)), 0);
  }
  index->blocks = grown;
  index->blockCapacity = capacity;
  return 0;
}

// Chains a new block after the last one; ZEB_NO_MEMORY past the block-number limit or when memory is short,
// and then the table is as it was.
uint32_t addBlock(IdTableBlock* first, IdTableBlock** out) noexcept {
  IdTableIndex* index = first->index;
  MemoryPool* pool = first->pool;
  uint32_t number = index->blockCount + 1;
  if (number > blockLimit(first->shift)) return ZEB_NO_MEMORY;
  auto* block = static_cast<IdTableBlock*>(pool->allocate(pool, sizeof(IdTableBlock), 0));
  if (block == nullptr) return ZEB_NO_MEMORY;
  if (index->blockCount == index->blockCapacity) {
    uint32_t status = growDirectory(index, pool);
    if (status != 0) {
      pool->release(pool, block, sizeof(IdTableBlock), 0);
      return status;
    }
  }
  initBlock(block, number, first->shift, pool, index);
  index->blocks[index->blockCount - 1]->next = block;
  index->blocks[index->blockCount] = block;
  index->blockCount = number;
  markFree(index, number, true);
  *out = block;
  return 0;
}

}  // namespace

namespace ZEB_COPY {

uint32_t createIdTable(MemoryPool* pool, uint32_t shift, IdTableBlock** firstOut) noexcept {
  if (pool == nullptr || firstOut == nullptr) return ZEB_BAD_ARGUMENT;
  *firstOut = nullptr;
  if (shift > ID_SHIFT_MAX) return ZEB_NO_MEMORY;
  auto* head = static_cast<IdTableHead*>(pool->allocate(pool, sizeof(IdTableHead), POOL_ZERO));
  if (head == nullptr) return ZEB_NO_MEMORY;
  IdTableIndex* index = &head->index;
  index->blocks = index->initialBlocks;
  index->blockCapacity = sizeof index->initialBlocks / sizeof index->initialBlocks[0];
  initBlock(&head->first, 1, shift, pool, index);
  index->blocks[0] = &head->first;
  index->blockCount = 1;
  markFree(index, 1, true);
  *firstOut = &head->first;
  return 0;
}

uint32_t allocateId(IdTableBlock* first, uintptr_t value, uint32_t* id) noexcept {
  if (first == nullptr || id == nullptr) return ZEB_BAD_ARGUMENT;
  IdTableBlock* block = firstWithFree(first->index);
  if (block == nullptr) {
    uint32_t status = addBlock(first, &block);
    if (status != 0) return status;
  }
  uint32_t slot = block->firstFree;
  uintptr_t link = block->slots[slot];
  block->firstFree = link == ID_FREE_END ? ID_NONE_FREE : static_cast<uint32_t>(link);
  uint32_t bare = (block->blockNumber << BLOCK_SHIFT) | (block->tags[slot] << COUNTER_SHIFT) | slot;
  block->slots[slot] = value;
  block->tags[slot] = bare;
  if (--block->freeCount == 0) markFree(block->index, block->blockNumber, false);
  *id = bare;
  return 0;
}

uintptr_t lookupId(const IdTableBlock* first, uint32_t id) noexcept {
  if (first == nullptr) return 0;
  uint32_t bare = bareId(first->shift, id);
  const IdTableBlock* block = blockOf(first->index, bare);
  // A free slot's tag is a bare counter (below 4096), never a valid ID, whose block bits are at least 1.
  if (block == nullptr || block->tags[bare & SLOT_MASK] != bare) return 0;
  return block->slots[bare & SLOT_MASK];
}

void releaseId(IdTableBlock* first, uint32_t id) noexcept {
  if (first == nullptr) return;
  uint32_t bare = bareId(first->shift, id);
  IdTableBlock* block = blockOf(first->index, bare);
  uint32_t slot = bare & SLOT_MASK;
  if (block == nullptr || block->tags[slot] != bare) return;
  block->tags[slot] = (((bare >> COUNTER_SHIFT) & COUNTER_MASK) + 1) & COUNTER_MASK;
  block->slots[slot] = block->firstFree == ID_NONE_FREE ? ID_FREE_END : block->firstFree;
  block->firstFree = slot;
  if (block->freeCount++ == 0) markFree(block->index, block->blockNumber, true);
}

}  // namespace ZEB_COPY
