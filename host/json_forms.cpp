// The JSON forms of host-language lists and of item lists, for the tool and the tests.
// Owns: zebHostListToJson, zebHostListFromJson, zebItemListToJson, zebItemListFromJson, zebFreeText.
//
// A host-language list: [{"name": "NAME", "C": "AGE"}, {"name": "LENGTH", "N": 8}, {"L": [{"C": "x"}]}],
// each item an object with an optional "name" and exactly one of "N" (a number; null is the missing
// value), "C" (a text), "L" (a nested list), "P" (a 32-bit value) or "O" (an object:
// {"class": "NAME", "variables": {"VAR": 1, "TEXT": "t", "C_OBJECT": {"object": 12}}}, where
// {"object": n} is a metadata object of class n and null a null pointer).
// An item list: [{"name": "a", "type": "list", "value": [...]}, ...] with the types list, object, text,
// number, integer, long and handle; an object's value is {"object": class number} or null.
// In both, a number that is not finite and not the missing value is the text "NaN", "Infinity" or
// "-Infinity"; texts and names are UTF-8 in JSON and session text in the lists.
//
// Lists may hold themselves. A nested list that is already open on the path from the top is written as
// {"cycle": k}: the list k levels up (1: the list that holds the item), and reads back as a reference to
// that list, so a self-holding list survives the round trip. Nothing recurses: both directions keep
// their own stacks, and a path deeper than JSON_DEPTH_LIMIT lists is refused. A list held twice
// elsewhere than on the path is written in full at each place; a dump that would write more than
// JSON_ITEM_LIMIT items fails with ZEB_NO_MEMORY instead of growing without bound.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/language_store.h"

namespace zebhost {

namespace {

using json = nlohmann::ordered_json;   // members in the order written, so variables keep theirs

// 1048576 lists open at once on one path.
constexpr size_t JSON_DEPTH_LIMIT = 1u << 20;
// 67108864 items. The limit matters for lists held twice: if each level holds the next one twice,
// 30 levels already ask for about 2^30 items, though only 30 lists exist.
constexpr uint64_t JSON_ITEM_LIMIT = 1ull << 26;

// Records why a JSON text was refused, for zebStatusMessage.
uint32_t refuse(ZebHost* host, const std::string& why, uint32_t status = ZEB_BAD_ARGUMENT) {
  // The fields describe one message together, so they change under one lock. The status is
  // returned so that a caller can refuse and return in one statement.
  std::lock_guard<std::mutex> guard(host->messageMutex);
  host->lastCode = status;
  host->lastKind = 0;
  host->lastCount = 1;
  host->lastArguments = why;
  return status;
}

void appendEscaped(std::string& out, const std::string& utf8) {
  out += '"';
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Session text as a JSON string.
uint32_t appendText(ZebHost* host, std::string& out, const char* text, size_t length) {
  std::string utf8;
  // An empty text skips the conversion, so its pointer may be null. On a failure `out` holds half
  // a JSON text, which the callers throw away.
  if (length > 0) {
    uint32_t status = sessionTextToUtf8(host, text, static_cast<uint32_t>(length), &utf8);
    if (status != 0) return status;
  }
  appendEscaped(out, utf8);
  return 0;
}

void appendNumber(std::string& out, double value) {
  // The missing value is tested first, so that it becomes null whatever the later tests would say
  // of it.
  if (isHostMissing(value)) {
    out += "null";
  } else if (std::isnan(value)) {
    out += "\"NaN\"";
  } else if (std::isinf(value)) {
    out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  } else {
    char buffer[64];
    // Gives the shortest digits that read back as the same double, whatever the locale: 8.0 is
    // written as 8 and 0.1 as 0.1.
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, r.ptr);
  }
}

// A JSON number (or null, or one of the three texts) as a double; false when it is none of them.
bool readNumber(const json& v, double* out) {
  // Any other string is refused, and `out` is then left alone. readObject uses this to tell a
  // number written as text from a real text.
  if (v.is_null()) {
    *out = hostMissingValue();
  } else if (v.is_number()) {
    *out = v.get<double>();
  } else if (v.is_string() && v.get_ref<const std::string&>() == "NaN") {
    *out = std::nan("");
  } else if (v.is_string() && v.get_ref<const std::string&>() == "Infinity") {
    *out = HUGE_VAL;
  } else if (v.is_string() && v.get_ref<const std::string&>() == "-Infinity") {
    *out = -HUGE_VAL;
  } else {
    return false;
  }
  return true;
}

// A JSON integer of 32 bits, signed or not, as its 32-bit word.
bool readWord(const json& v, bool allowUnsigned, uint32_t* out) {
  // The value must be written as an integer: 3 is accepted, 3.0 is not.
  if (!v.is_number_integer()) return false;
  // The parser stores integers without a minus sign as unsigned, so they are handled here. The
  // limit is 4294967295 if unsigned words are allowed and 2147483647 otherwise.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > (allowUnsigned ? 0xFFFFFFFFull : 0x7FFFFFFFull)) return false;
    *out = static_cast<uint32_t>(u);
    return true;
  }
  // Negative values keep their two's complement word: -1 becomes 0xFFFFFFFF, the same word as
  // 4294967295 where that is allowed.
  int64_t s = v.get<int64_t>();
  if (s < INT32_MIN || s > (allowUnsigned ? 0xFFFFFFFFll : INT32_MAX)) return false;
  *out = static_cast<uint32_t>(s);
  return true;
}

// `v` must be a JSON string, as get_ref throws on other types; the callers test that first.
uint32_t toSession(ZebHost* host, const json& v, std::string* out) {
  return utf8ToSessionText(host, v.get_ref<const std::string&>(), out);
}

// The parser reports bad JSON by throwing. The exception is turned into a status here, so it does
// not reach the C interface, and its text becomes the message.
uint32_t parse(ZebHost* host, const char* text, size_t length, json* out) {
  if (text == nullptr && length > 0) return ZEB_BAD_ARGUMENT;
  try {
    *out = json::parse(text, text + length);
  } catch (const json::exception& e) {
    return refuse(host, e.what());
  }
  // Both builders step through the top value by index and so need an array.
  if (!out->is_array()) return refuse(host, "the JSON text is not an array of items");
  return 0;
}

// Allocated with malloc because zebFreeText hands it to free. The length reported leaves out the
// closing NUL.
uint32_t giveText(const std::string& text, char** textOut, size_t* lengthOut) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return ZEB_NO_MEMORY;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  *textOut = copy;
  if (lengthOut != nullptr) *lengthOut = text.size();
  return 0;
}

// ---- host-language lists ----

uint32_t writeObject(ZebHost* host, std::string& out, StoreList* object) {
  out += "{\"class\":";
  uint32_t status = appendText(host, out, object->className.data(), object->className.size());
  if (status != 0) return status;
  out += ",\"variables\":{";
  bool first = true;
  for (const auto& v : object->variables) {
    if (!first) out += ',';
    first = false;
    if ((status = appendText(host, out, v->name.data(), v->name.size())) != 0) return status;
    out += ':';
    // Numbers and texts need no mark of their type, since their JSON forms differ. What is neither
    // is treated as a pointer.
    if (v->type == LANG_VARIABLE_NUMBER) {
      appendNumber(out, v->number);
    } else if (v->type == LANG_VARIABLE_TEXT) {
      if ((status = appendText(host, out, v->text.data(), v->text.size())) != 0) return status;
    } else if (v->pointer != nullptr && isMetadataObject(host, static_cast<MetadataObject*>(v->pointer))) {
      // The class number is read only after isMetadataObject has found the pointer among the live
      // objects; a pointer to a released object is written as null instead.
      out += "{\"object\":" + std::to_string(static_cast<MetadataObject*>(v->pointer)->classNumber) + "}";
    } else {
      out += "null";
    }
  }
  out += "}}";
  return 0;
}

// Works from an explicit stack: each round writes one item or closes one list. The caller holds
// the store's lock, because the frames point into the store's lists.
uint32_t hostListToJson(ZebHost* host, LanguageStore* store, uint32_t number, std::string& out) {
  StoreList* top = findList(store, number);
  if (top == nullptr) return refuse(host, "no host-language list has the number " + std::to_string(number));
  struct Frame {
    StoreList* list;
    size_t next;
  };
  std::vector<Frame> path{{top, 0}};
  std::unordered_map<uint32_t, size_t> open{{top->record.number, 0}};   // list number -> depth on the path
  uint64_t written = 0;
  out += '[';
  while (!path.empty()) {
    Frame& f = path.back();
    // The top list closes with a bracket alone. A nested one also closes the brace of the item
    // that holds it, left open when the list was pushed.
    if (f.next == f.list->items.size()) {
      // Once closed, a list is no longer on the path, so another item that refers to it gets it
      // written in full and not as a cycle.
      open.erase(f.list->record.number);
      path.pop_back();
      out += path.empty() ? "]" : "]}";
      continue;
    }
    if (++written > JSON_ITEM_LIMIT) return ZEB_NO_MEMORY;
    const StoreItem& item = *f.list->items[f.next];
    // The index moves on before a nested list can be pushed, since the push may move the frames
    // and leave `f` dangling. On return the parent goes on with its next item.
    if (f.next++ > 0) out += ',';
    out += '{';
    uint32_t status = 0;
    if (!item.name.empty()) {
      out += "\"name\":";
      if ((status = appendText(host, out, item.name.data(), item.name.size())) != 0) return status;
      out += ',';
    }
    switch (item.type) {
      case LANG_NUMBER:
        out += "\"N\":";
        appendNumber(out, item.number);
        out += '}';
        break;
      case LANG_TEXT:
        out += "\"C\":";
        if ((status = appendText(host, out, item.text.data(), item.text.size())) != 0) return status;
        out += '}';
        break;
      case LANG_HANDLE:
        out += "\"P\":" + std::to_string(item.value) + "}";
        break;
      default: {
        // Items refer to lists by number, so the list may have gone in the meantime.
        StoreList* nested = findList(store, item.value);
        if (nested == nullptr) {
          out += "\"L\":null}";   // a number that names no list any more
        } else if ((nested->record.flags & LANG_OBJECT_FLAG) != 0) {
          // An object is written whole from its variables and never goes on the path.
          out += "\"O\":";
          if ((status = writeObject(host, out, nested)) != 0) return status;
          out += '}';
        } else if (auto it = open.find(nested->record.number); it != open.end()) {
          // With the top, A and B open the path has 3 entries, and A has depth 1. An item of B
          // that refers to A gives 3 - 1 = 2; one that refers to B itself gives 1.
          out += "\"L\":{\"cycle\":" + std::to_string(path.size() - it->second) + "}}";
        } else {
          if (path.size() >= JSON_DEPTH_LIMIT) return refuse(host, "the list is nested too deeply for JSON");
          out += "\"L\":[";
          // The size before the push is the index the nested list is about to take.
          open.emplace(nested->record.number, path.size());
          path.push_back({nested, 0});
        }
      }
    }
  }
  return 0;
}

// `out` is set as soon as the list exists, and `made` gets each metadata object as it is created,
// so after a failure halfway the caller can still take everything back.
uint32_t readObject(ZebHost* host, LanguageStore* store, const json& o, std::vector<MetadataObject*>& made,
                    StoreList** out) {
  if (!o.is_object()) return refuse(host, "an \"O\" value is not an object");
  std::string className;
  if (o.contains("class")) {
    if (!o["class"].is_string()) return refuse(host, "an object's class is not a text");
    // The limit on the class name applies to session text, so it is checked after the conversion.
    uint32_t status = toSession(host, o["class"], &className);
    if (status != 0) return status;
    if (className.size() > LANG_CLASS_NAME_LENGTH) return refuse(host, "an object's class name is too long");
  }
  StoreList* object = newList(store, true);
  object->className = className;
  *out = object;
  if (!o.contains("variables")) return 0;
  if (!o["variables"].is_object()) return refuse(host, "an object's variables are not an object");
  for (const auto& [key, value] : o["variables"].items()) {
    std::string name;
    uint32_t status = utf8ToSessionText(host, key, &name);
    if (status != 0) return status;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // Trailing blanks have been cut, so a name of blanks alone ends up here too.
    if (name.empty()) return refuse(host, "an object variable has no name");
    StoreVariable* v = variableOf(object, name, true);
    double number = 0;
    // Strings that readNumber knows are numbers: "NaN" falls through to the number case below,
    // while "abc" is stored as a text.
    if (value.is_string() && !readNumber(value, &number)) {
      v->type = LANG_VARIABLE_TEXT;
      if ((status = toSession(host, value, &v->text)) != 0) return status;
      if (v->text.size() > LANG_TEXT_LIMIT) return refuse(host, "an object variable's text is too long");
    } else if (value.is_object()) {
      uint32_t word = 0;
      // Exactly one member, and a signed class number, so negative classes are accepted as well.
      if (value.size() != 1 || !value.contains("object") || !readWord(value["object"], false, &word))
        return refuse(host, "an object variable is not {\"object\": class number}");
      MetadataObject* m = nullptr;
      status = createMetadataObject(host, static_cast<int32_t>(word), &m);   // store lock, then the kernel's
      if (status != 0) return status;
      // Recorded before anything else can fail, or the object would be left behind on a refusal.
      made.push_back(m);
      // Leads from the metadata object back to the language object whose variable holds it.
      m->languageObject = &object->record;
      v->type = LANG_VARIABLE_POINTER;
      v->pointer = m;
    } else if (value.is_null() && name != "C_OBJECT") {
      // null has two readings: in C_OBJECT it is a null pointer, in any other variable the missing
      // number.
      v->type = LANG_VARIABLE_NUMBER;
      v->number = hostMissingValue();
    } else if (value.is_null()) {
      v->type = LANG_VARIABLE_POINTER;
      v->pointer = nullptr;
    } else if (readNumber(value, &number)) {
      v->type = LANG_VARIABLE_NUMBER;
      v->number = number;
    } else {
      return refuse(host, "an object variable is neither a number, a text nor an object");
    }
  }
  return 0;
}

// Builds the lists of `top` (an array) into the store; `created` collects every list made.
uint32_t hostListFromJson(ZebHost* host, LanguageStore* store, const json& top, std::vector<uint32_t>& created,
                          std::vector<MetadataObject*>& made, uint32_t* numberOut) {
  struct Frame {
    const json* array;
    StoreList* list;
    size_t next;
  };
  // The root is recorded in `created` at once, as each later list is, so that a refusal at any
  // point can be undone.
  StoreList* root = newList(store, false);
  created.push_back(root->record.number);
  std::vector<Frame> path{{&top, root, 0}};
  while (!path.empty()) {
    Frame& f = path.back();
    if (f.next == f.array->size()) {
      path.pop_back();
      continue;
    }
    // `item` refers into the JSON tree and `list` is a copy of the frame's pointer, so both
    // outlive a push that moves the frames.
    const json& item = (*f.array)[f.next++];
    StoreList* list = f.list;
    if (!item.is_object()) return refuse(host, "a list item is not an object");
    auto entry = std::make_unique<StoreItem>();
    const json* value = nullptr;
    char letter = 0;
    for (const auto& [key, v] : item.items()) {
      if (key == "name") {
        if (!v.is_string()) return refuse(host, "an item's name is not a text");
        uint32_t status = toSession(host, v, &entry->name);
        if (status != 0) return status;
        while (!entry->name.empty() && entry->name.back() == ' ') entry->name.pop_back();
      } else if (key.size() == 1 && std::strchr("NCLPO", key[0]) != nullptr) {
        // The members may come in any order, so the value is only remembered here and read once
        // the whole item has been seen.
        if (value != nullptr) return refuse(host, "an item has more than one of N, C, L, P and O");
        value = &v;
        letter = key[0];
      } else {
        return refuse(host, "an item has the unknown member \"" + key + "\"");
      }
    }
    if (value == nullptr) return refuse(host, "an item has none of N, C, L, P and O");
    switch (letter) {
      case 'N':
        entry->type = LANG_NUMBER;
        if (!readNumber(*value, &entry->number)) return refuse(host, "an \"N\" value is not a number");
        break;
      case 'C': {
        if (!value->is_string()) return refuse(host, "a \"C\" value is not a text");
        entry->type = LANG_TEXT;
        uint32_t status = toSession(host, *value, &entry->text);
        if (status != 0) return status;
        // Measured in session text after the conversion; the length of the UTF-8 form does not
        // count.
        if (entry->text.size() > LANG_TEXT_LIMIT) return refuse(host, "a \"C\" text is longer than 65535 bytes");
        break;
      }
      case 'P':
        entry->type = LANG_HANDLE;
        // Unsigned words are allowed, so a value that the writer printed as 4294967295 reads back.
        if (!readWord(*value, true, &entry->value)) return refuse(host, "a \"P\" value is not a 32-bit integer");
        break;
      case 'O': {
        StoreList* object = nullptr;
        uint32_t status = readObject(host, store, *value, made, &object);
        // Recorded before the status is tested, because readObject may have made the list and then
        // failed.
        if (object != nullptr) created.push_back(object->record.number);
        if (status != 0) return status;
        entry->type = LANG_LIST;
        entry->value = object->record.number;
        break;
      }
      default: {   // 'L'
        entry->type = LANG_LIST;
        if (value->is_object()) {
          uint32_t k = 0;
          // k counts from the innermost list: with three lists open, k = 1 is the list being
          // filled and k = 3 the top. 0 and anything above 3 are refused.
          if (value->size() != 1 || !value->contains("cycle") || !readWord((*value)["cycle"], false, &k) || k == 0 ||
              k > path.size())
            return refuse(host, "an \"L\" value is neither a list nor {\"cycle\": k} within the path");
          entry->value = path[path.size() - k].list->record.number;
        } else if (value->is_array()) {
          if (path.size() >= JSON_DEPTH_LIMIT) return refuse(host, "the JSON lists are nested too deeply");
          StoreList* nested = newList(store, false);
          created.push_back(nested->record.number);
          entry->value = nested->record.number;
          // The item goes into its parent before the nested list is filled. That works because the
          // item holds the list's number, not its content, and it keeps the parent's items in
          // order.
          putItem(list, LANG_APPEND, std::move(entry));
          path.push_back({value, nested, 0});   // invalidates f
          // Goes straight on to the nested list; the entry has been moved away and must not reach
          // the putItem below.
          continue;
        } else {
          return refuse(host, "an \"L\" value is not a list");
        }
      }
    }
    putItem(list, LANG_APPEND, std::move(entry));
  }
  *numberOut = root->record.number;
  return 0;
}

// ---- item lists ----

const char* typeName(uint32_t type) {
  switch (type) {
    case ITEM_LIST: return "list";
    case ITEM_OBJECT: return "object";
    case ITEM_TEXT: return "text";
    case ITEM_NUMBER: return "number";
    case ITEM_INTEGER: return "integer";
    case ITEM_LONG: return "long";
    case ITEM_HANDLE: return "handle";
    default: return nullptr;
  }
}

// Searches through typeName, so each name is spelled in one place. Every type listed here must
// have a name there, as comparing a string with a null pointer is undefined. 0 means there is no
// such type.
uint32_t typeOfName(const std::string& name) {
  for (uint32_t t : {ITEM_LIST, ITEM_OBJECT, ITEM_TEXT, ITEM_NUMBER, ITEM_INTEGER, ITEM_LONG, ITEM_HANDLE}) {
    if (name == typeName(t)) return t;
  }
  return 0;
}

// The same walk as hostListToJson, but a frame keeps the next node instead of an index, and open
// lists are known by address. It takes no lock on the lists, so they must not change meanwhile.
uint32_t itemListToJson(ZebHost* host, ItemList* top, std::string& out) {
  struct Frame {
    ItemList* list;
    ItemNode* next;
    bool first;
  };
  std::vector<Frame> path{{top, top->first, true}};
  std::unordered_map<ItemList*, size_t> open{{top, 0}};
  uint64_t written = 0;
  out += '[';
  while (!path.empty()) {
    Frame& f = path.back();
    if (f.next == nullptr) {
      // Removed from the open lists so that a later item holding the same list writes it in full.
      open.erase(f.list);
      path.pop_back();
      out += path.empty() ? "]" : "]}";
      continue;
    }
    if (++written > JSON_ITEM_LIMIT) return ZEB_NO_MEMORY;
    ItemNode* node = f.next;
    // Moved on before a nested list is pushed, because the push may invalidate `f`.
    f.next = node->next;
    if (!f.first) out += ',';
    // A frame without an index cannot tell its first item, so a flag decides about the comma.
    f.first = false;
    const char* type = typeName(node->itemType);
    if (type == nullptr) return refuse(host, "a list item has the unknown type " + std::to_string(node->itemType));
    out += "{\"name\":";
    uint32_t status = appendText(host, out, node->name, node->nameLength);
    if (status != 0) return status;
    out += ",\"type\":\"" + std::string(type) + "\",\"value\":";
    switch (node->itemType) {
      case ITEM_TEXT:
        if ((status = appendText(host, out, node->value.text, node->valueLength)) != 0) return status;
        out += '}';
        break;
      case ITEM_NUMBER:
        appendNumber(out, node->value.number);
        out += '}';
        break;
      case ITEM_INTEGER:
      case ITEM_LONG:
        out += std::to_string(node->value.integer) + "}";
        break;
      case ITEM_HANDLE:
        out += std::to_string(node->value.handle) + "}";
        break;
      case ITEM_OBJECT:
        // Reads the class number only of an object that is still live; others are written as null.
        if (node->value.object != nullptr && isMetadataObject(host, node->value.object)) {
          out += "{\"object\":" + std::to_string(node->value.object->classNumber) + "}}";
        } else {
          out += "null}";
        }
        break;
      default: {   // ITEM_LIST
        ItemList* nested = node->value.list;
        if (nested == nullptr) {
          out += "null}";
        } else if (auto it = open.find(nested); it != open.end()) {
          // A list directly holding itself at the top gives 1 - 0 = 1.
          out += "{\"cycle\":" + std::to_string(path.size() - it->second) + "}}";
        } else {
          if (path.size() >= JSON_DEPTH_LIMIT) return refuse(host, "the list is nested too deeply for JSON");
          out += '[';
          open.emplace(nested, path.size());
          path.push_back({nested, nested->first, true});
        }
      }
    }
  }
  return 0;
}

// Fills `root`, which stays the caller's: on a failure it is left partly filled, and `made` names
// the metadata objects created so far.
uint32_t itemListFromJson(ZebHost* host, const json& top, ItemList* root, std::vector<MetadataObject*>& made) {
  struct Frame {
    const json* array;
    ItemList* list;
    size_t next;
  };
  ListFactory* factory = listFactoryOf(host);
  if (factory == nullptr) return ZEB_NO_MEMORY;
  std::vector<Frame> path{{&top, root, 0}};
  while (!path.empty()) {
    Frame& f = path.back();
    if (f.next == f.array->size()) {
      path.pop_back();
      continue;
    }
    const json& item = (*f.array)[f.next++];
    ItemList* list = f.list;
    if (!item.is_object()) return refuse(host, "a list item is not an object");
    // Unknown members are refused before anything is built, so a misspelled "name" is reported
    // rather than dropped.
    for (const auto& [key, v] : item.items()) {
      if (key != "name" && key != "type" && key != "value")
        return refuse(host, "an item has the unknown member \"" + key + "\"");
    }
    std::string name;
    if (item.contains("name")) {
      if (!item["name"].is_string()) return refuse(host, "an item's name is not a text");
      uint32_t status = toSession(host, item["name"], &name);
      if (status != 0) return status;
    }
    if (!item.contains("type") || !item["type"].is_string() || !item.contains("value"))
      return refuse(host, "an item lacks its type or value");
    uint32_t type = typeOfName(item["type"].get<std::string>());
    if (type == 0) return refuse(host, "an item has the unknown type \"" + item["type"].get<std::string>() + "\"");
    const json& value = item["value"];
    // The name and text pointers lead to locals of this round. That is enough, because insertItem
    // copies both.
    ItemDescriptor d{};
    d.name = name.data();
    d.nameLength = static_cast<uint32_t>(name.size());
    d.position = ITEM_APPEND;
    d.itemType = type;
    std::string text;
    // Declared outside the switch, since both the clean-up after a failed insert and the push at
    // the end need it.
    ItemList* nested = nullptr;
    switch (type) {
      case ITEM_TEXT: {
        if (!value.is_string()) return refuse(host, "a text item's value is not a text");
        uint32_t status = toSession(host, value, &text);
        if (status != 0) return status;
        if (text.size() > UINT32_MAX) return ZEB_NO_MEMORY;
        d.value.text = text.data();
        d.valueLength = static_cast<uint32_t>(text.size());
        break;
      }
      case ITEM_NUMBER:
        if (!readNumber(value, &d.value.number)) return refuse(host, "a number item's value is not a number");
        d.valueLength = 8;
        break;
      case ITEM_INTEGER:
      case ITEM_LONG:
      case ITEM_HANDLE: {
        uint32_t word = 0;
        if (!readWord(value, type == ITEM_HANDLE, &word)) return refuse(host, "an item's value is not a 32-bit integer");
        // Stored as the 32-bit word for all three types; for the signed ones the writer reads it
        // back through value.integer, so -1 goes in as 0xFFFFFFFF and comes out as -1.
        d.value.handle = word;
        d.valueLength = 4;
        break;
      }
      case ITEM_OBJECT: {
        uint32_t word = 0;
        // The zeroed descriptor already holds a null object.
        if (value.is_null()) break;
        if (!value.is_object() || value.size() != 1 || !value.contains("object") ||
            !readWord(value["object"], false, &word))
          return refuse(host, "an object item's value is not {\"object\": class number}");
        MetadataObject* m = nullptr;
        uint32_t status = createMetadataObject(host, static_cast<int32_t>(word), &m);
        if (status != 0) return status;
        made.push_back(m);
        d.value.object = m;
        break;
      }
      default: {   // ITEM_LIST
        if (value.is_object()) {
          uint32_t k = 0;
          if (value.size() != 1 || !value.contains("cycle") || !readWord(value["cycle"], false, &k) || k == 0 ||
              k > path.size())
            return refuse(host, "a list item's value is neither a list nor {\"cycle\": k} within the path");
          // Stores the address of a list that is still being filled; that is harmless, as
          // insertItem does not look into it.
          d.value.list = path[path.size() - k].list;
        } else if (value.is_array()) {
          if (path.size() >= JSON_DEPTH_LIMIT) return refuse(host, "the JSON lists are nested too deeply");
          uint32_t status = factory->createList(factory, &nested, 0);
          if (status != 0) return status;
          d.value.list = nested;
        } else if (!value.is_null()) {
          return refuse(host, "a list item's value is not a list");
        }
      }
    }
    // The new list is linked in while still empty and filled later, so from here on it can be
    // reached from the root.
    uint32_t status = list->ops->insertItem(list, &d);
    if (status != 0) {
      // The list is in no other list yet, so destroying the root would miss it. It is still empty,
      // so a shallow destroy is enough.
      if (nested != nullptr) nested->ops->destroyList(nested, DESTROY_SHALLOW);
      return status;
    }
    // `value` lies in the JSON tree, so its address stays good for the frame.
    if (nested != nullptr) path.push_back({&value, nested, 0});   // invalidates f
  }
  return 0;
}

}  // namespace

}  // namespace zebhost

using namespace zebhost;

extern "C" uint32_t zebHostListToJson(ZebHost* host, uint32_t number, char** jsonOut, size_t* lengthOut) {
  LanguageStore* store = storeOf(host);
  if (store == nullptr || jsonOut == nullptr) return ZEB_BAD_ARGUMENT;
  *jsonOut = nullptr;
  if (lengthOut != nullptr) *lengthOut = 0;
  std::string out;
  uint32_t status = 0;
  {
    // Held only while the lists are read; the copy for the caller is made after the lock is
    // released.
    std::lock_guard<std::mutex> guard(store->mutex);
    status = hostListToJson(host, store, number, out);
  }
  return status != 0 ? status : giveText(out, jsonOut, lengthOut);
}

extern "C" uint32_t zebHostListFromJson(ZebHost* host, const char* text, size_t length, uint32_t* numberOut) {
  LanguageStore* store = storeOf(host);
  if (store == nullptr || numberOut == nullptr) return ZEB_BAD_ARGUMENT;
  *numberOut = 0;
  json top;
  // Parsed before the lock is taken, as this needs nothing from the store.
  uint32_t status = parse(host, text, length, &top);
  if (status != 0) return status;
  std::vector<uint32_t> created;
  std::vector<MetadataObject*> made;
  {
    std::lock_guard<std::mutex> guard(store->mutex);
    status = hostListFromJson(host, store, top, created, made, numberOut);
    if (status != 0) {
      // `created` names nested lists and objects as well as the root, so each is removed by its
      // own number and no walk is needed.
      for (uint32_t n : created) store->lists.erase(n);   // nothing outside refers to them yet
    }
  }
  if (status != 0) {
    // Metadata objects belong to the kernel, so erasing the lists does not free them. They are
    // released after the store's lock has been given up.
    for (MetadataObject* m : made) m->ops->release(m);
    *numberOut = 0;
  }
  return status;
}

extern "C" uint32_t zebItemListToJson(ZebHost* host, ItemList* list, char** jsonOut, size_t* lengthOut) {
  if (host == nullptr || list == nullptr || jsonOut == nullptr) return ZEB_BAD_ARGUMENT;
  *jsonOut = nullptr;
  if (lengthOut != nullptr) *lengthOut = 0;
  std::string out;
  uint32_t status = itemListToJson(host, list, out);
  return status != 0 ? status : giveText(out, jsonOut, lengthOut);
}

extern "C" uint32_t zebItemListFromJson(ZebHost* host, const char* text, size_t length, ItemList** listOut) {
  if (host == nullptr || listOut == nullptr) return ZEB_BAD_ARGUMENT;
  *listOut = nullptr;
  json top;
  uint32_t status = parse(host, text, length, &top);
  if (status != 0) return status;
  ItemList* root = nullptr;
  status = zebCreateItemList(host, &root);
  if (status != 0) return status;
  std::vector<MetadataObject*> made;
  status = itemListFromJson(host, top, root, made);
  if (status != 0) {
    // Each nested list was linked in or destroyed on the spot, so a deep destroy from the root
    // reaches all that remain, cycles included. It does not release metadata objects, which the
    // next line does.
    root->ops->destroyList(root, DESTROY_DEEP);
    for (MetadataObject* m : made) m->ops->release(m);
    return status;
  }
  *listOut = root;
  return 0;
}

// Takes the texts that giveText allocated; null is allowed, as free ignores it.
extern "C" void zebFreeText(char* text) { std::free(text); }
