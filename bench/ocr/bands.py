#!/usr/bin/env python3
"""One page recognised in bands by idle workers, against the same page recognised whole.

This is the last page of a job, after the last sheet: the workers that have no page left share
it by bands. The pages are make-fixtures.sh's: the colour pages with a photograph (made grey for
the engine, as every colour page is) and dense bi-level pages of prose. Each page becomes a
one-page PDF by `autotallix convert`; `autotallix ocr` gives it its text layer with one worker
(the page whole) and with four (cut into bands where its lines allow). The figures: the median
wall time of a few runs of each, their ratio, and the word recall of each against the text
gen_doc.py set into the page (the share of its words that `pdftotext` gives back, order left
out): bands must not read worse than the page whole.

usage: bench/ocr/bands.py FIXTURE_ROOT AUTOTALLIX_BINARY [WORK_DIR]
"""
import collections
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import truth_pages  # noqa: E402  the words gen_doc.py set, page by page

RUNS = int(os.environ.get("OCR_BENCH_RUNS", "3"))
BANDS = 4
# The fixture, what its pages are, the generator's PostScript, and the pages (from 1).
PAGES = [("d-rgb-deflate.tif", "colour with a photograph", "colour.ps", [1, 2, 4]),
         ("a-bw-g4.tif", "bi-level prose", "mono.ps", [2, 3])]


def sh(command, env=None):
    return subprocess.run(command, shell=True, check=True, capture_output=True, text=True, env=env).stdout


def words(text):
    return collections.Counter(re.findall(r"[A-Za-z0-9]{2,}", text))


def recall(truth, found):
    total = sum(truth.values())
    return 100.0 * sum(min(n, found[w]) for w, n in truth.items()) / total if total else 0.0


def main():
    root, cli = sys.argv[1], os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="ocr-bands-", dir=sys.argv[3] if len(sys.argv) > 3 else None)
    try:
        print(f"median of {RUNS} runs; whole: 1 worker, bands: {BANDS} workers on the one page\n")
        print("| page | kind | whole s | bands s | bands / whole | recall whole | recall bands |")
        print("|---|---|---|---|---|---|---|")
        for fixture, kind, ps, pages in PAGES:
            truth = truth_pages(os.path.join(root, "work", ps))
            for page in pages:
                tiff, pdf, out = (os.path.join(work, name) for name in ("page.tif", "page.pdf", "out.pdf"))
                sh(f"tiffcp {os.path.join(root, 'fixtures', fixture)},{page - 1} {tiff}")
                sh(f"{cli} convert {tiff} {pdf}")
                expected = collections.Counter(w for w in re.findall(r"[A-Za-z0-9]{2,}", " ".join(truth[page - 1])))
                row = []
                for workers in (1, BANDS):
                    env = dict(os.environ, AUTOTALLIX_OCR_THREADS=str(workers))
                    seconds = []
                    for _ in range(RUNS):
                        shutil.copy(pdf, out)
                        start = time.monotonic()
                        sh(f"{cli} ocr {out} eng", env)
                        seconds.append(time.monotonic() - start)
                    row.append((statistics.median(seconds), recall(expected, words(sh(f"pdftotext {out} -")))))
                (whole, whole_recall), (bands, bands_recall) = row
                print(f"| {page} | {kind} | {whole:.2f} | {bands:.2f} | {bands / whole:.2f} | "
                      f"{whole_recall:.1f} % | {bands_recall:.1f} % |", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
