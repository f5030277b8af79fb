// The error lines of 'zeb xml check' for the faults whose status alone says too little (an undefined entity, a
// document type declaration, a declared encoding the bytes contradict), the place they give for the offending
// character, and inputs shorter than encoding detection looks at, in the strict and the default judgement.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/tool_run.h"

namespace {

// A file of the test's own in the temporary directory.
std::string tempFile(const std::string& name, const std::string& content) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/zeb_tool_messages_" +
                     std::to_string(getpid()) + "_" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  return path;
}

std::string utf16le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) out += std::string(1, c) + '\0';
  return out;
}

struct Case {
  const char* name;
  std::string content;
  const char* options;
  std::string line;   // after "zeb: FILE:"; empty for a well-formed document
};

// Each document gives exactly its one line (or none), however the tool cuts it.
void expectLines(const Case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string file = tempFile(std::string(c.name) + ".xml", c.content);
    for (const char* chunk : {"", " --chunk 1"}) {
      SCOPED_TRACE(chunk);
      ToolRun run = runShell(zebBinary() + " xml check " + c.options + chunk + " " + shellQuote(file), false);
      EXPECT_EQ(run.exitStatus, c.line.empty() ? 0 : 1) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, c.line.empty() ? "" : "zeb: " + file + ":" + c.line + "\n");
    }
    std::remove(file.c_str());
  }
}

TEST(ToolMessages, CheckNamesWhatIsNotSupportedAndWhere) {
  const Case cases[] = {
      {"entity", "<a>\n  &nbsp;</a>", "",
       "2:3: Entity 'nbsp' is not defined; only amp, lt, gt, apos and quot are (status 0x8000080B)"},
      {"entity-in-value", "<a b='x&copy;'/>", "--lenient",
       "1:8: Entity 'copy' is not defined; only amp, lt, gt, apos and quot are (status 0x8000080B)"},
      {"doctype", "<!DOCTYPE a><a/>", "", "1:1: Document type declarations are not supported (status 0x8000080B)"},
      {"doctype-after-declaration", "<?xml version='1.0'?>\n<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", "",
       "2:1: Document type declarations are not supported (status 0x8000080B)"},
      {"utf16-declared", "<?xml version='1.0' encoding='UTF-16'?><a/>", "",
       "1:31: Declared UTF-16 but the bytes are 8-bit (status 0x8014992E)"},
      {"utf8-declared-in-utf16", utf16le("<?xml version='1.0' encoding='UTF-8'?><a/>"), "",
       "1:31: Declared UTF-8 but the bytes are UTF-16 (status 0x8014992E)"},
      {"utf16-declared-in-utf16", utf16le("<?xml version='1.0' encoding='UTF-16'?><a/>"), "", ""},
  };
  expectLines(cases, sizeof cases / sizeof cases[0]);
}

// The place is the offending character's own.
TEST(ToolMessages, CheckPlacesAFaultAtItsCharacter) {
  const Case cases[] = {
      {"lt-in-value", "<doc a=\"<\"/>", "", "1:9: '<' inside an attribute value (status 0x80149915)"},
      {"cdata-end", "<a>\n]]></a>", "", "2:3: ']]>' inside character data (status 0x80149916)"},
      {"char-ref", "<a>&#xZ;</a>", "", "1:7: Malformed character reference (status 0x8014991A)"},
      {"late-declaration", "<a/>\n<?xml version='1.0'?>", "",
       "2:1: An XML declaration stands inside or after the document element (status 0x8014991C)"},
      {"no-space", "<a x=\"1\"y=\"2\"/>", "",
       "1:9: An attribute follows the value of the one before it without white space (status 0x80149923)"},
  };
  expectLines(cases, sizeof cases / sizeof cases[0]);
}

// A document of fewer than four bytes is judged, not taken for an empty one.
TEST(ToolMessages, CheckJudgesInputsShorterThanDetection) {
  const Case cases[] = {
      {"open", "<a>", "", "1:4: The input ended inside element 'a', started on line 1 (status 0x8014992C)"},
      {"open-lenient", "<a>", "--lenient",
       "1:4: The input ended inside element 'a', started on line 1 (status 0x8014992C)"},
      {"cut-name", "<a", "", "1:3: The input ended inside a name (status 0x8014990D)"},
      {"lone-lt", "<", "--lenient", "1:2: The input ended inside a name (status 0x8014990D)"},
      {"cut-tag", "<a/", "", "1:4: '>' expected, or the input ended inside a tag (status 0x80149909)"},
      {"cut-instruction", "<?x", "",
       "1:4: The processing instruction is malformed, or the input ended in its target (status 0x80149911)"},
      {"nothing", "", "", "1:1: The document has no document element (status 0x8014992D)"},
      {"nothing-lenient", "", "--lenient", "1:1: The document has no document element (status 0x8014992D)"},
      {"shortest", "<a/>", "", ""},
  };
  expectLines(cases, sizeof cases / sizeof cases[0]);
}

}  // namespace
