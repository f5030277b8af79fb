// Inside libzebhost: the host language's store of numbered lists, objects and classes, shared by its
// services (language.cpp) and its JSON form (json_forms.cpp).
// Owns: LanguageStore and its item records. Callers hold `mutex` while they touch any of it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/kernel_state.h"
#include "zeb/language.h"

namespace zebhost {

struct StoreItem {
  uint32_t type = 0;         // LANG_NUMBER, LANG_TEXT, LANG_LIST, LANG_HANDLE
  std::string name;          // empty: unnamed
  double number = 0;         // LANG_NUMBER
  std::string text;          // LANG_TEXT
  uint32_t value = 0;        // LANG_LIST: the list's number; LANG_HANDLE: the value
  LanguageText view{};       // what 232/85 hands out, refreshed on every call
};

struct StoreVariable {
  std::string name;          // trailing blanks dropped
  uint32_t type = 0;         // LANG_VARIABLE_*
  void* pointer = nullptr;   // LANG_VARIABLE_POINTER
  double number = 0;         // LANG_VARIABLE_NUMBER
  std::string text;          // LANG_VARIABLE_TEXT
  LanguageText view{};
};

struct StoreList {
  LanguageList record{};
  std::vector<std::unique_ptr<StoreItem>> items;
  std::string className;     // objects only
  std::vector<std::unique_ptr<StoreVariable>> variables;   // objects only
};

struct LanguageStore {
  ZebHost* host = nullptr;
  std::mutex mutex;
  std::map<uint32_t, std::unique_ptr<StoreList>> lists;
  uint32_t nextNumber = 1;
  std::map<std::string, std::unique_ptr<LanguageClass>> classes;   // by upper-case name
  LanguageEnvironment environment{};
  LanguageFrame frame{};
  LanguageContext context{};
};

LanguageStore* storeOf(ZebHost* host);

// With the store's mutex held:
StoreList* findList(LanguageStore* store, uint32_t number);
StoreList* newList(LanguageStore* store, bool object);   // never null (std allocation failures abort)
StoreList* asStoreList(LanguageList* record);
// Puts an item at `position` (replacing the item there when 1 <= position <= count, else appending).
void putItem(StoreList* list, int32_t position, std::unique_ptr<StoreItem> item);
void clearItems(StoreList* list);
// Sets a variable (trailing blanks of the name dropped; names compare as 1/44 does).
StoreVariable* variableOf(StoreList* object, const std::string& name, bool create);

}  // namespace zebhost
