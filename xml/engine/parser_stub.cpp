// The parser's operation template and record release until the parser itself arrives: every operation
// answers "not supported" (0x8000080B), and a parser record is the bare operation table.
#include "xml/engine/factory.h"

struct XmlParser {
  ParserOps ops;
};

namespace {
uint32_t unsupportedParse(XmlParser*, const uint8_t*, uint32_t, uint32_t) noexcept { return ZEB_UNSUPPORTED; }
uint32_t unsupportedDestroy(XmlParser*) noexcept { return ZEB_UNSUPPORTED; }
}  // namespace

void fillParserTemplate(ParserOps* ops) noexcept {
  ops->parse = &unsupportedParse;
  ops->destroy = &unsupportedDestroy;
}

uint32_t freeParserRecord(MemoryPool* pool, XmlParser* parser) noexcept {
  return pool->release(pool, parser, sizeof(XmlParser), 0);
}
