// `zeb text encodings` and `zeb text convert`: the host's encoding registry and its text conversion.
// Conversion streams the input in pieces cut at character boundaries, so files of any size convert in
// bounded memory, and a failure names the byte offset in the whole input.
#include <nlohmann/json.hpp>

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
    std::printf("%s\n", out.dump(2).c_str());
    return EXIT_OK;
  }
  std::printf("%-6s %-12s %-24s %-32s %s\n", "number", "short", "standard", "long", "aliases");
  for (size_t i = 0; i < count; ++i) {
    const ZebEncodingInfo& e = *zebEncodingAt(i);
    std::printf("%-6u %-12s %-24s %-32s %s\n", e.number, e.shortName, e.standardName != nullptr ? e.standardName : "-",
                e.longName, e.aliases != nullptr ? e.aliases : "");
  }
  return EXIT_OK;
}

struct ConvertOptions {
  std::string from, to, file, output;
};

int runConvert(const ConvertOptions& o) {
  uint32_t from = 0, to = 0;
  if (!resolveEncoding(o.from, &from)) {
    std::fprintf(stderr, "zeb: unknown encoding '%s' (see 'zeb text encodings')\n", o.from.c_str());
    return EXIT_USAGE;
  }
  if (!resolveEncoding(o.to, &to)) {
    std::fprintf(stderr, "zeb: unknown encoding '%s' (see 'zeb text encodings')\n", o.to.c_str());
    return EXIT_USAGE;
  }
  const std::string inputName = o.file.empty() || o.file == "-" ? "standard input" : o.file;
  FILE* in = o.file.empty() || o.file == "-" ? stdin : std::fopen(o.file.c_str(), "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "zeb: cannot open %s: %s\n", o.file.c_str(), std::strerror(errno));
    return EXIT_FAILED;
  }
  FILE* out = o.output.empty() || o.output == "-" ? stdout : std::fopen(o.output.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "zeb: cannot create %s: %s\n", o.output.c_str(), std::strerror(errno));
    if (in != stdin) std::fclose(in);
    return EXIT_FAILED;
  }
  uint32_t family = zebEncodingOf(from)->family;
  std::vector<uint8_t> pending;        // read, not yet converted
  std::vector<uint8_t> converted(4 * PIECE + 16);
  uint64_t consumed = 0;               // input bytes converted so far
  int status = EXIT_OK;
  bool atEnd = false;
  while (status == EXIT_OK && !atEnd) {
    size_t have = pending.size();
    pending.resize(have + PIECE);
    size_t got = std::fread(pending.data() + have, 1, PIECE, in);
    pending.resize(have + got);
    if (got == 0) {
      if (std::ferror(in)) {
        std::fprintf(stderr, "zeb: reading %s: %s\n", inputName.c_str(), std::strerror(errno));
        status = EXIT_FAILED;
        break;
      }
      atEnd = true;
    }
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
          std::fwrite(converted.data(), 1, length, out);
      }
      char message[256];
      zebStatusMessage(nullptr, result, message, sizeof message);
      if (!message[0] || message[std::strlen(message) - 1] != '.') std::strcat(message, ".");
      message[std::strlen(message) - 1] = '\0';
      if (located) {
        std::fprintf(stderr, "zeb: converting %s from %s to %s: %s at byte offset %llu (status %s)\n",
                     inputName.c_str(), o.from.c_str(), o.to.c_str(), message,
                     static_cast<unsigned long long>(consumed + failedAt), statusHex(result).c_str());
      } else {
        std::fprintf(stderr, "zeb: converting %s from %s to %s: %s (status %s)\n", inputName.c_str(), o.from.c_str(),
                     o.to.c_str(), message, statusHex(result).c_str());
      }
      status = EXIT_FAILED;
      break;
    }
    if (std::fwrite(converted.data(), 1, length, out) != length) {
      std::fprintf(stderr, "zeb: writing the output: %s\n", std::strerror(errno));
      status = EXIT_FAILED;
      break;
    }
    consumed += take;
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(take));
  }
  if (in != stdin) std::fclose(in);
  if (out != stdout) {
    if (std::fclose(out) != 0 && status == EXIT_OK) status = EXIT_FAILED;
  } else {
    std::fflush(stdout);
  }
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

  auto* convert = text->add_subcommand("convert", "Convert text between encodings (standard input to standard output)");
  auto o = std::make_shared<ConvertOptions>();
  convert->add_option("--from,-f", o->from, "Source encoding: number or name")->required();
  convert->add_option("--to,-t", o->to, "Target encoding: number or name")->required();
  convert->add_option("--output,-o", o->output, "Write here instead of standard output");
  convert->add_option("FILE", o->file, "Input file (default: standard input)");
  convert->callback([&action, o] { action = [o] { return runConvert(*o); }; });
}
