// The digits of a number (0/295 integer digits, 0/292 fraction digits) and the reading of one (0/305).
// Owns: the shortest round-trip fraction rule and the number syntax of 0/305; sessionAscii, the ASCII
// form of session texts the format services share. Integer texts (0/320) are numbers.cpp's.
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

bool asciiCompatible(ZebHost* host) {
  const EncodingInfo* info = encodingInfoOf(host->sessionEncoding);
  return info == nullptr || info->family == ENC_FAMILY_UTF8 || info->family == ENC_FAMILY_ASCII_PAGE;
}

// Writes ASCII digits as session text into `buffer`; false when they do not fit or convert.
bool writeSessionDigits(ZebHost* host, const std::string& ascii, char* buffer, uint32_t capacity) {
  std::string out = ascii;
  if (host != nullptr && !asciiCompatible(host) && utf8ToSessionText(host, ascii, &out) != 0) return false;
  if (out.size() > capacity) return false;
  if (!out.empty()) std::memcpy(buffer, out.data(), out.size());
  return true;
}

// 0/295 (value, buffer, capacity) -> the count of integer digits
uint32_t integerDigits(HostRecord*, uint32_t, uint32_t, double value, char* buffer, uint32_t capacity) {
  std::string digits;
  if (!integerDigitsOf(value, &digits)) return 0;
  if (buffer == nullptr || !writeSessionDigits(currentHost(), digits, buffer, capacity))
    return static_cast<uint32_t>(digits.size());
  return static_cast<uint32_t>(digits.size());
}

// 0/292 (value, most digits, buffer, capacity, count out)
uint32_t fractionDigits(HostRecord*, uint32_t, uint32_t, double value, uint32_t mostDigits, char* buffer,
                        uint32_t capacity, uint32_t* countOut) {
  if (countOut == nullptr || (buffer == nullptr && capacity > 0)) return ZEB_BAD_ARGUMENT;
  *countOut = 0;
  if (!std::isfinite(value)) return ZEB_FORMAT_FAILED;
  if (capacity < mostDigits) return ZEB_TARGET_TOO_SMALL;
  std::string digits = fractionDigitsOf(value, mostDigits);
  if (!writeSessionDigits(currentHost(), digits, buffer, capacity)) return ZEB_TARGET_TOO_SMALL;
  *countOut = static_cast<uint32_t>(digits.size());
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

bool integerDigitsOf(double value, std::string* out) {
  if (!std::isfinite(value)) return false;
  double whole = std::trunc(std::fabs(value));
  // Exactly the integer part: %.0f of an integral double prints all its digits without rounding.
  char buffer[NUMBER_DIGITS_CAPACITY];
  int n = std::snprintf(buffer, sizeof buffer, "%.0f", whole);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return false;
  out->assign(buffer, static_cast<size_t>(n));
  return true;
}

std::string fractionDigitsOf(double value, uint32_t mostDigits) {
  double magnitude = std::fabs(value);
  // From 2^53 on every double is an integer; below it the integer part of the shortest form is exact.
  if (!std::isfinite(magnitude) || magnitude >= 9007199254740992.0 || magnitude == std::trunc(magnitude))
    return std::string();
  char buffer[400];
  // The shortest fixed form that reads back as the value; its integer part is trunc(value), because no
  // other double lies between the value and the integers around it.
  auto shortest = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed);
  std::string text(buffer, shortest.ptr);
  size_t dot = text.find('.');
  std::string digits = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  if (digits.size() > mostDigits) {
    // No form of that many digits reads back the same: the value rounded to them.
    auto rounded = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed,
                                 static_cast<int>(mostDigits));
    text.assign(buffer, rounded.ptr);
    dot = text.find('.');
    digits = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    // A rounding that carried into the integer part leaves only zeros here; they are dropped below.
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits;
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
