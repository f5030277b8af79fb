// The parser module's diagnostic event printer: parses a host file as any caller would (createParser, a pull
// source, callbacks) and prints one line per event through the host print routine.
// Owns: PrinterState and its pool, FileInputSource, the printing callbacks and the line builder.
#include "xml/input/event_printer.h"

#include <cstring>

#include "xml/engine/pxml_frame.h"
#include "zeb/host.h"
#include "zeb/status.h"

namespace {

constexpr uint32_t PRINTER_POOL_FLAGS = 0x4000;
constexpr uint32_t ERROR_MODE_CLEAN_UP = 1;            // 0/140 mode while the call's resources are released
constexpr uint32_t INPUT_PIECE_LENGTH = 8092;          // what the input open asks for per read
constexpr uint32_t OUTPUT_RECORD_LENGTH = 256;

// A pull source over a host file; the parser calls through `head.ops`, so `head` comes first.
struct FileInputSource {
  InputSource head;
  char reference[8];       // the input file reference
  FileHandle handle;       // null while closed
  uint32_t recordLength;   // word 3 of the open file's information block
};

struct PrinterState {
  MemoryPool* pool;
  FileHandle output;
  XmlParser* parser;
  FileInputSource source;
};

const ParserOps& opsOf(XmlParser* parser) { return *reinterpret_cast<const ParserOps*>(parser); }

// Opens a reference with the given request and reads back the record length of the open file.
uint32_t openWithInfo(HostRecord* host, const char* reference, const FileOpenRequest& request, FileHandle* handle,
                      uint32_t* recordLength) {
  uint32_t status = hostCall<0, 250>(host, handle, reference, host->loadContext, &request);
  if (status != 0) return status;
  FileInformation info{};
  status = hostCall<0, 240>(host, *handle, reference, host->loadContext, FILE_INFO_OPEN, 0u, &info);
  if (status == 0 && recordLength != nullptr) *recordLength = info.recordLength;
  return status;
}

uint32_t sourceClose(InputSource* s) noexcept {
  auto* source = reinterpret_cast<FileInputSource*>(s);
  uint32_t status = 0;
  if (source->handle != nullptr) status = hostCall<0, 227>(pxmlHost(), source->handle);
  source->handle = nullptr;
  return status;
}

uint32_t sourceOpen(InputSource* s, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) noexcept {
  auto* source = reinterpret_cast<FileInputSource*>(s);
  const FileOpenRequest request{FILE_OPEN_READ, FILE_ACCESS_SEQUENTIAL, INPUT_PIECE_LENGTH, 0, FILE_FORMAT_STREAM,
                                0, 0};
  return openWithInfo(pxmlHost(), source->reference, request, &source->handle, &source->recordLength);
}

uint32_t sourceRead(InputSource* s, const uint8_t** data, uint32_t* length) noexcept {
  auto* source = reinterpret_cast<FileInputSource*>(s);
  *length = source->recordLength;
  uint8_t flag = 0;
  return hostCall<0, 257>(pxmlHost(), source->handle, data, length, &flag);
}

constexpr InputSourceOps FILE_SOURCE_OPS = {&sourceClose, &sourceOpen, &sourceRead};

// One printed line assembled from pieces (text with an explicit length; nothing is NUL-terminated). The
// line is put together in a block of the printer's pool, so a piece of any length prints whole.
struct Piece {
  const char* text;
  uint32_t length;
};

Piece lit(const char* text) { return {text, static_cast<uint32_t>(std::strlen(text))}; }
Piece str(const char* text, uint32_t length) { return {text, text != nullptr ? length : 0}; }

// Decimal digits of a 32-bit value as "%d" prints it, into `buffer` (12 bytes).
Piece decimal(uint32_t value, char* buffer) {
  int32_t signedValue = static_cast<int32_t>(value);
  uint32_t magnitude = signedValue < 0 ? 0u - value : value;
  char digits[12];
  uint32_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  uint32_t at = 0;
  if (signedValue < 0) buffer[at++] = '-';
  while (n > 0) buffer[at++] = digits[--n];
  return {buffer, at};
}

uint32_t printLine(PrinterState* state, const Piece* pieces, uint32_t count) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) total += pieces[i].length;
  if (total > UINT32_MAX) return ZEB_NO_MEMORY;
  uint32_t size = total == 0 ? 1u : static_cast<uint32_t>(total);
  auto* line = static_cast<char*>(state->pool->allocate(state->pool, size, 0));
  if (line == nullptr) return ZEB_NO_MEMORY;
  uint32_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (pieces[i].length != 0) std::memcpy(line + at, pieces[i].text, pieces[i].length);
    at += pieces[i].length;
  }
  uint32_t status = hostCall<0, 340>(pxmlHost(), line, static_cast<uint32_t>(total));
  state->pool->release(state->pool, line, size, 0);
  return status;
}

template <uint32_t N>
void print(void* userData, const Piece (&pieces)[N]) {
  printLine(static_cast<PrinterState*>(userData), pieces, N);   // a line that cannot be printed is skipped
}

// Every callback returns 0: printing never stops the parse.
uint32_t printComment(void* userData, const char* text, uint32_t length) noexcept {
  print(userData, {lit("comment: >>"), str(text, length), lit("<<")});
  return 0;
}

uint32_t printCharacters(void* userData, const char* text, uint32_t length, uint32_t isCData) noexcept {
  print(userData, {lit(isCData != 0 ? "CDATA: " : "DATA: "), str(text, length)});
  return 0;
}

uint32_t printProcessingInstruction(void* userData, const char* target, uint32_t targetLength, const char* data,
                                    uint32_t dataLength) noexcept {
  print(userData, {lit("PI: target="), str(target, targetLength), lit(" data="), str(data, dataLength)});
  return 0;
}

Piece orNotSpecified(const char* text, uint32_t length) {
  return text != nullptr ? Piece{text, length} : lit("NOT SPECIFIED");
}

uint32_t printXmlDeclaration(void* userData, const char* version, uint32_t versionLength, const char* encoding,
                             uint32_t encodingLength, const char* standalone, uint32_t standaloneLength,
                             const char* fourth, uint32_t fourthLength) noexcept {
  print(userData, {lit("xmlDecl: v=>"), orNotSpecified(version, versionLength), lit("< e=>"),
                   orNotSpecified(encoding, encodingLength), lit("< s=>"), orNotSpecified(standalone, standaloneLength),
                   lit("< a=>"), orNotSpecified(fourth, fourthLength), lit("<")});
  return 0;
}

using ElementQuery = uint32_t (*)(XmlParser*, const char**, uint32_t*, const char**, uint32_t*, const char**,
                                  uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, AttributeRecord***);

// "ESTR: <label> is prefix(namespace):local" for one element query; an absent element prints empty strings.
void printRelative(PrinterState* state, const char* label, ElementQuery query) {
  const char *prefix = nullptr, *ns = nullptr, *local = nullptr;
  uint32_t prefixLength = 0, nsLength = 0, localLength = 0, isEmpty = 0, isRoot = 0, count = 0, count2 = 0;
  AttributeRecord** attributes = nullptr;
  query(state->parser, &prefix, &prefixLength, &ns, &nsLength, &local, &localLength, &isEmpty, &isRoot, &count,
        &count2, &attributes);
  print(state, {lit("ESTR: "), lit(label), lit(" is "), str(prefix, prefixLength), lit("("), str(ns, nsLength),
                lit("):"), str(local, localLength)});
}

uint32_t printStartElement(void* userData, const char* ns, uint32_t nsLength, const char* local,
                           uint32_t localLength, uint32_t isEmpty, uint32_t, uint32_t, uint32_t,
                           AttributeRecord**) noexcept {
  auto* state = static_cast<PrinterState*>(userData);
  print(state, {lit("ESTR: "), str(ns, nsLength), lit(":"), str(local, localLength)});
  const char* path = nullptr;
  uint32_t pathLength = 0;
  opsOf(state->parser).getElementPath(state->parser, &path, &pathLength);
  print(state, {lit("ESTR: Path is "), str(path, pathLength)});
  printRelative(state, "Parent", opsOf(state->parser).getParentInfo);
  printRelative(state, "Self", opsOf(state->parser).getSelfInfo);
  printRelative(state, "Older Sibling", opsOf(state->parser).getOlderSiblingInfo);
  if (isEmpty != 0) print(state, {lit("EEND: "), str(ns, nsLength), lit(":"), str(local, localLength)});
  return 0;
}

uint32_t printEndElement(void* userData, const char* ns, uint32_t nsLength, const char* local,
                         uint32_t localLength, uint32_t) noexcept {
  print(userData, {lit("EEND: "), str(ns, nsLength), lit(":"), str(local, localLength)});
  return 0;
}

bool named(const char* reference8) { return reference8[0] != '\0'; }

// The caller's reference when it names one; otherwise a temporary one assigned to the path.
uint32_t referenceFor(HostRecord* host, const char* given8, const char* path, uint32_t pathLength, char* out8,
                      bool* assigned) {
  if (named(given8)) {
    std::memcpy(out8, given8, 8);
    return 0;
  }
  std::memset(out8, 0, 8);
  uint32_t status = hostCall<0, 224>(host, out8, host->loadContext, FILE_DEVICE_DISK, path, pathLength, 0u);
  *assigned = status == 0;
  return status;
}

// Steps 3 to 7: references, output file, parser, parse, position lines. Resources land in `state` and the
// flags so that the caller releases them whatever happened here.
uint32_t runPrinter(HostRecord* host, ParserFactory* factory, const PrintRequest* request, PrinterState* state,
                    char* outputReference, bool* inputAssigned, bool* outputAssigned) {
  uint32_t status = referenceFor(host, request->inputFileName, request->inputPath, request->inputPathLength,
                                 state->source.reference, inputAssigned);
  if (status != 0) return status;
  status = referenceFor(host, request->outputFileName, request->outputPath, request->outputPathLength,
                        outputReference, outputAssigned);
  if (status != 0) return status;
  const FileOpenRequest outputOpen{FILE_OPEN_REPLACE, FILE_ACCESS_SEQUENTIAL, OUTPUT_RECORD_LENGTH, 0,
                                   FILE_FORMAT_STREAM, 0, 0};
  status = openWithInfo(host, outputReference, outputOpen, &state->output, nullptr);
  if (status != 0) return status;

  ParserCallback document[DOCUMENT_CALLBACK_COUNT] = {};
  ParserCallback prolog[PROLOG_CALLBACK_COUNT] = {};
  setCallback<DOC_COMMENT>(document, &printComment);
  setCallback<DOC_PROCESSING_INSTRUCTION>(document, &printProcessingInstruction);
  setCallback<DOC_XML_DECL>(document, &printXmlDeclaration);
  setCallback<DOC_START_ELEMENT>(document, &printStartElement);
  setCallback<DOC_END_ELEMENT>(document, &printEndElement);
  setCallback<DOC_CHARACTERS>(document, &printCharacters);
  setCallback<PROLOG_COMMENT>(prolog, &printComment);
  ParserOptions options{};
  options.userData = state;
  // Text in the session's own form, printed as it comes: one byte per character through its code page, or UTF-8
  // in a UTF-8 session.
  options.flags = PARSE_NAMESPACES;
  options.inputEncoding = request->inputEncoding;
  options.documentCallbacks = document;
  options.prologCallbacks = prolog;
  options.inputSource = &state->source;
  status = factory->createParser(factory, &options, &state->parser);
  if (status != 0) return status;

  status = opsOf(state->parser).parse(state->parser, nullptr, 0, 0);
  if (status != 0) {
    const char* base = nullptr;
    uint32_t baseLength = 0;
    opsOf(state->parser).getBase(state->parser, &base, &baseLength);
    print(state, {lit("Base is "), str(base, baseLength)});
    char line[12], column[12];
    print(state, {lit("   Line "), decimal(opsOf(state->parser).getLine(state->parser), line), lit(", Column "),
                  decimal(opsOf(state->parser).getColumn(state->parser), column)});
  }
  return status;
}

}  // namespace

uint32_t printEvents(ParserFactory* factory, const PrintRequest* request) noexcept {
  if (factory == nullptr || request == nullptr ||
      (!named(request->inputFileName) && request->inputPathLength == 0) ||
      (!named(request->outputFileName) && request->outputPathLength == 0)) {
    return ZEB_UNSUPPORTED;
  }
  HostRecord* host = pxmlHost();
  MemoryPool* pool = nullptr;
  uint32_t status = hostCall<0, 118>(host, &pool, nullptr, POOL_GRANULE, PRINTER_POOL_FLAGS, host->memoryParent);
  if (status != 0) return status;
  auto* state = static_cast<PrinterState*>(pool->allocate(pool, sizeof(PrinterState), POOL_ZERO));
  if (state == nullptr) {
    hostCall<0, 113>(host, pool);
    return ZEB_NO_MEMORY;
  }
  state->pool = pool;
  state->source.head.ops = &FILE_SOURCE_OPS;

  char outputReference[8] = {};
  bool inputAssigned = false, outputAssigned = false;
  status = runPrinter(host, factory, request, state, outputReference, &inputAssigned, &outputAssigned);

  // Released in this order whatever happened above; failures here do not replace the result.
  uint32_t previousMode = hostCall<0, 140>(host, ERROR_MODE_CLEAN_UP);
  if (state->parser != nullptr) opsOf(state->parser).destroy(state->parser);
  sourceClose(&state->source.head);   // the pull loop closes it; a parse that never ran leaves it to us
  if (inputAssigned) hostCall<0, 228>(host, state->source.reference, host->loadContext);
  if (state->output != nullptr) hostCall<0, 227>(host, state->output);
  if (outputAssigned) hostCall<0, 228>(host, static_cast<const char*>(outputReference), host->loadContext);
  hostCall<0, 113>(host, pool);
  hostCall<0, 140>(host, previousMode);
  return status;
}
