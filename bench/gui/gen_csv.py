#!/usr/bin/env python3
"""gen_csv.py OUTDIR [ROWS] [COLUMNS]: a deterministic pair of CSV files, a.csv and b.csv, with a
title line and ROWS records of COLUMNS fields (some quoted, with the separator inside). b.csv is
a.csv with about 1 % of the records edited: a changed field, an inserted or a deleted record,
in scattered blocks of 1 to 5 records."""
import os
import random
import sys

def main():
    out = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    cols = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    rnd = random.Random(19)
    words = ("alpha beta gamma delta north south east west red green blue amber "
             "oslo rome lima kyiv paris").split()
    def field(r, c):
        k = rnd.randrange(4)
        if k == 0:
            return str(r * 7 + c)
        if k == 1:
            return "%d.%02d" % (rnd.randrange(10000), rnd.randrange(100))
        if k == 2:
            return rnd.choice(words)
        return '"%s, %s"' % (rnd.choice(words), rnd.choice(words))
    os.makedirs(out, exist_ok=True)
    title = ",".join("col%d" % c for c in range(cols)) + "\n"
    with open(os.path.join(out, "a.csv"), "w") as a, open(os.path.join(out, "b.csv"), "w") as b:
        a.write(title)
        b.write(title)
        r = 0
        while r < rows:
            line = ",".join(field(r, c) for c in range(cols)) + "\n"
            a.write(line)
            if rnd.random() < 0.004:
                kind = rnd.randrange(3)
                n = rnd.randint(1, 5)
                block = [line] + [",".join(field(r + i, c) for c in range(cols)) + "\n"
                                  for i in range(1, n)]
                for i, l in enumerate(block[1:], 1):
                    a.write(l)
                r += n
                for l in block:
                    if kind == 0:  # a changed field
                        cells = l.rstrip("\n").split(",")
                        cells[rnd.randrange(len(cells))] = "edited"
                        b.write(",".join(cells) + "\n")
                    elif kind == 1:  # inserted records before the block
                        b.write("new," + l)
                        b.write(l)
                    # kind 2: deleted
                continue
            b.write(line)
            r += 1

if __name__ == "__main__":
    main()
