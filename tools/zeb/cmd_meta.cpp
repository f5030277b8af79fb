// `zeb meta ...`: the metadata utilities module from the command line: XML to item lists and to host-language
// lists, lists back to XML, the catalogue's types, value texts and the name order.
// Every command loads ZEBCMUTL by name, creates its instance and calls the entries of the EntryTable it
// registers (zeb/meta.h); the catalogue commands use the entries appended after the eleven for that purpose.
// The session encoding is UTF-8, so that a document without byte order mark or declaration reads as XML says
// it is, and the lists' texts are the JSON forms' UTF-8 unchanged.
// xml2list and store read the whole document into memory, because parseXmlToList takes the document in one
// final piece; toxml reads the whole JSON text, which the host parses in one piece. Both refuse an input above
// INPUT_LIMIT with a message instead of running out of memory on the way.
// Owns: the module session, the input reader with its bound, the list printer, the kind names, the commands.
// Divisions: 1. session and inputs  2. printing lists and kinds  3. commands  4. the command line
#include <nlohmann/json.hpp>
#include <strings.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "tool_common.h"
#include "zeb/embed.h"
#include "zeb/host.h"
#include "zeb/items.h"
#include "zeb/language.h"
#include "zeb/meta.h"
#include "zeb/status.h"

namespace {

// =============================================================================================
// 1. Session and inputs

// The largest document or JSON text read (256 MiB): far below the entries' 32-bit lengths, and a bound on
// the memory the list of such a document takes (some ten times its size).
constexpr size_t INPUT_LIMIT = size_t{256} << 20;
constexpr size_t PIECE = 1 << 20;

// The host, the loaded module and its registered table, released in that order's reverse.
class MetaSession {
 public:
  MetaSession() : host_(hostOptions()) {}
  ~MetaSession() {
    if (table_ != nullptr) table_->releaseInstance();
    if (module_ != nullptr) zebUnloadModule(module_);
  }
  MetaSession(const MetaSession&) = delete;
  MetaSession& operator=(const MetaSession&) = delete;

  // EXIT_OK when the table is there; otherwise the failure is printed.
  int open() {
    if (host_.status() != 0) return reportFailure(nullptr, "creating the host", host_.status());
    uint32_t status = zebLoadModule(host_.get(), "ZEBCMUTL", &module_);
    if (status != 0) return reportFailure(host_.get(), "loading module zebcmutl", status);
    void (*entry)(void) = nullptr;
    status = zebModuleEntry(module_, &entry);
    if (status == 0) status = reinterpret_cast<CreateMetaInstanceFn>(entry)();
    if (status != 0) return reportFailure(host_.get(), "creating the metadata utilities' instance", status);
    table_ = static_cast<EntryTable*>(zebRegisteredTable(host_.get(), MODULE_NUMBER));
    if (table_ == nullptr) {
      return reportMessage("loading module zebcmutl", "the module registered no entry table", ZEB_NOT_REGISTERED);
    }
    return EXIT_OK;
  }

  ZebHost* host() const { return host_.get(); }
  const EntryTable& table() const { return *table_; }
  MemoryPool* allocator() const { return zebHostContext(host_.get())->allocator; }

 private:
  static ZebHostOptions hostOptions() {
    ZebHostOptions h{};
    h.sessionEncoding = "UTF-8";
    return h;
  }
  ToolHost host_;
  ZebModule* module_ = nullptr;
  EntryTable* table_ = nullptr;
};

// A list of the host's, destroyed with the lists nested in it.
struct ListHolder {
  ItemList* list = nullptr;
  ~ListHolder() { zebDestroyItemList(list); }
};

// A text the module wrote from the host context's allocator, released through it.
struct PoolText {
  MemoryPool* allocator = nullptr;
  char* text = nullptr;
  uint32_t length = 0;
  ~PoolText() {
    if (text != nullptr) allocator->release(allocator, text, length, 0);
  }
};

// A JSON text the host wrote.
struct HostText {
  char* text = nullptr;
  size_t length = 0;
  ~HostText() { zebFreeText(text); }
};

// The whole of a file or standard input; false, with the error line printed, when it cannot be read or is
// larger than INPUT_LIMIT (standard input is read no further than that).
bool readWhole(const std::string& path, std::string* content, std::string* name) {
  InputFile in;
  if (!in.open(path)) return false;
  *name = in.name();
  content->clear();
  for (;;) {
    size_t have = content->size();
    content->resize(have + PIECE);
    size_t got = 0;
    if (!in.read(content->data() + have, PIECE, &got)) return false;
    content->resize(have + got);
    if (got == 0) return true;
    if (content->size() > INPUT_LIMIT) {
      reportMessage("reading " + in.name(),
                    "the input is larger than " + std::to_string(INPUT_LIMIT >> 20) +
                        " MiB, the most this command holds in memory",
                    ZEB_NO_MEMORY);
      return false;
    }
  }
}

// Writes `text` and a line end to the output (`path`, "-" or empty for standard output); the exit status.
int writeOutput(const std::string& path, const char* text, size_t length) {
  OutputFile out;
  if (!out.open(path)) return EXIT_FAILED;
  bool written = out.write(text, length) && out.write("\n", 1);
  return out.finish(written);
}

int writeOutput(const std::string& path, const std::string& text) {
  return writeOutput(path, text.data(), text.size());
}

// =============================================================================================
// 2. Printing lists and kinds

struct KindName {
  uint32_t kind;
  const char* name;
};
constexpr KindName KIND_NAMES[] = {
    {META_KIND_TEXT, "text"},          {META_KIND_SHORT, "short"},       {META_KIND_INTEGER, "integer"},
    {META_KIND_LONG, "long"},          {META_KIND_NUMBER, "number"},     {META_KIND_DATE, "date"},
    {META_KIND_TIME, "time"},          {META_KIND_DATETIME, "datetime"}, {META_KIND_REFERENCE, "reference"},
    {META_KIND_REFERENCE_LIST, "reference-list"},
};

std::string kindName(uint32_t kind) {
  for (const KindName& k : KIND_NAMES) {
    if (k.kind == kind) return k.name;
  }
  return std::to_string(kind);
}

std::string kindChoices() {
  std::string all;
  for (const KindName& k : KIND_NAMES) all += std::string(all.empty() ? "" : ", ") + k.name;
  return all;
}

// A kind argument: a name above (any case) or its number.
bool resolveKind(const std::string& text, uint32_t* kind) {
  for (const KindName& k : KIND_NAMES) {
    if (strcasecmp(text.c_str(), k.name) == 0) {
      *kind = k.kind;
      return true;
    }
  }
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  uint32_t number = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  for (const KindName& k : KIND_NAMES) {
    if (k.kind == number) {
      *kind = number;
      return true;
    }
  }
  return false;
}

// The shortest text that reads back as the same double.
std::string numberText(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// A text as a JSON string (the lists hold UTF-8: the session encoding).
std::string quoted(const char* text, size_t length) {
  std::string out = "\"";
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", c);
          out += code;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

// One line per item, nested lists indented under theirs: "name: type value". Walked with an explicit stack,
// so a document nested a million deep prints as well as a flat one; written to `out` in blocks.
bool printTree(ItemList* top, OutputFile& out) {
  struct Level {
    ItemNode* next;
  };
  std::vector<Level> stack{{top->first}};
  std::string text;
  while (!stack.empty()) {
    ItemNode* node = stack.back().next;
    if (node == nullptr) {
      stack.pop_back();
      continue;
    }
    stack.back().next = node->next;
    text.append(2 * (stack.size() - 1), ' ');
    text += node->nameLength == 0 ? std::string("(unnamed)") : std::string(node->name, node->nameLength);
    text += ": ";
    const ItemValue& v = node->value;
    switch (node->itemType) {
      case ITEM_LIST:
        text += "list of " + std::to_string(v.list != nullptr ? v.list->count : 0);
        if (v.list != nullptr && v.list->first != nullptr) stack.push_back({v.list->first});
        break;
      case ITEM_TEXT: text += "text " + quoted(v.text, node->valueLength); break;
      case ITEM_NUMBER:
        text += "number " + (isHostMissing(v.number) ? std::string("missing") : numberText(v.number));
        break;
      case ITEM_INTEGER:
      case ITEM_LONG:
        text += node->itemType == ITEM_INTEGER ? "integer " : "long ";
        text += v.integer == ITEM_MISSING_INTEGER ? std::string("missing") : std::to_string(v.integer);
        break;
      case ITEM_OBJECT:
        text += v.object != nullptr ? "object of class " + std::to_string(v.object->classNumber) : "object null";
        break;
      case ITEM_HANDLE: text += "handle " + std::to_string(v.handle); break;
      default: text += "type " + std::to_string(node->itemType); break;
    }
    text += '\n';
    if (text.size() >= PIECE) {
      if (!out.write(text)) return false;
      text.clear();
    }
  }
  return out.write(text);
}

// =============================================================================================
// 3. Commands

struct ReadOptions {
  std::string file, output;
  bool typed = false, json = false;
};

// The document of o.file as a tree of item lists (entry 1), into holder.list; the exit status.
int parseDocument(MetaSession& session, const ReadOptions& o, ListHolder& holder) {
  std::string xml, name;
  if (!readWhole(o.file, &xml, &name)) return EXIT_FAILED;
  uint32_t status = zebCreateItemList(session.host(), &holder.list);
  if (status != 0) return reportFailure(session.host(), "creating a list", status);
  status = session.table().parseXmlToList(xml.data(), static_cast<uint32_t>(xml.size()), holder.list, o.typed ? 1 : 0);
  if (statusIs(status, ZEB_END_OF_DATA)) {
    return reportMessage("reading " + name + " as a list",
                         "the text ends before its document element is closed, or holds none",
                         PX_DOCUMENT_UNFINISHED);   // an error line never carries the bare end-of-data word
  }
  if (status != 0) return reportFailure(session.host(), "reading " + name + " as a list", status);
  return EXIT_OK;
}

int runXmlToList(const ReadOptions& o) {
  MetaSession session;
  if (int ready = session.open(); ready != EXIT_OK) return ready;
  ListHolder tree;
  if (int parsed = parseDocument(session, o, tree); parsed != EXIT_OK) return parsed;
  if (o.json) {
    HostText json;
    uint32_t status = zebItemListToJson(session.host(), tree.list, &json.text, &json.length);
    if (status != 0) return reportFailure(session.host(), "writing the list as JSON", status);
    return writeOutput(o.output, json.text, json.length);
  }
  OutputFile out;
  if (!out.open(o.output)) return EXIT_FAILED;
  bool written = printTree(tree.list, out);
  return out.finish(written);
}

int runStore(const ReadOptions& o) {
  MetaSession session;
  if (int ready = session.open(); ready != EXIT_OK) return ready;
  ListHolder tree;
  if (int parsed = parseDocument(session, o, tree); parsed != EXIT_OK) return parsed;
  uint32_t number = 0;   // names no list: the entry creates one and hands its number back
  uint32_t status = session.table().storeListInHostList(zebLanguageContext(session.host()), tree.list, &number);
  if (status != 0) return reportFailure(session.host(), "storing the list in a host-language list", status);
  HostText json;
  status = zebHostListToJson(session.host(), number, &json.text, &json.length);
  if (status != 0) return reportFailure(session.host(), "writing the host-language list as JSON", status);
  return writeOutput(o.output, json.text, json.length);
}

struct ToXmlOptions {
  std::string file, output;
  bool elements = false, catalogue = false;
};

// toxml takes either JSON form: an item list as xml2list --json writes it (written as it stands), or a
// host-language list as store writes it (brought under "UNNAMED" and shaped by entry 3 first). The text is
// tried as an item list first; the forms cannot be mistaken, since every item of one has "type" and every
// item of the other has none.
int runToXml(const ToXmlOptions& o) {
  MetaSession session;
  if (int ready = session.open(); ready != EXIT_OK) return ready;
  std::string json, name;
  if (!readWhole(o.file, &json, &name)) return EXIT_FAILED;
  ListHolder items;
  uint32_t status = zebItemListFromJson(session.host(), json.data(), json.size(), &items.list);
  ListHolder shaped;
  if (status == 0) {
    if (o.elements) {
      return reportUsage("meta toxml", "--elements shapes host-language lists; " + name + " holds an item list");
    }
  } else {
    std::string itemsMessage = statusText(session.host(), status);
    uint32_t itemsStatus = status;
    uint32_t number = 0;
    status = zebHostListFromJson(session.host(), json.data(), json.size(), &number);
    if (status != 0) {
      // Report against the form the text looks like.
      bool looksLikeItems = json.find("\"type\"") != std::string::npos;
      return reportMessage("reading " + name,
                           looksLikeItems ? "not an item list: " + itemsMessage
                                          : "not a host-language list: " + statusText(session.host(), status),
                           looksLikeItems ? itemsStatus : status);
    }
    status = zebCreateItemList(session.host(), &shaped.list);
    if (status != 0) return reportFailure(session.host(), "creating a list", status);
    status = session.table().loadHostListForXml(zebLanguageContext(session.host()), number, shaped.list,
                                                o.elements ? 1 : 0);
    if (statusIs(status, ZEB_END_OF_LIST)) {
      return reportMessage("writing " + name + " as XML", "the list is empty", status);
    }
    if (status != 0) return reportFailure(session.host(), "shaping " + name + " for XML", status);
  }
  ItemList* list = shaped.list != nullptr ? shaped.list : items.list;
  PoolText xml;
  xml.allocator = session.allocator();
  status = session.table().writeListAsXml(list, &xml.text, &xml.length, xml.allocator, o.catalogue ? 1 : 0);
  if (statusIs(status, ZEB_END_OF_LIST)) {
    return reportMessage("writing " + name + " as XML", "the list is empty", status);
  }
  if (status != 0) return reportFailure(session.host(), "writing " + name + " as XML", status);
  return writeOutput(o.output, xml.text, xml.length);
}

// The highest type of `type`'s supertype chain whose range has the attribute: where it is declared.
std::string declaringType(const EntryTable& table, const MetaTypeInfo& type, const MetaAttributeInfo& attribute) {
  MetaTypeInfo at = type;
  MetaAttributeInfo a = attribute;
  while (a.inherited != 0 && at.supertype >= 0) {
    MetaTypeInfo up{};
    if (table.getCatalogueType(at.supertype, &up) != 0) break;
    MetaAttributeInfo there{};
    if (table.findCatalogueAttribute(up.index, a.name, static_cast<uint32_t>(std::strlen(a.name)), &there) != 0) break;
    at = up;
    a = there;
  }
  return at.name;
}

std::string hex(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<uint32_t>(value));
  return text;
}

struct TypeOptions {
  std::string name;
  bool json = false;
};

int runType(const TypeOptions& o) {
  MetaSession session;
  if (int ready = session.open(); ready != EXIT_OK) return ready;
  const EntryTable& table = session.table();
  MetaTypeInfo type{};
  uint32_t status = table.findCatalogueType(o.name.data(), static_cast<uint32_t>(o.name.size()), &type);
  if (statusIs(status, ZEB_END_OF_DATA)) {
    return reportMessage("type '" + o.name + "'", "the catalogue has no such type (see 'zeb meta types')",
                         ZEB_BAD_ARGUMENT);
  }
  if (status != 0) return reportFailure(session.host(), "type '" + o.name + "'", status);
  std::vector<std::string> supertypes, subtypes;
  for (MetaTypeInfo at = type; at.supertype >= 0;) {
    if (table.getCatalogueType(at.supertype, &at) != 0) break;
    supertypes.push_back(at.name);
  }
  MetaTypeInfo other{};
  for (int32_t i = 0; table.getCatalogueType(i, &other) == 0; ++i) {
    if (other.supertype == type.index) subtypes.push_back(other.name);
  }
  std::vector<MetaAttributeInfo> attributes;
  MetaAttributeInfo attribute{};
  for (int32_t i = 0; table.getCatalogueAttribute(type.index, i, &attribute) == 0; ++i) attributes.push_back(attribute);

  if (o.json) {
    nlohmann::ordered_json out = {{"name", type.name},
                                  {"description", type.description},
                                  {"index", type.index},
                                  {"number", type.typeNumber},
                                  {"storageTable", type.storageTable},
                                  {"flags", type.typeFlags},
                                  {"supertypes", supertypes},
                                  {"subtypes", subtypes}};
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const MetaAttributeInfo& a : attributes) {
      rows.push_back({{"name", a.name},
                      {"kind", kindName(a.kind)},
                      {"kindCode", a.kind},
                      {"length", a.length},
                      {"shortName", a.shortName},
                      {"partner", a.partner},
                      {"flags", a.attributeFlags},
                      {"labelRefs", {a.labelRefs[0], a.labelRefs[1], a.labelRefs[2], a.labelRefs[3]}},
                      {"declaredIn", declaringType(table, type, a)}});
    }
    out["attributes"] = rows;
    return writeOutput("", out.dump(2));
  }
  auto join = [](const std::vector<std::string>& names, const char* between) {
    std::string all;
    for (const std::string& n : names) all += (all.empty() ? "" : between) + n;
    return all.empty() ? std::string("none") : all;
  };
  std::string text = std::string(type.name) + ": ";
  text += type.description[0] != '\0' ? type.description : "(no description)";
  text += "\n";
  text += "type number " + std::to_string(type.typeNumber) + ", storage table " + type.storageTable + ", flags " +
          hex(type.typeFlags) + "\n";
  text += "supertypes: " + join(supertypes, " > ") + "\n";
  text += "subtypes: " + join(subtypes, ", ") + "\n";
  text += "attributes (" + std::to_string(attributes.size()) + "):\n";
  char line[256];
  std::snprintf(line, sizeof line, "  %-26s %-15s %6s %-7s %-12s %-26s %s\n", "name", "kind", "length", "flags",
                "short", "partner", "declared in");
  text += line;
  for (const MetaAttributeInfo& a : attributes) {
    std::snprintf(line, sizeof line, "  %-26s %-15s %6d %-7s %-12s %-26s %s\n", a.name, kindName(a.kind).c_str(),
                  a.length, hex(a.attributeFlags).c_str(), a.shortName, a.partner[0] != '\0' ? a.partner : "-",
                  declaringType(table, type, a).c_str());
    text += line;
  }
  text.pop_back();
  return writeOutput("", text);
}

int runTypes(bool json) {
  MetaSession session;
  if (int ready = session.open(); ready != EXIT_OK) return ready;
  const EntryTable& table = session.table();
  std::vector<MetaTypeInfo> types;
  MetaTypeInfo type{};
  for (int32_t i = 0; table.getCatalogueType(i, &type) == 0; ++i) types.push_back(type);
  auto supertypeName = [&](const MetaTypeInfo& t) {
    return t.supertype >= 0 && static_cast<size_t>(t.supertype) < types.size() ? std::string(types[t.supertype].name)
                                                                              : std::string();
  };
  if (json) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const MetaTypeInfo& t : types) {
      out.push_back({{"name", t.name},
                     {"supertype", t.supertype >= 0 ? nlohmann::ordered_json(supertypeName(t))
                                                    : nlohmann::ordered_json()},
                     {"attributes", t.attributeCount},
                     {"subtypes", t.subtypeCount},
                     {"number", t.typeNumber},
                     {"description", t.description}});
    }
    return writeOutput("", out.dump(2));
  }
  char line[320];
  std::snprintf(line, sizeof line, "%-21s %-21s %10s %8s %6s  %s\n", "type", "supertype", "attributes", "subtypes",
                "number", "description");
  std::string text = line;
  for (const MetaTypeInfo& t : types) {
    std::string super = supertypeName(t);
    std::snprintf(line, sizeof line, "%-21s %-21s %10d %8d %6d  %s\n", t.name, super.empty() ? "-" : super.c_str(),
                  t.attributeCount, t.subtypeCount, t.typeNumber, t.description);
    text += line;
  }
  text.pop_back();
  return writeOutput("", text);
}

struct ValueOptions {
  std::string kind, value;
  bool json = false;
};

// The value argument of format: "missing", or a number read whole (an integer for the integer kinds).
bool readValueArgument(const std::string& text, uint32_t kind, int32_t* integer, double* number) {
  bool integerKind = kind == META_KIND_INTEGER || kind == META_KIND_LONG;
  if (strcasecmp(text.c_str(), "missing") == 0) {
    *integer = ITEM_MISSING_INTEGER;
    *number = hostMissingValue();
    return true;
  }
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (integerKind) {
    auto r = std::from_chars(begin, end, *integer);
    return r.ec == std::errc() && r.ptr == end;
  }
  auto r = std::from_chars(begin, end, *number);
  return r.ec == std::errc() && r.ptr == end && std::isfinite(*number);
}

int runFormat(const ValueOptions& o) {
  uint32_t kind = 0;
  if (!resolveKind(o.kind, &kind)) {
    return reportUsage("meta format", "unknown kind '" + o.kind + "' (kinds: " + kindChoices() + ")");
  }
  if (kind != META_KIND_INTEGER && kind != META_KIND_LONG && (kind < META_KIND_NUMBER || kind > META_KIND_DATETIME)) {
    return reportUsage("meta format", "values of kind " + kindName(kind) +
                                          " have no formatted text (formatted: integer, long, number, date, time, "
                                          "datetime)");
  }
  int32_t integer = 0;
  double number = 0;
  if (!readValueArgument(o.value, kind, &integer, &number)) {
    bool integerKind = kind == META_KIND_INTEGER || kind == META_KIND_LONG;
    return reportUsage("meta format", "'" + o.value + "' is not " +
                                          (integerKind ? "a 32-bit integer" : "a finite number") + " or 'missing'");
  }
  MetaSession session;
  if (int ready = session.open(); ready != EXIT_OK) return ready;
  PoolText text;
  text.allocator = session.allocator();
  const void* value = kind == META_KIND_INTEGER || kind == META_KIND_LONG ? static_cast<const void*>(&integer)
                                                                          : static_cast<const void*>(&number);
  uint32_t status = session.table().formatValue(value, kind, &text.text, &text.length, text.allocator);
  if (status != 0) return reportFailure(session.host(), "formatting " + o.value + " as " + kindName(kind), status);
  std::string formatted = text.text != nullptr ? std::string(text.text, text.length) : std::string();
  if (o.json) {
    nlohmann::ordered_json out = {{"kind", kindName(kind)}, {"kindCode", kind}};
    out["text"] = text.text != nullptr ? nlohmann::ordered_json(formatted) : nlohmann::ordered_json();
    return writeOutput("", out.dump());
  }
  return writeOutput("", formatted);   // a missing value: an empty line
}

int runParse(const ValueOptions& o) {
  uint32_t kind = 0;   // guessed
  if (!o.kind.empty() && !resolveKind(o.kind, &kind)) {
    return reportUsage("meta parse", "unknown kind '" + o.kind + "' (kinds: " + kindChoices() + ")");
  }
  MetaSession session;
  if (int ready = session.open(); ready != EXIT_OK) return ready;
  union {
    int16_t shortValue;
    int32_t integer;
    double number;
    unsigned char bytes[8];
  } value{};
  uint32_t status = session.table().parseValue(o.value.data(), static_cast<uint32_t>(o.value.size()), &value, &kind);
  if (status != 0) {
    // The date, time and date-time readings answer 1, no error word, for a text the host cannot read.
    std::string what = "parsing '" + o.value + "'" + (o.kind.empty() ? "" : " as " + kindName(kind));
    if (statusIs(status, META_NOT_CARRIED)) {
      return reportMessage(what, "the host cannot read the text as " + kindName(kind), status);
    }
    return reportFailure(session.host(), what, status);
  }
  nlohmann::ordered_json json = {{"kind", kindName(kind)}, {"kindCode", kind}};
  std::string text;
  switch (kind) {
    case META_KIND_SHORT:
      json["value"] = value.shortValue;
      text = std::to_string(value.shortValue);
      break;
    case META_KIND_INTEGER:
    case META_KIND_LONG:
      json["value"] = value.integer;
      text = std::to_string(value.integer);
      break;
    default:
      if (isHostMissing(value.number)) {
        json["value"] = nullptr;
        text = "missing";
      } else {
        json["value"] = value.number;
        text = numberText(value.number);
      }
  }
  if (o.json) return writeOutput("", json.dump());
  return writeOutput("", kindName(kind) + " " + text);
}

struct SortOptions {
  std::vector<std::string> names;
  bool duplicates = false, json = false;
};

int runSort(const SortOptions& o) {
  MetaSession session;
  if (int ready = session.open(); ready != EXIT_OK) return ready;
  std::vector<std::string> names = o.names;   // the entry swaps pointers; the texts stay
  std::vector<char*> pointers;
  for (std::string& n : names) pointers.push_back(n.data());
  int32_t duplicate = -1;
  uint32_t status = session.table().sortNameArray(pointers.data(), static_cast<uint32_t>(pointers.size()),
                                                  o.duplicates ? 1 : 0, &duplicate);
  if (status != 0) return reportFailure(session.host(), "sorting the names", status);
  if (duplicate >= 0) {
    // A finding, not a failed operation: no status word stands for it.
    std::fprintf(stderr, "zeb: sorting the names: '%s' occurs more than once\n", pointers[duplicate]);
    return EXIT_FAILED;
  }
  if (o.json) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (char* p : pointers) out.push_back(p);
    return writeOutput("", out.dump());
  }
  std::string text;
  for (char* p : pointers) text += std::string(p) + "\n";
  if (!text.empty()) text.pop_back();
  if (text.empty()) return EXIT_OK;
  return writeOutput("", text);
}

}  // namespace

// =============================================================================================
// 4. The command line

void addMetaCommands(CLI::App& app, CommandAction& action) {
  auto* meta = app.add_subcommand(
      "meta", "Metadata through the metadata utilities module: XML and lists, the catalogue, value texts");
  meta->require_subcommand(1);
  const std::string limit = std::to_string(INPUT_LIMIT >> 20) + " MiB";

  auto* xml2list = meta->add_subcommand(
      "xml2list", "Read a document into a tree of item lists and print it: one line per item (name: type "
                  "value), or the item list's JSON form. The document is held in memory: at most " + limit);
  auto r = std::make_shared<ReadOptions>();
  xml2list->add_option("FILE", r->file, "The document, '-' for standard input")->required();
  xml2list->add_flag("--typed", r->typed,
                     "Type the attributes of catalogue types by their kinds (integers, numbers, date-times)");
  xml2list->add_flag("--json", r->json, "Print the item list's JSON form (what 'zeb meta toxml' reads)");
  xml2list->add_option("-o,--output", r->output, "Write to FILE instead of standard output")->type_name("FILE");
  xml2list->callback([&action, r] { action = [r] { return runXmlToList(*r); }; });

  auto* store = meta->add_subcommand(
      "store", "Read a document, normalise its document element and store it in a host-language list; print "
               "that list's JSON form. The document is held in memory: at most " + limit);
  auto s = std::make_shared<ReadOptions>();
  store->add_option("FILE", s->file, "The document, '-' for standard input")->required();
  store->add_flag("--typed", s->typed, "Type the attributes of catalogue types before normalising");
  store->add_option("-o,--output", s->output, "Write to FILE instead of standard output")->type_name("FILE");
  store->callback([&action, s] { action = [s] { return runStore(*s); }; });

  auto* toxml = meta->add_subcommand(
      "toxml", "Write a list as XML: an item list's JSON form (from 'zeb meta xml2list --json') as it stands, or "
               "a host-language list's (from 'zeb meta store') under the element UNNAMED");
  auto t = std::make_shared<ToXmlOptions>();
  toxml->add_option("LIST.json", t->file, "The list's JSON form, '-' for standard input")->required();
  toxml->add_flag("--elements", t->elements,
                  "Host-language lists: write plain values as child elements holding their text (ID stays an "
                  "attribute)");
  toxml->add_flag("--catalogue", t->catalogue,
                  "Format numeric attributes of catalogue types by their kinds (date-times as ISO 8601 text), so "
                  "that a list read with --typed reads back the same");
  toxml->add_option("-o,--output", t->output, "Write to FILE instead of standard output")->type_name("FILE");
  toxml->callback([&action, t] { action = [t] { return runToXml(*t); }; });

  auto* type = meta->add_subcommand(
      "type", "Describe a catalogue type: its supertypes, subtypes and attributes with kinds, lengths and flags");
  auto y = std::make_shared<TypeOptions>();
  type->add_option("NAME", y->name, "The type's name (letters in any case)")->required();
  type->add_flag("--json", y->json, "Print the description as JSON");
  type->callback([&action, y] { action = [y] { return runType(*y); }; });

  auto* types = meta->add_subcommand("types", "List the catalogue's types in the module's name order");
  auto typesJson = std::make_shared<bool>(false);
  types->add_flag("--json", *typesJson, "Print the types as a JSON array");
  types->callback([&action, typesJson] { action = [typesJson] { return runTypes(*typesJson); }; });

  auto* format = meta->add_subcommand(
      "format", "Format a value of a kind as the module writes it (dates count days since 1970-01-01, times "
                "seconds since midnight, date-times seconds since 1970-01-01T00:00:00)");
  auto f = std::make_shared<ValueOptions>();
  format->add_option("--kind,-k", f->kind, "The kind: integer, long, number, date, time, datetime, or its number")
      ->required();
  format->add_option("VALUE", f->value, "A number (an integer for integer and long), or 'missing'")->required();
  format->add_flag("--json", f->json, "Print {\"kind\", \"kindCode\", \"text\"} (text null for a missing value)");
  format->callback([&action, f] { action = [f] { return runFormat(*f); }; });

  auto* parse = meta->add_subcommand(
      "parse", "Read a value from text as the module reads it: by the kind given, or guessing long or number");
  auto p = std::make_shared<ValueOptions>();
  parse->add_option("TEXT", p->value, "The text")->required();
  parse->add_option("--kind,-k", p->kind, "The kind to read (" + kindChoices() + ", or its number); default: guess");
  parse->add_flag("--json", p->json, "Print {\"kind\", \"kindCode\", \"value\"}");
  parse->callback([&action, p] { action = [p] { return runParse(*p); }; });

  auto* sort = meta->add_subcommand(
      "sort", "Sort names in the module's name order (ASCII letters without regard to case, other bytes by value)");
  auto n = std::make_shared<SortOptions>();
  sort->add_option("NAME", n->names, "The names")->required();
  sort->add_flag("--check-duplicates", n->duplicates, "Fail (exit 1) when a name occurs twice, naming it");
  sort->add_flag("--json", n->json, "Print the sorted names as a JSON array");
  sort->callback([&action, n] { action = [n] { return runSort(*n); }; });
}
