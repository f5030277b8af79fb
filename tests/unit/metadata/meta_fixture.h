// Test support of the metadata utilities' tests: a host with the metadata, parser and tracker modules built in,
// the registered EntryTable, and the check that every test leaves the host's memory as it found it.
// Owns MetaFixture and its helpers (lists from and to JSON, XML through entries 1 and 4).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/tracker/tracker_frame.h"
#include "metadata/meta_frame.h"
#include "support/test_host.h"
#include "xml/engine/pxml_frame.h"
#include "zeb/embed.h"
#include "zeb/items.h"
#include "zeb/language.h"
#include "zeb/meta.h"

class MetaFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zebRegisterBuiltinModule(host_.host(), "zebpxml", &pxmlMain), 0u);
    ASSERT_EQ(zebRegisterBuiltinModule(host_.host(), "zebdtdtd", &dtdtdMain), 0u);
    ASSERT_EQ(zebRegisterBuiltinModule(host_.host(), "zebcmutl", &metaMain), 0u);
    ASSERT_NE(host_.load("ZEBCMUTL", &module_), nullptr);
    void (*entry)(void) = nullptr;
    ASSERT_EQ(zebModuleEntry(module_, &entry), 0u);
    ASSERT_EQ(reinterpret_cast<CreateMetaInstanceFn>(entry)(), 0u);
    table_ = static_cast<EntryTable*>(zebRegisteredTable(host_.host(), MODULE_NUMBER));
    ASSERT_NE(table_, nullptr);
    allocator_ = zebHostContext(host_.host())->allocator;
    language_ = zebLanguageContext(host_.host());
    // The list factory and the module's escaping constants are made once and live on: before the baseline.
    ItemList* warm = list("[{\"name\":\"a\",\"type\":\"list\",\"value\":[{\"name\":\"b\",\"type\":\"text\",\"value\":\"&\"},"
                          "{\"name\":\"0TAGVAL\",\"type\":\"text\",\"value\":\"&\"}]}]");
    EXPECT_EQ(write(warm), "<a b=\"&amp;\">&amp;</a>");
    zebDestroyItemList(warm);
    // The first parse loads the tracker service, which stays.
    ItemList* parsed = nullptr;
    EXPECT_EQ(parse("<a/>", 0, &parsed), 0u);
    zebDestroyItemList(parsed);
    baseline_ = host_.memory();
  }

  void TearDown() override {
    ZebMemoryStats now = host_.memory();
    EXPECT_EQ(now.pools, baseline_.pools) << "pools left behind";
    EXPECT_EQ(now.blocks, baseline_.blocks) << "blocks left behind";
    EXPECT_EQ(now.bytes, baseline_.bytes) << "bytes left behind";
    EXPECT_EQ(table_->releaseInstance(), 0u);
  }

  ZebHost* host() const { return host_.host(); }

  // An item list from its JSON form (destroy it with zebDestroyItemList).
  ItemList* list(const std::string& json) {
    ItemList* l = nullptr;
    EXPECT_EQ(zebItemListFromJson(host(), json.data(), json.size(), &l), 0u) << json;
    return l;
  }
  ItemList* emptyList() {
    ItemList* l = nullptr;
    EXPECT_EQ(zebCreateItemList(host(), &l), 0u);
    return l;
  }
  std::string json(ItemList* l) {
    char* text = nullptr;
    size_t length = 0;
    EXPECT_EQ(zebItemListToJson(host(), l, &text, &length), 0u);
    std::string s = text != nullptr ? std::string(text, length) : std::string();
    zebFreeText(text);
    return s;
  }
  uint32_t hostList(const std::string& json) {
    uint32_t number = 0;
    EXPECT_EQ(zebHostListFromJson(host(), json.data(), json.size(), &number), 0u) << json;
    return number;
  }
  std::string hostJson(uint32_t number) {
    char* text = nullptr;
    size_t length = 0;
    EXPECT_EQ(zebHostListToJson(host(), number, &text, &length), 0u);
    std::string s = text != nullptr ? std::string(text, length) : std::string();
    zebFreeText(text);
    return s;
  }

  // Entry 1 into a new list.
  uint32_t parse(const std::string& xml, uint32_t typed, ItemList** out) {
    *out = emptyList();
    return table_->parseXmlToList(xml.data(), static_cast<uint32_t>(xml.size()), *out, typed);
  }
  // Entry 4; the text is released at once. `status` receives the entry's status when given.
  std::string write(ItemList* l, uint32_t options = 0, uint32_t* status = nullptr) {
    char* text = nullptr;
    uint32_t length = 0;
    uint32_t s = table_->writeListAsXml(l, &text, &length, allocator_, options);
    if (status != nullptr) {
      *status = s;
    } else {
      EXPECT_EQ(s, 0u);
    }
    std::string out = text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) allocator_->release(allocator_, text, length, 0);
    return out;
  }

  TestHost host_;
  ZebModule* module_ = nullptr;
  EntryTable* table_ = nullptr;
  MemoryPool* allocator_ = nullptr;
  LanguageContext* language_ = nullptr;
  ZebMemoryStats baseline_{};
};
