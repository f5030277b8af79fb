// `zeb xml check`, `zeb xml canon` and `zeb xml events`: well-formedness, the canonical form and the parse
// events of documents, through the parser module loaded by the host.
// Every command reads its inputs in pieces (files, or "-" for standard input) and feeds them to one parser in
// bounded memory (PARSE_BOUNDED_MEMORY), so memory follows the depth of a document and its largest tag, never
// its length; elements nested deeper than NESTING_LIMIT stop the run, and running out of memory is an error line.
// The session encoding is UTF-8, because a document without byte order mark or XML declaration is read in the
// session encoding, and XML says such a document is UTF-8; so the parser delivers every text in UTF-8 (no
// PARSE_WIDE_TEXT). Canon writes that UTF-8, events writes the locale's encoding and refuses a character that
// encoding lacks.
// Owns: the tool's document session (host, module, factory, parser), the canonical writer and the events writer
// (the lines of the module's event printer, written by the tool so that they stream to any output).
// Divisions: 1. text helpers  2. callbacks of the three commands  3. the document runner  4. commands
#include <langinfo.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "tool_common.h"
#include "zeb/embed.h"
#include "zeb/host.h"
#include "zeb/status.h"
#include "zeb/xml.h"

namespace {

// =============================================================================================
// 1. Text helpers

// Elements open at once, at most. Each open element costs the parser its names and the tool a few words, so
// this bounds the memory of a document that only ever opens elements (`yes '<a>'`).
constexpr uint32_t NESTING_LIMIT = 100000;
// The piece read and fed at a time unless --chunk says otherwise; the largest --chunk.
constexpr uint32_t DEFAULT_PIECE = 64 * 1024;
constexpr uint32_t LARGEST_PIECE = uint32_t{1} << 30;
// Output is handed to the file in blocks of about this size.
constexpr size_t OUTPUT_BLOCK = 64 * 1024;
constexpr uint32_t UTF8_NUMBER = 20;

// Text from the parser, which is UTF-8 in the tool's UTF-8 session.
void appendUtf8(std::string& out, const char* text, uint32_t length) { out.append(text, length); }

std::string utf8(const char* text, uint32_t length) {
  std::string out;
  if (text != nullptr) appendUtf8(out, text, length);
  return out;
}

// The code point at `at` of UTF-8 text (the converter names the offset of a character it cannot write).
uint32_t codePointAt(const std::string& text, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + at;
  size_t left = text.size() - at;
  if (left == 0) return 0;
  if (p[0] < 0x80 || left < 2) return p[0];
  if (p[0] < 0xE0) return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  if (p[0] < 0xF0 || left < 4) {
    return left < 3 ? p[0] : ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
  }
  return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
}

// The qualified name of a record: prefix ':' local name (the local name is the whole name without namespaces).
std::string qualified(const char* prefix, uint32_t prefixLength, const char* local, uint32_t localLength) {
  std::string name;
  if (prefix != nullptr && prefixLength > 0) name = utf8(prefix, prefixLength) + ":";
  return name + utf8(local, localLength);
}

// What is written and not yet handed to the output: a plain growable block, so that the canonical writer puts
// its bytes in place without the checks and zero-filling of a string.
class OutBuffer {
 public:
  size_t size() const { return used_; }
  const char* data() const { return data_.get(); }
  void clear() { used_ = 0; }
  // Room for `more` bytes at the end: the returned pointer is written and then advance() says how far.
  char* room(size_t more) {
    if (capacity_ - used_ < more) grow(more);
    return data_.get() + used_;
  }
  void advance(size_t written) { used_ += written; }
  void append(const char* text, size_t length) {
    if (length == 0) return;
    std::memcpy(room(length), text, length);
    used_ += length;
  }
  void append(const std::string& text) { append(text.data(), text.size()); }
  void push(char c) {
    *room(1) = c;
    ++used_;
  }

 private:
  void grow(size_t more) {
    size_t capacity = std::max<size_t>(capacity_ * 2, std::max<size_t>(used_ + more, 2 * OUTPUT_BLOCK));
    std::unique_ptr<char[]> bigger(new char[capacity]);
    if (used_ > 0) std::memcpy(bigger.get(), data_.get(), used_);
    data_ = std::move(bigger);
    capacity_ = capacity;
  }
  std::unique_ptr<char[]> data_;
  size_t used_ = 0, capacity_ = 0;
};

// The escapes of the canonical form, for text and attribute values alike: per byte, 0 when it stands for
// itself, else the length of its escape in `text` (padded to 8 bytes, so that it is copied in one move).
struct EscapeTable {
  uint8_t length[256] = {};
  char text[256][8] = {};
  constexpr EscapeTable() {
    const struct {
      char c;
      const char* escape;
    } escapes[] = {{'&', "&amp;"}, {'<', "&lt;"},  {'>', "&gt;"},  {'"', "&quot;"},
                   {'\t', "&#9;"}, {'\n', "&#10;"}, {'\r', "&#13;"}};
    for (const auto& e : escapes) {
      auto at = static_cast<uint8_t>(e.c);
      uint8_t n = 0;
      while (e.escape[n] != '\0') {
        text[at][n] = e.escape[n];
        ++n;
      }
      length[at] = n;
    }
  }
};
constexpr EscapeTable ESCAPES;
constexpr size_t LONGEST_ESCAPE = 6;

void appendEscaped(OutBuffer& out, const char* text, uint32_t length) {
  if (length == 0) return;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = p + length;
  // Every byte may become the longest escape; the slack lets the last escape be copied as 8 bytes.
  char* start = out.room(size_t{length} * LONGEST_ESCAPE + sizeof ESCAPES.text[0]);
  char* o = start;
  while (p < end) {
    const uint8_t* run = p;
    while (p < end && ESCAPES.length[*p] == 0) ++p;
    std::memcpy(o, run, static_cast<size_t>(p - run));
    o += p - run;
    if (p == end) break;
    std::memcpy(o, ESCAPES.text[*p], sizeof ESCAPES.text[0]);
    o += ESCAPES.length[*p];
    ++p;
  }
  out.advance(static_cast<size_t>(o - start));
}

// The encoding events writes in: the locale's character set when the host knows it, else UTF-8.
uint32_t localeEncoding() {
  const char* set = std::setlocale(LC_CTYPE, "") != nullptr ? nl_langinfo(CODESET) : nullptr;
  uint32_t number = set != nullptr ? zebEncodingNumber(set) : 0;
  return number != 0 ? number : UTF8_NUMBER;
}

// Below the sanitizers' reach, a ceiling on the address space turns memory the system cannot give into a failed
// allocation (the parser's ZEB_NO_MEMORY, the tool's bad_alloc) instead of the kernel's out-of-memory kill.
void limitMemory() {
#if !defined(ZEB_SANITIZER_BUILD)
  constexpr uint64_t CEILING = uint64_t{4} << 30;
  long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
  uint64_t limit = CEILING;
  if (pages > 0 && pageSize > 0) limit = std::min<uint64_t>(limit, static_cast<uint64_t>(pages) * pageSize / 2);
  struct rlimit now {};
  if (getrlimit(RLIMIT_AS, &now) == 0 && (now.rlim_cur == RLIM_INFINITY || now.rlim_cur > limit)) {
    now.rlim_cur = static_cast<rlim_t>(limit);
    setrlimit(RLIMIT_AS, &now);
  }
#endif
}

// =============================================================================================
// 2. Callbacks of the three commands

enum class Mode { CHECK, CANON, EVENTS };

// A line and column of the document, from 1.
struct Place {
  uint32_t line = 0;
  uint32_t column = 0;
  bool operator==(const Place&) const = default;
};

// The place after `text` (UTF-8, as delivered) that begins at `from`.
Place advance(Place from, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    auto byte = static_cast<uint8_t>(text[i]);
    if ((byte & 0xC0u) == 0x80u) continue;   // inside a character
    if (byte == '\n') {
      ++from.line;
      from.column = 1;
    } else {
      ++from.column;
    }
  }
  return from;
}

// An attribute of the start tag being written, its qualified name in Session::attributeNames.
struct SortedAttribute {
  size_t nameStart;
  size_t nameLength;
  const AttributeRecord* record;
};

// What the callbacks see. A callback never lets an exception into the module: running out of memory stops the
// parse with ZEB_NO_MEMORY, a failed write (already reported) with ZEB_FILE_IO_ERROR.
struct Session {
  XmlParser* parser = nullptr;
  Mode mode = Mode::CHECK;
  OutputFile* output = nullptr;
  uint32_t outputEncoding = UTF8_NUMBER;   // events
  OutBuffer out;                           // written, not yet handed to the output
  std::string openNames;                   // canon: the qualified names of the open elements, one after another,
  std::vector<size_t> openStarts;          // for the end tags, and where each begins in openNames
  std::string attributeNames;              // canon: the current start tag's qualified attribute names
  std::vector<SortedAttribute> sorted;     // canon: its attributes in the order written
  std::vector<uint32_t> startLines;        // the line of each open element's start tag
  bool rootSeen = false;                   // a document element started
  bool tooDeep = false;                    // stopped at NESTING_LIMIT
  bool writeFailed = false;                // stopped by a failed write, reported already
  uint32_t unwritable = 0;                 // events: stopped at this character, which outputEncoding lacks
  Place unwritablePlace;                   // and its place in the document when known (line 0 when not)
  Place lastEnd;                           // events: where the last event ended, so where the next one begins
  bool cdataGoesOn = false;                // events: the last event was a piece of a CDATA section that goes on
};

// Callers see a parser's first words as its operation table.
const ParserOps& ops(XmlParser* parser) { return *reinterpret_cast<const ParserOps*>(parser); }

Session* sessionOf(void* user) { return static_cast<Session*>(user); }

// Hands what is written so far to the output once it is a block (or whenever `all`).
uint32_t flushOut(Session* s, bool all) {
  if (s->out.size() < (all ? 1 : OUTPUT_BLOCK)) return 0;
  bool written = s->output->write(s->out.data(), s->out.size());
  s->out.clear();
  if (written) return 0;
  s->writeFailed = true;
  return ZEB_FILE_IO_ERROR;
}

// Runs a callback's body; what it throws (only bad_alloc: nothing else in the bodies throws) becomes a status.
template <class Body>
uint32_t guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return ZEB_NO_MEMORY;
  }
}

using ElementQuery = uint32_t (*)(XmlParser*, const char**, uint32_t*, const char**, uint32_t*, const char**,
                                  uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, AttributeRecord***);

struct ElementInfo {
  bool found = false;
  const char *prefix = nullptr, *ns = nullptr, *local = nullptr;
  uint32_t prefixLength = 0, nsLength = 0, localLength = 0;
};

ElementInfo ask(XmlParser* parser, ElementQuery query) {
  ElementInfo e;
  uint32_t isEmpty = 0, isRoot = 0, count = 0, count2 = 0;
  AttributeRecord** attributes = nullptr;
  e.found = query(parser, &e.prefix, &e.prefixLength, &e.ns, &e.nsLength, &e.local, &e.localLength, &isEmpty,
                  &isRoot, &count, &count2, &attributes) == 0;
  return e;
}

// The current element's qualified name, asked of the parser (onStartElement hands out no prefix).
std::string currentName(XmlParser* parser, bool* found) {
  ElementInfo e = ask(parser, ops(parser).getSelfInfo);
  *found = e.found;
  return e.found ? qualified(e.prefix, e.prefixLength, e.local, e.localLength) : std::string();
}

// One line of events: the UTF-8 text of the printer's form, written in the output encoding. A line that carries
// text of the document names where that text begins in the line (`textAt`) and in the document (`textStart`), so
// that a character the encoding lacks is placed at its own line and column. The place is counted over the
// characters delivered: a reference before it on its line, which the text holds replaced, moves it.
uint32_t eventLine(Session* s, std::string line, size_t textAt = std::string::npos, Place textStart = {}) {
  line.push_back('\n');
  if (s->outputEncoding != UTF8_NUMBER) {
    // Single-byte and UTF-16/32 forms need at most four bytes per UTF-8 byte.
    std::string converted(line.size() * 4, '\0');
    uint32_t length = static_cast<uint32_t>(converted.size()), needed = 0, failedAt = 0;
    uint32_t status = zebConvertText(line.data(), static_cast<uint32_t>(line.size()), UTF8_NUMBER,
                                     converted.data(), &length, s->outputEncoding, &needed, &failedAt);
    if (status != 0) {
      s->unwritable = codePointAt(line, failedAt);
      if (textAt != std::string::npos && failedAt >= textAt) {
        s->unwritablePlace = advance(textStart, line.data() + textAt, failedAt - textAt);
      }
      return status;
    }
    s->out.append(converted.data(), length);
  } else {
    s->out.append(line);
  }
  // Every line of one event is written at the same place of the parse: the end of that event.
  s->lastEnd = {ops(s->parser).getLine(s->parser), ops(s->parser).getColumn(s->parser)};
  s->cdataGoesOn = false;
  return flushOut(s, false);
}

// Appends the qualified name of a record (as qualified() makes it) to `out`.
void appendQualified(std::string& out, const char* prefix, uint32_t prefixLength, const char* local,
                     uint32_t localLength) {
  if (prefix != nullptr && prefixLength > 0) {
    out.append(prefix, prefixLength);
    out.push_back(':');
  }
  if (local != nullptr) out.append(local, localLength);
}

// The canonical start tag of the current element, with its end tag too when it is empty; its name is kept in
// openNames otherwise.
void writeCanonicalStart(Session* s, bool isEmpty, uint32_t count, AttributeRecord** attributes) {
  ElementInfo e = ask(s->parser, ops(s->parser).getSelfInfo);
  size_t nameStart = s->openNames.size();
  if (e.found) appendQualified(s->openNames, e.prefix, e.prefixLength, e.local, e.localLength);
  const char* name = s->openNames.data() + nameStart;
  size_t nameLength = s->openNames.size() - nameStart;
  OutBuffer& out = s->out;
  out.push('<');
  out.append(name, nameLength);
  if (count > 0) {
    s->attributeNames.clear();
    s->sorted.clear();
    for (uint32_t i = 0; i < count; ++i) {
      const AttributeRecord* a = attributes[i];
      size_t at = s->attributeNames.size();
      appendQualified(s->attributeNames, a->prefix, a->prefixLength, a->localName, a->localNameLength);
      s->sorted.push_back({at, s->attributeNames.size() - at, a});
    }
    // UTF-8 byte order is code point order; stable, so repeated names keep their document order. A start tag
    // has few attributes, mostly in order already: insertion sort, which allocates nothing.
    const char* names = s->attributeNames.data();
    auto before = [names](const SortedAttribute& a, const SortedAttribute& b) {
      int c = std::memcmp(names + a.nameStart, names + b.nameStart, std::min(a.nameLength, b.nameLength));
      return c != 0 ? c < 0 : a.nameLength < b.nameLength;
    };
    if (count > 32) {
      std::stable_sort(s->sorted.begin(), s->sorted.end(), before);
    } else {
      for (size_t i = 1; i < s->sorted.size(); ++i) {
        SortedAttribute moving = s->sorted[i];
        size_t j = i;
        for (; j > 0 && before(moving, s->sorted[j - 1]); --j) s->sorted[j] = s->sorted[j - 1];
        s->sorted[j] = moving;
      }
    }
    for (const SortedAttribute& a : s->sorted) {
      out.push(' ');
      out.append(names + a.nameStart, a.nameLength);
      out.append("=\"", 2);
      appendEscaped(out, a.record->value, a.record->valueLength);
      out.push('"');
    }
  }
  out.push('>');
  if (isEmpty) {
    out.append("</", 2);
    out.append(s->openNames.data() + nameStart, nameLength);
    out.push('>');
    s->openNames.resize(nameStart);
  } else {
    s->openStarts.push_back(nameStart);
  }
}

uint32_t onStartElement(void* user, const char* ns, uint32_t nsLength, const char* local, uint32_t localLength,
                        uint32_t isEmpty, uint32_t, uint32_t count, uint32_t, AttributeRecord** attributes) {
  Session* s = sessionOf(user);
  s->rootSeen = true;
  if (isEmpty == 0 && s->startLines.size() >= NESTING_LIMIT) {
    s->tooDeep = true;
    return ZEB_NO_MEMORY;
  }
  return guarded([&]() -> uint32_t {
    if (isEmpty == 0) s->startLines.push_back(ops(s->parser).getLine(s->parser));
    if (s->mode == Mode::EVENTS) {
      uint32_t status = eventLine(s, "ESTR: " + utf8(ns, nsLength) + ":" + utf8(local, localLength));
      const char* path = nullptr;
      uint32_t pathLength = 0;
      ops(s->parser).getElementPath(s->parser, &path, &pathLength);
      if (status == 0) status = eventLine(s, "ESTR: Path is " + utf8(path, pathLength));
      const struct {
        const char* label;
        ElementQuery query;
      } relatives[] = {{"Parent", ops(s->parser).getParentInfo},
                       {"Self", ops(s->parser).getSelfInfo},
                       {"Older Sibling", ops(s->parser).getOlderSiblingInfo}};
      for (const auto& r : relatives) {
        if (status != 0) break;
        ElementInfo e = ask(s->parser, r.query);
        status = eventLine(s, std::string("ESTR: ") + r.label + " is " + utf8(e.prefix, e.prefixLength) + "(" +
                                  utf8(e.ns, e.nsLength) + "):" + utf8(e.local, e.localLength));
      }
      if (status == 0 && isEmpty != 0) {
        status = eventLine(s, "EEND: " + utf8(ns, nsLength) + ":" + utf8(local, localLength));
      }
      return status;
    }
    if (s->mode != Mode::CANON) return 0;
    writeCanonicalStart(s, isEmpty != 0, count, attributes);
    return flushOut(s, false);
  });
}

uint32_t onEndElement(void* user, const char* ns, uint32_t nsLength, const char* local, uint32_t localLength,
                      uint32_t) {
  Session* s = sessionOf(user);
  if (!s->startLines.empty()) s->startLines.pop_back();
  return guarded([&]() -> uint32_t {
    if (s->mode == Mode::EVENTS) return eventLine(s, "EEND: " + utf8(ns, nsLength) + ":" + utf8(local, localLength));
    if (s->mode != Mode::CANON || s->openStarts.empty()) return 0;
    size_t start = s->openStarts.back();
    s->out.append("</", 2);
    s->out.append(s->openNames.data() + start, s->openNames.size() - start);
    s->out.push('>');
    s->openNames.resize(start);
    s->openStarts.pop_back();
    return flushOut(s, false);
  });
}

uint32_t onCharacters(void* user, const char* text, uint32_t length, uint32_t isCdata) {
  Session* s = sessionOf(user);
  return guarded([&]() -> uint32_t {
    if (s->mode == Mode::EVENTS) {
      std::string label = isCdata != 0 ? "CDATA: " : "DATA: ";
      size_t textAt = label.size();
      // A section's text follows its "<![CDATA[", unless this piece goes on from the one before.
      Place start = s->lastEnd;
      if (isCdata != 0 && !s->cdataGoesOn) start.column += sizeof "<![CDATA[" - 1;
      uint32_t status = eventLine(s, label + utf8(text, length), textAt, start);
      // A section holds no references: the piece goes on when the parse stands right after its text, not
      // after the "]]>" that ends the section.
      if (status == 0 && isCdata != 0) s->cdataGoesOn = advance(start, text, length) == s->lastEnd;
      return status;
    }
    if (s->mode != Mode::CANON) return 0;
    appendEscaped(s->out, text, length);
    return flushOut(s, false);
  });
}

uint32_t onProcessingInstruction(void* user, const char* target, uint32_t targetLength, const char* data,
                                 uint32_t dataLength) {
  Session* s = sessionOf(user);
  return guarded([&]() -> uint32_t {
    if (s->mode == Mode::EVENTS) {
      return eventLine(s, "PI: target=" + utf8(target, targetLength) + " data=" + utf8(data, dataLength));
    }
    if (s->mode != Mode::CANON) return 0;
    s->out.append("<?", 2);
    if (target != nullptr) s->out.append(target, targetLength);
    s->out.push(' ');
    if (data != nullptr) s->out.append(data, dataLength);
    s->out.append("?>", 2);
    return flushOut(s, false);
  });
}

uint32_t onComment(void* user, const char* text, uint32_t length) {
  Session* s = sessionOf(user);
  return guarded([&]() -> uint32_t {
    // The text follows the "<!--" that starts where the last event ended.
    Place start = s->lastEnd;
    start.column += sizeof "<!--" - 1;
    const std::string label = "comment: >>";
    return eventLine(s, label + utf8(text, length) + "<<", label.size(), start);
  });
}

std::string orNotSpecified(const char* text, uint32_t length) {
  return text != nullptr ? utf8(text, length) : "NOT SPECIFIED";
}

uint32_t onXmlDecl(void* user, const char* version, uint32_t versionLength, const char* encoding,
                   uint32_t encodingLength, const char* standalone, uint32_t standaloneLength, const char* actual,
                   uint32_t actualLength) {
  Session* s = sessionOf(user);
  return guarded([&]() -> uint32_t {
    return eventLine(s, "xmlDecl: v=>" + orNotSpecified(version, versionLength) + "< e=>" +
                            orNotSpecified(encoding, encodingLength) + "< s=>" +
                            orNotSpecified(standalone, standaloneLength) + "< a=>" +
                            orNotSpecified(actual, actualLength) + "<");
  });
}

// =============================================================================================
// 3. The document runner

struct XmlOptions {
  std::string command;   // "xml check", for the error lines of usage
  std::vector<std::string> files;
  std::string encoding;
  std::string output;    // canon, events: "-" or empty for standard output
  bool noNamespaces = false;
  bool lenient = false;  // check: the module's default judgement instead of strict checking
  bool quiet = false;    // check: no error lines, only the exit status
  bool verbose = false;  // check: a summary line
  uint32_t chunk = DEFAULT_PIECE;
};

// The host, the module's factory and one parser reused (reset) for every file.
class DocumentRunner {
 public:
  DocumentRunner(const XmlOptions& o, Mode mode) : options_(o), host_(hostOptions()) { session_.mode = mode; }
  ~DocumentRunner() {
    if (parser_ != nullptr) ops(parser_).destroy(parser_);
    if (factory_ != nullptr) factory_->releaseFactory(factory_);
    if (module_ != nullptr) zebUnloadModule(module_);
  }
  DocumentRunner(const DocumentRunner&) = delete;
  DocumentRunner& operator=(const DocumentRunner&) = delete;

  // EXIT_OK when ready; otherwise the failure is printed.
  int open(OutputFile* output) {
    if (host_.status() != 0) return reportFailure(nullptr, "creating the host", host_.status());
    if (!options_.encoding.empty() && !resolveEncoding(options_.encoding, &inputEncoding_)) {
      return reportUsage(options_.command, "unknown encoding '" + options_.encoding + "' (see 'zeb text encodings')");
    }
    session_.output = output;
    if (session_.mode == Mode::EVENTS) session_.outputEncoding = localeEncoding();
    uint32_t status = zebLoadModule(host_.get(), "ZEBPXML", &module_);
    if (status != 0) return reportFailure(host_.get(), "loading module zebpxml", status);
    void (*entry)(void) = nullptr;
    status = zebModuleEntry(module_, &entry);
    if (status == 0) status = reinterpret_cast<CreateParserFactoryFn>(entry)(&factory_);
    if (status != 0) return reportFailure(host_.get(), "creating the parser factory", status);
    setCallback<DOC_START_ELEMENT>(document_, &onStartElement);
    setCallback<DOC_END_ELEMENT>(document_, &onEndElement);
    if (session_.mode != Mode::CHECK) {
      setCallback<DOC_CHARACTERS>(document_, &onCharacters);
      setCallback<DOC_PROCESSING_INSTRUCTION>(document_, &onProcessingInstruction);
    }
    if (session_.mode == Mode::CANON) setCallback<PROLOG_PROCESSING_INSTRUCTION>(prolog_, &onProcessingInstruction);
    if (session_.mode == Mode::EVENTS) {
      setCallback<DOC_COMMENT>(document_, &onComment);
      setCallback<DOC_XML_DECL>(document_, &onXmlDecl);
      setCallback<PROLOG_COMMENT>(prolog_, &onComment);
    }
    ParserOptions po = parserOptions();
    status = factory_->createParser(factory_, &po, &parser_);
    if (status != 0) return reportFailure(host_.get(), "creating a parser", status);
    session_.parser = parser_;
    piece_.reset(new uint8_t[options_.chunk]);   // not zero-filled: a large --chunk costs what is read
    return EXIT_OK;
  }

  // Parses one file (or standard input); true when it is well formed. Otherwise, unless `quiet`, the error line
  // "zeb: FILE:LINE:COLUMN: message (status ...)" is printed, or the failure to read it. Canon and events have
  // written what the document gave before its fault.
  bool run(const std::string& path, bool quiet) {
    session_.out.clear();
    session_.openNames.clear();
    session_.openStarts.clear();
    session_.startLines.clear();
    session_.rootSeen = session_.tooDeep = session_.writeFailed = false;
    session_.unwritable = 0;
    session_.unwritablePlace = {};
    session_.lastEnd = {1, 1};
    session_.cdataGoesOn = false;
    ParserOptions po = parserOptions();
    uint32_t status = ops(parser_).reset(parser_, &po);
    if (status != 0) {
      if (!quiet) reportFailure(host_.get(), "resetting the parser", status);
      return false;
    }
    InputFile in;
    if (!in.open(path)) return false;
    status = ZEB_END_OF_DATA;
    for (;;) {
      size_t got = 0;
      if (!in.read(piece_.get(), options_.chunk, &got)) {
        flushOut(&session_, true);
        return false;
      }
      if (got == 0) break;
      status = ops(parser_).parse(parser_, piece_.get(), static_cast<uint32_t>(got), 0);
      if (status != 0 && !isEndOfData(status)) break;
    }
    if (status == 0 || isEndOfData(status)) status = ops(parser_).parse(parser_, nullptr, 0, 1);
    if (status == 0) status = endCheck();
    if (status == 0) status = flushOut(&session_, true);
    if (status == 0) return true;
    if (!session_.writeFailed) flushOut(&session_, true);
    if (!quiet && !session_.writeFailed) {
      std::string where = in.name() + ":" + place();
      reportMessage(where, message(status), status);
    }
    return false;
  }

 private:
  static ZebHostOptions hostOptions() {
    ZebHostOptions h{};
    h.sessionEncoding = "UTF-8";
    return h;
  }
  ParserOptions parserOptions() {
    ParserOptions po{};
    po.userData = &session_;
    po.flags = PARSE_BOUNDED_MEMORY | (options_.noNamespaces ? 0u : PARSE_NAMESPACES);
    if (session_.mode == Mode::CHECK && !options_.lenient) po.flags |= PARSE_STRICT;
    po.inputEncoding = inputEncoding_;
    po.documentCallbacks = document_;
    po.prologCallbacks = prolog_;
    return po;
  }

  // "LINE:COLUMN" of a failed document: where the parser stopped, or the character events could not write.
  std::string place() {
    uint32_t line = ops(parser_).getLine(parser_), column = ops(parser_).getColumn(parser_);
    if (session_.unwritable != 0 && session_.unwritablePlace.line != 0) {
      line = session_.unwritablePlace.line;
      column = session_.unwritablePlace.column;
    }
    return std::to_string(line) + ":" + std::to_string(column);
  }

  // Without strict checking the parser ends an unfinished document normally; a well-formed one has ended its
  // document element.
  uint32_t endCheck() {
    if (!session_.startLines.empty()) return PX_DOCUMENT_UNFINISHED;
    if (!session_.rootSeen) return PX_NO_DOCUMENT_ELEMENT;
    return 0;
  }

  // The message of a failed document: the status's, or one the tool composes from what it knows of the place.
  std::string message(uint32_t status) {
    if (session_.tooDeep) return "Elements nest more than " + std::to_string(NESTING_LIMIT) + " deep";
    if (session_.unwritable != 0) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", session_.unwritable);
      const ZebEncodingInfo* e = zebEncodingOf(session_.outputEncoding);
      return std::string("The character ") + code + " cannot be written in " + (e != nullptr ? e->longName : "") +
             ", the locale's encoding";
    }
    bool found = false;
    std::string open = currentName(parser_, &found);
    std::string started =
        session_.startLines.empty() ? "" : ", started on line " + std::to_string(session_.startLines.back());
    if (statusIs(status, PX_DOCUMENT_UNFINISHED) && found) {
      return "The input ended inside element '" + open + "'" + started;
    }
    if (statusIs(status, PX_NO_DOCUMENT_ELEMENT)) return "The document has no document element";
    if (statusIs(status, PX_END_TAG_MISMATCH)) {
      if (!found) return "An end tag stands where no element is open";
      return "The end tag does not match the start tag of '" + open + "'" + started;
    }
    std::string composed = composedMessage(status);
    return composed.empty() ? statusText(host_.get(), status) : composed;
  }

  // The sentence the parser's recorded message (kind and arguments) makes for a code whose catalogue sentence is
  // general; empty when the last message recorded is not one of those kinds for this status.
  std::string composedMessage(uint32_t status) {
    uint32_t kind = 0;
    uint32_t count = 0;
    if (!statusIs(zebLastMessage(host_.get(), &kind, &count), status)) return "";
    auto argument = [&](uint32_t index) {
      std::string text(zebLastMessageArgument(host_.get(), index, nullptr, 0), '\0');
      zebLastMessageArgument(host_.get(), index, text.data(), text.size() + 1);
      return text;
    };
    if (kind == PX_MESSAGE_UNDEFINED_ENTITY && count == 1) {
      return "Entity '" + argument(0) + "' is not defined; only amp, lt, gt, apos and quot are";
    }
    if (kind == PX_MESSAGE_DOCTYPE) return "Document type declarations are not supported";
    if (kind == PX_MESSAGE_ENCODING_FAMILY && count == 2) {
      return "Declared " + argument(0) + " but the bytes are " + argument(1);
    }
    return "";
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
  std::unique_ptr<uint8_t[]> piece_;
};

// =============================================================================================
// 4. Commands

int runCheck(const XmlOptions& o) {
  limitMemory();
  DocumentRunner runner(o, Mode::CHECK);
  int ready = runner.open(nullptr);
  if (ready != EXIT_OK) return ready;
  size_t bad = 0;
  for (const std::string& file : o.files) {
    if (!runner.run(file, o.quiet)) ++bad;
  }
  if (o.verbose) {
    std::printf("%zu file%s, %zu not well-formed\n", o.files.size(), o.files.size() == 1 ? "" : "s", bad);
  }
  return bad == 0 ? EXIT_OK : EXIT_FAILED;
}

// Canon and events: every document's output after the one before, to one output.
int runWriting(const XmlOptions& o, Mode mode) {
  limitMemory();
  DocumentRunner runner(o, mode);
  OutputFile output;
  int ready = runner.open(&output);
  if (ready != EXIT_OK) return ready;
  if (!output.open(o.output)) return EXIT_FAILED;
  int result = EXIT_OK;
  for (const std::string& file : o.files) {
    if (!runner.run(file, false)) result = EXIT_FAILED;
    if (output.failed()) break;
  }
  if (output.finish(result == EXIT_OK) != EXIT_OK) result = EXIT_FAILED;
  return result;
}

// --chunk: a whole number of bytes from 1 to LARGEST_PIECE.
std::string checkPieceSize(std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return "must be a number of bytes";
  size_t digits = text.find_first_not_of('0');
  if (digits == std::string::npos) return "must be at least 1";
  if (text.size() - digits > 10 || std::strtoull(text.c_str(), nullptr, 10) > LARGEST_PIECE) {
    return "must be at most " + std::to_string(LARGEST_PIECE);
  }
  return {};
}

// The options every xml command has.
std::shared_ptr<XmlOptions> addCommon(CLI::App* command, const char* name) {
  auto o = std::make_shared<XmlOptions>();
  o->command = std::string("xml ") + name;
  command->add_option("FILE", o->files, "Documents, '-' for standard input")->required();
  command->add_option("--encoding", o->encoding, "Input encoding, number or name (default: detect)");
  command->add_flag("--no-namespaces", o->noNamespaces, "Parse without namespace processing");
  command
      ->add_option("--chunk", o->chunk,
                   "Read and feed the input in pieces of N bytes (default " + std::to_string(DEFAULT_PIECE) + ")")
      ->check(CLI::Validator(checkPieceSize, "N"));
  return o;
}

}  // namespace

void addXmlCommands(CLI::App& app, CommandAction& action) {
  auto* xml = app.add_subcommand(
      "xml", "XML documents through the parser module: check, canonical form, parse events");
  xml->require_subcommand(1);

  auto* check = xml->add_subcommand(
      "check",
      "Check that every document is well formed, as XML 1.0 and Namespaces in XML 1.0 judge it; print "
      "'zeb: FILE:LINE:COLUMN: message (status ...)' for each that is not. Exit 1 when any is not");
  auto c = addCommon(check, "check");
  check->add_flag("--lenient", c->lenient,
                  "The parser module's default judgement: repeated attributes, attributes without white space "
                  "between them, a late XML declaration, text before the document element and the reserved "
                  "namespace bindings pass");
  check->add_flag("-q,--quiet", c->quiet,
                  "Print no line for a document that is not well formed (a file that cannot be read is still named)");
  check->add_flag("-v,--verbose", c->verbose, "Print a summary line: N files, M not well-formed");
  check->callback([&action, c] { action = [c] { return runCheck(*c); }; });

  auto* canon = xml->add_subcommand(
      "canon", "Write the canonical form of documents in UTF-8: every element with start and end tag, attributes "
               "sorted, text escaped, processing instructions kept, no comments, no XML declaration");
  auto k = addCommon(canon, "canon");
  canon->add_option("-o,--output", k->output, "Write to FILE instead of standard output")->type_name("FILE");
  canon->callback([&action, k] { action = [k] { return runWriting(*k, Mode::CANON); }; });

  auto* events = xml->add_subcommand(
      "events", "Print one line per parse event of documents, in the form of the parser module's event printer, "
                "in the locale's encoding");
  auto e = addCommon(events, "events");
  events->add_option("-o,--output", e->output, "Write to FILE instead of standard output")->type_name("FILE");
  events->callback([&action, e] { action = [e] { return runWriting(*e, Mode::EVENTS); }; });
}
