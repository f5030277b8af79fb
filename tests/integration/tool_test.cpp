// The zeb tool end to end: help, version (text and JSON), usage errors and exit codes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ToolRun {
  int exitStatus;
  std::string out;
};

ToolRun zeb(const std::string& arguments) {
  const char* dir = std::getenv("ZEB_BIN_DIR");
  std::string command = std::string(dir != nullptr ? dir : ".") + "/zeb " + arguments + " 2>&1";
  ToolRun run{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
  int status = pclose(pipe);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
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
      {"version --help", 0, "--json"},
      {"", 2, "A subcommand is required"},
      {"nosuchcommand", 2, "zeb: unknown command 'nosuchcommand'"},
      {"version --bogus", 2, "zeb: The following argument was not expected: --bogus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolRun run = zeb(c.arguments);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out;
    EXPECT_NE(run.out.find(c.contains), std::string::npos) << run.out;
  }
}

TEST(Tool, AMissingModuleIsReportedWithItsStatus) {
  ToolRun run = zeb("version");
  ASSERT_EQ(run.exitStatus, 0);
  const char* saved = std::getenv("ZEB_MODULE_PATH");
  std::string restore = saved != nullptr ? saved : "";
  setenv("ZEB_MODULE_PATH", "/nonexistent", 1);
  run = zeb("version");
  setenv("ZEB_MODULE_PATH", restore.c_str(), 1);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find("zeb: loading module zebpxml: The module was not found on the module path. (status 0x80000810)"),
            std::string::npos)
      << run.out;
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

TEST(ToolText, RoundTripsEveryByteATableDefinesForEveryNumber) {
  size_t count = 0;
  const zebhost::EncodingInfo* registry = zebhost::encodingRegistry(&count);
  int tables = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t number = registry[i].number;
    const uint16_t* decoding = zebhost::decodingTableOf(number);
    const EncodingTable* encoding = zebhost::encodingTableOf(number);
    if (decoding == nullptr || encoding == nullptr) continue;
    SCOPED_TRACE(number);
    ++tables;
    std::string bytes, want;
    for (int b = 0; b < 256; ++b) {
      if (decoding[b] == 0xFFFD) continue;
      bytes.push_back(static_cast<char>(b));
      // Where several bytes decode to one character, the way back is the table's chosen byte.
      want.push_back(static_cast<char>(encodeCodePoint(encoding, decoding[b])));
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

}  // namespace

namespace {

TEST(ToolXml, CheckReportsEachBadFileWithItsPlaceAndStatus) {
  struct Case {
    const char* name;
    std::string content;
    const char* options;
    int exitStatus;
    const char* message;   // after "FILE:"; empty for a well-formed document
  } cases[] = {
      {"good", "<?xml version='1.0'?>\n<r a='1'><e/>text<?p d?><!--c--></r>\n", "", 0, ""},
      {"mismatch", "<r>\n  <a></b></r>", "", 1,
       "2:9: The end tag does not match the open element, or no element is open (status 0x80149921)"},
      {"open", "<r><a>", "", 1, "1:7: The document ends inside element 'a' (status 0x00000801)"},
      {"empty", "", "", 1, "1:1: The document has no document element (status 0x00000801)"},
      {"only-comment", "<!-- c -->\n", "", 1, ": The document has no document element (status 0x00000801)"},
      {"unbound", "<p:r/>", "", 1, "(status 0x8014991B)"},
      {"unbound-plain", "<p:r/>", "--no-namespaces", 0, ""},
      {"in-tag", "<r a='1", "", 1, "(status 0x80149909)"},
      {"latin1", "<r>\xe9</r>", "--encoding ISO-8859-1", 0, ""},
      {"control", "<r>\x01</r>", "", 1, "1:5: The input holds a character that XML does not allow (status 0x80002025)"},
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
        EXPECT_EQ(run.out.rfind(file + ":", 0), 0u) << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        EXPECT_EQ(run.out.back(), '\n');
        EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line per bad file";
      }
    }
    std::remove(file.c_str());
  }
}

TEST(ToolXml, CheckGoesOnAfterABadFileAndFailsForIt) {
  std::string good = tempFile("several_good.xml", "<r/>");
  std::string bad = tempFile("several_bad.xml", "<doc>");
  ToolRun run = zeb("xml check " + bad + " " + good + " " + bad);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, bad + ":1:6: The document ends inside element 'doc' (status 0x00000801)\n" + bad +
                         ":1:6: The document ends inside element 'doc' (status 0x00000801)\n");
  EXPECT_EQ(zeb("xml check " + good + " " + good).exitStatus, 0);
  run = zeb("xml check /nonexistent/none.xml");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find("/nonexistent/none.xml:"), std::string::npos) << run.out;
  run = zeb("xml check --encoding nosuch " + good);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_NE(run.out.find("unknown encoding 'nosuch'"), std::string::npos) << run.out;
  std::remove(good.c_str());
  std::remove(bad.c_str());
}

TEST(ToolXml, CanonWritesTheSuiteForm) {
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
  EXPECT_NE(run.out.find(bad + ":1:10: "), std::string::npos) << run.out;
  std::remove(bad.c_str());
}

TEST(ToolXml, EveryCommandHasHelp) {
  struct Case {
    const char* arguments;
    const char* contains;
  } cases[] = {
      {"xml --help", "canon"},
      {"xml check --help", "--no-namespaces"},
      {"xml check --help", "--chunk"},
      {"xml check --help", "--encoding"},
      {"xml canon --help", "--chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolRun run = zeb(c.arguments);
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_NE(run.out.find(c.contains), std::string::npos) << run.out;
  }
  EXPECT_EQ(zeb("xml check").exitStatus, 2);
  EXPECT_EQ(zeb("xml check --chunk 0 x.xml").exitStatus, 2);
}

// `xml events` prints the module printer's lines; a record length cuts the reads into pieces without
// changing them; a malformed document ends with its position and the message, exit 1.
TEST(Tool, XmlEventsPrintsOneLinePerEvent) {
  std::string good = tempFile("events_good.xml", "<?xml version='1.0'?><p:r xmlns:p='urn:p' a='1'>t<!--c--><e/></p:r>");
  const std::string expected =
      "xmlDecl: v=>1.0< e=>NOT SPECIFIED< s=>NOT SPECIFIED< a=>UTF-8<\n"
      "ESTR: urn:p:r\nESTR: Path is \nESTR: Parent is ():\nESTR: Self is p(urn:p):r\nESTR: Older Sibling is ():\n"
      "DATA: t\ncomment: >>c<<\n"
      "ESTR: :e\nESTR: Path is \nESTR: Parent is p(urn:p):r\nESTR: Self is ():e\nESTR: Older Sibling is ():\n"
      "EEND: :e\nEEND: urn:p:r\n";
  for (const char* options : {"", "--record-length 1 ", "--encoding UTF-8 "}) {
    SCOPED_TRACE(options);
    ToolRun run = zeb(std::string("xml events ") + options + good);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, expected);
  }
  std::string bad = tempFile("events_bad.xml", "<r>\n<e></r>");
  ToolRun run = zeb("xml events " + bad);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find("DATA: \n\nESTR: :e\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Base is \n   Line 2, Column 7\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(bad + ": The end tag does not match"), std::string::npos) << run.out;
  EXPECT_EQ(zeb("xml events --record-length 0 " + good).exitStatus, 2);
  std::remove(good.c_str());
  std::remove(bad.c_str());
}

}  // namespace
