# How the generators in tools/gen/ hand over their output: write it, or with --check compare it with the
# committed file (exit status 1 and a line naming the generator when it is stale).

import os
import sys


def write_or_check(path, text, root, encoding="utf-8"):
    generator = os.path.relpath(os.path.abspath(sys.argv[0]), root)
    if "--check" in sys.argv[1:]:
        try:
            with open(path, encoding=encoding) as f:
                committed = f.read()
        except OSError:
            committed = None
        if committed != text:
            print("%s is stale: run %s" % (os.path.relpath(path, root), generator))
            return 1
        return 0
    with open(path, "w", encoding=encoding) as f:
        f.write(text)
    return 0
