// sortNameRange, sortNames and openTempFile (declared in sort_temp.h).
#include "metadata/sort_temp.h"

#include <cstring>

#include "metadata/catalogue.h"
#include "metadata/meta_lists.h"

namespace cmutl {

namespace {

// Sorts an array of name pointers in place and opens a temporary file under a fixed file
// reference; the two jobs share no state. The sort is a quicksort that loops on one part of a
// range and keeps the other in a local array. The file is opened in three host steps whose order
// matters: the reference is assigned, its default record length is read, and the open request is
// built from that length or the caller's.
constexpr char TEMP_FILE_NAME[] = "CMTMPFIL";

int32_t compare(const char* a, const char* b) noexcept {
  return compareNames(a, static_cast<uint32_t>(std::strlen(a)), b, UINT32_MAX);
}

void swap(char** names, int32_t i, int32_t j) noexcept {
  char* held = names[i];
  names[i] = names[j];
  names[j] = held;
}

struct Range {
  int32_t first;
  int32_t last;
};

}  // namespace

uint32_t sortNameRange(char** names, int32_t first, int32_t last, uint32_t duplicateCheck,
                       int32_t* duplicateOut) noexcept {
  if (duplicateOut != nullptr) *duplicateOut = -1;
  if (names == nullptr || first < 0 || last < first) return ZEB_BAD_ARGUMENT;
  // Sorting the smaller part first keeps at most log2(2^31) ranges waiting.
  Range pending[64];
  uint32_t waiting = 0;
  pending[waiting++] = Range{first, last};
  while (waiting > 0) {
    Range range = pending[--waiting];
    while (range.first < range.last) {
      // The middle element is the pivot, moved to the end of the range.
      const int32_t middle = range.first + (range.last - range.first) / 2;
      // With the pivot parked at the end, the scan below never compares it with itself, which
      // would count as a duplicate.
      swap(names, middle, range.last);
      const char* pivot = names[range.last];
      // During the scan names[first..store-1] sort below the pivot and names[store..i-1] do not,
      // so `store` ends as the pivot's final place.
      int32_t store = range.first;
      for (int32_t i = range.first; i < range.last; ++i) {
        const int32_t order = compare(names[i], pivot);
        // Equal names stay in the same part until one of them is the pivot, so a duplicate is met
        // here at the latest. The early return leaves the array partly sorted, and the index
        // refers to that order, not the caller's original one.
        if (order == 0 && duplicateCheck != 0) {
          if (duplicateOut != nullptr) *duplicateOut = i;
          return 0;
        }
        if (order < 0) swap(names, i, store++);
      }
      swap(names, store, range.last);
      Range lower{range.first, store - 1};
      Range upper{store + 1, range.last};
      // For the range 0..9 with the pivot landing at 3, lower is 0..2 and upper 4..9, so upper
      // waits and lower is sorted next. A part may be empty (last = first - 1); the inner loop
      // then ends at once.
      const bool lowerSmaller = lower.last - lower.first < upper.last - upper.first;
      pending[waiting++] = lowerSmaller ? upper : lower;
      range = lowerSmaller ? lower : upper;
    }
  }
  return 0;
}

uint32_t sortNames(char** names, uint32_t duplicateCheck) noexcept {
  if (names == nullptr) return 0;
  int32_t duplicate = -1;
  (void)sortNameRange(names, 0, 0, duplicateCheck, &duplicate);
  return 0;
}

uint32_t openTempFile(uint32_t, uint32_t, uint32_t mode, int32_t recordLength, void** fileOut,
                      int32_t* defaultRecordLength, int32_t* recordLengthUsed) noexcept {
  if (fileOut == nullptr || defaultRecordLength == nullptr || recordLengthUsed == nullptr) return ZEB_BAD_ARGUMENT;
  HostRecord* host = metaHost();
  if (host == nullptr) return ZEB_UNSUPPORTED;
  void* context = host->hostContext;
  char reference[8];
  // Copies the eight characters without the NUL, which has no room in `reference`.
  std::memcpy(reference, TEMP_FILE_NAME, sizeof reference);
  uint32_t status = hostCall<0, 224>(host, reference, context, FILE_DEVICE_DISK, static_cast<const char*>(nullptr), 0u, 0u);
  if (status != 0) return status;
  FileInformation information{};
  status = hostCall<0, 240>(host, static_cast<FileHandle>(nullptr), static_cast<const char*>(reference), context,
                            FILE_INFO_DEFAULTS, 0u, &information);
  if (status != 0) return status;
  double own = 0;
  std::memcpy(&own, information.ownRecordLength, sizeof own);
  // Truncated toward zero; a value outside the 32-bit range (or no number) is clamped rather than undefined.
  const int32_t byDefault = !(own > -2147483648.0) ? INT32_MIN : own >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(own);
  *defaultRecordLength = byDefault;
  // With an own length of 256.9 the default is 256: a recordLength of 0 then uses 256, while 80
  // uses 80 and still reports 256 as the default.
  const int32_t used = recordLength > 0 ? recordLength : byDefault;
  *recordLengthUsed = used;
  FileOpenRequest request{};
  request.mode = mode;
  request.access = FILE_ACCESS_SEQUENTIAL;
  request.recordLength = static_cast<uint32_t>(used);
  request.format = FILE_FORMAT_STREAM;
  FileHandle handle = nullptr;
  status = hostCall<0, 250>(host, &handle, static_cast<const char*>(reference), context, &request);
  // The handle is stored only on success, whereas both record lengths are already set when the
  // open fails.
  if (status == 0) *fileOut = handle;
  return status;
}

}  // namespace cmutl
