// storeListInHostList (entry 2) with the normalisation and the copies to and from host-language lists; the
// round trip XML -> list -> host-language list -> XML; sortNames, openTempFile and deleteList.
#include <cstring>

#include "metadata/catalogue.h"
#include "metadata/host_lists.h"
#include "metadata/normalise.h"
#include "metadata/sort_temp.h"
#include "unit/metadata/meta_fixture.h"
#include "zeb/host.h"

// Moves trees of items into numbered host-language lists and back, and compares the JSON or XML
// form of the result with a literal. A tree comes from XML, from JSON or from items inserted by
// hand, and the test destroys it after use, because the fixture compares pools, blocks and bytes
// with a baseline after each test. storeXml is a free function and cannot reach the fixture's
// protected helpers, so HostListsF forwards two of them publicly. The tests of sorting, the
// scratch file and deletion need no such access and use the plain fixture.
class HostListsF;
namespace {
using HostLists = MetaFixture;
// A number of 0 asks for a new list and is replaced by that list's number; a number from an
// earlier call is stored into again. With a null status the store has to succeed; otherwise the
// caller receives the status, and a failure gives an empty string.
std::string storeXml(HostListsF& f, EntryTable* table, LanguageContext* language, const std::string& xml,
                     uint32_t* numberInOut, uint32_t* status = nullptr);
}  // namespace

// The fixture's helpers for storeXml.
class HostListsF : public MetaFixture {
 public:
  // Parses with typed 0, so attribute values reach the store as texts and the numbers in the
  // expected JSON come from the store's own treatment of the names.
  uint32_t parse_(const std::string& xml, ItemList** out) { return parse(xml, 0, out); }
  std::string hostJson_(uint32_t n) { return hostJson(n); }
};

namespace {
// XML through entries 1 and 2: the JSON form of the host-language list it gives.
std::string storeXml(HostListsF& f, EntryTable* table, LanguageContext* language, const std::string& xml,
                     uint32_t* numberInOut, uint32_t* status) {
  ItemList* tree = nullptr;
  EXPECT_EQ(f.parse_(xml, &tree), 0u);
  uint32_t s = table->storeListInHostList(language, tree, numberInOut);
  if (status != nullptr) {
    *status = s;
  } else {
    EXPECT_EQ(s, 0u);
  }
  // The tree goes before the host list is read, so the JSON below can only show values that the
  // host list holds itself.
  zebDestroyItemList(tree);
  return s == 0 ? f.hostJson_(*numberInOut) : std::string();
}

}  // namespace

TEST_F(HostListsF, NormalisesAndStores) {
  struct Case {
    const char* name;
    const char* xml;
    const char* want;
  };
  // The document element's own name is dropped and its items become the top level. COLUMN_NAME is
  // stored with a blank for the low line, and the text 8 under LENGTH becomes the number 8, while
  // "eight" becomes null without failing the call. In the fifth case f holds an attribute and a
  // text, so it is not folded into one value; its text then goes and the list keeps only a.
  const Case cases[] = {
      {"simple elements become values", "<r><COLUMN_NAME>AGE</COLUMN_NAME><LENGTH>8</LENGTH></r>",
       R"([{"name":"COLUMN NAME","C":"AGE"},{"name":"LENGTH","N":8}])"},
      {"a numeric name that is no number is missing", "<r><LENGTH>eight</LENGTH></r>", R"([{"name":"LENGTH","N":null}])"},
      {"a list name stays a list; other simple elements become texts", "<r><TABLES><x>1</x></TABLES><y>t</y></r>",
       R"([{"name":"TABLES","L":[{"name":"x","C":"1"}]},{"name":"y","C":"t"}])"},
      {"an empty element is an empty text; two items stay a list", "<r><e/><f a=\"1\">t</f></r>",
       R"([{"name":"e","C":""},{"name":"f","L":[{"name":"a","C":"1"}]}])"},
      {"attributes pass; text beside items is dropped", "<r ID=\"x\">t<LENGTH>2</LENGTH></r>",
       R"([{"name":"ID","C":"x"},{"name":"LENGTH","N":2}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case, so that each store makes its own list instead of replacing the one
    // before.
    uint32_t number = 0;
    EXPECT_EQ(storeXml(*this, table_, language_, c.xml, &number), c.want);
    EXPECT_NE(number, 0u);
  }
  // A second store into the same number replaces the contents.
  uint32_t number = 0;
  storeXml(*this, table_, language_, "<r><a>1</a></r>", &number);
  // The argument is both input and output, so the old number has to be kept aside to show that the
  // second store did not change it.
  const uint32_t first = number;
  EXPECT_EQ(storeXml(*this, table_, language_, "<r><b>2</b></r>", &number), R"([{"name":"b","C":"2"}])");
  EXPECT_EQ(number, first);
}

TEST_F(HostListsF, TypedValuesAndTheMissingInteger) {
  ItemList* tree = nullptr;
  // Typed parsing of a WTable turns the empty NumRows into the missing integer and Nvalue into 8.5
  // before the store sees them; NAME is a child element and is folded into a text.
  ASSERT_EQ(parse("<WTable NumRows=\"\" Nvalue=\"8.5\"><NAME>n</NAME></WTable>", 1, &tree), 0u);
  uint32_t number = 0;
  ASSERT_EQ(table_->storeListInHostList(language_, tree, &number), 0u);
  // Mend: the missing integer becomes the host's missing number, not 2147483646.
  EXPECT_EQ(hostJson(number), R"([{"name":"NumRows","N":null},{"name":"Nvalue","N":8.5},{"name":"NAME","C":"n"}])");
  zebDestroyItemList(tree);
}

// Mends: no list number, no source and a cursor item that is no list are refused; nothing is left behind.
TEST_F(HostListsF, RefusesWhatIsNoDocument) {
  uint32_t number = 0;
  ItemList* tree = nullptr;
  // An empty element is a source the store accepts, so the first refusal below can only come from
  // the null number pointer.
  ASSERT_EQ(parse("<r/>", 0, &tree), 0u);
  EXPECT_EQ(table_->storeListInHostList(language_, tree, nullptr), META_NO_TARGET);
  EXPECT_EQ(table_->storeListInHostList(language_, nullptr, &number), META_NO_SOURCE);
  zebDestroyItemList(tree);
  ItemList* plain = list(R"([{"name":"a","type":"text","value":"x"}])");
  EXPECT_EQ(table_->storeListInHostList(language_, plain, &number), META_NO_SOURCE);
  zebDestroyItemList(plain);
  // The outer item is a list, so the shape check passes and the refusal comes from the handle
  // inside it, with a different status from the plain text above.
  ItemList* handle = list(R"([{"name":"r","type":"list","value":[{"name":"ID","type":"handle","value":1}]}])");
  EXPECT_EQ(table_->storeListInHostList(language_, handle, &number), META_NO_TEXT_FORM);
  zebDestroyItemList(handle);
}

// The round trip keeps every name, value and order that the normalisation keeps.
TEST_F(HostListsF, RoundTrip) {
  const std::string xml =
      "<r ID=\"A5\"><NAME>AGE</NAME><LENGTH>8</LENGTH><DESC>a &lt; b &amp; c</DESC>"
      "<COLUMNS><COLUMN><NAME>x</NAME></COLUMN><COLUMN><NAME>y</NAME></COLUMN></COLUMNS></r>";
  uint32_t number = 0;
  storeXml(*this, table_, language_, xml, &number);
  ItemList* target = emptyList();
  // Option 1 makes the simple items child elements again and leaves ID an attribute. With 0, NAME,
  // LENGTH and DESC would come back as attributes and the text would differ from the input.
  ASSERT_EQ(table_->loadHostListForXml(language_, number, target, 1), 0u);
  // The name r was not stored, so the writer's document element is UNNAMED. LENGTH went through
  // the host list as a number and still reads 8.
  EXPECT_EQ(write(target),
            "<UNNAMED ID=\"A5\"><NAME>AGE</NAME><LENGTH>8</LENGTH><DESC>a &lt; b &amp; c</DESC>"
            "<COLUMNS><COLUMN><NAME>x</NAME></COLUMN><COLUMN><NAME>y</NAME></COLUMN></COLUMNS></UNNAMED>");
  zebDestroyItemList(target);
}

// Mends: a nested number that names no list, an object whose C_OBJECT is no pointer, a list that holds itself.
TEST_F(HostListsF, CopiesFromHostListsSafely) {
  ItemList* out = nullptr;
  const uint32_t self = hostList(R"([{"name":"a","N":1}])");
  // A list that holds itself: 232/79 adds it by number.
  LanguageEnvironment* environment = language_->frame->environment;
  HostRecord* record = zebModuleHostRecord(module_);
  // Adding an item needs the list's record, not just its number, so the record is looked up first.
  // The next call then puts the same number into it under the name "me".
  LanguageList* selfRecord = hostCall<232, 96>(record, self, environment);
  ASSERT_NE(selfRecord, nullptr);
  ASSERT_EQ((hostCall<232, 79>(record, selfRecord, self, LANG_APPEND, "me", 2u)), 0u);
  // Following "me" leads back to the same list at each level, so only the depth limit ends the
  // copy. Whatever was built by then belongs to the caller.
  EXPECT_EQ(cmutl::copyFromHostList(language_, self, &out, cmutl::COPY_READ), META_TOO_DEEP);
  zebDestroyItemList(out);
  out = nullptr;
  const uint32_t object = hostList(R"([{"name":"o","O":{"class":"Cls","variables":{"C_OBJECT":"text"}}}])");
  EXPECT_EQ(cmutl::copyFromHostList(language_, object, &out, cmutl::COPY_READ), META_NOT_AN_OBJECT);
  zebDestroyItemList(out);
  // Set back to null so that the check after the next call shows what that call did, not what an
  // earlier one left.
  out = nullptr;
  EXPECT_EQ(cmutl::copyFromHostList(language_, 987654, &out, cmutl::COPY_READ), META_NO_SUCH_LIST);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(cmutl::copyFromHostList(language_, 987654, &out, cmutl::COPY_WRITE), 0u);   // O reads nothing
  // In write mode the number is not looked up, so an unknown one still gives a new, empty list,
  // which the caller has to destroy.
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->count, 0u);
  zebDestroyItemList(out);
}

TEST_F(HostListsF, ObjectsAreWrappedOnceAndClassNamesBounded) {
  // The position in this array is the class number: the object created with 1 gets TABLECLASS, and
  // 1 is the last number that has a name.
  const char* names[] = {"ZERO", "TABLECLASS"};
  ASSERT_EQ(zebSetClassNames(host(), names, 2, nullptr, 0), 0u);
  MetadataObject* object = nullptr;
  ASSERT_EQ(zebCreateMetadataObject(host(), 1, &object), 0u);
  double first = 0, again = 0;
  ASSERT_EQ(cmutl::wrapObject(language_, object, &first), 0u);
  EXPECT_NE(first, 0.0);
  // The second wrap has to find the host object made by the first and return its number, not make
  // another one.
  EXPECT_EQ(cmutl::wrapObject(language_, object, &again), 0u);
  EXPECT_EQ(again, first);
  // Through a copy and back: the same object.
  ItemList* source = emptyList();
  ItemDescriptor item{};
  item.name = "T";
  item.nameLength = 1;
  item.position = ITEM_APPEND;
  item.itemType = ITEM_OBJECT;
  item.value.object = object;
  ASSERT_EQ(source->ops->insertItem(source, &item), 0u);
  uint32_t number = 0;
  ASSERT_EQ(cmutl::copyToHostList(language_, source, &number, cmutl::COPY_WRITE), 0u);
  ItemList* back = nullptr;
  ASSERT_EQ(cmutl::copyFromHostList(language_, number, &back, cmutl::COPY_READ), 0u);
  ASSERT_EQ(back->count, 1u);
  EXPECT_EQ(back->first->itemType, ITEM_OBJECT);
  // The pointer itself is compared: the way back has to unwrap the host object to the original,
  // not build an equal one.
  EXPECT_EQ(back->first->value.object, object);
  zebDestroyItemList(back);
  zebDestroyItemList(source);
  // With two names set, 2 is the first number past the end. The last value is the smallest
  // int32_t, written as a subtraction because 2147483648 does not fit the type; a bounds check
  // that negates it would overflow.
  for (int32_t classNumber : {2, -1, -2147483647 - 1}) {
    SCOPED_TRACE(classNumber);
    MetadataObject* stray = nullptr;
    ASSERT_EQ(zebCreateMetadataObject(host(), classNumber, &stray), 0u);
    double n = 0;
    EXPECT_EQ(cmutl::wrapObject(language_, stray, &n), META_NO_CLASS_NAME);
    // A refused wrap leaves the object with the caller, which still has to release it.
    stray->ops->release(stray);
  }
}

TEST_F(HostLists, SortsARangeAndLeavesTheEntryAlone) {
  char a[] = "beta", b[] = "Alpha", c[] = "gamma", d[] = "ALPHA", e[] = "al";
  char* names[] = {a, b, c, e};
  EXPECT_EQ(table_->sortNames(names, 0), 0u);
  EXPECT_EQ(names[0], a);
  int32_t duplicate = 0;
  // Both bounds are inclusive, so 0 and 3 cover four names. Case is ignored: in byte order "Alpha"
  // would come before "al", but here "al" comes first as the shorter of two names with the same
  // start. The duplicate output is set to -1 when there is none.
  EXPECT_EQ(cmutl::sortNameRange(names, 0, 3, 0, &duplicate), 0u);
  EXPECT_STREQ(names[0], "al");
  EXPECT_STREQ(names[1], "Alpha");
  EXPECT_STREQ(names[2], "beta");
  EXPECT_STREQ(names[3], "gamma");
  EXPECT_EQ(duplicate, -1);
  char* twice[] = {a, b, d, c};
  EXPECT_EQ(cmutl::sortNameRange(twice, 0, 3, 1, &duplicate), 0u);
  // "Alpha" and "ALPHA" compare equal and either may be the one reported, so the test checks the
  // name at that position and not the position itself.
  EXPECT_GE(duplicate, 0);
  EXPECT_STRCASEEQ(twice[duplicate], "alpha");
}

TEST_F(HostLists, OpensTheScratchFile) {
  for (int32_t wanted : {0, -5, 80}) {
    SCOPED_TRACE(wanted);
    void* file = nullptr;
    int32_t byDefault = 0, used = 0;
    ASSERT_EQ(table_->openTempFile(0, 0, FILE_OPEN_REPLACE, wanted, &file, &byDefault, &used), 0u);
    EXPECT_EQ(byDefault, static_cast<int32_t>(FILE_DEFAULT_RECORD_LENGTH));
    // Only a positive length is taken as given: 80 stays 80, while 0 and -5 fall back to the
    // default, which is reported in each case.
    EXPECT_EQ(used, wanted > 0 ? wanted : byDefault);
    HostRecord* record = zebModuleHostRecord(module_);
    EXPECT_EQ((hostCall<0, 227>(record, static_cast<FileHandle>(file))), 0u);
  }
  EXPECT_EQ(zebReleaseFile(host(), "CMTMPFIL"), 0u);
}

TEST_F(HostLists, DeletesLists) {
  // The inner list is there so that the fixture's memory check also covers what lies below the top
  // level.
  ItemList* l = list(R"([{"name":"a","type":"list","value":[{"name":"b","type":"text","value":"x"}]}])");
  EXPECT_EQ(table_->deleteList(l), 0u);
  EXPECT_EQ(table_->deleteList(nullptr), META_NO_SOURCE);
}

TEST_F(HostLists, ListItemKindsAreInNameOrder) {
  for (uint32_t i = 1; i < cmutl::LIST_ITEM_KIND_COUNT; ++i) {
    const char* before = cmutl::ListItemKinds[i - 1].name;
    // Less than, not less or equal: two entries that compare equal would fail as well as two in
    // the wrong order.
    EXPECT_LT(cmutl::compareNames(before, static_cast<uint32_t>(std::strlen(before)), cmutl::ListItemKinds[i].name, 31), 0)
        << before;
  }
  EXPECT_EQ(cmutl::listItemLetter("TABLE NAME", 10), 'C');
  // The lower-case form still gets the letter L, so the lookup ignores case as the order above
  // does.
  EXPECT_EQ(cmutl::listItemLetter("tables", 6), 'L');
  EXPECT_EQ(cmutl::listItemLetter("Nvalue", 6), 'X');
}
