// The parser's operation template and record release until the parser itself arrives: every operation
// but escapeText (slot 0) answers "not supported" (0x8000080B).
#include "xml/engine/escape.h"
#include "xml/engine/factory.h"
#include "xml/engine/parser_record.h"

namespace {
uint32_t unsupportedParse(XmlParser*, const uint8_t*, uint32_t, uint32_t) noexcept { return ZEB_UNSUPPORTED; }
uint32_t unsupportedDestroy(XmlParser*) noexcept { return ZEB_UNSUPPORTED; }
}  // namespace

void fillParserTemplate(ParserOps* ops) noexcept {
  ops->escapeText = &escapeText;
  ops->parse = &unsupportedParse;
  ops->destroy = &unsupportedDestroy;
}

uint32_t freeParserRecord(MemoryPool* pool, XmlParser* parser) noexcept {
  return pool->release(pool, parser, sizeof(XmlParser), 0);
}
