// formatValue and parseValue: value kinds to text and back (declared in value_text.h).
#include "metadata/value_text.h"

#include <bit>
#include <cstring>

#include "metadata/catalogue.h"
#include "metadata/meta_lists.h"

namespace cmutl {

namespace {

// ORDER SCAN_ALPHABET: a byte at position FLOAT_POSITION or later marks a floating-point number.
constexpr char SCAN_ALPHABET[] = "0123456789-,Ee.";
// Leaves out the literal's NUL, so a zero byte in a text is rejected instead of matching the
// terminator.
constexpr uint32_t SCAN_ALPHABET_LENGTH = 15;
constexpr uint32_t FLOAT_POSITION = 12;
constexpr uint32_t DATE_FIELD_SIZE = 20;   // FORMAT_WIDTH characters and their NUL

// All three names are blank-padded to eight characters so that one length fits each. The last
// return is reached with KIND_DATETIME, as the callers let no other kind through.
const char* formatName(uint32_t kind) noexcept {
  if ((kind & KIND_DATE) != 0) return "DATE    ";
  if ((kind & KIND_TIME) != 0) return "TIME    ";
  return "DATETIME";
}

uint32_t allocateText(MemoryPool* allocator, uint32_t length, char** textOut) noexcept {
  *textOut = static_cast<char*>(allocator->allocate(allocator, length, POOL_ZERO));
  return *textOut != nullptr ? 0 : ZEB_NO_MEMORY;
}

// The number's text into `buffer`: "-" when negative, the host's integer digits ("0" when it gives none and
// no fraction digits either), and "." with the host's fraction digits when there are any.
uint32_t formatNumber(double value, char* buffer, uint32_t* lengthOut) noexcept {
  *lengthOut = 0;
  constexpr uint64_t EXPONENT = 0x7FF0000000000000ull;
  if ((std::bit_cast<uint64_t>(value) & EXPONENT) == EXPONENT) return 0;   // infinity or NaN, the missing value too
  HostRecord* host = metaHost();
  const bool negative = value < 0.0;
  // The first byte is kept free for the sign of a negative value. If the host gives no integer
  // digits and the fraction digit 5 for -0.5, the text becomes "-.5" with length 3; "0" is put in
  // only when both counts are zero.
  char* integer = buffer + (negative ? 1 : 0);
  uint32_t integerCount = hostCall<0, 295>(host, value, integer, NUMBER_DIGITS_CAPACITY);
  // A count above the capacity cannot be a number of digits written to the buffer, so it is
  // treated as none.
  if (integerCount > NUMBER_DIGITS_CAPACITY) integerCount = 0;
  // The integer call above took the signed value; the fraction call gets the magnitude.
  if (negative) value = -value;
  char fraction[FRACTION_DIGITS_MAX];
  uint32_t fractionCount = 0;
  uint32_t status = hostCall<0, 292>(host, value, FRACTION_DIGITS_MAX, fraction, FRACTION_DIGITS_MAX, &fractionCount);
  if (status != 0) return status;
  if (fractionCount > FRACTION_DIGITS_MAX) fractionCount = FRACTION_DIGITS_MAX;
  if (integerCount == 0 && fractionCount == 0) {
    integer[0] = '0';
    integerCount = 1;
  }
  if (negative) buffer[0] = '-';
  char* at = integer + integerCount;
  if (fractionCount > 0) {
    *at++ = '.';
    std::memcpy(at, fraction, fractionCount);
    at += fractionCount;
  }
  *lengthOut = static_cast<uint32_t>(at - buffer);
  return 0;
}

// Both integer kinds give the signed decimal text, without blanks or leading zeros.
void formatInteger(int32_t value, char* buffer, uint32_t* lengthOut) noexcept {
  *lengthOut = 0;
  // The missing integer gives an empty text with length 0, not its digits.
  if (value == ITEM_MISSING_INTEGER) return;
  char digits[12];
  uint32_t count = 0;
  // Widened to 64 bits first, because negating the lowest int32_t would overflow in 32 bits.
  int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  do {
    // Digits are filled in from the right. For -42, '2' goes to index 11, '4' to 10 and the sign
    // to 9, so the copy below takes three characters from index 9. The do-while makes 0 give "0".
    digits[sizeof digits - 1 - count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[sizeof digits - 1 - count++] = '-';
  std::memcpy(buffer, digits + sizeof digits - count, count);
  *lengthOut = count;
}

// Tests the bits in the same order as formatName, so that each cache slot belongs to one format
// name.
uint32_t formatIndex(uint32_t kind) noexcept { return (kind & KIND_DATE) != 0 ? 0 : (kind & KIND_TIME) != 0 ? 1 : 2; }

// The field of a date format without its leading blanks, up to the NUL that ends the FORMAT_WIDTH
// characters (a missing value is all blanks, so its text is empty).
uint32_t trimmedField(char* field) noexcept {
  // Writes one byte past the FORMAT_WIDTH characters, so the caller's field must be at least
  // FORMAT_WIDTH + 1 bytes long.
  field[FORMAT_WIDTH] = '\0';
  uint32_t start = 0;
  while (start < FORMAT_WIDTH && field[start] == ' ') ++start;
  const uint32_t length = static_cast<uint32_t>(std::strlen(field + start));
  // The ranges may overlap, hence memmove. The NUL is not moved along, so callers must go by the
  // returned length.
  std::memmove(field, field + start, length);
  return length;
}

// The host writes the value right-aligned in FORMAT_WIDTH characters; the text is that field without its
// leading blanks (a missing value is all blanks, so its text is empty and gives null).
uint32_t formatDate(double value, uint32_t kind, char** textOut, uint32_t* lengthOut, MemoryPool* allocator) noexcept {
  HostRecord* host = metaHost();
  char* field = nullptr;
  uint32_t status = allocateText(allocator, DATE_FIELD_SIZE, &field);
  if (status != 0) {
    *textOut = nullptr;
    return status;
  }
  // Starts as null so that a lookup that finds nothing can be told apart below.
  const HostFormat* format = nullptr;
  // Neither status decides: a format that cannot write the value leaves the field as the host filled it.
  (void)hostCall<30, 27>(host, host->hostContext, formatName(kind), FORMAT_NAME_LENGTH, FORMAT_OUTPUT, 0u, &format);
  if (format != nullptr) (void)hostCall<30, 8>(host, value, FORMAT_WIDTH, 0u, format, field);
  const uint32_t length = trimmedField(field);
  std::memset(field + length, ' ', DATE_FIELD_SIZE - length);
  field[length] = '\0';
  // Passed by address because the host call may change the pointer; the result is therefore taken
  // from `block`, not from `field`.
  void* block = field;
  status = hostCall<30, 34>(host, allocator, &block, DATE_FIELD_SIZE, length, 0u);
  if (status != 0) {
    // release takes the block's size, which is still the full field size here because the call
    // above failed.
    allocator->release(allocator, field, DATE_FIELD_SIZE, 0);
    *textOut = nullptr;
    return status;
  }
  *textOut = static_cast<char*>(block);
  *lengthOut = length;
  return 0;
}

// The request only borrows `text` and `result`, so both must stay alive until the host call that
// uses it returns.
ConversionRequest conversionRequest(const char* text, uint32_t length, double* result) noexcept {
  ConversionRequest request{};
  request.textLength = length;
  request.text = text;
  request.textLength2 = length;
  request.result = result;
  request.resultSize = 8;
  request.context = hostContext();
  return request;
}

}  // namespace

uint32_t formatValue(const void* value, uint32_t kind, char** textOut, uint32_t* lengthOut,
                     MemoryPool* allocator) noexcept {
  switch (kind) {
    case KIND_INTEGER:
    case KIND_LONG:
    case KIND_NUMBER:
    case KIND_DATE:
    case KIND_TIME:
    case KIND_DATETIME:
      break;
    // Any other kind returns 0 with the outputs untouched, even null ones. Callers must therefore
    // set them beforehand, as appendAsText does.
    default:
      return 0;
  }
  if (value == nullptr || textOut == nullptr || lengthOut == nullptr || allocator == nullptr) return ZEB_BAD_ARGUMENT;
  if (kind == KIND_DATE || kind == KIND_TIME || kind == KIND_DATETIME) {
    double number = 0;
    // Copied as bytes, since `value` is an untyped pointer that need not be aligned for a double.
    std::memcpy(&number, value, sizeof number);
    return formatDate(number, kind, textOut, lengthOut, allocator);
  }
  char buffer[VALUE_TEXT_CAPACITY];
  uint32_t length = 0;
  uint32_t status = formatValueText(value, kind, buffer, &length, nullptr);
  if (status != 0) return status;
  *textOut = nullptr;
  *lengthOut = 0;
  // An empty text is a success with a null pointer, so there is no block for the caller to
  // release.
  if (length == 0) return 0;
  char* text = nullptr;
  // The block has exactly `length` bytes and no NUL. The caller owns it and releases it with that
  // same length, as appendAsText does.
  status = allocateText(allocator, length, &text);
  if (status != 0) return status;
  std::memcpy(text, buffer, length);
  *textOut = text;
  *lengthOut = length;
  return 0;
}

// Writes into the caller's buffer without allocating and adds no NUL; only *lengthOut marks the
// end. `formats` may be null, and then each date or time value looks its format up again.
uint32_t formatValueText(const void* value, uint32_t kind, char* buffer, uint32_t* lengthOut,
                         FormatCache* formats) noexcept {
  *lengthOut = 0;
  if (kind == KIND_INTEGER || kind == KIND_LONG) {
    int32_t integer = 0;
    std::memcpy(&integer, value, sizeof integer);
    formatInteger(integer, buffer, lengthOut);
    return 0;
  }
  double number = 0;
  std::memcpy(&number, value, sizeof number);
  if (kind == KIND_NUMBER) return formatNumber(number, buffer, lengthOut);
  if (kind != KIND_DATE && kind != KIND_TIME && kind != KIND_DATETIME) return 0;
  HostRecord* host = metaHost();
  const HostFormat* format = nullptr;
  const uint32_t index = formatIndex(kind);
  // The flag is tested rather than the pointer, so a lookup that gave null is remembered too and
  // not repeated.
  if (formats != nullptr && formats->found[index]) {
    format = formats->format[index];
  } else {
    (void)hostCall<30, 27>(host, host->hostContext, formatName(kind), FORMAT_NAME_LENGTH, FORMAT_OUTPUT, 0u, &format);
    if (formats != nullptr) {
      formats->format[index] = format;
      formats->found[index] = true;
    }
  }
  // Zeroed so that the text comes out empty when there is no format to write the field.
  char field[DATE_FIELD_SIZE] = {};
  if (format != nullptr) (void)hostCall<30, 8>(host, number, FORMAT_WIDTH, 0u, format, field);
  const uint32_t length = trimmedField(field);
  std::memcpy(buffer, field, length);
  *lengthOut = length;
  return 0;
}

uint32_t parseValue(const char* text, uint32_t length, void* value, uint32_t* kind) noexcept {
  if (value == nullptr || kind == nullptr || (text == nullptr && length > 0)) return ZEB_BAD_ARGUMENT;
  // Kind 0 asks for the kind to be found from the characters, and the choice is stored back for
  // the caller. "1,234" stays KIND_LONG, while "1.5" and "1E3" become KIND_NUMBER; an empty text
  // counts as KIND_LONG.
  if (*kind == 0) {
    *kind = KIND_LONG;
    for (uint32_t i = 0; i < length; ++i) {
      const void* at = std::memchr(SCAN_ALPHABET, text[i], SCAN_ALPHABET_LENGTH);
      if (at == nullptr) {
        MessageArg piece = textArg(text, length);
        return reportTexts(META_NUMBER_CHARACTER, &piece, 1);
      }
      // The kind only ever changes from long to number, so one such character anywhere decides it.
      // The loop still runs on to check the remaining characters.
      if (static_cast<uint32_t>(static_cast<const char*>(at) - SCAN_ALPHABET) >= FLOAT_POSITION) *kind = KIND_NUMBER;
    }
  }
  HostRecord* host = metaHost();
  switch (*kind) {
    case KIND_SHORT:
    case KIND_INTEGER:
    case KIND_LONG: {
      uint32_t scratch = 0;
      int32_t integer = 0;
      uint32_t status = hostCall<0, 320>(host, text, length, INTEGER_READ_GROUPED, &scratch, &integer);
      // The integer kinds store a value whatever the status, so the status must be tested before
      // `value` is used. KIND_SHORT writes two bytes, the others four.
      if (*kind == KIND_SHORT) {
        auto half = static_cast<int16_t>(integer);
        std::memcpy(value, &half, sizeof half);
      } else {
        std::memcpy(value, &integer, sizeof integer);
      }
      return status;
    }
    case KIND_NUMBER: {
      double number = 0;
      ConversionRequest request = conversionRequest(text, length, &number);
      uint32_t status = hostCall<0, 305>(host, &request);
      // Unlike the integer kinds, a failed conversion leaves `value` as it was.
      if (status == 0) std::memcpy(value, &number, sizeof number);
      return status;
    }
    case KIND_DATE:
    case KIND_TIME:
    case KIND_DATETIME: {
      const HostFormat* informat = nullptr;
      (void)hostCall<30, 27>(host, host->hostContext, formatName(*kind), FORMAT_NAME_LENGTH, FORMAT_INPUT, 0u,
                             &informat);
      double number = 0;
      ConversionRequest request = conversionRequest(text, length, &number);
      // A format that was not found and a text it cannot read give the same status, and neither
      // touches `value`.
      if (informat == nullptr || hostCall<30, 20>(host, informat, &request) != 0) return META_NOT_CARRIED;
      std::memcpy(value, &number, sizeof number);
      return 0;
    }
    default: {
      MessageArg piece = textArg(text, length);
      return reportTexts(META_KIND_NOT_PARSED, &piece, 1);
    }
  }
}

}  // namespace cmutl
