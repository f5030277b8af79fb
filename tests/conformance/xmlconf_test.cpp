// The W3C XML conformance suite's documents without a document type declaration, and those derived from
// suite documents by removing a declaration that changes nothing, through `zeb xml check` and `zeb xml
// canon`, in the parser's default mode (`check --lenient`) and in its strict mode (`check`, PARSE_STRICT). A
// document fails when the tool's verdict or canonical output differs from the suite's, or when feeding it one
// byte at a time changes the verdict; only failures not listed in known-deviations.txt fail the test. The
// default mode judges the documents the suite list marks lenient as the table below says; the strict mode
// judges every document as the suite does. Every other suite document that has a document type declaration
// must be refused. The same documents parsed in-process with PARSE_BOUNDED_MEMORY give every event and query
// answer of the default mode, and in a UTF-8 session without PARSE_WIDE_TEXT their delivered UTF-8 makes the
// suite's canonical outputs byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/mode_trace.h"
#include "zeb/embed.h"

namespace {

struct ToolRun {
  int exitStatus;   // -1 when the tool did not exit normally (a crash)
  std::string out;  // standard output, or standard error when asked for
};

std::string shellQuoted(const std::string& path) {
  std::string q = "'";
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

ToolRun zeb(const std::string& arguments, bool errors = false) {
  const char* dir = std::getenv("ZEB_BIN_DIR");
  std::string command =
      std::string(dir != nullptr ? dir : ".") + "/zeb " + arguments + (errors ? " 2>&1 >/dev/null" : " 2>/dev/null");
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

bool isDirectory(const std::string& path) {
  struct stat s{};
  return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

bool readFile(const std::string& path, std::string* content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *content = s.str();
  return true;
}

// One row of a suite table: id, type, uri, output_uri, expect, namespace[, note].
struct Row {
  std::string id, type, uri, outputUri, expect;
  bool namespaces = true;
};

std::vector<Row> readTable(const std::string& path) {
  std::vector<Row> rows;
  std::ifstream in(path);
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> f;
    std::stringstream s(line);
    std::string field;
    while (std::getline(s, field, '\t')) f.push_back(field);
    if (f.size() < 6) continue;
    rows.push_back({f[0], f[1], f[2], f[3], f[4], f[5] != "no"});
  }
  return rows;
}

// Every document of both tables with its row: the path of the file, then what the table says of it.
std::vector<std::pair<std::string, Row>> everyListedDocument() {
  const std::string root = XMLCONF_DIR;
  std::vector<std::pair<std::string, Row>> documents;
  for (const Row& row : readTable(root + "/../xmlconf-dtdfree.tsv")) documents.emplace_back(root + "/" + row.uri, row);
  for (const Row& row : readTable(root + "/../xmlconf-derived/derived.tsv")) {
    documents.emplace_back(root + "/../xmlconf-derived/" + row.uri, row);
  }
  return documents;
}

// Documents that a conforming parser refuses (or, for o-p16pass1, accepts) and that this parser treats
// otherwise on purpose, with the tool's verdict on each. The tool is stricter than the parser where a
// document is unfinished: no document element is not well formed.
struct Lenient {
  const char* id;
  bool accepted;
  const char* why;
};
const Lenient LENIENT[] = {
    // Repeated attribute names are not checked.
    {"not-wf-sa-038", true, "repeated attribute name"},
    {"o-p44fail5", true, "repeated attribute name"},
    {"rmt-ns10-035", true, "repeated attribute, same prefix"},
    {"rmt-ns10-036", true, "repeated attribute, prefixes bound to one namespace name"},
    // White space between attributes and in the XML declaration is optional.
    {"not-wf-sa-096", true, "no white space before encoding in the XML declaration"},
    {"o-p32fail3", true, "no white space before standalone in the XML declaration"},
    {"o-p40fail1", true, "no white space between attributes"},
    {"o-p44fail4", true, "no white space between attributes of an empty-element tag"},
    // The XML declaration may come later in the prolog.
    {"not-wf-sa-147", true, "XML declaration after a line end"},
    {"not-wf-sa-148", true, "XML declaration after a comment"},
    {"o-p01fail1", true, "XML declaration after a line end"},
    {"o-p01fail2", true, "XML declaration after a comment"},
    {"o-p22fail1", true, "XML declaration after a line end"},
    // "<?xml" followed by a name character starts a processing instruction; the target ends at "+".
    {"o-p16pass1", true, "processing instructions with targets xmla and pitarget, data after the target"},
    {"o-p16fail3", true, "processing instruction whose target is followed by data without white space"},
    // A UTF-8 sequence beyond U+10FFFF is malformed input.
    {"not-wf-sa-170", false, "four-byte UTF-8 sequence above U+10FFFF"},
    // With namespaces a name with an empty local part is refused as it is read.
    {"rmt-ns10-016", false, "xmlns: with an empty local part"},
    // Namespace constraints that are not checked.
    {"rmt-ns10-023", true, "prefix undeclared with an empty namespace name"},
    {"rmt-ns10-029", true, "prefix xml bound to another namespace name"},
    {"rmt-ns10-030", true, "another prefix bound to the xml namespace name"},
    {"rmt-ns10-031", true, "prefix xmlns declared"},
    {"rmt-ns10-032", true, "prefix xmlns declared"},
    {"rmt-ns10-033", true, "another prefix bound to the xmlns namespace name"},
    // Unfinished documents: the parser ends them normally, the tool refuses them.
    {"not-wf-sa-050", false, "empty document: no document element"},
    {"o-p39fail3", false, "no document element"},
    {"o-p01fail4", false, "ends inside the document element"},
    {"o-p39fail1", false, "ends inside the document element"},
    // Text and CDATA sections before the document element are markup the prolog does not have.
    {"not-wf-sa-051", false, "CDATA section in the prolog: malformed markup start"},
    {"not-wf-sa-105", false, "CDATA section in the prolog: malformed markup start"},
    {"not-wf-sa-052", false, "character reference in the prolog: malformed markup start"},
    {"not-wf-sa-106", false, "character reference in the prolog: malformed markup start"},
    {"o-p27fail1", false, "character reference in the prolog: malformed markup start"},
    // A target "xml" in any case is taken for a misplaced XML declaration.
    {"not-wf-sa-154", false, "processing instruction with target XML: misplaced XML declaration"},
    {"o-p23fail1", false, "processing instruction with target XML: misplaced XML declaration"},
};

// id -> reason, from the committed list of documents that do not pass today.
std::map<std::string, std::string> readDeviations(const std::string& path) {
  std::map<std::string, std::string> known;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t cut = line.find_first_of(" \t");
    known[line.substr(0, cut)] = cut == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", cut));
  }
  return known;
}

class Conformance : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!isDirectory(XMLCONF_DIR)) GTEST_SKIP() << "the conformance suite is absent: " << XMLCONF_DIR;
    known_ = readDeviations(KNOWN_DEVIATIONS);
    for (const Lenient& l : LENIENT) lenient_[l.id] = &l;
  }

  // Why the document fails, or "" when it passes. `canonical` asks for the output comparison.
  // `strict` checks in the strict mode, which judges a lenient document by its suite type: not well formed is
  // refused, anything else (valid, invalid: well formed) accepted. canon has no modes: the strict runs pass no
  // output.
  std::string judge(const Row& row, const std::string& document, const std::string& output, bool strict = false) {
    if (!readFile(document, &content_)) return "document missing: " + document;
    std::string ns = std::string(row.namespaces ? "" : "--no-namespaces ") + (strict ? "" : "--lenient ");
    ToolRun whole = zeb("xml check " + ns + shellQuoted(document));
    ToolRun bytes = zeb("xml check --chunk 1 " + ns + shellQuoted(document));
    if (whole.exitStatus != 0 && whole.exitStatus != 1) return "check did not finish (crash)";
    if (bytes.exitStatus != whole.exitStatus) return "one byte per call gives another verdict";
    bool accepted = whole.exitStatus == 0;
    if (strict && row.expect == "lenient") {
      bool wellFormed = row.type != "not-wf";
      if (accepted != wellFormed) return accepted ? "accepted in strict mode, should be refused" : "refused in strict mode";
    } else if (row.expect == "lenient") {
      auto l = lenient_.find(row.id);
      if (l == lenient_.end()) return "lenient document missing from the table";
      if (accepted != l->second->accepted) return accepted ? "accepted, the table says refused" : "refused, the table says accepted";
    } else if (accepted != (row.expect == "accept")) {
      return accepted ? "accepted, should be refused" : "refused, should be accepted";
    }
    if (!accepted || output.empty()) return "";
    std::string want;
    if (!readFile(output, &want)) return "output file missing: " + output;
    ToolRun canon = zeb("xml canon --no-namespaces " + shellQuoted(document));
    if (canon.exitStatus != 0) return "canon failed";
    if (canon.out != want) return "canonical form differs: got [" + canon.out.substr(0, 200) + "]";
    ToolRun chunked = zeb("xml canon --no-namespaces --chunk 1 " + shellQuoted(document));
    if (chunked.out != want) return "canonical form differs with one byte per call";
    return "";
  }

  void tally(const Row& row, const std::string& failure) {
    bool listed = known_.count(row.id) != 0;
    if (failure.empty()) {
      ++passed_;
      if (listed) nowPassing_.push_back(row.id);
    } else if (listed) {
      ++deviations_;
    } else {
      ++failed_;
      ADD_FAILURE() << row.id << " (" << row.uri << "): " << failure;
    }
  }

  void summary() {
    for (const std::string& id : nowPassing_) std::printf("listed in known-deviations.txt, passes now: %s\n", id.c_str());
    std::printf("conformance: %d passed, %d listed deviations, %d failed\n", passed_, deviations_, failed_);
  }

  std::map<std::string, std::string> known_;
  std::map<std::string, const Lenient*> lenient_;
  std::vector<std::string> nowPassing_;
  std::string content_;
  int passed_ = 0, deviations_ = 0, failed_ = 0;
};

TEST_F(Conformance, SuiteDocumentsWithoutDocumentTypeDeclaration) {
  const std::string root = XMLCONF_DIR;
  std::vector<Row> rows = readTable(root + "/../xmlconf-dtdfree.tsv");
  ASSERT_FALSE(rows.empty());
  std::set<std::string> seenLenient;
  for (const Row& row : rows) {
    if (row.expect == "lenient") seenLenient.insert(row.id);
    tally(row, judge(row, root + "/" + row.uri, row.outputUri.empty() ? "" : root + "/" + row.outputUri));
  }
  for (const auto& [id, entry] : lenient_) {
    EXPECT_TRUE(seenLenient.count(id) != 0) << id << " is in the lenient table but not lenient in the suite list";
  }
  summary();
}

TEST_F(Conformance, DerivedDocumentsAndTheirCanonicalForms) {
  const std::string root = XMLCONF_DIR;
  const std::string derived = root + "/../xmlconf-derived";
  std::vector<Row> rows = readTable(derived + "/derived.tsv");
  ASSERT_FALSE(rows.empty());
  for (const Row& row : rows) {
    tally(row, judge(row, derived + "/" + row.uri, row.outputUri.empty() ? "" : root + "/" + row.outputUri));
  }
  summary();
}

// The strict mode: the lenient documents too are judged as the suite judges them, the others as in the
// default mode.
TEST_F(Conformance, SuiteDocumentsWithoutDocumentTypeDeclarationInStrictMode) {
  const std::string root = XMLCONF_DIR;
  std::vector<Row> rows = readTable(root + "/../xmlconf-dtdfree.tsv");
  ASSERT_FALSE(rows.empty());
  for (const Row& row : rows) {
    tally(row, judge(row, root + "/" + row.uri, "", true));
  }
  summary();
}

TEST_F(Conformance, DerivedDocumentsInStrictMode) {
  const std::string root = XMLCONF_DIR;
  const std::string derived = root + "/../xmlconf-derived";
  std::vector<Row> rows = readTable(derived + "/derived.tsv");
  ASSERT_FALSE(rows.empty());
  for (const Row& row : rows) {
    tally(row, judge(row, derived + "/" + row.uri, "", true));
  }
  summary();
}

}  // namespace

namespace {

// Every suite document outside the tables that carries a document type declaration is refused, and the
// tool survives each. Files are checked many per run; the tool names each one it refuses.
TEST_F(Conformance, DocumentsWithADocumentTypeDeclarationAreRefused) {
  const std::string root = XMLCONF_DIR;
  std::set<std::string> listed;
  for (const Row& row : readTable(root + "/../xmlconf-dtdfree.tsv")) listed.insert(root + "/" + row.uri);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    if (!entry.is_regular_file() || entry.path().extension() != ".xml" || listed.count(path) != 0) continue;
    if (path.find("/out/") != std::string::npos) continue;   // canonical outputs, not test documents
    std::string content;
    if (readFile(path, &content) && content.find("<!DOCTYPE") != std::string::npos) files.push_back(path);
  }
  ASSERT_GT(files.size(), 1000u);
  constexpr size_t BATCH = 200;
  int refused = 0;
  for (size_t at = 0; at < files.size(); at += BATCH) {
    std::string arguments = "xml check";
    size_t end = std::min(files.size(), at + BATCH);
    for (size_t i = at; i < end; ++i) arguments += " " + shellQuoted(files[i]);
    // The tool reports on standard error; here it is the output that names the refused files.
    ToolRun run = zeb(arguments, true);
    if (run.exitStatus != 1) {
      ADD_FAILURE() << "check of files " << at << " to " << end << " exited with " << run.exitStatus;
      continue;
    }
    for (size_t i = at; i < end; ++i) {
      if (run.out.find(files[i] + ":") != std::string::npos) {
        ++refused;
      } else {
        ADD_FAILURE() << files[i] << " has a document type declaration and was accepted";
      }
    }
  }
  std::printf("documents with a document type declaration: %d of %zu refused\n", refused, files.size());
}

}  // namespace

namespace {

// The suite's documents through the module loaded in this process, in the default and the bounded mode, whole
// and one byte per call: the same events, and the same answer of every element query at every event.
TEST_F(Conformance, TheBoundedModeAnswersEveryEventAndQueryAsTheDefaultMode) {
  ZebHost* host = nullptr;
  ASSERT_EQ(zebHostCreate(nullptr, &host), 0u);
  ZebModule* module = nullptr;
  void (*entry)(void) = nullptr;
  ParserFactory* factory = nullptr;
  ASSERT_EQ(zebLoadModule(host, "ZEBPXML ", &module), 0u);
  ASSERT_EQ(zebModuleEntry(module, &entry), 0u);
  ASSERT_EQ(reinterpret_cast<CreateParserFactoryFn>(entry)(&factory), 0u);
  const std::vector<std::pair<std::string, Row>> documents = everyListedDocument();
  ASSERT_GT(documents.size(), 500u);
  size_t compared = 0;
  size_t withElements = 0;   // parses that told elements: the comparison is not between two empty traces
  for (const auto& [path, row] : documents) {
    std::string content;
    if (!readFile(path, &content)) continue;
    uint32_t flags = PARSE_ELEMENT_PATH | (row.namespaces ? PARSE_NAMESPACES : 0u);
    for (uint32_t form : {0u, PARSE_WIDE_TEXT}) {
      for (size_t chunk : {size_t{0}, size_t{1}}) {
        std::string plain = traceParse(factory, flags | form, content, chunk);
        std::string bounded = traceParse(factory, flags | form | PARSE_BOUNDED_MEMORY, content, chunk);
        EXPECT_EQ(bounded, plain) << row.id << " (" << path << "), chunk " << chunk << ", flags 0x" << std::hex
                                  << (flags | form);
        ++compared;
        if (plain.find("start ") != std::string::npos) ++withElements;
      }
    }
  }
  std::printf("bounded mode: %zu parses compared with the default mode, %zu with elements\n", compared,
              withElements);
  EXPECT_GT(withElements, compared / 2);
  EXPECT_EQ(factory->releaseFactory(factory), 0u);
  EXPECT_EQ(zebUnloadModule(module), 0u);
  zebHostDestroy(host);
}

}  // namespace

namespace {

// The canonical form written from what the parser hands out in a UTF-8 session without PARSE_WIDE_TEXT: its
// texts are the UTF-8 the canonical outputs are made of, copied as they come (only the escapes are added).
struct Utf8Canon {
  std::string out;
  std::vector<std::string> open;

  static Utf8Canon* of(void* user) { return static_cast<Utf8Canon*>(user); }
  void escaped(const char* text, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
      switch (text[i]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out.push_back(text[i]);
      }
    }
  }
  // Without namespace processing the local name is the whole name.
  static uint32_t onStart(void* user, const char*, uint32_t, const char* local, uint32_t localLength,
                          uint32_t isEmpty, uint32_t, uint32_t count, uint32_t, AttributeRecord** list) {
    Utf8Canon* c = of(user);
    std::vector<const AttributeRecord*> sorted(list, list + count);
    // UTF-8 byte order is code point order; stable, so repeated names keep their document order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const AttributeRecord* a, const AttributeRecord* b) {
      return std::string_view(a->localName, a->localNameLength) < std::string_view(b->localName, b->localNameLength);
    });
    std::string name(local, localLength);
    c->out += "<" + name;
    for (const AttributeRecord* a : sorted) {
      c->out += " " + std::string(a->localName, a->localNameLength) + "=\"";
      c->escaped(a->value, a->valueLength);
      c->out += "\"";
    }
    c->out += ">";
    if (isEmpty != 0) {
      c->out += "</" + name + ">";
    } else {
      c->open.push_back(name);
    }
    return 0;
  }
  static uint32_t onEnd(void* user, const char*, uint32_t, const char*, uint32_t, uint32_t) {
    Utf8Canon* c = of(user);
    if (c->open.empty()) return 0;
    c->out += "</" + c->open.back() + ">";
    c->open.pop_back();
    return 0;
  }
  static uint32_t onCharacters(void* user, const char* text, uint32_t length, uint32_t) {
    of(user)->escaped(text, length);
    return 0;
  }
  static uint32_t onInstruction(void* user, const char* target, uint32_t targetLength, const char* data,
                                uint32_t dataLength) {
    Utf8Canon* c = of(user);
    c->out += "<?" + std::string(target, targetLength) + " " + std::string(data != nullptr ? data : "", dataLength) +
              "?>";
    return 0;
  }
};

// The canonical output of `content` fed in pieces of `chunk` bytes (0: whole), or "" with the status on failure.
std::string utf8Canonical(ParserFactory* factory, uint32_t flags, const std::string& content, size_t chunk,
                          uint32_t* statusOut) {
  ParserCallback document[DOCUMENT_CALLBACK_COUNT] = {};
  ParserCallback prolog[PROLOG_CALLBACK_COUNT] = {};
  setCallback<DOC_START_ELEMENT>(document, &Utf8Canon::onStart);
  setCallback<DOC_END_ELEMENT>(document, &Utf8Canon::onEnd);
  setCallback<DOC_CHARACTERS>(document, &Utf8Canon::onCharacters);
  setCallback<DOC_PROCESSING_INSTRUCTION>(document, &Utf8Canon::onInstruction);
  setCallback<PROLOG_PROCESSING_INSTRUCTION>(prolog, &Utf8Canon::onInstruction);
  Utf8Canon canon;
  ParserOptions options{};
  options.userData = &canon;
  options.flags = flags;
  options.documentCallbacks = document;
  options.prologCallbacks = prolog;
  XmlParser* parser = nullptr;
  *statusOut = factory->createParser(factory, &options, &parser);
  if (*statusOut != 0) return "";
  const ParserOps& ops = *reinterpret_cast<const ParserOps*>(parser);
  const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
  size_t piece = chunk == 0 ? std::max<size_t>(content.size(), 1) : chunk;
  uint32_t status = 0;
  for (size_t at = 0; at < content.size(); at += piece) {
    status = ops.parse(parser, bytes + at, static_cast<uint32_t>(std::min(piece, content.size() - at)), 0);
    if (status != 0 && !isEndOfData(status)) break;
  }
  if (status == 0 || isEndOfData(status)) status = ops.parse(parser, nullptr, 0, 1);
  ops.destroy(parser);
  *statusOut = status;
  return status == 0 ? canon.out : "";
}

// The suite documents that have a canonical output, parsed in-process in a UTF-8 session without
// PARSE_WIDE_TEXT, whole and one byte per call, in the default and the bounded mode: the canonical bytes
// written straight from the delivered text equal the suite's.
TEST_F(Conformance, Utf8DeliveryGivesTheSuitesCanonicalForms) {
  ZebHostOptions hostOptions{};
  hostOptions.sessionEncoding = "UTF-8";
  ZebHost* host = nullptr;
  ASSERT_EQ(zebHostCreate(&hostOptions, &host), 0u);
  ZebModule* module = nullptr;
  void (*entry)(void) = nullptr;
  ParserFactory* factory = nullptr;
  ASSERT_EQ(zebLoadModule(host, "ZEBPXML ", &module), 0u);
  ASSERT_EQ(zebModuleEntry(module, &entry), 0u);
  ASSERT_EQ(reinterpret_cast<CreateParserFactoryFn>(entry)(&factory), 0u);
  const std::string root = XMLCONF_DIR;
  const std::vector<std::pair<std::string, Row>> documents = everyListedDocument();
  size_t compared = 0;
  size_t nonAscii = 0;   // outputs with characters beyond ASCII: the comparison reaches the multi-byte paths
  for (const auto& [path, row] : documents) {
    if (row.outputUri.empty() || row.expect == "reject" || known_.count(row.id) != 0) continue;
    std::string content, want;
    ASSERT_TRUE(readFile(path, &content)) << path;
    ASSERT_TRUE(readFile(root + "/" + row.outputUri, &want)) << row.outputUri;
    for (uint32_t mode : {0u, PARSE_BOUNDED_MEMORY}) {
      for (size_t chunk : {size_t{0}, size_t{1}}) {
        uint32_t status = 0;
        std::string got = utf8Canonical(factory, mode, content, chunk, &status);
        EXPECT_EQ(status, 0u) << row.id << " (" << path << "), chunk " << chunk << ", status 0x" << std::hex << status;
        EXPECT_EQ(got, want) << row.id << " (" << path << "), chunk " << chunk << ", flags 0x" << std::hex << mode;
        ++compared;
      }
    }
    if (std::any_of(want.begin(), want.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      ++nonAscii;
    }
  }
  std::printf("UTF-8 delivery: %zu canonical forms compared, %zu documents beyond ASCII\n", compared, nonAscii);
  EXPECT_GT(compared, 400u);
  EXPECT_GT(nonAscii, 0u);
  EXPECT_EQ(factory->releaseFactory(factory), 0u);
  EXPECT_EQ(zebUnloadModule(module), 0u);
  zebHostDestroy(host);
}

}  // namespace
