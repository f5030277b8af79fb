#!/usr/bin/env python3
# Offline generator of the single-byte code-page tables shared by the parser module and the host.
# Owns: the list of single-byte encoding numbers with their code pages, the rows in which each number
# differs from its code page, the three pages given in full (95, 164, 201), the choices where the
# converters of the build machine disagree, and the writing of common/codepage_tables.cpp and
# tools/gen/codepages-report.md. The declarations the output implements are in common/codepages.h.
#
# Sources (all local, no network): Python's codecs, Perl's Encode, ICU's uconv, glibc's iconv and, for
# Mac OS Thai only, Tcl's encoding files. Every code page is read from every source that has it; each
# byte on which they disagree is reported with the value taken and why.
#
# Usage: tools/gen/gen_codepages.py [--check]   (run from anywhere; paths are relative to the tree)
#   --check  build and compare with the committed files instead of writing them (exit 1 when stale)
#
# Divisions: 1. sources  2. row notation  3. the pages  4. building  5. encoding tables
#            6. C++ output  7. report  8. main

import concurrent.futures
import os
import re
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OUTPUT_CPP = os.path.join(ROOT, "common", "codepage_tables.cpp")
OUTPUT_REPORT = os.path.join(ROOT, "tools", "gen", "codepages-report.md")
TCL_ENCODINGS = "/usr/share/tcltk/tcl8.6/encoding"

NUMBER_LIMIT = 203      # encoding numbers 0..202
NO_CHARACTER = 0xFFFD   # a byte the code page leaves undefined

# =============================================================================================
# 1. Sources
#
# A source table is a list of 256 entries: an int code point, None for a byte without a mapping, or
# a tuple of code points for a byte the source maps to a sequence.


class Source:
    def __init__(self, tool, name, low_ascii=False):
        self.tool = tool              # "python", "perl", "uconv", "iconv", "tcl"
        self.name = name              # the source's own name of the code page
        self.low_ascii = low_ascii    # the source serves 0x80..0xFF only; 0x00..0x7F is ASCII

    def label(self):
        return "%s %s" % (self.tool, self.name)


def py(name):
    return Source("python", name)


def perl(name, low_ascii=False):
    return Source("perl", name, low_ascii)


def uconv(name):
    return Source("uconv", name)


def iconv(name):
    return Source("iconv", name)


def tcl(name):
    return Source("tcl", name)


def code_points_of(text):
    points = tuple(ord(c) for c in text)
    return points[0] if len(points) == 1 else points


def read_python(name):
    table = []
    for byte in range(256):
        try:
            table.append(code_points_of(bytes([byte]).decode(name, "strict")))
        except UnicodeDecodeError:
            table.append(None)
    return table


PERL_DUMP = r'''
use Encode;
my $name = shift;
for my $b (0..255) {
  my $s = eval { Encode::decode($name, chr($b), Encode::FB_CROAK) };
  if (!defined $s || length($s) == 0) { print "-\n"; next; }
  print join("+", map { sprintf "%04X", ord } split //, $s), "\n";
}
'''


def read_perl(name):
    result = subprocess.run(["perl", "-e", PERL_DUMP, name], capture_output=True, text=True, check=True)
    lines = result.stdout.split("\n")[:256]
    if len(lines) != 256:
        raise RuntimeError("perl %s: %d lines" % (name, len(lines)))
    table = []
    for line in lines:
        if line == "-":
            table.append(None)
        else:
            points = tuple(int(part, 16) for part in line.split("+"))
            table.append(points[0] if len(points) == 1 else points)
    return table


def decode_utf32be(data):
    if len(data) == 0 or len(data) % 4 != 0:
        return None
    return code_points_of(data.decode("utf-32-be"))


def read_per_byte(command):
    # One process per byte: the only form in which both tools tell a missing mapping apart reliably
    # (uconv exits 0 and writes nothing; iconv fails).
    def one(byte):
        result = subprocess.run(command, input=bytes([byte]), capture_output=True)
        if result.returncode != 0:
            return None
        return decode_utf32be(result.stdout)

    with concurrent.futures.ThreadPoolExecutor(max_workers=16) as pool:
        return list(pool.map(one, range(256)))


def read_uconv(name):
    return read_per_byte(["uconv", "-f", name, "-t", "UTF-32BE"])


def read_iconv(name):
    return read_per_byte(["iconv", "-f", name, "-t", "UTF-32BE"])


def read_tcl(name):
    # Format: comment, "S", default and flags, page number "00", then 16 lines of 16 hex code points.
    with open(os.path.join(TCL_ENCODINGS, name + ".enc"), encoding="ascii") as f:
        lines = [line.strip() for line in f]
    rows = lines[4:20]
    table = []
    for row in rows:
        for i in range(16):
            value = int(row[4 * i:4 * i + 4], 16)
            table.append(value)
    for byte in range(1, 256):
        if table[byte] in (0, NO_CHARACTER):
            table[byte] = None
    return table


READERS = {"python": read_python, "perl": read_perl, "uconv": read_uconv, "iconv": read_iconv, "tcl": read_tcl}
_source_cache = {}


def load(source):
    key = (source.tool, source.name)
    if key not in _source_cache:
        _source_cache[key] = READERS[source.tool](source.name)
    table = list(_source_cache[key])
    if source.low_ascii:
        table[0:0x80] = range(0x80)
    return table


# =============================================================================================
# 2. Row notation
#
# Rows are written as "byte: code point" entries separated by "," or ";":
#   "A1: U+02BD"                    one byte
#   "A4 A5 AA: U+FFFD"              several bytes, one code point each
#   "DB..DE: U+F851..U+F854"        a byte range onto a code point range of the same length
#   "A0..FF: U+FFFD"                a byte range onto one code point
#   "82..8C: U+2502 U+2500 ..."     a byte range onto a list of the same length


def parse_rows(text):
    rows = {}
    if not text:
        return rows
    for entry in re.split(r"[,;]", text):
        entry = entry.strip()
        left, right = [part.strip() for part in entry.split(":")]
        if ".." in left:
            first, last = [int(part, 16) for part in left.split("..")]
            byte_list = list(range(first, last + 1))
        else:
            byte_list = [int(part, 16) for part in left.split()]
        points = right.split()
        if len(points) == 1 and ".." in points[0]:
            first, last = [int(part[2:], 16) for part in points[0].split("..")]
            values = list(range(first, last + 1))
        elif len(points) == 1:
            values = [int(points[0][2:], 16)] * len(byte_list)
        else:
            values = [int(point[2:], 16) for point in points]
        if len(values) != len(byte_list):
            raise ValueError("row %r: %d bytes, %d code points" % (entry, len(byte_list), len(values)))
        for byte, value in zip(byte_list, values):
            if byte in rows:
                raise ValueError("row %r: byte %02X twice" % (entry, byte))
            rows[byte] = value
    return rows


def parse_full_table(text):
    # Rows "4x | 0020 00A0 ..." for 0x40..0xFF; 0x00..0x3F come from IBM 037 like every EBCDIC page.
    table = {}
    for line in text.strip().split("\n"):
        label, values = [part.strip() for part in line.split("|")]
        high = int(label[0], 16)
        points = values.split()
        if len(points) != 16:
            raise ValueError("row %s: %d values" % (label, len(points)))
        for low, point in enumerate(points):
            table[high * 16 + low] = int(point, 16)
    if sorted(table) != list(range(0x40, 0x100)):
        raise ValueError("full table does not cover 0x40..0xFF")
    return table


# =============================================================================================
# 3. The pages
#
# Each page: its number, the code page it equals, its sources (the first is the one taken where
# they disagree, unless a byte choice says otherwise), the rows in which the number differs from the
# code page, and the reason for taking the first source where the sources disagree.


class Page:
    def __init__(self, number, name, sources=(), rows="", why="", choices=None, ebcdic=False,
                 variant=None, derived=None):
        self.number = number
        self.name = name
        self.sources = list(sources)
        self.rows = parse_rows(rows)
        self.rows_text = rows
        self.why = why                      # why the first source is taken where sources disagree
        self.choices = choices or {}        # byte -> (code point or None, reason): overrides the sources
        self.ebcdic = ebcdic
        self.variant = variant              # number of the line-end variant, EBCDIC only
        self.derived = derived              # how a page without sources is built (text for the report)


WHY_APPLE_OVER_GLIBC = ("Python, Perl and the other sources agree on Apple's published table; glibc's "
                        "table is an older one (U+0394 for the increment sign, a private code point for "
                        "the Apple logo, and in Mac OS Icelandic older characters at ten more bytes)")
WHY_278 = ("ICU carries IBM's table (U+005C at 0x71, U+00C9 at 0xE0); glibc's own IBM1143, the same page "
           "with the euro, agrees with it, so glibc's IBM278, which exchanges the two, is the outlier")
WHY_PUBLISHED_MAJORITY = ("Python carries the published table of this code page, and at every byte in "
                          "question at least two other sources agree with it")

ASCII_PAGES = [
    Page(28, "US-ASCII", [py("ascii"), iconv("ANSI_X3.4-1968"), perl("ascii")], "A0..FF: U+FFFD"),
    Page(29, "ISO 8859-1", [py("iso8859_1"), iconv("ISO-8859-1"), perl("iso-8859-1")]),
    Page(30, "ISO 8859-2", [py("iso8859_2"), iconv("ISO-8859-2"), perl("iso-8859-2")]),
    Page(31, "ISO 8859-3", [py("iso8859_3"), iconv("ISO-8859-3"), perl("iso-8859-3")]),
    Page(32, "ISO 8859-4", [py("iso8859_4"), iconv("ISO-8859-4"), perl("iso-8859-4")]),
    Page(33, "ISO 8859-5", [py("iso8859_5"), iconv("ISO-8859-5"), perl("iso-8859-5")]),
    Page(34, "ISO 8859-6", [py("iso8859_6"), iconv("ISO-8859-6"), perl("iso-8859-6")]),
    Page(35, "ISO 8859-7", [py("iso8859_7"), iconv("ISO-8859-7"), perl("iso-8859-7")],
         "A1: U+02BD, A2: U+02BC, A4 A5 AA: U+FFFD"),
    Page(36, "ISO 8859-8", [py("iso8859_8"), iconv("ISO-8859-8"), perl("iso-8859-8")],
         "AF: U+203E, FD FE: U+FFFD"),
    Page(37, "ISO 8859-9", [py("iso8859_9"), iconv("ISO-8859-9"), perl("iso-8859-9")]),
    Page(38, "ISO 8859-10", [py("iso8859_10"), iconv("ISO-8859-10"), perl("iso-8859-10")]),
    Page(39, "ISO 8859-11", [py("iso8859_11"), iconv("ISO-8859-11"), perl("iso-8859-11")]),
    Page(40, "ISO 8859-15", [py("iso8859_15"), iconv("ISO-8859-15"), perl("iso-8859-15")]),
    Page(41, "IBM 437", [py("cp437"), iconv("IBM437"), perl("cp437")],
         "1A: U+001C, 1C: U+007F, 7F: U+001A, E6: U+03BC"),
    Page(42, "IBM 850", [py("cp850"), iconv("IBM850"), perl("cp850")]),
    Page(43, "IBM 852", [py("cp852"), iconv("IBM852"), perl("cp852")]),
    Page(44, "IBM 857", [py("cp857"), iconv("IBM857"), perl("cp857")]),
    Page(45, "IBM 858", [py("cp858"), iconv("IBM858"), perl("cp858")]),
    Page(46, "IBM 862", [py("cp862"), iconv("IBM862"), perl("cp862")]),
    Page(47, "IBM 864", [py("cp864"), iconv("IBM864"), perl("cp864")], "9B: U+009A, 9C: U+009B, 9F: U+009F"),
    Page(48, "IBM 865", [py("cp865"), iconv("IBM865"), perl("cp865")]),
    Page(49, "IBM 866", [py("cp866"), iconv("IBM866"), perl("cp866")]),
    Page(50, "IBM 869", [py("cp869"), iconv("IBM869"), perl("cp869")]),
    Page(51, "Windows-874", [py("cp874"), iconv("WINDOWS-874"), perl("cp874")],
         "A0: U+F850, DB..DE: U+F851..U+F854, FC..FF: U+F8C5..U+F8C8"),
    Page(52, "ISO 8859-13", [py("iso8859_13"), iconv("ISO-8859-13"), perl("iso-8859-13")]),
    Page(53, "ISO 8859-1", [py("iso8859_1"), iconv("ISO-8859-1"), perl("iso-8859-1")],
         "D0: U+0160, DE: U+017D, F0: U+0161, FE: U+017E"),
    Page(54, "Windows-1258", [py("cp1258"), iconv("CP1258"), perl("cp1258")],
         "80..9F: U+0080..U+009F, A8: U+0153, B4: U+0178, B8: U+0152"),
    Page(55, "DOS Arabic (code page 720)", [py("cp720"), uconv("ibm-720")], "1A: U+001C, 1C: U+007F, 7F: U+001A"),
    Page(56, "IBM 737", [py("cp737"), iconv("CP737"), perl("cp737")]),
    Page(57, "IBM 775", [py("cp775"), iconv("IBM775"), perl("cp775")]),
    Page(58, "IBM 860", [py("cp860"), iconv("IBM860"), perl("cp860")]),
    Page(59, "IBM 863", [py("cp863"), iconv("IBM863"), perl("cp863")]),
    Page(60, "Windows-1250", [py("cp1250"), iconv("CP1250"), perl("cp1250")]),
    Page(61, "Windows-1251", [py("cp1251"), iconv("CP1251"), perl("cp1251")]),
    Page(62, "Windows-1252", [py("cp1252"), iconv("CP1252"), perl("cp1252")]),
    Page(63, "Windows-1253", [py("cp1253"), iconv("CP1253"), perl("cp1253")], "AA: U+F8F9, D2: U+F8FA, FF: U+F8FB"),
    Page(64, "Windows-1254", [py("cp1254"), iconv("CP1254"), perl("cp1254")]),
    Page(65, "Windows-1255", [py("cp1255"), iconv("CP1255"), perl("cp1255")],
         "CA: U+05BA, D9..DF: U+F88D..U+F893, FB: U+F894, FC: U+F895, FF: U+F896"),
    Page(66, "Windows-1256", [py("cp1256"), iconv("CP1256"), perl("cp1256")]),
    Page(67, "Windows-1257", [py("cp1257"), iconv("CP1257"), perl("cp1257")], "A1: U+F8FC, A5: U+F8FD"),
    Page(68, "Windows-1258", [py("cp1258"), iconv("CP1258"), perl("cp1258")], "CC: U+0340, EC: U+0341"),
    Page(69, "Mac OS Roman", [py("mac_roman"), iconv("MACINTOSH"), perl("MacRoman", True), uconv("macos-0_2-10.2")],
         "DB: U+00A4", why=WHY_APPLE_OVER_GLIBC),
    Page(70, "Mac OS Arabic", [py("mac_arabic"), perl("MacArabic", True)]),
    Page(71, "Mac OS Hebrew", [perl("MacHebrew", True)]),
    Page(72, "Mac OS Greek", [py("mac_greek"), uconv("macos-6_2-10.4"), perl("MacGreek", True), tcl("macGreek")],
         "9C: U+00AD, AF: U+0387, FF: U+FFFD"),
    Page(73, "Mac OS Thai", [perl("MacThai", True), tcl("macThai")],
         why="Perl carries Apple's current Mac OS Thai, which writes each positional form of a vowel or tone "
             "mark as the character followed by a variant tag (decoded as the character itself); Tcl's "
             "table is the older edition that gives those forms private-use code points",
         choices={0xDB: (0xFEFF, "the code page as named decodes 0xDB to U+FEFF (zero-width no-break space, "
                                 "as Tcl's edition has it); Perl's U+2060 is the later word joiner that "
                                 "took over that role")}),
    Page(74, "Mac OS Central European",
         [py("mac_latin2"), iconv("MAC-CENTRALEUROPE"), perl("MacCentralEurRoman", True), uconv("macos-29-10.2")]),
    Page(75, "Mac OS Turkish", [py("mac_turkish"), perl("MacTurkish", True), uconv("macos-35-10.2"), tcl("macTurkish")],
         "BD: U+2126"),
    Page(76, "Mac OS Cyrillic",
         [py("mac_cyrillic"), uconv("macos-7_3-10.2"), iconv("MAC-CYRILLIC"), perl("MacCyrillic", True),
          tcl("macCyrillic")],
         "FF: U+00A4"),
    Page(114, "HP Roman-8", [py("hp_roman8"), iconv("HP-ROMAN8"), perl("hp-roman8")],
         "60: U+2018, A9: U+0060, F6: U+2500, FC: U+2588",
         why="Python and glibc give HP's Roman-8 (U+00FF at 0xEF, 0xFF unassigned); Perl's table has "
             "U+00FF at 0xFF instead"),
    Page(115, "ISO 8859-1", [py("iso8859_1"), iconv("ISO-8859-1"), perl("iso-8859-1")],
         "82..8C: U+2502 U+2500 U+250C U+252C U+2510 U+251C U+253C U+2524 U+2514 U+2534 U+2518; 91: U+2018; "
         "92: U+2019; 93..9C: U+2551 U+2550 U+2554 U+2566 U+2557 U+2560 U+256C U+2563 U+255A U+2569; 9F: U+255D"),
    Page(116, "Windows-1250", [py("cp1250"), iconv("CP1250"), perl("cp1250")],
         "7F: U+2502, 80: U+2500, 81: U+250C, 83: U+252C, 86: U+2510, 87: U+251C, 88: U+253C, 90: U+2524, "
         "98: U+2514, B6: U+2518, F7: U+2534"),
    Page(163, "Mac OS Icelandic", [py("mac_iceland"), iconv("MAC-IS"), perl("MacIcelandic", True), tcl("macIceland")],
         "DB: U+00A4", why=WHY_APPLE_OVER_GLIBC),
    Page(170, "ASCII-based page with unsettled upper part", [],
         derived="0x00..0x63 ASCII and 0x80..0x9E the C1 controls of the same value; every other byte "
                 "undefined (see the decisions)"),
]

FULL_164 = """
4x | 0020 00A0 00E2 00E4 00E0 00E1 0060 00E5 00A6 00F1 00C9 002E 003C 0028 002B 0021
5x | 0026 007D 00EA 00EB 00E8 00ED 00EE 00EF 00EC 00DF 0024 00C7 002A 0029 003B 005E
6x | 002D 002F 00C2 00C4 00C0 00C1 0040 00C5 005D 00D1 00E7 002C 0025 005F 003E 003F
7x | 00F8 005B 00CA 00CB 00C8 00CD 00CE 00CF 00CC 00E3 003A 00D5 00C3 0027 003D 0022
8x | 00D8 0061 0062 0063 0064 0065 0066 0067 0068 0069 00AB 00BB 00F0 00FD 00FE 00B1
9x | 00B0 006A 006B 006C 006D 006E 006F 0070 0071 0072 00AA 00BA 00E6 00B8 00C6 00A4
Ax | 00B5 007E 0073 0074 0075 0076 0077 0078 0079 007A 00A1 00BF 00D0 00DD 00DE 00AE
Bx | 00A2 00A3 00A5 00B7 00A9 00A7 00B6 00BC 00BD 00BE 00AC 007C 00AF 00A8 00B4 00D7
Cx | 00F5 0041 0042 0043 0044 0045 0046 0047 0048 0049 00AD 00F4 00F6 00F2 00F3 007B
Dx | 00E9 004A 004B 004C 004D 004E 004F 0050 0051 0052 00B9 00FB 00FC 00F9 00FA 00FF
Ex | 005C 00F7 0053 0054 0055 0056 0057 0058 0059 005A 00B2 00D4 00D6 00D2 00D3 0023
Fx | 0030 0031 0032 0033 0034 0035 0036 0037 0038 0039 00B3 00DB 00DC 00D9 00DA 009F
"""

FULL_95 = """
4x | 0020 00A0 0452 0453 0451 0454 0455 0456 0457 0458 005B 002E 003C 0028 002B 0021
5x | 0026 0459 045A 045B 045C 045E 045F 042A 2116 0402 005D 0024 002A 0029 003B 005E
6x | 002D 002F 0403 0401 0404 0405 0406 0407 0408 0409 007C 002C 0025 005F 003E 003F
7x | 040A 040B 040C 00AD 040E 040F 044E 0430 0431 0060 003A 0023 0040 0027 003D 0022
8x | 0446 0061 0062 0063 0064 0065 0066 0067 0068 0069 0434 0435 0444 0433 0445 0438
9x | 0439 006A 006B 006C 006D 006E 006F 0070 0071 0072 043A 043B 043C 043D 043E 043F
Ax | 044F 007E 0073 0074 0075 0076 0077 0078 0079 007A 0440 0441 0442 0443 0436 0432
Bx | 044C 044B 0437 0448 044D 0449 0447 044A 042E 0410 0411 0426 0414 0415 0424 0413
Cx | 007B 0041 0042 0043 0044 0045 0046 0047 0048 0049 0425 0418 0419 041A 041B 041C
Dx | 007D 004A 004B 004C 004D 004E 004F 0050 0051 0052 041D 041E 041F 042F 0420 0421
Ex | 005C 00A7 0053 0054 0055 0056 0057 0058 0059 005A 0422 0423 0416 0412 042C 042B
Fx | 0030 0031 0032 0033 0034 0035 0036 0037 0038 0039 0417 0428 042D 0429 0427 009F
"""

FULL_201 = """
4x | 0020 00A0 00E2 060C 00E0 061B 0640 061F 00E7 0621 0622 002E 003C 0028 002B 007C
5x | 0026 00E9 00EA 00EB 00E8 0623 00EE 00EF 0624 0625 0021 0024 002A 0029 003B 005E
6x | 002D 002F 00C2 0626 00C0 0627 0628 0629 00C7 062A 062B 002C 0025 005F 003E 003F
7x | 062C 00C9 00CA 00CB 00C8 062D 00CE 00CF 062E 0060 003A 0023 0040 0027 003D 0022
8x | 062F 0061 0062 0063 0064 0065 0066 0067 0068 0069 00AB 00BB 0630 0631 0632 0633
9x | 0634 006A 006B 006C 006D 006E 006F 0070 0071 0072 0635 0636 00E6 0637 00C6 20AC
Ax | 00B5 007E 0073 0074 0075 0076 0077 0078 0079 007A 0638 0639 063A 005B 0641 0642
Bx | 0643 0644 0645 0646 00A9 00A7 0647 0152 0153 0178 0648 0649 064A 005D 064B 00D7
Cx | 007B 0041 0042 0043 0044 0045 0046 0047 0048 0049 00AD 00F4 064C 064D 064E 064F
Dx | 007D 004A 004B 004C 004D 004E 004F 0050 0051 0052 0650 00FB 00FC 00F9 0651 00FF
Ex | 005C 00F7 0053 0054 0055 0056 0057 0058 0059 005A 0652 00D4 200C 200D 200E 200F
Fx | 0030 0031 0032 0033 0034 0035 0036 0037 0038 0039 FFFD 00DB 00DC 00D9 00A4 009F
"""

EBCDIC_PAGES = [
    Page(78, "IBM 037", [py("cp037"), uconv("ibm-37"), iconv("IBM037"), perl("cp37")], ebcdic=True, variant=173),
    Page(79, "IBM 273", [py("cp273"), uconv("ibm-273"), iconv("IBM273")], "BC: U+00AF", ebcdic=True, variant=174),
    Page(80, "IBM 277", [uconv("ibm-277"), iconv("IBM277")], ebcdic=True, variant=176),
    Page(81, "IBM 278", [uconv("ibm-278"), iconv("IBM278")], ebcdic=True, variant=177, why=WHY_278),
    Page(82, "IBM 280", [uconv("ibm-280"), iconv("IBM280")], ebcdic=True, variant=178),
    Page(83, "IBM 284", [uconv("ibm-284"), iconv("IBM284")], ebcdic=True, variant=179),
    Page(84, "IBM 285", [uconv("ibm-285"), iconv("IBM285")], ebcdic=True, variant=180,
         why="ICU carries IBM's table (U+00AF at 0xA1); glibc's own IBM1146, the same page with the euro, "
             "agrees with it, so glibc's IBM285 (U+203E) is the outlier"),
    Page(85, "IBM 297", [uconv("ibm-297"), iconv("IBM297")], ebcdic=True, variant=181),
    Page(86, "IBM 420", [uconv("ibm-420"), iconv("IBM420")], ebcdic=True, variant=101,
         why="ICU carries IBM's table, which assigns 0x45 (U+200B); glibc's own IBM16804, the same page "
             "with the euro, assigns it too, so glibc's IBM420 merely lacks it"),
    Page(87, "IBM 424", [py("cp424"), uconv("ibm-424"), iconv("IBM424"), perl("cp424")], "78: U+05BE, B3: U+05B9",
         ebcdic=True, variant=102, why=WHY_PUBLISHED_MAJORITY),
    Page(88, "IBM 500", [py("cp500"), uconv("ibm-500"), iconv("IBM500"), perl("cp500")], ebcdic=True, variant=182),
    Page(89, "IBM 838", [uconv("ibm-838")], ebcdic=True, variant=103),
    Page(90, "IBM 870", [uconv("ibm-870"), iconv("IBM870")], ebcdic=True, variant=104,
         why="ICU carries IBM's table (U+02D9 at 0xB0); glibc's own IBM1153, the same page with the euro, "
             "agrees with it, so glibc's IBM870 (U+00B7) is the outlier"),
    Page(91, "IBM 875", [py("cp875"), uconv("ibm-875"), iconv("IBM875"), perl("cp875")],
         "DC E1 EC ED FC FD: U+FFFD", ebcdic=True, variant=105, why=WHY_PUBLISHED_MAJORITY),
    Page(92, "EBCDIC Cyrillic, the table of number 95", [], "5F: U+00AC, E1: U+00A4", ebcdic=True,
         derived="the table of number 95 with its two rows; no line-end variant"),
    Page(93, "EBCDIC Latin-9", [], ebcdic=True, variant=106,
         derived="each byte: the ISO 8859-15 character at the ISO 8859-1 position that IBM 1047 gives the "
                 "byte, except 4A: U+00DD, B0: U+00A2, BA: U+00AC"),
    Page(95, "EBCDIC Cyrillic", [], ebcdic=True, variant=108, derived="0x40..0xFF as listed in full"),
    Page(96, "IBM 1026", [py("cp1026"), uconv("ibm-1026"), iconv("IBM1026"), perl("cp1026")], ebcdic=True,
         variant=109,
         why="Python, glibc and Perl give the published table at 0x9A (U+00AA); ICU has IBM's later "
             "revision with the Turkish lira sign there. At 0x9D and 0xBC glibc alone differs from the "
             "other three"),
    Page(97, "IBM 1047", [uconv("ibm-1047"), iconv("IBM1047"), perl("cp1047")], ebcdic=True, variant=110),
    Page(98, "IBM 1112", [uconv("ibm-1112"), iconv("IBM1112")], ebcdic=True, variant=111),
    Page(99, "IBM 278", [uconv("ibm-278"), iconv("IBM278")], "8C: U+0161, 8E: U+017E, AC: U+0160, AE: U+017D",
         ebcdic=True, variant=112, why=WHY_278),
    Page(100, "IBM 1130", [uconv("ibm-1130"), iconv("IBM1130")], ebcdic=True, variant=113),
    Page(164, "EBCDIC Portuguese", [], ebcdic=True, variant=175, derived="0x40..0xFF as listed in full"),
] + [
    Page(183 + i, "IBM %d" % (1140 + i),
         ([py("cp1140")] if i == 0 else []) + [uconv("ibm-%d" % (1140 + i)), iconv("IBM%d" % (1140 + i))],
         ebcdic=True, variant=192 + i)
    for i in range(9)
] + [
    Page(201, "EBCDIC Arabic with Latin letters", [], ebcdic=True, variant=202, derived="0x40..0xFF as listed in full"),
]

FULL_TABLES = {95: FULL_95, 164: FULL_164, 201: FULL_201}

# Number 93: IBM 1047 read as ISO 8859-1 positions, each replaced by the ISO 8859-15 character there.
LATIN9_EXCEPTIONS_93 = "4A: U+00DD, B0: U+00A2, BA: U+00AC"

# Number 170: only 0x00..0x63 (ASCII) and 0x80..0x9E (C1 controls) are common to its two known tables.
SETTLED_170 = list(range(0x00, 0x64)) + list(range(0x80, 0x9F))

# Bytes that some source maps to a sequence of code points. A DecodingTable holds one code point per
# byte; these choices say which (None: the byte is left undefined). The Apple variant tags U+F860..U+F87F
# only select a glyph form, so a base character followed by one tag otherwise decodes to the base
# character (Mac OS Thai's positional forms of its vowels and tone marks).
SEQUENCE_CHOICES = {
    (71, 0x81): (0xFB1F, "the one character canonically equivalent to U+05F2 U+05B7 (yod yod patah)"),
    (71, 0xC0): (None, "lamed with holam (U+05DC U+05B9 with a variant tag) has no single code point"),
    (71, 0xDE): (0x05C7, "qamats qatan, written as U+05B8 with a variant tag, is a character of its own"),
}
APPLE_TAGS = range(0xF860, 0xF880)


ALL_PAGES = ASCII_PAGES + EBCDIC_PAGES
PAGE_OF = {page.number: page for page in ALL_PAGES}
VARIANT_BASE = {page.variant: page.number for page in EBCDIC_PAGES if page.variant is not None}
NO_ENCODING_TABLE = {74}   # Mac OS Central European decodes but is never a delivery form

# =============================================================================================
# 4. Building
#
# Order of application for a page read from sources: the first source's value (undefined bytes
# 0x80..0x9F of an ASCII-based page taken as the C1 control of the same value, so that a source that
# states those controls and one that leaves the bytes undefined agree), then the byte choices, then
# the page's rows, then U+FFFD for every byte still undefined, then (EBCDIC) 0x00..0x3F from IBM 037.


class Built:
    def __init__(self, number):
        self.number = number
        self.decoding = None          # 256 code points
        self.disagreements = []       # (byte, [(source label, value)], taken, reason)
        self.sequences = []           # (byte, source sequence, taken, reason)
        self.row_notes = []           # rows whose value the taken source already had
        self.low_overrides = []       # EBCDIC bytes 0x00..0x3F where the taken source differs from IBM 037
        self.base = None              # line-end variant: number of the base page


def fmt(value):
    if value is None:
        return "undefined"
    if isinstance(value, tuple):
        return " ".join("U+%04X" % v for v in value)
    return "U+%04X" % value


def c1_rule(page, table):
    if page.ebcdic:
        return table
    return [byte if value is None and 0x80 <= byte <= 0x9F else value for byte, value in enumerate(table)]


def resolve_sequence(page, byte, sequence, built):
    choice = SEQUENCE_CHOICES.get((page.number, byte))
    if choice is not None:
        value, reason = choice
    else:
        bare = tuple(v for v in sequence if v not in APPLE_TAGS)
        if len(bare) != 1 or len(bare) == len(sequence):
            raise RuntimeError("number %d byte %02X: sequence %s needs a choice" % (page.number, byte, fmt(sequence)))
        value, reason = bare[0], "the character without its glyph-variant tag (the tag only selects a positional form)"
    built.sequences.append((byte, sequence, value, reason))
    return value


def finish(page, table):
    for byte in range(256):
        if table[byte] is None:
            table[byte] = (byte if not page.ebcdic and 0x80 <= byte <= 0x9F else NO_CHARACTER)
    return table


def apply_rows(page, table, built):
    for byte, value in sorted(page.rows.items()):
        if table[byte] == value:
            built.row_notes.append((byte, value))
        table[byte] = value


def build_from_sources(page, built):
    tables = [(source.label(), c1_rule(page, load(source))) for source in page.sources]
    for label, table in tables:
        # A converter missing on this machine reads as a page without characters; refuse it.
        if sum(value is not None for value in table) < 160:
            raise RuntimeError("number %d: %s maps almost no byte; is it installed?" % (page.number, label))
    first = tables[0][1]
    table = []
    for byte in range(256):
        values = [t[byte] for _, t in tables]
        value = first[byte]
        if isinstance(value, tuple):
            value = resolve_sequence(page, byte, value, built)
        if byte in page.choices:
            value = page.choices[byte][0]
        table.append(value)
        if len(set(values)) > 1:
            built.disagreements.append([byte, list(zip([label for label, _ in tables], values)), None, None])
    apply_rows(page, table, built)
    return table


FIRST_SOURCE = "first source, see below"


def reason_of(page, byte):
    if byte in page.rows:
        return "the number's own row"
    if page.ebcdic and byte < 0x40 and page.number != 78:
        return "0x00..0x3F as in IBM 037"
    if byte in page.choices:
        return page.choices[byte][1]
    if not page.why:
        raise RuntimeError("number %d byte %02X: sources disagree and no reason is recorded" % (page.number, byte))
    return FIRST_SOURCE


def build_all():
    built = {}
    order = sorted(ALL_PAGES, key=lambda p: (p.number not in (78, 40, 95, 97), p.number))
    for page in order:
        b = Built(page.number)
        if page.number in FULL_TABLES:
            full = parse_full_table(FULL_TABLES[page.number])
            table = [None] * 0x40 + [full[byte] for byte in range(0x40, 0x100)]
            apply_rows(page, table, b)
        elif page.number == 92:
            table = list(built[95].decoding)
            apply_rows(page, table, b)
        elif page.number == 93:
            latin9 = built[40].decoding
            table = [latin9[cp] if cp <= 0xFF else NO_CHARACTER for cp in built[97].decoding]
            for byte, value in parse_rows(LATIN9_EXCEPTIONS_93).items():
                table[byte] = value
        elif page.number == 170:
            table = [None] * 256
            for byte in SETTLED_170:
                table[byte] = byte
            # Unsettled bytes stay unknown: U+FFFD, also 0x9F (the C1 rule is for unassigned bytes).
            table = [NO_CHARACTER if value is None else value for value in table]
        else:
            table = build_from_sources(page, b)
        table = finish(page, table)
        if page.ebcdic and page.number != 78:
            ibm037 = built[78].decoding
            for byte in range(0x40):
                if page.sources and table[byte] != ibm037[byte]:
                    b.low_overrides.append((byte, table[byte], ibm037[byte]))
                table[byte] = ibm037[byte]
        for entry in b.disagreements:
            entry[2] = table[entry[0]]
            entry[3] = reason_of(page, entry[0])
        check_decoding(page.number, table)
        b.decoding = table
        built[page.number] = b
    for variant, base in sorted(VARIANT_BASE.items()):
        b = Built(variant)
        b.base = base
        table = list(built[base].decoding)
        table[0x15], table[0x25] = table[0x25], table[0x15]
        b.decoding = table
        built[variant] = b
    return built


def check_decoding(number, table):
    if len(table) != 256 or table[0] != 0:
        raise RuntimeError("number %d: byte 0 must decode to U+0000" % number)
    for byte, value in enumerate(table):
        if not isinstance(value, int) or not 0 <= value <= 0xFFFF:
            raise RuntimeError("number %d byte %02X: %r is no 16-bit code point" % (number, byte, value))
        if byte != 0 and value == 0:
            raise RuntimeError("number %d byte %02X: only byte 0 may decode to U+0000" % (number, byte))


# =============================================================================================
# 5. Encoding tables
#
# The inverse of a decoding table. A code point that several bytes decode to gets, in this order of
# preference: in an ASCII-based page the byte below 0x80 (the right-to-left duplicates of ASCII
# punctuation in Mac OS Arabic and Hebrew encode as ASCII, the form markup and every ASCII-based
# reader expect); else the byte that the first source's own encoder gives for it, which is where the
# code page has the character itself rather than a positional form (Mac OS Thai's vowels and tone
# marks at their places 0xD1..0xED, IBM 838's tone marks at 0xED..0xFE); else the lowest byte.

ENCODER_PROGRAMS = {
    "uconv": lambda name: ["uconv", "-f", "UTF-32BE", "-t", name],
    "iconv": lambda name: ["iconv", "-f", "UTF-32BE", "-t", name],
}
PERL_ENCODE = r'''
use Encode;
my $s = eval { Encode::encode($ARGV[0], chr(hex($ARGV[1])), Encode::FB_CROAK) };
print defined $s ? unpack("H*", $s) : "";
'''


def encoder_byte(source, code_point):
    """The byte(s) that a source encodes one code point to, or None."""
    if source.tool == "python":
        try:
            data = chr(code_point).encode(source.name)
        except UnicodeEncodeError:
            return None
    elif source.tool == "perl":
        result = subprocess.run(["perl", "-e", PERL_ENCODE, source.name, "%X" % code_point],
                                capture_output=True, text=True, check=True)
        data = bytes.fromhex(result.stdout.strip())
    elif source.tool in ENCODER_PROGRAMS:
        result = subprocess.run(ENCODER_PROGRAMS[source.tool](source.name), input=chr(code_point).encode("utf-32-be"),
                                capture_output=True)
        data = result.stdout if result.returncode == 0 else b""
    else:
        return None
    return data[0] if len(data) == 1 else None


_encoding_cache = {}


def encoding_of(built_page):
    """code point -> byte, and the list of (code point, chosen byte, other bytes) for duplicates."""
    if built_page.number in _encoding_cache:
        return _encoding_cache[built_page.number]
    page = PAGE_OF[built_page.base if built_page.base is not None else built_page.number]
    table = built_page.decoding
    by_code_point = {}
    for byte, value in enumerate(table):
        if value != NO_CHARACTER:
            by_code_point.setdefault(value, []).append(byte)
    encoding = {}
    duplicates = []
    for value, byte_list in sorted(by_code_point.items()):
        chosen = byte_list[0]
        if len(byte_list) > 1:
            ascii_bytes = [b for b in byte_list if b < 0x80] if not page.ebcdic else []
            own = encoder_byte(page.sources[0], value) if page.sources else None
            if ascii_bytes:
                chosen = ascii_bytes[0]
            elif own in byte_list:
                chosen = own
            duplicates.append((value, chosen, [b for b in byte_list if b != chosen]))
        encoding[value] = chosen
    _encoding_cache[built_page.number] = (encoding, duplicates)
    return encoding, duplicates


def pages_of(encoding):
    pages = {}
    for value, byte in encoding.items():
        if value == 0:
            continue   # U+0000 is byte 0: the zero entry of page 0 already says so
        page = pages.setdefault(value >> 8, [0] * 256)
        page[value & 0xFF] = byte
    return pages


# =============================================================================================
# 6. C++ output
#
# The decoding tables are written out as data. The encoding pages are computed from them by the
# compiler (invertPages below), so that each EncodingTable is the inverse of its DecodingTable by
# construction and the file stays small; this generator only says which pages a number brings, which
# pages it shares with an earlier number, and the byte of each code point whose byte is not the lowest
# of those decoding to it.

CPP_HEAD = """\
// GENERATED by tools/gen/gen_codepages.py from the converters of the build machine: do not edit by hand;
// change the generator and run it again (its report is tools/gen/codepages-report.md).
// The single-byte code-page tables: a DecodingTable for every single-byte encoding number and the
// EncodingTable that inverts it (none for 74). Owns the constant data behind decodingTableOf and
// encodingTableOf; the records and encodeCodePoint are declared in common/codepages.h. Compiled into the
// parser module and libzebhost, each copy in the namespace its compile definition ZEB_COPY names.
#include "common/codepages.h"

#include <cstddef>
#include <initializer_list>

namespace {

constexpr uint16_t NO_CHARACTER = 0xFFFD;

// The byte wanted for a code point that several bytes decode to, where it is not the lowest of them.
struct PreferredByte {
  uint16_t codePoint;
  uint8_t byte;
};

// The encoding pages that a number brings: bytes[k] covers U+hh00..U+hhFF for the k-th high byte hh
// passed to invertPages.
template <size_t N>
struct OwnPages {
  uint8_t bytes[N][256];
};

// Inverts a decoding table into the pages of the given high bytes. Bytes are visited from 0xFF down
// so that the lowest byte of a code point wins unless `preferred` names another. Byte 0 is skipped:
// U+0000 reads as byte 0 from the zero entry of page 0 (no other byte decodes to U+0000), and U+FFFD
// (undefined) is never contained.
template <size_t N>
constexpr OwnPages<N> invertPages(const DecodingTable& decoding, const uint8_t (&highs)[N],
                                  std::initializer_list<PreferredByte> preferred = {}) {
  OwnPages<N> pages{};
  for (uint32_t byte = 255; byte > 0; --byte) {
    uint16_t codePoint = decoding[byte];
    if (codePoint == NO_CHARACTER) continue;
    for (size_t k = 0; k < N; ++k) {
      if (highs[k] == codePoint >> 8) pages.bytes[k][codePoint & 0xFF] = static_cast<uint8_t>(byte);
    }
  }
  for (const PreferredByte& wanted : preferred) {
    for (size_t k = 0; k < N; ++k) {
      if (highs[k] == wanted.codePoint >> 8) pages.bytes[k][wanted.codePoint & 0xFF] = wanted.byte;
    }
  }
  return pages;
}

// One page of an EncodingTable: the high byte of its code points and its 256 bytes.
struct PageRef {
  uint8_t high;
  const uint8_t* page;
};

constexpr EncodingTable encodingTable(std::initializer_list<PageRef> refs) {
  EncodingTable table{};
  for (const PageRef& ref : refs) table.pages[ref.high] = ref.page;
  return table;
}
"""

CPP_TAIL = """\
}  // namespace

namespace ZEB_COPY {

const uint16_t* decodingTableOf(uint32_t number) noexcept {
  return number < CODEPAGE_NUMBER_LIMIT ? DECODING_TABLES[number] : nullptr;
}

const EncodingTable* encodingTableOf(uint32_t number) noexcept {
  return number < CODEPAGE_NUMBER_LIMIT ? ENCODING_TABLES[number] : nullptr;
}

}  // namespace ZEB_COPY
"""

RULE = "// " + "=" * 97


def hex_rows(values):
    lines = []
    for start in range(0, 256, 16):
        chunk = values[start:start + 16]
        lines.append("    " + " ".join("0x%X," % v for v in chunk) + "  // %02X" % start)
    return "\n".join(lines)


def wrap(items, indent, width=108):
    """Joins items with ", ", breaking lines (continued with `indent`) before `width` columns."""
    lines = [""]
    for item in items:
        piece = item + ","
        if lines[-1] and len(indent) + len(lines[-1]) + 1 + len(piece) > width:
            lines.append("")
        lines[-1] += (" " if lines[-1] else "") + piece
    return ("\n" + indent).join(lines).rstrip(",")


def describe(number, built):
    b = built[number]
    if b.base is not None:
        return "%d %s, line-end variant" % (number, PAGE_OF[b.base].name)
    return "%d %s" % (number, PAGE_OF[number].name)


def render_cpp(built):
    out = [CPP_HEAD]
    numbers = sorted(built)

    # Decoding tables, identical ones stored once.
    out.append(RULE)
    out.append("// Decoding tables: byte -> code point (U+FFFD: the code page leaves the byte undefined).\n")
    decoding_name = {}
    first_of = {}
    for number in numbers:
        key = tuple(built[number].decoding)
        if key in first_of:
            decoding_name[number] = decoding_name[first_of[key]]
            continue
        first_of[key] = number
        decoding_name[number] = "DECODE_%d" % number
        sharers = [n for n in numbers if tuple(built[n].decoding) == key]
        out.append("// " + "; ".join(describe(n, built) for n in sharers))
        out.append("constexpr DecodingTable DECODE_%d = {" % number)
        out.append(hex_rows(list(key)))
        out.append("};\n")

    # Encoding pages: each distinct page is computed once, by the first number that has it.
    out.append(RULE)
    out.append("// Encoding pages, computed from the decoding tables; a page another number already brings is")
    out.append("// shared, and a high byte without any code point has no page (null).\n")
    page_home = {}       # page contents -> C++ expression of its storage
    table_refs = {}      # number -> ((high, expression), ...)
    for number in numbers:
        if number in NO_ENCODING_TABLE:
            continue
        encoding, duplicates = encoding_of(built[number])
        pages = pages_of(encoding)
        own = [high for high in sorted(pages) if tuple(pages[high]) not in page_home]
        if own:
            preferred = [(value, chosen) for value, chosen, others in duplicates if chosen > min(others)]
            call = "invertPages(%s, {%s}" % (decoding_name[number], ", ".join("0x%02X" % h for h in own))
            if preferred:
                call += ",\n    {" + wrap(["{0x%04X, 0x%02X}" % p for p in preferred], "     ") + "}"
            out.append("constexpr auto PAGES_%d = %s);" % (number, call))
            for k, high in enumerate(own):
                page_home[tuple(pages[high])] = "PAGES_%d.bytes[%d]" % (number, k)
        table_refs[number] = tuple((high, page_home[tuple(pages[high])]) for high in sorted(pages))
    out.append("")

    # Encoding tables, identical ones stored once.
    out.append(RULE)
    out.append("// Encoding tables: pages by the high byte of the code point.\n")
    table_name = {}
    first_table = {}
    for number in numbers:
        if number not in table_refs:
            continue
        refs = table_refs[number]
        if refs in first_table:
            table_name[number] = table_name[first_table[refs]]
            continue
        first_table[refs] = number
        table_name[number] = "ENCODE_%d" % number
        body = wrap(["{0x%02X, %s}" % ref for ref in refs], "    ")
        out.append("constexpr EncodingTable ENCODE_%d = encodingTable({\n    %s});" % (number, body))
    out.append("")

    out.append(RULE)
    out.append("// By encoding number.\n")
    out.append("constexpr const uint16_t* DECODING_TABLES[CODEPAGE_NUMBER_LIMIT] = {")
    for number in range(NUMBER_LIMIT):
        out.append("    %s,  // %d" % (decoding_name.get(number, "nullptr"), number))
    out.append("};\n")
    out.append("constexpr const EncodingTable* ENCODING_TABLES[CODEPAGE_NUMBER_LIMIT] = {")
    for number in range(NUMBER_LIMIT):
        name = table_name.get(number)
        out.append("    %s,  // %d" % ("&" + name if name else "nullptr", number))
    out.append("};\n")
    out.append(CPP_TAIL)
    return "\n".join(out)


# =============================================================================================
# 7. Report

REPORT_HEAD = """\
# Single-byte code-page tables: sources, disagreements and decisions

Written by `tools/gen/gen_codepages.py` together with `common/codepage_tables.cpp`; do not edit
by hand. Run `python3 tools/gen/gen_codepages.py` to rebuild both (it needs python3, perl with
Encode, ICU's `uconv` and glibc's `iconv`; no network), or with `--check` to verify that the committed
files are current. The output is deterministic: a second run writes identical bytes.

## How a table is built

1. The code page is read byte by byte from every local source that has it: Python's codecs, Perl's
   Encode, ICU's `uconv` (an empty result means no mapping), glibc's `iconv` (a failure means no
   mapping) and, for Mac OS Thai only, Tcl's encoding file. Perl's Mac OS tables leave out part of
   0x00..0x7F (the left-to-right ASCII of the right-to-left pages, DEL); for them 0x00..0x7F is ASCII.
2. The first source listed for a number is taken; where the sources disagree the byte is listed below
   with every source's value, the value taken and why. In an ASCII-based page a byte that a source
   leaves undefined in 0x80..0x9F counts as the C1 control of the same value before comparing, so
   that a source that states those controls and one that leaves them out do not disagree.
3. The rows in which the number differs from its code page are applied as listed.
4. Every byte still undefined decodes to U+FFFD, except 0x80..0x9F of an ASCII-based page, which
   decode to the C1 control of the same value.
5. Every EBCDIC page decodes 0x00..0x3F like IBM 037 (78). A line-end variant is its base table with
   rows 0x15 and 0x25 exchanged (0x15 LF, 0x25 U+0085).
6. The EncodingTable of every number except 74 is the exact inverse of its DecodingTable: bytes that
   decode to U+FFFD have no code point, U+0000 is byte 0, code points above U+FFFF are never
   contained. Pages of 256 bytes are indexed by the high byte of the code point; identical pages and
   tables are stored once, and a page that would hold only zeros is not stored (null).
"""


def render_report(built):
    out = [REPORT_HEAD]

    out.append("## Sources per number\n")
    out.append("| number | code page | sources (the first is taken) | built |")
    out.append("|---|---|---|---|")
    for number in sorted(built):
        b = built[number]
        if b.base is not None:
            out.append("| %d | %s | - | line-end variant of %d |" % (number, PAGE_OF[b.base].name, b.base))
            continue
        page = PAGE_OF[number]
        sources = ", ".join(s.label() + (" (0x80..0xFF)" if s.low_ascii else "") for s in page.sources)
        how = []
        if page.derived:
            how.append(page.derived)
        if page.rows_text:
            how.append("rows: " + page.rows_text)
        if page.choices:
            how.append("byte choices: " + " ".join("%02X" % byte for byte in sorted(page.choices)))
        if b.sequences:
            how.append("sequences resolved: " + " ".join("%02X" % entry[0] for entry in b.sequences))
        if len(page.sources) == 1:
            how.append("only one local source has this code page")
        out.append("| %d | %s | %s | %s |" % (number, page.name, sources or "-", "; ".join(how) or "as read"))
    out.append("")

    out.append("## Disagreements between sources\n")
    out.append("Every byte at which the sources of a number give different values, after the C1 rule of "
               "step 2. \"Taken\" is the value in the generated table.\n")
    any_disagreement = False
    for number in sorted(built):
        b = built[number]
        if not b.disagreements:
            continue
        any_disagreement = True
        out.append("### %d %s\n" % (number, PAGE_OF[number].name))
        out.append("| byte | values | taken | decided by |")
        out.append("|---|---|---|---|")
        for byte, values, taken, reason in b.disagreements:
            text = "; ".join("%s: %s" % (label, fmt(value)) for label, value in values)
            out.append("| %02X | %s | %s | %s |" % (byte, text, fmt(taken), reason))
        out.append("")
        if any(reason == FIRST_SOURCE for _, _, _, reason in b.disagreements):
            out.append("First source (%s) taken: %s.\n" % (PAGE_OF[number].sources[0].label(), PAGE_OF[number].why))
    if not any_disagreement:
        out.append("None.\n")

    out.append("## Decisions\n")
    out.append("### Number 170\n")
    out.append("Its two known tables agree only on 0x00..0x63 (ASCII) and 0x80..0x9E (C1 controls). "
               "The table holds exactly that: those bytes decode to the code point of the same value; "
               "every other byte (0x64..0x7F, 0x9F, 0xA0..0xFF) decodes to U+FFFD, so that no byte whose "
               "character is not known is ever read as a guess (the host's conversion refuses such a byte "
               "rather than convert it wrongly). 0x9F is deliberately U+FFFD rather than U+009F: the two "
               "tables do not agree on it, and the C1 rule is for bytes a code page leaves unassigned, not "
               "for bytes whose assignment is unknown. The EncodingTable is the inverse: U+0000..U+0063 "
               "and U+0080..U+009E; any other character delivered in 170 becomes byte 0x00.\n")

    out.append("### Code pages with one local source\n")
    out.append("Mac OS Hebrew (71, Perl's Encode only, for 0x80..0xFF) and IBM 838 (89, ICU only) have no "
               "second source on the build machine, so they are not cross-checked. Mac OS Thai (73) has "
               "two, Perl's Encode and Tcl's encoding file, but they are different editions at 0x83..0x9C "
               "and 0xDB (listed above); they agree on every other byte.\n")

    out.append("### Bytes that a source maps to a sequence of code points\n")
    out.append("A DecodingTable holds one code point per byte. Perl's Mac OS tables write some bytes as a "
               "sequence; each is resolved as listed. In Mac OS Thai this makes not only 0x83..0x87 and "
               "0x88..0x8C decode to U+0E48..U+0E4C, but also 0x98..0x9C (another positional form of the "
               "same tone marks) and 0x8F, 0x92..0x97 (positional forms of U+0E4D, U+0E31, U+0E47 and "
               "U+0E34..U+0E37).\n")
    out.append("| number | byte | source sequence | taken | why |")
    out.append("|---|---|---|---|---|")
    for number in sorted(built):
        for byte, sequence, value, reason in built[number].sequences:
            out.append("| %d | %02X | %s | %s | %s |" % (number, byte, fmt(sequence), fmt(value), reason))
    out.append("")

    out.append("### Code points that several bytes decode to\n")
    out.append("The EncodingTable gives, in this order of preference: in an ASCII-based page the byte below "
               "0x80 (the right-to-left duplicates of ASCII punctuation and digits in Mac OS Arabic and "
               "Hebrew encode as plain ASCII, the form that markup and every ASCII-based reader expect); "
               "else the byte that the first source's own encoder gives, which is the byte where the code "
               "page has the character itself rather than a positional form (Mac OS Thai's vowels and tone "
               "marks at their places 0xD1..0xED; IBM 838, which decodes a second set of tone marks to the "
               "same code points, at the bytes of IBM's round trip); else the lowest byte. The lowest byte "
               "alone would encode Thai tone marks as their shifted forms 0x83..0x87. The other bytes "
               "still decode to the code point; U+0000 is only ever byte 0.\n")
    out.append("| number | code point | encoded as | other bytes |")
    out.append("|---|---|---|---|")
    for number in sorted(built):
        if number in NO_ENCODING_TABLE or built[number].base is not None:
            continue
        _, duplicates = encoding_of(built[number])
        for value, chosen, others in duplicates:
            out.append("| %d | %s | %02X | %s |" % (number, fmt(value), chosen, " ".join("%02X" % o for o in others)))
    out.append("")

    out.append("### EBCDIC bytes 0x00..0x3F taken from IBM 037\n")
    lines = []
    for number in sorted(built):
        for byte, own, ibm037 in built[number].low_overrides:
            lines.append("| %d | %02X | %s | %s |" % (number, byte, fmt(own), fmt(ibm037)))
    if lines:
        out.append("Bytes at which the first source of an EBCDIC page differs from IBM 037:\n")
        out.append("| number | byte | first source | taken (IBM 037) |")
        out.append("|---|---|---|---|")
        out.extend(lines)
    else:
        out.append("The first source of every EBCDIC page already agrees with IBM 037 there.")
    out.append("")

    out.append("### Rows that the taken source already has\n")
    out.append("These rows restate what the first source, or the C1 rule for its undefined bytes, "
               "already gives; they are applied all the same.\n")
    lines = []
    for number in sorted(built):
        for byte, value in built[number].row_notes:
            lines.append("- %d: %02X %s" % (number, byte, fmt(value)))
    out.append("\n".join(lines) if lines else "None: every row changes the value of the taken source.")
    out.append("")
    return "\n".join(out)


# =============================================================================================
# 8. Main


def main(argv):
    check = "--check" in argv[1:]
    built = build_all()
    outputs = {OUTPUT_CPP: render_cpp(built), OUTPUT_REPORT: render_report(built)}
    stale = []
    for path, text in outputs.items():
        if check:
            try:
                with open(path, encoding="utf-8") as f:
                    if f.read() != text:
                        stale.append(path)
            except FileNotFoundError:
                stale.append(path)
        else:
            with open(path, "w", encoding="utf-8", newline="\n") as f:
                f.write(text)
    sys.stdout.write(outputs[OUTPUT_REPORT])
    if stale:
        sys.stderr.write("stale: %s\n" % ", ".join(os.path.relpath(p, ROOT) for p in stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
