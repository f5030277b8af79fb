// Out-of-memory sweeps over the entries that allocate: each failing point fails the entry with the
// out-of-memory status (or, for the copies, leaves items out) and leaves the host's memory as it found it.
#include "metadata/catalogue.h"
#include "support/oom_sweep.h"
#include "unit/metadata/meta_fixture.h"

namespace {

using MetaOutOfMemory = MetaFixture;

// Repeats each entry while a sweep makes its allocations fail at one point after another. What a
// test needs but does not examine is built before the sweep, so that only the entry's own
// allocations are hit; prepare and cleanup give each run the same start. A result of 0 would mean
// that no failing point was met, so it does not count as a pass. This document mixes typed
// attributes, simple elements, nesting and text to reach many of those points.
const char* const DOCUMENT =
    "<WTable NumRows=\"3\" Nvalue=\"8.5\" MetadataCreated=\"2026-12-22T13:48:31\"><NAME>AGE</NAME>"
    "<LENGTH>8</LENGTH><COLUMNS><COLUMN NAME=\"x\">t</COLUMN></COLUMNS>text</WTable>";

TEST_F(MetaOutOfMemory, ParseXmlToList) {
  ItemList* target = nullptr;
  OomSweep sweep;
  // A failed parse may leave part of a tree behind, so each run gets a new, empty target.
  sweep.prepare = [&] { target = emptyList(); };
  sweep.run = [&] { return table_->parseXmlToList(DOCUMENT, static_cast<uint32_t>(std::strlen(DOCUMENT)), target, 1); };
  sweep.cleanup = [&] { zebDestroyItemList(target); };
  EXPECT_GT(sweepOutOfMemory(host(), sweep), 0u);
}

TEST_F(MetaOutOfMemory, StoreListInHostList) {
  ItemList* tree = nullptr;
  ASSERT_EQ(parse(DOCUMENT, 1, &tree), 0u);
  // Kept outside the lambda: once a run has set it, the next run stores into that same list
  // instead of making another.
  uint32_t number = 0;
  OomSweep sweep;
  sweep.run = [&] { return table_->storeListInHostList(language_, tree, &number); };
  EXPECT_GT(sweepOutOfMemory(host(), sweep), 0u);
  zebDestroyItemList(tree);
}

TEST_F(MetaOutOfMemory, LoadHostListForXml) {
  // Named, nested and unnamed items together, so that the sweep also passes through the making of
  // names.
  const uint32_t number = hostList(R"([{"name":"NAME","C":"AGE"},{"L":[{"name":"x","N":1},{"L":[]}]},{"N":2}])");
  ItemList* target = nullptr;
  OomSweep sweep;
  sweep.prepare = [&] { target = emptyList(); };
  sweep.run = [&] { return table_->loadHostListForXml(language_, number, target, 1); };
  sweep.cleanup = [&] { zebDestroyItemList(target); };
  EXPECT_GT(sweepOutOfMemory(host(), sweep), 0u);
}

TEST_F(MetaOutOfMemory, WriteListAsXml) {
  ItemList* tree = nullptr;
  ASSERT_EQ(parse(DOCUMENT, 1, &tree), 0u);
  char* text = nullptr;
  uint32_t length = 0;
  OomSweep sweep;
  sweep.run = [&] { return table_->writeListAsXml(tree, &text, &length, allocator_, 1); };
  // The partial text of a failure is the caller's too.
  sweep.cleanup = [&] {
    if (text != nullptr) allocator_->release(allocator_, text, length, 0);
    // Cleared so that a run that fails before setting it does not release the old text a second
    // time.
    text = nullptr;
  };
  EXPECT_GT(sweepOutOfMemory(host(), sweep), 0u);
  zebDestroyItemList(tree);
}

TEST_F(MetaOutOfMemory, FormatValue) {
  for (uint32_t kind : {cmutl::KIND_INTEGER, cmutl::KIND_NUMBER, cmutl::KIND_DATETIME}) {
    SCOPED_TRACE(kind);
    double number = 1797947311.5;
    int32_t integer = 42;
    // The entry reads the value through an untyped pointer, so it has to point to an int32_t for
    // the integer kind and to a double for the other two.
    const void* value = kind == cmutl::KIND_INTEGER ? static_cast<const void*>(&integer) : &number;
    char* text = nullptr;
    uint32_t length = 0;
    OomSweep sweep;
    sweep.run = [&] { return table_->formatValue(value, kind, &text, &length, allocator_); };
    sweep.cleanup = [&] {
      if (text != nullptr) allocator_->release(allocator_, text, length, 0);
      text = nullptr;
    };
    EXPECT_GT(sweepOutOfMemory(host(), sweep), 0u);
  }
}

}  // namespace
