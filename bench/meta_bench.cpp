// The metadata utilities beside libxml2 on metadata documents generated from the catalogue's own types, in the
// same run: what `zeb meta xml2list --typed` does (parseXmlToList, entry 1, typing values by the catalogue)
// beside libxml2 building its tree from the same bytes (xmlReadMemory), and what `zeb meta toxml --catalogue`
// does with the result (writeListAsXml, entry 4) beside libxml2 saving its tree (xmlDocDumpMemory). The module
// is the built zebcmutl.so, loaded by name through the embedding API as the tool loads it.
//
// Rates are MB of document per second, the median of rounds in which each side runs once in turn. Memory: the
// heap held by the finished list or tree (list MB, tree MB) and the most heap held above the start while it was
// built (peak), every malloc of the process passing through the counters below; for the list also the live
// bytes of the host's pools (pool MB, the host's own count). Time linear in size shows as equal nanoseconds per
// byte across the sizes.
//
//   meta_bench [--quick] [--sizes 1,10,50] [--rounds N] [--save DIR]
// --save also writes each document to DIR/meta-<MB>.xml, for timing `zeb meta xml2list` on the same bytes.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zeb/embed.h"
#include "zeb/host.h"
#include "zeb/items.h"
#include "zeb/meta.h"
#include "heap_count.h"   // every malloc of the process (the host's pools, libxml2's nodes) is counted

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Heap held now above `base`, and the most held above it since the peak was reset.
struct HeapMark {
  int64_t base = heapInUse.load();
  HeapMark() { heapPeak.store(base); }
  int64_t retained() const { return heapInUse.load() - base; }
  int64_t peak() const { return heapPeak.load() - base; }
};

// ---- the module ----

struct Module {
  ZebHost* host = nullptr;
  ZebModule* module = nullptr;
  EntryTable* table = nullptr;

  bool open() {
    ZebHostOptions options{};
    options.modulePath = ZEB_MODULE_DIR;
    options.sessionEncoding = "UTF-8";   // as the tool runs it
    uint32_t status = zebHostCreate(&options, &host);
    if (status == 0) status = zebLoadModule(host, "ZEBCMUTL", &module);
    void (*entry)(void) = nullptr;
    if (status == 0) status = zebModuleEntry(module, &entry);
    if (status == 0) status = reinterpret_cast<CreateMetaInstanceFn>(entry)();
    if (status == 0) table = static_cast<EntryTable*>(zebRegisteredTable(host, MODULE_NUMBER));
    if (table == nullptr) {
      std::fprintf(stderr, "meta_bench: loading zebcmutl from %s: %s (status 0x%08X)\n", ZEB_MODULE_DIR,
                   zebStatusSentence(status), status);
      return false;
    }
    return true;
  }
  ~Module() {
    if (table != nullptr) table->releaseInstance();
    if (module != nullptr) zebUnloadModule(module);
    if (host != nullptr) zebHostDestroy(host);
  }
};

// ---- the documents ----

// One attribute value of a kind, fitting the attribute's length.
void appendValue(std::string& out, const MetaAttributeInfo& a, uint64_t serial) {
  switch (a.kind) {
    case META_KIND_INTEGER: out += std::to_string(serial % 1000); break;
    case META_KIND_LONG: out += std::to_string(serial * 7); break;
    case META_KIND_NUMBER: out += std::to_string(serial % 100000) + ".25"; break;
    case META_KIND_DATETIME: {
      char text[32];
      std::snprintf(text, sizeof text, "2026-%02u-%02uT%02u:%02u:%02u", static_cast<unsigned>(serial % 12 + 1),
                    static_cast<unsigned>(serial % 28 + 1), static_cast<unsigned>(serial % 24),
                    static_cast<unsigned>(serial % 60), static_cast<unsigned>(serial * 7 % 60));
      out += text;
      break;
    }
    default: {
      std::string text = a.name == std::string("Id") ? "A5TJ" + std::to_string(100000000 + serial)
                                                      : std::string(a.name) + " of object " + std::to_string(serial);
      if (a.length > 0 && text.size() > static_cast<size_t>(a.length)) text.resize(static_cast<size_t>(a.length));
      out += text;
    }
  }
}

// One element of the type: Id, Name, Desc and up to nine more of its plain attributes (associations are
// references to other objects and stay out), each with a value of its kind.
void appendObject(std::string& out, const EntryTable& table, const MetaTypeInfo& type, uint64_t serial,
                  const char* text) {
  out += '<';
  out += type.name;
  int written = 0;
  MetaAttributeInfo a{};
  for (int32_t i = 0; table.getCatalogueAttribute(type.index, i, &a) == 0 && written < 12; ++i) {
    if (a.kind == META_KIND_REFERENCE || a.kind == META_KIND_REFERENCE_LIST) continue;
    out += ' ';
    out += a.name;
    out += "=\"";
    appendValue(out, a, serial + static_cast<uint64_t>(i));
    out += '"';
    ++written;
  }
  if (text == nullptr) {
    out += "/>";
    return;
  }
  out += '>';
  out += text;
  out += "</";
  out += type.name;
  out += '>';
}

// A document of about `size` bytes: a repository of objects of every catalogue type in turn, each with two
// child objects (the next types) and a line of text, one object per line.
std::string makeDocument(const EntryTable& table, size_t size) {
  std::vector<MetaTypeInfo> types;
  MetaTypeInfo t{};
  for (int32_t i = 0; table.getCatalogueType(i, &t) == 0; ++i) types.push_back(t);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Repository Id=\"A5TJ00000000\" Name=\"bench\">\n";
  out.reserve(size + 4096);
  for (uint64_t serial = 0; out.size() < size; ++serial) {
    const MetaTypeInfo& type = types[serial % types.size()];
    out += "<";
    out += type.name;
    out += " Id=\"A5TJ" + std::to_string(200000000 + serial) + "\" Name=\"Object " + std::to_string(serial) + "\">";
    appendObject(out, table, types[(serial + 1) % types.size()], serial * 3, nullptr);
    appendObject(out, table, types[(serial + 2) % types.size()], serial * 3 + 1, "Text of a child &amp; its note");
    out += "Loaded nightly; rows &lt; 1 day old</";
    out += type.name;
    out += ">\n";
  }
  out += "</Repository>\n";
  return out;
}

// ---- one size ----

struct Row {
  double mb = 0;
  double oursRead = 0, xmlRead = 0, oursWrite = 0, xmlWrite = 0;   // MB/s
  double oursNsPerByte = 0, xmlNsPerByte = 0;
  int64_t oursRetained = 0, oursPeak = 0, oursPoolBytes = 0, xmlRetained = 0, xmlPeak = 0;
  size_t oursWritten = 0, xmlWritten = 0;
};

bool measure(Module& m, const std::string& doc, int rounds, Row* row) {
  const double mb = static_cast<double>(doc.size()) / 1e6;
  row->mb = mb;
  MemoryPool* allocator = zebHostContext(m.host)->allocator;
  std::vector<double> oursRead, xmlRead, oursWrite, xmlWrite;
  for (int round = 0; round < rounds; ++round) {
    {
      ZebMemoryStats before{};
      zebMemoryStats(m.host, &before);
      const int64_t poolBase = static_cast<int64_t>(before.bytes);
      HeapMark mark;
      ItemList* list = nullptr;
      Clock::time_point start = Clock::now();
      uint32_t status = zebCreateItemList(m.host, &list);
      if (status == 0) status = m.table->parseXmlToList(doc.data(), static_cast<uint32_t>(doc.size()), list, 1);
      oursRead.push_back(seconds(start));
      if (status != 0) {
        std::fprintf(stderr, "meta_bench: parseXmlToList: %s (status 0x%08X)\n", zebStatusSentence(status), status);
        zebDestroyItemList(list);
        return false;
      }
      // The host's pools keep freed blocks for reuse, so a later round may take no new heap: the largest round
      // counts. The live bytes of the pools are the host's own count of what the list holds.
      row->oursRetained = std::max(row->oursRetained, mark.retained());
      row->oursPeak = std::max(row->oursPeak, mark.peak());
      ZebMemoryStats stats{};
      zebMemoryStats(m.host, &stats);
      row->oursPoolBytes = static_cast<int64_t>(stats.bytes) - poolBase;
      char* text = nullptr;
      uint32_t length = 0;
      start = Clock::now();
      status = m.table->writeListAsXml(list, &text, &length, allocator, 1);
      oursWrite.push_back(seconds(start));
      if (status != 0) {
        std::fprintf(stderr, "meta_bench: writeListAsXml: %s (status 0x%08X)\n", zebStatusSentence(status), status);
      }
      row->oursWritten = length;
      if (text != nullptr) allocator->release(allocator, text, length, 0);
      zebDestroyItemList(list);
      if (status != 0) return false;
    }
    {
      HeapMark mark;
      Clock::time_point start = Clock::now();
      xmlDocPtr tree = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "bench.xml", nullptr,
                                     XML_PARSE_NONET | XML_PARSE_HUGE);
      xmlRead.push_back(seconds(start));
      if (tree == nullptr) {
        std::fprintf(stderr, "meta_bench: libxml2 did not read the document\n");
        return false;
      }
      row->xmlRetained = std::max(row->xmlRetained, mark.retained());
      row->xmlPeak = std::max(row->xmlPeak, mark.peak());
      xmlChar* text = nullptr;
      int length = 0;
      start = Clock::now();
      xmlDocDumpMemory(tree, &text, &length);
      xmlWrite.push_back(seconds(start));
      row->xmlWritten = static_cast<size_t>(length);
      xmlFree(text);
      xmlFreeDoc(tree);
    }
  }
  row->oursRead = mb / median(oursRead);
  row->xmlRead = mb / median(xmlRead);
  row->oursWrite = mb / median(oursWrite);
  row->xmlWrite = mb / median(xmlWrite);
  row->oursNsPerByte = median(oursRead) * 1e9 / static_cast<double>(doc.size());
  row->xmlNsPerByte = median(xmlRead) * 1e9 / static_cast<double>(doc.size());
  return true;
}

std::vector<int> parseSizes(const char* text) {
  std::vector<int> sizes;
  for (const char* p = text; *p != '\0';) {
    char* end = nullptr;
    long n = std::strtol(p, &end, 10);
    if (end == p || n <= 0 || n > 1000) return {};
    sizes.push_back(static_cast<int>(n));
    p = *end == ',' ? end + 1 : end;
    if (*end != ',' && *end != '\0') return {};
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {1, 10, 50};
  int rounds = 5;
  std::string saveDirectory;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") {
      sizes = {1, 10};
      rounds = 3;
    } else if (a == "--sizes" && i + 1 < argc) {
      sizes = parseSizes(argv[++i]);
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--save" && i + 1 < argc) {
      saveDirectory = argv[++i];
    } else {
      std::fprintf(stderr, "usage: meta_bench [--quick] [--sizes 1,10,50] [--rounds N] [--save DIR]\n");
      return 2;
    }
  }
  if (sizes.empty()) {
    std::fprintf(stderr, "meta_bench: --sizes takes MB counts such as 1,10,50\n");
    return 2;
  }
  xmlInitParser();
  Module m;
  if (!m.open()) return 1;
  // Warm-up: the list factory, the escaping constants and the tracker service are made once and live on.
  Row warm;
  if (!measure(m, makeDocument(*m.table, 64 * 1024), 1, &warm)) return 1;

  std::printf("metadata documents generated from the catalogue; read: zebcmutl parseXmlToList (typed) vs libxml2 "
              "xmlReadMemory; write: writeListAsXml (catalogue kinds) vs xmlDocDumpMemory; MB/s, median of %d\n",
              rounds);
  std::printf("%8s | %9s %9s %6s | %9s %9s %6s | %7s %7s | %8s %8s %8s | %8s %8s\n", "MB", "read", "libxml2", "ratio",
              "write", "libxml2", "ratio", "ns/B", "libxml2", "list MB", "pool MB", "peak MB", "tree MB", "peak MB");
  std::vector<Row> rows;
  for (int size : sizes) {
    std::string doc = makeDocument(*m.table, static_cast<size_t>(size) * 1000 * 1000);
    if (!saveDirectory.empty()) {
      std::string path = saveDirectory + "/meta-" + std::to_string(size) + ".xml";
      FILE* f = std::fopen(path.c_str(), "wb");
      bool saved = f != nullptr && std::fwrite(doc.data(), 1, doc.size(), f) == doc.size();
      if (f != nullptr && std::fclose(f) != 0) saved = false;
      if (!saved) {
        std::fprintf(stderr, "meta_bench: writing %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
      }
    }
    Row row;
    if (!measure(m, doc, rounds, &row)) return 1;
    rows.push_back(row);
    std::printf("%8.1f | %9.1f %9.1f %6.2f | %9.1f %9.1f %6.2f | %7.2f %7.2f | %8.1f %8.1f %8.1f | %8.1f %8.1f\n",
                row.mb, row.oursRead, row.xmlRead, row.oursRead / row.xmlRead, row.oursWrite, row.xmlWrite,
                row.oursWrite / row.xmlWrite, row.oursNsPerByte, row.xmlNsPerByte, row.oursRetained / 1e6,
                row.oursPoolBytes / 1e6, row.oursPeak / 1e6, row.xmlRetained / 1e6, row.xmlPeak / 1e6);
    std::fflush(stdout);
  }
  if (rows.size() > 1) {
    const Row& small = rows.front();
    const Row& large = rows.back();
    std::printf("linearity (ns/B at %.0f MB over ns/B at %.0f MB): zebcmutl %.2f, libxml2 %.2f; list heap per "
                "document byte: %.2f at %.0f MB, %.2f at %.0f MB\n",
                large.mb, small.mb, large.oursNsPerByte / small.oursNsPerByte, large.xmlNsPerByte / small.xmlNsPerByte,
                small.oursRetained / (small.mb * 1e6), small.mb, large.oursRetained / (large.mb * 1e6), large.mb);
  }
  xmlCleanupParser();
  return 0;
}
