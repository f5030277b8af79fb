// `zeb xml check`, `zeb xml canon` and `zeb xml events`: well-formedness, the canonical form and the parse
// events of documents, through the parser module loaded by the host. Both parse with PARSE_WIDE_TEXT, so every character reaches the tool
// as UTF-16 (big-endian, the parser's 16-bit order), and canon writes UTF-8. The session encoding is UTF-8,
// because a document without byte order mark or XML declaration is read in the session encoding, and XML
// says such a document is UTF-8.
// Owns: the tool's document session (host, module, factory, parser), the canonical writer and the events run.
#include <algorithm>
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
#include "zeb/host.h"
#include "zeb/status.h"
#include "zeb/xml.h"

namespace {

// UTF-16BE text from the parser as UTF-8. A lone surrogate (the parser never delivers one) becomes U+FFFD.
void appendUtf8(std::string& out, const char* text, uint32_t length) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    uint32_t c = (static_cast<uint32_t>(p[i]) << 8) | p[i + 1];
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < length) {
      uint32_t low = (static_cast<uint32_t>(p[i + 2]) << 8) | p[i + 3];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

std::string utf8(const char* text, uint32_t length) {
  std::string out;
  if (text != nullptr) appendUtf8(out, text, length);
  return out;
}

// The qualified name of a record: prefix ':' local name (the local name is the whole name without namespaces).
std::string qualified(const char* prefix, uint32_t prefixLength, const char* local, uint32_t localLength) {
  std::string name;
  if (prefix != nullptr && prefixLength > 0) name = utf8(prefix, prefixLength) + ":";
  return name + utf8(local, localLength);
}

// The escapes of the canonical form, for text and attribute values alike.
void appendEscaped(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out.push_back(c);
    }
  }
}

// What the callbacks see: the parser (for the element queries) and the canonical output, when wanted.
struct Session {
  XmlParser* parser = nullptr;
  bool canonical = false;
  std::string out;                  // canonical form written so far
  std::vector<std::string> open;    // qualified names of the open elements, for the end tags
  bool rootSeen = false;            // a document element started
};

// Callers see a parser's first words as its operation table.
const ParserOps& ops(XmlParser* parser) { return *reinterpret_cast<const ParserOps*>(parser); }

Session* sessionOf(void* user) { return static_cast<Session*>(user); }

// The current element's qualified name, asked of the parser (onStartElement hands out no prefix).
std::string currentName(XmlParser* parser, bool* found) {
  const char *prefix = nullptr, *ns = nullptr, *local = nullptr;
  uint32_t prefixLength = 0, nsLength = 0, localLength = 0, isEmpty = 0, isRoot = 0, count = 0, count2 = 0;
  AttributeRecord** attributes = nullptr;
  uint32_t status = ops(parser).getSelfInfo(parser, &prefix, &prefixLength, &ns, &nsLength, &local, &localLength,
                                            &isEmpty, &isRoot, &count, &count2, &attributes);
  *found = status == 0;
  return status == 0 ? qualified(prefix, prefixLength, local, localLength) : std::string();
}

uint32_t onStartElement(void* user, const char*, uint32_t, const char*, uint32_t, uint32_t isEmpty, uint32_t,
                        uint32_t count, uint32_t, AttributeRecord** attributes) {
  Session* s = sessionOf(user);
  s->rootSeen = true;
  if (!s->canonical) return 0;
  bool found = false;
  std::string name = currentName(s->parser, &found);
  std::vector<std::pair<std::string, std::string>> sorted;
  sorted.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const AttributeRecord* a = attributes[i];
    sorted.emplace_back(qualified(a->prefix, a->prefixLength, a->localName, a->localNameLength),
                        utf8(a->value, a->valueLength));
  }
  // UTF-8 byte order is code point order; stable, so repeated names keep their document order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  s->out += "<" + name;
  for (const auto& [attribute, value] : sorted) {
    s->out += " " + attribute + "=\"";
    appendEscaped(s->out, value);
    s->out += "\"";
  }
  s->out += ">";
  if (isEmpty != 0) {
    s->out += "</" + name + ">";
  } else {
    s->open.push_back(name);
  }
  return 0;
}

uint32_t onEndElement(void* user, const char*, uint32_t, const char*, uint32_t, uint32_t) {
  Session* s = sessionOf(user);
  if (!s->canonical || s->open.empty()) return 0;
  s->out += "</" + s->open.back() + ">";
  s->open.pop_back();
  return 0;
}

uint32_t onCharacters(void* user, const char* text, uint32_t length, uint32_t) {
  Session* s = sessionOf(user);
  if (s->canonical) appendEscaped(s->out, utf8(text, length));
  return 0;
}

uint32_t onProcessingInstruction(void* user, const char* target, uint32_t targetLength, const char* data,
                                 uint32_t dataLength) {
  Session* s = sessionOf(user);
  if (s->canonical) s->out += "<?" + utf8(target, targetLength) + " " + utf8(data, dataLength) + "?>";
  return 0;
}

struct XmlOptions {
  std::vector<std::string> files;
  std::string encoding;
  bool noNamespaces = false;
  bool strict = false;  // PARSE_STRICT: the parser itself refuses an unfinished document
  uint64_t chunk = 0;   // 0: the whole file in one piece
};

bool readWhole(const std::string& path, std::string* content, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  content->clear();
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content->append(buffer, n);
  bool failed = std::ferror(f) != 0;
  if (failed) *error = std::strerror(errno);
  std::fclose(f);
  return !failed;
}

// The message of a status without its closing period, so that "(status ...)" can follow it.
std::string sentence(ZebHost* host, uint32_t status) {
  char message[512];
  zebStatusMessage(host, status, message, sizeof message);
  std::string text = message;
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// The host, the module's factory and one parser reused (reset) for every file.
class DocumentRunner {
 public:
  DocumentRunner(const XmlOptions& o, bool canonical) : options_(o), host_(hostOptions()) {
    session_.canonical = canonical;
  }
  ~DocumentRunner() {
    if (parser_ != nullptr) ops(parser_).destroy(parser_);
    if (factory_ != nullptr) factory_->releaseFactory(factory_);
    if (module_ != nullptr) zebUnloadModule(module_);
  }
  DocumentRunner(const DocumentRunner&) = delete;
  DocumentRunner& operator=(const DocumentRunner&) = delete;

  // EXIT_OK when ready; otherwise the failure is printed.
  int open() {
    if (host_.status() != 0) return reportFailure(nullptr, "creating the host", host_.status());
    if (!options_.encoding.empty() && !resolveEncoding(options_.encoding, &inputEncoding_)) {
      std::fprintf(stderr, "zeb: unknown encoding '%s' (see 'zeb text encodings')\n", options_.encoding.c_str());
      return EXIT_USAGE;
    }
    uint32_t status = zebLoadModule(host_.get(), "ZEBPXML", &module_);
    if (status != 0) return reportFailure(host_.get(), "loading module zebpxml", status);
    void (*entry)(void) = nullptr;
    status = zebModuleEntry(module_, &entry);
    if (status == 0) status = reinterpret_cast<CreateParserFactoryFn>(entry)(&factory_);
    if (status != 0) return reportFailure(host_.get(), "creating the parser factory", status);
    setCallback<DOC_START_ELEMENT>(document_, &onStartElement);
    setCallback<DOC_END_ELEMENT>(document_, &onEndElement);
    setCallback<DOC_CHARACTERS>(document_, &onCharacters);
    setCallback<DOC_PROCESSING_INSTRUCTION>(document_, &onProcessingInstruction);
    setCallback<PROLOG_PROCESSING_INSTRUCTION>(prolog_, &onProcessingInstruction);
    ParserOptions po = parserOptions();
    status = factory_->createParser(factory_, &po, &parser_);
    if (status != 0) return reportFailure(host_.get(), "creating a parser", status);
    session_.parser = parser_;
    return EXIT_OK;
  }

  // Parses one file; true when it is well formed, else `problem` is "LINE:COLUMN: message (status ...)", or
  // " message" when the file was not parsed.
  bool run(const std::string& path, std::string* problem) {
    session_.out.clear();
    session_.open.clear();
    session_.rootSeen = false;
    ParserOptions po = parserOptions();
    uint32_t status = ops(parser_).reset(parser_, &po);
    if (status != 0) {
      *problem = " " + sentence(host_.get(), status) + " (status " + statusHex(status) + ")";
      return false;
    }
    std::string content, error;
    if (!readWhole(path, &content, &error)) {
      *problem = " cannot read the file: " + error;
      return false;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(content.data());
    // parse takes 32-bit lengths: a whole file beyond that goes in pieces of a gigabyte.
    constexpr uint64_t LARGEST_PIECE = uint64_t{1} << 30;
    uint64_t piece = std::min<uint64_t>(options_.chunk == 0 ? content.size() : options_.chunk, LARGEST_PIECE);
    status = ZEB_END_OF_DATA;
    for (uint64_t at = 0; at < content.size() && isEndOfData(status); at += piece) {
      uint64_t length = std::min<uint64_t>(piece, content.size() - at);
      status = ops(parser_).parse(parser_, data + at, static_cast<uint32_t>(length), 0);
    }
    if (isEndOfData(status)) status = ops(parser_).parse(parser_, nullptr, 0, 1);
    std::string where = std::to_string(ops(parser_).getLine(parser_)) + ":" +
                        std::to_string(ops(parser_).getColumn(parser_)) + ": ";
    if (status != 0) {
      *problem = where + sentence(host_.get(), status) + " (status " + statusHex(status) + ")";
      return false;
    }
    // The parser ends an unfinished document normally; a well-formed one has ended its document element.
    bool found = false;
    std::string open = currentName(parser_, &found);
    if (found) {
      *problem = where + "The document ends inside element '" + open + "' (status " + statusHex(ZEB_END_OF_DATA) + ")";
      return false;
    }
    if (!session_.rootSeen) {
      *problem = where + "The document has no document element (status " + statusHex(ZEB_END_OF_DATA) + ")";
      return false;
    }
    return true;
  }

  const std::string& canonical() const { return session_.out; }

 private:
  static ZebHostOptions hostOptions() {
    ZebHostOptions h{};
    h.sessionEncoding = "UTF-8";
    return h;
  }
  ParserOptions parserOptions() {
    ParserOptions po{};
    po.userData = &session_;
    po.flags = PARSE_WIDE_TEXT | (options_.noNamespaces ? 0u : PARSE_NAMESPACES);
    if (options_.strict) po.flags |= PARSE_STRICT;
    po.inputEncoding = inputEncoding_;
    po.documentCallbacks = document_;
    po.prologCallbacks = prolog_;
    return po;
  }

  const XmlOptions& options_;
  ToolHost host_;
  ZebModule* module_ = nullptr;
  ParserFactory* factory_ = nullptr;
  XmlParser* parser_ = nullptr;
  uint32_t inputEncoding_ = 0;
  ParserCallback document_[DOCUMENT_CALLBACK_COUNT] = {};
  ParserCallback prolog_[PROLOG_CALLBACK_COUNT] = {};
  Session session_;
};

}  // namespace

namespace {

int runCheck(const XmlOptions& o) {
  DocumentRunner runner(o, false);
  int ready = runner.open();
  if (ready != EXIT_OK) return ready;
  int result = EXIT_OK;
  for (const std::string& file : o.files) {
    std::string problem;
    if (!runner.run(file, &problem)) {
      std::fprintf(stderr, "%s:%s\n", file.c_str(), problem.c_str());
      result = EXIT_FAILED;
    }
  }
  return result;
}

int runCanon(const XmlOptions& o) {
  DocumentRunner runner(o, true);
  int ready = runner.open();
  if (ready != EXIT_OK) return ready;
  std::string problem;
  if (!runner.run(o.files.front(), &problem)) {
    std::fprintf(stderr, "%s:%s\n", o.files.front().c_str(), problem.c_str());
    return EXIT_FAILED;
  }
  const std::string& out = runner.canonical();
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "zeb: writing the output: %s\n", std::strerror(errno));
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

struct EventsOptions {
  std::string file;
  std::string encoding;
  uint32_t recordLength = 0;   // 0: the file's own record length
};

// The module's event printer over one file. Its lines go through the host print routine to standard output.
// The printer reads text in the parser's byte form, which needs a single-byte session encoding: Windows-1252
// (62), whatever the environment says. The input is handed over as a file reference assigned here, because
// only a reference assigned by the embedding program carries a record length of its own (every read of it
// delivers pieces of that length); the output file the printer opens is a temporary one it writes nothing to.
int runEvents(const EventsOptions& o) {
  ZebHostOptions h{};
  h.sessionEncoding = "62";
  ToolHost host(h);
  if (host.status() != 0) return reportFailure(nullptr, "creating the host", host.status());
  uint32_t inputEncoding = 0;
  if (!o.encoding.empty() && !resolveEncoding(o.encoding, &inputEncoding)) {
    std::fprintf(stderr, "zeb: unknown encoding '%s' (see 'zeb text encodings')\n", o.encoding.c_str());
    return EXIT_USAGE;
  }
  ZebModule* module = nullptr;
  uint32_t status = zebLoadModule(host.get(), "ZEBPXML", &module);
  if (status != 0) return reportFailure(host.get(), "loading module zebpxml", status);
  ParserFactory* factory = nullptr;
  void (*entry)(void) = nullptr;
  status = zebModuleEntry(module, &entry);
  if (status == 0) status = reinterpret_cast<CreateParserFactoryFn>(entry)(&factory);
  int result = EXIT_OK;
  if (status != 0) {
    result = reportFailure(host.get(), "creating the parser factory", status);
  } else {
    constexpr char INPUT_REFERENCE[] = "ZEBEVIN ";
    constexpr char OUTPUT_REFERENCE[] = "ZEBEVOUT";
    status = zebAssignFile(host.get(), INPUT_REFERENCE, o.file.c_str(), o.recordLength);
    if (status == 0) status = zebAssignFile(host.get(), OUTPUT_REFERENCE, nullptr, 0);
    if (status != 0) {
      result = reportFailure(host.get(), "assigning the files", status);
    } else {
      PrintRequest request{};
      request.inputEncoding = inputEncoding;
      std::memcpy(request.inputFileName, INPUT_REFERENCE, 8);
      std::memcpy(request.outputFileName, OUTPUT_REFERENCE, 8);
      status = factory->printEvents(factory, &request);
      if (status != 0) {
        std::fprintf(stderr, "%s: %s (status %s)\n", o.file.c_str(), sentence(host.get(), status).c_str(),
                     statusHex(status).c_str());
        result = EXIT_FAILED;
      }
    }
    zebReleaseFile(host.get(), INPUT_REFERENCE);
    zebReleaseFile(host.get(), OUTPUT_REFERENCE);
    factory->releaseFactory(factory);
  }
  zebUnloadModule(module);
  return result;
}

}  // namespace

void addXmlCommands(CLI::App& app, CommandAction& action) {
  auto* xml = app.add_subcommand(
      "xml", "XML documents through the parser module: check, canonical form, parse events");
  xml->require_subcommand(1);

  auto* check = xml->add_subcommand(
      "check", "Check that every file is a well-formed document; print FILE:LINE:COLUMN: message for each that is not");
  auto c = std::make_shared<XmlOptions>();
  check->add_option("FILE", c->files, "Documents to check")->required();
  check->add_option("--encoding", c->encoding, "Input encoding, number or name (default: detect)");
  check->add_flag("--no-namespaces", c->noNamespaces, "Parse without namespace processing");
  check->add_flag("--strict", c->strict,
                  "Refuse what XML 1.0 and Namespaces 1.0 refuse where the parser is lenient by default");
  check->add_option("--chunk", c->chunk, "Feed the document in pieces of N bytes (default: whole file)")
      ->check(CLI::PositiveNumber);
  check->callback([&action, c] { action = [c] { return runCheck(*c); }; });

  auto* canon = xml->add_subcommand(
      "canon", "Write the canonical form of a document in UTF-8: every element with start and end tag, attributes "
               "sorted, text escaped, processing instructions kept, no comments, no XML declaration");
  auto k = std::make_shared<XmlOptions>();
  k->files.resize(1);
  canon->add_option("FILE", k->files.front(), "The document")->required();
  canon->add_flag("--no-namespaces", k->noNamespaces, "Parse without namespace processing");
  canon->add_flag("--strict", k->strict,
                  "Refuse what XML 1.0 and Namespaces 1.0 refuse where the parser is lenient by default");
  canon->add_option("--chunk", k->chunk, "Feed the document in pieces of N bytes (default: whole file)")
      ->check(CLI::PositiveNumber);
  canon->callback([&action, k] { action = [k] { return runCanon(*k); }; });

  auto* events = xml->add_subcommand(
      "events", "Print one line per parse event of a document, as the parser module's event printer reports them");
  auto e = std::make_shared<EventsOptions>();
  events->add_option("FILE", e->file, "The document")->required();
  events->add_option("--encoding", e->encoding, "Input encoding, number or name (default: detect)");
  events->add_option("--record-length", e->recordLength, "Read the document in pieces of N bytes")
      ->check(CLI::Range(uint32_t{1}, FILE_RECORD_LIMIT));
  events->callback([&action, e] { action = [e] { return runEvents(*e); }; });
}
