// The scanner's stack of token frames: one frame per construct being parsed, recycled per parser.
// Owns: TokenFrame, pushTokenFrame, popTokenFrame, appendFrameNameChar, releaseTokenFrames. What the
// fields mean inside each construct is the scanner's and the construct handlers'.
//
// Popped frames go to the parser's own free list (XmlParser::freeTokenFrames), never to a list shared
// between parsers: parsers run on different threads without a lock, so nothing they recycle may be shared.
#pragma once

#include <cstdint>

#include "xml/engine/parser_record.h"

struct AttributeRecord;

// Zero-filled when new, cleared when reused. The name buffer is the frame's own and is freed when the
// frame is popped.
struct TokenFrame {
  TokenFrame* next;              // frame below (or, on the free list, the next free frame)
  uint32_t token;                // construct code; 0 in the base frame and a frame that waits for its token;
                                 // 131 attribute value, 132 reference, 133 character data
  uint32_t step;                 // position inside the construct
  uint32_t quote;                // quote character of the value being read; 0 = not read yet
  AttributeRecord* attribute;    // for an attribute value: the record being filled (not owned)
  uint32_t charValue;            // for a character reference: the value so far
  uint32_t* nameChars;           // for an entity reference: the name so far, as code points (owned)
  uint32_t nameCount;
  uint32_t nameCapacity;         // entries allocated
};

constexpr uint32_t FRAME_NAME_CAPACITY = 32;   // first allocation of a name buffer; it doubles when full

// Puts a frame with `token` (every other field 0) on top of parser->tokenFrames, reusing a frame of the
// free list when there is one. 0 or ZEB_NO_MEMORY.
inline uint32_t pushTokenFrame(XmlParser* parser, uint32_t token) noexcept;

// Unlinks the top frame, frees its name buffer and keeps the frame on the free list. 0 also with no frame;
// the pool's status when the name buffer cannot be released (the frame is popped all the same).
inline uint32_t popTokenFrame(XmlParser* parser) noexcept;

// The cases of the two above that reach the pool: a frame made anew, a frame that holds a name buffer.
uint32_t pushNewTokenFrame(XmlParser* parser, uint32_t token) noexcept;
uint32_t popNamedTokenFrame(XmlParser* parser) noexcept;

// Appends a code point to the frame's name buffer, allocating FRAME_NAME_CAPACITY entries first and
// doubling after. 0, ZEB_NO_MEMORY, or the pool's status; on failure the name is unchanged.
uint32_t appendFrameNameChar(XmlParser* parser, TokenFrame* frame, uint32_t ch) noexcept;

// Pops every frame and returns every frame of the free list to the pool, for the parser's destruction.
// Returns the first failure; everything is released regardless.
uint32_t releaseTokenFrames(XmlParser* parser) noexcept;

// Every construct pushes and pops a frame: the recycled case stays in line.
inline uint32_t pushTokenFrame(XmlParser* parser, uint32_t token) noexcept {
  TokenFrame* frame = parser->freeTokenFrames;
  if (frame == nullptr) return pushNewTokenFrame(parser, token);
  parser->freeTokenFrames = frame->next;
  *frame = TokenFrame{};
  frame->token = token;
  frame->next = parser->tokenFrames;
  parser->tokenFrames = frame;
  return 0;
}

inline uint32_t popTokenFrame(XmlParser* parser) noexcept {
  TokenFrame* frame = parser->tokenFrames;
  if (frame == nullptr) return 0;
  if (frame->nameChars != nullptr) return popNamedTokenFrame(parser);
  parser->tokenFrames = frame->next;
  frame->next = parser->freeTokenFrames;
  parser->freeTokenFrames = frame;
  return 0;
}
