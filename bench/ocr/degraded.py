#!/usr/bin/env python3
"""The text layer on pages as a feeder delivers them, against OCRmyPDF and plain Tesseract.

The pages come from real documents (PDFs under /usr/share/doc, rendered by Ghostscript at 300
dpi), then degraded with ImageMagick: upright as they are, turned 90 and 180 degrees, skewed 2
and -3 degrees, speckled, at 200 dpi, grey of low contrast; and a 12-page document. Each page
image becomes a PDF by `autotallix convert`; that PDF then gets its text layer from
`autotallix ocr` (as it is, and with --auto-rotate --deskew: the page shown upright and straight,
as OCRmyPDF shows it), from OCRmyPDF with --rotate-pages --deskew and with its defaults, and the
floor: plain `tesseract` on each page image, the images in parallel on every core. Word recall
is the share of the source page's words (its own text, `pdftotext`) that `pdftotext` gives back
from the result (as a multiset: order is left out). Peak memory is the resident memory of all
processes of a run summed, sampled every 20 ms. Every run has a time limit; its files go with it.

A page or two moves by a word with the pixels: --pages applies every condition to a range of
pages (e.g. 5-16), --source takes another document, and --missing lists, for each tool, the
source's words it did not give back. --before runs a second build's `autotallix ocr` in the same
run (its row comes second), and --without-ocrmypdf leaves OCRmyPDF out where only the builds and
the floor are compared (the ratios to OCRmyPDF are then to the first row).

usage: bench/ocr/degraded.py AUTOTALLIX_BINARY [WORK_DIR] [--source PDF] [--pages A-B]
                             [--document A-B] [--missing] [--before AUTOTALLIX_BINARY]
                             [--without-ocrmypdf]
"""
import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import tree_rss_kb  # noqa: E402  the peak memory of a run, measured the same way

SOURCE = "/usr/share/doc/libtasn1-doc/libtasn1.pdf"
PAGES = "9"                    # a page of prose with a heading and a code sample
DOCUMENT = "5-16"              # twelve pages
LIMIT = 600                    # seconds a run may take
CORES = os.cpu_count() or 1
CONDITIONS = [
    ("upright", "-compress Group4"),
    ("turned 90", "-rotate 90 -compress Group4"),
    ("turned 180", "-rotate 180 -compress Group4"),
    ("skewed 2", "-background white -rotate 2 +repage -threshold 50% -compress Group4"),
    ("skewed -3", "-background white -rotate -3 +repage -threshold 50% -compress Group4"),
    ("speckled", "-attenuate 0.15 +noise Impulse -threshold 50% -compress Group4"),
    ("200 dpi", "-resample 200 -threshold 50% -compress Group4"),
    ("grey low contrast", "GREY +level 40%,75% -compress LZW"),
]


def sh(command, timeout=LIMIT, env=None):
    return subprocess.run(command, shell=True, check=True, capture_output=True, text=True, timeout=timeout,
                          env=env).stdout


def words(text):
    return collections.Counter(re.findall(r"[A-Za-z0-9]{2,}", text))


def recall(truth, found):
    total = sum(truth.values())
    return 100.0 * sum(min(n, found[w]) for w, n in truth.items()) / total if total else 0.0


def timed(command):
    """Wall time and peak resident memory (MB) of a command and every process it starts."""
    start = time.monotonic()
    process = subprocess.Popen(command, shell=True, start_new_session=True, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    peak = [0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], tree_rss_kb(process.pid))
            done.wait(0.02)

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        _, err = process.communicate(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, 9)
        process.communicate()
        err = b"time limit"
    finally:
        done.set()
        sampler.join()
    return time.monotonic() - start, peak[0] / 1024, process.returncode, err.decode(errors="replace")[-300:]


def page_range(text):
    first, _, last = text.partition("-")
    return list(range(int(first), int(last or first) + 1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("cli")
    parser.add_argument("work", nargs="?")
    parser.add_argument("--source", default=SOURCE, help="the document the pages come from")
    parser.add_argument("--pages", default=PAGES, help="the pages every condition is applied to")
    parser.add_argument("--document", default=DOCUMENT, help="the pages of the upright document")
    parser.add_argument("--missing", action="store_true", help="list each tool's missing words")
    parser.add_argument("--before", help="another build's autotallix, run side by side")
    parser.add_argument("--without-ocrmypdf", action="store_true", help="leave OCRmyPDF out")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="ocr-degraded-", dir=args.work)
    try:
        before = os.path.abspath(args.before) if args.before else None
        run(os.path.abspath(args.cli), work, os.path.abspath(args.source), page_range(args.pages),
            page_range(args.document), args.missing, before, not args.without_ocrmypdf)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def render(source, pages, tiff, options, work):
    """The source's pages at 300 dpi, degraded by `options`, into one multi-page TIFF."""
    parts = []
    for page in pages:
        base = os.path.join(work, f"src-{page}")
        grey = options.startswith("GREY")
        device = "tiffgray" if grey else "tiffg4"
        if not os.path.exists(base + device):
            sh(f"gs -q -dSAFER -dBATCH -dNOPAUSE -r300 -sDEVICE={device} -dFirstPage={page} -dLastPage={page} "
               f"-o {base + device} {source}")
        part = os.path.join(work, f"part-{page}.tif")
        sh(f"convert {base + device} {options.replace('GREY', '')} {part}")
        parts.append(part)
    sh("tiffcp " + " ".join(parts) + f" {tiff}")


def tools(cli, pdf, tiff, work, before, ocrmypdf):
    """The tools' names, commands and outputs; the floor last."""
    out = os.path.join(work, "out.pdf")
    txt = os.path.join(work, "floor")
    listed = [("autotallix ocr", f"cp {pdf} {out} && {cli} ocr {out} eng", out),
              # Shown upright and straight, as OCRmyPDF -r -d shows it (it rewrites the image).
              ("autotallix ocr --auto-rotate --deskew", f"cp {pdf} {out} && {cli} ocr --auto-rotate --deskew {out} eng", out)]
    if before:
        listed.append(("autotallix ocr (before)", f"cp {pdf} {out} && {before} ocr {out} eng", out))
    if ocrmypdf:
        listed += [("ocrmypdf --rotate-pages --deskew", f"ocrmypdf -q --rotate-pages --deskew {pdf} {out}", out),
                   ("ocrmypdf", f"ocrmypdf -q {pdf} {out}", out)]
    listed.append(("tesseract per page (floor)",
                   f"rm -rf {txt} && mkdir {txt} && tiffsplit {tiff} {txt}/p && ls {txt}/p*.tif | "
                   f"OMP_THREAD_LIMIT=1 xargs -P {CORES} -I{{}} tesseract {{}} {{}} -l eng", txt))
    return listed


def result_text(path):
    if os.path.isdir(path):
        return "".join(open(os.path.join(path, f), encoding="utf-8").read() for f in sorted(os.listdir(path))
                       if f.endswith(".txt"))
    return sh(f"pdftotext {path} -")


def missing(truth, found):
    """The truth's words `found` lacks, with how many of each are missing."""
    lost = {w: n - found[w] for w, n in truth.items() if n > found[w]}
    return " ".join(f"{w}" + (f"x{n}" if n > 1 else "") for w, n in sorted(lost.items())) or "(none)"


def run(cli, work, source, condition_pages, document, show_missing, before, ocrmypdf):
    print(f"{source}, pages {condition_pages[0]}-{condition_pages[-1]}, tesseract {sh('tesseract --version').split()[1]}, ocrmypdf {sh('ocrmypdf --version').strip()}, "
          f"{CORES} cores\n")
    print("| pages | condition | tool | s | x ocrmypdf -r -d | x floor | peak MB | word recall |")
    print("|---|---|---|---|---|---|---|---|")
    sets = [(condition_pages, name, options) for name, options in CONDITIONS]
    if document != condition_pages:
        sets.append((document, "upright", "-compress Group4"))
    lists = []
    for pages, name, options in sets:
        truth = collections.Counter()
        for page in pages:
            truth += words(sh(f"pdftotext -f {page} -l {page} {source} -"))
        tiff, pdf = os.path.join(work, "in.tif"), os.path.join(work, "in.pdf")
        render(source, pages, tiff, options, work)
        sh(f"{cli} convert {tiff} {pdf}")
        rows = []
        for tool, command, out in tools(cli, pdf, tiff, work, before, ocrmypdf):
            seconds, peak, status, err = timed(command)
            found = words(result_text(out)) if status in (0, 1) and os.path.exists(out) else None
            score = recall(truth, found) if found is not None else None
            if found is not None and show_missing:
                lists.append(f"{len(pages)} pages, {name}, {tool}: {missing(truth, found)}")
            rows.append((tool, seconds, peak, score, status, err))
            if os.path.isdir(out):
                shutil.rmtree(out)
            elif os.path.exists(out):
                os.remove(out)
        reference = next((row for row in rows if row[0].startswith("ocrmypdf --")), rows[0])[1]
        floor = rows[-1][1]
        for tool, seconds, peak, score, status, err in rows:
            shown = f"{score:.1f} %" if score is not None else f"failed ({status}: {err.strip()})"
            print(f"| {len(pages)} | {name} | {tool} | {seconds:.2f} | {seconds / reference:.2f} | "
                  f"{seconds / floor:.2f} | {peak:.0f} | {shown} |", flush=True)
    if lists:
        print("\nwords not given back:\n\n" + "\n".join(lists))


if __name__ == "__main__":
    main()
