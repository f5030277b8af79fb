// parseXmlToList and its event handlers (declared in xml_to_list.h).
#include "metadata/xml_to_list.h"

#include <cstring>

#include "common/parser_loader.h"
#include "metadata/catalogue.h"
#include "metadata/meta_lists.h"
#include "metadata/value_text.h"
#include "zeb/xml.h"

namespace cmutl {

namespace {

// Namespaces resolved (names are local names) and memory bounded by the depth, not the document: the tree is
// built from the events alone, so nothing the parser keeps is needed after a callback returns.
constexpr uint32_t PARSE_FLAGS = PARSE_NAMESPACES | PARSE_BOUNDED_MEMORY;
constexpr uint32_t DETECT_ENCODING = 0;

// The catalogue's answers for the names met so far: a document repeats a few element and attribute names many
// times, and a direct-mapped slot answers again for the same bytes without a search. A slot holds one name of
// one scope (TYPE_SCOPE for element names, a type index for its attributes); a colliding name replaces it.
class NameCache {
 public:
  static constexpr int32_t TYPE_SCOPE = -2;

  int32_t type(const char* name, uint32_t length) noexcept { return find(TYPE_SCOPE, name, length); }
  int32_t attribute(int32_t type, const char* name, uint32_t length) noexcept { return find(type, name, length); }

 private:
  static constexpr uint32_t SLOT_COUNT = 2048;  // a power of two, above the attributes of the types a document uses
  static constexpr uint32_t CACHED_NAME_LENGTH = 28;   // longer names are searched every time
  struct Slot {
    int32_t scope;
    int32_t found;
    uint32_t length;   // 0: empty
    char name[CACHED_NAME_LENGTH];
  };

  int32_t find(int32_t scope, const char* name, uint32_t length) noexcept {
    if (length == 0 || length > CACHED_NAME_LENGTH) return search(scope, name, length);
    uint32_t hash = 2166136261u ^ static_cast<uint32_t>(scope);
    for (uint32_t i = 0; i < length; ++i) hash = (hash ^ static_cast<uint8_t>(name[i])) * 16777619u;
    Slot& slot = slots_[(hash ^ (hash >> 16)) & (SLOT_COUNT - 1)];
    if (slot.length == length && slot.scope == scope && std::memcmp(slot.name, name, length) == 0) return slot.found;
    slot.found = search(scope, name, length);
    slot.scope = scope;
    slot.length = length;
    std::memcpy(slot.name, name, length);
    return slot.found;
  }
  static int32_t search(int32_t scope, const char* name, uint32_t length) noexcept {
    return scope == TYPE_SCOPE ? findType(name, length) : findAttribute(scope, name, length);
  }

  Slot slots_[SLOT_COUNT];
};

struct ParseContext {
  ParserFactory* factory;
  XmlParser* parser;
  ParserCallback callbacks[DOCUMENT_CALLBACK_COUNT];
  ItemList* current;      // receives the items of the element being read
  ItemList** stack;       // the enclosing elements' lists, outermost first
  uint32_t depth;
  uint32_t capacity;
  MemoryPool* pool;
  ModuleHandle* parserModule;
  uint32_t typed;         // 1: attribute values typed with the catalogue
  uint32_t rootSeen;      // 1 once the document element started
  NameCache names;        // typed reading: the catalogue's types and attributes by name
};

void pop(ParseContext* c) noexcept {
  if (c->depth == 0) return;
  --c->depth;
  c->current = c->stack[c->depth];
  c->stack[c->depth] = nullptr;
}

// One attribute of a catalogue type: its kind decides the item; texts stay texts.
uint32_t insertTypedAttribute(ParseContext* c, const AttributeRecord* a, const char* element, uint32_t elementLength,
                              uint32_t kind) noexcept {
  const uint32_t nameLength = withoutTrailingBlanks(a->localName, a->localNameLength);
  ItemValue value{};
  uint32_t itemType = ITEM_NUMBER;
  uint32_t valueLength = 8;
  if (kind == KIND_SHORT || kind == KIND_INTEGER || kind == KIND_LONG) {
    itemType = kind == KIND_LONG ? ITEM_LONG : ITEM_INTEGER;
    valueLength = 4;
    value.integer = ITEM_MISSING_INTEGER;
  } else {
    value.number = hostMissingValue();
  }
  if (a->valueLength > 0) {
    uint32_t parseKind = kind;
    uint32_t status = 0;
    if (kind == KIND_SHORT) {
      int16_t half = 0;
      status = parseValue(a->value, a->valueLength, &half, &parseKind);
      value.integer = half;
    } else if (valueLength == 4) {
      status = parseValue(a->value, a->valueLength, &value.integer, &parseKind);
    } else {
      status = parseValue(a->value, a->valueLength, &value.number, &parseKind);
    }
    if (statusIs(status, ZEB_INVALID_NUMERIC)) {
      const MessageArg pieces[4] = {textArg("Attribute", 9), textArg(a->localName, a->localNameLength),
                                    textArg(element, elementLength), textArg("Not a valid numeric value", 25)};
      return reportTexts(META_NOT_NUMERIC, pieces, 4);
    }
    if (status != 0) return status;
  }
  return appendItem(c->current, a->localName, nameLength, itemType, valueLength, value);
}

uint32_t startElementHandler(void* userData, const char*, uint32_t, const char* localName, uint32_t localNameLength,
                             uint32_t isEmpty, uint32_t, uint32_t attributeCount, uint32_t,
                             AttributeRecord** attributes) noexcept {
  auto* c = static_cast<ParseContext*>(userData);
  c->rootSeen = 1;
  ItemList* element = nullptr;
  uint32_t status = newItemList(&element);
  if (status != 0) return status;
  ItemValue value{};
  value.list = element;
  status = appendItem(c->current, localName, withoutTrailingBlanks(localName, localNameLength), ITEM_LIST, 0, value);
  if (status != 0) {
    element->ops->destroyList(element, DESTROY_SHALLOW);
    return status;
  }
  status = growArray(metaHost(), c->pool, &c->stack, &c->capacity, uint64_t{c->depth} + 1, 4);
  if (status != 0) return status;
  c->stack[c->depth++] = c->current;
  c->current = element;

  const int32_t type = c->typed == 1 ? c->names.type(localName, localNameLength) : -1;
  for (uint32_t i = 0; i < attributeCount && status == 0; ++i) {
    const AttributeRecord* a = attributes[i];
    const int32_t attribute = type >= 0 ? c->names.attribute(type, a->localName, a->localNameLength) : -1;
    const uint32_t kind = attribute >= 0 ? static_cast<uint32_t>(AttributeTable[attribute].kind) : KIND_TEXT;
    if ((kind & KIND_CONVERTIBLE) != 0) {
      status = insertTypedAttribute(c, a, localName, localNameLength, kind);
    } else {
      ItemValue text{};
      text.text = a->value;
      status = appendItem(c->current, a->localName, withoutTrailingBlanks(a->localName, a->localNameLength), ITEM_TEXT,
                          withoutTrailingBlanks(a->value, a->valueLength), text);
    }
  }
  if (isEmpty != 0) pop(c);
  return status;
}

uint32_t endElementHandler(void* userData, const char*, uint32_t, const char*, uint32_t, uint32_t) noexcept {
  pop(static_cast<ParseContext*>(userData));
  return 0;
}

uint32_t charactersHandler(void* userData, const char* text, uint32_t length, uint32_t) noexcept {
  auto* c = static_cast<ParseContext*>(userData);
  const uint32_t kept = withoutTrailingBlanks(text, length);
  if (kept == 0) return 0;
  ItemValue value{};
  value.text = text;
  return appendItem(c->current, TAG_VALUE, TAG_VALUE_LENGTH, ITEM_TEXT, kept, value);
}

// Everything after the pool: the module, the parser and the one parse.
uint32_t parseInContext(ParseContext* c, const char* xml, uint32_t length) noexcept {
  HostRecord* host = metaHost();
  uint32_t status = loadParserModule(host, host->loadContext, &c->parserModule, &c->factory);
  if (status != 0) return status;
  setCallback<DOC_START_ELEMENT>(c->callbacks, &startElementHandler);
  setCallback<DOC_END_ELEMENT>(c->callbacks, &endElementHandler);
  setCallback<DOC_CHARACTERS>(c->callbacks, &charactersHandler);
  ParserOptions options{};
  options.userData = c;
  options.flags = PARSE_FLAGS;
  options.inputEncoding = DETECT_ENCODING;
  options.documentCallbacks = c->callbacks;
  status = c->factory->createParser(c->factory, &options, &c->parser);
  if (status != 0) return status;
  const auto* ops = reinterpret_cast<const ParserOps*>(static_cast<void*>(c->parser));   // a parser begins with them
  status = ops->parse(c->parser, reinterpret_cast<const uint8_t*>(xml), length, 1);
  // The parser accepts the end of the text inside an element or before any; the tree would then be cut
  // short or empty with success: that is the end of data, as the tool reports it too.
  if (status == 0 && (c->depth > 0 || c->rootSeen == 0)) status = ZEB_END_OF_DATA;
  return status;
}

}  // namespace

uint32_t parseXmlToList(const char* xml, uint32_t length, ItemList* target, uint32_t typed) noexcept {
  if (target == nullptr) return META_NO_TARGET;
  if (xml == nullptr && length > 0) return ZEB_BAD_ARGUMENT;
  ScratchPool scratch;
  uint32_t status = scratch.open();
  if (status != 0) return status;
  MemoryPool* pool = scratch.pool();
  auto* c = static_cast<ParseContext*>(pool->allocate(pool, sizeof(ParseContext), POOL_ZERO));
  if (c == nullptr) return ZEB_NO_MEMORY;
  c->pool = pool;
  c->typed = typed;
  c->current = target;
  status = parseInContext(c, xml, length);
  if (c->parser != nullptr) {
    const auto* ops = reinterpret_cast<const ParserOps*>(static_cast<void*>(c->parser));
    ops->destroy(c->parser);
  }
  uint32_t released = unloadParserModule(metaHost(), c->parserModule, c->factory);
  return status != 0 ? status : released;
}

}  // namespace cmutl
