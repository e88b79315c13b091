#!/usr/bin/env python3
"""Joins the outputs of bench_peers on both targets (files named peers-TARGET.tsv) into one
markdown table of medians and one of the ratios that the targets are set in."""
import pathlib
import sys

ROWS = [
    ("setText", "CXmlDoc SetText"),
    ("rapidParse", "RapidXML parse (with the copy)"),
    ("pugiParse", "pugixml parse"),
    ("setTextReads", "CXmlDoc SetText + reads"),
    ("rapidParseReads", "RapidXML parse + reads"),
    ("pugiParseReads", "pugixml parse + reads"),
    ("reads", "CXmlDoc reads alone"),
    ("rapidReads", "RapidXML reads alone"),
    ("pugiReads", "pugixml reads alone"),
    ("parseInvoice", "CInvoice004 ParseInvoice"),
    ("parseInvoiceNewDocument", "CInvoice004 ParseInvoice, a new document per call"),
    ("handler", "CInvoice004 ParseInvoice + BuildSignText"),
]
# (label, numerator, denominator, target): above 1 means CXmlDoc or the handler is faster. The
# targets hold on examples/invoice-004.xml, the 4 KB and the 300-line invoice; x86_64-kept is the
# x86_64 run with freed memory kept (glibc's mmap and trim thresholds at 1 GiB).
RATIOS = [
    ("pugixml parse / SetText", "pugiParse", "setText", "x86_64: >= 2 (kept: >= 1.5)"),
    ("RapidXML parse / SetText", "rapidParse", "setText", "i686: >= 1.3"),
    ("pugixml parse + reads / SetText + reads", "pugiParseReads", "setTextReads",
     "x86_64: >= 1.5"),
    ("RapidXML parse + reads / SetText + reads", "rapidParseReads", "setTextReads",
     "x86_64: >= 1.1 (kept: >= 1.2); i686: >= 1.1"),
    ("RapidXML parse + reads / whole handler", "rapidParseReads", "handler",
     "i686: >= 1 at 300 lines, >= 0.8 at 4 KB"),
    ("SetText / reads (the walk no dearer than the parse)", "setText", "reads", "x86_64: >= 1"),
    ("ParseInvoice, new document / with the spare", "parseInvoiceNewDocument", "parseInvoice",
     "(the spare's worth)"),
]


def load(path):
    sizes, medians, docs = {}, {}, []
    for line in path.read_text().splitlines():
        fields = line.rstrip("\r").split("\t")
        if fields[0] == "#size":
            sizes[fields[1]] = int(fields[2])
            docs.append(fields[1])
        elif len(fields) >= 3:
            medians[(fields[0], fields[1])] = float(fields[2])
    return docs, sizes, medians


def main():
    columns = []
    for path in sorted(pathlib.Path(p) for p in sys.argv[1:]):
        target = path.stem.split("-", 1)[1]
        docs, sizes, medians = load(path)
        for doc in docs:
            columns.append(("%s %s (%.1f KiB)" % (target, doc, sizes[doc] / 1024), doc, medians))
    print("| µs, median | " + " | ".join(c[0] for c in columns) + " |")
    print("|---" * (len(columns) + 1) + "|")
    for key, label in ROWS:
        cells = []
        for _, doc, medians in columns:
            value = medians.get((doc, key))
            cells.append("-" if value is None else "%.2f" % (value / 1000))
        print("| %s | %s |" % (label, " | ".join(cells)))
    print()
    print("| ratio (above 1: ours faster) | target | " + " | ".join(c[0] for c in columns) + " |")
    print("|---" * (len(columns) + 2) + "|")
    for label, top, bottom, target in RATIOS:
        cells = []
        for _, doc, medians in columns:
            a, b = medians.get((doc, top)), medians.get((doc, bottom))
            cells.append("-" if not a or not b else "%.2fx" % (a / b))
        print("| %s | %s | %s |" % (label, target, " | ".join(cells)))


if __name__ == "__main__":
    main()
