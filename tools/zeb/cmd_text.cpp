// `zeb text encodings` and `zeb text convert`: the host's encoding registry and its text conversion.
// Conversion streams the input in pieces cut at character boundaries, so files of any size convert in
// bounded memory, and a failure names the byte offset in the whole input. An output that is also the input is
// written beside it and renamed into place (OutputFile), so it is read whole before it is replaced.
#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "tool_common.h"
#include "zeb/embed.h"
#include "zeb/status.h"

namespace {

constexpr size_t PIECE = 1 << 20;
constexpr uint32_t UTF8_NUMBER = 20;
constexpr uint32_t UTF16LE_NUMBER = 24, UTF16BE_NUMBER = 25, UCS4LE_NUMBER = 26, UCS4BE_NUMBER = 27;

// How many bytes of `data` end on a character boundary of the source encoding (the rest waits for more).
size_t wholeCharacters(uint32_t family, const uint8_t* data, size_t length) {
  switch (family) {
    case ZEB_ENC_FAMILY_UTF8: {
      size_t cut = length;
      // Back up over at most three continuation bytes to the lead byte, and keep it if its sequence is cut.
      size_t back = 0;
      while (back < 3 && back < cut && (data[cut - 1 - back] & 0xC0) == 0x80) ++back;
      if (back < cut) {
        uint8_t lead = data[cut - 1 - back];
        size_t size = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (size > back + 1) cut -= back + 1;
      }
      return cut;
    }
    case ZEB_ENC_FAMILY_UTF16LE:
    case ZEB_ENC_FAMILY_UTF16BE: {
      size_t cut = length & ~size_t{1};
      if (cut >= 2) {
        bool bigEndian = family == ZEB_ENC_FAMILY_UTF16BE;
        uint32_t unit = bigEndian ? (data[cut - 2] << 8) | data[cut - 1] : (data[cut - 1] << 8) | data[cut - 2];
        if (unit >= 0xD800 && unit <= 0xDBFF) cut -= 2;   // a pair's first half: wait for the second
      }
      return cut;
    }
    case ZEB_ENC_FAMILY_UCS4LE:
    case ZEB_ENC_FAMILY_UCS4BE:
      return length & ~size_t{3};
    default:
      return length;
  }
}

int runEncodings(bool json) {
  size_t count = zebEncodingCount();
  if (json) {
    nlohmann::json out = nlohmann::json::array();
    for (size_t i = 0; i < count; ++i) {
      const ZebEncodingInfo& e = *zebEncodingAt(i);
      nlohmann::json row = {{"number", e.number}, {"short", e.shortName}, {"long", e.longName}};
      row["standard"] = e.standardName != nullptr ? nlohmann::json(e.standardName) : nlohmann::json(nullptr);
      nlohmann::json aliases = nlohmann::json::array();
      std::string all = e.aliases != nullptr ? e.aliases : "";
      for (size_t at = 0; at < all.size();) {
        size_t blank = all.find(' ', at);
        if (blank == std::string::npos) blank = all.size();
        if (blank > at) aliases.push_back(all.substr(at, blank - at));
        at = blank + 1;
      }
      row["aliases"] = aliases;
      out.push_back(row);
    }
    return writeStandardOutput(out.dump(2) + "\n");
  }
  std::string text;
  char line[512];
  std::snprintf(line, sizeof line, "%-6s %-12s %-24s %-32s %s\n", "number", "short", "standard", "long", "aliases");
  text += line;
  for (size_t i = 0; i < count; ++i) {
    const ZebEncodingInfo& e = *zebEncodingAt(i);
    std::snprintf(line, sizeof line, "%-6u %-12s %-24s %-32s %s\n", e.number, e.shortName,
                  e.standardName != nullptr ? e.standardName : "-", e.longName, e.aliases != nullptr ? e.aliases : "");
    text += line;
  }
  return writeStandardOutput(text);
}

struct ConvertOptions {
  std::string from, to, file, output;
};

// A name of UTF-16 or UTF-32 that gives no byte order ("UTF-16", "UCS-4", ...): read with a byte-order mark
// (big-endian without one) and written with one. A number, or a name with an order (UTF-16LE, utf-16be, ...),
// means exactly that encoding, with no mark either way.
bool takesMark(const std::string& name, uint32_t number) {
  uint32_t family = zebEncodingOf(number)->family;
  if (family != ZEB_ENC_FAMILY_UTF16BE && family != ZEB_ENC_FAMILY_UTF16LE && family != ZEB_ENC_FAMILY_UCS4BE &&
      family != ZEB_ENC_FAMILY_UCS4LE) {
    return false;
  }
  if (name.find_first_not_of("0123456789") == std::string::npos) return false;
  std::string letters;
  for (char c : name) {
    if (c != '-' && c != '_' && c != ' ') {
      letters.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  return letters.size() < 2 || (letters.compare(letters.size() - 2, 2, "be") != 0 &&
                                letters.compare(letters.size() - 2, 2, "le") != 0);
}

// The mark that opens `pending`, if any, for a source of the family's width: its length, and the number of the
// order it names (in *number).
size_t readMark(const std::vector<uint8_t>& pending, bool wide32, uint32_t* number) {
  struct Mark {
    bool wide32;
    uint8_t bytes[4];
    size_t length;
    uint32_t number;
  };
  static const Mark MARKS[] = {{true, {0, 0, 0xFE, 0xFF}, 4, UCS4BE_NUMBER},
                               {true, {0xFF, 0xFE, 0, 0}, 4, UCS4LE_NUMBER},
                               {false, {0xFE, 0xFF}, 2, UTF16BE_NUMBER},
                               {false, {0xFF, 0xFE}, 2, UTF16LE_NUMBER}};
  for (const Mark& m : MARKS) {
    if (m.wide32 == wide32 && pending.size() >= m.length && std::memcmp(pending.data(), m.bytes, m.length) == 0) {
      *number = m.number;
      return m.length;
    }
  }
  *number = wide32 ? UCS4BE_NUMBER : UTF16BE_NUMBER;   // no mark: big-endian
  return 0;
}

bool isWide32(uint32_t number) {
  uint32_t family = zebEncodingOf(number)->family;
  return family == ZEB_ENC_FAMILY_UCS4BE || family == ZEB_ENC_FAMILY_UCS4LE;
}

int runConvert(const ConvertOptions& o) {
  uint32_t from = 0, to = 0;
  if (!resolveEncoding(o.from, &from)) {
    return reportUsage("text convert", "unknown encoding '" + o.from + "' (see 'zeb text encodings')");
  }
  if (!resolveEncoding(o.to, &to)) {
    return reportUsage("text convert", "unknown encoding '" + o.to + "' (see 'zeb text encodings')");
  }
  // A number without a settled mapping is known but cannot convert: say so before reading anything.
  for (uint32_t number : {from, to}) {
    uint32_t length = 0;
    if (zebConvertText(nullptr, 0, number, nullptr, &length, UTF8_NUMBER, nullptr, nullptr) == ZEB_UNSUPPORTED ||
        zebConvertText(nullptr, 0, UTF8_NUMBER, nullptr, &length, number, nullptr, nullptr) == ZEB_UNSUPPORTED) {
      bool unsettled = zebEncodingOf(number)->family == ZEB_ENC_FAMILY_UNSETTLED;
      return reportMessage("converting from " + o.from + " to " + o.to,
                           "encoding " + std::to_string(number) +
                               (unsettled ? " has no settled character mapping, so the host cannot convert it"
                                          : " is not one the host can convert"),
                           ZEB_UNSUPPORTED);
    }
  }
  bool markIn = takesMark(o.from, from), markOut = takesMark(o.to, to);
  if (markOut) to = isWide32(to) ? UCS4BE_NUMBER : UTF16BE_NUMBER;   // written big-endian after the mark
  InputFile in;
  if (!in.open(o.file)) return EXIT_FAILED;
  OutputFile out;
  if (!out.open(o.output)) return EXIT_FAILED;
  if (markOut) {
    static const uint8_t MARK16[] = {0xFE, 0xFF}, MARK32[] = {0, 0, 0xFE, 0xFF};
    if (isWide32(to)) {
      out.write(MARK32, sizeof MARK32);
    } else {
      out.write(MARK16, sizeof MARK16);
    }
  }
  std::vector<uint8_t> pending;        // read, not yet converted
  std::vector<uint8_t> converted(4 * PIECE + 16);
  uint64_t consumed = 0;               // input bytes converted so far
  int status = EXIT_OK;
  bool atEnd = false, markRead = !markIn;
  while (status == EXIT_OK && !atEnd && !out.failed()) {
    size_t have = pending.size();
    pending.resize(have + PIECE);
    size_t got = 0;
    if (!in.read(pending.data() + have, PIECE, &got)) {
      status = EXIT_FAILED;
      break;
    }
    pending.resize(have + got);
    if (got == 0) atEnd = true;
    if (!markRead && (atEnd || pending.size() >= 4)) {
      size_t mark = readMark(pending, isWide32(from), &from);
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(mark));
      consumed += mark;
      markRead = true;
    }
    if (!markRead) continue;
    uint32_t family = zebEncodingOf(from)->family;
    size_t take = atEnd ? pending.size() : wholeCharacters(family, pending.data(), pending.size());
    if (take == 0) continue;
    uint32_t length = static_cast<uint32_t>(converted.size());
    uint32_t needed = 0, failedAt = 0;
    uint32_t result = zebConvertText(pending.data(), static_cast<uint32_t>(take), from, converted.data(), &length,
                                     to, &needed, &failedAt);
    if (result == ZEB_TARGET_TOO_SMALL) {
      converted.resize(needed);
      length = needed;
      result = zebConvertText(pending.data(), static_cast<uint32_t>(take), from, converted.data(), &length, to,
                              &needed, &failedAt);
    }
    if (result != 0) {
      // Like iconv: what converts before the failing character is written.
      bool located = statusIs(result, ZEB_NO_MAPPING) || statusIs(result, ZEB_MALFORMED_INPUT);
      if (located && failedAt > 0) {
        length = static_cast<uint32_t>(converted.size());
        if (zebConvertText(pending.data(), failedAt, from, converted.data(), &length, to, &needed, nullptr) == 0)
          out.write(converted.data(), length);
      }
      std::string what = "converting " + in.name() + " from " + o.from + " to " + o.to;
      std::string message = statusText(nullptr, result);
      if (located) message += " at byte offset " + std::to_string(consumed + failedAt);
      reportMessage(what, message, result);
      status = EXIT_FAILED;
      break;
    }
    out.write(converted.data(), length);
    consumed += take;
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(take));
  }
  if (out.finish(status == EXIT_OK) != EXIT_OK) status = EXIT_FAILED;
  return status;
}

}  // namespace

void addTextCommands(CLI::App& app, CommandAction& action) {
  auto* text = app.add_subcommand("text", "Text encodings: list them, convert between them");
  text->require_subcommand(1);

  auto* encodings = text->add_subcommand("encodings", "List every encoding number with its names");
  auto json = std::make_shared<bool>(false);
  encodings->add_flag("--json", *json, "Print the registry as a JSON array");
  encodings->callback([&action, json] { action = [json] { return runEncodings(*json); }; });

  auto* convert = text->add_subcommand(
      "convert", "Convert text between encodings (FILE or standard input to standard output or -o FILE)");
  auto o = std::make_shared<ConvertOptions>();
  convert->add_option("--from,-f", o->from, "Source encoding: number or name")->required();
  convert->add_option("--to,-t", o->to, "Target encoding: number or name")->required();
  convert->add_option("--output,-o", o->output, "Write to FILE instead of standard output")->type_name("FILE");
  convert->add_option("FILE", o->file, "Input file, '-' for standard input (default: standard input)");
  convert->callback([&action, o] { action = [o] { return runConvert(*o); }; });
}
