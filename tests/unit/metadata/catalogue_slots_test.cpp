// The catalogue entries appended after the eleven: types and attributes by name and by index, their records'
// fields against the tables, the ends of the walks, and the counted name sort.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "metadata/catalogue.h"
#include "metadata/catalogue_slots.h"
#include "zeb/status.h"

using namespace cmutl;

namespace {

// Every type and every attribute read by index gives its table row; the walks end on ZEB_END_OF_DATA.
TEST(CatalogueSlots, WalksGiveEveryRowOfTheTables) {
  MetaTypeInfo type{};
  int32_t types = 0;
  int64_t attributes = 0;
  // The loop stops at the first status other than 0, whichever it is, so the count of 112 after it
  // is what tells a complete walk from one that broke off early.
  for (; getCatalogueType(types, &type) == 0; ++types) {
    const TypeEntry& row = TypeTable[types];
    ASSERT_STREQ(type.name, row.name);
    EXPECT_EQ(type.index, types);
    EXPECT_EQ(type.typeCount, 112);
    EXPECT_EQ(type.supertype, row.supertype);
    EXPECT_EQ(type.attributeCount, row.attributeCount);
    EXPECT_EQ(type.subtypeCount, row.subtypeCount);
    EXPECT_GE(type.typeNumber, 26);
    EXPECT_LE(type.typeNumber, 143);
    EXPECT_EQ(std::strncmp(type.storageTable, "ZEB", 3), 0) << type.name;
    MetaAttributeInfo a{};
    int32_t position = 0;
    for (; getCatalogueAttribute(types, position, &a) == 0; ++position) {
      // The walk counts positions from 0 within each type, while AttributeTable holds the
      // attributes of all types one after another; firstAttribute turns the one into the other.
      const AttributeEntry& entry = AttributeTable[row.firstAttribute + position];
      ASSERT_STREQ(a.name, entry.name);
      EXPECT_EQ(a.kind, static_cast<uint32_t>(entry.kind));
      EXPECT_EQ(a.typeIndex, types);
      EXPECT_EQ(a.position, position);
    }
    // Stopping at attributeCount also shows that the walk does not run on into the next type's
    // attributes, which follow directly in the table.
    EXPECT_EQ(position, row.attributeCount);
    attributes += position;
  }
  EXPECT_EQ(types, 112);
  // Inherited attributes count again for each subtype, because every type's range holds its
  // supertypes' entries too.
  EXPECT_EQ(attributes, 2898);
  EXPECT_EQ(getCatalogueType(-1, &type), ZEB_END_OF_DATA);
  MetaAttributeInfo a{};
  EXPECT_EQ(getCatalogueAttribute(0, -1, &a), ZEB_END_OF_DATA);
  EXPECT_EQ(getCatalogueAttribute(112, 0, &a), ZEB_END_OF_DATA);
  EXPECT_EQ(getCatalogueType(0, nullptr), ZEB_BAD_ARGUMENT);
}

TEST(CatalogueSlots, LookUpsByName) {
  struct Case {
    const char* type;
    const char* attribute;
    uint32_t status;
    uint32_t kind;
    int32_t length;
    const char* partner;
    int32_t inherited;
  } cases[] = {
      {"WTable", "NumRows", 0, META_KIND_LONG, 0, "", 0},
      {"wtable", "numrows", 0, META_KIND_LONG, 0, "", 0},   // letters without regard to case
      {"ColumnTransform", "Cvalue", 0, META_KIND_TEXT, 40, "", 1},   // three levels below Root
      {"WColumn", "Table", 0, META_KIND_REFERENCE, 0, "ColumnList", 0},
      {"Root", "MetadataCreated", 0, META_KIND_DATETIME, 0, "", 0},   // a root declares all it has
      {"WTable", "NoSuchAttribute", ZEB_END_OF_DATA, 0, 0, "", 0},
      {"AbstractColumnX", "Name", ZEB_END_OF_DATA, 0, 0, "", 0},   // a longer key and a prefix both miss
      {"Abstract", "Name", ZEB_END_OF_DATA, 0, 0, "", 0},
      {"", "Name", ZEB_END_OF_DATA, 0, 0, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "." + c.attribute);
    MetaTypeInfo type{};
    uint32_t status = findCatalogueType(c.type, static_cast<uint32_t>(std::strlen(c.type)), &type);
    MetaAttributeInfo a{};
    // An unknown type keeps its own status and skips the attribute look-up, so one status column
    // serves both misses: AbstractColumnX fails here, NoSuchAttribute only in the second call.
    if (status == 0) {
      EXPECT_EQ(type.index, findType(c.type, static_cast<uint32_t>(std::strlen(c.type))));
      status = findCatalogueAttribute(type.index, c.attribute, static_cast<uint32_t>(std::strlen(c.attribute)), &a);
    }
    ASSERT_EQ(status, c.status);
    if (status != 0) continue;
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.length, c.length);
    EXPECT_STREQ(a.partner, c.partner);
    EXPECT_EQ(a.inherited, c.inherited);
  }
  MetaTypeInfo type{};
  EXPECT_EQ(findCatalogueType(nullptr, 3, &type), ZEB_BAD_ARGUMENT);
  // AT is a type of the catalogue, so the refusal can only come from the missing output record.
  EXPECT_EQ(findCatalogueType("AT", 2, nullptr), ZEB_BAD_ARGUMENT);
}

TEST(CatalogueSlots, SortNameArraySortsTheWholeArrayAndFindsDuplicates) {
  std::vector<std::string> texts = {"Zeta", "alpha", "Beta", "a_", "B", "COMConnection", "ColumnTransform"};
  std::vector<char*> names;
  for (std::string& t : texts) names.push_back(t.data());
  // Any start value but -1 would do: it shows that the call itself writes -1 when there is no
  // duplicate.
  int32_t duplicate = 7;
  ASSERT_EQ(sortNameArray(names.data(), static_cast<uint32_t>(names.size()), 0, &duplicate), 0u);
  EXPECT_EQ(duplicate, -1);
  std::vector<std::string> sorted(names.begin(), names.end());
  // Letters compare as upper case: L (0x4C) comes before _ (0x5F), which puts alpha before a_, and
  // L before M puts ColumnTransform before COMConnection.
  EXPECT_EQ(sorted, (std::vector<std::string>{"alpha", "a_", "B", "Beta", "ColumnTransform", "COMConnection", "Zeta"}));

  std::vector<std::string> twice = {"d", "b", "c", "B", "a"};
  names.clear();
  for (std::string& t : twice) names.push_back(t.data());
  ASSERT_EQ(sortNameArray(names.data(), static_cast<uint32_t>(names.size()), 1, &duplicate), 0u);
  ASSERT_GE(duplicate, 0);
  // The index refers to the array as sorted, and either of b and B may be the one reported, hence
  // the comparison without regard to case.
  EXPECT_EQ(strcasecmp(names[duplicate], "b"), 0);

  EXPECT_EQ(sortNameArray(nullptr, 0, 1, &duplicate), 0u);
  EXPECT_EQ(sortNameArray(nullptr, 1, 0, &duplicate), ZEB_BAD_ARGUMENT);
  // The array holds five pointers, so a count of 0x80000000, one above INT32_MAX, has to be
  // refused before the elements are read.
  EXPECT_EQ(sortNameArray(names.data(), 0x80000000u, 0, &duplicate), ZEB_BAD_ARGUMENT);
  char* withHole[2] = {twice[0].data(), nullptr};
  EXPECT_EQ(sortNameArray(withHole, 2, 0, &duplicate), ZEB_BAD_ARGUMENT);
}

}  // namespace
