// The zeb tool end to end: help, version (text and JSON), usage errors and exit codes, text conversion, the
// xml commands, and the shell's conventions (standard input, outputs that fail or are the input).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "zeb/embed.h"
#include "zeb/status.h"
#include "zeb/xml.h"
#include "support/tool_run.h"

namespace {

// Runs a shell command line; @zeb in it stands for the tool. An abort shows as exit status 134 (128 + SIGABRT).
ToolRun shell(std::string command, bool apart = false) {
  for (size_t at; (at = command.find("@zeb")) != std::string::npos;) command.replace(at, 4, zebBinary());
  return runShell(command, !apart);
}

// The shell's exit status of the last command of a pipeline is the tool's; 128 + N is death by signal N.
ToolRun zeb(const std::string& arguments) { return shell("@zeb " + arguments); }
ToolRun zebApart(const std::string& arguments) { return shell("@zeb " + arguments, true); }

// Every error line has the one form: "zeb: <what>: <message> (status 0x8...)", the message without its own
// closing period and the status an error.
void expectErrorLines(const std::string& text) {
  static const std::regex line(R"(zeb: .+: .*[^.] \(status 0x[89A-F][0-9A-F]{7}\))");
  size_t lines = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string one = text.substr(at, end - at);
    EXPECT_TRUE(std::regex_match(one, line)) << "not an error line: " << one;
    ++lines;
    at = end + 1;
  }
  EXPECT_GT(lines, 0u);
}

TEST(Tool, VersionPrintsFourModulesFromTheirImageBlocks) {
  ToolRun run = zeb("version");
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  for (const char* name : {"zebpxml", "zebhttpu", "zebcmutl", "zebdtdtd"}) {
    std::regex row(std::string("\\n") + name + R"( +8\.00 +\d\.\d\d\.\d\dM\dP\d{6} +[A-Z][a-z]{2} \d\d \d{4}\n)");
    EXPECT_TRUE(std::regex_search(run.out, row)) << name << " in:\n" << run.out;
  }
}

TEST(Tool, VersionAsJson) {
  ToolRun run = zeb("version --json");
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  auto doc = nlohmann::json::parse(run.out);
  ASSERT_EQ(doc.size(), 4u);
  EXPECT_EQ(doc[0]["module"], "zebpxml");
  for (const auto& m : doc) {
    EXPECT_EQ(m["release"], "8.00");
    EXPECT_EQ(m["build"].get<std::string>().size(), 16u);
    EXPECT_EQ(m["date"].get<std::string>().size(), 11u);
  }
}

TEST(Tool, HelpAndUsageErrors) {
  struct Case {
    const char* arguments;
    int exitStatus;
    const char* contains;
  } cases[] = {
      {"--help", 0, "version"},
      {"--help", 0, "Exit status: 0 success, 1 the operation failed, 2 usage error."},
      {"version --help", 0, "--json"},
      {"--version", 0, "zeb 8.0.0"},
      {"", 2, "zeb: a command is required (version, text, xml"},
      {"nosuchcommand", 2, "zeb: unknown command 'nosuchcommand'\nRun 'zeb --help' for more information."},
      {"verison", 2, "zeb: unknown command 'verison'; did you mean 'version'?"},
      {"xml chek a.xml", 2, "zeb: xml: unknown command 'chek'; did you mean 'check'?\nRun 'zeb xml --help'"},
      {"text convrt", 2, "zeb: text: unknown command 'convrt'; did you mean 'convert'?"},
      {"xml", 2, "zeb: xml: a command is required (check, canon, events)"},
      {"version --bogus", 2, "zeb: version: unknown option '--bogus'\nRun 'zeb version --help' for more information."},
      {"version extra", 2, "zeb: version: unexpected argument 'extra'"},
      {"xml check --bogus a.xml", 2, "zeb: xml check: unknown option '--bogus'\nRun 'zeb xml check --help'"},
      {"xml check --chunk 0 a.xml", 2, "zeb: xml check: --chunk: must be at least 1\n"},
      {"xml canon --chunk 18446744073709551616 a.xml", 2, "--chunk: must be at most 1073741824\n"},
      {"xml events --chunk x a.xml", 2, "--chunk: must be a number of bytes\n"},
      {"xml check --encoding nosuch a.xml", 2,
       "zeb: xml check: unknown encoding 'nosuch' (see 'zeb text encodings')\nRun 'zeb xml check --help'"},
      {"text convert -f nosuch -t 20 /dev/null", 2, "zeb: text convert: unknown encoding 'nosuch'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolRun run = zeb(c.arguments);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out;
    EXPECT_NE(run.out.find(c.contains), std::string::npos) << run.out;
  }
  // The help lists what exists: every command it names runs its own help.
  ToolRun help = zeb("--help");
  for (const char* command : {"version", "text", "xml", "url", "dav"}) {
    EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    EXPECT_EQ(zeb(std::string(command) + " --help").exitStatus, 0) << command;
  }
}

// Every command and area has its help: it exits 0 and names that command in its usage line; an area lists
// exactly its commands; every command a help names in quotes ('zeb dav lock', 'zeb text convert --help')
// exists, and the pointers of an area's help and of its commands' stay inside that area.
TEST(Tool, EveryHelpNamesItsOwnCommandsAndOnlyCommandsThatExist) {
  const std::map<std::string, std::vector<std::string>> areas = {
      {"", {"version", "text", "xml", "url", "dav", "meta"}},
      {"version", {}},
      {"text", {"encodings", "convert"}},
      {"xml", {"check", "canon", "events"}},
      {"url", {"parse", "format"}},
      {"dav", {"get", "put", "post", "head", "trace", "rm", "mkcol", "cp", "mv", "options", "ls", "props", "setprop",
               "delprop", "lock", "unlock", "shell"}},
      {"meta", {"xml2list", "store", "toxml", "type", "types", "format", "parse", "sort"}},
  };
  std::set<std::string> commands;
  for (const auto& [area, names] : areas) {
    commands.insert(area);
    for (const std::string& name : names) commands.insert(area.empty() ? name : area + " " + name);
  }
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    ToolRun run = zeb(command + " --help");
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    std::string usage = "Usage: zeb " + (command.empty() ? "" : command + " ") + "[OPTIONS]";
    EXPECT_NE(run.out.find("\n" + usage), std::string::npos) << run.out;
    std::string area = command.substr(0, command.find(' '));
    auto listed = areas.find(command);
    if (listed != areas.end() && !listed->second.empty()) {
      size_t at = run.out.find("\nSubcommands:\n");
      ASSERT_NE(at, std::string::npos) << run.out;
      std::vector<std::string> shown;
      static const std::regex row(R"(\n  ([a-z0-9]+) )");
      std::string rest = run.out.substr(at);
      for (auto m = std::sregex_iterator(rest.begin(), rest.end(), row); m != std::sregex_iterator(); ++m) {
        shown.push_back((*m)[1]);
      }
      EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()),
                std::set<std::string>(listed->second.begin(), listed->second.end()));
    }
    // Every quoted 'zeb WORDS [--option...]' names a command that exists; a --help pointer of an area or of
    // one of its commands names that area or one of its commands.
    static const std::regex quoted(R"('zeb((?: [a-z0-9]+)*)((?: -[-a-z]+)*)')");
    size_t pointers = 0;
    for (auto m = std::sregex_iterator(run.out.begin(), run.out.end(), quoted); m != std::sregex_iterator(); ++m) {
      std::string named = (*m)[1].str().empty() ? "" : (*m)[1].str().substr(1);
      EXPECT_EQ(commands.count(named), 1u) << "names no command: " << (*m)[0];
      if ((*m)[2].str().find("--help") == std::string::npos) continue;
      ++pointers;
      if (!area.empty() && area != "version") {
        EXPECT_EQ(named.substr(0, named.find(' ')), area) << "points outside its area: " << (*m)[0];
      }
    }
    EXPECT_EQ(pointers, 1u) << "one pointer to more help:\n" << run.out;
  }
}

// The settings are named when they are wrong: the variable, the directories searched.
TEST(Tool, SettingsAreNamedWhenTheyFail) {
  ToolRun run = shell("ZEB_MODULE_PATH=/nonexistent:/none/either @zeb version", true);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err.rfind("zeb: loading module zebpxml: The module was not found on the module path (searched: "
                          "/nonexistent:/none/either) (status 0x80000810)\n",
                          0),
            0u)
      << run.err;
  expectErrorLines(run.err);
  run = shell("ZEB_ENCODING=nosuch @zeb version");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "zeb: ZEB_ENCODING: 'nosuch' is not an encoding number or name (see 'zeb text encodings') "
                     "(status 0x80002012)\n");
  // The module files as they are, without the host's "bin/../lib/../modules".
  run = zebApart("version --json");
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  for (const auto& m : nlohmann::json::parse(run.out)) {
    std::string file = m["file"];
    EXPECT_EQ(file.find("/../"), std::string::npos) << file;
    EXPECT_EQ(file.find("/./"), std::string::npos) << file;
    EXPECT_EQ(access(file.c_str(), R_OK), 0) << file;
  }
}

}  // namespace

namespace {

std::string tempFile(const std::string& name, const std::string& content) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/zeb_tool_test_" + std::to_string(getpid()) + "_" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  return path;
}

std::string readFile(const std::string& path) {
  std::string content;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return content;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
  std::fclose(f);
  return content;
}

TEST(ToolText, ConvertsBetweenNumbersAndNamesAndBack) {
  std::string latin;
  for (int b = 0x20; b < 0x100; ++b) {
    if (b < 0x7F || b >= 0xA0) latin.push_back(static_cast<char>(b));
  }
  std::string in = tempFile("latin1", latin);
  std::string mid = in + ".utf16", back = in + ".back";
  ToolRun run = zeb("text convert --from ISO-8859-1 --to UTF-16LE -o " + mid + " " + in);
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(readFile(mid).size(), 2 * latin.size());
  run = zeb("text convert -f 24 -t latin1 -o " + back + " " + mid);
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(readFile(back), latin);
  std::remove(in.c_str());
  std::remove(mid.c_str());
  std::remove(back.c_str());
}

TEST(ToolText, NamesTheByteOffsetOfWhatCannotConvert) {
  struct Case {
    std::string input, from, to, message;
  } cases[] = {
      {"ab\xe2\x82\xac", "utf-8", "29", "A character has no mapping in the target encoding at byte offset 2 (status 0x80002014)"},
      {"abc\xff", "UTF-8", "windows-1252", "The input is not valid in its encoding at byte offset 3 (status 0x80002015)"},
      {std::string("\x00" "a\x00", 3), "utf-16be", "20", "at byte offset 2 (status 0x80002015)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::string in = tempFile("bad", c.input);
    ToolRun run = zeb("text convert -f " + c.from + " -t " + c.to + " " + in);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    std::remove(in.c_str());
  }
  ToolRun run = zeb("text convert -f nosuch -t 20 /dev/null");
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_NE(run.out.find("unknown encoding 'nosuch'"), std::string::npos);
}

// UTF-16 and UTF-32 without an order in the name read a byte-order mark (big-endian without one) and write one;
// the ordered names and the numbers never do.
TEST(ToolText, ByteOrderMarksOfTheUnorderedNames) {
  struct Case {
    const char* name;
    std::string input;
    const char* from;
    const char* to;
    std::string output;
  } cases[] = {
      {"utf16-le-mark", std::string("\xFF\xFE" "h\0\xE9\0", 6), "UTF-16", "UTF-8", "h\xC3\xA9"},
      {"utf16-be-mark", std::string("\xFE\xFF\0h\0\xE9", 6), "utf16", "UTF-8", "h\xC3\xA9"},
      {"utf16-no-mark", std::string("\0h\0\xE9", 4), "UTF-16", "UTF-8", "h\xC3\xA9"},
      {"utf16-mark-only", std::string("\xFF\xFE", 2), "UTF-16", "UTF-8", ""},
      {"utf32-le-mark", std::string("\xFF\xFE\0\0h\0\0\0", 8), "UTF-32", "UTF-8", "h"},
      {"utf32-no-mark", std::string("\0\0\0h", 4), "UCS-4", "UTF-8", "h"},
      {"ordered-keeps-mark", std::string("\xFE\xFF\0h", 4), "UTF-16BE", "UTF-8", "\xEF\xBB\xBFh"},
      {"number-keeps-mark", std::string("\xFF\xFE\0h", 4), "24", "UTF-8", "\xEF\xBB\xBF\xE6\xA0\x80"},
      {"write-utf16", "h\xC3\xA9", "UTF-8", "UTF-16", std::string("\xFE\xFF\0h\0\xE9", 6)},
      {"write-utf32", "h", "UTF-8", "UTF-32", std::string("\0\0\xFE\xFF\0\0\0h", 8)},
      {"write-utf16le", "h", "UTF-8", "UTF-16LE", std::string("h\0", 2)},
      {"write-number", "h", "UTF-8", "25", std::string("\0h", 2)},
      {"utf16-to-utf16", std::string("\xFF\xFE" "h\0", 4), "UTF-16", "UTF-16", std::string("\xFE\xFF\0h", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string in = tempFile(std::string("mark_") + c.name, c.input), out = in + ".out";
    ToolRun run = zeb(std::string("text convert -f ") + c.from + " -t " + c.to + " -o " + out + " " + in);
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_EQ(readFile(out), c.output);
    std::remove(in.c_str());
    std::remove(out.c_str());
  }
}

// An output that is also the input is replaced by the whole result, never emptied first; a failed run leaves
// it as it was. Pieces beyond one read (1 MiB) show that the whole input was read before the rename.
TEST(ToolText, AnOutputThatIsTheInputGetsTheWholeResult) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "line " + std::to_string(i) + " \xC3\xA9\n";
  std::string file = tempFile("same.txt", text);
  ToolRun run = zeb("text convert -f UTF-8 -t UTF-8 -o " + file + " " + file);
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(readFile(file), text);
  run = zeb("text convert -f UTF-8 -t latin1 -o " + file + " " + file);
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  std::string latin = readFile(file);
  EXPECT_EQ(latin.size(), text.size() - 200000);
  // Not convertible back from a byte without a character in UTF-8: the file stays as the last run left it.
  run = zeb("text convert -f UTF-8 -t latin1 -o " + file + " " + file);
  EXPECT_EQ(run.exitStatus, 1);
  expectErrorLines(run.out);
  EXPECT_EQ(readFile(file).substr(0, 13), "line 0 \xE9\nline");
  std::string xml = tempFile("same.xml", "<r b='2' a='1'/>");
  run = zeb("xml canon -o " + xml + " " + xml);
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(readFile(xml), "<r a=\"1\" b=\"2\"></r>");
  std::remove(file.c_str());
  std::remove(xml.c_str());
}

TEST(ToolText, NamesAnEncodingItCannotConvert) {
  for (const char* arguments : {"-f utf-8 -t 161", "-f 161 -t utf-16"}) {
    SCOPED_TRACE(arguments);
    ToolRun run = zeb(std::string("text convert ") + arguments + " /dev/null");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.out.find(" has no settled character mapping, so the host cannot convert it (status 0x8000080B)"),
              std::string::npos)
        << run.out;
    expectErrorLines(run.out);
  }
}

TEST(ToolText, ListsTheRegistry) {
  ToolRun run = zeb("text encodings --json");
  ASSERT_EQ(run.exitStatus, 0);
  auto doc = nlohmann::json::parse(run.out);
  bool found = false;
  for (const auto& e : doc) {
    if (e["number"] == 62) {
      found = true;
      EXPECT_EQ(e["standard"], "windows-1252");
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace

#include "common/codepages.h"
#include "host/convert.h"

namespace {

// The byte a number writes for a code point: its generated table's choice, or for a number that only decodes
// (74) the lowest byte that decodes to it; -1 when it has none.
int byteFor(uint32_t number, uint32_t codePoint) {
  if (const EncodingTable* encoding = zebhost::encodingTableOf(number)) {
    uint8_t byte = encodeCodePoint(encoding, codePoint);
    return byte != 0 || codePoint == 0 ? byte : -1;
  }
  const uint16_t* decoding = zebhost::decodingTableOf(number);
  for (int b = 0; b < 256; ++b) {
    if (decoding[b] == codePoint && codePoint != 0xFFFD) return b;
  }
  return -1;
}

// The numbers with a code-page table.
std::vector<uint32_t> tableNumbers() {
  size_t count = 0;
  const zebhost::EncodingInfo* registry = zebhost::encodingRegistry(&count);
  std::vector<uint32_t> numbers;
  for (size_t i = 0; i < count; ++i) {
    if (zebhost::decodingTableOf(registry[i].number) != nullptr) numbers.push_back(registry[i].number);
  }
  return numbers;
}

TEST(ToolText, RoundTripsEveryByteATableDefinesForEveryNumber) {
  int tables = 0;
  for (uint32_t number : tableNumbers()) {
    const uint16_t* decoding = zebhost::decodingTableOf(number);
    SCOPED_TRACE(number);
    ++tables;
    std::string bytes, want;
    for (int b = 0; b < 256; ++b) {
      if (decoding[b] == 0xFFFD) continue;
      bytes.push_back(static_cast<char>(b));
      // Where several bytes decode to one character, the way back is the table's chosen byte.
      want.push_back(static_cast<char>(byteFor(number, decoding[b])));
    }
    std::string in = tempFile("page" + std::to_string(number), bytes);
    std::string mid = in + ".utf8", back = in + ".back";
    ToolRun run = zeb("text convert -f " + std::to_string(number) + " -t utf-8 -o " + mid + " " + in);
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    run = zeb("text convert -f UTF-8 -t " + std::to_string(number) + " -o " + back + " " + mid);
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_EQ(readFile(back), want);
    std::remove(in.c_str());
    std::remove(mid.c_str());
    std::remove(back.c_str());
  }
  EXPECT_GT(tables, 110);
}

// Conversion works between any two numbers with tables, both ways (74, which only decodes in the parser, among
// them): every character of one that the other has goes there as a byte that decodes to it, and comes back
// as the first one's own byte; the first character the other lacks is refused at its offset.
TEST(ToolText, ConvertsBetweenEveryPairOfTables) {
  std::vector<uint32_t> numbers = tableNumbers();
  for (uint32_t from : numbers) {
    const uint16_t* decodeFrom = zebhost::decodingTableOf(from);
    for (uint32_t to : numbers) {
      if (to == from) continue;
      SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
      const uint16_t* decodeTo = zebhost::decodingTableOf(to);
      std::set<uint32_t> theirs(decodeTo, decodeTo + 256);
      std::string shared, lacked;
      for (int b = 0; b < 256; ++b) {
        if (decodeFrom[b] == 0xFFFD) continue;
        (theirs.count(decodeFrom[b]) != 0 ? shared : lacked).push_back(static_cast<char>(b));
      }
      std::string there(shared.size(), '\0'), back(shared.size(), '\0');
      uint32_t length = static_cast<uint32_t>(there.size());
      ASSERT_EQ(zebConvertText(shared.data(), static_cast<uint32_t>(shared.size()), from, there.data(), &length, to,
                               nullptr, nullptr),
                0u);
      ASSERT_EQ(length, shared.size());
      for (size_t i = 0; i < shared.size(); ++i) {
        ASSERT_EQ(decodeTo[static_cast<uint8_t>(there[i])], decodeFrom[static_cast<uint8_t>(shared[i])]) << i;
      }
      ASSERT_EQ(zebConvertText(there.data(), length, to, back.data(), &length, from, nullptr, nullptr), 0u);
      for (size_t i = 0; i < shared.size(); ++i) {
        ASSERT_EQ(static_cast<uint8_t>(back[i]), byteFor(from, decodeFrom[static_cast<uint8_t>(shared[i])])) << i;
      }
      if (!lacked.empty()) {
        std::string text = "a" + lacked.substr(0, 1);
        if (decodeFrom[static_cast<uint8_t>('a')] != 'a' || theirs.count('a') == 0) text = lacked.substr(0, 1);
        char out[8];
        uint32_t capacity = sizeof out, failedAt = 99;
        EXPECT_EQ(zebConvertText(text.data(), static_cast<uint32_t>(text.size()), from, out, &capacity, to, nullptr,
                                 &failedAt),
                  ZEB_NO_MAPPING);
        EXPECT_EQ(failedAt, text.size() - 1);
      }
    }
  }
  // Through the tool, into 74 and out of it.
  ToolRun run = shell("printf 'xml \\351' | @zeb text convert --from 62 --to 74 | od -An -tx1");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, " 78 6d 6c 20 8e\n");
  run = shell("printf 'xml \\216' | @zeb text convert --from mac-ce --to windows-1252 | od -An -tx1");
  EXPECT_EQ(run.out, " 78 6d 6c 20 e9\n");
}

// A host whose session encoding is 74 converts the parser module's constants and gets its factory.
TEST(ToolText, AHostInEncoding74CreatesAParserFactory) {
  ZebHostOptions options{};
  options.sessionEncoding = "74";
  ZebHost* host = nullptr;
  ASSERT_EQ(zebHostCreate(&options, &host), 0u);
  ZebModule* module = nullptr;
  void (*entry)(void) = nullptr;
  ParserFactory* factory = nullptr;
  uint32_t status = zebLoadModule(host, "ZEBPXML", &module);
  if (status == 0) status = zebModuleEntry(module, &entry);
  if (status == 0) status = reinterpret_cast<CreateParserFactoryFn>(entry)(&factory);
  EXPECT_EQ(status, 0u) << std::hex << status;
  if (factory != nullptr) factory->releaseFactory(factory);
  if (module != nullptr) zebUnloadModule(module);
  zebHostDestroy(host);
}

}  // namespace

namespace {

TEST(ToolXml, CheckReportsEachBadFileWithItsPlaceAndStatus) {
  struct Case {
    const char* name;
    std::string content;
    const char* options;
    int exitStatus;
    const char* message;   // after "zeb: FILE:"; empty for a well-formed document
  } cases[] = {
      {"good", "<?xml version='1.0'?>\n<r a='1'><e/>text<?p d?><!--c--></r>\n", "", 0, ""},
      {"mismatch", "<r>\n  <a></b></r>", "", 1,
       "2:8: The end tag does not match the start tag of 'a', started on line 2 (status 0x80149921)"},
      {"no-open", "<r></r></r>", "", 1, "(status 0x8014990A)"},
      {"open", "<r>\n<p:a xmlns:p='urn:p'>", "", 1,
       "2:22: The input ended inside element 'p:a', started on line 2 (status 0x8014992C)"},
      {"open-lenient", "<r><a>", "--lenient", 1,
       "1:7: The input ended inside element 'a', started on line 1 (status 0x8014992C)"},
      {"empty", "", "", 1, "1:1: The document has no document element (status 0x8014992D)"},
      {"only-comment", "<!-- c -->\n", "--lenient", 1, ": The document has no document element (status 0x8014992D)"},
      {"unbound", "<p:r/>", "", 1, "(status 0x8014991B)"},
      {"unbound-plain", "<p:r/>", "--no-namespaces", 0, ""},
      {"in-tag", "<r a='1", "", 1, "(status 0x80149909)"},
      {"latin1", "<r>\xe9</r>", "--encoding ISO-8859-1", 0, ""},
      {"control", "<r>\x01</r>", "", 1, "1:4: The input holds a character that XML does not allow (status 0x80002025)"},
      {"repeated", "<r a='1' a='2'/>", "", 1, "(status 0x80149922)"},
      {"repeated-lenient", "<r a='1' a='2'/>", "--lenient", 0, ""},
      {"no-space", "<r a='1'b='2'/>", "", 1, "(status 0x80149923)"},
      {"no-space-lenient", "<r a='1'b='2'/>", "--lenient", 0, ""},
      {"late-declaration", " <?xml version='1.0'?><r/>", "", 1, "(status 0x80149926)"},
      {"empty-prefix", "<r xmlns:a=''/>", "", 1, "(status 0x80149928)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = tempFile(std::string("check_") + c.name + ".xml", c.content);
    for (const char* chunk : {"", " --chunk 1", " --chunk 3"}) {
      SCOPED_TRACE(chunk);
      ToolRun run = zeb(std::string("xml check ") + c.options + chunk + " " + file);
      EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out;
      if (c.exitStatus == 0) {
        EXPECT_EQ(run.out, "");
      } else {
        EXPECT_EQ(run.out.rfind("zeb: " + file + ":", 0), 0u) << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line per bad file";
        expectErrorLines(run.out);
      }
    }
    std::remove(file.c_str());
  }
}

TEST(ToolXml, CheckGoesOnAfterABadFileAndFailsForIt) {
  std::string good = tempFile("several_good.xml", "<r/>");
  std::string bad = tempFile("several_bad.xml", "<doc>");
  const std::string badLine =
      "zeb: " + bad + ":1:6: The input ended inside element 'doc', started on line 1 (status 0x8014992C)\n";
  ToolRun run = zebApart("xml check " + bad + " " + good + " " + bad);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err, badLine + badLine);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(zeb("xml check " + good + " " + good).exitStatus, 0);
  // -q says nothing, --verbose sums up on standard output.
  run = zebApart("xml check -q " + bad + " " + good);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out + run.err, "");
  run = zebApart("xml check -q --verbose " + bad + " " + good + " " + good);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "3 files, 1 not well-formed\n");
  run = zebApart("xml check --verbose " + good);
  EXPECT_EQ(run.out, "1 file, 0 not well-formed\n");
  run = zeb("xml check /nonexistent/none.xml " + good);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "zeb: reading /nonexistent/none.xml: No such file or directory (status 0x80000820)\n");
  std::remove(good.c_str());
  std::remove(bad.c_str());
}

// Standard input as "-", in any position and with files, for all three commands; --encoding on all three.
TEST(ToolXml, StandardInputAndEncodingsForEveryCommand) {
  std::string file = tempFile("stdin.xml", "<r>\xe9</r>");
  ToolRun run = shell("printf '<a/>' | @zeb xml check " + file + " - --encoding latin1");
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  run = shell("printf '<a>x' | @zeb xml check -");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out.rfind("zeb: standard input:1:5: The input ended inside element 'a'", 0), 0u) << run.out;
  run = shell("printf '<b y=\"2\" x=\"1\"/>' | @zeb xml canon --encoding ISO-8859-1 " + file + " -");
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.out, "<r>\xc3\xa9</r><b x=\"1\" y=\"2\"></b>");
  run = shell("LC_ALL=C.UTF-8 @zeb xml events --encoding 29 - < " + file);
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_NE(run.out.find("\nDATA: \xc3\xa9\n"), std::string::npos) << run.out;
  std::remove(file.c_str());
}

// Endless input ends in an error line and exit 1, never an abort: the pieces go through the parser's bounded
// mode, and nesting has a ceiling.
TEST(ToolXml, EndlessInputEndsWithAnErrorLine) {
  struct Case {
    const char* command;
    const char* message;
  } cases[] = {
      {"@zeb xml check /dev/zero", "zeb: /dev/zero:1:"},
      {"@zeb xml canon /dev/zero", "zeb: /dev/zero:1:"},
      {"@zeb xml events /dev/zero", "zeb: /dev/zero:1:"},
      {"yes '<a>' | @zeb xml check -", "zeb: standard input:100001:4: Elements nest more than 100000 deep"},
      {"yes '<a>' | @zeb xml canon - > /dev/null", "Elements nest more than 100000 deep (status 0x80000803)"},
      {"yes '<a>x' | @zeb xml events - > /dev/null", "Elements nest more than 100000 deep (status 0x80000803)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ToolRun run = shell(c.command, true);
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    expectErrorLines(run.err);
  }
}

TEST(ToolXml, CanonWritesTheSuiteForm) {
  // A long start tag in reverse order, with a repeated name at both ends (the module's default judgement lets
  // it pass): sorted, the repeated name in document order.
  std::string many = "<r b='first'", manyCanonical = "<r";
  for (int i = 39; i >= 0; --i) many += " a" + std::to_string(10 + i) + "='" + std::to_string(i) + "'";
  for (int i = 0; i < 40; ++i) manyCanonical += " a" + std::to_string(10 + i) + "=\"" + std::to_string(i) + "\"";
  many += " b='last'/>";
  manyCanonical += " b=\"first\" b=\"last\"></r>";
  struct Case {
    const char* name;
    std::string content;
    const char* options;
    std::string canonical;
  } cases[] = {
      {"sorted", "<?xml version=\"1.0\"?>\n<!-- before --><?first x?><r z='1' a=\"&lt;&amp;&gt;&quot;'\" m='\t'/>",
       "", "<?first x?><r a=\"&lt;&amp;&gt;&quot;'\" m=\" \" z=\"1\"></r>"},
      {"text", "<r>a\tb\r\nc&#13;&#9;\"<![CDATA[<&>]]><?p?><!--x--><e/></r>\n<?after d?>", "",
       "<r>a&#9;b&#10;c&#13;&#9;&quot;&lt;&amp;&gt;<?p ?><e></e></r><?after d?>"},
      {"wide", "<r \xc3\xa9='\xe2\x82\xac'>\xf0\x9f\x98\x80\xc3\xa9</r>", "",
       "<r \xc3\xa9=\"\xe2\x82\xac\">\xf0\x9f\x98\x80\xc3\xa9</r>"},
      {"latin1", "<?xml version='1.0' encoding='ISO-8859-1'?><r>\xe9</r>", "", "<r>\xc3\xa9</r>"},
      {"prefixes", "<p:r xmlns:p='urn:p' p:b='1' a='2'><p:e/></p:r>", "",
       "<p:r a=\"2\" p:b=\"1\" xmlns:p=\"urn:p\"><p:e></p:e></p:r>"},
      {"no-namespaces", "<q:r b='1' a='2'/>", "--no-namespaces", "<q:r a=\"2\" b=\"1\"></q:r>"},
      {"order", "<r xmlns:a='urn:a' b='1' ab='2' a:b='3' a='4' b='5' \xc3\xa9='6' z='7'/>", "",
       "<r a=\"4\" a:b=\"3\" ab=\"2\" b=\"1\" b=\"5\" xmlns:a=\"urn:a\" z=\"7\" \xc3\xa9=\"6\"></r>"},
      {"many", many, "", manyCanonical},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = tempFile(std::string("canon_") + c.name + ".xml", c.content);
    for (const char* chunk : {"", " --chunk 1", " --chunk 2"}) {
      SCOPED_TRACE(chunk);
      ToolRun run = zeb(std::string("xml canon ") + c.options + chunk + " " + file);
      EXPECT_EQ(run.exitStatus, 0) << run.out;
      EXPECT_EQ(run.out, c.canonical);
    }
    std::remove(file.c_str());
  }
  std::string bad = tempFile("canon_bad.xml", "<r><a></r>");
  ToolRun run = zeb("xml canon " + bad);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find("zeb: " + bad + ":1:9: "), std::string::npos) << run.out;
  std::remove(bad.c_str());
}

// Canon and events write to -o FILE what they would write to standard output, every document after the one
// before; an output that fails keeps the old file.
TEST(ToolXml, CanonAndEventsWriteToAnOutputFile) {
  std::string one = tempFile("out_one.xml", "<a z='1' b='2'/>"), two = tempFile("out_two.xml", "<b>t</b>");
  std::string out = one + ".out";
  ToolRun run = zeb("xml canon -o " + out + " " + one + " " + two);
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(readFile(out), "<a b=\"2\" z=\"1\"></a><b>t</b>");
  run = zeb("xml events -o " + out + " " + two);
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(readFile(out), "ESTR: :b\nESTR: Path is \nESTR: Parent is ():\nESTR: Self is ():b\n"
                           "ESTR: Older Sibling is ():\nDATA: t\nEEND: :b\n");
  std::string bad = tempFile("out_bad.xml", "<r>");
  run = zeb("xml canon -o " + out + " " + bad);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(readFile(out).substr(0, 9), "ESTR: :b\n") << "a failed run leaves the old output";
  for (const std::string& f : {one, two, out, bad}) std::remove(f.c_str());
}

TEST(ToolXml, EveryCommandHasHelp) {
  struct Case {
    const char* arguments;
    const char* contains;
  } cases[] = {
      {"xml --help", "canon"},
      {"xml check --help", "--no-namespaces"},
      {"xml check --help", "--lenient"},
      {"xml check --help", "--verbose"},
      {"xml check --help", "--quiet"},
      {"xml canon --help", "--output"},
      {"xml events --help", "--output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolRun run = zeb(c.arguments);
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_NE(run.out.find(c.contains), std::string::npos) << run.out;
  }
  for (const char* command : {"check", "canon", "events"}) {
    ToolRun run = zeb(std::string("xml ") + command + " --help");
    for (const char* option : {"--chunk", "--encoding", "'-' for standard input"}) {
      EXPECT_NE(run.out.find(option), std::string::npos) << command << " " << option;
    }
  }
  EXPECT_EQ(zeb("xml check").exitStatus, 2);
}

// `xml events` prints the module printer's lines in the locale's encoding; the piece size does not change
// them; a malformed document ends with the error line on standard error, after the events before the fault.
TEST(ToolXml, EventsPrintOneLinePerEvent) {
  std::string good = tempFile("events_good.xml", "<?xml version='1.0'?><p:r xmlns:p='urn:p' a='1'>t<!--c--><e/></p:r>");
  const std::string expected =
      "xmlDecl: v=>1.0< e=>NOT SPECIFIED< s=>NOT SPECIFIED< a=>UTF-8<\n"
      "ESTR: urn:p:r\nESTR: Path is \nESTR: Parent is ():\nESTR: Self is p(urn:p):r\nESTR: Older Sibling is ():\n"
      "DATA: t\ncomment: >>c<<\n"
      "ESTR: :e\nESTR: Path is \nESTR: Parent is p(urn:p):r\nESTR: Self is ():e\nESTR: Older Sibling is ():\n"
      "EEND: :e\nEEND: urn:p:r\n";
  for (const char* options : {"", "--chunk 1 ", "--encoding UTF-8 "}) {
    SCOPED_TRACE(options);
    ToolRun run = zebApart(std::string("xml events ") + options + good);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, expected);
  }
  std::string bad = tempFile("events_bad.xml", "<r>\n<e></r>");
  ToolRun run = zebApart("xml events " + bad);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find("DATA: \n\nESTR: :e\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Line"), std::string::npos) << "the position goes to standard error";
  EXPECT_EQ(run.err, "zeb: " + bad + ":2:6: The end tag does not match the start tag of 'e', started on line 2 "
                     "(status 0x80149921)\n");
  run = zebApart("xml events /nonexistent/none.xml");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "zeb: reading /nonexistent/none.xml: No such file or directory (status 0x80000820)\n");
  std::remove(good.c_str());
  std::remove(bad.c_str());
}

// A document without declaration is UTF-8, and events prints it in the locale's encoding: UTF-8 as it is; a
// character the locale's encoding lacks stops with an error line, never a wrong byte.
TEST(ToolXml, EventsWriteTheLocalesEncoding) {
  std::string file = tempFile("events_utf8.xml", "<r>\xc3\xa9\xe2\x82\xac</r>");
  ToolRun run = shell("LC_ALL=C.UTF-8 @zeb xml events " + file, true);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("\nDATA: \xc3\xa9\xe2\x82\xac\n"), std::string::npos) << run.out;
  run = shell("LC_ALL=C @zeb xml events " + file, true);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out.find("DATA"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("The character U+00E9 cannot be written in US-ASCII, the locale's encoding (status "
                         "0x80002014)"),
            std::string::npos)
      << run.err;
  expectErrorLines(run.err);
  std::remove(file.c_str());
}

// The character the locale's encoding lacks is named at its own line and column, not where its text ends: in
// text after a line break, after markup, in a CDATA section (also one that comes in several pieces, or follows
// another), in a comment; whatever the piece size.
TEST(ToolXml, EventsPlaceAnUnwritableCharacterAtItself) {
  const std::string emoji = "\xf0\x9f\x98\x80";
  std::string longSection = "<r><![CDATA[" + std::string(100000, 'x') + emoji + "]]></r>";
  struct Case {
    const char* name;
    std::string content;
    const char* place;
  } cases[] = {
      {"text", "<r>\nab" + emoji + "cd\n</r>", "2:3"},
      {"second-line", "<r>x\r\ny\n  z" + emoji + "</r>", "3:4"},
      {"after-markup", "<r>\n<e/><!--c-->t<?p d?>" + emoji + "</r>", "2:21"},
      {"cdata", "<r>\n <![CDATA[q" + emoji + "]]></r>", "2:12"},
      {"second-cdata", "<r><![CDATA[q]]><![CDATA[r" + emoji + "]]></r>", "1:27"},
      {"long-cdata", longSection, "1:100013"},
      {"comment", "<r>\n <!--c" + emoji + "--></r>", "2:7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = tempFile(std::string("events_place_") + c.name + ".xml", c.content);
    for (const char* chunk : {"", "--chunk 1 ", "--chunk 2 ", "--chunk 3 ", "--chunk 5 "}) {
      SCOPED_TRACE(chunk);
      ToolRun run = shell(std::string("LC_ALL=C @zeb xml events ") + chunk + file, true);
      EXPECT_EQ(run.exitStatus, 1);
      EXPECT_EQ(run.err, "zeb: " + file + ":" + c.place + ": The character U+1F600 cannot be written in US-ASCII, "
                         "the locale's encoding (status 0x80002014)\n");
    }
    std::remove(file.c_str());
  }
}

}  // namespace

namespace {

// Every command checks its writes, the flush and the close: a full disk or a closed standard output is an
// error line and exit 1, and -o names its file.
TEST(ToolWrites, AFailedWriteIsAnErrorLine) {
  std::string doc = tempFile("writes.xml", "<r>t</r>");
  const std::string full = "zeb: writing standard output: No space left on device (status 0x80000824)\n";
  const std::string closed = "zeb: writing standard output: Bad file descriptor (status 0x80000824)\n";
  const std::string named = "zeb: writing /dev/full: No space left on device (status 0x80000824)\n";
  struct Case {
    std::string command;
    std::string err;
  } cases[] = {
      {"@zeb --help > /dev/full", full},
      {"@zeb version > /dev/full", full},
      {"@zeb version --json >&-", closed},
      {"@zeb text encodings > /dev/full", full},
      {"@zeb text encodings --json >&-", closed},
      {"printf abc | @zeb text convert -f 20 -t 24 > /dev/full", full},
      {"printf abc | @zeb text convert -f 20 -t 24 >&-", closed},
      {"printf abc | @zeb text convert -f 20 -t 24 -o /dev/full", named},
      {"@zeb xml events " + doc + " > /dev/full", full},
      {"@zeb xml events " + doc + " >&-", closed},
      {"@zeb xml events -o /dev/full " + doc, named},
      {"@zeb xml canon " + doc + " > /dev/full", full},
      {"@zeb xml canon -o /dev/full " + doc, named},
      {"@zeb xml check --verbose " + doc + " > /dev/full", full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ToolRun run = shell(c.command, true);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, c.err);
  }
  std::remove(doc.c_str());
}

}  // namespace
