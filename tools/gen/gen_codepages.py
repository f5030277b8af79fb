#!/usr/bin/env python3
# Offline generator of the single-byte code-page tables shared by the parser module and the host.
# Owns: the list of single-byte encoding numbers with their code pages, the rows in which each number
# differs from its code page, the three pages given in full (95, 164, 201), the choices where the
# converters of the build machine disagree, and the writing of xml/input/codepage_tables.cpp and
# tools/gen/codepages-report.md. The declarations the output implements are in xml/input/codepages.h.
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
import unicodedata

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OUTPUT_CPP = os.path.join(ROOT, "xml", "input", "codepage_tables.cpp")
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


WHY_ICU_IBM = ("ICU carries IBM's own table of this code page; the other source maps the byte to a "
               "different character")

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
         "DB: U+00A4"),
    Page(70, "Mac OS Arabic", [py("mac_arabic"), perl("MacArabic", True)]),
    Page(71, "Mac OS Hebrew", [perl("MacHebrew", True)]),
    Page(72, "Mac OS Greek", [uconv("macos-6_2-10.4"), py("mac_greek"), perl("MacGreek", True), tcl("macGreek")],
         "9C: U+00AD, AF: U+0387, FF: U+FFFD"),
    Page(73, "Mac OS Thai", [perl("MacThai", True), tcl("macThai")]),
    Page(74, "Mac OS Central European",
         [py("mac_latin2"), iconv("MAC-CENTRALEUROPE"), perl("MacCentralEurRoman", True), uconv("macos-29-10.2")]),
    Page(75, "Mac OS Turkish", [py("mac_turkish"), perl("MacTurkish", True), uconv("macos-35-10.2"), tcl("macTurkish")],
         "BD: U+2126"),
    Page(76, "Mac OS Cyrillic",
         [uconv("macos-7_3-10.2"), py("mac_cyrillic"), iconv("MAC-CYRILLIC"), perl("MacCyrillic", True),
          tcl("macCyrillic")],
         "FF: U+00A4"),
    Page(114, "HP Roman-8", [py("hp_roman8"), iconv("HP-ROMAN8"), perl("hp-roman8")],
         "60: U+2018, A9: U+0060, F6: U+2500, FC: U+2588"),
    Page(115, "ISO 8859-1", [py("iso8859_1"), iconv("ISO-8859-1"), perl("iso-8859-1")],
         "82..8C: U+2502 U+2500 U+250C U+252C U+2510 U+251C U+253C U+2524 U+2514 U+2534 U+2518; 91: U+2018; "
         "92: U+2019; 93..9C: U+2551 U+2550 U+2554 U+2566 U+2557 U+2560 U+256C U+2563 U+255A U+2569; 9F: U+255D"),
    Page(116, "Windows-1250", [py("cp1250"), iconv("CP1250"), perl("cp1250")],
         "7F: U+2502, 80: U+2500, 81: U+250C, 83: U+252C, 86: U+2510, 87: U+251C, 88: U+253C, 90: U+2524, "
         "98: U+2514, B6: U+2518, F7: U+2534"),
    Page(163, "Mac OS Icelandic", [py("mac_iceland"), iconv("MAC-IS"), perl("MacIcelandic", True), tcl("macIceland")],
         "DB: U+00A4"),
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
    Page(78, "IBM 037", [uconv("ibm-37"), py("cp037"), iconv("IBM037"), perl("cp37")], ebcdic=True, variant=173),
    Page(79, "IBM 273", [uconv("ibm-273"), py("cp273"), iconv("IBM273")], "BC: U+00AF", ebcdic=True, variant=174),
    Page(80, "IBM 277", [uconv("ibm-277"), iconv("IBM277")], ebcdic=True, variant=176),
    Page(81, "IBM 278", [uconv("ibm-278"), iconv("IBM278")], ebcdic=True, variant=177),
    Page(82, "IBM 280", [uconv("ibm-280"), iconv("IBM280")], ebcdic=True, variant=178),
    Page(83, "IBM 284", [uconv("ibm-284"), iconv("IBM284")], ebcdic=True, variant=179),
    Page(84, "IBM 285", [uconv("ibm-285"), iconv("IBM285")], ebcdic=True, variant=180),
    Page(85, "IBM 297", [uconv("ibm-297"), iconv("IBM297")], ebcdic=True, variant=181),
    Page(86, "IBM 420", [uconv("ibm-420"), iconv("IBM420")], ebcdic=True, variant=101),
    Page(87, "IBM 424", [uconv("ibm-424"), py("cp424"), iconv("IBM424"), perl("cp424")], "78: U+05BE, B3: U+05B9",
         ebcdic=True, variant=102),
    Page(88, "IBM 500", [uconv("ibm-500"), py("cp500"), iconv("IBM500"), perl("cp500")], ebcdic=True, variant=182),
    Page(89, "IBM 838", [uconv("ibm-838")], ebcdic=True, variant=103),
    Page(90, "IBM 870", [uconv("ibm-870"), iconv("IBM870")], ebcdic=True, variant=104),
    Page(91, "IBM 875", [uconv("ibm-875"), py("cp875"), iconv("IBM875"), perl("cp875")],
         "DC E1 EC ED FC FD: U+FFFD", ebcdic=True, variant=105),
    Page(92, "EBCDIC Cyrillic, the table of number 95", [], "5F: U+00AC, E1: U+00A4", ebcdic=True,
         derived="the table of number 95 with its two rows; no line-end variant"),
    Page(93, "EBCDIC Latin-9", [], ebcdic=True, variant=106,
         derived="each byte: the ISO 8859-15 character at the ISO 8859-1 position that IBM 1047 gives the "
                 "byte, except 4A: U+00DD, B0: U+00A2, BA: U+00AC"),
    Page(95, "EBCDIC Cyrillic", [], ebcdic=True, variant=108, derived="0x40..0xFF as listed in full"),
    Page(96, "IBM 1026", [uconv("ibm-1026"), py("cp1026"), iconv("IBM1026"), perl("cp1026")], ebcdic=True,
         variant=109),
    Page(97, "IBM 1047", [uconv("ibm-1047"), iconv("IBM1047"), perl("cp1047")], ebcdic=True, variant=110),
    Page(98, "IBM 1112", [uconv("ibm-1112"), iconv("IBM1112")], ebcdic=True, variant=111),
    Page(99, "IBM 278", [uconv("ibm-278"), iconv("IBM278")], "8C: U+0161, 8E: U+017E, AC: U+0160, AE: U+017D",
         ebcdic=True, variant=112),
    Page(100, "IBM 1130", [uconv("ibm-1130"), iconv("IBM1130")], ebcdic=True, variant=113),
    Page(164, "EBCDIC Portuguese", [], ebcdic=True, variant=175, derived="0x40..0xFF as listed in full"),
] + [
    Page(183 + i, "IBM %d" % (1140 + i),
         [uconv("ibm-%d" % (1140 + i))] + ([py("cp1140")] if i == 0 else []) + [iconv("IBM%d" % (1140 + i))],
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

# Where the sources of a page disagree: the reason the first source is taken, and bytes decided
# otherwise. Filled in from the disagreements measured on the build machine (see the report).
for page in ASCII_PAGES + EBCDIC_PAGES:
    page.why = page.why or ""

ALL_PAGES = ASCII_PAGES + EBCDIC_PAGES
