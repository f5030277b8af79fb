// The input stack of a parser: pushInput and popInput.
// Owns: the allocation and release of InputState records and the buffers they own.
#include "xml/input/input_state.h"

#include "common/shared_state.h"
#include "xml/engine/parser_record.h"

namespace {

// Skips a null block, so buffers that were never allocated can be passed. Only the first nonzero
// status stays in firstFailure, which must start at 0.
void releaseBlock(MemoryPool* pool, void* block, uint64_t size, uint32_t* firstFailure) noexcept {
  if (block == nullptr) return;
  uint32_t status = pool->release(pool, block, static_cast<uint32_t>(size), 0);
  if (status != 0 && *firstFailure == 0) *firstFailure = status;
}

}  // namespace

uint32_t pushInput(XmlParser* parser) noexcept {
  MemoryPool* pool = parser->shared->pool;
  // The zero fill leaves both encoding names null, which popInput then skips, and nextChar null
  // until selectReader.
  auto* s = static_cast<InputState*>(pool->allocate(pool, sizeof(InputState), POOL_ZERO));
  if (s == nullptr) return ZEB_NO_MEMORY;
  s->keywordChars =
      static_cast<uint32_t*>(pool->allocate(pool, INPUT_KEYWORD_CAPACITY * sizeof(uint32_t), POOL_ZERO));
  // Needs no zero fill: entries are read only below pushbackCount, which starts at 0.
  s->pushback = static_cast<uint32_t*>(pool->allocate(pool, INPUT_PUSHBACK_CAPACITY * sizeof(uint32_t), 0));
  // Either pointer may be null here; the parser's stack is still untouched.
  if (s->keywordChars == nullptr || s->pushback == nullptr) {
    uint32_t ignored = 0;
    releaseBlock(pool, s->keywordChars, INPUT_KEYWORD_CAPACITY * sizeof(uint32_t), &ignored);
    releaseBlock(pool, s->pushback, INPUT_PUSHBACK_CAPACITY * sizeof(uint32_t), &ignored);
    releaseBlock(pool, s, sizeof(InputState), &ignored);
    return ZEB_NO_MEMORY;
  }
  s->keywordCapacity = INPUT_KEYWORD_CAPACITY;
  s->pushbackCapacity = INPUT_PUSHBACK_CAPACITY;
  s->trieState = TRIE_ROOT;
  s->line = 1;
  s->column = 1;
  s->previous = parser->input;
  // The document's own input has none below, so its appendChar stays null until selectAppendChar.
  if (s->previous != nullptr) s->appendChar = s->previous->appendChar;
  parser->input = s;
  return 0;
}

uint32_t popInput(XmlParser* parser) noexcept {
  InputState* s = parser->input;
  if (s == nullptr) return 0;
  // Unlinked first, so parser->input never points at freed memory, even when a release fails.
  parser->input = s->previous;
  MemoryPool* pool = parser->shared->pool;
  uint32_t status = 0;
  releaseBlock(pool, s->declaredEncoding, s->declaredEncodingLength, &status);
  releaseBlock(pool, s->encodingName, s->encodingNameLength, &status);
  releaseBlock(pool, s->keywordChars, uint64_t{s->keywordCapacity} * sizeof(uint32_t), &status);
  // pushBackChar may have grown the stack, so the current capacity counts: 100 entries give 400
  // bytes.
  releaseBlock(pool, s->pushback, uint64_t{s->pushbackCapacity} * sizeof(uint32_t), &status);
  // Last, because the releases above read their pointers and sizes from it.
  releaseBlock(pool, s, sizeof(InputState), &status);
  return status;
}
