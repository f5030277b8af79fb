// The name order (1/44) and the kernel's item lists: positions and the cursor, whole-text delivery, the
// names a module edits in place, replacement with the item's own name, deep destruction of lists that
// hold themselves, and out-of-memory behaviour through the factory's pool.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "unit/host/service_host.h"
#include "zeb/items.h"

namespace {

class Items : public ServiceHost {
 protected:
  void SetUp() override {
    start();
    context = record->hostContext;
    ASSERT_NE(context, nullptr);
  }

  ItemList* newList() {
    TaskContext* task = context->task;
    if (task->listFactory == nullptr) {
      EXPECT_EQ(task->createListFactory(task), 0u);
    }
    ItemList* list = nullptr;
    EXPECT_EQ(task->listFactory->createList(task->listFactory, &list, 0), 0u);
    return list;
  }

  static uint32_t insertText(ItemList* list, const std::string& name, const std::string& text,
                             int32_t position = ITEM_APPEND) {
    ItemDescriptor d{};
    d.name = name.data();
    d.nameLength = static_cast<uint32_t>(name.size());
    d.position = position;
    d.itemType = ITEM_TEXT;
    d.valueLength = static_cast<uint32_t>(text.size());
    d.value.text = text.data();
    return list->ops->insertItem(list, &d);
  }

  // The names in list order, read through the nodes as a module walks them.
  static std::vector<std::string> names(const ItemList* list) {
    std::vector<std::string> out;
    for (const ItemNode* n = list->first; n != nullptr; n = n->next) out.emplace_back(n->name);
    return out;
  }

  HostContext* context = nullptr;
};

TEST_F(Items, NameOrderTable) {
  struct Case {
    const char* a;
    const char* b;
    int want;   // sign
  };
  const Case cases[] = {
      {"ApplicationTree", "AT", -1},         // P before T: letters without regard to case
      {"ColumnTransform", "COMConnection", -1},
      {"COMConnection", "Connection", -1},
      {"comconnection", "COMConnection", 0},
      {"COLUMN NAME", "COLUMNS", -1},        // a blank sorts before letters
      {"NAME_X", "NAMEX", 1},                // "_" after every letter
      {"A1", "AA", -1},                      // digits before letters
      {"\xE9", "z", 1},                      // bytes above 0x7F compare unsigned, unfolded
      {"Zeb", "zEB", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    size_t length = std::max(std::strlen(c.a), std::strlen(c.b));
    int32_t got = (hostCall<1, 44>)(record, c.a, c.b, static_cast<uint32_t>(length));
    EXPECT_EQ((got > 0) - (got < 0), c.want);
    int32_t back = (hostCall<1, 44>)(record, c.b, c.a, static_cast<uint32_t>(length));
    EXPECT_EQ((back > 0) - (back < 0), -c.want);
  }
  EXPECT_EQ((hostCall<1, 44>)(record, "abc", "abd", 2u), 0);   // only the given length counts
  EXPECT_EQ((hostCall<1, 44>)(record, "x", "y", 0u), 0);
}

TEST_F(Items, PositionsAndCursor) {
  ItemList* list = newList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->cursor, nullptr);
  ASSERT_EQ(insertText(list, "b", "2"), 0u);
  EXPECT_EQ(list->cursor, list->first);   // the first item of an empty list becomes the cursor item
  EXPECT_EQ(list->cursorIndex, -1);
  ASSERT_EQ(insertText(list, "d", "4"), 0u);
  ASSERT_EQ(insertText(list, "a", "1", 1), 0u);   // in front: the cursor item moved to position 2
  EXPECT_EQ(list->cursorIndex, -2);
  EXPECT_STREQ(list->cursor->name, "b");
  ASSERT_EQ(insertText(list, "c", "3", 3), 0u);
  ASSERT_EQ(insertText(list, "e", "5", 5), 0u);   // count + 1 appends
  EXPECT_EQ(insertText(list, "x", "x", 7), ZEB_BAD_ARGUMENT);
  EXPECT_EQ(insertText(list, "x", "x", -2), ZEB_BAD_ARGUMENT);
  ASSERT_EQ(insertText(list, "b0", "", ITEM_CURSOR), 0u);   // takes the cursor's place and becomes it
  EXPECT_EQ(names(list), (std::vector<std::string>{"a", "b0", "b", "c", "d", "e"}));
  EXPECT_EQ(list->count, 6u);
  EXPECT_STREQ(list->cursor->name, "b0");

  // Reading by position, the cursor item, and past the end.
  char value[16];
  ItemDescriptor d{};
  d.position = 4;
  d.valueLength = sizeof value;
  d.value.pointer = value;
  ASSERT_EQ(list->ops->getItem(list, &d), 0u);
  EXPECT_EQ(std::string(d.value.text, d.valueLength), "3");
  EXPECT_EQ(d.nameLength, 1u);   // no name buffer: the name's length
  d = ItemDescriptor{};
  d.position = ITEM_CURSOR;
  ASSERT_EQ(list->ops->getItem(list, &d), 0u);
  EXPECT_EQ(d.valueLength, 0u);
  d = ItemDescriptor{};
  d.position = 7;
  EXPECT_EQ(list->ops->getItem(list, &d), ZEB_END_OF_LIST);
  EXPECT_EQ(list->ops->destroyList(list, DESTROY_DEEP), 0u);
}

TEST_F(Items, ValuesComeBackAsInserted) {
  ItemList* list = newList();
  ItemList* nested = newList();
  struct Case {
    uint32_t type;
    uint32_t length;
    ItemValue value;
  };
  std::vector<Case> cases(5);
  cases[0] = {ITEM_NUMBER, 8, {}};
  cases[0].value.number = -12.5;
  cases[1] = {ITEM_NUMBER, 0, {}};   // copied from the host language: length 0
  cases[1].value.number = hostMissingValue();
  cases[2] = {ITEM_INTEGER, 4, {}};
  cases[2].value.integer = ITEM_MISSING_INTEGER;
  cases[3] = {ITEM_HANDLE, 4, {}};
  cases[3].value.handle = 0xFFFFFFFFu;
  cases[4] = {ITEM_LIST, 0, {}};
  cases[4].value.list = nested;
  for (const Case& c : cases) {
    ItemDescriptor d{};
    d.position = ITEM_APPEND;
    d.itemType = c.type;
    d.valueLength = c.length;
    d.value = c.value;
    ASSERT_EQ(list->ops->insertItem(list, &d), 0u);
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    char buffer[1024];
    ItemDescriptor d{};
    d.position = static_cast<int32_t>(i + 1);
    d.valueLength = sizeof buffer;
    d.value.pointer = buffer;
    ASSERT_EQ(list->ops->getItem(list, &d), 0u);
    EXPECT_EQ(d.itemType, cases[i].type);
    EXPECT_EQ(d.valueLength, cases[i].length);
    EXPECT_EQ(std::memcmp(d.value.bytes, cases[i].value.bytes, 8), 0);   // all eight bytes
  }
  EXPECT_TRUE(isHostMissing(context->missingValue));
  EXPECT_FALSE(isHostMissing(std::nan("")));
  ItemDescriptor bad{};
  bad.position = ITEM_APPEND;
  bad.itemType = 5;
  EXPECT_EQ(list->ops->insertItem(list, &bad), ZEB_BAD_ARGUMENT);
  EXPECT_EQ(list->ops->destroyList(list, DESTROY_DEEP), 0u);   // the nested list goes too
}

TEST_F(Items, TextLongerThanTheBufferIsDeliveredWhole) {
  ItemList* list = newList();
  const std::string longText(5000, 'x');
  ASSERT_EQ(insertText(list, "long", longText + "end"), 0u);
  ASSERT_EQ(insertText(list, "short", "fits"), 0u);
  char buffer[1024];
  std::memset(buffer, '#', sizeof buffer);
  char name[3];
  std::memset(name, ' ', sizeof name);
  ItemDescriptor d{};
  d.nameBuffer = name;
  d.nameLength = sizeof name;
  d.position = 1;
  d.valueLength = sizeof buffer;
  d.value.pointer = buffer;
  ASSERT_EQ(list->ops->getItem(list, &d), 0u);
  EXPECT_EQ(d.valueLength, 5003u);
  EXPECT_EQ(std::string(d.value.text, d.valueLength), longText + "end");
  EXPECT_EQ(buffer[0], '#');                      // nothing cut into the caller's buffer
  EXPECT_EQ(d.nameLength, 3u);                    // the name is cut to its buffer, without a NUL
  EXPECT_EQ(std::string(name, 3), "lon");

  d = ItemDescriptor{};
  d.position = 2;
  d.valueLength = sizeof buffer;
  d.value.pointer = buffer;
  ASSERT_EQ(list->ops->getItem(list, &d), 0u);
  EXPECT_EQ(d.value.text, buffer);
  EXPECT_STREQ(buffer, "fits");                   // copied, with a NUL when there is room

  d = ItemDescriptor{};                           // type and length only
  d.position = 1;
  ASSERT_EQ(list->ops->getItem(list, &d), 0u);
  EXPECT_EQ(d.itemType, ITEM_TEXT);
  EXPECT_EQ(d.valueLength, 5003u);
  EXPECT_EQ(list->ops->destroyList(list, DESTROY_SHALLOW), 0u);
}

TEST_F(Items, ReplaceWithTheItemsOwnNameAndEditedNames) {
  ItemList* list = newList();
  ASSERT_EQ(insertText(list, "COLUMN NAME", "v"), 0u);
  // A module edits the name in place (blanks to low lines) ...
  for (char* p = list->first->name; *p != '\0'; ++p) {
    if (*p == ' ') *p = '_';
  }
  // ... and replaces the item naming it from the node itself.
  ItemList* nested = newList();
  ItemDescriptor d{};
  d.name = list->first->name;
  d.nameLength = list->first->nameLength;
  d.position = ITEM_CURSOR;
  d.itemType = ITEM_LIST;
  d.value.list = nested;
  ASSERT_EQ(list->ops->replaceItem(list, &d), 0u);
  EXPECT_STREQ(list->first->name, "COLUMN_NAME");
  EXPECT_EQ(list->first->itemType, ITEM_LIST);
  d.position = 2;
  EXPECT_EQ(list->ops->replaceItem(list, &d), ZEB_END_OF_LIST);
  EXPECT_EQ(list->ops->destroyList(list, DESTROY_DEEP), 0u);
}

TEST_F(Items, DeepDestructionOfSelfHoldingAndSharedLists) {
  ZebMemoryStats before{};
  ItemList* warm = newList();   // the factory's pool exists before the count is taken
  warm->ops->destroyList(warm, DESTROY_SHALLOW);
  zebMemoryStats(host, &before);
  ItemList* top = newList();
  ItemList* shared = newList();
  for (ItemList* value : {top, shared, shared}) {   // top holds itself and shared twice
    ItemDescriptor d{};
    d.position = ITEM_APPEND;
    d.itemType = ITEM_LIST;
    d.value.list = value;
    ASSERT_EQ(top->ops->insertItem(top, &d), 0u);
  }
  ItemDescriptor back{};
  back.position = ITEM_APPEND;
  back.itemType = ITEM_LIST;
  back.value.list = top;   // and shared holds top
  ASSERT_EQ(shared->ops->insertItem(shared, &back), 0u);
  ASSERT_EQ(top->ops->destroyList(top, DESTROY_DEEP), 0u);
  ZebMemoryStats after{};
  zebMemoryStats(host, &after);
  EXPECT_EQ(after.blocks, before.blocks);
  EXPECT_EQ(after.bytes, before.bytes);
}

TEST_F(Items, OutOfMemoryLeavesTheListAsItWas) {
  ItemList* list = newList();
  ASSERT_EQ(insertText(list, "keep", "k"), 0u);
  ZebMemoryStats before{};
  zebMemoryStats(host, &before);
  // Three allocations per text item (node, name, text): each one failing leaves nothing behind.
  for (uint64_t k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    zebFailAllocation(host, k);
    EXPECT_EQ(insertText(list, "name", "text"), ZEB_NO_MEMORY);
    zebFailAllocation(host, 0);
    ZebMemoryStats now{};
    zebMemoryStats(host, &now);
    EXPECT_EQ(now.blocks, before.blocks);
    EXPECT_EQ(list->count, 1u);
    EXPECT_EQ(names(list), std::vector<std::string>{"keep"});
  }
  zebFailAllocation(host, 4);
  EXPECT_EQ(insertText(list, "name", "text"), 0u);
  zebFailAllocation(host, 0);
  ItemDescriptor d{};
  d.name = "r";
  d.nameLength = 1;
  d.position = 1;
  d.itemType = ITEM_TEXT;
  d.value.text = "new";
  d.valueLength = 3;
  zebFailAllocation(host, 2);   // the text copy of a replacement fails: the old item stays
  EXPECT_EQ(list->ops->replaceItem(list, &d), ZEB_NO_MEMORY);
  zebFailAllocation(host, 0);
  EXPECT_STREQ(list->first->name, "keep");
  EXPECT_STREQ(list->first->value.text, "k");
  EXPECT_EQ(list->ops->destroyList(list, DESTROY_DEEP), 0u);
}

TEST_F(Items, TheTaskMakesItsFactoryOnce) {
  TaskContext* task = context->task;
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->listFactory, nullptr);
  ASSERT_EQ(task->createListFactory(task), 0u);
  ListFactory* factory = task->listFactory;
  ASSERT_NE(factory, nullptr);
  ASSERT_EQ(task->createListFactory(task), 0u);
  EXPECT_EQ(task->listFactory, factory);
  EXPECT_EQ(context->allocator, record->defaultPool);
  EXPECT_EQ(zebHostContext(host), context);
}

}  // namespace
