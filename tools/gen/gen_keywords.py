#!/usr/bin/env python3
# Offline generator of the parser module's keyword trie.
# Owns: the 130 keywords of the tokenizer in token-code order, the rule that numbers them, and the writing
# of xml/engine/keyword_trie.inc (KeywordTrie, KeywordTail, KeywordTexts as constexpr data). The record type,
# the token codes the parser acts on and the matcher that walks the trie are hand-written in
# xml/engine/keyword_trie.h and xml/engine/tokenizer.cpp.
#
# Layout (a double-array trie with tail strings):
#   - KeywordTrie[i] = {check, base, token, reserved}; the root state is 1; index 0 is never a state and
#     every unused record is all zeros, so check 0 never matches a state.
#   - From state s a character ch leads to i = base(s) + ch, valid when i < KEYWORD_TRIE_SIZE and
#     check(i) = s.
#   - The first node on a path whose subtree holds exactly one keyword is a tail node: its base is -t and
#     the rest of that keyword is KeywordTail[t], KeywordTail[t+1], ... up to a 0 (an empty rest is a
#     single 0). Its token is the code of that keyword, although the keyword may end further down.
#   - Any other node's token is the code of the keyword that ends there, 0 when it is only a prefix.
#   - KeywordTail[0] is a 0 that no tail starts at, so that tail index 0 can mean "not in a tail".
#   Bases are chosen first-fit in breadth-first order, children in ascending code-point order.
#
# Usage: tools/gen/gen_keywords.py [--check]   (run from anywhere; paths are relative to the tree)
#   --check  build and compare with the committed file instead of writing it (exit 1 when stale)

import os
import sys

from output import write_or_check
from trie import ROOT_STATE, build_trie

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OUTPUT = os.path.join(ROOT, "xml", "engine", "keyword_trie.inc")

# ORDER KEYWORDS: token code k is entry k-1. The rule: sort by code points, character by character, in
# descending order (a keyword sorts after the longer keywords it begins), and number from 1. The list is
# typed in that order; build() recomputes the order and refuses a list that disagrees.
KEYWORDS = [
    "|", "yes", "xmlns", "version", "true()", "translate(", "text", "sum(", "substring-before(",
    "substring-after(", "substring(", "string-length(", "string(", "starts-with(", "standalone", "self",
    "round(", "quot", "processing-instruction", "preceding-sibling", "preceding", "position()", "parent",
    "or", "number(", "not(", "normalize-space(", "node", "no", "namespace-uri(", "namespace", "name(",
    "mod", "lt", "last()", "lang(", "gt", "following-sibling", "following", "floor(", "false()",
    "encoding", "div", "descendant-or-self", "descendant", "count(", "contains(", "concat(", "comment",
    "child", "ceiling(", "boolean(", "attribute", "apos", "and", "ancestor-or-self", "ancestor", "amp",
    "a", "_", "]]>", "]", "[", "Z", "SYSTEM", "PUBLIC", "NOTATION", "NMTOKENS", "NMTOKEN", "NDATA",
    "INCLUDE", "IGNORE", "IDREFS", "IDREF", "ID", "ENTITY", "ENTITIES", "EMPTY", "CDATA", "ANY", "A",
    "@", "?>", "?", ">=", ">", "=", "<?xml", "<?", "<=", "</", "<![CDATA[", "<![", "<!NOTATION",
    "<!ENTITY", "<!ELEMENT", "<!DOCTYPE", "<!ATTLIST", "<!--", "<", ";", "::", ":", "0", "/>", "//", "/",
    "..", ".", "-->", "-", ",", "+", "*", ")", "(", "'", "&#x", "&#", "&", "%", "$", "#REQUIRED",
    "#PCDATA", "#IMPLIED", "#FIXED", '"', "!=", "!", " ",
]

EXPECTED_COUNT = 130


def codes():
    if len(KEYWORDS) != EXPECTED_COUNT:
        sys.exit("%d keywords, expected %d" % (len(KEYWORDS), EXPECTED_COUNT))
    if len(set(KEYWORDS)) != len(KEYWORDS):
        sys.exit("a keyword is listed twice")
    ordered = sorted(KEYWORDS, key=lambda k: [ord(c) for c in k], reverse=True)
    for code, (listed, computed) in enumerate(zip(KEYWORDS, ordered), start=1):
        if listed != computed:
            sys.exit("code %d: the list has %r where the order gives %r" % (code, listed, computed))
    return {k: code for code, k in enumerate(ordered, start=1)}


def build():
    code_of = codes()
    records, tail = build_trie(KEYWORDS, code_of)
    verify(records, tail, code_of)
    return records, tail


def walk(records, tail, text):
    """The code of `text` as a whole keyword, by the rules the matcher uses, or 0."""
    state, t, tok = ROOT_STATE, 0, 0
    for ch in (ord(c) for c in text):
        if t:
            if tail[t] != ch:
                return 0
            t += 1
            continue
        i = records[state][1] + ch
        if i >= len(records) or records[i][0] != state:
            return 0
        tok = records[i][2]
        if records[i][1] < 0:
            t = -records[i][1]
        state = i
    return tok if (t == 0 or tail[t] == 0) else 0


def verify(records, tail, code_of):
    for k, code in code_of.items():
        if walk(records, tail, k) != code:
            sys.exit("the trie does not give %r its code %d" % (k, code))


def render(records, tail):
    out = []
    out.append("// Generated by tools/gen/gen_keywords.py from the keyword list it holds; do not edit.")
    out.append("// Owns: KeywordTrie (double array with tail strings), KeywordTail, KeywordTexts. TrieRecord, the")
    out.append("// layout rules and the token codes are in xml/engine/keyword_trie.h; included only from there.")
    out.append("")
    out.append("inline constexpr uint32_t KEYWORD_TRIE_SIZE = %d;   // records; index 0 is never a state"
               % len(records))
    out.append("inline constexpr uint32_t KEYWORD_TAIL_SIZE = %d;   // entries; entry 0 starts no tail" % len(tail))
    out.append("")
    out.append("inline constexpr TrieRecord KeywordTrie[KEYWORD_TRIE_SIZE] = {")
    for i, (c, b, t) in enumerate(records):
        out.append("    {%d, %d, %d, 0},   // %d" % (c, b, t, i))
    out.append("};")
    out.append("")
    out.append("inline constexpr uint32_t KeywordTail[KEYWORD_TAIL_SIZE] = {")
    line = "   "
    for v in tail:
        item = " %d," % v
        if len(line) + len(item) > 110:
            out.append(line)
            line = "   "
        line += item
    out.append(line)
    out.append("};")
    out.append("")
    out.append("// ORDER KEYWORDS: entry k-1 is the keyword of token code k (for tests and diagnostics).")
    out.append("inline constexpr const char* KeywordTexts[KEYWORD_COUNT] = {")
    for k in KEYWORDS:
        out.append('    "%s",' % k.replace("\\", "\\\\").replace('"', '\\"'))
    out.append("};")
    out.append("")
    return "\n".join(out)


def main():
    records, tail = build()
    return write_or_check(OUTPUT, render(records, tail), ROOT)


if __name__ == "__main__":
    sys.exit(main())
