// The token-frame stack and the parser's own free list of frames.
// Owns: pushNewTokenFrame, popNamedTokenFrame (the cases of pushTokenFrame and popTokenFrame that reach the
// pool), appendFrameNameChar, releaseTokenFrames.
#include "xml/engine/token_frame.h"

#include "common/shared_state.h"
#include "frame/grow.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"

namespace {

// Clears the three name fields even when the release fails, so the frame never reaches the free
// list pointing at a buffer already handed back.
uint32_t releaseNameBuffer(MemoryPool* pool, TokenFrame* frame) noexcept {
  uint32_t status = 0;
  if (frame->nameChars != nullptr) {
    // The size comes from the capacity, not the count: a 5-character name in a first buffer of 32
    // entries gives back 128 bytes.
    status = pool->release(pool, frame->nameChars, frame->nameCapacity * static_cast<uint32_t>(sizeof(uint32_t)), 0);
  }
  frame->nameChars = nullptr;
  frame->nameCount = 0;
  frame->nameCapacity = 0;
  return status;
}

}  // namespace

uint32_t pushNewTokenFrame(XmlParser* parser, uint32_t token) noexcept {
  MemoryPool* pool = parser->shared->pool;
  auto* frame = static_cast<TokenFrame*>(pool->allocate(pool, sizeof(TokenFrame), POOL_ZERO));
  if (frame == nullptr) return ZEB_NO_MEMORY;
  frame->token = token;
  frame->next = parser->tokenFrames;
  parser->tokenFrames = frame;
  return 0;
}

// Needs a frame on the stack: popTokenFrame tests for an empty one before it calls here.
uint32_t popNamedTokenFrame(XmlParser* parser) noexcept {
  TokenFrame* frame = parser->tokenFrames;
  parser->tokenFrames = frame->next;
  uint32_t status = releaseNameBuffer(parser->shared->pool, frame);
  frame->next = parser->freeTokenFrames;
  parser->freeTokenFrames = frame;
  return status;
}

uint32_t appendFrameNameChar(XmlParser* parser, TokenFrame* frame, uint32_t ch) noexcept {
  // The sum is made in 64 bits so that a full 32-bit count cannot wrap to 0. Growth may replace
  // nameChars, so the store below reads the pointer afterwards.
  uint32_t status = growArray(pxmlHost(), parser->shared->pool, &frame->nameChars, &frame->nameCapacity,
                              uint64_t{frame->nameCount} + 1, FRAME_NAME_CAPACITY);
  if (status != 0) return status;
  frame->nameChars[frame->nameCount++] = ch;
  return 0;
}

// The stack is emptied first because popping moves its frames to the free list, which the second
// loop then drains.
uint32_t releaseTokenFrames(XmlParser* parser) noexcept {
  uint32_t first = 0;
  while (parser->tokenFrames != nullptr) {
    uint32_t status = popTokenFrame(parser);
    if (status != 0 && first == 0) first = status;
  }
  MemoryPool* pool = parser->shared->pool;
  while (parser->freeTokenFrames != nullptr) {
    TokenFrame* frame = parser->freeTokenFrames;
    // The link is read before the release, after which the frame's memory is no longer the
    // parser's.
    parser->freeTokenFrames = frame->next;
    uint32_t status = pool->release(pool, frame, sizeof(TokenFrame), 0);
    if (status != 0 && first == 0) first = status;
  }
  return first;
}
