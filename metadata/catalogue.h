// The metadata model catalogue of the metadata utilities: its records, value kinds and flags, the five constant
// tables and the look-ups over them.
// Owns: TypeEntry, AttributeEntry and the companion records, the KIND_* codes, the table declarations, findName
// (entry 7, metadata/find_name.cpp) with the name comparison, and the type and attribute look-ups
// (metadata/catalogue.cpp). The tables themselves are generated into metadata/catalogue_tables.cpp by
// tools/gen/gen_catalogue.py from tools/gen/catalogue-source.txt; nothing changes them at run time.
//
// The model fixes the types, their hierarchy, every type's attribute names and their kinds, and the complete
// rows of AbstractColumn and WTable. The generator fills the columns it leaves open by these rules:
//   - a name with a complete row has that row's shortName, length, labelRefs and attributeFlags wherever a type
//     declares it; its partner belongs to the association, so a name declared again elsewhere (OptionList of
//     Connection, ColumnList of RowSelector) has the partner of that association;
//   - partner: the other end of each association as the source pairs them; empty for plain attributes;
//   - length: 200 for the other text attributes, 0 for every other kind;
//   - shortName: the name when it has at most 8 characters, else the name without its lower-case vowels after
//     the first character, cut to its first 7 characters and its last one when still longer than 8;
//   - labelRefs: consecutive numbers after the complete rows' highest (275), names in name order, laid out as
//     {n, -1, n+1, -1} (plain), {n, -1, n+1, n+2} (single reference), {n, n+3, n+1, n+2} (list);
//   - attributeFlags: 0x40 for the other associations, 0x0 for the other plain attributes;
//   - descriptions of the types the model gives none: the type name in words ("Category Hierarchy");
//   - type numbers other than Root 60, AbstractColumn 132 and Repository 33: the free numbers of 26..143 in
//     ascending order, types in name order;
//   - SubtypePairTable rows ordered by supertype, then subtype; StorageTableMap names "ZEB" plus the first
//     three letters of each word of the type name, lower case, at most 8 letters.
// No operation of the module reads typeFlags, labelRefs, attributeFlags, short names, partners, lengths,
// descriptions, the supertype and subtype fields or the companion tables: they are carried as content.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cmutl {

// Value kinds: one bit per attribute. They are also the kind codes of formatValue and parseValue.
inline constexpr uint32_t KIND_TEXT = 1;               // characters; length is the maximum count
inline constexpr uint32_t KIND_SHORT = 2;              // 16-bit integer (no catalogue attribute)
inline constexpr uint32_t KIND_INTEGER = 4;            // 32-bit integer
inline constexpr uint32_t KIND_LONG = 8;               // 32-bit integer of the second integer kind (NumRows)
inline constexpr uint32_t KIND_NUMBER = 16;            // 8-byte floating-point number
inline constexpr uint32_t KIND_DATE = 32;              // 8-byte date (no catalogue attribute)
inline constexpr uint32_t KIND_TIME = 64;              // 8-byte time (no catalogue attribute)
inline constexpr uint32_t KIND_DATETIME = 128;         // 8-byte date-time
inline constexpr uint32_t KIND_REFERENCE = 256;        // association to one object
inline constexpr uint32_t KIND_REFERENCE_LIST = 512;   // association to a list of objects
// A kind with one of these bits is converted between text and a number; 1, 256 and 512 stay text.
inline constexpr uint32_t KIND_CONVERTIBLE = 0xFE;

// typeFlags: every model type has TYPE_FLAGS_MODEL; the four repository types TYPE_FLAGS_REPOSITORY.
inline constexpr int32_t TYPE_FLAGS_MODEL = 1024;
inline constexpr int32_t TYPE_FLAGS_REPOSITORY = 2048;

inline constexpr uint32_t TYPE_COUNT = 112;
inline constexpr uint32_t ATTRIBUTE_COUNT = 2898;

// Field widths, NUL included: every name is NUL-padded, so a record's first field is a NUL-terminated name.
inline constexpr uint32_t TYPE_NAME_SIZE = 35;
inline constexpr uint32_t TYPE_DESCRIPTION_SIZE = 201;
inline constexpr uint32_t ATTRIBUTE_NAME_SIZE = 60;
inline constexpr uint32_t SHORT_NAME_SIZE = 12;
inline constexpr uint32_t TYPE_NUMBER_NAME_SIZE = 36;
inline constexpr uint32_t STORAGE_NAME_SIZE = 35;

struct TypeEntry {
  char name[TYPE_NAME_SIZE];                 // at most 20 characters
  char description[TYPE_DESCRIPTION_SIZE];   // may be empty
  int32_t attributeCount;                    // entries of the type's range (2..51)
  int32_t firstAttribute;                    // AttributeTable index of the range's first entry
  int32_t typeFlags;                         // TYPE_FLAGS_*
  int32_t supertype;                         // TypeTable index of the direct supertype; -1 for a root
  int32_t firstSubtype;                      // SubtypePairTable index of the type's group; -1: no subtypes
  int32_t subtypeCount;                      // direct subtypes (0..24)
};
static_assert(offsetof(TypeEntry, attributeCount) == 236 && sizeof(TypeEntry) == 260);

struct AttributeEntry {
  char name[ATTRIBUTE_NAME_SIZE];        // at most 25 characters
  char shortName[SHORT_NAME_SIZE];       // at most 11 characters
  char partner[ATTRIBUTE_NAME_SIZE];     // an association's inverse on the target type; empty for plain ones
  int32_t length;                        // KIND_TEXT: maximum characters; 0 for every other kind
  int32_t kind;                          // KIND_*
  int32_t labelRefs[4];                  // reference numbers; -1 where the kind uses none
  int32_t attributeFlags;                // the model's bit set, carried as it stands
};
static_assert(offsetof(AttributeEntry, length) == 132 && sizeof(AttributeEntry) == 160);

struct SubtypePair {
  char supertype[TYPE_NAME_SIZE];   // empty for a root
  char subtype[TYPE_NAME_SIZE];
};

struct TypeNumberEntry {
  char name[TYPE_NUMBER_NAME_SIZE];
  int32_t number;   // distinct, 26..143
};

struct StorageTableEntry {
  char table[STORAGE_NAME_SIZE];   // at most 11 characters
  char type[STORAGE_NAME_SIZE];
};

// ORDER CATALOGUE_NAMES: TypeTable, every range of AttributeTable, TypeNumberTable and StorageTableMap are
// strictly increasing in the name order of compareNames; SubtypePairTable is grouped by supertype.
// AttributeTable holds one range per type, in TypeTable order without gaps; each range repeats every entry of
// its supertype's range (so a look-up never walks the hierarchy).
extern const TypeEntry TypeTable[TYPE_COUNT];
extern const AttributeEntry AttributeTable[ATTRIBUTE_COUNT];
extern const SubtypePair SubtypePairTable[TYPE_COUNT];
extern const TypeNumberEntry TypeNumberTable[TYPE_COUNT];
extern const StorageTableEntry StorageTableMap[TYPE_COUNT];

// The module's name order: compares key[0, keyLength) with the NUL-terminated name at the start of a record of
// recordSize bytes (the name ends at its NUL or at the record's end), ASCII letters folded to upper case, bytes
// unsigned. Result < 0, 0 or > 0 as the key sorts before, equal to or after the name; a key that is a proper
// prefix of the name sorts before it. It never reads past the name's NUL or the record. The order of the host's
// name comparison (1/44), computed here: a probe costs no host call, and the host's comparison over the key's
// length would read past a record that the key is longer than.
int32_t compareNames(const char* key, uint32_t keyLength, const char* name, uint32_t recordSize) noexcept;

// Entry 7. Binary search of `table`, recordCount records of recordSize bytes each starting with a NUL-padded
// name in compareNames order, for the name equal to key[0, keyLength). The result is the record's index, or -1
// when no name equals the key, when the table is empty (a count above INT32_MAX counts as negative, as the
// caller's signed count would), or when table, key (keyLength > 0) or recordSize is missing.
int32_t findName(const void* table, uint32_t recordSize, uint32_t recordCount, const char* key,
                 uint32_t keyLength) noexcept;

// TypeTable index of the type named name[0, nameLength), or -1.
int32_t findType(const char* name, uint32_t nameLength) noexcept;
// AttributeTable index of the attribute named name[0, nameLength) in the range of TypeTable[typeIndex], or -1
// (also for a typeIndex outside the table).
int32_t findAttribute(int32_t typeIndex, const char* name, uint32_t nameLength) noexcept;
// The kind of attribute `attribute` of type `type` (both counted texts), or 0 when either is unknown: what the
// XML reader and writer ask of the catalogue.
uint32_t attributeKind(const char* type, uint32_t typeLength, const char* attribute,
                       uint32_t attributeLength) noexcept;

}  // namespace cmutl
