// The parser module's event printer (factory slot 1): the exact lines printed for documents, the request's
// file naming, the status of setup failures and that every call leaves no pool, file or reference behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "host/tracker/tracker_frame.h"
#include "support/oom_sweep.h"
#include "xml/engine/pxml_frame.h"
#include "zeb/embed.h"
#include "zeb/status.h"
#include "zeb/xml.h"

namespace {

void collect(void* context, const char* text, size_t length) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(text, length);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

class EventPrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    ZebHostOptions options{};
    options.poolDebug = 1;
    options.sessionEncoding = sessionEncoding_;
    options.printSink = &collect;
    options.sinkContext = &lines_;
    ASSERT_EQ(zebHostCreate(&options, &host_), 0u);
    ASSERT_EQ(zebRegisterBuiltinModule(host_, "zebpxml", &pxmlMain), 0u);
    ASSERT_EQ(zebRegisterBuiltinModule(host_, "zebdtdtd", &dtdtdMain), 0u);
    ASSERT_EQ(zebLoadModule(host_, "ZEBPXML ", &module_), 0u);
    void (*entry)(void) = nullptr;
    ASSERT_EQ(zebModuleEntry(module_, &entry), 0u);
    ASSERT_EQ(reinterpret_cast<CreateParserFactoryFn>(entry)(&factory_), 0u);
    // A first run, so that the baseline holds whatever the module keeps after its first parser.
    std::string warm = file("warm.xml", "<r/>");
    ASSERT_EQ(run(request(warm)), 0u);
    lines_.clear();
    zebMemoryStats(host_, &baseline_);
  }
  void TearDown() override {
    if (factory_ != nullptr) { EXPECT_EQ(factory_->releaseFactory(factory_), 0u); }
    zebHostDestroy(host_);
    for (const std::string& path : files_) std::remove(path.c_str());
  }

  std::string file(const std::string& name, const std::string& content) {
    std::string path = ::testing::TempDir() + "event_printer_" + std::to_string(getpid()) + "_" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      std::fwrite(content.data(), 1, content.size(), f);
      std::fclose(f);
    }
    files_.push_back(path);
    return path;
  }
  // A request naming input and output by path; the strings must outlive the call.
  PrintRequest request(const std::string& input) {
    output_ = ::testing::TempDir() + "event_printer_" + std::to_string(getpid()) + "_out.txt";
    files_.push_back(output_);
    PrintRequest r{};
    r.inputPath = input.data();
    r.inputPathLength = static_cast<uint32_t>(input.size());
    r.outputPath = output_.data();
    r.outputPathLength = static_cast<uint32_t>(output_.size());
    return r;
  }
  uint32_t run(const PrintRequest& r) { return factory_->printEvents(factory_, &r); }

  void expectNothingLeft() {
    ZebMemoryStats now{};
    zebMemoryStats(host_, &now);
    EXPECT_EQ(now.pools, baseline_.pools);
    EXPECT_EQ(now.blocks, baseline_.blocks);
    EXPECT_EQ(now.bytes, baseline_.bytes);
  }

  // The parser hands out text in the session encoding: a single-byte one unless a fixture says otherwise.
  const char* sessionEncoding_ = "62";
  ZebHost* host_ = nullptr;
  ZebModule* module_ = nullptr;
  ParserFactory* factory_ = nullptr;
  std::vector<std::string> lines_;
  std::vector<std::string> files_;
  std::string output_;
  ZebMemoryStats baseline_{};
};

TEST_F(EventPrinter, PrintsEveryEventOfADocument) {
  std::string input = file("doc.xml",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!--before-->\n"
                           "<a:root xmlns:a=\"urn:a\" xmlns=\"urn:d\" id=\"1\">"
                           "<first k=\"v\"/>text<?go now?><!--in--><a:second><![CDATA[x<y]]></a:second></a:root>\n");
  ASSERT_EQ(run(request(input)), 0u) << joined(lines_);
  std::vector<std::string> expected = {
      "xmlDecl: v=>1.0< e=>UTF-8< s=>NOT SPECIFIED< a=>UTF-8<",
      "comment: >>before<<",
      "ESTR: urn:a:root",
      "ESTR: Path is ",
      "ESTR: Parent is ():",
      "ESTR: Self is a(urn:a):root",
      "ESTR: Older Sibling is ():",
      "ESTR: urn:d:first",
      "ESTR: Path is ",
      "ESTR: Parent is a(urn:a):root",
      "ESTR: Self is (urn:d):first",
      "ESTR: Older Sibling is ():",
      "EEND: urn:d:first",
      "DATA: text",
      "PI: target=go data=now",
      "comment: >>in<<",
      "ESTR: urn:a:second",
      "ESTR: Path is ",
      "ESTR: Parent is a(urn:a):root",
      "ESTR: Self is a(urn:a):second",
      "ESTR: Older Sibling is (urn:d):first",
      "CDATA: x<y",
      "EEND: urn:a:second",
      "EEND: urn:a:root",
  };
  EXPECT_EQ(joined(lines_), joined(expected));
  expectNothingLeft();
}

TEST_F(EventPrinter, DeclarationsAndErrors) {
  struct Case {
    const char* name;
    const char* content;
    uint32_t status;   // masked with 0x803fffff; 0 = well formed
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      // No declaration: no xmlDecl line. An empty element ends at once.
      {"no_declaration", "<r/>", 0,
       {"ESTR: :r", "ESTR: Path is ", "ESTR: Parent is ():", "ESTR: Self is ():r", "ESTR: Older Sibling is ():",
        "EEND: :r"}},
      // The fourth pair is the encoding the input is read in, which the parser always names.
      {"version_only", "<?xml version='1.0'?><r></r>", 0,
       {"xmlDecl: v=>1.0< e=>NOT SPECIFIED< s=>NOT SPECIFIED< a=>UTF-8<", "ESTR: :r", "ESTR: Path is ",
        "ESTR: Parent is ():", "ESTR: Self is ():r", "ESTR: Older Sibling is ():", "EEND: :r"}},
      {"standalone", "<?xml version='1.0' standalone='yes'?><r/>", 0,
       {"xmlDecl: v=>1.0< e=>NOT SPECIFIED< s=>yes< a=>UTF-8<", "ESTR: :r", "ESTR: Path is ", "ESTR: Parent is ():",
        "ESTR: Self is ():r", "ESTR: Older Sibling is ():", "EEND: :r"}},
      // Events up to the fault, then the base (none given) and the position where the parser stopped.
      {"mismatched_end", "<r>\n  <e>x</f></r>", 0x80149921u,
       {"ESTR: :r", "ESTR: Path is ", "ESTR: Parent is ():", "ESTR: Self is ():r", "ESTR: Older Sibling is ():",
        "DATA: \n  ", "ESTR: :e", "ESTR: Path is ", "ESTR: Parent is ():r", "ESTR: Self is ():e",
        "ESTR: Older Sibling is ():", "DATA: x", "Base is ", "   Line 2, Column 9"}},
      {"unbound_prefix", "<p:r/>", 0x8014991bu, {"Base is ", "   Line 1, Column 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    std::string input = file(std::string(c.name) + ".xml", c.content);
    uint32_t status = run(request(input));
    EXPECT_EQ(status & 0x803fffffu, c.status) << std::hex << status;
    EXPECT_EQ(joined(lines_), joined(c.lines));
    expectNothingLeft();
  }
}

// In a UTF-8 session the parser delivers UTF-8, and the printer prints it as it comes: every character, whatever
// its length, in names, namespace names, the path queries, text and comments.
class EventPrinterInUtf8Session : public EventPrinter {
 protected:
  EventPrinterInUtf8Session() { sessionEncoding_ = "UTF-8"; }
};

TEST_F(EventPrinterInUtf8Session, PrintsUtf8) {
  std::string input = file("utf8.xml",
                           "<?xml version=\"1.0\"?><!--\xC3\xA9\xF0\x9F\x98\x80-->"
                           "<p:r\xC3\xA9 xmlns:p=\"urn:\xE4\xB8\xAD\"><\xE4\xB8\xAD/>"
                           "\xC3\xBC \xF0\x9D\x84\x9E</p:r\xC3\xA9>");
  ASSERT_EQ(run(request(input)), 0u) << joined(lines_);
  std::vector<std::string> expected = {
      "xmlDecl: v=>1.0< e=>NOT SPECIFIED< s=>NOT SPECIFIED< a=>UTF-8<",
      "comment: >>\xC3\xA9\xF0\x9F\x98\x80<<",
      "ESTR: urn:\xE4\xB8\xAD:r\xC3\xA9",
      "ESTR: Path is ",
      "ESTR: Parent is ():",
      "ESTR: Self is p(urn:\xE4\xB8\xAD):r\xC3\xA9",
      "ESTR: Older Sibling is ():",
      "ESTR: :\xE4\xB8\xAD",
      "ESTR: Path is ",
      "ESTR: Parent is p(urn:\xE4\xB8\xAD):r\xC3\xA9",
      "ESTR: Self is ():\xE4\xB8\xAD",
      "ESTR: Older Sibling is ():",
      "EEND: :\xE4\xB8\xAD",
      "DATA: \xC3\xBC \xF0\x9D\x84\x9E",
      "EEND: urn:\xE4\xB8\xAD:r\xC3\xA9",
  };
  EXPECT_EQ(joined(lines_), joined(expected));
  expectNothingLeft();
}

TEST_F(EventPrinter, RefusesARequestWithoutFactoryInputOrOutput) {
  std::string input = file("refused.xml", "<r/>");
  PrintRequest good = request(input);
  PrintRequest noInput = good;
  noInput.inputPathLength = 0;
  PrintRequest noOutput = good;
  noOutput.outputPathLength = 0;
  EXPECT_EQ(run(noInput), ZEB_UNSUPPORTED);
  EXPECT_EQ(run(noOutput), ZEB_UNSUPPORTED);
  EXPECT_EQ(factory_->printEvents(nullptr, &good), ZEB_UNSUPPORTED);
  EXPECT_TRUE(lines_.empty());
  expectNothingLeft();
}

// A caller's reference is used as it is: its record length (3 bytes here) cuts the document into pieces,
// which must not change the events, and no temporary reference is made for it.
TEST_F(EventPrinter, ReadsTheCallersReferenceInItsRecordLength) {
  std::string input = file("named.xml", "<r a='1'>some text</r>");
  ASSERT_EQ(zebAssignFile(host_, "PRTIN", input.c_str(), 3), 0u);
  PrintRequest r = request(input);
  std::memcpy(r.inputFileName, "PRTIN   ", 8);
  r.inputPath = nullptr;
  r.inputPathLength = 0;
  ASSERT_EQ(run(r), 0u) << joined(lines_);
  std::string all = joined(lines_);
  EXPECT_EQ(all.substr(0, 9), "ESTR: :r\n");
  EXPECT_EQ(all.substr(all.size() - 9), "EEND: :r\n");
  std::string text;
  for (const std::string& line : lines_) {
    if (line.rfind("DATA: ", 0) == 0) text += line.substr(6);
  }
  EXPECT_EQ(text, "some text");
  EXPECT_EQ(zebReleaseFile(host_, "PRTIN"), 0u);   // still the caller's
  expectNothingLeft();
}

TEST_F(EventPrinter, AMissingInputFileIsReportedAfterCleanUp) {
  std::string missing = ::testing::TempDir() + "event_printer_no_such_file.xml";
  EXPECT_EQ(run(request(missing)), ZEB_FILE_NOT_FOUND);
  expectNothingLeft();
}

// Every allocation point of a call (pool, state, references, opens, the parser's own) failing in turn: the
// call leaves nothing behind. A line that finds no memory is dropped without stopping the parse, so a call
// may also succeed with a line missing.
TEST_F(EventPrinter, ReleasesEverythingWhenAnAllocationFails) {
  std::string input = file("sweep.xml", "<?xml version='1.0'?><a:r xmlns:a='urn:a' k='v'><!--c-->t<e/></a:r>");
  PrintRequest r = request(input);
  ASSERT_EQ(run(r), 0u);
  const std::vector<std::string> complete = lines_;
  OomSweep sweep;
  sweep.prepare = [&] { lines_.clear(); };
  sweep.run = [&] { return run(r); };
  sweep.failedAsExpected = [&](uint32_t status) {
    return status == ZEB_NO_MEMORY || (status == 0 && lines_.size() + 1 == complete.size());
  };
  sweep.checkLeft = [&](uint32_t) { expectNothingLeft(); };
  EXPECT_GT(sweepOutOfMemory(host_, sweep), 6u);   // pool, state, two references and two opens at least
}

}  // namespace
