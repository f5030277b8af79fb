// Test support: feeding a parser's input piece by piece. The ways a document is cut into chunks (splitsOf), how
// a cut reads in a message (describe), and Feeder, which hands the pieces to feedChunk as they are needed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/utf8.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/tokenizer.h"
#include "xml/input/input_state.h"
#include "xml/input/reader.h"
#include "zeb/status.h"

// Piece sizes of a split of n bytes.
using Split = std::vector<size_t>;

// Whole; pieces of 1, 2, 3 and 5 bytes; every cut in two; and for inputs of at most `threeCutsUpTo` bytes every
// cut in three (detection holds bytes back across two chunk ends).
inline std::vector<Split> splitsOf(size_t n, size_t threeCutsUpTo = 12) {
  std::vector<Split> out;
  out.push_back({n});
  for (size_t size : {1, 2, 3, 5}) {
    if (size >= n) continue;
    Split s;
    for (size_t at = 0; at < n; at += size) s.push_back(std::min(size, n - at));
    out.push_back(s);
  }
  for (size_t k = 1; k < n; ++k) out.push_back({k, n - k});
  if (n <= threeCutsUpTo) {
    for (size_t i = 1; i < n; ++i) {
      for (size_t j = i + 1; j < n; ++j) out.push_back({i, j - i, n - j});
    }
  }
  return out;
}

inline std::string describe(const Split& split) {
  std::string out;
  for (size_t s : split) out += (out.empty() ? "" : "+") + std::to_string(s);
  return out;
}

// Hands `input` to the parser's current input in the pieces of `split`, the last one final. Each piece is a heap
// copy freed once the next is fed, so state that kept a pointer into an old chunk shows under the address
// sanitizer. With `emptyBetween` an empty chunk precedes every piece.
class Feeder {
 public:
  Feeder(XmlParser* p, std::string_view input, const Split& split, bool emptyBetween = false) : p_(p) {
    size_t at = 0;
    for (size_t size : split) {
      if (emptyBetween) pieces_.emplace_back();
      pieces_.emplace_back(input.substr(at, size));
      at += size;
    }
  }

  // Feeds the next piece; false when none is left or the feed failed.
  bool more() {
    if (next_ == pieces_.size()) return false;
    const std::string& piece = pieces_[next_++];
    chunk_ = std::make_unique<uint8_t[]>(piece.size() + 1);
    std::memcpy(chunk_.get(), piece.data(), piece.size());
    uint32_t status = feedChunk(p_, piece.empty() ? nullptr : chunk_.get(), static_cast<uint32_t>(piece.size()),
                                next_ == pieces_.size() ? 1 : 0);
    EXPECT_EQ(status, 0u) << "feedChunk";
    return status == 0;
  }

  // nextToken, feeding pieces while it answers end of data.
  uint32_t token(uint32_t* token) {
    for (;;) {
      uint32_t status = nextToken(p_, token);
      if (!isEndOfData(status) || !more()) return status;
    }
  }

  // nextChar, feeding pieces while it answers end of data.
  uint32_t character(uint32_t* ch) {
    for (;;) {
      uint32_t charClass = 0;
      uint32_t status = p_->input->nextChar(p_, ch, &charClass);
      if (!isEndOfData(status) || !more()) return status;
    }
  }

  // Every character left, as UTF-8, up to the end or the first failing read.
  std::string rest() {
    std::string out;
    uint32_t ch = 0;
    while (character(&ch) == 0) out += utf8(ch);
    return out;
  }

 private:
  XmlParser* p_;
  std::vector<std::string> pieces_;
  size_t next_ = 0;
  std::unique_ptr<uint8_t[]> chunk_;
};
