// writeListAsXml and loadHostListForXml (entries 4 and 3): elements, attributes, text, shaping, the name checks.
#include "metadata/catalogue.h"
#include "unit/metadata/meta_fixture.h"

namespace {

using ListToXml = MetaFixture;

// Builds item lists from JSON, has them written as XML and compares the text or the refusing
// status with a literal; the last tests first shape a host-language list into an item list and
// then write that. text() makes one item and element() wraps a comma-separated run of items, so
// calls can be nested and one outer pair of brackets completes the list. Neither helper escapes
// its arguments, so quotes and backslashes have to arrive already escaped for JSON. Each list is
// destroyed by the code that made it, because the fixture checks the host's memory afterwards.
std::string text(const char* name, const char* value) {
  return std::string(R"({"name":")") + name + R"(","type":"text","value":")" + value + "\"}";
}
// The items come without brackets, joined by commas; an empty string gives an empty list, which is
// written as an empty element.
std::string element(const char* name, const std::string& items) {
  return std::string(R"({"name":")") + name + R"(","type":"list","value":[)" + items + "]}";
}

TEST_F(ListToXml, WritesElementsAttributesAndText) {
  struct Case {
    const char* name;
    std::string list;
    uint32_t options;
    const char* want;
  };
  // Plain items become attributes, lists become child elements and 0TAGVAL becomes character data.
  // The quoted value is read twice before the writer sees it: C++ leaves a backslash and a quote,
  // and JSON leaves the quote alone. 1797947311 is 20809 days of 86400 seconds plus 49711 seconds,
  // counted from 1970, and is written as a date-time only under WTable with option 1; under Table
  // it stays digits. The long 2147483646 is the missing integer and gives an empty attribute.
  const Case cases[] = {
      {"attributes only: an empty element", "[" + element("a", text("x", "1") + "," + text("y", "q\\\"") ) + "]", 0,
       "<a x=\"1\" y=\"q&quot;\"/>"},
      {"escaped text", "[" + element("a", text("0TAGVAL", "a<b&c]d")) + "]", 0, "<a>a&lt;b&amp;c&#x5d;d</a>"},
      {"an empty text still closes with an end tag", "[" + element("a", text("0TAGVAL", "")) + "]", 0, "<a></a>"},
      {"children in order, blanks become low lines",
       "[" + element("a", element("COLUMN NAME", "") + "," + text("0TAGVAL", "t") + "," + element("b", "")) + "]", 0,
       "<a><COLUMN_NAME/>t<b/></a>"},
      {"numbers as attributes and text",
       R"([{"name":"a","type":"list","value":[{"name":"n","type":"number","value":8.5},)"
       R"({"name":"i","type":"integer","value":-3},{"name":"m","type":"long","value":2147483646},)"
       R"({"name":"0TAGVAL","type":"number","value":0.25}]}])",
       0, "<a n=\"8.5\" i=\"-3\" m=\"\">0.25</a>"},
      {"catalogue kinds: a date-time, and a number under an integer kind stays a number",
       R"([{"name":"WTable","type":"list","value":[{"name":"MetadataCreated","type":"number","value":1797947311},)"
       R"({"name":"NumRows","type":"number","value":8080}]}])",
       1, "<WTable MetadataCreated=\"2026-12-22T13:48:31\" NumRows=\"8080\"/>"},
      {"no catalogue type: a plain number",
       R"([{"name":"Table","type":"list","value":[{"name":"MetadataCreated","type":"number","value":1797947311}]}])", 1,
       "<Table MetadataCreated=\"1797947311\"/>"},
      {"a plain first item writes nothing", "[" + text("a", "1") + "]", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemList* l = list(c.list);
    EXPECT_EQ(write(l, c.options), c.want);
    zebDestroyItemList(l);
  }
  ItemList* l = list("[" + element("COLUMN NAME", "") + "]");
  // The text is not needed here, only what writing does to the caller's list; the helper still
  // expects status 0.
  write(l);
  EXPECT_STREQ(l->first->name, "COLUMN_NAME");   // the list's name changed too
  zebDestroyItemList(l);
}

TEST_F(ListToXml, ALongTextIsWrittenWhole) {
  // At 100000 bytes this one piece is longer than the 32768 bytes named below, so it cannot fit
  // there however the storage is filled.
  const std::string big(100000, 'x');
  ItemList* l = list("[" + element("a", text("0TAGVAL", big.c_str())) + "]");
  EXPECT_EQ(write(l), "<a>" + big + "</a>");
  zebDestroyItemList(l);
}

// Many small pieces past the first 32768 bytes: empty elements (whose ">" is taken back for "/>"), escaped
// attribute values and text, at every offset from the start of the text, so that each kind meets the point
// where the writer's storage moves on.
TEST_F(ListToXml, SmallPiecesAcrossTheGrowthOfTheText) {
  std::string items;
  std::string want = "<r>";
  const char* names[] = {"e", "ab", "c_d", "e.f-g", "h1234567"};
  // Five names of different lengths, three kinds of piece and two attribute values repeat together
  // only after 30 turns, so the lengths keep shifting against each other. The 6000 turns give
  // about 70000 bytes, more than twice the point of growth.
  for (int i = 0; i < 6000; ++i) {
    const char* name = names[i % 5];
    if (!items.empty()) items += ",";
    if (i % 3 == 0) {
      items += element(name, "");
      want += std::string("<") + name + "/>";
    } else if (i % 3 == 1) {
      items += element(name, text("v", i % 2 == 0 ? "x&y" : "<"));
      want += std::string("<") + name + " v=\"" + (i % 2 == 0 ? "x&amp;y" : "&lt;") + "\"/>";
    } else {
      items += text("0TAGVAL", "]&");
      want += "&#x5d;&amp;";
    }
  }
  want += "</r>";
  ItemList* l = list("[" + element("r", items) + "]");
  EXPECT_EQ(write(l), want);
  zebDestroyItemList(l);
}

// Mends: names are checked, duplicates after the blank rule refused, objects and handles never written raw.
TEST_F(ListToXml, RefusesWhatWouldNotBeXml) {
  struct Case {
    const char* name;
    std::string list;
    uint32_t want;
  };
  // Each list has one defect. Written raw, the first name would close its element and open a
  // second one, and the name in the second case would add an attribute of its own. "x y" is a good
  // name by itself and is refused only because it turns into x_y, which the element already has.
  const Case cases[] = {
      {"markup in an element name", "[" + element("a/><b", "") + "]", META_BAD_NAME},
      {"markup in an attribute name", "[" + element("a", text("x=\\\"1\\\" y", "2")) + "]", META_BAD_NAME},
      {"an unnamed element", "[" + element("", "") + "]", META_BAD_NAME},
      {"a prefixed name", "[" + element("p:a", "") + "]", META_BAD_NAME},
      {"a name that starts with a digit", "[" + element("1a", "") + "]", META_BAD_NAME},
      {"names that collide after the blank rule", "[" + element("a", text("x y", "1") + "," + text("x_y", "2")) + "]",
       META_DUPLICATE_ATTRIBUTE},
      {"a handle attribute", R"([{"name":"a","type":"list","value":[{"name":"h","type":"handle","value":7}]}])",
       META_UNKNOWN_ITEM_TYPE},
      {"an object first item", R"([{"name":"a","type":"object","value":null}])", META_UNKNOWN_ITEM_TYPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemList* l = list(c.list);
    uint32_t status = 0;
    // Passing a status pointer lets the entry fail without failing the test. The helper also
    // returns and releases the text written up to that point, which must not contain the injected
    // tag.
    std::string partial = write(l, 0, &status);
    EXPECT_EQ(status, c.want);
    EXPECT_EQ(partial.find("<b"), std::string::npos) << partial;
    zebDestroyItemList(l);
  }
  uint32_t status = 0;
  ItemList* empty = emptyList();
  EXPECT_EQ(write(empty, 0, &status), "");
  // A list without items is an error, unlike a list whose first item is a plain value, which gives
  // status 0 and an empty text.
  EXPECT_EQ(status, ZEB_END_OF_LIST);
  zebDestroyItemList(empty);
  char* out = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(table_->writeListAsXml(nullptr, &out, &length, allocator_, 0), META_NO_SOURCE);
}

// Mend: a self-holding list ends at the depth limit instead of exhausting memory.
TEST_F(ListToXml, ASelfHoldingListStopsAtTheDepthLimit) {
  ItemList* l = list("[" + element("a", "") + "]");
  // This is the list inside the item, not a copy. Inserting it into itself makes an element a that
  // contains a without end, which the writer would follow forever without a limit.
  ItemList* inner = l->first->value.list;
  ItemDescriptor self{};
  self.name = "a";
  self.nameLength = 1;
  self.position = ITEM_APPEND;
  self.itemType = ITEM_LIST;
  self.value.list = inner;
  ASSERT_EQ(inner->ops->insertItem(inner, &self), 0u);
  uint32_t status = 0;
  write(l, 0, &status);
  EXPECT_EQ(status, META_TOO_DEEP);
  zebDestroyItemList(l);
}

// Takes a host list through both steps, shaping and writing. options goes to the first and
// writeOptions to the second, and their values are not interchangeable. Without a status pointer a
// failed load fails the test; with one the caller judges the status and gets an empty string. The
// target is destroyed either way, as a failed load may have filled part of it.
class LoadForXml : public MetaFixture {
 protected:
  std::string load(const std::string& hostJsonText, uint32_t options, uint32_t writeOptions = 0,
                   uint32_t* status = nullptr) {
    uint32_t number = hostList(hostJsonText);
    ItemList* target = emptyList();
    uint32_t s = table_->loadHostListForXml(language_, number, target, options);
    std::string out;
    if (status != nullptr) *status = s;
    if (s == 0) {
      out = write(target, writeOptions);
    } else if (status == nullptr) {
      ADD_FAILURE() << "status 0x" << std::hex << s;
    }
    zebDestroyItemList(target);
    return out;
  }
};

TEST_F(LoadForXml, ShapesHostLists) {
  EXPECT_EQ(load(R"([{"name":"NAME","C":"AGE"},{"name":"LENGTH","N":8}])", 0),
            "<UNNAMED NAME=\"AGE\" LENGTH=\"8\"/>");
  // ID stands last in the host list but stays an attribute, so it is written in the start tag
  // ahead of the two child elements.
  EXPECT_EQ(load(R"([{"name":"NAME","C":"AGE"},{"name":"LENGTH","N":8},{"name":"ID","C":"x"}])", 1),
            "<UNNAMED ID=\"x\"><NAME>AGE</NAME><LENGTH>8</LENGTH></UNNAMED>");
  // Items without names get made-up ones. An unnamed list takes its parent's name plus _ITEM, so
  // the names grow with the depth: UNNAMED, UNNAMED_ITEM, UNNAMED_ITEM_ITEM. The unnamed number
  // gets _ITEM alone.
  EXPECT_EQ(load(R"([{"L":[{"L":[]}]},{"N":8.5}])", 1), "<UNNAMED><UNNAMED_ITEM><UNNAMED_ITEM_ITEM/></UNNAMED_ITEM><_ITEM>8.5</_ITEM></UNNAMED>");
  uint32_t status = 0;
  load("[]", 0, 0, &status);
  EXPECT_EQ(status, ZEB_END_OF_LIST);
  load(R"([{"name":"h","P":3}])", 0, 0, &status);
  EXPECT_EQ(status, META_NOT_CARRIED);
  ItemList* target = emptyList();
  EXPECT_EQ(table_->loadHostListForXml(language_, 999999, target, 0), META_NO_SUCH_LIST);
  // An unknown number is refused before the target is touched.
  EXPECT_EQ(target->count, 0u);
  EXPECT_EQ(table_->loadHostListForXml(language_, 1, nullptr, 0), META_NO_TARGET);
  zebDestroyItemList(target);
}

}  // namespace
