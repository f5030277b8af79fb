// The digits of a number (0/295 integer digits, 0/292 fraction digits) and the reading of one (0/305).
// Owns: the shortest round-trip fraction rule and the number syntax of 0/305; sessionAscii, the ASCII
// form of session texts the format services share. Integer texts (0/320) are numbers.cpp's.
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/convert.h"
#include "host/number_text.h"

namespace zebhost {

namespace {

// Asked on every number written: the answer for the last encoding asked about is kept (the encoding number
// in the high half, the answer in bit 0, bit 1 set once filled), since the registry search costs more than
// writing the digits. The answer depends on the encoding alone, so any thread may fill it.
std::atomic<uint64_t> lastAsciiAnswer{0};

bool asciiCompatible(ZebHost* host) {
  const uint32_t encoding = host->sessionEncoding;
  const uint64_t kept = lastAsciiAnswer.load(std::memory_order_relaxed);
  if ((kept & 2) != 0 && (kept >> 32) == encoding) return (kept & 1) != 0;
  const EncodingInfo* info = encodingInfoOf(encoding);
  const bool ascii = info == nullptr || info->family == ENC_FAMILY_UTF8 || info->family == ENC_FAMILY_ASCII_PAGE;
  lastAsciiAnswer.store(uint64_t{encoding} << 32 | 2 | (ascii ? 1 : 0), std::memory_order_relaxed);
  return ascii;
}

// Writes `count` ASCII digits as session text into `buffer`; false when they do not fit or convert. In a
// session that writes ASCII as ASCII they are copied as they are.
bool writeSessionDigits(ZebHost* host, const char* ascii, uint32_t count, char* buffer, uint32_t capacity) {
  if (host == nullptr || asciiCompatible(host)) {
    if (count > capacity) return false;
    if (count > 0) std::memcpy(buffer, ascii, count);
    return true;
  }
  std::string out;
  if (utf8ToSessionText(host, std::string(ascii, count), &out) != 0) return false;
  if (out.size() > capacity) return false;
  if (!out.empty()) std::memcpy(buffer, out.data(), out.size());
  return true;
}

// 0/295 (value, buffer, capacity) -> the count of integer digits
uint32_t integerDigits(HostRecord*, uint32_t, uint32_t, double value, char* buffer, uint32_t capacity) {
  char digits[NUMBER_DIGITS_CAPACITY];
  const uint32_t count = integerDigitsInto(value, digits);
  if (count > 0 && buffer != nullptr) (void)writeSessionDigits(currentHost(), digits, count, buffer, capacity);
  return count;
}

// 0/292 (value, most digits, buffer, capacity, count out)
uint32_t fractionDigits(HostRecord*, uint32_t, uint32_t, double value, uint32_t mostDigits, char* buffer,
                        uint32_t capacity, uint32_t* countOut) {
  if (countOut == nullptr || (buffer == nullptr && capacity > 0)) return ZEB_BAD_ARGUMENT;
  *countOut = 0;
  if (!std::isfinite(value)) return ZEB_FORMAT_FAILED;
  if (capacity < mostDigits) return ZEB_TARGET_TOO_SMALL;
  char digits[FRACTION_DIGITS_CAPACITY];
  const uint32_t count = fractionDigitsInto(value, mostDigits, digits);
  if (!writeSessionDigits(currentHost(), digits, count, buffer, capacity)) return ZEB_TARGET_TOO_SMALL;
  *countOut = count;
  return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// 0/305 (request)
uint32_t readNumber(HostRecord*, uint32_t, uint32_t, const ConversionRequest* request) {
  if (request == nullptr || request->result == nullptr || (request->text == nullptr && request->textLength > 0))
    return ZEB_BAD_ARGUMENT;
  if (request->resultSize != sizeof(double)) return ZEB_BAD_ARGUMENT;
  std::string text;
  if (!sessionAscii(currentHost(), request->text, request->textLength, &text)) return ZEB_INVALID_NUMERIC;
  double value = 0;
  uint32_t status = parseDecimalNumber(text, &value);
  if (status != 0) return status;
  *request->result = value;
  return 0;
}

}  // namespace

bool sessionAscii(ZebHost* host, const char* text, uint32_t length, std::string* out) {
  out->clear();
  if (length == 0) return true;
  if (host == nullptr || asciiCompatible(host)) {
    out->assign(text, length);
    return true;
  }
  return sessionTextToUtf8(host, text, length, out) == 0;
}

bool sessionWritesAscii(ZebHost* host) { return host == nullptr || asciiCompatible(host); }

uint32_t integerDigitsInto(double value, char* out) {
  if (!std::isfinite(value)) return 0;
  const double whole = std::trunc(std::fabs(value));
  if (whole < 18446744073709551616.0) {   // 2^64: the integer part converts exactly
    auto integer = static_cast<uint64_t>(whole);
    char reversed[20];
    uint32_t count = 0;
    do {
      reversed[count++] = static_cast<char>('0' + integer % 10);
      integer /= 10;
    } while (integer != 0);
    for (uint32_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
    return count;
  }
  // Exactly the integer part: %.0f of an integral double prints all its digits without rounding.
  int n = std::snprintf(out, NUMBER_DIGITS_CAPACITY, "%.0f", whole);
  return n > 0 && static_cast<uint32_t>(n) < NUMBER_DIGITS_CAPACITY ? static_cast<uint32_t>(n) : 0;
}

uint32_t fractionDigitsInto(double value, uint32_t mostDigits, char* out) {
  double magnitude = std::fabs(value);
  // From 2^53 on every double is an integer; below it the integer part of the shortest form is exact.
  if (!std::isfinite(magnitude) || magnitude >= 9007199254740992.0 || magnitude == std::trunc(magnitude)) return 0;
  // A normal magnitude is M / 2^s with a 53-bit M; its fraction F / 2^s is odd / 2^d for d = s - (trailing
  // zeros of F), whose exact decimal has d digits, the last a 5. When 2^-s, the spacing of doubles here, is
  // below 10^-d, no other decimal of d digits or fewer lies within half of it: those digits are then the
  // shortest that read back, and they are odd * 5^d.
  const uint64_t bits = std::bit_cast<uint64_t>(magnitude);
  const auto biased = static_cast<int32_t>(bits >> 52);
  const int32_t shift = 1075 - biased;   // s
  if (biased != 0 && shift > 0 && shift < 64) {
    const uint64_t significand = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);   // M
    const uint64_t fraction = significand & ((uint64_t{1} << shift) - 1);
    const int32_t zeros = std::countr_zero(fraction);
    const auto digits = static_cast<uint32_t>(shift - zeros);
    if (digits <= mostDigits && digits <= 16 && 100 * shift > 333 * static_cast<int32_t>(digits)) {
      uint64_t decimal = fraction >> zeros;
      for (uint32_t k = 0; k < digits; ++k) decimal *= 5;
      for (uint32_t k = digits; k-- > 0;) {
        out[k] = static_cast<char>('0' + decimal % 10);
        decimal /= 10;
      }
      return digits;
    }
  }
  char buffer[FRACTION_DIGITS_CAPACITY + 32];
  // The shortest fixed form that reads back as the value; its integer part is trunc(value), because no
  // other double lies between the value and the integers around it.
  auto written = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed);
  const char* dot = static_cast<const char*>(std::memchr(buffer, '.', static_cast<size_t>(written.ptr - buffer)));
  const char* digits = dot != nullptr ? dot + 1 : written.ptr;
  size_t count = static_cast<size_t>(written.ptr - digits);
  if (count > mostDigits) {
    // No form of that many digits reads back the same: the value rounded to them.
    written = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed,
                            static_cast<int>(mostDigits));
    dot = static_cast<const char*>(std::memchr(buffer, '.', static_cast<size_t>(written.ptr - buffer)));
    digits = dot != nullptr ? dot + 1 : written.ptr;
    count = static_cast<size_t>(written.ptr - digits);
    // A rounding that carried into the integer part leaves only zeros here; they are dropped below.
  }
  while (count > 0 && digits[count - 1] == '0') --count;
  if (count > 0) std::memcpy(out, digits, count);
  return static_cast<uint32_t>(count);
}

uint32_t parseDecimalNumber(const std::string& text, double* valueOut) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  while (n > i && text[n - 1] == ' ') --n;
  std::string plain;   // sign, digits, ".", exponent: what strtod reads, without the grouping commas
  if (i < n && (text[i] == '+' || text[i] == '-')) plain += text[i++];
  size_t digits = 0, group = 0;
  bool grouped = false;
  while (i < n && (isDigit(text[i]) || text[i] == ',')) {
    if (text[i] == ',') {
      // The first group has one to three digits, every later one exactly three.
      if (group == 0 || (!grouped && group > 3) || (grouped && group != 3)) return ZEB_INVALID_NUMERIC;
      grouped = true;
      group = 0;
    } else {
      plain += text[i];
      ++digits;
      ++group;
    }
    ++i;
  }
  if (grouped && group != 3) return ZEB_INVALID_NUMERIC;
  size_t fraction = 0;
  if (i < n && text[i] == '.') {
    plain += text[i++];
    while (i < n && isDigit(text[i])) {
      plain += text[i++];
      ++fraction;
    }
  }
  if (digits + fraction == 0) return ZEB_INVALID_NUMERIC;
  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    plain += 'e';
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) plain += text[i++];
    size_t exponent = 0;
    while (i < n && isDigit(text[i])) {
      plain += text[i++];
      ++exponent;
    }
    if (exponent == 0) return ZEB_INVALID_NUMERIC;
  }
  if (i != n) return ZEB_INVALID_NUMERIC;
  double value = 0;
  auto result = std::from_chars(plain.data() + (plain[0] == '+' ? 1 : 0), plain.data() + plain.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow the same way: a value too small for a double reads as zero.
    double probe = std::strtod(plain.c_str(), nullptr);
    if (std::isinf(probe)) return ZEB_INVALID_NUMERIC;
    value = probe;
  } else if (result.ec != std::errc() || result.ptr != plain.data() + plain.size()) {
    return ZEB_INVALID_NUMERIC;
  }
  *valueOut = value;
  return 0;
}

void installNumberTextServices(ServiceTable& table) {
  table.install<0, 295>(&integerDigits);
  table.install<0, 292>(&fractionDigits);
  table.install<0, 305>(&readNumber);
}

}  // namespace zebhost
