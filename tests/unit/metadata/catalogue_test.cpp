// The metadata model catalogue: the generated tables' figures, order and invariants, findName's contract and the
// type and attribute look-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/catalogue.h"

using namespace cmutl;

namespace {

// Passes the key's length along, so the key needs no terminator. The result is an index relative
// to the table pointer given, or -1 on a miss.
int32_t find(const void* table, uint32_t size, uint32_t count, std::string_view key) {
  return findName(table, size, count, key.data(), static_cast<uint32_t>(key.size()));
}

int32_t typeIndex(std::string_view name) { return findType(name.data(), static_cast<uint32_t>(name.size())); }

// An unknown type needs no check of its own: findAttribute answers -1 for type index -1, and a
// negative result becomes null here. The index found counts from the start of AttributeTable, not
// from the type's first attribute.
const AttributeEntry* attribute(std::string_view type, std::string_view name) {
  int32_t found = findAttribute(typeIndex(type), name.data(), static_cast<uint32_t>(name.size()));
  return found < 0 ? nullptr : &AttributeTable[found];
}

// Whether each record's name sorts strictly before the next one's under the module's comparison.
template <class Record>
void expectIncreasing(const Record* records, size_t count, const char* what) {
  // Written as i + 1 < count because count - 1 would wrap round to a huge value for an empty
  // table.
  for (size_t i = 0; i + 1 < count; ++i) {
    // The record's address is read as its name, so this works only for record types whose first
    // member is the name's character array.
    const char* name = reinterpret_cast<const char*>(&records[i]);
    // The left name is bounded by its length, the right one by the record size. Demanding less
    // than 0 rather than at most 0 also rules out two equal names in a row.
    EXPECT_LT(compareNames(name, static_cast<uint32_t>(strlen(name)), reinterpret_cast<const char*>(&records[i + 1]),
                           sizeof(Record)),
              0)
        << what << " at " << i << ": " << name;
  }
}

TEST(Catalogue, FiguresOfTheModel) {
  struct Case {
    const char* type;
    int32_t attributes;
  };
  // The counts include what a type inherits: the 18 of AbstractColumn contain the 13 of Root.
  const Case cases[] = {{"Root", 13},        {"AbstractColumn", 18}, {"WColumn", 46},
                        {"ColumnTransform", 51}, {"WTable", 40},     {"ZEBPassword", 14},
                        {"Member", 37},      {"Repository", 5},      {"RepositoryMgr", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    int32_t t = typeIndex(c.type);
    ASSERT_GE(t, 0);
    EXPECT_EQ(TypeTable[t].attributeCount, c.attributes);
  }
  // The ranges follow the TypeTable without gaps or overlaps and cover the whole AttributeTable.
  int32_t next = 0;
  for (const TypeEntry& type : TypeTable) {
    SCOPED_TRACE(type.name);
    // AbstractColumn is the first type and has 18 attributes, so it must start at 0 and the second
    // type at 18.
    EXPECT_EQ(type.firstAttribute, next);
    EXPECT_GE(type.attributeCount, 2);
    EXPECT_LE(type.attributeCount, 51);
    next += type.attributeCount;
  }
  // Ending exactly at ATTRIBUTE_COUNT rules out rows at the end of the table that belong to no
  // type.
  EXPECT_EQ(next, static_cast<int32_t>(ATTRIBUTE_COUNT));
}

TEST(Catalogue, EveryTableIsInTheModulesNameOrder) {
  expectIncreasing(TypeTable, TYPE_COUNT, "TypeTable");
  expectIncreasing(TypeNumberTable, TYPE_COUNT, "TypeNumberTable");
  expectIncreasing(StorageTableMap, TYPE_COUNT, "StorageTableMap");
  for (const TypeEntry& type : TypeTable) {
    // Names are in order only within one type's range. The next range starts over, so
    // AttributeTable as a whole is not sorted and cannot be searched in one go.
    expectIncreasing(AttributeTable + type.firstAttribute, static_cast<size_t>(type.attributeCount), type.name);
  }
  // The two orders that byte order would get wrong.
  EXPECT_LT(typeIndex("ApplicationTree"), typeIndex("AT"));
  // As upper case, L comes before M in the third place; as bytes, O (0x4F) would come before o
  // (0x6F) in the second and turn the pair round.
  EXPECT_LT(typeIndex("ColumnTransform"), typeIndex("COMConnection"));
  EXPECT_LT(typeIndex("COMConnection"), typeIndex("Connection"));
}

// Each type is compared with its direct supertype only. As that one is compared with its own
// supertype in turn, the entries of every level above are covered.
TEST(Catalogue, EveryRangeRepeatsItsSupertypesEntries) {
  int32_t roots = 0;
  for (const TypeEntry& type : TypeTable) {
    SCOPED_TRACE(type.name);
    if (type.supertype < 0) {
      ++roots;
      continue;
    }
    ASSERT_LT(type.supertype, static_cast<int32_t>(TYPE_COUNT));
    const TypeEntry& parent = TypeTable[type.supertype];
    EXPECT_GE(type.attributeCount, parent.attributeCount);
    for (int32_t i = 0; i < parent.attributeCount; ++i) {
      const AttributeEntry& inherited = AttributeTable[parent.firstAttribute + i];
      // Looked up by name, not by position, because the subtype's own attributes are sorted in
      // between the inherited ones and shift them.
      const AttributeEntry* own = attribute(type.name, inherited.name);
      ASSERT_NE(own, nullptr) << inherited.name;
      // Compares the whole entry byte by byte, so partner, labels, flags and even the bytes behind
      // each text's terminator must be the same in the inherited copy.
      EXPECT_EQ(std::memcmp(own, &inherited, sizeof inherited), 0) << inherited.name;
    }
  }
  EXPECT_EQ(roots, 3);
  EXPECT_EQ(TypeTable[typeIndex("Root")].supertype, -1);
  EXPECT_EQ(TypeTable[typeIndex("Repository")].supertype, -1);
  EXPECT_EQ(TypeTable[typeIndex("RepositoryMgr")].supertype, -1);
  // Cvalue three levels below Root, without walking the hierarchy.
  ASSERT_NE(attribute("ColumnTransform", "Cvalue"), nullptr);
  EXPECT_EQ(TypeTable[TypeTable[TypeTable[typeIndex("ColumnTransform")].supertype].supertype].supertype,
            typeIndex("Root"));
}

TEST(Catalogue, KindsLengthsAndRowsOfTheModel) {
  struct Case {
    const char* type;
    const char* name;
    const char* shortName;
    const char* partner;
    int32_t length;
    int32_t kind;
    int32_t labels[4];
    int32_t flags;
  };
  // Rows the model gives in full (inherited ones seen from a subtype), then the kinds and lengths the model
  // fixes for every type; -2 in labels/flags: not fixed by the model.
  const Case cases[] = {
      {"AbstractColumn", "ColumnSourceList", "InSrcL", "ColumnTargetList", 0, 512, {205, 208, 206, 207}, 0x4060},
      {"Transform", "ObjectNote", "ONote", "Object", 0, 256, {172, -1, 173, 174}, 0x4000},
      {"Extract", "Id", "id", "", 17, 1, {74, -1, 109, -1}, 0x1100},
      {"PhysicalTable", "NumRows", "NumRows", "", 0, 8, {262, -1, 263, -1}, 0x0},
      {"WTable", "JoinTargetList", "JoinTrgs", "JoinSourceList", 0, 512, {272, 275, 273, 274}, 0x40},
      {"Index", "CreationJob", "Job", "CreateFileList", 0, 256, {203, -1, 204, 205}, 0x40},
      {"Repository", "Name", "objname", "", 60, 1, {37, -1, 41, -1}, 0x100},
      {"Person", "MetadataCreated", "defcredt", "", 0, 128, {67, -1, 104, -1}, 0x1000},
      {"WColumn", "Table", nullptr, "ColumnList", 0, 256, {-2}, -2},
      {"Transform", "StoredCodeList", nullptr, nullptr, 0, 256, {-2}, -2},
      {"ColumnTransform", "StoredCodeList", nullptr, nullptr, 0, 512, {-2}, -2},
      {"ColumnTransform", "Desc", "ldesc", "", 200, 1, {70, -1, 106, -1}, 0x0},
      {"Dimension", "Cardinality", nullptr, "", 0, 16, {-2}, -2},
      {"ConnectTCPIP", "ResponseTimout1", nullptr, "", 0, 4, {-2}, -2},
      {"RepositoryMgr", "Scope", nullptr, "", -2, 1, {-2}, -2},
      {"ScheduledJob", "EndDateTime", nullptr, "", 0, 16, {-2}, -2},
      {"Option", "OptionedTextFile", nullptr, "OptionList", 0, 256, {-2}, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "." + c.name);
    const AttributeEntry* a = attribute(c.type, c.name);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->kind, c.kind);
    // Numbers use -2 for a value left open and the two texts use null, because an empty partner is
    // itself an expectation: the attribute must have none.
    if (c.length != -2) {
      EXPECT_EQ(a->length, c.length);
    }
    if (c.shortName) {
      EXPECT_STREQ(a->shortName, c.shortName);
    }
    if (c.partner) {
      EXPECT_STREQ(a->partner, c.partner);
    }
    // The first label alone carries the mark: {-2} sets the other three to 0, which must not be
    // taken for expected values. A label of -1 is an expected value and is compared.
    if (c.labels[0] != -2) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(a->labelRefs[i], c.labels[i]) << i;
    }
    if (c.flags != -2) {
      EXPECT_EQ(a->attributeFlags, c.flags);
    }
  }
  // Columns that follow from the kind in every entry.
  for (const AttributeEntry& a : AttributeTable) {
    SCOPED_TRACE(a.name);
    bool association = a.kind == static_cast<int32_t>(KIND_REFERENCE) ||
                       a.kind == static_cast<int32_t>(KIND_REFERENCE_LIST);
    EXPECT_EQ(a.partner[0] != 0, association);
    // Holds in both directions: a text attribute must have a length and no other kind may. A
    // length left open above, as for RepositoryMgr.Scope, still has to pass here.
    EXPECT_EQ(a.length > 0, a.kind == static_cast<int32_t>(KIND_TEXT));
    EXPECT_LE(a.length, 1000);
    EXPECT_LE(strlen(a.shortName), 11u);
    // ColumnSourceList, of kind 512, has labels 205, 208, 206, 207; ObjectNote, of kind 256, has
    // 172, -1, 173, 174. Only the list kind fills slot 1, while both fill slot 3, which Id (74,
    // -1, 109, -1) leaves at -1.
    EXPECT_EQ(a.labelRefs[1] != -1, a.kind == static_cast<int32_t>(KIND_REFERENCE_LIST));
    EXPECT_EQ(a.labelRefs[3] != -1, association);
  }
}

TEST(Catalogue, CompanionTablesAgreeWithTheTypes) {
  std::set<std::string> types;
  for (const TypeEntry& type : TypeTable) types.insert(type.name);

  std::set<std::string> subtypes;
  for (const SubtypePair& pair : SubtypePairTable) subtypes.insert(pair.subtype);
  EXPECT_EQ(subtypes, types);
  for (const TypeEntry& type : TypeTable) {
    SCOPED_TRACE(type.name);
    int32_t self = typeIndex(type.name);
    // The ten characters compared are the length of Repository, so RepositoryMgr gets the
    // repository flags as well.
    EXPECT_EQ(type.typeFlags, std::string_view(type.name).substr(0, 10) == "Repository" ? TYPE_FLAGS_REPOSITORY
                                                                                        : TYPE_FLAGS_MODEL);
    if (type.subtypeCount == 0) {
      EXPECT_EQ(type.firstSubtype, -1);
      continue;
    }
    // firstSubtype is a row of SubtypePairTable, not of TypeTable. Both bounds are asserted
    // because the loop below uses them as subscripts.
    ASSERT_GE(type.firstSubtype, 0);
    ASSERT_LE(type.firstSubtype + type.subtypeCount, static_cast<int32_t>(TYPE_COUNT));
    for (int32_t i = type.firstSubtype; i < type.firstSubtype + type.subtypeCount; ++i) {
      EXPECT_STREQ(SubtypePairTable[i].supertype, type.name);
      // Checks the link from the other side: the subtype's own row in TypeTable must point back to
      // this type.
      EXPECT_EQ(TypeTable[typeIndex(SubtypePairTable[i].subtype)].supertype, self);
    }
  }
  // Each group is complete: a type's subtypes are exactly the types naming it as supertype.
  for (const SubtypePair& pair : SubtypePairTable) {
    const TypeEntry& sub = TypeTable[typeIndex(pair.subtype)];
    EXPECT_STREQ(pair.supertype, sub.supertype < 0 ? "" : TypeTable[sub.supertype].name) << pair.subtype;
  }
  EXPECT_EQ(TypeTable[typeIndex("Root")].subtypeCount, 24);

  std::set<std::string> numbered;
  std::set<int32_t> numbers;
  for (const TypeNumberEntry& entry : TypeNumberTable) {
    numbered.insert(entry.name);
    numbers.insert(entry.number);
    EXPECT_GE(entry.number, 26);
    EXPECT_LE(entry.number, 143);
  }
  EXPECT_EQ(numbered, types);
  // A number used twice would make the set smaller than the table. The 112 types share a range of
  // 118 values, 26 to 143, so six of them stay unused.
  EXPECT_EQ(numbers.size(), TYPE_COUNT);
  struct Fixed {
    const char* name;
    int32_t number;
  };
  for (Fixed f : {Fixed{"Root", 60}, Fixed{"AbstractColumn", 132}, Fixed{"Repository", 33}}) {
    // TypeNumberTable is sorted by name and not by number, so findName can search it with nothing
    // but another record size.
    int32_t i = find(TypeNumberTable, sizeof(TypeNumberEntry), TYPE_COUNT, f.name);
    ASSERT_GE(i, 0) << f.name;
    EXPECT_EQ(TypeNumberTable[i].number, f.number) << f.name;
  }

  std::set<std::string> stored;
  for (const StorageTableEntry& entry : StorageTableMap) {
    SCOPED_TRACE(entry.table);
    stored.insert(entry.type);
    std::string_view table = entry.table;
    EXPECT_EQ(table.substr(0, 3), "ZEB");
    EXPECT_LE(table.size(), 11u);
    // Together with the limit of 11 this leaves one to eight characters after the ZEB prefix.
    EXPECT_GT(table.size(), 3u);
    for (char c : table.substr(3)) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
  }
  EXPECT_EQ(stored, types);
}

TEST(FindName, TheModulesComparison) {
  struct Case {
    const char* key;
    const char* name;
    int want;   // sign
  };
  const Case cases[] = {
      {"COMConnection", "comconnection", 0},  {"ColumnTransform", "COMConnection", -1},
      {"ApplicationTree", "AT", -1},          {"Abstract", "AbstractColumn", -1},
      {"AbstractColumnX", "AbstractColumn", 1}, {"Z", "a", 1},   // letters without regard to case, not byte order
      {"_", "a", 1},                          // folded to upper case: '_' sorts after the letters
      {"Phone2", "Phone", 1},                 {"", "", 0},
      {"", "A", -1},                          {"A", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " vs " + c.name);
    char record[40] = {};
    // Copies the name without its terminator; the zeros the record was filled with end it.
    std::memcpy(record, c.name, strlen(c.name));
    int32_t got = compareNames(c.key, static_cast<uint32_t>(strlen(c.key)), record, sizeof record);
    // Reduces the result to -1, 0 or 1, so that the table fixes only its sign: a result of -7
    // gives 0 - 1 = -1.
    EXPECT_EQ((got > 0) - (got < 0), c.want);
  }
}

TEST(FindName, SearchesTheCatalogue) {
  struct Case {
    const char* key;
    const char* found;   // null: not found
  };
  const Case cases[] = {
      {"COMConnection", "COMConnection"},
      {"comconnection", "COMConnection"},
      {"AT", "AT"},
      {"at", "AT"},
      {"AbstractColumn", "AbstractColumn"},   // the first record
      {"ZEBShare", "ZEBShare"},               // the last
      {"AbstractColumnX", nullptr},           // a longer key
      {"Abstract", nullptr},                  // a proper prefix
      {"", nullptr},
      {"A", nullptr},
      {"zzz", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    int32_t got = find(TypeTable, sizeof(TypeEntry), TYPE_COUNT, c.key);
    if (c.found == nullptr) {
      EXPECT_EQ(got, -1);
    } else {
      ASSERT_GE(got, 0);
      EXPECT_STREQ(TypeTable[got].name, c.found);
    }
  }
  // Every record of every table is reachable at its own index.
  for (uint32_t i = 0; i < TYPE_COUNT; ++i) {
    // The round trip also needs unique names: two records with the same name would both be
    // answered with one index, and one of them would fail.
    EXPECT_EQ(find(TypeTable, sizeof(TypeEntry), TYPE_COUNT, TypeTable[i].name), static_cast<int32_t>(i));
    EXPECT_EQ(find(StorageTableMap, sizeof(StorageTableEntry), TYPE_COUNT, StorageTableMap[i].table),
              static_cast<int32_t>(i));
  }
  for (const TypeEntry& type : TypeTable) {
    for (int32_t i = 0; i < type.attributeCount; ++i) {
      const AttributeEntry& a = AttributeTable[type.firstAttribute + i];
      // The search starts at the type's first attribute, so the answer is i itself. findAttribute
      // would give firstAttribute + i for the same name.
      EXPECT_EQ(find(AttributeTable + type.firstAttribute, sizeof(AttributeEntry),
                     static_cast<uint32_t>(type.attributeCount), a.name),
                i)
          << type.name << "." << a.name;
    }
  }
}

// Small tables of every size: each record is found, and keys below, between and above them all miss.
TEST(FindName, EveryPositionOfSmallTables) {
  struct Record {
    char name[4];
    // Makes the record larger than its name, so the search must step by the size it is given and
    // end each name at its terminator.
    uint32_t payload;
  };
  const Record records[] = {{"b", 0}, {"d", 1}, {"f", 2}, {"h", 3}, {"j", 4}, {"l", 5}, {"n", 6}};
  // Every count searches the start of the same array. With a count of 3 the table is b, d, f, and
  // h still lies right behind it in memory.
  for (uint32_t count = 0; count <= 7; ++count) {
    SCOPED_TRACE(count);
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(find(records, sizeof(Record), count, records[i].name), static_cast<int32_t>(i));
    }
    // The single letters fall below, between and above the records; bb has the record b as a
    // prefix and sorts between b and d.
    for (const char* miss : {"a", "c", "e", "g", "i", "k", "m", "o", "bb"}) {
      EXPECT_EQ(find(records, sizeof(Record), count, miss), -1) << miss;
    }
  }
}

TEST(FindName, RefusesWhatItCannotSearch) {
  struct Record {
    char name[8];
  };
  // The last name fills its record: it ends at the record's end, and a longer key reads no further.
  const Record records[] = {{{'a', 0}}, {{'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b'}}};
  const std::string longKey(1000, 'b');
  struct Case {
    const char* what;
    const void* table;
    uint32_t size;
    uint32_t count;
    const char* key;
    uint32_t keyLength;
    int32_t want;
  };
  // Down to the missing key, each row spoils one argument of a search that otherwise succeeds, as
  // the last row shows. The missing key keeps length 1, so it is not simply an empty key.
  const Case cases[] = {
      {"empty table", records, sizeof(Record), 0, "a", 1, -1},
      {"negative count", records, sizeof(Record), 0xFFFFFFFFu, "a", 1, -1},
      {"count above INT32_MAX", records, sizeof(Record), 0x80000000u, "a", 1, -1},
      {"no table", nullptr, sizeof(Record), 2, "a", 1, -1},
      {"record size 0", records, 0, 2, "a", 1, -1},
      {"no key", records, sizeof(Record), 2, nullptr, 1, -1},
      {"a name that fills its record", records, sizeof(Record), 2, "bbbbbbbb", 8, 1},
      {"a key longer than the records", records, sizeof(Record), 2, longKey.data(), 1000, -1},
      {"first record", records, sizeof(Record), 2, "A", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Called directly and not through find(), so that a null key can be paired with a length of 1.
    EXPECT_EQ(findName(c.table, c.size, c.count, c.key, c.keyLength), c.want);
  }
}

TEST(Catalogue, LookUps) {
  struct Case {
    const char* type;
    const char* attribute;
    uint32_t kind;   // 0: not found
  };
  const Case cases[] = {
      {"WTable", "NumRows", KIND_LONG},           {"wtable", "numrows", KIND_LONG},
      {"Member", "MetadataCreated", KIND_DATETIME}, {"Job", "Name", KIND_TEXT},
      {"ScheduledJob", "StartDateTime", KIND_NUMBER}, {"TCPIPConnection", "Port", KIND_INTEGER},
      {"WColumn", "Table", KIND_REFERENCE},       {"Repository", "Cvalue", 0},   // not under Root
      {"WTable", "NumRowsX", 0},                  {"NoSuchType", "Name", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "." + c.attribute);
    // An unknown type and an unknown attribute both give 0, so the caller cannot tell which of the
    // two names was missing.
    EXPECT_EQ(attributeKind(c.type, static_cast<uint32_t>(strlen(c.type)), c.attribute,
                            static_cast<uint32_t>(strlen(c.attribute))),
              c.kind);
  }
  // TYPE_COUNT is the first index past the last type. All three must be refused before they are
  // used as a subscript of TypeTable.
  for (int32_t t : {-1, static_cast<int32_t>(TYPE_COUNT), INT32_MIN}) {
    EXPECT_EQ(findAttribute(t, "Name", 4), -1) << t;
  }
  int32_t root = typeIndex("Root");
  int32_t name = findAttribute(root, "Name", 4);
  // The index counts from the start of AttributeTable, so it cannot lie before Root's range. The
  // check also stops the test on -1 before the subscripts below.
  ASSERT_GE(name, TypeTable[root].firstAttribute);
  EXPECT_STREQ(AttributeTable[name].name, "Name");
  EXPECT_EQ(AttributeTable[name].length, 60);
}

}  // namespace
