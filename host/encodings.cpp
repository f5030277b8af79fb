// The host's encoding registry, its code-page tables and text conversion: services 21/6, 21/7 and 0/333.
// Owns: the registry (numbers, names, aliases), the name look-ups encodingNumberOf/encodingNameOf, the
// single-byte tables the host carries, the UTF codecs and convertText. Modules reach them through the
// services, programs through the embedding API (zebEncoding*, zebConvertText), the rest of the host
// through convert.h and host_internal.h.
//
// Divisions: 1. registry data  2. registry index and name look-up  3. code-page tables
//            4. readers and writers  5. conversion  6. services  7. embedding API

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/convert.h"
#include "common/codepages.h"
#include "host/host_internal.h"

namespace zebhost {
namespace {

// =============================================================================================
// 1. Registry data
//
// Shared code pages: a standard name and its aliases belong to one number only, the one that equals
// the published code page (or is closest to it); each variant carries names of its own:
//  - ISO 8859-1: 29 owns "ISO-8859-1"; 53 (S/Z caron in place of Eth/Thorn) and 115 (box drawing in
//    0x82..0x9F) are variants.
//  - Windows-1258: 68 owns "windows-1258" (it differs only in two tone marks); 54, with C1 controls
//    in 0x80..0x9F, is a variant.
//  - Windows-1250: 60 owns it; 116 (box drawing) is a variant.
//  - IBM 278: 81 owns "IBM278"; 99 (S/Z caron) is a variant.
//  - The EBCDIC Cyrillic (95, 92), Latin-9 (93), Portuguese (164) and Arabic-Latin (201) pages each
//    differ from every registered character set of that kind, so they carry x- names only: a document
//    that declares a registered name must not be read with a table that differs from it.
//  - UTF-16 and UCS-4 without an order suffix mean big-endian (25, 27), the order they default to.
// Each EBCDIC line-end variant (0x15 decodes to LF, 0x25 to U+0085) is named after its base page
// with "-nl" (short) and "-swaplfnl" (standard).
// 161 and 170 have no settled mapping: neutral names, no standard name.
//
// Every name and alias is unique across the registry, compared without case (checked by the tests).

constexpr uint32_t U8 = ENC_FAMILY_UTF8;
constexpr uint32_t U16L = ENC_FAMILY_UTF16LE;
constexpr uint32_t U16B = ENC_FAMILY_UTF16BE;
constexpr uint32_t U32L = ENC_FAMILY_UCS4LE;
constexpr uint32_t U32B = ENC_FAMILY_UCS4BE;
constexpr uint32_t ASC = ENC_FAMILY_ASCII_PAGE;
constexpr uint32_t EBC = ENC_FAMILY_EBCDIC_PAGE;
constexpr uint32_t UNS = ENC_FAMILY_UNSETTLED;

// ORDER ENCODING_NUMBERS: ascending by number (encodingInfoOf searches it).
constexpr EncodingInfo REGISTRY[] = {
    // number family base  short          long                              standard          aliases
    {20, U8, 0, "utf-8", "UTF-8 Unicode", "UTF-8", "utf8 csUTF8 unicode-1-1-utf-8"},
    {24, U16L, 0, "utf-16le", "UTF-16 little-endian", "UTF-16LE", "utf16le ucs-2le csUTF16LE"},
    {25, U16B, 0, "utf-16be", "UTF-16 big-endian", "UTF-16BE",
     "UTF-16 utf16 utf16be ucs-2be UCS-2 ISO-10646-UCS-2 csUnicode csUTF16 csUTF16BE"},
    {26, U32L, 0, "ucs-4le", "UCS-4 little-endian", "UTF-32LE", "utf32le csUTF32LE"},
    {27, U32B, 0, "ucs-4be", "UCS-4 big-endian", "UTF-32BE",
     "UCS-4 UTF-32 utf32 utf32be ISO-10646-UCS-4 csUCS4 csUTF32 csUTF32BE"},

    {28, ASC, 0, "us-ascii", "US-ASCII", "US-ASCII",
     "ascii ANSI_X3.4-1968 ANSI_X3.4-1986 iso-ir-6 ISO_646.irv:1991 ISO646-US us IBM367 cp367 csASCII"},
    {29, ASC, 0, "iso-8859-1", "ISO 8859-1 Latin-1 Western", "ISO-8859-1",
     "ISO_8859-1:1987 iso-ir-100 ISO_8859-1 latin1 l1 IBM819 CP819 csISOLatin1 iso8859-1 iso88591"},
    {30, ASC, 0, "iso-8859-2", "ISO 8859-2 Central European", "ISO-8859-2",
     "ISO_8859-2:1987 iso-ir-101 ISO_8859-2 latin2 l2 csISOLatin2 iso8859-2"},
    {31, ASC, 0, "iso-8859-3", "ISO 8859-3 South European", "ISO-8859-3",
     "ISO_8859-3:1988 iso-ir-109 ISO_8859-3 latin3 l3 csISOLatin3 iso8859-3"},
    {32, ASC, 0, "iso-8859-4", "ISO 8859-4 North European", "ISO-8859-4",
     "ISO_8859-4:1988 iso-ir-110 ISO_8859-4 latin4 l4 csISOLatin4 iso8859-4"},
    {33, ASC, 0, "iso-8859-5", "ISO 8859-5 Cyrillic", "ISO-8859-5",
     "ISO_8859-5:1988 iso-ir-144 ISO_8859-5 cyrillic csISOLatinCyrillic iso8859-5"},
    {34, ASC, 0, "iso-8859-6", "ISO 8859-6 Arabic", "ISO-8859-6",
     "ISO_8859-6:1987 iso-ir-127 ISO_8859-6 ECMA-114 ASMO-708 arabic csISOLatinArabic iso8859-6"},
    {35, ASC, 0, "iso-8859-7", "ISO 8859-7 Greek", "ISO-8859-7",
     "ISO_8859-7:1987 iso-ir-126 ISO_8859-7 ELOT_928 ECMA-118 greek greek8 csISOLatinGreek iso8859-7"},
    {36, ASC, 0, "iso-8859-8", "ISO 8859-8 Hebrew", "ISO-8859-8",
     "ISO_8859-8:1988 iso-ir-138 ISO_8859-8 hebrew csISOLatinHebrew iso8859-8"},
    {37, ASC, 0, "iso-8859-9", "ISO 8859-9 Latin-5 Turkish", "ISO-8859-9",
     "ISO_8859-9:1989 iso-ir-148 ISO_8859-9 latin5 l5 csISOLatin5 iso8859-9"},
    {38, ASC, 0, "iso-8859-10", "ISO 8859-10 Latin-6 Nordic", "ISO-8859-10",
     "ISO_8859-10:1992 iso-ir-157 latin6 l6 csISOLatin6 iso8859-10"},
    {39, ASC, 0, "iso-8859-11", "ISO 8859-11 Thai", "ISO-8859-11", "TIS-620 csTIS620 iso8859-11"},
    {40, ASC, 0, "iso-8859-15", "ISO 8859-15 Latin-9", "ISO-8859-15",
     "ISO_8859-15 Latin-9 latin9 csISO885915 iso8859-15"},
    {41, ASC, 0, "ibm437", "IBM 437 DOS United States", "IBM437", "cp437 437 csPC8CodePage437"},
    {42, ASC, 0, "ibm850", "IBM 850 DOS Latin-1", "IBM850", "cp850 850 csPC850Multilingual"},
    {43, ASC, 0, "ibm852", "IBM 852 DOS Latin-2", "IBM852", "cp852 852 csPCp852"},
    {44, ASC, 0, "ibm857", "IBM 857 DOS Turkish", "IBM857", "cp857 857 csIBM857"},
    {45, ASC, 0, "ibm858", "IBM 858 DOS Latin-1 with euro", "IBM00858",
     "IBM858 cp858 858 CCSID00858 CP00858 PC-Multilingual-850+euro csIBM00858"},
    {46, ASC, 0, "ibm862", "IBM 862 DOS Hebrew", "IBM862", "cp862 862 csPC862LatinHebrew"},
    {47, ASC, 0, "ibm864", "IBM 864 DOS Arabic", "IBM864", "cp864 864 csIBM864"},
    {48, ASC, 0, "ibm865", "IBM 865 DOS Nordic", "IBM865", "cp865 865 csIBM865"},
    {49, ASC, 0, "ibm866", "IBM 866 DOS Cyrillic", "IBM866", "cp866 866 csIBM866"},
    {50, ASC, 0, "ibm869", "IBM 869 DOS Modern Greek", "IBM869", "cp869 869 cp-gr csIBM869"},
    {51, ASC, 0, "cp874", "Windows-874 Thai", "windows-874", "cswindows874 x-cp874"},
    {52, ASC, 0, "iso-8859-13", "ISO 8859-13 Baltic", "ISO-8859-13", "ISO_8859-13 csISO885913 iso8859-13"},
    {53, ASC, 0, "latin1-sz", "ISO 8859-1 with S/Z caron", "x-latin1-sz", ""},
    {54, ASC, 0, "cp1258-c1", "Windows-1258 with C1 controls", "x-windows-1258-c1", ""},
    {55, ASC, 0, "ibm720", "DOS Arabic (code page 720)", "x-IBM720", "cp720 DOS-720"},
    {56, ASC, 0, "ibm737", "IBM 737 DOS Greek", "x-IBM737", "cp737 737"},
    {57, ASC, 0, "ibm775", "IBM 775 DOS Baltic", "IBM775", "cp775 775 csPC775Baltic"},
    {58, ASC, 0, "ibm860", "IBM 860 DOS Portuguese", "IBM860", "cp860 860 csIBM860"},
    {59, ASC, 0, "ibm863", "IBM 863 DOS Canadian French", "IBM863", "cp863 863 csIBM863"},
    {60, ASC, 0, "cp1250", "Windows-1250 Central European", "windows-1250", "cswindows1250 x-cp1250"},
    {61, ASC, 0, "cp1251", "Windows-1251 Cyrillic", "windows-1251", "cswindows1251 x-cp1251"},
    {62, ASC, 0, "cp1252", "Windows-1252 Western", "windows-1252", "cswindows1252 x-cp1252"},
    {63, ASC, 0, "cp1253", "Windows-1253 Greek", "windows-1253", "cswindows1253 x-cp1253"},
    {64, ASC, 0, "cp1254", "Windows-1254 Turkish", "windows-1254", "cswindows1254 x-cp1254"},
    {65, ASC, 0, "cp1255", "Windows-1255 Hebrew", "windows-1255", "cswindows1255 x-cp1255"},
    {66, ASC, 0, "cp1256", "Windows-1256 Arabic", "windows-1256", "cswindows1256 x-cp1256"},
    {67, ASC, 0, "cp1257", "Windows-1257 Baltic", "windows-1257", "cswindows1257 x-cp1257"},
    {68, ASC, 0, "cp1258", "Windows-1258 Vietnamese", "windows-1258", "cswindows1258 x-cp1258"},
    {69, ASC, 0, "mac-roman", "Mac OS Roman", "macintosh", "mac csMacintosh x-mac-roman macroman"},
    {70, ASC, 0, "mac-arabic", "Mac OS Arabic", "x-mac-arabic", "macarabic"},
    {71, ASC, 0, "mac-hebrew", "Mac OS Hebrew", "x-mac-hebrew", "machebrew"},
    {72, ASC, 0, "mac-greek", "Mac OS Greek", "x-mac-greek", "macgreek"},
    {73, ASC, 0, "mac-thai", "Mac OS Thai", "x-mac-thai", "macthai"},
    {74, ASC, 0, "mac-ce", "Mac OS Central European", "x-mac-ce", "x-mac-centraleurroman maccentraleurope"},
    {75, ASC, 0, "mac-turkish", "Mac OS Turkish", "x-mac-turkish", "macturkish"},
    {76, ASC, 0, "mac-cyr", "Mac OS Cyrillic", "x-mac-cyrillic", "maccyrillic"},

    {78, EBC, 0, "ibm037", "IBM 037 EBCDIC US/Canada", "IBM037",
     "cp037 cp37 ebcdic-cp-us ebcdic-cp-ca ebcdic-cp-wt ebcdic-cp-nl csIBM037"},
    {79, EBC, 0, "ibm273", "IBM 273 EBCDIC Germany", "IBM273", "cp273 csIBM273"},
    {80, EBC, 0, "ibm277", "IBM 277 EBCDIC Denmark/Norway", "IBM277", "cp277 EBCDIC-CP-DK EBCDIC-CP-NO csIBM277"},
    {81, EBC, 0, "ibm278", "IBM 278 EBCDIC Finland/Sweden", "IBM278", "cp278 ebcdic-cp-fi ebcdic-cp-se csIBM278"},
    {82, EBC, 0, "ibm280", "IBM 280 EBCDIC Italy", "IBM280", "cp280 ebcdic-cp-it csIBM280"},
    {83, EBC, 0, "ibm284", "IBM 284 EBCDIC Spain", "IBM284", "cp284 ebcdic-cp-es csIBM284"},
    {84, EBC, 0, "ibm285", "IBM 285 EBCDIC United Kingdom", "IBM285", "cp285 ebcdic-cp-gb csIBM285"},
    {85, EBC, 0, "ibm297", "IBM 297 EBCDIC France", "IBM297", "cp297 ebcdic-cp-fr csIBM297"},
    {86, EBC, 0, "ibm420", "IBM 420 EBCDIC Arabic", "IBM420", "cp420 ebcdic-cp-ar1 csIBM420"},
    {87, EBC, 0, "ibm424", "IBM 424 EBCDIC Hebrew", "IBM424", "cp424 ebcdic-cp-he csIBM424"},
    {88, EBC, 0, "ibm500", "IBM 500 EBCDIC International", "IBM500", "cp500 ebcdic-cp-be ebcdic-cp-ch csIBM500"},
    {89, EBC, 0, "ibm838", "IBM 838 EBCDIC Thai", "IBM-Thai", "cp838 csIBMThai"},
    {90, EBC, 0, "ibm870", "IBM 870 EBCDIC Latin-2", "IBM870", "cp870 ebcdic-cp-roece ebcdic-cp-yu csIBM870"},
    {91, EBC, 0, "ibm875", "IBM 875 EBCDIC Greek", "x-IBM875", "cp875"},
    {92, EBC, 0, "ebc-cyr-b", "EBCDIC Cyrillic, variant B", "x-ebcdic-cyrillic-b", ""},
    {93, EBC, 0, "ebc-lat9", "EBCDIC Latin-9", "x-ebcdic-latin9", ""},
    {95, EBC, 0, "ebc-cyr", "EBCDIC Cyrillic", "x-ebcdic-cyrillic", ""},
    {96, EBC, 0, "ibm1026", "IBM 1026 EBCDIC Turkish", "IBM1026", "cp1026 csIBM1026"},
    {97, EBC, 0, "ibm1047", "IBM 1047 EBCDIC Latin-1", "IBM1047", "IBM-1047 cp1047 csIBM1047"},
    {98, EBC, 0, "ibm1112", "IBM 1112 EBCDIC Baltic", "x-IBM1112", "cp1112"},
    {99, EBC, 0, "ibm278-sz", "IBM 278 with S/Z caron", "x-IBM278-sz", ""},
    {100, EBC, 0, "ibm1130", "IBM 1130 EBCDIC Vietnamese", "x-IBM1130", "cp1130"},
    {101, EBC, 86, "ibm420-nl", "IBM 420 EBCDIC, LF/NL swapped", "x-IBM420-swaplfnl", ""},
    {102, EBC, 87, "ibm424-nl", "IBM 424 EBCDIC, LF/NL swapped", "x-IBM424-swaplfnl", ""},
    {103, EBC, 89, "ibm838-nl", "IBM 838 EBCDIC, LF/NL swapped", "x-IBM838-swaplfnl", ""},
    {104, EBC, 90, "ibm870-nl", "IBM 870 EBCDIC, LF/NL swapped", "x-IBM870-swaplfnl", ""},
    {105, EBC, 91, "ibm875-nl", "IBM 875 EBCDIC, LF/NL swapped", "x-IBM875-swaplfnl", ""},
    {106, EBC, 93, "ebc-lat9-nl", "EBCDIC Latin-9, LF/NL swapped", "x-ebcdic-latin9-swaplfnl", ""},
    {108, EBC, 95, "ebc-cyr-nl", "EBCDIC Cyrillic, LF/NL swapped", "x-ebcdic-cyrillic-swaplfnl", ""},
    {109, EBC, 96, "ibm1026-nl", "IBM 1026 EBCDIC, LF/NL swapped", "x-IBM1026-swaplfnl", ""},
    {110, EBC, 97, "ibm1047-nl", "IBM 1047 EBCDIC, LF/NL swapped", "x-IBM1047-swaplfnl", ""},
    {111, EBC, 98, "ibm1112-nl", "IBM 1112 EBCDIC, LF/NL swapped", "x-IBM1112-swaplfnl", ""},
    {112, EBC, 99, "ibm278sz-nl", "IBM 278 S/Z caron, LF/NL swap", "x-IBM278-sz-swaplfnl", ""},
    {113, EBC, 100, "ibm1130-nl", "IBM 1130 EBCDIC, LF/NL swapped", "x-IBM1130-swaplfnl", ""},

    {114, ASC, 0, "hp-roman8", "HP Roman-8", "hp-roman8", "roman8 r8 csHPRoman8"},
    {115, ASC, 0, "latin1-box", "ISO 8859-1 with box drawing", "x-latin1-box", ""},
    {116, ASC, 0, "cp1250-box", "Windows-1250 with box drawing", "x-cp1250-box", ""},

    {161, UNS, 0, "enc161", "Encoding 161 (unsettled)", nullptr, ""},
    {163, ASC, 0, "mac-iceland", "Mac OS Icelandic", "x-mac-icelandic", "maciceland"},
    {164, EBC, 0, "ebc-port", "EBCDIC Portuguese", "x-ebcdic-portuguese", ""},
    {170, ASC, 0, "enc170", "Encoding 170 (ASCII-based)", nullptr, ""},

    {173, EBC, 78, "ibm037-nl", "IBM 037 EBCDIC, LF/NL swapped", "x-IBM037-swaplfnl", ""},
    {174, EBC, 79, "ibm273-nl", "IBM 273 EBCDIC, LF/NL swapped", "x-IBM273-swaplfnl", ""},
    {175, EBC, 164, "ebc-port-nl", "EBCDIC Portuguese, LF/NL swap", "x-ebcdic-portuguese-swaplfnl", ""},
    {176, EBC, 80, "ibm277-nl", "IBM 277 EBCDIC, LF/NL swapped", "x-IBM277-swaplfnl", ""},
    {177, EBC, 81, "ibm278-nl", "IBM 278 EBCDIC, LF/NL swapped", "x-IBM278-swaplfnl", ""},
    {178, EBC, 82, "ibm280-nl", "IBM 280 EBCDIC, LF/NL swapped", "x-IBM280-swaplfnl", ""},
    {179, EBC, 83, "ibm284-nl", "IBM 284 EBCDIC, LF/NL swapped", "x-IBM284-swaplfnl", ""},
    {180, EBC, 84, "ibm285-nl", "IBM 285 EBCDIC, LF/NL swapped", "x-IBM285-swaplfnl", ""},
    {181, EBC, 85, "ibm297-nl", "IBM 297 EBCDIC, LF/NL swapped", "x-IBM297-swaplfnl", ""},
    {182, EBC, 88, "ibm500-nl", "IBM 500 EBCDIC, LF/NL swapped", "x-IBM500-swaplfnl", ""},
    {183, EBC, 0, "ibm1140", "IBM 1140 EBCDIC US, euro", "IBM01140",
     "IBM1140 CCSID01140 CP01140 cp1140 ebcdic-us-37+euro csIBM01140"},
    {184, EBC, 0, "ibm1141", "IBM 1141 EBCDIC Germany, euro", "IBM01141",
     "IBM1141 CCSID01141 CP01141 cp1141 ebcdic-de-273+euro csIBM01141"},
    {185, EBC, 0, "ibm1142", "IBM 1142 EBCDIC Den/Nor, euro", "IBM01142",
     "IBM1142 CCSID01142 CP01142 cp1142 ebcdic-dk-277+euro ebcdic-no-277+euro csIBM01142"},
    {186, EBC, 0, "ibm1143", "IBM 1143 EBCDIC Fin/Swe, euro", "IBM01143",
     "IBM1143 CCSID01143 CP01143 cp1143 ebcdic-fi-278+euro ebcdic-se-278+euro csIBM01143"},
    {187, EBC, 0, "ibm1144", "IBM 1144 EBCDIC Italy, euro", "IBM01144",
     "IBM1144 CCSID01144 CP01144 cp1144 ebcdic-it-280+euro csIBM01144"},
    {188, EBC, 0, "ibm1145", "IBM 1145 EBCDIC Spain, euro", "IBM01145",
     "IBM1145 CCSID01145 CP01145 cp1145 ebcdic-es-284+euro csIBM01145"},
    {189, EBC, 0, "ibm1146", "IBM 1146 EBCDIC UK, euro", "IBM01146",
     "IBM1146 CCSID01146 CP01146 cp1146 ebcdic-gb-285+euro csIBM01146"},
    {190, EBC, 0, "ibm1147", "IBM 1147 EBCDIC France, euro", "IBM01147",
     "IBM1147 CCSID01147 CP01147 cp1147 ebcdic-fr-297+euro csIBM01147"},
    {191, EBC, 0, "ibm1148", "IBM 1148 EBCDIC Intl, euro", "IBM01148",
     "IBM1148 CCSID01148 CP01148 cp1148 ebcdic-international-500+euro csIBM01148"},
    {192, EBC, 183, "ibm1140-nl", "IBM 1140 EBCDIC, LF/NL swapped", "x-IBM01140-swaplfnl", ""},
    {193, EBC, 184, "ibm1141-nl", "IBM 1141 EBCDIC, LF/NL swapped", "x-IBM01141-swaplfnl", ""},
    {194, EBC, 185, "ibm1142-nl", "IBM 1142 EBCDIC, LF/NL swapped", "x-IBM01142-swaplfnl", ""},
    {195, EBC, 186, "ibm1143-nl", "IBM 1143 EBCDIC, LF/NL swapped", "x-IBM01143-swaplfnl", ""},
    {196, EBC, 187, "ibm1144-nl", "IBM 1144 EBCDIC, LF/NL swapped", "x-IBM01144-swaplfnl", ""},
    {197, EBC, 188, "ibm1145-nl", "IBM 1145 EBCDIC, LF/NL swapped", "x-IBM01145-swaplfnl", ""},
    {198, EBC, 189, "ibm1146-nl", "IBM 1146 EBCDIC, LF/NL swapped", "x-IBM01146-swaplfnl", ""},
    {199, EBC, 190, "ibm1147-nl", "IBM 1147 EBCDIC, LF/NL swapped", "x-IBM01147-swaplfnl", ""},
    {200, EBC, 191, "ibm1148-nl", "IBM 1148 EBCDIC, LF/NL swapped", "x-IBM01148-swaplfnl", ""},
    {201, EBC, 0, "ebc-arl", "EBCDIC Arabic and Latin", "x-ebcdic-arabic-latin", ""},
    {202, EBC, 201, "ebc-arl-nl", "EBCDIC Arabic-Latin, LF/NL swap", "x-ebcdic-arabic-latin-swaplfnl", ""},
};
constexpr size_t REGISTRY_COUNT = sizeof(REGISTRY) / sizeof(REGISTRY[0]);

constexpr uint32_t SHORT_NAME_MAX = 11;      // a 12-byte buffer with its NUL
constexpr uint32_t LONG_NAME_MAX = 31;       // a 32-byte buffer with its NUL
constexpr uint32_t NAME_LOOKUP_MAX = 63;     // longer than any name or alias: such text is unknown

constexpr size_t textLength(const char* text) {
  size_t length = 0;
  while (text != nullptr && text[length] != '\0') ++length;
  return length;
}

// The shape the services rely on, checked at compile time: ascending numbers, every name within its
// form's limit, every number below the size of the tables, line-end variants based on EBCDIC pages.
constexpr bool registryIsWellFormed() {
  for (size_t i = 0; i < REGISTRY_COUNT; ++i) {
    const EncodingInfo& entry = REGISTRY[i];
    if (i > 0 && REGISTRY[i - 1].number >= entry.number) return false;
    if (entry.number == 0 || entry.number > 255) return false;
    if (textLength(entry.shortName) == 0 || textLength(entry.shortName) > SHORT_NAME_MAX) return false;
    if (textLength(entry.longName) == 0 || textLength(entry.longName) > LONG_NAME_MAX) return false;
    if (textLength(entry.standardName) > LONG_NAME_MAX) return false;
    if (entry.baseNumber != 0) {
      bool found = false;
      for (const EncodingInfo& base : REGISTRY) {
        if (base.number == entry.baseNumber) found = base.family == ENC_FAMILY_EBCDIC_PAGE && base.baseNumber == 0;
      }
      if (!found || entry.family != ENC_FAMILY_EBCDIC_PAGE) return false;
    }
  }
  return true;
}
static_assert(registryIsWellFormed());

// =============================================================================================
// 2. Registry index and name look-up

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = lowerAscii(c);
  return result;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

// Built once, on first use, and read-only afterwards.
struct NameIndex {
  std::vector<std::pair<std::string, uint32_t>> names;   // lower-case name -> number, sorted by name

  NameIndex() {
    for (const EncodingInfo& entry : REGISTRY) {
      add(entry.shortName, entry.number);
      add(entry.longName, entry.number);
      if (entry.standardName != nullptr) add(entry.standardName, entry.number);
      std::string_view aliases(entry.aliases);
      while (!aliases.empty()) {
        size_t blank = aliases.find(' ');
        add(aliases.substr(0, blank), entry.number);
        aliases = blank == std::string_view::npos ? std::string_view() : aliases.substr(blank + 1);
      }
    }
    std::sort(names.begin(), names.end());
    // A name that two entries share would make the look-up depend on the sort; keep the first owner
    // (the tests reject such a registry anyway).
    names.erase(std::unique(names.begin(), names.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                names.end());
  }
  void add(std::string_view name, uint32_t number) {
    if (!name.empty()) names.emplace_back(lowered(name), number);
  }
};

const NameIndex& nameIndex() {
  static const NameIndex index;
  return index;
}

}  // namespace

const EncodingInfo* encodingRegistry(size_t* count) {
  if (count != nullptr) *count = REGISTRY_COUNT;
  return REGISTRY;
}

const EncodingInfo* encodingInfoOf(uint32_t number) {
  const EncodingInfo* end = REGISTRY + REGISTRY_COUNT;
  const EncodingInfo* found = std::lower_bound(
      REGISTRY, end, number, [](const EncodingInfo& entry, uint32_t wanted) { return entry.number < wanted; });
  return (found != end && found->number == number) ? found : nullptr;
}

bool encodingNumberOf(const char* name, size_t length, uint32_t* number) {
  if (name == nullptr || number == nullptr) return false;
  while (length > 0 && isBlank(name[0])) {
    ++name;
    --length;
  }
  while (length > 0 && isBlank(name[length - 1])) --length;
  if (length == 0 || length > NAME_LOOKUP_MAX) return false;
  char key[NAME_LOOKUP_MAX];
  for (size_t i = 0; i < length; ++i) key[i] = lowerAscii(name[i]);
  std::string_view wanted(key, length);
  const auto& names = nameIndex().names;
  auto found = std::lower_bound(names.begin(), names.end(), wanted,
                                [](const auto& entry, std::string_view text) { return entry.first < text; });
  if (found == names.end() || found->first != wanted) return false;
  *number = found->second;
  return true;
}

const char* encodingNameOf(uint32_t number, uint32_t form) {
  const EncodingInfo* entry = encodingInfoOf(number);
  if (entry == nullptr) return nullptr;
  switch (form) {
    case ENC_FORM_SHORT: return entry->shortName;
    case ENC_FORM_LONG: return entry->longName;
    case ENC_FORM_STANDARD: return entry->standardName;
    default: return nullptr;
  }
}

namespace {

// =============================================================================================
// 3. Code-page tables
//
// The single-byte tables are the generated ones the parser module carries too (common/codepages.h):
// one source of truth for both. A byte decoding to U+FFFD has no character.

constexpr uint16_t NO_CHARACTER = 0xFFFD;

// A number whose generated tables only decode (74: the parser never delivers text in it) is written through
// the inverse of its decoding table, built on first use and kept for the process: each character goes back to
// the lowest byte that decodes to it, as in the generated inverses. Null when the number has no decoding table.
const ::EncodingTable* writingTableOf(uint32_t number) {
  if (const ::EncodingTable* generated = encodingTableOf(number)) return generated;
  const uint16_t* decoding = decodingTableOf(number);
  if (decoding == nullptr) return nullptr;
  struct Inverse {
    ::EncodingTable table{};
    std::vector<std::unique_ptr<uint8_t[]>> pages;
  };
  static std::mutex mutex;
  static std::array<std::unique_ptr<Inverse>, CODEPAGE_NUMBER_LIMIT> built;
  std::lock_guard<std::mutex> guard(mutex);
  std::unique_ptr<Inverse>& inverse = built[number];
  if (inverse == nullptr) {
    auto made = std::make_unique<Inverse>();
    uint8_t* pages[256] = {};
    for (uint32_t byte = 255; byte >= 1; --byte) {   // downwards, so the lowest byte of a character stays
      uint32_t codePoint = decoding[byte];
      if (codePoint == NO_CHARACTER) continue;
      uint8_t*& page = pages[codePoint >> 8];
      if (page == nullptr) {
        made->pages.push_back(std::make_unique<uint8_t[]>(256));   // zero-filled: no character
        page = made->pages.back().get();
        made->table.pages[codePoint >> 8] = page;
      }
      page[codePoint & 0xFF] = static_cast<uint8_t>(byte);
    }
    inverse = std::move(made);
  }
  return &inverse->table;
}

// =============================================================================================
// 4. Readers and writers
//
// A reader decodes one character at `at` (at < end), advances `at` and returns ZEB_OK or the failure.
// Readers that need whole units check the source length before the loop (checkLength).
// A writer encodes one code point (a Unicode scalar value) into `out` and returns the byte count, or
// 0 when the target lacks the character.

struct Utf8Reader {
  static constexpr uint32_t unit = 1;
  uint32_t next(const uint8_t*& at, const uint8_t* end, uint32_t& codePoint) const {
    uint32_t lead = *at++;
    if (lead < 0x80) {
      codePoint = lead;
      return ZEB_OK;
    }
    uint32_t count = 0;   // continuation bytes
    uint32_t low = 0x80;  // bounds of the first continuation byte (overlong forms, surrogates, > U+10FFFF)
    uint32_t high = 0xBF;
    if (lead < 0xC2) {
      return ZEB_MALFORMED_INPUT;
    } else if (lead < 0xE0) {
      count = 1;
      codePoint = lead & 0x1F;
    } else if (lead < 0xF0) {
      count = 2;
      codePoint = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead < 0xF5) {
      count = 3;
      codePoint = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return ZEB_MALFORMED_INPUT;
    }
    if (static_cast<size_t>(end - at) < count) return ZEB_MALFORMED_INPUT;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t byte = at[i];
      if (byte < low || byte > high) return ZEB_MALFORMED_INPUT;
      low = 0x80;
      high = 0xBF;
      codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    at += count;
    return ZEB_OK;
  }
};

template <bool HIGH_BYTE_FIRST>
uint32_t load16(const uint8_t* at) {
  return HIGH_BYTE_FIRST ? (uint32_t{at[0]} << 8) | at[1] : (uint32_t{at[1]} << 8) | at[0];
}

template <bool HIGH_BYTE_FIRST>
struct Utf16Reader {
  static constexpr uint32_t unit = 2;
  uint32_t next(const uint8_t*& at, const uint8_t* end, uint32_t& codePoint) const {
    uint32_t first = load16<HIGH_BYTE_FIRST>(at);
    at += 2;
    if (first < 0xD800 || first > 0xDFFF) {
      codePoint = first;
      return ZEB_OK;
    }
    if (first > 0xDBFF || end - at < 2) return ZEB_MALFORMED_INPUT;   // lone low, or high at the end
    uint32_t second = load16<HIGH_BYTE_FIRST>(at);
    if (second < 0xDC00 || second > 0xDFFF) return ZEB_MALFORMED_INPUT;
    at += 2;
    codePoint = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    return ZEB_OK;
  }
};

template <bool HIGH_BYTE_FIRST>
struct Ucs4Reader {
  static constexpr uint32_t unit = 4;
  uint32_t next(const uint8_t*& at, const uint8_t*, uint32_t& codePoint) const {
    codePoint = HIGH_BYTE_FIRST ? (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3]
                           : (uint32_t{at[3]} << 24) | (uint32_t{at[2]} << 16) | (uint32_t{at[1]} << 8) | at[0];
    at += 4;
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return ZEB_MALFORMED_INPUT;
    return ZEB_OK;
  }
};

struct SingleByteReader {
  static constexpr uint32_t unit = 1;
  const uint16_t* table;
  uint32_t next(const uint8_t*& at, const uint8_t*, uint32_t& codePoint) const {
    codePoint = table[*at++];
    return codePoint == NO_CHARACTER ? ZEB_NO_MAPPING : ZEB_OK;
  }
};

struct Utf8Writer {
  uint32_t put(uint32_t codePoint, uint8_t* out) const {
    if (codePoint < 0x80) {
      out[0] = static_cast<uint8_t>(codePoint);
      return 1;
    }
    if (codePoint < 0x800) {
      out[0] = static_cast<uint8_t>(0xC0 | (codePoint >> 6));
      out[1] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
      return 2;
    }
    if (codePoint < 0x10000) {
      out[0] = static_cast<uint8_t>(0xE0 | (codePoint >> 12));
      out[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
      return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
    return 4;
  }
};

template <bool HIGH_BYTE_FIRST>
void store16(uint32_t unit, uint8_t* out) {
  out[HIGH_BYTE_FIRST ? 0 : 1] = static_cast<uint8_t>(unit >> 8);
  out[HIGH_BYTE_FIRST ? 1 : 0] = static_cast<uint8_t>(unit);
}

template <bool HIGH_BYTE_FIRST>
struct Utf16Writer {
  uint32_t put(uint32_t codePoint, uint8_t* out) const {
    if (codePoint < 0x10000) {
      store16<HIGH_BYTE_FIRST>(codePoint, out);
      return 2;
    }
    uint32_t offset = codePoint - 0x10000;
    store16<HIGH_BYTE_FIRST>(0xD800 + (offset >> 10), out);
    store16<HIGH_BYTE_FIRST>(0xDC00 + (offset & 0x3FF), out + 2);
    return 4;
  }
};

template <bool HIGH_BYTE_FIRST>
struct Ucs4Writer {
  uint32_t put(uint32_t codePoint, uint8_t* out) const {
    for (uint32_t i = 0; i < 4; ++i) {
      out[HIGH_BYTE_FIRST ? 3 - i : i] = static_cast<uint8_t>(codePoint >> (8 * i));
    }
    return 4;
  }
};

struct SingleByteWriter {
  const ::EncodingTable* table;
  uint32_t put(uint32_t codePoint, uint8_t* out) const {
    uint8_t byte = encodeCodePoint(table, codePoint);
    if (byte == 0 && codePoint != 0) return 0;   // the page lacks it (U+0000 itself is byte 0)
    *out = byte;
    return 1;
  }
};

// =============================================================================================
// 5. Conversion

constexpr uint64_t LENGTH_LIMIT = 0xFFFFFFFFu;

struct Span {
  const uint8_t* source;
  const uint8_t* sourceEnd;
  uint8_t* target;
  uint64_t capacity;
  uint64_t written = 0;   // bytes stored: whole characters, a prefix of the result
  uint64_t needed = 0;    // bytes of the whole result
  uint64_t failedAt = 0;  // on an error: offset of the source character that could not be converted
};

template <class Reader>
bool checkLength(const Span& span) {
  return static_cast<size_t>(span.sourceEnd - span.source) % Reader::unit == 0;
}

// The one loop: decode a character, encode it, store it while it fits, count it always.
template <class Reader, class Writer>
uint32_t transcode(const Reader& reader, const Writer& writer, Span& span) {
  if (!checkLength<Reader>(span)) {
    auto length = static_cast<uint64_t>(span.sourceEnd - span.source);
    span.failedAt = length - length % Reader::unit;   // the cut unit at the end
    return ZEB_MALFORMED_INPUT;
  }
  const uint8_t* at = span.source;
  // No character takes more than 4 bytes per source byte, so a target of 4 bytes per source byte
  // always fits: then each character is written in place without a capacity check.
  if (span.capacity / 4 >= static_cast<uint64_t>(span.sourceEnd - at)) {
    uint8_t* out = span.target;
    while (at < span.sourceEnd) {
      if constexpr (std::is_same_v<Reader, Utf8Reader>) {
        // Runs of ASCII, eight bytes at a time: no sequence decoding, one byte is one character.
        while (span.sourceEnd - at >= 8) {
          uint64_t word;
          std::memcpy(&word, at, 8);
          if ((word & 0x8080808080808080ull) != 0) break;
          for (int i = 0; i < 8; ++i) {
            uint32_t count = writer.put(at[i], out);
            if (count == 0) {   // a page that lacks an ASCII character (IBM 420 has no '~')
              span.failedAt = static_cast<uint64_t>(at + i - span.source);
              return ZEB_NO_MAPPING;
            }
            out += count;
          }
          at += 8;
        }
        if (at == span.sourceEnd) break;
      }
      uint32_t codePoint;
      const uint8_t* start = at;
      uint32_t status = reader.next(at, span.sourceEnd, codePoint);
      uint32_t count = status == ZEB_OK ? writer.put(codePoint, out) : 0;
      if (status == ZEB_OK && count == 0) status = ZEB_NO_MAPPING;
      if (status != ZEB_OK) {
        span.failedAt = static_cast<uint64_t>(start - span.source);
        return status;
      }
      out += count;
    }
    span.written = span.needed = static_cast<uint64_t>(out - span.target);
    return ZEB_OK;
  }
  uint64_t needed = 0;
  uint64_t written = 0;
  bool fits = true;
  while (at < span.sourceEnd) {
    uint32_t codePoint;
    const uint8_t* start = at;
    uint32_t status = reader.next(at, span.sourceEnd, codePoint);
    uint8_t bytes[4];
    uint32_t count = status == ZEB_OK ? writer.put(codePoint, bytes) : 0;
    if (status == ZEB_OK && count == 0) status = ZEB_NO_MAPPING;
    if (status != ZEB_OK) {
      span.failedAt = static_cast<uint64_t>(start - span.source);
      return status;
    }
    if (fits && written + count <= span.capacity) {
      std::memcpy(span.target + written, bytes, count);
      written += count;
    } else {
      fits = false;
    }
    needed += count;
  }
  span.written = written;
  span.needed = needed;
  return ZEB_OK;
}

// Validation only, for a copy between identical UTF numbers.
template <class Reader>
uint32_t validate(const Reader& reader, Span& span) {
  if (!checkLength<Reader>(span)) {
    auto length = static_cast<uint64_t>(span.sourceEnd - span.source);
    span.failedAt = length - length % Reader::unit;   // the cut unit at the end
    return ZEB_MALFORMED_INPUT;
  }
  const uint8_t* at = span.source;
  while (at < span.sourceEnd) {
    uint32_t codePoint;
    const uint8_t* start = at;
    uint32_t status = reader.next(at, span.sourceEnd, codePoint);
    if (status != ZEB_OK) {
      span.failedAt = static_cast<uint64_t>(start - span.source);
      return status;
    }
  }
  return ZEB_OK;
}

// Calls `run` with the reader of a source number; ZEB_UNSUPPORTED when the host has none.
template <class Run>
uint32_t withReader(const EncodingInfo& entry, Run&& run) {
  switch (entry.family) {
    case ENC_FAMILY_UTF8: return run(Utf8Reader{});
    case ENC_FAMILY_UTF16LE: return run(Utf16Reader<false>{});
    case ENC_FAMILY_UTF16BE: return run(Utf16Reader<true>{});
    case ENC_FAMILY_UCS4LE: return run(Ucs4Reader<false>{});
    case ENC_FAMILY_UCS4BE: return run(Ucs4Reader<true>{});
    default: {
      const uint16_t* table = decodingTableOf(entry.number);
      if (table == nullptr) return ZEB_UNSUPPORTED;
      return run(SingleByteReader{table});
    }
  }
}

template <class Run>
uint32_t withWriter(const EncodingInfo& entry, Run&& run) {
  switch (entry.family) {
    case ENC_FAMILY_UTF8: return run(Utf8Writer{});
    case ENC_FAMILY_UTF16LE: return run(Utf16Writer<false>{});
    case ENC_FAMILY_UTF16BE: return run(Utf16Writer<true>{});
    case ENC_FAMILY_UCS4LE: return run(Ucs4Writer<false>{});
    case ENC_FAMILY_UCS4BE: return run(Ucs4Writer<true>{});
    default: {
      const ::EncodingTable* table = writingTableOf(entry.number);
      if (table == nullptr) return ZEB_UNSUPPORTED;
      return run(SingleByteWriter{table});
    }
  }
}

bool isUtfFamily(uint32_t family) { return family <= ENC_FAMILY_UCS4BE; }

}  // namespace

uint32_t convertText(const void* source, uint32_t sourceLength, uint32_t sourceEncoding, void* target,
                     uint32_t* targetLength, uint32_t targetEncoding, uint32_t* needed) {
  return convertTextAt(source, sourceLength, sourceEncoding, target, targetLength, targetEncoding, needed, nullptr);
}

uint32_t convertTextAt(const void* source, uint32_t sourceLength, uint32_t sourceEncoding, void* target,
                       uint32_t* targetLength, uint32_t targetEncoding, uint32_t* needed, uint32_t* failedAt) {
  if (targetLength == nullptr || (source == nullptr && sourceLength != 0) ||
      (target == nullptr && *targetLength != 0)) {
    return ZEB_BAD_ARGUMENT;
  }
  const EncodingInfo* from = encodingInfoOf(sourceEncoding);
  const EncodingInfo* to = encodingInfoOf(targetEncoding);
  if (from == nullptr || to == nullptr) return ZEB_UNKNOWN_ENCODING_NUMBER;

  Span span{static_cast<const uint8_t*>(source), static_cast<const uint8_t*>(source) + sourceLength,
            static_cast<uint8_t*>(target), *targetLength};
  uint32_t status;
  if (from == to) {
    // A copy keeps every byte as it is; only the UTF forms can be malformed, so only they are checked.
    status = isUtfFamily(from->family)
                 ? withReader(*from, [&](const auto& reader) { return validate(reader, span); })
                 : ZEB_OK;
    if (status == ZEB_OK) {
      span.needed = sourceLength;
      span.written = span.needed <= span.capacity ? span.needed : 0;
      if (span.written != 0) std::memmove(span.target, span.source, span.written);
    }
  } else {
    status = withReader(*from, [&](const auto& reader) {
      return withWriter(*to, [&](const auto& writer) { return transcode(reader, writer, span); });
    });
  }
  if (status != ZEB_OK) {
    bool located = status == ZEB_MALFORMED_INPUT || status == ZEB_NO_MAPPING;
    if (located && failedAt != nullptr) *failedAt = static_cast<uint32_t>(span.failedAt);
    return status;
  }
  if (span.needed > LENGTH_LIMIT) return ZEB_NO_MEMORY;
  *targetLength = static_cast<uint32_t>(span.needed);
  if (needed != nullptr) *needed = static_cast<uint32_t>(span.needed);
  return span.needed <= span.capacity ? ZEB_OK : ZEB_TARGET_TOO_SMALL;
}

namespace {

// =============================================================================================
// 6. Services

bool isNameForm(uint32_t form) {
  return form == ENC_FORM_SHORT || form == ENC_FORM_LONG || form == ENC_FORM_STANDARD;
}

// 21/6: every form looks among all names and aliases; the form only says which the caller holds.
uint32_t serviceEncodingNumber(HostRecord*, uint32_t, uint32_t, uint32_t form, const char* name, uint32_t length,
                               uint32_t* numberOut) {
  if ((form != ENC_FORM_ANY && !isNameForm(form)) || numberOut == nullptr || (name == nullptr && length != 0)) {
    return ZEB_BAD_ARGUMENT;
  }
  uint32_t number = 0;
  if (!encodingNumberOf(name == nullptr ? "" : name, length, &number)) return ZEB_UNKNOWN_ENCODING_NAME;
  *numberOut = number;
  return ZEB_OK;
}

// 21/7: writes the name without its NUL and adds one when there is room; number 0 (the encoding is
// not known yet) has the empty name. Too small: the needed length (without NUL) goes back in *length.
uint32_t serviceEncodingName(HostRecord*, uint32_t, uint32_t, uint32_t number, uint32_t form, char* buffer,
                             uint32_t* length) {
  if (!isNameForm(form) || length == nullptr || (buffer == nullptr && *length != 0)) return ZEB_BAD_ARGUMENT;
  const char* name = "";
  if (number != 0) {
    if (encodingInfoOf(number) == nullptr) return ZEB_UNKNOWN_ENCODING_NUMBER;
    name = encodingNameOf(number, form);
    if (name == nullptr) return ZEB_NO_ENCODING_NAME;
  }
  uint32_t nameLength = static_cast<uint32_t>(std::strlen(name));
  uint32_t capacity = *length;
  *length = nameLength;
  if (nameLength > capacity) return ZEB_TARGET_TOO_SMALL;
  if (nameLength != 0) std::memcpy(buffer, name, nameLength);
  if (nameLength < capacity) buffer[nameLength] = '\0';
  return ZEB_OK;
}

// 0/333.
uint32_t serviceConvertText(HostRecord*, uint32_t, uint32_t, const void* source, uint32_t sourceLength,
                            uint32_t sourceEncoding, void* target, uint32_t* targetLength, uint32_t targetEncoding,
                            uint32_t* neededOut) {
  return convertText(source, sourceLength, sourceEncoding, target, targetLength, targetEncoding, neededOut);
}

}  // namespace

void installEncodingServices(ServiceTable& table) {
  table.install<21, 6>(&serviceEncodingNumber);
  table.install<21, 7>(&serviceEncodingName);
  table.install<0, 333>(&serviceConvertText);
}

}  // namespace zebhost

// =============================================================================================
// 7. Embedding API

extern "C" size_t zebEncodingCount(void) { return zebhost::REGISTRY_COUNT; }

extern "C" const ZebEncodingInfo* zebEncodingAt(size_t index) {
  return index < zebhost::REGISTRY_COUNT ? &zebhost::REGISTRY[index] : nullptr;
}

extern "C" const ZebEncodingInfo* zebEncodingOf(uint32_t number) { return zebhost::encodingInfoOf(number); }

extern "C" uint32_t zebEncodingNumber(const char* name) {
  uint32_t number = 0;
  if (name == nullptr || !zebhost::encodingNumberOf(name, std::strlen(name), &number)) return 0;
  return number;
}

extern "C" uint32_t zebConvertText(const void* source, uint32_t sourceLength, uint32_t sourceEncoding, void* target,
                                   uint32_t* targetLength, uint32_t targetEncoding, uint32_t* needed,
                                   uint32_t* failedAt) {
  return zebhost::convertTextAt(source, sourceLength, sourceEncoding, target, targetLength, targetEncoding, needed,
                                failedAt);
}
