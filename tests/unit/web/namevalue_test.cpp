// Name/value lists: the text reader's grammar in both modes, its failures (status, where it stopped, nothing
// left behind), the writer that reads back into the same nodes, and the layout shared with the parser's lists.
#include "unit/web/dav_fixture.h"

namespace {

using NameValueTest = DavTest;

// The asserts fail the build, not the run, when a field moves in either struct. Equal offsets are
// what let code that walks ListEntry records read next, text and length straight out of a
// NameValueNode.
TEST(NameValueLayout, NodeIsAListEntryForCheckNames) {
  static_assert(offsetof(NameValueNode, next) == offsetof(ListEntry, next));
  static_assert(offsetof(NameValueNode, name) == offsetof(ListEntry, text));
  static_assert(offsetof(NameValueNode, nameLength) == offsetof(ListEntry, length));
  SUCCEED();
}

TEST_F(NameValueTest, ParsedModeItems) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;   // dumpList of the nodes
  } cases[] = {
      {"word, quoted string, list", "a=1 b=\"x y\" k=(p q \"r s\")", "a=1 b=\"x y\" k=(p,q,\"r s\")"},
      {"name without value", "a", "a"},
      {"names without values", "  a   b ", "a b"},
      {"blanks around =", "a = 1", "a=1"},
      {"single quotes", "a='it \"is\"'", "a='it \"is\"'"},
      {"empty quoted", "a=\"\"", "a=\"\""},
      {"bracket kinds, commas and blanks", "a=[x,y] b={ 'z' , w }", "a=[x,y] b={'z',w}"},
      {"comma inside a word", "a=x,y", "a=x,y"},
      {"quote after a value starts the next item", "a=\"x\"y", "a=\"x\" y"},
      {"word ends at a bracket in a list", "a=(x)", "a=(x)"},
      {"tab and newline are blanks", "a=1\tb=2\nc", "a=1 b=2 c"},
      {"empty text", "", ""},
  };
  // The expected dump is normalised, not an echo of the input: list members are joined by a single
  // comma and nodes by a single blank, while quote characters and the kind of bracket are kept. So
  // b={ 'z' , w } comes back as b={'z',w}.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dumpList(list(c.text)), c.want);
    freeLists();
  }
}

TEST_F(NameValueTest, RawModeTakesTheRestWhole) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"getetag=\"1000-5f2\", x y", "getetag=\"1000-5f2\", x y"},
      {"a b, c", "a=b, c"},
      {"name", "name"},
      {"a=(unclosed", "a=(unclosed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // In raw mode the name ends at the first = or blank and the rest is one value, so "a b, c"
    // gives the name a and the value "b, c". Quotes stay inside the value as plain bytes, which is
    // why its quote field must be 0.
    NameValueNode* n = list(c.text, NAME_VALUE_RAW);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->next, nullptr);
    std::string got(n->name, n->nameLength);
    if (n->valueCount > 0) {
      EXPECT_EQ(n->values[0].quote, 0u);
      got += "=" + std::string(n->values[0].text, n->values[0].length);
    }
    EXPECT_EQ(got, c.want);
    freeLists();
  }
}

TEST_F(NameValueTest, FailuresStopWhereTheyAreAndKeepTheList) {
  struct Case {
    const char* text;
    uint32_t mode;
    uint32_t want;
    // Offset into the text, chosen by the kind of failure. A missing value points at its =, so "x
    // a=   " gives 3; an open quote points at the quote, 7 in the ok=1 case; a bracket still open
    // at the end gives the text's length, 4 for "a=(x".
    uint32_t stoppedAt;
  } cases[] = {
      {"a=", NAME_VALUE_PARSED, WEB_LIST_VALUE_MISSING, 1},
      {"x a=   ", NAME_VALUE_PARSED, WEB_LIST_VALUE_MISSING, 3},
      {"a=", NAME_VALUE_RAW, WEB_LIST_VALUE_MISSING, 1},
      {"a=()", NAME_VALUE_PARSED, WEB_LIST_NO_VALUE, 2},
      {"a=( , )", NAME_VALUE_PARSED, WEB_LIST_NO_VALUE, 2},
      {"a=(   ", NAME_VALUE_PARSED, WEB_LIST_VALUE_MISSING, 2},
      {"a=(x (y))", NAME_VALUE_PARSED, WEB_LIST_NESTED_BRACKET, 5},
      {"a=(x", NAME_VALUE_PARSED, WEB_LIST_BRACKET_MISMATCH, 4},
      {"a=(x]", NAME_VALUE_PARSED, WEB_LIST_BRACKET_MISMATCH, 4},
      {"ok=1 a=\"x", NAME_VALUE_PARSED, WEB_LIST_QUOTE_OPEN, 7},
      {"a=(\"x)", NAME_VALUE_PARSED, WEB_LIST_QUOTE_OPEN, 3},
      {"a=1 , b", NAME_VALUE_PARSED, WEB_LIST_STRAY_SEPARATOR, 4},
      {"a=)", NAME_VALUE_PARSED, WEB_LIST_STRAY_SEPARATOR, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    NameValueNode* head = list("kept=1");
    // Taken after the kept node exists, so that node is in both counts and a difference can come
    // only from the failed call.
    ZebMemoryStats before = memory();
    // An in-out value: the size of the text going in, the stopping offset coming out.
    uint32_t length = static_cast<uint32_t>(std::strlen(c.text));
    EXPECT_EQ(parseNameValueText(&head, c.text, &length, c.mode, pool()), c.want);
    EXPECT_EQ(length, c.stoppedAt);
    EXPECT_EQ(dumpList(head), "kept=1") << "the list is as it was";
    EXPECT_EQ(memory().blocks, before.blocks) << "the nodes of the failed call are freed";
    freeLists();
  }
}

// The offending character goes to host service 0/144; a status that service gives is returned instead.
TEST_F(NameValueTest, FailureCarriesTheCharacterThroughTheHost) {
  NameValueNode* head = nullptr;
  uint32_t length = 4;
  EXPECT_EQ(parseNameValueText(&head, "a=(x", &length, NAME_VALUE_PARSED, pool()), WEB_LIST_BRACKET_MISMATCH);
  uint32_t kind = 0, count = 0;
  EXPECT_EQ(zebLastMessage(host_, &kind, &count), WEB_LIST_BRACKET_MISMATCH);
  EXPECT_EQ(count, 1u);
  zebSetMessageResult(host_, ZEB_UNSUPPORTED);
  // Set again because the failed call above has overwritten it with its stopping offset.
  length = 3;
  // The same text gives WEB_LIST_STRAY_SEPARATOR in the table of failures above; here the status
  // set on the host takes its place.
  EXPECT_EQ(parseNameValueText(&head, "a=)", &length, NAME_VALUE_PARSED, pool()), ZEB_UNSUPPORTED);
  zebSetMessageResult(host_, 0);
  EXPECT_EQ(head, nullptr);
}

TEST_F(NameValueTest, WriterReadsBackIntoTheSameNodes) {
  const char* texts[] = {"a=1 b=\"x y\" k=(p q \"r s\")", "z", "e='\"' l={a,'b c'} w=x\"y", "n=(\"\")"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    NameValueNode* nodes = list(text);
    std::string joined;
    for (const NameValueNode* n = nodes; n != nullptr; n = n->next) {
      uint32_t needed = 0;
      // A null target of size 0 measures. The second call gets exactly that size and the whole
      // buffer is joined, so a byte counted too many would end up inside the text that is read
      // back.
      ASSERT_EQ(writeNameValueText(n, nullptr, 0, &needed), 0u);
      std::string buffer(needed, '\0');
      uint32_t written = 0;
      ASSERT_EQ(writeNameValueText(n, buffer.data(), needed, &written), 0u);
      EXPECT_EQ(written, needed);
      char small[1];
      // A one-byte node such as "z" fits the small buffer, so the refusal is expected just for
      // longer ones.
      if (needed > 1) {
        EXPECT_EQ(writeNameValueText(n, small, 1, &written), ZEB_TARGET_TOO_SMALL);
      }
      joined += (joined.empty() ? "" : " ") + buffer;
    }
    EXPECT_EQ(dumpList(list(joined)), dumpList(nodes));
    freeLists();
  }
  // A raw value with a blank has no parsed-mode spelling.
  NameValueNode* raw = list("a=x y", NAME_VALUE_RAW);
  uint32_t needed = 0;
  // Written bare, the value would read back as two items, a=x and y. The measuring call already
  // refuses it, before a buffer is needed.
  EXPECT_EQ(writeNameValueText(raw, nullptr, 0, &needed), ZEB_BAD_ARGUMENT);
}

TEST_F(NameValueTest, LongValuesAndManyValues) {
  std::string big(100000, 'v');
  NameValueNode* n = list("a=" + big);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->values[0].length, big.size());
  std::string many = "m=(";
  for (int i = 0; i < 1000; ++i) many += "w" + std::to_string(i) + " ";
  many += ")";
  NameValueNode* m = list(many);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->valueCount, 1000u);
  // The string is built without the length, so this also needs a zero byte after the value's text.
  // The blank before the closing bracket must not add a value, or the count would be 1001.
  EXPECT_EQ(std::string(m->values[999].text), "w999");
}

}  // namespace
