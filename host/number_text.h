// Inside libzebhost: the number text rules of 0/295, 0/292 and 0/305, shared with the format services.
// Owns: nothing but these declarations; the rules are in number_format.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_internal.h"

namespace zebhost {

// A session-encoding text as ASCII (converted from an encoding that does not write ASCII as ASCII);
// false when it does not convert.
bool sessionAscii(ZebHost* host, const char* text, uint32_t length, std::string* out);
// True when the session encoding writes ASCII as ASCII, so that ASCII digits need no conversion.
bool sessionWritesAscii(ZebHost* host);
// The exact integer digits of |value| ("0" below one) as ASCII into `out` (NUMBER_DIGITS_CAPACITY bytes);
// their count, 0 when the value is not finite.
uint32_t integerDigitsInto(double value, char* out);
// The shortest fraction digits of |value| that read back the same, at most `mostDigits` (0/292), as ASCII
// into `out`, which holds the lesser of `mostDigits` and FRACTION_DIGITS_CAPACITY bytes (no double has more
// shortest fraction digits); their count.
constexpr uint32_t FRACTION_DIGITS_CAPACITY = 400;
uint32_t fractionDigitsInto(double value, uint32_t mostDigits, char* out);
// Reads the number syntax of 0/305 (blanks around, sign, "," groups, fraction, exponent).
uint32_t parseDecimalNumber(const std::string& text, double* valueOut);

}  // namespace zebhost
