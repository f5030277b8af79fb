// The ID table of a tracker: IDs that name values, handed out from a chain of 256-slot blocks.
// Owns: createIdTable (id_table.cpp) and allocateId, lookupId, releaseId. Those three are defined inline here
// because the tracker service (host/tracker/) compiles them into its own module: a module never calls into
// another module's code, and one definition in a header keeps both copies the same. The block layout is in
// include/zeb/tracker.h; the blocks come from the pool given at creation (the tracker's own).
#pragma once

#include <bit>
#include <cstdint>

#include "zeb/host.h"
#include "zeb/status.h"
#include "zeb/tracker.h"

// Creates the first block (number 1) and the chain's index with the given shift; 0x80000803 when the
// shift is above 11 or memory is short (nothing is left allocated then).
uint32_t createIdTable(MemoryPool* pool, uint32_t shift, IdTableBlock** firstOut) noexcept;

namespace id_table_detail {

constexpr uint32_t BLOCK_SHIFT = 20;       // bits 20..31: block number
constexpr uint32_t COUNTER_SHIFT = 8;      // bits 8..19: reuse counter
constexpr uint32_t COUNTER_MASK = 0xFFFu;
constexpr uint32_t SLOT_MASK = 0xFFu;

// The ID without the caller's top `shift` bits.
inline uint32_t bareId(uint32_t shift, uint32_t id) noexcept { return shift == 0 ? id : id & (UINT32_MAX >> shift); }

// The highest block number that still leaves the caller's `shift` bits free.
inline uint32_t blockLimit(uint32_t shift) noexcept { return (1u << (12 - shift)) - 1; }

inline void markFree(IdTableIndex* index, uint32_t number, bool hasFree) noexcept {
  uint64_t bit = uint64_t{1} << (number % 64);
  if (hasFree) {
    index->withFree[number / 64] |= bit;
  } else {
    index->withFree[number / 64] &= ~bit;
  }
}

// The lowest-numbered block with a free slot, or null when every block is full.
inline IdTableBlock* firstWithFree(const IdTableIndex* index) noexcept {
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
inline IdTableBlock* blockOf(const IdTableIndex* index, uint32_t bare) noexcept {
  uint32_t number = bare >> BLOCK_SHIFT;
  if (number == 0 || number > index->blockCount) return nullptr;
  return index->blocks[number - 1];
}

// A fresh block: every slot free with reuse counter 0, free list 0, 1, .., 255.
inline void initBlock(IdTableBlock* block, uint32_t number, uint32_t shift, MemoryPool* pool,
                      IdTableIndex* index) noexcept {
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

// Chains a new block after the last one; 0x80000803 past the block-number limit or when memory is short,
// and then the table is as it was.
inline uint32_t addBlock(IdTableBlock* first, IdTableBlock** out) noexcept {
  IdTableIndex* index = first->index;
  MemoryPool* pool = first->pool;
  uint32_t number = index->blockCount + 1;
  if (number > blockLimit(first->shift)) return ZEB_NO_MEMORY;
  auto* block = static_cast<IdTableBlock*>(pool->allocate(pool, sizeof(IdTableBlock), 0));
  if (block == nullptr) return ZEB_NO_MEMORY;
  // The directory grows geometrically: allocate the larger copy, then free the old one.
  if (index->blockCount == index->blockCapacity) {
    uint32_t capacity = index->blockCapacity * 2;
    if (capacity > ID_MAX_BLOCKS) capacity = ID_MAX_BLOCKS;
    uint64_t bytes = uint64_t{capacity} * sizeof(IdTableBlock*);
    auto* grown = static_cast<IdTableBlock**>(pool->allocate(pool, static_cast<uint32_t>(bytes), 0));
    if (grown == nullptr) {
      pool->release(pool, block, sizeof(IdTableBlock), 0);
      return ZEB_NO_MEMORY;
    }
    for (uint32_t i = 0; i < index->blockCount; ++i) grown[i] = index->blocks[i];
    if (index->blocks != index->initialBlocks) {
      pool->release(pool, index->blocks, index->blockCapacity * static_cast<uint32_t>(sizeof(IdTableBlock*)), 0);
    }
    index->blocks = grown;
    index->blockCapacity = capacity;
  }
  initBlock(block, number, first->shift, pool, index);
  index->blocks[index->blockCount - 1]->next = block;
  index->blocks[index->blockCount] = block;
  index->blockCount = number;
  markFree(index, number, true);
  *out = block;
  return 0;
}

}  // namespace id_table_detail

// Gives `value` an ID from the lowest-numbered block with a free slot, chaining a new block when all are
// full. 0x80000803 when the chain is at its block-number limit or memory is short (*id untouched then).
inline uint32_t allocateId(IdTableBlock* first, uintptr_t value, uint32_t* id) noexcept {
  using namespace id_table_detail;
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

// The value the ID names, or 0 when it names none (never given, released, or stale: its slot was reused).
inline uintptr_t lookupId(const IdTableBlock* first, uint32_t id) noexcept {
  using namespace id_table_detail;
  if (first == nullptr) return 0;
  uint32_t bare = bareId(first->shift, id);
  const IdTableBlock* block = blockOf(first->index, bare);
  // A free slot's tag is a bare counter (below 4096), never a valid ID, whose block bits are at least 1.
  if (block == nullptr || block->tags[bare & SLOT_MASK] != bare) return 0;
  return block->slots[bare & SLOT_MASK];
}

// Frees the ID's slot when the ID still names it: the slot goes to the head of its block's free list and
// its next use gets the reuse counter + 1 (wrapping at 4096). A stale or unknown ID changes nothing.
inline void releaseId(IdTableBlock* first, uint32_t id) noexcept {
  using namespace id_table_detail;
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
