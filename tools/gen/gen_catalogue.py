#!/usr/bin/env python3
# Offline generator of the metadata utilities' model catalogue.
# Owns: reading tools/gen/catalogue-source.txt (the model: types, hierarchy, own attributes, kinds, the complete
# rows of two types, the associations' two ends, descriptions, type flags and fixed type numbers), the rules
# that fill the columns the model leaves open, the checks of the result, and the writing of
# metadata/catalogue_tables.cpp (TypeTable, AttributeTable, SubtypePairTable, TypeNumberTable, StorageTableMap
# as constant data). The record types and the look-ups are hand-written in metadata/catalogue.h,
# metadata/catalogue.cpp and metadata/find_name.cpp.
#
# Name order (ORDER CATALOGUE_NAMES): names compare byte by byte with the ASCII letters folded to upper case;
# a name that is a proper prefix of another sorts before it. It is the order of the host's name comparison
# (1/44) and of compareNames in metadata/find_name.cpp, so every table written here is strictly increasing
# under findName. (No name of the model holds one of the six characters between 'Z' and 'a', the only ones
# where folding to upper rather than lower case would change the order.)
#
# The columns the model leaves open (the same rules are stated in metadata/catalogue.h):
#   - A name that has a complete row takes that row's short name, length, label references and flags wherever
#     a type declares it (the rows of shared names agree; the generator checks it).
#   - Partner: the other end of the association as [partners] pairs them, for the declaring type; every
#     association has exactly one pair and a plain attribute none. The complete rows must agree with it.
#   - Length: 200 for every other text attribute; 0 for every other kind.
#   - Short name: the name itself when it has at most 8 characters; otherwise the name without its lower-case
#     vowels after the first character, and when that is still longer than 8, its first 7 characters and its
#     last one.
#   - Label references: the names without a complete row, in name order, take consecutive numbers from one
#     past the highest number of the complete rows, as many as their kind uses: a plain attribute n and n+1
#     as {n, -1, n+1, -1}; a single reference three, {n, -1, n+1, n+2}; a list four, {n, n+3, n+1, n+2} (a
#     name with two kinds takes four and lays them out per kind).
#   - Flags: 0x40 for every other association, 0x0 for every other plain attribute.
#   - Type description: as [descriptions] gives it, else the name in words (a blank before a capital that
#     follows a lower-case letter or digit, and before the last capital of a run of capitals followed by a
#     lower-case letter: "CubeRegLevelAssoc" "Cube Reg Level Assoc", "TCPIPConnection" "TCPIP Connection").
#   - Type number: as [type-numbers] fixes it, else the unused numbers of 26..143 in ascending order, given
#     to the other types in name order.
#   - SubtypePairTable: one row per type {supertype, type} (a root has an empty supertype), ordered by
#     supertype then type, both in name order, so each supertype's subtypes form one group.
#   - StorageTableMap: table name "ZEB" followed by the first three letters of each of the type name's
#     words (as in its description rule), lower-cased and cut to 8 characters ("ZEBcubreglev"); a clash with
#     an earlier type (in name order) replaces the last character by the smallest digit 2..9 that makes it
#     unique.
#
# Usage: tools/gen/gen_catalogue.py [--check]   (run from anywhere; paths are relative to the tree)
#   --check  build and compare with the committed file instead of writing it (exit 1 when stale)

import os
import re
import sys

from output import write_or_check

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SOURCE = os.path.join(ROOT, "tools", "gen", "catalogue-source.txt")
OUTPUT = os.path.join(ROOT, "metadata", "catalogue_tables.cpp")

# Widths of the name fields, NUL included (metadata/catalogue.h declares the same).
TYPE_NAME_SIZE = 35
TYPE_DESCRIPTION_SIZE = 201
ATTRIBUTE_NAME_SIZE = 60
SHORT_NAME_SIZE = 12
TYPE_NUMBER_NAME_SIZE = 36
STORAGE_NAME_SIZE = 35

TYPE_COUNT = 112
ROOTS = ("Repository", "RepositoryMgr", "Root")
TYPE_FLAGS_DEFAULT = 1024
TYPE_NUMBER_FIRST, TYPE_NUMBER_LAST = 26, 143
STORAGE_PREFIX = "ZEB"
OTHER_TEXT_LENGTH = 200
OTHER_ASSOCIATION_FLAGS = 0x40

KINDS = {"text": 1, "short": 2, "integer": 4, "long": 8, "number": 16, "date": 32, "time": 64,
         "datetime": 128, "reference": 256, "reference_list": 512}
KIND_NAMES = {v: "KIND_" + k.upper() for k, v in KINDS.items()}
KIND_REFERENCE, KIND_REFERENCE_LIST = 256, 512
LABELS_USED = {KIND_REFERENCE: 3, KIND_REFERENCE_LIST: 4}   # every other kind uses 2


def fail(message):
    sys.exit("catalogue: " + message)


def order_key(name):
    """ORDER CATALOGUE_NAMES: bytes with the ASCII letters folded to upper case."""
    return bytes(c - 32 if 97 <= c <= 122 else c for c in name.encode("ascii"))


def sort_names(names):
    return sorted(names, key=order_key)


def check_increasing(names, where):
    for a, b in zip(names, names[1:]):
        if not order_key(a) < order_key(b):
            fail("%s: %r does not sort before %r" % (where, a, b))


# ---------------------------------------------------------------------------------------------
# Reading the source

def read_sections(path):
    sections, current, lines = {}, None, []
    with open(path, encoding="ascii") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line.startswith("["):
                current = line.strip()[1:-1]
                if current in sections:
                    fail("section [%s] twice" % current)
                sections[current] = lines = []
            elif current is None:
                fail("text before the first section: %r" % line)
            elif line[0] in " \t":
                if not lines:
                    fail("[%s]: a continuation without a line" % current)
                lines[-1] += " " + line.strip()
            else:
                lines.append(line.strip())
    return sections


def split_colon(line, where):
    head, colon, rest = line.partition(":")
    if not colon:
        fail("%s: no colon in %r" % (where, line))
    return head.strip(), rest.split()


def parse(sections):
    model = {}
    supertype, own = {}, {}
    for line in sections["types"]:
        head, attributes = split_colon(line, "[types]")
        name, _, parent = (x.strip() for x in head.partition("<"))
        if name in own:
            fail("type %s twice" % name)
        supertype[name] = parent or None
        own[name] = attributes
    model["supertype"], model["own"] = supertype, own

    hierarchy = {}
    for line in sections["hierarchy"]:
        parent, subtypes = split_colon(line, "[hierarchy]")
        hierarchy.setdefault(parent, []).extend(subtypes)
    model["hierarchy"] = hierarchy

    kind_of_name = {}
    for line in sections["kinds"]:
        kind, names = split_colon(line, "[kinds]")
        if kind not in KINDS:
            fail("unknown kind %r" % kind)
        for n in names:
            if n in kind_of_name:
                fail("kind of %s given twice" % n)
            kind_of_name[n] = KINDS[kind]
    model["kind_of_name"] = kind_of_name

    exceptions = {}
    for line in sections["kind-exceptions"]:
        head, kind = split_colon(line, "[kind-exceptions]")
        if len(kind) != 1 or kind[0] not in KINDS:
            fail("[kind-exceptions]: bad kind in %r" % line)
        exceptions[tuple(head.split("."))] = KINDS[kind[0]]
    model["kind_exceptions"] = exceptions

    rows = []
    for line in sections["rows"]:
        f = line.split()
        if len(f) != 11:
            fail("[rows]: %d fields in %r" % (len(f), line))
        rows.append({"type": f[0], "name": f[1], "short": f[2], "partner": "" if f[3] == "-" else f[3],
                     "length": int(f[4]), "kind": int(f[5]), "labels": tuple(int(x) for x in f[6:10]),
                     "flags": int(f[10], 16)})
    model["rows"] = rows

    partners = {}
    for line in sections["partners"]:
        m = re.fullmatch(r"(\w+)\.(\w+) = (\w+)\.(\w+)", line)
        if not m:
            fail("[partners]: %r" % line)
        a, b = (m.group(1), m.group(2)), (m.group(3), m.group(4))
        for end, other in ((a, b), (b, a)):
            if end in partners:
                fail("[partners]: %s.%s has two partners" % end)
            partners[end] = other[1]
    model["partners"] = partners

    descriptions = {}
    for line in sections["descriptions"]:
        name, _, text = line.partition(":")
        descriptions[name.strip()] = text.strip()
    model["descriptions"] = descriptions

    type_flags = {}
    for line in sections["type-flags"]:
        flags, names = split_colon(line, "[type-flags]")
        for n in names:
            type_flags[n] = int(flags)
    model["type_flags"] = type_flags

    numbers = {}
    for line in sections["type-numbers"]:
        name, number = line.split()
        numbers[name] = int(number)
    model["type_numbers"] = numbers

    checks = {}
    for line in sections["checks"]:
        name, count = line.split()
        checks[name] = int(count)
    model["checks"] = checks
    return model


# ---------------------------------------------------------------------------------------------
# Building the tables

def ancestry(model, name):
    """The type and its supertypes, the root last (a loop over the links; the source cannot make it cycle)."""
    chain = [name]
    while model["supertype"][chain[-1]] is not None:
        parent = model["supertype"][chain[-1]]
        if parent not in model["own"]:
            fail("%s: unknown supertype %s" % (chain[-1], parent))
        if parent in chain:
            fail("%s: its supertypes loop" % name)
        chain.append(parent)
    return chain


def check_types(model):
    names = list(model["own"])
    if len(names) != TYPE_COUNT:
        fail("%d types, expected %d" % (len(names), TYPE_COUNT))
    roots = sorted(n for n in names if model["supertype"][n] is None)
    if tuple(roots) != ROOTS:
        fail("roots %s, expected %s" % (roots, list(ROOTS)))
    from_types = {}
    for n in names:
        ancestry(model, n)
        if model["supertype"][n] is not None:
            from_types.setdefault(model["supertype"][n], set()).add(n)
    from_hierarchy = {k: set(v) for k, v in model["hierarchy"].items()}
    if from_types != from_hierarchy:
        differ = sorted(k for k in set(from_types) | set(from_hierarchy) if from_types.get(k) != from_hierarchy.get(k))
        fail("[types] and [hierarchy] disagree on the subtypes of %s" % ", ".join(differ))
    for table, label in ((model["descriptions"], "descriptions"), (model["type_flags"], "type-flags"),
                         (model["type_numbers"], "type-numbers")):
        for n in table:
            if n not in model["own"]:
                fail("[%s]: unknown type %s" % (label, n))


def declarations(model):
    """{(declaring type, name): kind} for every own attribute."""
    result = {}
    for t, names in model["own"].items():
        for n in names:
            result[(t, n)] = model["kind_exceptions"].get((t, n), model["kind_of_name"].get(n, KINDS["text"]))
    for key in model["kind_exceptions"]:
        if key not in result:
            fail("[kind-exceptions]: %s does not declare %s" % key)
    declared = {n for _, n in result}
    for n in model["kind_of_name"]:
        if n not in declared:
            fail("[kinds]: no type declares %s" % n)
    return result


def ranges(model):
    """{type: [(declaring type, name)] in name order}: the type's own attributes and all its ancestors'."""
    result = {}
    for t in model["own"]:
        entries = [(a, n) for a in ancestry(model, t) for n in model["own"][a]]
        by_key = {}
        for declarer, n in entries:
            key = order_key(n)
            if key in by_key:
                fail("%s: %s comes from %s and from %s" % (t, n, by_key[key][0], declarer))
            by_key[key] = (declarer, n)
        result[t] = [by_key[k] for k in sorted(by_key)]
    return result


def short_form(name, limit):
    if len(name) <= limit:
        return name
    squeezed = name[0] + re.sub("[aeiou]", "", name[1:])
    if len(squeezed) <= limit:
        return squeezed
    return squeezed[:limit - 1] + squeezed[-1]


def in_words(name):
    text = re.sub(r"(?<=[a-z0-9])(?=[A-Z])", " ", name)
    return re.sub(r"(?<=[A-Z])(?=[A-Z][a-z])", " ", text)


def attribute_columns(model, declared, type_ranges):
    """{(declaring type, name): entry tuple} by the complete rows and the rules."""
    by_name = {}
    for row in model["rows"]:
        t, n = row["type"], row["name"]
        declarer = next((d for d, m in type_ranges.get(t, []) if m == n), None)
        if declarer is None:
            fail("[rows]: %s has no attribute %s" % (t, n))
        if row["kind"] != declared[(declarer, n)]:
            fail("[rows]: %s.%s has kind %d, the kinds give %d" % (t, n, row["kind"], declared[(declarer, n)]))
        if row["partner"] != model["partners"].get((declarer, n), ""):
            fail("[rows]: %s.%s has partner %r, [partners] gives %r" %
                 (t, n, row["partner"], model["partners"].get((declarer, n), "")))
        columns = (row["short"], row["length"], row["labels"], row["flags"])
        if by_name.setdefault(n, columns) != columns:
            fail("[rows]: the rows of %s disagree" % n)
    for t in {row["type"] for row in model["rows"]}:
        listed = {row["name"] for row in model["rows"] if row["type"] == t}
        if listed != {n for _, n in type_ranges[t]}:
            fail("[rows]: the rows of %s are not its %d attributes" % (t, len(type_ranges[t])))

    for (declarer, n), kind in declared.items():
        association = kind in (KIND_REFERENCE, KIND_REFERENCE_LIST)
        if association != ((declarer, n) in model["partners"]):
            fail("%s.%s: %s" % (declarer, n, "an association without a partner" if association
                                else "a plain attribute in [partners]"))
    for end in model["partners"]:
        if end not in declared:
            fail("[partners]: %s does not declare %s" % end)

    first_label = 1 + max(x for row in model["rows"] for x in row["labels"])
    label_base = {}
    for n in sort_names({n for _, n in declared if n not in by_name}):
        label_base[n] = first_label
        first_label += max(LABELS_USED.get(k, 2) for (d, m), k in declared.items() if m == n)

    result = {}
    for (declarer, n), kind in declared.items():
        if n in by_name:
            short, length, labels, flags = by_name[n]
        else:
            b = label_base[n]
            short = short_form(n, 8)
            length = OTHER_TEXT_LENGTH if kind == KINDS["text"] else 0
            labels = {KIND_REFERENCE: (b, -1, b + 1, b + 2),
                      KIND_REFERENCE_LIST: (b, b + 3, b + 1, b + 2)}.get(kind, (b, -1, b + 1, -1))
            flags = OTHER_ASSOCIATION_FLAGS if kind in (KIND_REFERENCE, KIND_REFERENCE_LIST) else 0
        result[(declarer, n)] = (n, short, model["partners"].get((declarer, n), ""), length, kind, labels, flags)
    return result


def build():
    model = parse(read_sections(SOURCE))
    check_types(model)
    declared = declarations(model)
    type_ranges = ranges(model)
    columns = attribute_columns(model, declared, type_ranges)

    type_names = sort_names(model["own"])
    index_of = {n: i for i, n in enumerate(type_names)}

    # SubtypePairTable: one row per type, grouped by supertype.
    pairs = sorted(((model["supertype"][t] or "", t) for t in type_names),
                   key=lambda p: (order_key(p[0]), order_key(p[1])))
    first_pair = {}
    for i, (parent, _) in enumerate(pairs):
        first_pair.setdefault(parent, i)

    types, attributes = [], []
    for t in type_names:
        parent = model["supertype"][t]
        subtypes = model["hierarchy"].get(t, [])
        types.append({
            "name": t,
            "description": model["descriptions"].get(t, in_words(t)),
            "attributeCount": len(type_ranges[t]),
            "firstAttribute": len(attributes),
            "typeFlags": model["type_flags"].get(t, TYPE_FLAGS_DEFAULT),
            "supertype": index_of[parent] if parent else -1,
            "firstSubtype": first_pair[t] if subtypes else -1,
            "subtypeCount": len(subtypes),
        })
        attributes.extend(columns[key] for key in type_ranges[t])

    # TypeNumberTable
    fixed = model["type_numbers"]
    free = [x for x in range(TYPE_NUMBER_FIRST, TYPE_NUMBER_LAST + 1) if x not in fixed.values()]
    others = iter(free)
    numbers = [(t, fixed[t] if t in fixed else next(others)) for t in type_names]

    # StorageTableMap
    storage, taken = [], set()
    for t in type_names:
        table = STORAGE_PREFIX + "".join(word[:3] for word in in_words(t).split()).lower()[:8]
        digit = 2
        while order_key(table) in taken:
            if digit > 9:
                fail("no storage table name for %s" % t)
            table = table[:-1] + str(digit)
            digit += 1
        taken.add(order_key(table))
        storage.append((table, t))
    storage.sort(key=lambda r: order_key(r[0]))

    tables = {"types": types, "attributes": attributes, "pairs": pairs, "numbers": numbers,
              "storage": storage}
    verify(model, tables)
    return tables


def verify(model, tables):
    types, attributes = tables["types"], tables["attributes"]
    check_increasing([t["name"] for t in types], "TypeTable")
    check_increasing([r[0] for r in tables["numbers"]], "TypeNumberTable")
    check_increasing([r[0] for r in tables["storage"]], "StorageTableMap")
    by_name = {t["name"]: t for t in types}
    for name, count in model["checks"].items():
        got = len(attributes) if name == "*" else by_name[name]["attributeCount"]
        if got != count:
            fail("%s has %d attributes, expected %d" % (name, got, count))
    for t in types:
        entries = attributes[t["firstAttribute"]:t["firstAttribute"] + t["attributeCount"]]
        check_increasing([e[0] for e in entries], "the range of " + t["name"])
        if t["supertype"] >= 0:
            parent = types[t["supertype"]]
            inherited = attributes[parent["firstAttribute"]:parent["firstAttribute"] + parent["attributeCount"]]
            if not set(inherited) <= set(entries):
                fail("%s does not repeat the attributes of %s" % (t["name"], parent["name"]))
    limits = (("name", TYPE_NAME_SIZE, [t["name"] for t in types]),
              ("description", TYPE_DESCRIPTION_SIZE, [t["description"] for t in types]),
              ("attribute name", ATTRIBUTE_NAME_SIZE, [e[0] for e in attributes] + [e[2] for e in attributes]),
              ("short name", SHORT_NAME_SIZE, [e[1] for e in attributes]),
              ("storage table", STORAGE_NAME_SIZE, [r[0] for r in tables["storage"]]))
    for what, size, texts in limits:
        for text in texts:
            if len(text) >= size or not re.fullmatch(r"[ -~]*", text):
                fail("%s %r does not fit char[%d]" % (what, text, size))
    for name in [t["name"] for t in types] + [e[0] for e in attributes] + [r[0] for r in tables["storage"]]:
        if not re.fullmatch(r"[A-Za-z0-9]+", name):
            fail("%r: names are letters and digits, so that the order does not depend on the case folded to" % name)
    numbers = [n for _, n in tables["numbers"]]
    if len(set(numbers)) != len(numbers) or not all(TYPE_NUMBER_FIRST <= n <= TYPE_NUMBER_LAST for n in numbers):
        fail("type numbers are not distinct values of %d..%d" % (TYPE_NUMBER_FIRST, TYPE_NUMBER_LAST))
    if any(len(r[0]) > 11 for r in tables["storage"]):
        fail("a storage table name is longer than 11 characters")


# ---------------------------------------------------------------------------------------------
# Writing

def c_text(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def render(tables):
    types, attributes = tables["types"], tables["attributes"]
    out = []
    out.append("// Generated by tools/gen/gen_catalogue.py from tools/gen/catalogue-source.txt; do not edit.")
    out.append("// Owns: the metadata model catalogue as constant data: TypeTable, AttributeTable (one range per type,")
    out.append("// inherited entries repeated), SubtypePairTable, TypeNumberTable, StorageTableMap. The records and")
    out.append("// the rules behind the columns are in metadata/catalogue.h; the look-ups in metadata/catalogue.cpp.")
    out.append("")
    out.append('#include "metadata/catalogue.h"')
    out.append("")
    out.append("#include <iterator>")
    out.append("")
    out.append("namespace cmutl {")
    out.append("")
    out.append("// ORDER CATALOGUE_NAMES: every table below is strictly increasing in the module's name order.")
    out.append("// {name, description, attributeCount, firstAttribute, typeFlags, supertype, firstSubtype,")
    out.append("//  subtypeCount}")
    out.append("extern const TypeEntry TypeTable[] = {")
    for i, t in enumerate(types):
        out.append("    {%s, %s, %d, %d, %d, %d, %d, %d},   // %d" % (
            c_text(t["name"]), c_text(t["description"]), t["attributeCount"], t["firstAttribute"],
            t["typeFlags"], t["supertype"], t["firstSubtype"], t["subtypeCount"], i))
    out.append("};")
    out.append("static_assert(std::size(TypeTable) == TYPE_COUNT);")
    out.append("")
    out.append("// {name, shortName, partner, length, kind, labelRefs, attributeFlags}")
    out.append("extern const AttributeEntry AttributeTable[] = {")
    for t in types:
        first, count = t["firstAttribute"], t["attributeCount"]
        out.append("    // %d..%d: %s" % (first, first + count - 1, t["name"]))
        for name, short, partner, length, kind, labels, flags in attributes[first:first + count]:
            out.append("    {%s, %s, %s, %d, %s, {%d, %d, %d, %d}, 0x%X}," % (
                c_text(name), c_text(short), c_text(partner), length, KIND_NAMES[kind], *labels, flags))
    out.append("};")
    out.append("static_assert(std::size(AttributeTable) == ATTRIBUTE_COUNT);")
    out.append("")
    out.append("// {supertype, subtype}: grouped by supertype; the roots' group has the empty supertype.")
    out.append("extern const SubtypePair SubtypePairTable[] = {")
    for i, (parent, t) in enumerate(tables["pairs"]):
        out.append("    {%s, %s},   // %d" % (c_text(parent), c_text(t), i))
    out.append("};")
    out.append("static_assert(std::size(SubtypePairTable) == TYPE_COUNT);")
    out.append("")
    out.append("// {type name, type number}")
    out.append("extern const TypeNumberEntry TypeNumberTable[] = {")
    for t, n in tables["numbers"]:
        out.append("    {%s, %d}," % (c_text(t), n))
    out.append("};")
    out.append("static_assert(std::size(TypeNumberTable) == TYPE_COUNT);")
    out.append("")
    out.append("// {storage table name, type name}")
    out.append("extern const StorageTableEntry StorageTableMap[] = {")
    for table, t in tables["storage"]:
        out.append("    {%s, %s}," % (c_text(table), c_text(t)))
    out.append("};")
    out.append("static_assert(std::size(StorageTableMap) == TYPE_COUNT);")
    out.append("")
    out.append("}  // namespace cmutl")
    out.append("")
    return "\n".join(out)


def main():
    return write_or_check(OUTPUT, render(build()), ROOT, encoding="ascii")


if __name__ == "__main__":
    sys.exit(main())
