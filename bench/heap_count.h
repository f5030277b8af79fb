// The heap a benchmark holds: bench/heap_count.cpp replaces malloc and its relatives for the whole program,
// so every block of ours and of the peer libraries is counted. Owns nothing else.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int64_t> heapInUse;   // bytes held now (usable sizes)
extern std::atomic<int64_t> heapPeak;    // the most held since it was last set (callers store a base into it)
