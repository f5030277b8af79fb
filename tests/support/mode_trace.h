// Test support: a parse told as text, every event with the answer of every element query at it, so that the
// default mode and PARSE_BOUNDED_MEMORY can be compared document by document. Owns TraceRecorder and
// traceParse; only the public parser API is used, so suites that load the module as a file use it too.
//
// Character data may come in other pieces in the bounded mode: consecutive pieces of one kind are told as one
// event (with the queries and position of the first, which the pieces cannot change: the current element is the
// same and positions are told only at other events).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "zeb/status.h"
#include "zeb/xml.h"

struct TraceRecorder {
  XmlParser* parser = nullptr;
  std::string out;
  int charsKind = -1;          // the kind of character data gathering (0 text, 1 CDATA), -1 when none is
  std::string charsText;       // its pieces so far
  std::string charsQueries;    // the queries at its first piece
  size_t pieces = 0;           // onCharacters calls
  size_t largestPiece = 0;     // bytes of the largest one

  static const ParserOps& ops(XmlParser* p) { return *reinterpret_cast<const ParserOps*>(p); }

  void text(const char* t, uint32_t length) {
    if (t == nullptr) {
      out += length == 0 ? "~" : "~!";
      return;
    }
    out += '"';
    for (uint32_t i = 0; i < length; ++i) {
      auto c = static_cast<unsigned char>(t[i]);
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

  using InfoFn = uint32_t (*)(XmlParser*, const char**, uint32_t*, const char**, uint32_t*, const char**, uint32_t*,
                              uint32_t*, uint32_t*, uint32_t*, uint32_t*, AttributeRecord***);
  void attributes(AttributeRecord** list, uint32_t count) {
    for (uint32_t i = 0; list != nullptr && i < count; ++i) {
      const AttributeRecord* a = list[i];
      out += " @";
      text(a->prefix, a->prefixLength);
      text(a->namespaceName, a->namespaceNameLength);
      text(a->localName, a->localNameLength);
      out += '=';
      text(a->value, a->valueLength);
    }
  }
  void info(const char* label, InfoFn query) {
    const char *prefix = nullptr, *ns = nullptr, *local = nullptr;
    uint32_t prefixLength = 0, nsLength = 0, localLength = 0, isEmpty = 0, isRoot = 0, count = 0, count2 = 0;
    AttributeRecord** list = nullptr;
    uint32_t status = query(parser, &prefix, &prefixLength, &ns, &nsLength, &local, &localLength, &isEmpty, &isRoot,
                            &count, &count2, &list);
    out += std::string(" ") + label + ":" + std::to_string(status);
    if (status != 0) return;
    text(prefix, prefixLength);
    text(ns, nsLength);
    text(local, localLength);
    out += "," + std::to_string(isEmpty) + "," + std::to_string(isRoot) + "," + std::to_string(count) +
           (count != count2 ? "!count2" : "");
    attributes(list, count);
  }
  // Tells the character data gathered from consecutive pieces, if any.
  void flush() {
    if (charsKind < 0) return;
    out += charsKind != 0 ? "cdata " : "chars ";
    text(charsText.data(), static_cast<uint32_t>(charsText.size()));
    out += charsQueries + '\n';
    charsKind = -1;
  }
  // Ends an event with its position, the path and the queries.
  uint32_t end() {
    {
      out += " at " + std::to_string(ops(parser).getLine(parser)) + ":" + std::to_string(ops(parser).getColumn(parser));
      const char* path = nullptr;
      uint32_t pathLength = 0;
      ops(parser).getElementPath(parser, &path, &pathLength);
      out += " path:";
      text(path, pathLength);
    }
    info("self", ops(parser).getSelfInfo);
    info("parent", ops(parser).getParentInfo);
    info("older", ops(parser).getOlderSiblingInfo);
    out += '\n';
    charsKind = -1;
    return 0;
  }

  static TraceRecorder* of(void* user) { return static_cast<TraceRecorder*>(user); }
  static uint32_t onStart(void* u, const char* ns, uint32_t nsLength, const char* local, uint32_t localLength,
                          uint32_t isEmpty, uint32_t isRoot, uint32_t count, uint32_t, AttributeRecord** list) {
    TraceRecorder* r = of(u);
    r->flush();
    r->out += "start ";
    r->text(ns, nsLength);
    r->text(local, localLength);
    r->out += "," + std::to_string(isEmpty) + "," + std::to_string(isRoot) + "," + std::to_string(count);
    r->attributes(list, count);
    return r->end();
  }
  static uint32_t onEnd(void* u, const char* ns, uint32_t nsLength, const char* local, uint32_t localLength,
                        uint32_t isRoot) {
    TraceRecorder* r = of(u);
    r->flush();
    r->out += "end ";
    r->text(ns, nsLength);
    r->text(local, localLength);
    r->out += "," + std::to_string(isRoot);
    return r->end();
  }
  static uint32_t onCharacters(void* u, const char* t, uint32_t length, uint32_t isCdata) {
    TraceRecorder* r = of(u);
    ++r->pieces;
    r->largestPiece = std::max<size_t>(r->largestPiece, length);
    if (r->charsKind != static_cast<int>(isCdata)) {
      r->flush();
      r->charsKind = static_cast<int>(isCdata);
      // The queries now: the pieces that follow cannot change them.
      std::string saved;
      std::swap(saved, r->out);
      r->info("self", ops(r->parser).getSelfInfo);
      r->info("parent", ops(r->parser).getParentInfo);
      r->info("older", ops(r->parser).getOlderSiblingInfo);
      r->charsQueries = std::move(r->out);
      r->out = std::move(saved);
      r->charsText.clear();
    }
    r->charsText.append(t != nullptr ? t : "", t != nullptr ? length : 0);
    return 0;
  }
  static uint32_t onComment(void* u, const char* t, uint32_t length) {
    TraceRecorder* r = of(u);
    r->flush();
    r->out += "comment ";
    r->text(t, length);
    return r->end();
  }
  static uint32_t onInstruction(void* u, const char* target, uint32_t targetLength, const char* data,
                                uint32_t dataLength) {
    TraceRecorder* r = of(u);
    r->flush();
    r->out += "pi ";
    r->text(target, targetLength);
    r->text(data, dataLength);
    return r->end();
  }
  static uint32_t onEndDocument(void* u) {
    TraceRecorder* r = of(u);
    r->flush();
    r->out += "enddoc";
    return r->end();
  }

  struct Callbacks {
    ParserCallback document[DOCUMENT_CALLBACK_COUNT] = {};
    Callbacks() {
      setCallback<DOC_START_ELEMENT>(document, &onStart);
      setCallback<DOC_END_ELEMENT>(document, &onEnd);
      setCallback<DOC_CHARACTERS>(document, &onCharacters);
      setCallback<DOC_COMMENT>(document, &onComment);
      setCallback<DOC_PROCESSING_INSTRUCTION>(document, &onInstruction);
      setCallback<DOC_END_DOCUMENT>(document, &onEndDocument);
    }
  };
};

// Parses `document` with `flags` on a new parser of `factory`, in pieces of `chunk` bytes (0: whole), and tells
// the parse: every event, then the final status. `recorder` (optional) receives the piece counts.
inline std::string traceParse(ParserFactory* factory, uint32_t flags, std::string_view document, size_t chunk,
                              TraceRecorder* recorder = nullptr) {
  static const TraceRecorder::Callbacks callbacks;
  TraceRecorder local;
  TraceRecorder& r = recorder != nullptr ? *recorder : local;
  ParserOptions options{};
  options.userData = &r;
  options.flags = flags;
  options.documentCallbacks = callbacks.document;
  XmlParser* parser = nullptr;
  uint32_t status = factory->createParser(factory, &options, &parser);
  if (status != 0) return "createParser " + std::to_string(status);
  r.parser = parser;
  const ParserOps& ops = TraceRecorder::ops(parser);
  const auto* data = reinterpret_cast<const uint8_t*>(document.data());
  size_t piece = chunk == 0 ? std::max<size_t>(document.size(), 1) : chunk;
  status = ZEB_END_OF_DATA;
  for (size_t at = 0; at < document.size() && isEndOfData(status) && (status & 0x80000000u) == 0; at += piece) {
    size_t n = std::min(piece, document.size() - at);
    status = ops.parse(parser, data + at, static_cast<uint32_t>(n), at + n == document.size() ? 1 : 0);
  }
  if (document.empty()) status = ops.parse(parser, nullptr, 0, 1);
  r.flush();
  char end[32];
  std::snprintf(end, sizeof end, "status 0x%08X\n", status);
  r.out += end;
  ops.destroy(parser);
  return r.out;
}
