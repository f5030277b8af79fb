// The host language's store (vector 232), classes and "_NEW_" (vector 233), and the JSON forms of
// host-language lists and item lists: round trips of every form, lists that hold themselves, refusals.
#include <cstring>
#include <string>

#include "unit/host/service_host.h"
#include "zeb/items.h"
#include "zeb/language.h"

namespace {

// Builds lists and objects through the numbered services, reads them back the same way, and
// compares their JSON dumps with exact text. A host list is known both by a number, which is what
// one list stores to hold another, and by a pointer, which most services take; service 232/96
// turns the first into the second. Objects come from the same store as lists, so the same lookup
// finds them. SetUp must run before the helpers, because they work on the host it starts. Item
// lists are a separate kind: they are passed by pointer and destroyed by the caller.
class Language : public ServiceHost {
 protected:
  void SetUp() override {
    start();
    environment = zebLanguageContext(host)->frame->environment;
  }

  // The converter allocates the text and the caller frees it, so the bytes are copied by length
  // before zebFreeText. A null text becomes an empty string, so a failed dump shows up as a
  // mismatch and not as a crash.
  std::string hostJson(uint32_t number) {
    char* text = nullptr;
    size_t length = 0;
    EXPECT_EQ(zebHostListToJson(host, number, &text, &length), 0u);
    std::string out = text != nullptr ? std::string(text, length) : std::string();
    zebFreeText(text);
    return out;
  }

  // The number starts at 0 and a refused text leaves 0 there, which is why callers test the result
  // against 0 before using it.
  uint32_t fromJson(const std::string& json) {
    uint32_t number = 0;
    EXPECT_EQ(zebHostListFromJson(host, json.data(), json.size(), &number), 0u) << json;
    return number;
  }

  // Same ownership as hostJson: the text belongs to the caller and is freed here, while the list
  // itself stays the caller's to destroy.
  std::string itemJson(ItemList* list) {
    char* text = nullptr;
    size_t length = 0;
    EXPECT_EQ(zebItemListToJson(host, list, &text, &length), 0u);
    std::string out = text != nullptr ? std::string(text, length) : std::string();
    zebFreeText(text);
    return out;
  }

  // Borrowed from the current frame of the host's language context, and so tied to the host that
  // SetUp started.
  LanguageEnvironment* environment = nullptr;
};

TEST_F(Language, ListServices) {
  LanguageList* list = nullptr;
  // One call gives both handles: the number as the answer and the pointer through the second
  // argument.
  uint32_t number = (hostCall<232, 94>)(record, &list, environment, LANG_LIST_TYPE);
  ASSERT_NE(number, 0u);
  ASSERT_EQ((hostCall<232, 96>)(record, number, environment), list);
  EXPECT_EQ((hostCall<232, 96>)(record, number + 1000, environment), nullptr);
  LanguageList* nested = nullptr;
  uint32_t nestedNumber = (hostCall<232, 94>)(record, &nested, environment, LANG_LIST_TYPE);

  // Items are appended here with their names; positions count from 1, so this text becomes item 1.
  ASSERT_EQ((hostCall<232, 76>)(record, list, "AGE", 3u, LANG_APPEND, "NAME", 4u), 0u);
  ASSERT_EQ((hostCall<232, 77>)(record, list, 8.0, LANG_APPEND, "LENGTH", 6u), 0u);
  ASSERT_EQ((hostCall<232, 77>)(record, list, 9.0, LANG_APPEND, "LENGTH", 6u), 0u);   // names repeat
  // Three items exist, so position 4 is one past the end. The item gets no name, which the null
  // name read further down depends on.
  ASSERT_EQ((hostCall<232, 109>)(record, list, 4, "x", 1u, 1u), 0u);   // position past the end appends
  ASSERT_EQ((hostCall<232, 112>)(record, list, 5, nestedNumber, 1u), 0u);
  // A pointer item is kept as a plain 32-bit word and is not looked up, unlike the list number in
  // the line before.
  ASSERT_EQ((hostCall<232, 113>)(record, list, 6, 0xDEADBEEFu, 1u), 0u);
  ASSERT_EQ((hostCall<232, 79>)(record, list, number, LANG_APPEND, "SELF  ", 6u), 0u);   // a list holds itself
  EXPECT_EQ(list->itemCount, 7);
  EXPECT_EQ((hostCall<232, 112>)(record, list, 8, 999999u, 1u), ZEB_BAD_ARGUMENT);     // no such list
  // One character over the limit, the smallest length that must be refused.
  std::string tooLong(LANG_TEXT_LIMIT + 1, 'x');
  EXPECT_EQ((hostCall<232, 109>)(record, list, 8, tooLong.data(), static_cast<uint32_t>(tooLong.size()), 1u),
            ZEB_BAD_ARGUMENT);

  // One type letter per position: C for a text, N for a number, L for a list and P for a pointer
  // word. Position 5 is letters[4], 'L', the nested list; position 8 is past the end and answers
  // 0.
  const char letters[] = "CNNCLPL";
  for (int32_t p = 1; p <= 7; ++p) EXPECT_EQ((hostCall<232, 132>)(record, list, p), static_cast<uint32_t>(letters[p - 1]));
  EXPECT_EQ((hostCall<232, 132>)(record, list, 8), 0u);
  const char* name = nullptr;
  uint32_t length = 99;
  ASSERT_EQ((hostCall<232, 95>)(record, list, 7, &name, &length), 0u);
  EXPECT_STREQ(name, "SELF");   // trailing blanks dropped, NUL-terminated
  // The name still points to "SELF" from the call before, so the null and the zero length must be
  // written by this call.
  ASSERT_EQ((hostCall<232, 95>)(record, list, 4, &name, &length), 0u);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(length, 0u);
  const LanguageText* text = nullptr;
  ASSERT_EQ((hostCall<232, 85>)(record, list, 1, &text), 0u);
  EXPECT_EQ(std::string(text->text, text->length), "AGE");
  double value = 0;
  ASSERT_EQ((hostCall<232, 86>)(record, list, 3, &value), 0u);
  EXPECT_EQ(value, 9.0);
  EXPECT_EQ((hostCall<232, 86>)(record, list, 1, &value), ZEB_BAD_ARGUMENT);   // a text, not a number
  uint32_t word = 0;
  // Reading a list item gives the number of the list, not its pointer, so the self-reference reads
  // back as the list's own number.
  ASSERT_EQ((hostCall<232, 88>)(record, list, 7, &word), 0u);
  EXPECT_EQ(word, number);
  ASSERT_EQ((hostCall<232, 89>)(record, list, 6, &word), 0u);
  EXPECT_EQ(word, 0xDEADBEEFu);
  // A position past the end has its own status, apart from the ZEB_BAD_ARGUMENT given for an item
  // of another type.
  EXPECT_EQ((hostCall<232, 89>)(record, list, 9, &word), ZEB_END_OF_LIST);

  // Replacing takes the whole item: position 2 was the number 8 named LENGTH and is now an unnamed
  // text, as the dump below shows. The count staying at 7 also proves that the two refused inserts
  // added nothing.
  ASSERT_EQ((hostCall<232, 109>)(record, list, 2, "replaced", 8u, 1u), 0u);   // an existing position is replaced
  EXPECT_EQ((hostCall<232, 132>)(record, list, 2), static_cast<uint32_t>('C'));
  EXPECT_EQ(list->itemCount, 7);

  // The dump ends the self-reference with a cycle marker.
  EXPECT_EQ(hostJson(number),
            "[{\"name\":\"NAME\",\"C\":\"AGE\"},{\"C\":\"replaced\"},{\"name\":\"LENGTH\",\"N\":9},{\"C\":\"x\"},"
            "{\"L\":[]},{\"P\":3735928559},{\"name\":\"SELF\",\"L\":{\"cycle\":1}}]");
  // This empties the list but keeps it alive: its number still dumps, now as "[]". Item 7, the
  // list's reference to itself, goes with the others.
  ASSERT_EQ((hostCall<232, 59>)(record, list, 0u, environment), 0u);
  EXPECT_EQ(list->itemCount, 0);
  EXPECT_EQ(hostJson(number), "[]");
}

TEST_F(Language, HostListJsonRoundTrips) {
  // Each text must already be in the exact spelling the writer uses, since the comparison is by
  // character. A cycle number counts enclosing lists outwards from 1, the list that holds the
  // item: inside B's list, 1 would be that list, 2 is A's list and 3 is the outermost one.
  const std::string cases[] = {
      // the forms as DESIGN.md gives them, written back exactly as read
      "[{\"name\":\"NAME\",\"C\":\"AGE\"},{\"name\":\"LENGTH\",\"N\":8},{\"L\":[{\"C\":\"x\"}]}]",
      "[{\"N\":null},{\"N\":-0.1},{\"N\":1e+300},{\"N\":\"NaN\"},{\"N\":\"-Infinity\"},{\"P\":0},{\"P\":4294967295}]",
      "[{\"name\":\"TABLES\",\"L\":[{\"L\":[]},{\"L\":[{\"L\":[{\"name\":\"T\",\"C\":\"\\\"q\\\\\\n\"}]}]}]}]",
      "[{\"name\":\"A\",\"L\":[{\"name\":\"B\",\"L\":[{\"L\":{\"cycle\":2}},{\"L\":{\"cycle\":3}}]}]}]",
      "[{\"name\":\"OBJ\",\"O\":{\"class\":\"WTable\",\"variables\":{\"C_OBJECT\":{\"object\":12},\"N\":1.5,"
      "\"DESC\":\"d\"}}}]",
      "[{\"C\":\"caf\xC3\xA9\"}]",   // UTF-8 in JSON, Windows-1252 in the list
      "[]",
  };
  for (const std::string& json : cases) {
    SCOPED_TRACE(json);
    uint32_t number = fromJson(json);
    ASSERT_NE(number, 0u);
    EXPECT_EQ(hostJson(number), json);
  }
  // The missing value arrives as the host's own bits; the cycle as the list itself.
  uint32_t number = fromJson("[{\"N\":null},{\"L\":{\"cycle\":1}},{\"C\":\"caf\xC3\xA9\"}]");
  LanguageList* list = (hostCall<232, 96>)(record, number, environment);
  double value = 0;
  ASSERT_EQ((hostCall<232, 86>)(record, list, 1, &value), 0u);
  EXPECT_TRUE(isHostMissing(value));
  uint32_t self = 0;
  ASSERT_EQ((hostCall<232, 88>)(record, list, 2, &self), 0u);
  EXPECT_EQ(self, number);
  const LanguageText* text = nullptr;
  ASSERT_EQ((hostCall<232, 85>)(record, list, 3, &text), 0u);
  // The two UTF-8 bytes C3 A9 have become the single byte E9, so the text is four bytes long.
  EXPECT_EQ(std::string(text->text, text->length), "caf\xE9");
}

TEST_F(Language, JsonRefusalsLeaveNothingBehind) {
  // Each text breaks one rule, among them: the top must be an array, an item needs exactly one
  // value, and a name must be a text. A cycle must name a list that is open: at the top only 1
  // exists, so 2 is refused, and 0 names nothing. In the last text the euro sign before the emoji
  // does have a Windows-1252 byte, so only the emoji causes the refusal.
  const char* bad[] = {
      "{}", "[1]", "[{}]", "[{\"C\":\"a\",\"N\":1}]", "[{\"X\":1}]", "[{\"N\":\"one\"}]", "[{\"P\":-2147483649}]",
      "[{\"L\":{\"cycle\":2}}]", "[{\"L\":[{\"L\":{\"cycle\":0}}]}]", "[{\"name\":5,\"C\":\"\"}]", "[{\"C\":\"a\"}",
      "[{\"C\":\"\xE2\x82\xAC\xF0\x9F\x98\x80\"}]",   // the emoji has no Windows-1252 form
  };
  // Marks where the list numbers stood before the refusals, as the lower end of the range searched
  // afterwards.
  uint32_t probe = fromJson("[]");
  for (const char* json : bad) {
    SCOPED_TRACE(json);
    // A value other than 0 shows that a refused call writes the 0 itself.
    uint32_t number = 77;
    EXPECT_NE(zebHostListFromJson(host, json, std::strlen(json), &number), 0u);
    EXPECT_EQ(number, 0u);
  }
  // Every list a refused text had begun is gone again: the next list follows the probe's without a gap
  // of live lists between them.
  uint32_t after = fromJson("[]");
  // If the new number is probe + 1 there is nothing between and the loop does not run; otherwise
  // each number in the gap must name no list.
  for (uint32_t n = probe + 1; n < after; ++n) EXPECT_EQ((hostCall<232, 96>)(record, n, environment), nullptr) << n;
  char message[256];
  const char* text = "[{\"X\":1}]";
  uint32_t number = 0;
  uint32_t status = zebHostListFromJson(host, text, std::strlen(text), &number);
  zebStatusMessage(host, status, message, sizeof message);
  EXPECT_NE(std::string(message).find("unknown member"), std::string::npos) << message;
}

TEST_F(Language, ClassesAndNewObjects) {
  const char* names[] = {"Root", "WTable"};
  // The index in this second table is the class number with its sign turned: "Special" at index 1
  // is class -1, while "WTable" at index 1 of the first table is class 1.
  const char* negative[] = {"", "Special"};
  ASSERT_EQ(zebSetClassNames(host, names, 2, negative, 2), 0u);
  TaskContext* task = record->hostContext->task;
  ASSERT_EQ(task->classNameCount, 2u);
  EXPECT_STREQ(task->classNames[1], "WTable");
  EXPECT_STREQ(task->negativeClassNames[1], "Special");

  char padded[32];
  std::memset(padded, ' ', sizeof padded);
  // Lower case and filled with blanks to 32 characters, yet it must match "WTable": the lookup
  // ignores case and trailing blanks.
  std::memcpy(padded, "wtable", 6);
  LanguageClass* cls = nullptr;
  LanguageClass* defining = nullptr;
  ASSERT_EQ((hostCall<233, 21>)(record, padded, 32u, environment, environment->classPath, &cls, &defining), 0u);
  EXPECT_EQ(cls, defining);
  EXPECT_EQ(cls->metadataClass, 1);
  // Seven letters fully cover the six of "wtable", so the rest of the buffer is still blanks.
  std::memcpy(padded, "Nothing", 7);
  EXPECT_EQ((hostCall<233, 21>)(record, padded, 32u, environment, nullptr, &cls, &defining), ZEB_BAD_ARGUMENT);
  ASSERT_EQ((hostCall<233, 21>)(record, "Special", 7u, environment, nullptr, &cls, &defining), 0u);
  EXPECT_EQ(cls->metadataClass, -1);

  uint8_t block[96] = {};
  MethodArguments arguments{3, 0, 0, block};
  // The new object's number comes back as a double, which holds any 32-bit number exactly, so the
  // casts below lose nothing.
  double result = 0;
  uint8_t flag = 0;
  ASSERT_EQ((hostCall<233, 17>)(record, environment, nullptr, cls, 0u, "_NEW_", 5u, &arguments, 1u, &result, &flag), 0u);
  EXPECT_EQ(flag, 1);
  LanguageList* object = (hostCall<232, 96>)(record, static_cast<uint32_t>(result), environment);
  ASSERT_NE(object, nullptr);
  EXPECT_NE(object->flags & LANG_OBJECT_FLAG, 0u);
  EXPECT_EQ(object->number, static_cast<uint32_t>(result));
  void* value = nullptr;
  uint32_t type = 0;
  // The object keeps its metadata object in the variable C_OBJECT as a raw pointer, and the
  // metadata object points back to the list. Both directions must agree.
  ASSERT_EQ((hostCall<232, 73>)(record, object, "C_OBJECT", 8u, 1u, 1u, &value, &type), 0u);
  EXPECT_EQ(type, static_cast<uint32_t>(LANG_VARIABLE_POINTER));
  auto* own = static_cast<MetadataObject*>(value);
  EXPECT_EQ(own->classNumber, -1);
  EXPECT_EQ(own->languageObject, object);

  // What wrapping a given metadata object does: drop the class's own, put ours in its place.
  MetadataObject* mine = nullptr;
  ASSERT_EQ(zebCreateMetadataObject(host, 1, &mine), 0u);
  // The link back is cut before the release. From the release until service 120 below stores the
  // new pointer, C_OBJECT still holds the old one, so nothing may read it in between.
  own->languageObject = nullptr;
  // Taken out first, so that the second call below need not read the function pointer through an
  // object already released.
  auto release = own->ops->release;
  EXPECT_EQ(release(own), 0u);
  EXPECT_EQ(release(own), ZEB_BAD_ARGUMENT);   // a second release is refused, not a double free
  ASSERT_EQ((hostCall<232, 120>)(record, object, mine, "C_OBJECT", 8u, 1u, 1u), 0u);
  mine->languageObject = object;
  ASSERT_EQ((hostCall<232, 73>)(record, object, "c_object", 8u, 1u, 1u, &value, &type), 0u);
  EXPECT_EQ(value, mine);
  // A variable that does not exist answers ZEB_END_OF_LIST, so callers can tell it from a wrong
  // argument.
  EXPECT_EQ((hostCall<232, 73>)(record, object, "OTHER   ", 8u, 1u, 1u, &value, &type), ZEB_END_OF_LIST);
  EXPECT_EQ((hostCall<233, 17>)(record, environment, nullptr, cls, 0u, "_TERM_", 6u, &arguments, 1u, &result, &flag),
            ZEB_UNSUPPORTED);

  // An object inside a list dumps as "O" with its class and variables.
  LanguageList* list = nullptr;
  uint32_t number = (hostCall<232, 94>)(record, &list, environment, LANG_LIST_TYPE);
  // An object goes in by its number through the same service as a plain list; the dump tells the
  // two apart.
  ASSERT_EQ((hostCall<232, 112>)(record, list, 1, object->number, 1u), 0u);
  EXPECT_EQ(hostJson(number), "[{\"O\":{\"class\":\"Special\",\"variables\":{\"C_OBJECT\":{\"object\":1}}}}]");
}

TEST_F(Language, ItemListJsonRoundTrips) {
  // The integer and the handle sit at the ends of their ranges, -2147483648 and 4294967295. In the
  // last text "up" lies in the list of "in", so its cycle 2 is the outermost list, the same one
  // that "self" names with 1.
  const std::string cases[] = {
      "[{\"name\":\"a\",\"type\":\"list\",\"value\":[{\"name\":\"x\",\"type\":\"text\",\"value\":\"1\"},"
      "{\"name\":\"b\",\"type\":\"list\",\"value\":[]},{\"name\":\"0TAGVAL\",\"type\":\"text\",\"value\":\"t\"}]}]",
      "[{\"name\":\"n\",\"type\":\"number\",\"value\":8.5},{\"name\":\"m\",\"type\":\"number\",\"value\":null},"
      "{\"name\":\"i\",\"type\":\"integer\",\"value\":-2147483648},{\"name\":\"l\",\"type\":\"long\",\"value\":12},"
      "{\"name\":\"h\",\"type\":\"handle\",\"value\":4294967295},{\"name\":\"o\",\"type\":\"object\",\"value\":{\"object\":7}},"
      "{\"name\":\"\",\"type\":\"object\",\"value\":null}]",
      "[{\"name\":\"self\",\"type\":\"list\",\"value\":{\"cycle\":1}},{\"name\":\"in\",\"type\":\"list\",\"value\":"
      "[{\"name\":\"up\",\"type\":\"list\",\"value\":{\"cycle\":2}}]}]",
  };
  for (const std::string& json : cases) {
    SCOPED_TRACE(json);
    ItemList* list = nullptr;
    ASSERT_EQ(zebItemListFromJson(host, json.data(), json.size(), &list), 0u);
    EXPECT_EQ(itemJson(list), json);
    EXPECT_EQ(zebDestroyItemList(list), 0u);   // self-holding lists are freed once
  }
  const std::string longText(3000, 'y');
  std::string json = "[{\"name\":\"t\",\"type\":\"text\",\"value\":\"" + longText + "\"}]";
  ItemList* list = nullptr;
  ASSERT_EQ(zebItemListFromJson(host, json.data(), json.size(), &list), 0u);
  EXPECT_EQ(list->first->valueLength, 3000u);
  EXPECT_EQ(itemJson(list), json);
  EXPECT_EQ(zebDestroyItemList(list), 0u);

  // Taken after the earlier lists are destroyed, so an equal block count at the end means the
  // refused texts kept no memory. The third text matters most: its inner list is already begun
  // when 1.5 is refused as an integer.
  ZebMemoryStats before{};
  zebMemoryStats(host, &before);
  for (const char* bad : {"[{\"type\":\"text\"}]", "[{\"name\":\"a\",\"type\":\"real\",\"value\":1}]",
                          "[{\"type\":\"list\",\"value\":[{\"type\":\"integer\",\"value\":1.5}]}]",
                          "[{\"type\":\"integer\",\"value\":2147483648}]"}) {
    SCOPED_TRACE(bad);
    // A pointer that is not null shows that the refusal itself clears it.
    list = reinterpret_cast<ItemList*>(1);
    EXPECT_EQ(zebItemListFromJson(host, bad, std::strlen(bad), &list), ZEB_BAD_ARGUMENT);
    EXPECT_EQ(list, nullptr);
  }
  ZebMemoryStats after{};
  zebMemoryStats(host, &after);
  EXPECT_EQ(after.blocks, before.blocks);
}

TEST_F(Language, DeepListsNeitherRecurseNorLoop) {
  // 200 000 levels: both directions keep their own stacks.
  const size_t depth = 200000;
  std::string json;
  for (size_t i = 0; i < depth; ++i) json += "[{\"L\":";
  json += "[]";
  for (size_t i = 0; i < depth; ++i) json += "}]";
  uint32_t number = fromJson(json);
  ASSERT_NE(number, 0u);
  EXPECT_EQ(hostJson(number), json);
}

}  // namespace
