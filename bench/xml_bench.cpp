// Parse rate and peak memory of the parser module beside expat (XML_Parse) and libxml2's SAX push parser, on
// the same documents in the same run. Every parser gets callbacks that touch every element name, attribute
// name and value and text byte, with namespace processing on; each document is parsed from one whole buffer
// and in 64 KiB chunks. Rates are medians of rounds in which each parser parses once in turn. Peak memory is
// the most heap a parse held above what was in use before the parser was made, until it is freed (the module
// keeps its element tree until reset, so that is counted). The module runs in the same rounds in UTF-8 delivery
// (its UTF-8 session without PARSE_WIDE_TEXT: every text as the peers deliver it), in UTF-16 delivery
// (PARSE_WIDE_TEXT), and in UTF-16 delivery with PARSE_BOUNDED_MEMORY: that rate beside the default mode's, and
// its peak.
//
//   xml_bench [--quick] [--only NAME] [--parser zebpxml|expat|libxml2] [FILE...]
// Without files: the real documents installed by `scripts/setup --bench-data` (any that are missing are
// skipped with a note) and the generated ones.
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/tracker/tracker_frame.h"
#include "xml/engine/pxml_frame.h"
#include "xml/engine/scanner.h"
#include "zeb/embed.h"
#include "zeb/xml.h"
#include "dav_documents.h"
#include "heap_count.h"   // every malloc of the process (ours and the peers') is counted

namespace {

// ---- documents ----

struct Document {
  std::string name;
  std::string bytes;
  std::string note;   // what was done to it
};

bool readFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// Removes a document type declaration (with its internal subset) so that every parser reads the same document.
bool cutDoctype(std::string* text) {
  size_t at = text->find("<!DOCTYPE");
  if (at == std::string::npos) return false;
  size_t end = at;
  int depth = 0;
  char quote = 0;
  for (; end < text->size(); ++end) {
    char c = (*text)[end];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if (c == '>' && depth == 0) {
      break;
    }
  }
  text->erase(at, end + 1 - at);
  return true;
}

std::string nesting(int levels) {
  std::string s = "<?xml version=\"1.0\"?>\n";
  for (int i = 0; i < levels; ++i) s += "<level depth=\"" + std::to_string(i) + "\">t";
  for (int i = 0; i < levels; ++i) s += "</level>";
  return s + "\n";
}

bool convert(const std::string& utf8, const char* encodingName, std::string* out) {
  uint32_t number = zebEncodingNumber(encodingName);
  if (number == 0) return false;
  uint32_t length = 0, needed = 0;
  zebConvertText(utf8.data(), static_cast<uint32_t>(utf8.size()), ENC_UTF8, nullptr, &length, number, &needed,
                 nullptr);
  out->assign(needed, '\0');
  length = needed;
  return zebConvertText(utf8.data(), static_cast<uint32_t>(utf8.size()), ENC_UTF8, out->data(), &length, number,
                        nullptr, nullptr) == 0;
}

const char* const SSG = "/usr/share/xml/scap/ssg/content/";

std::vector<Document> standardDocuments() {
  struct Source {
    const char* name;
    std::string path;
  };
  const Source sources[] = {
      {"ssg-ds", std::string(SSG) + "ssg-debian11-ds.xml"},
      {"ssg-xccdf", std::string(SSG) + "ssg-debian11-xccdf.xml"},
      {"iso-639-3", "/usr/share/xml/iso-codes/iso_639-3.xml"},
      {"pixelart-ru.svg", "/usr/share/inkscape/tutorials/tutorial-tracing-pixelart.ru.svg"},
      {"freedesktop-mime", "/usr/share/mime/packages/freedesktop.org.xml"},
      {"mdi-font.svg", "/usr/share/fonts-materialdesignicons-webfont/fonts/materialdesignicons-webfont.svg"},
  };
  std::vector<Document> docs;
  std::string ds;
  for (const Source& s : sources) {
    Document d{s.name, {}, {}};
    if (!readFile(s.path, &d.bytes)) {
      std::fprintf(stderr, "xml_bench: %s missing (scripts/setup --bench-data installs it); skipped\n",
                   s.path.c_str());
      continue;
    }
    if (cutDoctype(&d.bytes)) d.note = "document type declaration cut";
    if (d.name == "ssg-ds") ds = d.bytes;
    docs.push_back(std::move(d));
  }
  docs.push_back({"multistatus-50k", multistatus(50000), "generated"});
  docs.push_back({"nesting-10k", nesting(10000), "generated"});
  if (!ds.empty()) {
    Document le{"ssg-ds.utf16le", "\xFF\xFE", "UTF-16LE with byte order mark"};
    std::string converted;
    if (convert(ds, "UTF-16LE", &converted)) {
      le.bytes += converted;
      docs.push_back(std::move(le));
    }
    // The declaration names the page; EBCDIC has no byte order mark.
    std::string declared = ds;
    if (declared.compare(0, 21, "<?xml version=\"1.0\"?>") == 0) {
      declared.replace(0, 21, "<?xml version=\"1.0\" encoding=\"IBM1047\"?>");
      Document e{"ssg-ds.ibm1047", {}, "IBM 1047 with declaration"};
      if (convert(declared, "IBM1047", &e.bytes)) docs.push_back(std::move(e));
    }
  }
  return docs;
}

// ---- what every parser's callbacks do ----

struct Touch {
  uint64_t sum = 0;
  uint64_t elements = 0;
  uint64_t attributes = 0;
  uint64_t textBytes = 0;
  void bytes(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t s = 0;
    for (size_t i = 0; i < length; ++i) s += p[i];
    sum += s;
  }
};

// ---- the parser module ----

// Every character reaches the callbacks: as UTF-8 (the session's own form) or as UTF-16.
constexpr uint32_t ZEB_UTF8 = PARSE_NAMESPACES;
constexpr uint32_t ZEB_UTF16 = PARSE_NAMESPACES | PARSE_WIDE_TEXT;

class ZebRunner {
 public:
  ZebRunner() {
    ZebHostOptions options{};
    options.sessionEncoding = "UTF-8";   // an undeclared document is UTF-8
    if (zebHostCreate(&options, &host_) != 0) return;
    zebRegisterBuiltinModule(host_, "zebpxml", &pxmlMain);
    zebRegisterBuiltinModule(host_, "zebdtdtd", &dtdtdMain);
    if (zebLoadModule(host_, "ZEBPXML", &module_) != 0) return;
    void (*entry)(void) = nullptr;
    zebModuleEntry(module_, &entry);
    reinterpret_cast<CreateParserFactoryFn>(entry)(&factory_);
    setCallback<DOC_START_ELEMENT>(document_, &onStart);
    setCallback<DOC_END_ELEMENT>(document_, &onEnd);
    setCallback<DOC_CHARACTERS>(document_, &onText);
  }
  ~ZebRunner() {
    if (factory_ != nullptr) factory_->releaseFactory(factory_);
    if (module_ != nullptr) zebUnloadModule(module_);
    if (host_ != nullptr) zebHostDestroy(host_);
  }
  bool ready() const { return factory_ != nullptr; }

  // 0 when the document parsed; `chunk` 0 = whole buffer. `beforeFree` runs while the parser still holds all.
  // `flags`: ZEB_UTF8, ZEB_UTF16, or either with PARSE_BOUNDED_MEMORY.
  uint32_t run(const std::string& doc, size_t chunk, Touch* touch, const std::function<void()>& beforeFree,
               uint32_t flags) {
    ParserOptions po{};
    po.userData = touch;
    po.flags = flags;
    po.documentCallbacks = document_;
    XmlParser* parser = nullptr;
    uint32_t status = factory_->createParser(factory_, &po, &parser);
    if (status != 0) return status;
    const auto& ops = *reinterpret_cast<const ParserOps*>(parser);
    const auto* data = reinterpret_cast<const uint8_t*>(doc.data());
    size_t piece = chunk == 0 ? doc.size() : chunk;
    status = ZEB_END_OF_DATA;
    for (size_t at = 0; at < doc.size() && isEndOfData(status); at += piece) {
      status = ops.parse(parser, data + at, static_cast<uint32_t>(std::min(piece, doc.size() - at)), 0);
    }
    if (isEndOfData(status)) status = ops.parse(parser, nullptr, 0, 1);
    if (status != 0) {
      char message[256];
      zebStatusMessage(host_, status, message, sizeof message);
      std::fprintf(stderr, "zebpxml: %s (status 0x%08X) at %u:%u\n", message, status, ops.getLine(parser),
                   ops.getColumn(parser));
    }
    if (beforeFree) beforeFree();
    ops.destroy(parser);
    return status;
  }

 private:
  static uint32_t onStart(void* user, const char* ns, uint32_t nsLength, const char* local, uint32_t localLength,
                          uint32_t, uint32_t, uint32_t count, uint32_t, AttributeRecord** attributes) {
    auto* t = static_cast<Touch*>(user);
    ++t->elements;
    t->bytes(ns, nsLength);
    t->bytes(local, localLength);
    for (uint32_t i = 0; i < count; ++i) {
      const AttributeRecord* a = attributes[i];
      ++t->attributes;
      t->bytes(a->namespaceName, a->namespaceNameLength);
      t->bytes(a->localName, a->localNameLength);
      t->bytes(a->value, a->valueLength);
    }
    return 0;
  }
  static uint32_t onEnd(void* user, const char* ns, uint32_t nsLength, const char* local, uint32_t localLength,
                        uint32_t) {
    auto* t = static_cast<Touch*>(user);
    t->bytes(ns, nsLength);
    t->bytes(local, localLength);
    return 0;
  }
  static uint32_t onText(void* user, const char* text, uint32_t length, uint32_t) {
    auto* t = static_cast<Touch*>(user);
    t->textBytes += length;
    t->bytes(text, length);
    return 0;
  }

  ZebHost* host_ = nullptr;
  ZebModule* module_ = nullptr;
  ParserFactory* factory_ = nullptr;
  ParserCallback document_[DOCUMENT_CALLBACK_COUNT] = {};
};

// ---- expat ----

void XMLCALL expatStart(void* user, const XML_Char* name, const XML_Char** attributes) {
  auto* t = static_cast<Touch*>(user);
  ++t->elements;
  t->bytes(name, std::strlen(name));
  for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
    ++t->attributes;
    t->bytes(a[0], std::strlen(a[0]));
    t->bytes(a[1], std::strlen(a[1]));
  }
}
void XMLCALL expatEnd(void* user, const XML_Char* name) { static_cast<Touch*>(user)->bytes(name, std::strlen(name)); }
void XMLCALL expatText(void* user, const XML_Char* text, int length) {
  auto* t = static_cast<Touch*>(user);
  t->textBytes += static_cast<uint64_t>(length);
  t->bytes(text, static_cast<size_t>(length));
}

uint32_t runExpat(const std::string& doc, size_t chunk, Touch* touch, const std::function<void()>& beforeFree) {
  XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
  XML_SetUserData(p, touch);
  XML_SetElementHandler(p, expatStart, expatEnd);
  XML_SetCharacterDataHandler(p, expatText);
  size_t piece = chunk == 0 ? doc.size() : chunk;
  bool ok = true;
  for (size_t at = 0; at < doc.size() && ok; at += piece) {
    ok = XML_Parse(p, doc.data() + at, static_cast<int>(std::min(piece, doc.size() - at)), 0) == XML_STATUS_OK;
  }
  if (ok) ok = XML_Parse(p, nullptr, 0, 1) == XML_STATUS_OK;
  if (!ok) {
    std::fprintf(stderr, "expat: %s at line %lu\n", XML_ErrorString(XML_GetErrorCode(p)), XML_GetCurrentLineNumber(p));
  }
  if (beforeFree) beforeFree();
  XML_ParserFree(p);
  return ok ? 0 : 1;
}

// ---- libxml2 ----

void xml2Start(void* user, const xmlChar* local, const xmlChar*, const xmlChar* uri, int, const xmlChar**,
               int count, int, const xmlChar** attributes) {
  auto* t = static_cast<Touch*>(user);
  ++t->elements;
  if (uri != nullptr) t->bytes(uri, std::strlen(reinterpret_cast<const char*>(uri)));
  t->bytes(local, std::strlen(reinterpret_cast<const char*>(local)));
  for (int i = 0; i < count; ++i) {
    const xmlChar** a = attributes + 5 * i;   // local name, prefix, URI, value, value end
    ++t->attributes;
    if (a[2] != nullptr) t->bytes(a[2], std::strlen(reinterpret_cast<const char*>(a[2])));
    t->bytes(a[0], std::strlen(reinterpret_cast<const char*>(a[0])));
    t->bytes(a[3], static_cast<size_t>(a[4] - a[3]));
  }
}
void xml2End(void* user, const xmlChar* local, const xmlChar*, const xmlChar* uri) {
  auto* t = static_cast<Touch*>(user);
  if (uri != nullptr) t->bytes(uri, std::strlen(reinterpret_cast<const char*>(uri)));
  t->bytes(local, std::strlen(reinterpret_cast<const char*>(local)));
}
void xml2Text(void* user, const xmlChar* text, int length) {
  auto* t = static_cast<Touch*>(user);
  t->textBytes += static_cast<uint64_t>(length);
  t->bytes(text, static_cast<size_t>(length));
}
void xml2Silent(void*, const char*, ...) {}

uint32_t runXml2(const std::string& doc, size_t chunk, Touch* touch, const std::function<void()>& beforeFree) {
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = xml2Start;
  sax.endElementNs = xml2End;
  sax.characters = xml2Text;
  sax.cdataBlock = xml2Text;
  sax.error = xml2Silent;
  sax.warning = xml2Silent;
  size_t piece = chunk == 0 ? doc.size() : chunk;
  // The first call gets at least four bytes, as libxml2 detects the encoding from them.
  size_t first = std::min(doc.size(), size_t{4});
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, touch, doc.data(), static_cast<int>(first), nullptr);
  xmlCtxtUseOptions(ctxt, XML_PARSE_HUGE | XML_PARSE_NONET);
  int error = 0;
  for (size_t at = first; at < doc.size() && error == 0; at += piece) {
    error = xmlParseChunk(ctxt, doc.data() + at, static_cast<int>(std::min(piece, doc.size() - at)), 0);
  }
  if (error == 0) error = xmlParseChunk(ctxt, nullptr, 0, 1);
  bool ok = error == 0 && ctxt->wellFormed != 0;
  if (beforeFree) beforeFree();
  xmlFreeParserCtxt(ctxt);
  return ok ? 0 : 1;
}

// ---- measuring ----

using Runner = std::function<uint32_t(const std::string&, size_t, Touch*, const std::function<void()>&)>;

struct Result {
  bool ok = false;
  double mbPerSecond = 0;
  int64_t peakBytes = 0;
  Touch touch;
};

// The memory run of one parser: the peak above what was in use before the parser was made, up to its freeing.
// `fresh` (when set) starts the parser library anew, so that memory it kept from earlier runs is not reused.
Result measureMemory(const Runner& run, const std::function<void()>& fresh, const std::string& doc, size_t chunk) {
  Result r;
  if (fresh) fresh();
  int64_t base = heapInUse.load();
  heapPeak.store(base);
  int64_t peakAtEnd = 0;
  if (run(doc, chunk, &r.touch, [&] { peakAtEnd = heapPeak.load(); }) != 0) return r;
  r.peakBytes = peakAtEnd - base;
  r.ok = true;
  return r;
}

// The rates of the parsers that passed their memory run, taken in rounds (one parse of each in turn), so that
// whatever else the machine does falls on all of them alike; each rate is the median of its rounds.
void measureRates(const Runner* runners, Result* results, int count, const std::string& doc, size_t chunk,
                  double seconds) {
  std::vector<std::vector<double>> rates(static_cast<size_t>(count));
  auto start = std::chrono::steady_clock::now();
  for (size_t round = 0;; ++round) {
    double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (round >= 5 && (spent >= seconds || round >= 60)) break;
    for (int k = 0; k < count; ++k) {
      if (!results[k].ok) continue;
      Touch t;
      auto t0 = std::chrono::steady_clock::now();
      runners[k](doc, chunk, &t, nullptr);
      double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      rates[k].push_back(static_cast<double>(doc.size()) / 1e6 / elapsed);
    }
  }
  for (int k = 0; k < count; ++k) {
    if (!results[k].ok) continue;
    std::sort(rates[k].begin(), rates[k].end());
    results[k].mbPerSecond = rates[k][rates[k].size() / 2];
  }
}

std::string cell(const Result& r) {
  if (!r.ok) return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", r.mbPerSecond);
  return text;
}

std::string memory(int64_t bytes) {
  char text[64];
  if (bytes >= 10 << 20) {
    std::snprintf(text, sizeof text, "%.0f MiB", static_cast<double>(bytes) / (1 << 20));
  } else {
    std::snprintf(text, sizeof text, "%.0f KiB", static_cast<double>(bytes) / 1024);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1.0;
  std::string only, parserOnly;
  std::vector<Document> docs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") {
      seconds = 0.2;
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--parser" && i + 1 < argc) {
      parserOnly = argv[++i];
    } else if (a == "--help" || a == "-h") {
      std::printf("usage: xml_bench [--quick] [--only NAME] [--parser zebpxml|expat|libxml2] [FILE...]\n");
      return 0;
    } else {
      Document d{a, {}, {}};
      if (!readFile(a, &d.bytes)) {
        std::fprintf(stderr, "xml_bench: cannot read %s\n", a.c_str());
        return 2;
      }
      if (cutDoctype(&d.bytes)) d.note = "document type declaration cut";
      docs.push_back(std::move(d));
    }
  }
  xmlInitParser();
  auto zeb = std::make_unique<ZebRunner>();
  if (!zeb->ready()) {
    std::fprintf(stderr, "xml_bench: the parser module did not start\n");
    return 1;
  }
  if (docs.empty()) docs = standardDocuments();

  // The module in UTF-16 delivery (the default mode beside the bounded one), the peers, the module in its bounded
  // mode, and the module in UTF-8 delivery, measured in the same rounds.
  constexpr int UTF16 = 0, EXPAT = 1, XML2 = 2, BOUNDED = 3, UTF8 = 4, RUNNERS = 5;
  auto module = [&](uint32_t flags) {
    return [&zeb, flags](const std::string& d, size_t c, Touch* t, const std::function<void()>& f) {
      return zeb->run(d, c, t, f, flags);
    };
  };
  const Runner runners[RUNNERS] = {module(ZEB_UTF16), runExpat, runXml2, module(ZEB_UTF16 | PARSE_BOUNDED_MEMORY),
                                   module(ZEB_UTF8)};
  // A host's pools keep their chunks for reuse until the host ends.
  const std::function<void()> renew = [&] {
    zeb.reset();
    zeb = std::make_unique<ZebRunner>();
  };
  const std::function<void()> fresh[RUNNERS] = {renew, nullptr, nullptr, renew, renew};
  std::printf("| document | MB | mode | utf-8 MB/s | utf-16 MB/s | expat MB/s | libxml2 MB/s | utf-8/expat | "
              "utf-8/libxml2 | utf-16/libxml2 | peak utf-8 | peak utf-16 | peak expat | peak libxml2 | "
              "bounded MB/s | bounded/default | peak bounded |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Document& d : docs) {
    if (!only.empty() && d.name.find(only) == std::string::npos) continue;
    for (size_t chunk : {size_t{0}, size_t{65536}}) {
      Result r[RUNNERS];
      const char* const names[RUNNERS] = {"zebpxml", "expat", "libxml2", "zebpxml", "zebpxml"};
      for (int k = 0; k < RUNNERS; ++k) {
        if (parserOnly.empty() || parserOnly == names[k]) r[k] = measureMemory(runners[k], fresh[k], d.bytes, chunk);
      }
      measureRates(runners, r, RUNNERS, d.bytes, chunk, 3 * seconds);
      auto ratio = [&r](int a, int b) {
        char text[32] = "n/a";
        if (r[a].ok && r[b].ok) std::snprintf(text, sizeof text, "%.2f", r[a].mbPerSecond / r[b].mbPerSecond);
        return std::string(text);
      };
      auto peak = [&r](int k) { return r[k].ok ? memory(r[k].peakBytes) : std::string("n/a"); };
      std::printf("| %s | %.1f | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                  d.name.c_str(), static_cast<double>(d.bytes.size()) / 1e6, chunk == 0 ? "whole" : "64 KiB",
                  cell(r[UTF8]).c_str(), cell(r[UTF16]).c_str(), cell(r[EXPAT]).c_str(), cell(r[XML2]).c_str(),
                  ratio(UTF8, EXPAT).c_str(), ratio(UTF8, XML2).c_str(), ratio(UTF16, XML2).c_str(),
                  peak(UTF8).c_str(), peak(UTF16).c_str(), peak(EXPAT).c_str(), peak(XML2).c_str(),
                  cell(r[BOUNDED]).c_str(), ratio(BOUNDED, UTF16).c_str(), peak(BOUNDED).c_str());
      // Every parser must have seen the same document, and both deliveries the same bytes' worth of it.
      // (Attribute counts differ: the module hands out namespace declarations as attributes, the peers do not.)
      const char* const labels[RUNNERS] = {"UTF-16 delivery", "expat", "libxml2", "the bounded mode", "UTF-8 delivery"};
      for (int k = 1; k < RUNNERS; ++k) {
        if (r[UTF16].ok && r[k].ok && r[UTF16].touch.elements != r[k].touch.elements) {
          std::fprintf(stderr, "xml_bench: %s: zebpxml saw %lu elements, %s %lu\n", d.name.c_str(),
                       static_cast<unsigned long>(r[UTF16].touch.elements), labels[k],
                       static_cast<unsigned long>(r[k].touch.elements));
        }
      }
      if (r[UTF8].ok && r[EXPAT].ok && r[UTF8].touch.textBytes != r[EXPAT].touch.textBytes) {
        std::fprintf(stderr, "xml_bench: %s: UTF-8 delivery gave %lu text bytes, expat %lu\n", d.name.c_str(),
                     static_cast<unsigned long>(r[UTF8].touch.textBytes),
                     static_cast<unsigned long>(r[EXPAT].touch.textBytes));
      }
      std::fflush(stdout);
    }
  }
  xmlCleanupParser();
  return 0;
}
