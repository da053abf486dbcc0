"""Writes eval_terms.py, the term tables of the Python reference evaluation, from the engine's own.

Reads every `inline constexpr int` term of src/eval/tables.h, the material values of
src/eval/score.h and the six piece-square tables of src/eval/psqt.cpp, in file order, and writes
them as (mg, eg) pairs nested in index order. After a retune, run it and commit both files:

    python3 tests/e2e/make_eval_terms.py          rewrites tests/e2e/eval_terms.py
    python3 tests/e2e/make_eval_terms.py --check  exits 1 when eval_terms.py is out of date
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
OUTPUT = os.path.join(HERE, "eval_terms.py")

HEADER = '''"""Corvane's evaluation terms as (mg, eg) pairs, for the Python reference evaluation.

Written by make_eval_terms.py from src/eval/tables.h, score.h and psqt.cpp; do not edit by hand.
Data only. Multi-dimensional tables nest in index order; the piece-square tables run from a1,
rank by rank, files a to h.
"""
'''

# Flat tables longer than this are wrapped, this many entries a line; PawnConnected32 has one
# line per rank of four files.
ROW = 8
ROWS = {"PawnConnected32": 4}

DECLARATION = re.compile(r"^(?:inline constexpr|const) int (\w+)((?:\[\w+\])*) = (.*?);", re.M | re.S)
PAIR = re.compile(r"S\(\s*(-?\d+),\s*(-?\d+)\)")


def parse(text):
    """The braces of a C initializer as nested lists of (mg, eg) pairs."""
    tokens = re.findall(r"S\(\s*-?\d+,\s*-?\d+\)|[{}]", text)
    stack = [[]]
    for token in tokens:
        if token == "{":
            stack.append([])
        elif token == "}":
            done = stack.pop()
            stack[-1].append(done)
        else:
            mg, eg = PAIR.match(token).groups()
            stack[-1].append((int(mg), int(eg)))
    assert len(stack) == 1 and len(stack[0]) == 1, text
    return stack[0][0]


def terms(path, wanted=lambda name: True):
    with open(os.path.join(ROOT, path)) as source:
        text = source.read()
    out = []
    for name, dims, init in DECLARATION.findall(text):
        if not wanted(name) or "S(" not in init:
            continue
        value = parse(init)
        sizes = re.findall(r"\[(\w+)\]", dims)
        check_shape(name, value, sizes)
        out.append((name, value))
    return out


def check_shape(name, value, sizes):
    """Every dimension written as a number must match the initializer (SQUARE_NB is 64)."""
    for size in sizes:
        assert isinstance(value, list), name
        expected = 64 if size == "SQUARE_NB" else int(size)
        assert len(value) == expected, "%s: %d entries, declared %d" % (name, len(value), expected)
        value = value[0]
    assert isinstance(value, tuple), name


def pair(p):
    return "(%d, %d)" % p


def inline(values):
    return "[" + ", ".join(pair(v) for v in values) + "]"


def render(name, value, indent):
    pad = " " * indent
    if isinstance(value, tuple):
        return [pair(value)]
    if isinstance(value[0], tuple):
        if len(value) <= ROW:
            return [inline(value)]
        width = ROWS.get(name, ROW)
        rows = [value[i:i + width] for i in range(0, len(value), width)]
        return ["["] + [pad + "    " + ", ".join(pair(v) for v in row) + "," for row in rows] + [pad + "]"]
    lines = ["["]
    for sub in value:
        inner = render(name, sub, indent + 4)
        inner[-1] += ","
        lines.append(pad + "    " + inner[0])
        lines.extend(inner[1:])
    lines.append(pad + "]")
    return lines


def generate():
    entries = terms("src/eval/tables.h")
    entries += terms("src/eval/score.h", lambda name: name.endswith("Value"))
    entries += terms("src/eval/psqt.cpp", lambda name: name.endswith("PSQT"))
    lines = [HEADER, "TERMS = {"]
    for name, value in entries:
        body = render(name, value, 4)
        body[-1] += ","
        lines.append('    "%s": %s' % (name, body[0]))
        lines.extend(body[1:])
    lines.append("}")
    return "\n".join(lines) + "\n"


def main():
    text = generate()
    if sys.argv[1:] == ["--check"]:
        with open(OUTPUT) as current:
            if current.read() != text:
                print("eval_terms.py is out of date: run python3 tests/e2e/make_eval_terms.py")
                return 1
        return 0
    with open(OUTPUT, "w") as out:
        out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
