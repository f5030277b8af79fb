// Value text conversion: formatValue (entry 8) and parseValue (entry 9), by the catalogue's value kinds.
// Owns: both entries. Numbers go through the host's number services (0/295, 0/292, 0/305, 0/320), dates
// and times through its named formats (vector 30); the kinds are catalogue.h's KIND_*.
#pragma once

#include <cstdint>

#include "zeb/host.h"

namespace cmutl {

// The text of the value at `value` (a 32-bit integer for KIND_INTEGER and KIND_LONG, an 8-byte number for
// KIND_NUMBER .. KIND_DATETIME), from `allocator` (POOL_ZERO), not NUL-terminated, released by the caller
// through the same allocator with its length. A missing value (0x7FFFFFFE, a non-finite number, the host's
// missing value) gives null and 0. Other kinds: 0 with both outputs untouched. ZEB_NO_MEMORY with a null
// text; a status of the host's fraction digits; ZEB_BAD_ARGUMENT for a missing argument.
uint32_t formatValue(const void* value, uint32_t kind, char** textOut, uint32_t* lengthOut,
                     MemoryPool* allocator) noexcept;

// The DATE, TIME and DATETIME output formats of a run of formatValueText calls, each found by name on its
// first use and kept for the rest of the run. Zero-initialised before the first call.
struct FormatCache {
  const HostFormat* format[3];
  bool found[3];
};

// The most bytes formatValueText writes: a sign, the integer digits, the full stop and the fraction digits.
constexpr uint32_t VALUE_TEXT_CAPACITY = 1 + NUMBER_DIGITS_CAPACITY + 1 + FRACTION_DIGITS_MAX;

// The text formatValue gives for the value, written into `buffer` (VALUE_TEXT_CAPACITY bytes) instead of an
// allocated block, so that a writer formats value after value without an allocation: *lengthOut is 0 for a
// missing value and for a kind that has no text. The host's services are called as formatValue calls them,
// except that each date format is looked up once per cache. A status of the host's fraction digits.
uint32_t formatValueText(const void* value, uint32_t kind, char* buffer, uint32_t* lengthOut,
                         FormatCache* formats) noexcept;

// Reads `text` as *kind (0: guessed, KIND_LONG or KIND_NUMBER, and stored back) into `value` (2 bytes for
// KIND_SHORT, 4 for the other integer kinds, 8 for the rest). The number services' statuses come back
// unchanged (ZEB_INVALID_NUMERIC); an integer is stored whatever the status, a number or date only on
// success. META_NUMBER_CHARACTER when a guess meets a byte no number has, META_KIND_NOT_PARSED for a kind
// without a reading (both after the message of the text), META_NOT_CARRIED (1) for a date, time or
// date-time text the host cannot read.
uint32_t parseValue(const char* text, uint32_t length, void* value, uint32_t* kind) noexcept;

}  // namespace cmutl
