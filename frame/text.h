// Small text routines shared by every module: comparisons of counted texts.
#pragma once

#include <cstdint>

bool textEqual(const char* a, uint32_t aLength, const char* b, uint32_t bLength) noexcept;
// ASCII letters compared without regard to case.
bool textEqualFolded(const char* a, uint32_t aLength, const char* b, uint32_t bLength) noexcept;
