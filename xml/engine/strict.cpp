// Strict checking (PARSE_STRICT): the white-space look-ahead, the unique-attribute index, the reserved namespace
// bindings and the end of the document. Owns: the routines of xml/engine/strict.h. Contracts there.
#include "xml/engine/strict.h"

#include "common/codepages.h"
#include "common/shared_state.h"
#include "frame/text.h"
#include "xml/engine/scanner.h"
#include "xml/engine/token_frame.h"
#include "xml/engine/tree.h"
#include "xml/input/char_class.h"
#include "xml/input/input_state.h"
#include "xml/input/read_char.h"
#include "xml/input/reader.h"
#include "zeb/host.h"
#include "zeb/status.h"

namespace {

// Up to this many attributes are compared pair by pair (at most 28 comparisons); more go through the index.
constexpr uint32_t PAIRWISE_LARGEST = 8;
constexpr uint32_t INDEX_SMALLEST = 32;   // slots
// The name Namespaces in XML gives the prefix xmlns, which no declaration may bind.
constexpr char XMLNS_NAMESPACE[] = "http://www.w3.org/2000/xmlns/";

// What makes two attributes the same: the prefix (or, expanded, the namespace name) and the local name.
struct AttributeKey {
  const char* first;
  uint32_t firstLength;
  const char* local;
  uint32_t localLength;
};

// False for an attribute the expanded comparison leaves out: one without a namespace name (unprefixed ones
// and declarations), which the qualified comparison has already told apart.
bool keyOf(const AttributeRecord* a, bool expanded, AttributeKey* key) noexcept {
  if (expanded && a->namespaceName == nullptr) return false;
  *key = expanded ? AttributeKey{a->namespaceName, a->namespaceNameLength, a->localName, a->localNameLength}
                  : AttributeKey{a->prefix, a->prefixLength, a->localName, a->localNameLength};
  return true;
}

bool sameKey(const AttributeKey& a, const AttributeKey& b) noexcept {
  return textEqual(a.local, a.localLength, b.local, b.localLength) &&
         textEqual(a.first, a.firstLength, b.first, b.firstLength);
}

// FNV-1a over both parts, with the first part's length mixed in between so that the split counts.
uint32_t hashKey(const AttributeKey& key) noexcept {
  uint32_t hash = 2166136261u;
  auto mix = [&hash](const char* text, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
      hash ^= static_cast<uint8_t>(text[i]);
      hash *= 16777619u;
    }
  };
  mix(key.first, key.firstLength);
  hash ^= key.firstLength;
  hash *= 16777619u;
  mix(key.local, key.localLength);
  return hash;
}

// Whether `text` is the ASCII text `ascii` in the parser's internal form: UTF-16 big-endian units, one byte
// per character through the session encoding's table, or UTF-8 (ASCII as itself).
bool isAsciiText(const XmlParser* parser, const char* text, uint32_t length, const char* ascii,
                 uint32_t asciiLength) noexcept {
  bool wide = (parser->flags & PARSE_WIDE_TEXT) != 0;
  if (!wide && parser->byteTable == nullptr) {
    // The UTF-8 form; the refusing form gathers no text at all.
    return parser->shared->sessionEncoding == ENC_UTF8 && textEqual(text, length, ascii, asciiLength);
  }
  if (uint64_t{length} != uint64_t{asciiLength} * (wide ? 2 : 1)) return false;
  for (uint32_t i = 0; i < asciiLength; ++i) {
    auto ch = static_cast<uint8_t>(ascii[i]);
    if (wide) {
      if (text[2 * i] != 0 || static_cast<uint8_t>(text[2 * i + 1]) != ch) return false;
    } else if (static_cast<uint8_t>(text[i]) != encodeCodePoint(parser->byteTable, ch)) {
      return false;
    }
  }
  return true;
}

}  // namespace

uint32_t lookForSpace(XmlParser* parser, TokenFrame* frame, uint32_t* ch, uint32_t* charClass) noexcept {
  *ch = 0;
  *charClass = 0;
  if (frame->charValue != SPACE_UNSEEN) return 0;
  uint32_t next = 0;
  uint32_t nextClass = 0;
  uint32_t status = readChar(parser, &next, &nextClass);
  if (status == 0) status = pushBackChar(parser, next);
  if (status != 0) return status;
  frame->charValue = (nextClass & CC_SPACE) != 0 ? SPACE_SEEN : SPACE_MISSING;
  *ch = next;
  *charClass = nextClass;
  return 0;
}

bool isFirstDeclaration(const XmlParser* parser) noexcept {
  // "<?xml" is five characters, and a byte-order mark moves no column.
  const InputState* s = parser->input;
  return s->previous == nullptr && s->line == 1 && s->column == 6;
}

uint32_t checkUniqueAttributes(XmlParser* parser, const ElementRecord* element, bool expanded) noexcept {
  uint32_t count = element->attributeCount;
  if (count < 2) return 0;
  uint32_t refusal = expanded ? PX_EXPANDED_ATTRIBUTE_REPEATED : PX_ATTRIBUTE_REPEATED;
  AttributeRecord* const* attributes = element->attributes;
  // The refusal stands at the name of the later attribute of the two, when its place is known.
  auto refuse = [&](const AttributeRecord* later) {
    uint32_t line = 0;
    uint32_t column = 0;
    attributePosition(parser, later, &line, &column);
    if (line != 0) {
      parser->errorLine = line;
      parser->errorColumn = column;
    }
    return refusal;
  };
  if (count <= PAIRWISE_LARGEST) {
    for (uint32_t i = 1; i < count; ++i) {
      AttributeKey key{};
      if (!keyOf(attributes[i], expanded, &key)) continue;
      for (uint32_t j = 0; j < i; ++j) {
        AttributeKey other{};
        if (keyOf(attributes[j], expanded, &other) && sameKey(key, other)) return refuse(attributes[i]);
      }
    }
    return 0;
  }
  // Open addressing at most half full: slot k holds 1 + the index of an attribute, 0 when empty.
  uint64_t capacity = INDEX_SMALLEST;
  while (capacity < uint64_t{count} * 2) capacity *= 2;
  uint64_t bytes = capacity * sizeof(uint32_t);
  if (bytes > UINT32_MAX) return ZEB_NO_MEMORY;
  MemoryPool* pool = poolOf(parser);
  auto* slots = static_cast<uint32_t*>(pool->allocate(pool, static_cast<uint32_t>(bytes), POOL_ZERO));
  if (slots == nullptr) return ZEB_NO_MEMORY;
  auto mask = static_cast<uint32_t>(capacity - 1);
  uint32_t status = 0;
  for (uint32_t i = 0; i < count && status == 0; ++i) {
    AttributeKey key{};
    if (!keyOf(attributes[i], expanded, &key)) continue;
    uint32_t at = hashKey(key) & mask;
    for (;;) {
      uint32_t held = slots[at];
      if (held == 0) {
        slots[at] = i + 1;
        break;
      }
      AttributeKey other{};
      keyOf(attributes[held - 1], expanded, &other);
      if (sameKey(key, other)) {
        status = refuse(attributes[i]);
        break;
      }
      at = (at + 1) & mask;
    }
  }
  pool->release(pool, slots, static_cast<uint32_t>(bytes), 0);
  return status;
}

uint32_t checkDeclaration(const XmlParser* parser, const char* prefix, uint32_t prefixLength, const char* name,
                          uint32_t nameLength) noexcept {
  const CountedText& xml = constantOf(parser, SC_XML, WC_XML);
  const CountedText& xmlName = constantOf(parser, SC_XML_NAMESPACE, WC_XML_NAMESPACE);
  bool xmlPrefix = prefixLength != 0 && textEqual(prefix, prefixLength, xml.text, xml.length);
  bool xmlNamespace = nameLength != 0 && textEqual(name, nameLength, xmlName.text, xmlName.length);
  if (xmlPrefix != xmlNamespace) return PX_XML_BINDING_RESERVED;
  bool xmlnsPrefix = prefixLength != 0 && textEqual(prefix, prefixLength, parser->xmlnsText, parser->xmlnsLength);
  if (xmlnsPrefix ||
      isAsciiText(parser, name, nameLength, XMLNS_NAMESPACE, static_cast<uint32_t>(sizeof XMLNS_NAMESPACE - 1))) {
    return PX_XMLNS_BINDING_RESERVED;
  }
  if (prefixLength != 0 && nameLength == 0) return PX_NAMESPACE_UNDECLARED;
  return 0;
}

uint32_t checkDocumentEnded(const XmlParser* parser) noexcept {
  if (parser->phase == PHASE_EPILOG) return 0;
  return parser->currentElement != nullptr ? PX_DOCUMENT_UNFINISHED : PX_NO_DOCUMENT_ELEMENT;
}
