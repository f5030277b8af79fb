// Fuzzes the XML parser through its factory: a document parsed whole and parsed in random chunks (empty ones
// included) gives the same events, element queries and final status; no crash, and no pool block left once
// the parser is destroyed. Owns the fuzzer's host, its kept factory and the event recorder.
//
// Input layout: byte 0 option bits (below), bytes 1-2 the chunking seed, byte 3 the stop control (0: no
// callback stops the parse; else its low six bits are an event number, 1-based, from which on the next
// callback answers a stop status, and its top two bits choose the status), then the document. The seed
// documents in fuzz/corpus/parser carry the same four-byte header.
//
// Built with ZEB_FUZZ_SESSION_UTF8 (target parser_utf8_fuzz), the host's session encoding is UTF-8, in which text
// is delivered in UTF-8 and a document without a byte-order mark or declaration is read as UTF-8; otherwise it is
// ZEB_ENCODING's, by default Windows-1252. One host lives in a process, hence the two targets.
//
// Both parses run on one parser, the second after a reset; a third, after another reset, parses with
// PARSE_BOUNDED_MEMORY in the chunks of the chunked parse and must give the same events, query answers and
// status. Each chunk is a heap copy freed once fed, and after each parse of the default mode every attribute
// array handed out is read again; after every parse a further parse must answer the same status without events.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/tracker/tracker_frame.h"
#include "xml/engine/pxml_frame.h"
#include "zeb/embed.h"
#include "zeb/status.h"
#include "zeb/xml.h"

namespace {

// Byte 0 of the input.
constexpr uint8_t OPT_NAMESPACES = 0x01;
constexpr uint8_t OPT_WIDE_TEXT = 0x02;
constexpr uint8_t OPT_ELEMENT_PATH = 0x04;
constexpr uint8_t OPT_NUL_AS_SPACE = 0x08;
constexpr uint8_t OPT_KEEP_LAST_SCOPE = 0x10;
constexpr uint8_t OPT_CHUNKED_FIRST = 0x20;   // the chunked parse runs on the fresh parser, the whole one after reset
constexpr uint8_t OPT_UTF8_INPUT = 0x40;      // input encoding given as UTF-8 instead of detected
constexpr uint8_t OPT_STRICT = 0x80;          // PARSE_STRICT: the checks of the strict mode in every parse

constexpr size_t HEADER_SIZE = 4;
constexpr uint32_t ENCODING_UTF8 = 1208;

// What a stopping callback answers, by the stop byte: a plain non-zero status, an error, and statuses whose
// low part is end of data (a callback's end of data still stops the parse).
constexpr uint32_t STOP_STATUSES[] = {0x00012345u, 0x80149921u, 0x00000801u, 0x40400801u};

// ---------------------------------------------------------------------------------------------
// Event recording

struct Recorder {
  XmlParser* parser = nullptr;
  std::string events;
  uint32_t count = 0;       // events recorded (a continued piece of white space is not a new one)
  bool rootEnded = false;   // the document element has ended: white space now goes to onWhitespace in pieces
  const char* lastOpen = nullptr;   // the kind of the last event when it was white space that may continue
  uint32_t stopAt = 0;      // from this event number on, the next stoppable callback answers stopStatus; 0 = never
  uint32_t stopStatus = 0;
  bool stopped = false;     // the stop was answered
  // Attribute arrays handed to onStartElement, with how they read then: they must read the same until reset.
  struct Handed {
    AttributeRecord** attributes;
    uint32_t count;
    std::string described;
  };
  std::vector<Handed> handed;
  bool bounded = false;     // PARSE_BOUNDED_MEMORY: what was handed out is freed as the parse goes
};

Recorder* rec(void* user) { return static_cast<Recorder*>(user); }

// Callers reach a parser only through the operation table in its first words.
const ParserOps& opsOf(XmlParser* parser) { return *reinterpret_cast<const ParserOps*>(parser); }

void addText(std::string& out, const char* text, uint32_t length) {
  if (text == nullptr) {
    out += length == 0 ? "~" : "~!";   // null and 0, or null with a length: a fault shows as a difference
    return;
  }
  out += '"';
  for (uint32_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  out += '"';
}

void addNumber(std::string& out, uint32_t value) { out += std::to_string(value); }

void describeAttributes(std::string& out, AttributeRecord** attributes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const AttributeRecord* a = attributes[i];
    out += " @";
    addText(out, a->prefix, a->prefixLength);
    addText(out, a->namespaceName, a->namespaceNameLength);
    addText(out, a->localName, a->localNameLength);
    out += '=';
    addText(out, a->value, a->valueLength);
  }
}

// Ends an event: its result is the callback's. A stop falls on the first event from stopAt on that is not
// white space outside the document element, so that it falls on the same event however that white space
// arrived.
uint32_t finish(Recorder* r) {
  r->events += '\n';
  ++r->count;
  r->lastOpen = nullptr;
  return r->count >= r->stopAt && r->stopAt != 0 && !r->stopped ? (r->stopped = true, r->stopStatus) : 0;
}

// White space before and after the document element may arrive in several pieces (its step delivers what
// a chunk ended with): consecutive pieces are recorded as one event. Elsewhere every piece is an event.
uint32_t addSplittableWhitespace(Recorder* r, const char* kind, const char* text, uint32_t length) {
  if (r->lastOpen == kind) {
    r->events.resize(r->events.size() - 2);   // reopen the previous text: drop its closing quote and line end
    std::string more;
    addText(more, text, length);
    r->events.append(more, 1, std::string::npos);
  } else {
    r->events += kind;
    r->events += ' ';
    addText(r->events, text, length);
    ++r->count;
  }
  r->events += '\n';
  r->lastOpen = kind;
  return 0;
}
constexpr char PROLOG_WS[] = "prolog-ws";
constexpr char EPILOG_WS[] = "epilog-ws";

using InfoFn = uint32_t (*)(XmlParser*, const char**, uint32_t*, const char**, uint32_t*, const char**, uint32_t*,
                            uint32_t*, uint32_t*, uint32_t*, uint32_t*, AttributeRecord***);

void describeInfo(std::string& out, const char* label, XmlParser* p, InfoFn query) {
  const char* prefix = nullptr;
  const char* ns = nullptr;
  const char* local = nullptr;
  uint32_t prefixLength = 0, nsLength = 0, localLength = 0, isEmpty = 0, isRoot = 0, count = 0, count2 = 0;
  AttributeRecord** attributes = nullptr;
  uint32_t status = query(p, &prefix, &prefixLength, &ns, &nsLength, &local, &localLength, &isEmpty, &isRoot, &count,
                          &count2, &attributes);
  out += ' ';
  out += label;
  out += ':';
  addNumber(out, status);
  if (status != 0) {
    // No such element: every out-parameter is zeroed.
    if (prefix != nullptr || ns != nullptr || local != nullptr || attributes != nullptr || count != 0) {
      out += "!notzeroed";
    }
    return;
  }
  addText(out, prefix, prefixLength);
  addText(out, ns, nsLength);
  addText(out, local, localLength);
  out += ',';
  addNumber(out, isEmpty);
  out += ',';
  addNumber(out, isRoot);
  out += ',';
  addNumber(out, count);
  if (count != count2) out += "!count2";
  if (count != 0 && attributes == nullptr) out += "!noarray";
  if (attributes != nullptr) describeAttributes(out, attributes, count);
}

void describePosition(std::string& out, XmlParser* p) {
  out += " at ";
  addNumber(out, opsOf(p).getLine(p));
  out += ':';
  addNumber(out, opsOf(p).getColumn(p));
  const char* path = nullptr;
  uint32_t length = 0;
  uint32_t status = opsOf(p).getElementPath(p, &path, &length);
  out += " path:";
  addNumber(out, status);
  if (path == nullptr) {
    out += "!null";
  } else {
    addText(out, path, length);
  }
}

uint32_t onStartDocument(void* u, const char* name, uint32_t length) {
  Recorder* r = rec(u);
  r->events += "doc ";
  addText(r->events, name, length);
  return finish(r);
}
uint32_t onEndDocument(void* u) {
  Recorder* r = rec(u);
  r->events += "enddoc";
  return finish(r);
}
uint32_t onComment(void* u, const char* text, uint32_t length) {
  Recorder* r = rec(u);
  r->events += "comment ";
  addText(r->events, text, length);
  return finish(r);
}
uint32_t onProcessingInstruction(void* u, const char* target, uint32_t targetLength, const char* data,
                                 uint32_t dataLength) {
  Recorder* r = rec(u);
  r->events += "pi ";
  addText(r->events, target, targetLength);
  addText(r->events, data, dataLength);
  return finish(r);
}
uint32_t onXmlDecl(void* u, const char* version, uint32_t versionLength, const char* encoding,
                   uint32_t encodingLength, const char* standalone, uint32_t standaloneLength, const char* actual,
                   uint32_t actualLength) {
  Recorder* r = rec(u);
  r->events += "xmldecl ";
  addText(r->events, version, versionLength);
  addText(r->events, encoding, encodingLength);
  addText(r->events, standalone, standaloneLength);
  addText(r->events, actual, actualLength);
  return finish(r);
}
uint32_t onStartElement(void* u, const char* ns, uint32_t nsLength, const char* local, uint32_t localLength,
                        uint32_t isEmpty, uint32_t isRoot, uint32_t count, uint32_t count2,
                        AttributeRecord** attributes) {
  Recorder* r = rec(u);
  XmlParser* p = r->parser;
  std::string& e = r->events;
  e += "start ";
  addText(e, ns, nsLength);
  addText(e, local, localLength);
  e += ',';
  addNumber(e, isEmpty);
  e += ',';
  addNumber(e, isRoot);
  e += ',';
  addNumber(e, count);
  if (count != count2) e += "!count2";
  if (count != 0 && attributes == nullptr) e += "!noarray";
  if (attributes != nullptr) {
    std::string described;
    describeAttributes(described, attributes, count);
    e += described;
    if (!r->bounded) r->handed.push_back({attributes, count, described});
  }
  describePosition(e, p);
  describeInfo(e, "self", p, opsOf(p).getSelfInfo);
  describeInfo(e, "parent", p, opsOf(p).getParentInfo);
  describeInfo(e, "older", p, opsOf(p).getOlderSiblingInfo);
  if (isRoot != 0 && isEmpty != 0) r->rootEnded = true;
  return finish(r);
}
uint32_t onEndElement(void* u, const char* ns, uint32_t nsLength, const char* local, uint32_t localLength,
                      uint32_t isRoot) {
  Recorder* r = rec(u);
  r->events += "end ";
  addText(r->events, ns, nsLength);
  addText(r->events, local, localLength);
  r->events += ',';
  addNumber(r->events, isRoot);
  describePosition(r->events, r->parser);
  // The older sibling is what the bounded mode frees soonest.
  describeInfo(r->events, "self", r->parser, opsOf(r->parser).getSelfInfo);
  describeInfo(r->events, "parent", r->parser, opsOf(r->parser).getParentInfo);
  describeInfo(r->events, "older", r->parser, opsOf(r->parser).getOlderSiblingInfo);
  if (isRoot != 0) r->rootEnded = true;
  return finish(r);
}
uint32_t onCharacters(void* u, const char* text, uint32_t length, uint32_t isCdata) {
  Recorder* r = rec(u);
  r->events += isCdata != 0 ? "cdata " : "chars ";
  addText(r->events, text, length);
  return finish(r);
}
uint32_t onWhitespace(void* u, const char* text, uint32_t length, uint32_t reserved) {
  Recorder* r = rec(u);
  if (reserved != 0) r->events += "!reserved\n";
  if (r->rootEnded) return addSplittableWhitespace(r, EPILOG_WS, text, length);
  r->events += "ws ";
  addText(r->events, text, length);
  return finish(r);
}
uint32_t onPrologComment(void* u, const char* text, uint32_t length) {
  Recorder* r = rec(u);
  r->events += "prolog-comment ";
  addText(r->events, text, length);
  return finish(r);
}
uint32_t onPrologProcessingInstruction(void* u, const char* target, uint32_t targetLength, const char* data,
                                       uint32_t dataLength) {
  Recorder* r = rec(u);
  r->events += "prolog-pi ";
  addText(r->events, target, targetLength);
  addText(r->events, data, dataLength);
  return finish(r);
}
uint32_t onPrologWhitespace(void* u, const char* text, uint32_t length) {
  return addSplittableWhitespace(rec(u), PROLOG_WS, text, length);
}

struct Callbacks {
  ParserCallback document[DOCUMENT_CALLBACK_COUNT] = {};
  ParserCallback prolog[PROLOG_CALLBACK_COUNT] = {};
  Callbacks() {
    setCallback<DOC_START_DOCUMENT>(document, &onStartDocument);
    setCallback<DOC_END_DOCUMENT>(document, &onEndDocument);
    setCallback<DOC_COMMENT>(document, &onComment);
    setCallback<DOC_PROCESSING_INSTRUCTION>(document, &onProcessingInstruction);
    setCallback<DOC_XML_DECL>(document, &onXmlDecl);
    setCallback<DOC_START_ELEMENT>(document, &onStartElement);
    setCallback<DOC_END_ELEMENT>(document, &onEndElement);
    setCallback<DOC_CHARACTERS>(document, &onCharacters);
    setCallback<DOC_WHITESPACE>(document, &onWhitespace);
    setCallback<PROLOG_COMMENT>(prolog, &onPrologComment);
    setCallback<PROLOG_PROCESSING_INSTRUCTION>(prolog, &onPrologProcessingInstruction);
    setCallback<PROLOG_WHITESPACE>(prolog, &onPrologWhitespace);
  }
};

// ---------------------------------------------------------------------------------------------
// The host, made once: one host per process, a kept factory so that the module's shared state (and its
// pool) lives across inputs, and a warm-up parser so that the tracker's first records are in the baseline.

struct Fixture {
  ZebHost* host = nullptr;
  ParserFactory* factory = nullptr;
  Callbacks callbacks;
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "parser_fuzz: %s\n", what);
  __builtin_trap();
}

Fixture& fixture() {
  static Fixture* made = [] {
    auto* f = new Fixture;
    ZebHostOptions options{};
    options.poolDebug = 1;   // every block its own allocation: the address sanitizer sees each one
#ifdef ZEB_FUZZ_SESSION_UTF8
    options.sessionEncoding = "UTF-8";
#endif
    if (zebHostCreate(&options, &f->host) != 0) fail("host creation");
    if (zebRegisterBuiltinModule(f->host, "zebpxml", &pxmlMain) != 0) fail("register zebpxml");
    if (zebRegisterBuiltinModule(f->host, "zebdtdtd", &dtdtdMain) != 0) fail("register zebdtdtd");
    ZebModule* module = nullptr;
    if (zebLoadModule(f->host, "ZEBPXML ", &module) != 0) fail("load zebpxml");
    void (*entry)(void) = nullptr;
    if (zebModuleEntry(module, &entry) != 0) fail("module entry");
    auto create = reinterpret_cast<CreateParserFactoryFn>(entry);
    if (create(&f->factory) != 0) fail("factory creation");
    XmlParser* warm = nullptr;
    if (f->factory->createParser(f->factory, nullptr, &warm) != 0) fail("warm-up parser");
    if (opsOf(warm).destroy(warm) != 0) fail("warm-up destroy");
    return f;
  }();
  return *made;
}

// ---------------------------------------------------------------------------------------------
// The two parses

struct Random {
  uint64_t state;
  uint32_t next() {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>(z ^ (z >> 31));
  }
};

struct Run {
  std::string events;
  uint32_t status = 0;
};

bool stopped(uint32_t status) { return !(isEndOfData(status) && (status & 0x80000000u) == 0); }

// After a parse ended, the attribute arrays it handed out still read as they did.
void checkHanded(const Recorder& r) {
  for (const Recorder::Handed& h : r.handed) {
    std::string now;
    describeAttributes(now, h.attributes, h.count);
    if (now != h.described) fail("an attribute array changed before reset");
  }
}

// A parse that ended answers the same to every later call, and reports no event.
void checkStaysStopped(Recorder& r, uint32_t status, const uint8_t* data, size_t size) {
  size_t before = r.events.size();
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size + 1]);
  if (size != 0) std::memcpy(copy.get(), data, size);
  if (opsOf(r.parser).parse(r.parser, copy.get(), static_cast<uint32_t>(size), 1) != status) {
    fail("a parse after the end answered differently");
  }
  if (r.events.size() != before) fail("a parse after the end reported events");
}

Run parseWhole(Recorder& r, const uint8_t* data, size_t size) {
  Run run;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size + 1]);   // an exact heap copy, freed once parsed
  if (size != 0) std::memcpy(copy.get(), data, size);
  run.status = opsOf(r.parser).parse(r.parser, size != 0 ? copy.get() : nullptr, static_cast<uint32_t>(size), 1);
  copy.reset();
  checkHanded(r);
  checkStaysStopped(r, run.status, data, size);
  run.events = r.events;
  return run;
}

// Each piece is its own heap copy freed once fed, so a parser that keeps a pointer into an old chunk is seen.
Run parseChunked(Recorder& r, const uint8_t* data, size_t size, Random& random) {
  Run run;
  size_t at = 0;
  uint32_t endedWith = 0;
  bool ended = false;
  for (;;) {
    uint32_t pick = random.next();
    size_t piece = 0;
    switch (pick % 8) {
      case 0: piece = 0; break;                                 // an empty chunk
      case 1: case 2: piece = 1; break;
      case 3: case 4: case 5: piece = 2 + (pick >> 8) % 7; break;
      case 6: piece = 9 + (pick >> 8) % 64; break;
      default: piece = (pick >> 8) % (size + 1); break;
    }
    if (piece > size - at) piece = size - at;
    // The final call carries the rest, or comes empty after everything was fed.
    bool final = at + piece == size && ((pick >> 20) & 3) != 0;
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[piece + 1]);
    if (piece != 0) std::memcpy(chunk.get(), data + at, piece);
    uint32_t status = opsOf(r.parser).parse(r.parser, piece != 0 ? chunk.get() : nullptr, static_cast<uint32_t>(piece),
                                          final ? 1 : 0);
    at += piece;
    if (ended && status != endedWith) fail("a stopped parse answered differently");
    if (!final && stopped(status) && !ended) {
      ended = true;
      endedWith = status;
    }
    if (final) {
      run.status = status;
      break;
    }
  }
  checkHanded(r);
  checkStaysStopped(r, run.status, data, size);
  run.events = r.events;
  return run;
}

// The events without their last one when that is white space outside the document element.
std::string withoutTrailingWhitespace(const std::string& events) {
  if (events.empty()) return events;
  size_t start = events.rfind('\n', events.size() - 2);
  start = start == std::string::npos ? 0 : start + 1;
  for (const char* kind : {PROLOG_WS, EPILOG_WS}) {
    size_t length = std::strlen(kind);
    if (events.compare(start, length, kind) == 0 && events[start + length] == ' ') return events.substr(0, start);
  }
  return events;
}

[[noreturn]] void mismatch(const uint8_t* data, size_t size, const Run& whole, const Run& chunked) {
  std::fprintf(stderr, "parser_fuzz: chunking changed the parse\ninput:");
  for (size_t i = 0; i < size; ++i) std::fprintf(stderr, "%s%02X", i % 32 == 0 ? "\n  " : " ", data[i]);
  std::fprintf(stderr, "\nwhole status 0x%08X, events:\n%s\nchunked status 0x%08X, events:\n%s\n", whole.status,
               whole.events.c_str(), chunked.status, chunked.events.c_str());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < HEADER_SIZE) return 0;
  Fixture& f = fixture();
  uint8_t options = data[0];
  Random random{(static_cast<uint64_t>(data[1]) << 8 | data[2]) * 0x100000001B3ull + size};
  uint8_t stopByte = data[3];
  const uint8_t* document = data + HEADER_SIZE;
  size_t length = size - HEADER_SIZE;

  ZebMemoryStats baseline{};
  zebMemoryStats(f.host, &baseline);

  uint32_t flags = 0;
  if ((options & OPT_NAMESPACES) != 0) flags |= PARSE_NAMESPACES;
  if ((options & OPT_WIDE_TEXT) != 0) flags |= PARSE_WIDE_TEXT;
  if ((options & OPT_ELEMENT_PATH) != 0) flags |= PARSE_ELEMENT_PATH;
  if ((options & OPT_NUL_AS_SPACE) != 0) flags |= PARSE_NUL_AS_SPACE;
  if ((options & OPT_KEEP_LAST_SCOPE) != 0) flags |= PARSE_KEEP_LAST_SCOPE;
  if ((options & OPT_STRICT) != 0) flags |= PARSE_STRICT;
  Recorder first, second, third;
  third.bounded = true;
  for (Recorder* r : {&first, &second, &third}) {
    if (stopByte != 0) {
      r->stopAt = stopByte & 0x3F;
      r->stopStatus = STOP_STATUSES[stopByte >> 6];
    }
  }
  ParserOptions o{};
  o.flags = flags;
  o.inputEncoding = (options & OPT_UTF8_INPUT) != 0 ? ENCODING_UTF8 : 0;
  o.documentCallbacks = f.callbacks.document;
  o.prologCallbacks = f.callbacks.prolog;
  o.userData = &first;

  XmlParser* p = nullptr;
  uint32_t status = f.factory->createParser(f.factory, &o, &p);
  if (status != 0 || p == nullptr) fail("createParser");
  first.parser = p;
  second.parser = p;
  third.parser = p;
  bool chunkedFirst = (options & OPT_CHUNKED_FIRST) != 0;
  const Random chunking = random;   // the bounded parse is cut where the chunked one is
  Run a = chunkedFirst ? parseChunked(first, document, length, random) : parseWhole(first, document, length);
  o.userData = &second;
  if (opsOf(p).reset(p, &o) != 0) fail("reset");
  Run b = chunkedFirst ? parseWhole(second, document, length) : parseChunked(second, document, length, random);
  o.userData = &third;
  o.flags = flags | PARSE_BOUNDED_MEMORY;
  if (opsOf(p).reset(p, &o) != 0) fail("reset to the bounded mode");
  Random again = chunking;
  Run c = parseChunked(third, document, length, again);
  if (opsOf(p).destroy(p) != 0) fail("destroy");
  const Run& whole = chunkedFirst ? b : a;
  const Run& chunked = chunkedFirst ? a : b;
  if (c.status != chunked.status || c.events != chunked.events) {
    std::fprintf(stderr, "parser_fuzz: the bounded mode answered otherwise than the default mode\n");
    mismatch(data, size, chunked, c);
  }
  if (whole.status != chunked.status) mismatch(data, size, whole, chunked);
  if (whole.events != chunked.events) {
    // A parse that did not end well may have stopped inside white space outside the document element: the
    // whole parse refuses before delivering it, a chunked one has delivered what it gathered up to a chunk's
    // end. Such a last event is left out of the comparison.
    if (whole.status == 0 || withoutTrailingWhitespace(whole.events) != withoutTrailingWhitespace(chunked.events)) {
      mismatch(data, size, whole, chunked);
    }
  }

  ZebMemoryStats after{};
  zebMemoryStats(f.host, &after);
  if (after.pools != baseline.pools || after.blocks != baseline.blocks || after.bytes != baseline.bytes) {
    std::fprintf(stderr, "parser_fuzz: pools %llu -> %llu, blocks %llu -> %llu, bytes %llu -> %llu\n",
                 static_cast<unsigned long long>(baseline.pools), static_cast<unsigned long long>(after.pools),
                 static_cast<unsigned long long>(baseline.blocks), static_cast<unsigned long long>(after.blocks),
                 static_cast<unsigned long long>(baseline.bytes), static_cast<unsigned long long>(after.bytes));
    fail("the parser left pool memory behind");
  }
  return 0;
}
