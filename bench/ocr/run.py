#!/usr/bin/env python3
"""The text layer against OCRmyPDF, in one run, on the same PDFs.

The fixtures are the first ten pages of make-fixtures.sh's scans (A4, 300 dpi): the bitonal
Group 4 pages and the grey LZW pages, each turned into a PDF by `autotallix convert`. Their
text is known: it is the text gen_doc.py wrote into the PostScript that was rendered. For each
fixture and tool: the median wall time of a few runs, the peak memory of the whole process tree
(resident memory of every process of the run summed, sampled every 20 ms: OCRmyPDF works in
several processes at once), the output's size against the input, and the word accuracy: the
share of the page's words that `pdftotext` gives back in order (the longest common subsequence
of the word lists, page by page).

Both tools use every core (OCRmyPDF's default; the text layer's too) and Tesseract's English.
OCRmyPDF runs twice: as installed (its default output, PDF/A) and with --output-type pdf, which
spares it the PDF/A rewrite.

usage: bench/ocr/run.py FIXTURE_ROOT AUTOTALLIX_BINARY [WORK_DIR]
(FIXTURE_ROOT: the ROOT that make-fixtures.sh wrote, holding work/mono.ps and fixtures/.)
"""
import difflib
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PAGES = 10
RUNS = int(os.environ.get("OCR_BENCH_RUNS", "3"))
# The fixture, what it is, and how tiffcp keeps its layout (make-fixtures.sh's options).
FIXTURES = [("a-bw-g4.tif", "bitonal G4", "-c g4 -r 3508"), ("c-gray-lzw2.tif", "grey LZW", "-c lzw:2")]


def sh(command):
    return subprocess.run(command, shell=True, check=True, capture_output=True, text=True).stdout


def truth_pages(ps_path):
    """The words of each page of the generated PostScript, in the order they were set."""
    pages, current = [], None
    shown = re.compile(r"^\((.*)\) [-\d.]+ [-\d.]+ S$")
    with open(ps_path, encoding="latin-1") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("%%Page:"):
                current = []
                pages.append(current)
            elif current is not None:
                m = shown.match(line)
                if m:
                    text = m.group(1).replace("\\(", "(").replace("\\)", ")").replace("\\\\", "\\")
                    current.extend(text.split())
    return pages


def tree_rss_kb(session):
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[3]) != session:  # field 6 of stat: the session
                continue
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except (OSError, IndexError, ValueError):
            continue
    return total


def timed(command):
    """Runs the command in a session of its own: wall seconds and the session's peak RSS (kB)."""
    start = time.monotonic()
    process = subprocess.Popen(command, shell=True, start_new_session=True, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    peak = 0
    done = threading.Event()

    def sample():
        nonlocal peak
        while not done.is_set():
            peak = max(peak, tree_rss_kb(process.pid))
            time.sleep(0.02)

    sampler = threading.Thread(target=sample)
    sampler.start()
    _, err = process.communicate()
    elapsed = time.monotonic() - start
    done.set()
    sampler.join()
    if process.returncode != 0:
        raise RuntimeError(f"{command} failed: {err[-2000:]}")
    return elapsed, peak


def accuracy(pdf, truth):
    found, expected = 0, 0
    for page, words in enumerate(truth, start=1):
        text = sh(f"pdftotext -f {page} -l {page} '{pdf}' -")
        got = text.split()
        matcher = difflib.SequenceMatcher(None, words, got, autojunk=False)
        found += sum(block.size for block in matcher.get_matching_blocks())
        expected += len(words)
    return found / expected


def raw_images(pdf):
    """The raw (still encoded) data of every image stream, by object."""
    import base64
    import hashlib
    import json
    out = subprocess.run(["qpdf", "--json=2", "--json-key=qpdf", "--json-stream-data=inline", "--decode-level=none",
                          pdf], check=True, capture_output=True, text=True).stdout
    images = {}
    for key, value in json.loads(out)["qpdf"][1].items():
        stream = value.get("stream") if isinstance(value, dict) else None
        if key.startswith("obj:") and stream and stream["dict"].get("/Subtype") == "/Image":
            images[key] = hashlib.sha256(base64.b64decode(stream["data"])).hexdigest()
    return images


def image_streams(pdf):
    return sh(f"pdfimages -list '{pdf}' | tail -n +3 | awk '{{print $9}}' | sort | uniq -c | "
              f"awk '{{printf \"%s %s, \", $1, $2}}'").rstrip(", ")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    root, binary = sys.argv[1], os.path.abspath(sys.argv[2])
    work = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix="ocr-bench-")
    os.makedirs(work, exist_ok=True)
    truth = truth_pages(os.path.join(root, "work", "mono.ps"))[:PAGES]
    settings = os.path.join(work, "settings.db")
    env = f"AUTOTALLIX_SETTINGS='{settings}' "
    cores = os.cpu_count()
    print(f"{PAGES} pages, A4 300 dpi, {sum(len(p) for p in truth)} words; {cores} cores; median of {RUNS} runs")
    print(sh("tesseract --version 2>&1 | head -1").strip() + ", " + sh("ocrmypdf --version").strip() +
          " (OCRmyPDF)")
    print()
    print("| fixture | tool | median s | x OCRmyPDF | peak MB | size / input | word accuracy | images |")
    print("|---|---|---|---|---|---|---|---|")
    for tiff, label, options in FIXTURES:
        pages = os.path.join(work, tiff.replace(".tif", f"-{PAGES}.tif"))
        first = ",".join(str(n) for n in range(PAGES))
        sh(f"tiffcp {options} '{os.path.join(root, 'fixtures', tiff)},{first}' '{pages}'")
        source = pages.replace(".tif", ".pdf")
        sh(f"{env}'{binary}' convert '{pages}' '{source}'")
        size = os.path.getsize(source)
        tools = [
            ("autotallix ocr", lambda out: f"{env}'{binary}' ocr '{out}' eng", True),
            ("ocrmypdf", lambda out: f"ocrmypdf -q -l eng '{source}' '{out}'", False),
            ("ocrmypdf --output-type pdf", lambda out: f"ocrmypdf -q -l eng --output-type pdf '{source}' '{out}'",
             False),
        ]
        rows = []
        for name, command, in_place in tools:
            times, peaks = [], []
            out = os.path.join(work, f"{name.split()[0]}-{len(rows)}-{os.path.basename(source)}")
            for _ in range(RUNS):
                if in_place:
                    shutil.copyfile(source, out)
                elif os.path.exists(out):
                    os.remove(out)
                elapsed, peak = timed(command(out))
                times.append(elapsed)
                peaks.append(peak)
            rows.append((name, statistics.median(times), max(peaks) / 1024, os.path.getsize(out) / size,
                         accuracy(out, truth), image_streams(out)))
        reference = rows[1][1]
        for name, seconds, mb, ratio, acc, images in rows:
            print(f"| {label} | {name} | {seconds:.2f} | {seconds / reference:.2f} | {mb:.0f} | {ratio:.3f} | "
                  f"{acc * 100:.2f} % | {images} |")
        ours = os.path.join(work, "autotallix-0-" + os.path.basename(source))
        same = raw_images(source) == raw_images(ours)
        check = subprocess.run(["qpdf", "--check", ours], capture_output=True).returncode
        print(f"| {label} | (input) | | | | 1.000 ({size} bytes) | | images unchanged by autotallix: "
              f"{'yes' if same else 'NO'}; qpdf --check: {'passes' if check == 0 else 'FAILS'} |")


if __name__ == "__main__":
    main()
