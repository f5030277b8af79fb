# The double-array trie with tail strings that the keyword generators write (tools/gen/gen_keywords.py for
# the parser's tokenizer, tools/gen/gen_dav_keywords.py for the WebDAV reader). Owns the construction only;
# each generator keeps its keyword list, its own check of the result and its output file.
#
# Layout: records[i] = (check, base, value); the root state is 1; index 0 is never a state and every unused
# record is all zeros. From state s a character c leads to i = base(s) + c when check(i) = s. The first node
# on a path whose subtree holds exactly one keyword is a tail node: its base is -t and the rest of that
# keyword is tail[t], tail[t+1], ... up to a 0, and its value is that keyword's. Any other node's value is
# that of the keyword ending there, 0 when it is only a prefix. tail[0] is a 0 that no tail starts at.
# Bases are chosen first-fit in breadth-first order, children in ascending character order.

ROOT_STATE = 1


def build_trie(keywords, value_of):
    """(records, tail) for `keywords`, each node valued by value_of[keyword]."""

    def below(prefix):
        return [k for k in keywords if k.startswith(prefix)]

    check, base, value = {}, {}, {}
    used = {0, ROOT_STATE}   # index 0 is never a state; the root owns index 1
    tail = [0]
    queue = [(ROOT_STATE, "")]
    base[ROOT_STATE] = 0
    while queue:
        state, prefix = queue.pop(0)
        children = sorted({ord(k[len(prefix)]) for k in below(prefix) if len(k) > len(prefix)})
        b = 0
        while any(b + c in used for c in children):
            b += 1
        base[state] = b
        for c in children:
            i = b + c
            used.add(i)
            check[i] = state
            path = prefix + chr(c)
            under = below(path)
            if len(under) == 1:
                value[i] = value_of[under[0]]
                base[i] = -len(tail)
                tail.extend(ord(ch) for ch in under[0][len(path):])
                tail.append(0)
            else:
                value[i] = value_of.get(path, 0)
                queue.append((i, path))
    size = max(used) + 1
    records = [(check.get(i, 0), base.get(i, 0), value.get(i, 0)) for i in range(size)]
    return records, tail
