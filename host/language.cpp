// The host language's numbered lists and objects (vector 232), its classes and method sending (vector 233).
// Owns: LanguageStore and its services, zebLanguageContext. The store is plain host memory, not a pool:
// the modules ignore the statuses of most of these services, so the host's allocation failures are not
// injected here (an out-of-memory sweep would otherwise lose items silently instead of failing).
#include <cstring>

#include "host/language_store.h"

namespace zebhost {

namespace {

// Cuts trailing blanks, so a blank-padded name of fixed length and the same name given at its
// exact length become equal. "ABC  " with length 5 gives "ABC", and a name of nothing but blanks
// gives an empty string. Null counts as empty whatever the length, so callers that must refuse a
// null with a length check that themselves.
std::string trimmed(const char* text, size_t length) {
  if (text == nullptr) return std::string();
  while (length > 0 && text[length - 1] == ' ') --length;
  return std::string(text, length);
}

// Raises only the ASCII letters a to z and leaves other bytes as they are, independent of the
// locale: "zcl_a1" becomes "ZCL_A1". loadClass uses the result as its table key.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Copies the size of the item vector into the public record, where callers can read it without a
// service call. Whatever adds or removes items must call this before it releases the store's lock.
void refreshCount(StoreList* list) { list->record.itemCount = static_cast<int32_t>(list->items.size()); }

// The item at a position from 1, or null.
StoreItem* itemAt(StoreList* list, int32_t position) {
  // Zero has to be refused before the subtraction: it would pass the size test and then wrap to a
  // huge index. With three items, positions 1 to 3 map to indexes 0 to 2, and 4 gives null.
  if (position < 1 || static_cast<size_t>(position) > list->items.size()) return nullptr;
  return list->items[static_cast<size_t>(position) - 1].get();
}

// 232/96 (number, environment)
LanguageList* findListService(HostRecord*, uint32_t, uint32_t, uint32_t number, LanguageEnvironment*) {
  LanguageStore* store = storeOf(currentHost());
  if (store == nullptr) return nullptr;
  // The lock covers the lookup only. The record handed out stays owned by the store, and objects
  // made by sendMethod are found here too, since they share the numbering of the lists.
  std::lock_guard<std::mutex> guard(store->mutex);
  StoreList* list = findList(store, number);
  return list != nullptr ? &list->record : nullptr;
}

// 232/94 (record out, environment, 76)
uint32_t createListService(HostRecord*, uint32_t, uint32_t, LanguageList** recordOut, LanguageEnvironment*,
                           uint32_t type) {
  // Cleared first, so that a refused call leaves the caller with a null record next to the
  // returned 0.
  if (recordOut != nullptr) *recordOut = nullptr;
  LanguageStore* store = storeOf(currentHost());
  if (store == nullptr || type != LANG_LIST_TYPE) return 0;
  std::lock_guard<std::mutex> guard(store->mutex);
  StoreList* list = newList(store, false);
  // The record is optional: without it the list is still made, and the caller reaches it later
  // through the returned number.
  if (recordOut != nullptr) *recordOut = &list->record;
  return list->record.number;
}

// 232/59 (record, 0, environment)
uint32_t clearListService(HostRecord*, uint32_t, uint32_t, LanguageList* record, uint32_t, LanguageEnvironment*) {
  LanguageStore* store = storeOf(currentHost());
  StoreList* list = asStoreList(record);
  if (store == nullptr || list == nullptr) return ZEB_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(store->mutex);
  // Removes the items but keeps the list, its number and its record, so list items elsewhere that
  // refer to this number still resolve.
  clearItems(list);
  return 0;
}

// The common work of the set and append services.
uint32_t put(LanguageList* record, int32_t position, std::unique_ptr<StoreItem> item) {
  LanguageStore* store = storeOf(currentHost());
  StoreList* list = asStoreList(record);
  if (store == nullptr || list == nullptr) return ZEB_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(store->mutex);
  // A list item holds just a number, so the list it names must exist when the item is stored. The
  // check sits under the same lock as the insertion, and it uses findList directly because
  // findListService would lock the mutex a second time.
  if (item->type == LANG_LIST && findList(store, item->value) == nullptr) return ZEB_BAD_ARGUMENT;
  putItem(list, position, std::move(item));
  return 0;
}

// Builds a text item from copies, so the caller's buffers may go away afterwards. Null text is
// accepted with length 0 and gives an empty text; null text with a length, or a text over
// LANG_TEXT_LIMIT, gives a null item, which callers turn into ZEB_BAD_ARGUMENT. Trailing blanks
// are cut from the name but kept in the text.
std::unique_ptr<StoreItem> textItem(const char* text, uint32_t length, const char* name, uint32_t nameLength) {
  if ((text == nullptr && length > 0) || length > LANG_TEXT_LIMIT) return nullptr;
  auto item = std::make_unique<StoreItem>();
  item->type = LANG_TEXT;
  if (length > 0) item->text.assign(text, length);
  item->name = trimmed(name, nameLength);
  return item;
}

// Builds an item of the types that carry no text. Numbers travel in `number`, list numbers and
// handles in `value`, and the caller passes 0 for the one its type does not use.
std::unique_ptr<StoreItem> valueItem(uint32_t type, double number, uint32_t value, const char* name,
                                     uint32_t nameLength) {
  auto item = std::make_unique<StoreItem>();
  item->type = type;
  item->number = number;
  item->value = value;
  item->name = trimmed(name, nameLength);
  return item;
}

// 232/109 (record, position, text, length, 1)
uint32_t appendText(HostRecord*, uint32_t, uint32_t, LanguageList* record, int32_t position, const char* text,
                    uint32_t length, uint32_t) {
  auto item = textItem(text, length, nullptr, 0);
  if (item == nullptr) return ZEB_BAD_ARGUMENT;
  return put(record, position, std::move(item));
}

// 232/76 (record, text, length, -1, name, name length)
uint32_t setNamedText(HostRecord*, uint32_t, uint32_t, LanguageList* record, const char* text, uint32_t length,
                      int32_t position, const char* name, uint32_t nameLength) {
  // Checked here because trimmed would quietly turn a null name into an empty one, and the item
  // would be stored without a name.
  if (name == nullptr && nameLength > 0) return ZEB_BAD_ARGUMENT;
  auto item = textItem(text, length, name, nameLength);
  if (item == nullptr) return ZEB_BAD_ARGUMENT;
  // The usual position of -1 matches no existing item, so putItem appends. A position from 1 up to
  // the item count replaces that item, its old name included.
  return put(record, position, std::move(item));
}

// 232/110 (record, position, number, 1)
uint32_t appendNumber(HostRecord*, uint32_t, uint32_t, LanguageList* record, int32_t position, double value,
                      uint32_t) {
  return put(record, position, valueItem(LANG_NUMBER, value, 0, nullptr, 0));
}

// 232/77 (record, number, -1, name, name length)
uint32_t setNamedNumber(HostRecord*, uint32_t, uint32_t, LanguageList* record, double value, int32_t position,
                        const char* name, uint32_t nameLength) {
  if (name == nullptr && nameLength > 0) return ZEB_BAD_ARGUMENT;
  return put(record, position, valueItem(LANG_NUMBER, value, 0, name, nameLength));
}

// 232/112 (record, position, list number, 1)
uint32_t appendList(HostRecord*, uint32_t, uint32_t, LanguageList* record, int32_t position, uint32_t number,
                    uint32_t) {
  // Stores the number, not the contents: later changes to the inner list are seen by whoever
  // follows the number. put refuses a number that names no list.
  return put(record, position, valueItem(LANG_LIST, 0, number, nullptr, 0));
}

// 232/79 (record, list number, -1, name, name length)
uint32_t setNamedList(HostRecord*, uint32_t, uint32_t, LanguageList* record, uint32_t number, int32_t position,
                      const char* name, uint32_t nameLength) {
  if (name == nullptr && nameLength > 0) return ZEB_BAD_ARGUMENT;
  return put(record, position, valueItem(LANG_LIST, 0, number, name, nameLength));
}

// 232/113 (record, position, value, 1)
uint32_t appendHandle(HostRecord*, uint32_t, uint32_t, LanguageList* record, int32_t position, uint32_t value,
                      uint32_t) {
  // Unlike a list number, the handle is stored as given, with no check that it refers to anything.
  return put(record, position, valueItem(LANG_HANDLE, 0, value, nullptr, 0));
}

// The item a reading service addresses, with the store locked by `guard`.
uint32_t readable(LanguageList* record, int32_t position, std::unique_lock<std::mutex>& guard, StoreItem** out) {
  LanguageStore* store = storeOf(currentHost());
  StoreList* list = asStoreList(record);
  if (store == nullptr || list == nullptr) return ZEB_BAD_ARGUMENT;
  // Moving the lock into the caller's guard keeps it held after this function returns, so the item
  // cannot be replaced or cleared while the caller reads it. It is released when the caller's
  // guard goes out of scope, so a caller must not lock the store again in between.
  guard = std::unique_lock<std::mutex>(store->mutex);
  StoreItem* item = itemAt(list, position);
  // Positions below 1 and past the end get the same status, so a caller can read from 1 upwards
  // until it sees ZEB_END_OF_LIST.
  if (item == nullptr) return ZEB_END_OF_LIST;
  *out = item;
  return 0;
}

// 232/132 (record, position)
uint32_t itemType(HostRecord*, uint32_t, uint32_t, LanguageList* record, int32_t position) {
  std::unique_lock<std::mutex> guard;
  StoreItem* item = nullptr;
  // The return value is the type itself, so there is no room for a status: a bad record and a
  // position outside the list both come back as 0. The guard lives until the return, so the type
  // is read under the lock.
  return readable(record, position, guard, &item) == 0 ? item->type : 0;
}

// 232/95 (record, position, name out, length out)
uint32_t itemName(HostRecord*, uint32_t, uint32_t, LanguageList* record, int32_t position, const char** nameOut,
                  uint32_t* lengthOut) {
  // Both outputs are required. An item without a name is a success with a null name and length 0,
  // which differs from a missing position, where the status is nonzero and the outputs stay
  // untouched.
  if (nameOut == nullptr || lengthOut == nullptr) return ZEB_BAD_ARGUMENT;
  std::unique_lock<std::mutex> guard;
  StoreItem* item = nullptr;
  uint32_t status = readable(record, position, guard, &item);
  if (status != 0) return status;
  *nameOut = item->name.empty() ? nullptr : item->name.c_str();
  *lengthOut = static_cast<uint32_t>(item->name.size());
  return 0;
}

// 232/86 (record, position, number out)
uint32_t itemNumber(HostRecord*, uint32_t, uint32_t, LanguageList* record, int32_t position, double* valueOut) {
  if (valueOut == nullptr) return ZEB_BAD_ARGUMENT;
  std::unique_lock<std::mutex> guard;
  StoreItem* item = nullptr;
  uint32_t status = readable(record, position, guard, &item);
  if (status != 0) return status;
  // No conversion between types: a text that looks like a number is refused, and the output stays
  // untouched. Callers that do not know the type ask itemType first.
  if (item->type != LANG_NUMBER) return ZEB_BAD_ARGUMENT;
  *valueOut = item->number;
  return 0;
}

// 232/85 (record, position, text out)
uint32_t itemText(HostRecord*, uint32_t, uint32_t, LanguageList* record, int32_t position,
                  const LanguageText** textOut) {
  if (textOut == nullptr) return ZEB_BAD_ARGUMENT;
  std::unique_lock<std::mutex> guard;
  StoreItem* item = nullptr;
  uint32_t status = readable(record, position, guard, &item);
  if (status != 0) return status;
  if (item->type != LANG_TEXT) return ZEB_BAD_ARGUMENT;
  // The view lives inside the item and is filled at each read. The caller gets a pointer into the
  // store, not a copy, so it lasts only as long as the item: replacing the item or clearing the
  // list ends it.
  item->view.text = item->text.c_str();
  item->view.length = static_cast<uint16_t>(item->text.size());
  *textOut = &item->view;
  return 0;
}

// 232/88 (record, position, number out)
uint32_t itemListNumber(HostRecord*, uint32_t, uint32_t, LanguageList* record, int32_t position,
                        uint32_t* numberOut) {
  if (numberOut == nullptr) return ZEB_BAD_ARGUMENT;
  std::unique_lock<std::mutex> guard;
  StoreItem* item = nullptr;
  uint32_t status = readable(record, position, guard, &item);
  if (status != 0) return status;
  // Returns the number of the inner list; its record comes from a further call to findListService.
  if (item->type != LANG_LIST) return ZEB_BAD_ARGUMENT;
  *numberOut = item->value;
  return 0;
}

// 232/89 (record, position, value out)
uint32_t itemHandle(HostRecord*, uint32_t, uint32_t, LanguageList* record, int32_t position, uint32_t* valueOut) {
  if (valueOut == nullptr) return ZEB_BAD_ARGUMENT;
  std::unique_lock<std::mutex> guard;
  StoreItem* item = nullptr;
  uint32_t status = readable(record, position, guard, &item);
  if (status != 0) return status;
  if (item->type != LANG_HANDLE) return ZEB_BAD_ARGUMENT;
  *valueOut = item->value;
  return 0;
}

// 232/73 (object, name, length, 1, 1, value out, type out)
uint32_t readVariable(HostRecord*, uint32_t, uint32_t, LanguageList* record, const char* name, uint32_t length,
                      uint32_t, uint32_t, void** valueOut, uint32_t* typeOut) {
  LanguageStore* store = storeOf(currentHost());
  StoreList* object = asStoreList(record);
  if (store == nullptr || object == nullptr || valueOut == nullptr || (name == nullptr && length > 0))
    return ZEB_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(store->mutex);
  // Plain lists and objects share one record type, and this flag tells them apart. Variables exist
  // for objects only.
  if ((object->record.flags & LANG_OBJECT_FLAG) == 0) return ZEB_BAD_ARGUMENT;
  // Looks up without creating, so reading an unknown name leaves the object unchanged and yields
  // ZEB_END_OF_LIST.
  StoreVariable* v = variableOf(object, trimmed(name, length), false);
  if (v == nullptr) return ZEB_END_OF_LIST;
  // The value slot holds a pointer, a double or a text view depending on the type, so a caller
  // that passes no type output must already know which one to expect.
  if (typeOut != nullptr) *typeOut = v->type;
  switch (v->type) {
    case LANG_VARIABLE_POINTER:
      *valueOut = v->pointer;
      break;
    case LANG_VARIABLE_NUMBER:
      // The copy writes a double over the caller's pointer slot, so the two must have the same
      // size; a build where they differ stops here instead of overrunning the slot.
      static_assert(sizeof(void*) == sizeof(double));
      std::memcpy(valueOut, &v->number, sizeof(double));   // the number's eight bytes in the value slot
      break;
    default:
      v->view.text = v->text.c_str();
      // The length is capped at LANG_TEXT_LIMIT to suit the 16-bit field; a longer text stays
      // whole in the store, but the view reports only its first part.
      v->view.length = static_cast<uint16_t>(v->text.size() > LANG_TEXT_LIMIT ? LANG_TEXT_LIMIT : v->text.size());
      *valueOut = &v->view;
      break;
  }
  return 0;
}

// 232/120 (object, value, name, length, 1, 1)
uint32_t setVariable(HostRecord*, uint32_t, uint32_t, LanguageList* record, void* value, const char* name,
                     uint32_t length, uint32_t, uint32_t) {
  LanguageStore* store = storeOf(currentHost());
  StoreList* object = asStoreList(record);
  if (store == nullptr || object == nullptr || name == nullptr || length == 0) return ZEB_BAD_ARGUMENT;
  std::string key = trimmed(name, length);
  // A name made of blanks passes the length test above but is empty once trimmed, so it is refused
  // here, before variableOf could create a variable for it.
  if (key.empty()) return ZEB_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(store->mutex);
  if ((object->record.flags & LANG_OBJECT_FLAG) == 0) return ZEB_BAD_ARGUMENT;
  StoreVariable* v = variableOf(object, key, true);
  // This service stores pointers only. An existing variable of another type becomes a pointer
  // variable, and its old text is dropped. The pointer is kept as given, without taking ownership
  // of what it points to.
  v->type = LANG_VARIABLE_POINTER;
  v->pointer = value;
  v->text.clear();
  return 0;
}

// 233/21 (name, 32, environment, class path, class out, defining class out)
uint32_t loadClass(HostRecord*, uint32_t, uint32_t, const char* name, uint32_t length, LanguageEnvironment*, void*,
                   LanguageClass** classOut, LanguageClass** definingClassOut) {
  ZebHost* host = currentHost();
  LanguageStore* store = storeOf(host);
  if (store == nullptr || name == nullptr || length == 0 || classOut == nullptr) return ZEB_BAD_ARGUMENT;
  *classOut = nullptr;
  if (definingClassOut != nullptr) *definingClassOut = nullptr;
  std::string key = trimmed(name, length);
  int32_t number = 0;
  // The length is checked before the copy into the fixed name field below. The class number is
  // looked up before the store's lock is taken, so the lookup does not run under it.
  if (key.empty() || key.size() > LANG_CLASS_NAME_LENGTH || !classNumberOf(host, key, &number))
    return ZEB_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(store->mutex);
  // Keyed by the upper-case name, so spellings that differ only in case share one record, and
  // loading a class again returns the same pointer. The record keeps the spelling of the first
  // load.
  auto& slot = store->classes[upper(key)];
  if (slot == nullptr) {
    slot = std::make_unique<LanguageClass>();
    // The name field is padded with blanks and not terminated with a zero, so readers must use its
    // full size and trim, as sendMethod does.
    std::memset(slot->name, ' ', sizeof slot->name);
    std::memcpy(slot->name, key.data(), key.size());
  }
  slot->metadataClass = number;   // the tables may have changed since the class was first loaded
  *classOut = slot.get();
  if (definingClassOut != nullptr) *definingClassOut = slot.get();
  return 0;
}

// 233/17 (environment, calling object, class, 0, method, length, arguments, 1, result out, flag out)
uint32_t sendMethod(HostRecord*, uint32_t, uint32_t, LanguageEnvironment*, LanguageList*,
                    LanguageClass* languageClass, uint32_t, const char* method, uint32_t length,
                    const MethodArguments*, uint32_t, double* resultOut, uint8_t* flagOut) {
  ZebHost* host = currentHost();
  LanguageStore* store = storeOf(host);
  if (store == nullptr || languageClass == nullptr || method == nullptr || resultOut == nullptr)
    return ZEB_BAD_ARGUMENT;
  const size_t newLength = std::strlen(LANG_METHOD_NEW);
  // Only the method named by LANG_METHOD_NEW is served. The lengths are compared first, so
  // compareNames reads no more of `method` than the caller declared; the name needs no terminating
  // zero.
  if (length != newLength || compareNames(method, LANG_METHOD_NEW, newLength) != 0) return ZEB_UNSUPPORTED;
  MetadataObject* own = nullptr;
  // The metadata object comes first: if it cannot be made, the call ends before any language
  // object or number exists, and there is nothing to undo.
  uint32_t status = createMetadataObject(host, languageClass->metadataClass, &own);
  if (status != 0) return status;
  std::lock_guard<std::mutex> guard(store->mutex);
  // Created with the object flag, without which readVariable and setVariable would refuse it.
  StoreList* object = newList(store, true);
  object->className = trimmed(languageClass->name, sizeof languageClass->name);
  // Links the two halves in both directions: readVariable finds the metadata object under
  // C_OBJECT, and the metadata object points back to its language record.
  StoreVariable* v = variableOf(object, "C_OBJECT", true);
  v->type = LANG_VARIABLE_POINTER;
  v->pointer = own;
  own->languageObject = &object->record;
  *resultOut = static_cast<double>(object->record.number);
  if (flagOut != nullptr) *flagOut = 1;
  return 0;
}

}  // namespace

// Gives the host's store without passing on ownership. Null means a null host or one whose store
// has not been made, and the services above check for it before they lock.
LanguageStore* storeOf(ZebHost* host) { return host != nullptr ? host->language.get() : nullptr; }

// Links the chain callers walk: context to frame, frame to environment, environment back to the
// store. These are addresses inside the store itself, so it must stay where it was allocated and
// never be copied or moved; only the owning pointer moves to the host, after the links are set.
void createLanguageStore(ZebHost* host) {
  auto store = std::make_shared<LanguageStore>();
  store->host = host;
  store->environment.hostPrivate = store.get();
  store->frame.environment = &store->environment;
  store->context.frame = &store->frame;
  host->language = std::move(store);
}

// Takes no lock itself; the services call it with the store's mutex held. Null means no list or
// object has that number.
StoreList* findList(LanguageStore* store, uint32_t number) {
  auto it = store->lists.find(number);
  return it != store->lists.end() ? it->second.get() : nullptr;
}

// Makes an empty list, or an object when `object` is true, and leaves it in the store's ownership.
// The caller must hold the store's mutex, because the counter and the map change together.
StoreList* newList(LanguageStore* store, bool object) {
  // Numbers are never reused, so a number a caller still holds never names a later list.
  auto list = std::make_unique<StoreList>();
  list->record.number = store->nextNumber++;
  list->record.flags = object ? LANG_OBJECT_FLAG : 0;
  // The way back from the public record to its list; asStoreList depends on it.
  list->record.hostPrivate = list.get();
  StoreList* raw = list.get();
  store->lists.emplace(raw->record.number, std::move(list));
  return raw;
}

// Recovers the list behind a public record in one step, without searching the map or locking. The
// record must therefore be one that newList set up, with its hostPrivate unchanged.
StoreList* asStoreList(LanguageList* record) {
  return record != nullptr ? static_cast<StoreList*>(record->hostPrivate) : nullptr;
}

// Replaces or appends, never leaving a gap. With three items, position 2 replaces the second,
// while -1, 0, 4 and 9 all add a fourth. Takes ownership of the item, and expects the caller to
// hold the lock.
void putItem(StoreList* list, int32_t position, std::unique_ptr<StoreItem> item) {
  if (position >= 1 && static_cast<size_t>(position) <= list->items.size()) {
    list->items[static_cast<size_t>(position) - 1] = std::move(item);
  } else {
    list->items.push_back(std::move(item));
  }
  refreshCount(list);
}

// Destroys the items, which ends the names and text views handed out from them. An object's
// variables are not touched.
void clearItems(StoreList* list) {
  list->items.clear();
  refreshCount(list);
}

// Searches in order, comparing sizes before contents, so names must arrive trimmed: "C_OBJECT "
// with its blank would not match "C_OBJECT". With `create` a missing variable is added under that
// name, and the caller must then set its type and value; without it the result is null. The caller
// holds the lock.
StoreVariable* variableOf(StoreList* object, const std::string& name, bool create) {
  for (auto& v : object->variables) {
    if (v->name.size() == name.size() && compareNames(v->name.data(), name.data(), name.size()) == 0) return v.get();
  }
  if (!create) return nullptr;
  object->variables.push_back(std::make_unique<StoreVariable>());
  object->variables.back()->name = name;
  return object->variables.back().get();
}

// Binds each service to its vector and entry number. The services are local to this source, so one
// that is not installed here cannot be reached by callers, and a changed number must also change
// in the comment above its function.
void installLanguageServices(ServiceTable& table) {
  table.install<232, 96>(&findListService);
  table.install<232, 94>(&createListService);
  table.install<232, 59>(&clearListService);
  table.install<232, 109>(&appendText);
  table.install<232, 76>(&setNamedText);
  table.install<232, 110>(&appendNumber);
  table.install<232, 77>(&setNamedNumber);
  table.install<232, 112>(&appendList);
  table.install<232, 79>(&setNamedList);
  table.install<232, 113>(&appendHandle);
  table.install<232, 132>(&itemType);
  table.install<232, 95>(&itemName);
  table.install<232, 86>(&itemNumber);
  table.install<232, 85>(&itemText);
  table.install<232, 88>(&itemListNumber);
  table.install<232, 89>(&itemHandle);
  table.install<232, 73>(&readVariable);
  table.install<232, 120>(&setVariable);
  table.install<233, 21>(&loadClass);
  table.install<233, 17>(&sendMethod);
}

}  // namespace zebhost

// The entry point through which a caller outside the namespace gets the context, and from it the
// frame and the environment. The context belongs to the host's store, so the caller must not free
// it or use it after the store is gone. Null for a null host or one without a store.
extern "C" LanguageContext* zebLanguageContext(ZebHost* host) {
  zebhost::LanguageStore* store = zebhost::storeOf(host);
  return store != nullptr ? &store->context : nullptr;
}
