// The named formats and informats of vector 30 (DATE, TIME, DATETIME: ISO 8601 texts of 1970-based values)
// and the resizing of a block through any allocator (30/34).
// Owns: HostFormat, the calendar arithmetic and the ISO forms. The numbers' own digits are
// number_format.cpp's.
#include <cmath>
#include <cstring>
#include <string>

#include "host/number_text.h"
#include "zeb/items.h"

struct HostFormat {
  char name[FORMAT_NAME_LENGTH];   // blank-padded
  uint32_t type;                   // FORMAT_OUTPUT or FORMAT_INPUT
  uint32_t kind;                   // zebhost::FormatKind
};

namespace zebhost {

namespace {

enum FormatKind : uint32_t { FORMAT_DATE = 1, FORMAT_TIME = 2, FORMAT_DATETIME = 3 };

constexpr HostFormat formats[] = {
    {{'D', 'A', 'T', 'E', ' ', ' ', ' ', ' '}, FORMAT_OUTPUT, FORMAT_DATE},
    {{'D', 'A', 'T', 'E', ' ', ' ', ' ', ' '}, FORMAT_INPUT, FORMAT_DATE},
    {{'T', 'I', 'M', 'E', ' ', ' ', ' ', ' '}, FORMAT_OUTPUT, FORMAT_TIME},
    {{'T', 'I', 'M', 'E', ' ', ' ', ' ', ' '}, FORMAT_INPUT, FORMAT_TIME},
    {{'D', 'A', 'T', 'E', 'T', 'I', 'M', 'E'}, FORMAT_OUTPUT, FORMAT_DATETIME},
    {{'D', 'A', 'T', 'E', 'T', 'I', 'M', 'E'}, FORMAT_INPUT, FORMAT_DATETIME},
};

constexpr int64_t SECONDS_PER_DAY = 86400;
// Days of 0000-01-01 and 9999-12-31 counted from 1970-01-01: the years the four-digit form can write.
constexpr int64_t FIRST_DAY = -719528;
constexpr int64_t LAST_DAY = 2932896;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// The proleptic Gregorian calendar by eras of 400 years (146097 days each).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

bool leapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// Writes the decimal digits of `value` (>= 0), at least `least` of them with leading zeros; the end.
char* writeDigits(char* out, int64_t value, uint32_t least) {
  char reversed[20];
  uint32_t count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count < least) reversed[count++] = '0';
  while (count > 0) *out++ = reversed[--count];
  return out;
}

// Two digits of a value below 100.
char* writeTwoDigits(char* out, unsigned value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

char* writeDate(char* out, int64_t day) {   // yyyy-mm-dd; the day lies in the four-digit years
  int64_t y = 0;
  unsigned m = 0, d = 0;
  civilFromDays(day, &y, &m, &d);
  out = writeDigits(out, y, 4);
  *out++ = '-';
  out = writeTwoDigits(out, m);
  *out++ = '-';
  return writeTwoDigits(out, d);
}

char* writeClock(char* out, int64_t seconds) {   // seconds >= 0; hours may pass 23
  const int64_t hours = seconds / 3600;
  out = hours < 100 ? writeTwoDigits(out, static_cast<unsigned>(hours)) : writeDigits(out, hours, 2);
  *out++ = ':';
  out = writeTwoDigits(out, static_cast<unsigned>(seconds / 60 % 60));
  *out++ = ':';
  return writeTwoDigits(out, static_cast<unsigned>(seconds % 60));
}

// The most characters formatText writes: a sign and a clock of 9e15 seconds, or a date and a clock.
constexpr size_t FORMAT_TEXT_CAPACITY = 48;

// The ASCII text of a value in a format into `out` (FORMAT_TEXT_CAPACITY bytes); its length, 0 when the
// format cannot write the value.
size_t formatText(const HostFormat* format, double value, char* out) {
  // Whole days or seconds, towards the earlier instant; beyond 2^53 a double has no fraction anyway.
  if (!std::isfinite(value) || std::fabs(value) > 9.0e15) return 0;
  const int64_t whole = static_cast<int64_t>(std::floor(value));
  char* end = out;
  switch (format->kind) {
    case FORMAT_DATE:
      if (whole < FIRST_DAY || whole > LAST_DAY) return 0;
      end = writeDate(out, whole);
      break;
    case FORMAT_TIME:
      if (whole < 0) *end++ = '-';
      end = writeClock(end, whole < 0 ? -whole : whole);
      break;
    case FORMAT_DATETIME: {
      const int64_t day = floorDiv(whole, SECONDS_PER_DAY);
      if (day < FIRST_DAY || day > LAST_DAY) return 0;
      end = writeDate(out, day);
      *end++ = 'T';
      end = writeClock(end, whole - day * SECONDS_PER_DAY);
      break;
    }
    default:
      return 0;
  }
  return static_cast<size_t>(end - out);
}

// A cursor over ASCII text for the ISO readers.
struct Reader {
  const std::string& text;
  size_t at = 0;
  bool end() const { return at >= text.size(); }
  bool take(char c) {
    if (at < text.size() && text[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  // Exactly `count` digits (count 0: one or more, at most 12).
  bool digits(size_t count, int64_t* value) {
    size_t start = at;
    int64_t v = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && (count == 0 ? at - start < 12 : at - start < count)) {
      v = v * 10 + (text[at] - '0');
      ++at;
    }
    size_t n = at - start;
    if (n == 0 || (count != 0 && n != count)) return false;
    *value = v;
    return true;
  }
};

bool readDate(Reader& r, int64_t* dayOut) {
  int64_t y = 0, m = 0, d = 0;
  if (!r.digits(4, &y) || !r.take('-') || !r.digits(2, &m) || !r.take('-') || !r.digits(2, &d)) return false;
  if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, static_cast<unsigned>(m))) return false;
  *dayOut = daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  return true;
}

// hh:mm[:ss[.fraction]]; `hourDigits` 0 lets the hours have any count of digits (a span).
bool readClock(Reader& r, size_t hourDigits, int64_t hourLimit, double* secondsOut) {
  int64_t h = 0, m = 0, s = 0;
  if (!r.digits(hourDigits, &h) || h > hourLimit || !r.take(':') || !r.digits(2, &m) || m > 59) return false;
  double fraction = 0;
  if (r.take(':')) {
    if (!r.digits(2, &s) || s > 59) return false;
    if (r.take('.')) {
      double scale = 0.1;
      size_t start = r.at;
      while (!r.end() && r.text[r.at] >= '0' && r.text[r.at] <= '9') {
        fraction += (r.text[r.at] - '0') * scale;
        scale /= 10;
        ++r.at;
      }
      if (r.at == start) return false;
    }
  }
  *secondsOut = static_cast<double>(h * 3600 + m * 60 + s) + fraction;
  return true;
}

bool readText(const HostFormat* format, const std::string& text, double* valueOut) {
  Reader r{text};
  switch (format->kind) {
    case FORMAT_DATE: {
      int64_t day = 0;
      if (!readDate(r, &day) || !r.end()) return false;
      *valueOut = static_cast<double>(day);
      return true;
    }
    case FORMAT_TIME: {
      bool negative = r.take('-');
      double seconds = 0;
      if (!readClock(r, 0, 999999999, &seconds) || !r.end()) return false;
      *valueOut = negative ? -seconds : seconds;
      return true;
    }
    case FORMAT_DATETIME: {
      int64_t day = 0;
      double seconds = 0;
      if (!readDate(r, &day)) return false;
      if (!r.take('T') && !r.take('t') && !r.take(' ')) return false;
      if (!readClock(r, 2, 23, &seconds)) return false;
      if (!r.take('Z')) r.take('z');
      if (!r.end()) return false;
      *valueOut = static_cast<double>(day * SECONDS_PER_DAY) + seconds;
      return true;
    }
    default:
      return false;
  }
}

bool isFormat(const HostFormat* format) {
  for (const HostFormat& f : formats) {
    if (&f == format) return true;
  }
  return false;
}

// 30/27 (context, name, length, type, 0, format out)
uint32_t findFormat(HostRecord*, uint32_t, uint32_t, HostContext*, const char* name, uint32_t length, uint32_t type,
                    uint32_t, const HostFormat** formatOut) {
  if (formatOut == nullptr || (name == nullptr && length > 0)) return ZEB_BAD_ARGUMENT;
  *formatOut = nullptr;
  while (length > 0 && name[length - 1] == ' ') --length;
  if (length == 0 || length > FORMAT_NAME_LENGTH) return ZEB_BAD_ARGUMENT;
  char padded[FORMAT_NAME_LENGTH];
  std::memset(padded, ' ', sizeof padded);
  std::memcpy(padded, name, length);
  for (const HostFormat& f : formats) {
    if (f.type == type && compareNames(f.name, padded, FORMAT_NAME_LENGTH) == 0) {
      *formatOut = &f;
      return 0;
    }
  }
  return ZEB_BAD_ARGUMENT;
}

// 30/8 (value, width, decimals, format, field)
uint32_t formatValue(HostRecord*, uint32_t, uint32_t, double value, uint32_t width, uint32_t, const HostFormat* format,
                     char* field) {
  if (field == nullptr || width == 0 || !isFormat(format) || format->type != FORMAT_OUTPUT) return ZEB_BAD_ARGUMENT;
  std::memset(field, ' ', width);
  if (isHostMissing(value)) return 0;
  char ascii[FORMAT_TEXT_CAPACITY];
  const size_t length = formatText(format, value, ascii);
  if (length == 0 || length > width) {
    std::memset(field, '*', width);
    return ZEB_FORMAT_FAILED;
  }
  // Digits, "-", ":" and "T" in the session encoding: as they are where it writes ASCII as ASCII.
  ZebHost* host = currentHost();
  if (host != nullptr && !sessionWritesAscii(host)) {
    std::string session;
    if (utf8ToSessionText(host, std::string(ascii, length), &session) == 0 && session.size() == length) {
      std::memcpy(ascii, session.data(), length);
    }
  }
  std::memcpy(field + (width - length), ascii, length);
  return 0;
}

// 30/20 (informat, request)
uint32_t readWithInformat(HostRecord*, uint32_t, uint32_t, const HostFormat* informat,
                          const ConversionRequest* request) {
  if (!isFormat(informat) || informat->type != FORMAT_INPUT || request == nullptr || request->result == nullptr ||
      (request->text == nullptr && request->textLength > 0) || request->resultSize != sizeof(double))
    return ZEB_BAD_ARGUMENT;
  std::string text;
  if (!sessionAscii(currentHost(), request->text, request->textLength, &text)) return ZEB_INVALID_NUMERIC;
  size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) {
    *request->result = hostMissingValue();
    return 0;
  }
  text = text.substr(start, text.find_last_not_of(' ') - start + 1);
  double value = 0;
  if (!readText(informat, text, &value)) return ZEB_INVALID_NUMERIC;
  *request->result = value;
  return 0;
}

// 30/34 (allocator, block in/out, old size, new size, 0)
uint32_t resizeBlock(HostRecord*, uint32_t, uint32_t, MemoryPool* allocator, void** block, uint32_t oldSize,
                     uint32_t newSize, uint32_t) {
  if (allocator == nullptr || block == nullptr) return ZEB_BAD_ARGUMENT;
  void* old = *block;
  if (old != nullptr && newSize == oldSize) return 0;
  if (newSize == 0) {
    uint32_t status = old != nullptr ? allocator->release(allocator, old, oldSize, 0) : 0;
    if (status == 0) *block = nullptr;
    return status;
  }
  // Zero-filled beyond what is kept; the kept part is copied over rather than cleared first.
  const uint32_t kept = old == nullptr ? 0 : oldSize < newSize ? oldSize : newSize;
  if (isHostPool(allocator)) {
    // The host's pool grows a large block in place, so that a text grown step by step is not copied each time.
    void* resized = nullptr;
    uint32_t status = resizeHostPoolBlock(allocator, old, oldSize, &resized, newSize);
    if (status != 0) return status;
    if (kept < newSize) std::memset(static_cast<char*>(resized) + kept, 0, newSize - kept);
    *block = resized;
    return 0;
  }
  void* fresh = allocator->allocate(allocator, newSize, kept == 0 ? POOL_ZERO : 0u);
  if (fresh == nullptr) return ZEB_NO_MEMORY;
  if (old != nullptr) {
    std::memcpy(fresh, old, kept);
    if (kept != 0 && kept < newSize) std::memset(static_cast<char*>(fresh) + kept, 0, newSize - kept);
    allocator->release(allocator, old, oldSize, 0);
  }
  *block = fresh;
  return 0;
}

}  // namespace

void installFormatServices(ServiceTable& table) {
  table.install<30, 27>(&findFormat);
  table.install<30, 8>(&formatValue);
  table.install<30, 20>(&readWithInformat);
  table.install<30, 34>(&resizeBlock);
}

}  // namespace zebhost
