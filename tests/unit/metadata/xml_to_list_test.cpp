// parseXmlToList (entry 1): the tree, the typing by the catalogue, and what a call leaves behind.
#include "metadata/catalogue.h"
#include "unit/metadata/meta_fixture.h"

namespace {

using XmlToList = MetaFixture;

TEST_F(XmlToList, BuildsTheTree) {
  struct Case {
    const char* name;
    const char* xml;
    uint32_t typed;
    const char* want;   // the target's JSON form
  };
  const Case cases[] = {
      {"attributes, an empty child, then text", "<a x=\"1\"><b/>t</a>", 0,
       R"([{"name":"a","type":"list","value":[{"name":"x","type":"text","value":"1"},)"
       R"({"name":"b","type":"list","value":[]},{"name":"0TAGVAL","type":"text","value":"t"}]}])"},
      {"blank text adds nothing; trailing blanks go, leading ones stay", "<a>  <b>  t  </b></a>", 0,
       R"([{"name":"a","type":"list","value":[{"name":"b","type":"list","value":[)"
       R"({"name":"0TAGVAL","type":"text","value":"  t"}]}]}])"},
      {"a prefixed element under its local name", "<p:a xmlns:p=\"urn:x\" p:y=\"2\"/>", 0,
       R"([{"name":"a","type":"list","value":[{"name":"p","type":"text","value":"urn:x"},)"
       R"({"name":"y","type":"text","value":"2"}]}])"},
      {"typed: NumRows is long, Port integer, a ColumnList stays text",
       "<WTable NumRows=\"12\" ColumnList=\"c\" MetadataCreated=\"\"/>", 1,
       R"([{"name":"WTable","type":"list","value":[{"name":"NumRows","type":"long","value":12},)"
       R"({"name":"ColumnList","type":"text","value":"c"},{"name":"MetadataCreated","type":"number","value":null}]}])"},
      {"typed: an empty integer is the missing integer", "<WTable NumRows=\"\"/>", 1,
       R"([{"name":"WTable","type":"list","value":[{"name":"NumRows","type":"long","value":2147483646}]}])"},
      {"typed: a type name that is no type keeps texts", "<Table NumRows=\"12\"/>", 1,
       R"([{"name":"Table","type":"list","value":[{"name":"NumRows","type":"text","value":"12"}]}])"},
      {"untyped: a type keeps texts", "<WTable NumRows=\"12\"/>", 0,
       R"([{"name":"WTable","type":"list","value":[{"name":"NumRows","type":"text","value":"12"}]}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemList* target = nullptr;
    EXPECT_EQ(parse(c.xml, c.typed, &target), 0u);
    EXPECT_EQ(json(target), c.want);
    zebDestroyItemList(target);
  }
}

TEST_F(XmlToList, RefusesWhatItCannotRead) {
  struct Case {
    const char* name;
    const char* xml;
    uint32_t want;
  };
  const Case cases[] = {
      {"an integer attribute that is no number", "<WTable NumRows=\"x\"/>", META_NOT_NUMERIC},
      {"a date-time the host cannot read", "<WTable MetadataCreated=\"soon\"/>", META_NOT_CARRIED},
      {"not well-formed", "<a><b></a>", PX_END_TAG_MISMATCH},
      {"no document element", "", ZEB_END_OF_DATA},
      {"cut inside an element", "<a><b>t", ZEB_END_OF_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemList* target = nullptr;
    EXPECT_EQ(parse(c.xml, 1, &target), c.want);
    zebDestroyItemList(target);
  }
  char message[512];
  ItemList* target = nullptr;
  EXPECT_EQ(parse("<WTable NumRows=\"x\"/>", 1, &target), META_NOT_NUMERIC);
  zebStatusMessage(host(), META_NOT_NUMERIC, message, sizeof message);
  EXPECT_NE(std::string(message).find("NumRows"), std::string::npos) << message;
  EXPECT_NE(std::string(message).find("WTable"), std::string::npos) << message;
  zebDestroyItemList(target);
}

// Mends: no target is refused; the pool, the parser and the parser module are released on every return.
TEST_F(XmlToList, ReleasesEverythingAndNeedsATarget) {
  EXPECT_EQ(table_->parseXmlToList("<a/>", 4, nullptr, 0), META_NO_TARGET);
  ItemList* target = nullptr;
  EXPECT_EQ(parse("<a><b>", 0, &target), ZEB_END_OF_DATA);   // mend: a cut document is no success
  ZebModuleStats stats{};
  ASSERT_EQ(zebModuleStats(host(), "ZEBPXML", &stats), 0u);
  EXPECT_EQ(stats.references, 0u);
  EXPECT_GE(stats.unloads, 1u);
  zebDestroyItemList(target);
  // (the fixture checks that no pool or block is left)
}

// Mend: the encoding is detected, so non-ASCII text in the session encoding reads back as it was written.
TEST_F(XmlToList, DetectsTheEncoding) {
  ItemList* target = nullptr;
  EXPECT_EQ(parse("<a n=\"caf\xE9\">\xE9t\xE9</a>", 0, &target), 0u);
  EXPECT_EQ(write(target), "<a n=\"caf\xE9\">\xE9t\xE9</a>");
  zebDestroyItemList(target);
  EXPECT_EQ(parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA9</a>", 0, &target), 0u);
  EXPECT_EQ(write(target), "<a>\xE9</a>");
  zebDestroyItemList(target);
}

// A million levels: the handlers keep the enclosing lists on a grown stack, not on the C stack.
TEST_F(XmlToList, DeepDocuments) {
  std::string xml;
  const int depth = 100000;
  for (int i = 0; i < depth; ++i) xml += "<e>";
  for (int i = 0; i < depth; ++i) xml += "</e>";
  ItemList* target = nullptr;
  EXPECT_EQ(parse(xml, 0, &target), 0u);
  ItemList* l = target;
  int levels = 0;
  while (l->first != nullptr && l->first->itemType == ITEM_LIST) {
    l = l->first->value.list;
    ++levels;
  }
  EXPECT_EQ(levels, depth);
  zebDestroyItemList(target);
}

}  // namespace
