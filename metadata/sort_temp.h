// Name sorting and the scratch file: sortNames (entry 6) with the range sort behind it, openTempFile (entry 10).
// Owns sortNameRange, sortNames, openTempFile. The order is the catalogue's compareNames; the file is the
// host's (file reference services 0/224, 0/240, 0/250).
#pragma once

#include <cstdint>

namespace cmutl {

// Sorts names[first..last] (NUL-terminated texts) in ascending compareNames order, without recursion (the
// smaller part is sorted first, the larger one kept on an explicit stack of ranges, so the stack stays
// logarithmic). With `duplicateCheck` set it stops at the first name found equal to a pivot and stores that
// name's index in *duplicateOut (else -1). 0; ZEB_BAD_ARGUMENT for a missing array or an inverted range.
uint32_t sortNameRange(char** names, int32_t first, int32_t last, uint32_t duplicateCheck,
                       int32_t* duplicateOut) noexcept;

// Entry 6: the range it sorts is the first name alone (the entry is given no count), so it returns 0 and
// leaves the array as it is.
uint32_t sortNames(char** names, uint32_t duplicateCheck) noexcept;

// Entry 10: assigns the file reference "CMTMPFIL" to a new private temporary file (the two option words are
// accepted and not used: the host's file reference service takes a path there, which a 32-bit word cannot
// carry), reads the file's own record length into *defaultRecordLength, and opens the file with `mode` and
// `recordLength` (above 0) or that default, stored in *recordLengthUsed. The host's status of the first
// failing step.
uint32_t openTempFile(uint32_t option1, uint32_t option2, uint32_t mode, int32_t recordLength, void** fileOut,
                      int32_t* defaultRecordLength, int32_t* recordLengthUsed) noexcept;

}  // namespace cmutl
