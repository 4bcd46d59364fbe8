#!/usr/bin/env python3
"""The whole silent job at 300 dpi on the SANE test scanner's feeder, to the finished PDF,
against scanimage on the same device and settings; its peak memory; and every PDF checked
against the device's own pages.

For black and white, grey and colour, each without and with the header stamp:
- time: `autotallix scan` (scan, TIFF, PDF, stamp, fsync, rename) against
  `scanimage --batch --format=tiff` followed by `sync` of the files it wrote (which leaves raw
  TIFFs only), both whole processes, run in pairs; the median of the pairs' ratios;
- peak memory (`/usr/bin/time -v`) of the 10-page job, and of a 100-page job through the page
  loop alone (acquisition_scan_bench --pdf): the test scanner's feeder of 10 sheets reloaded
  whenever it runs empty, every page into one TIFF, then the PDF; and one scanned page
  replayed 100 times, which leaves the test back end's own memory out;
- pixels: every page of the job's PDF drawn by Ghostscript and by poppler (cairo) at the scan's
  resolution against the device's page (scanimage --format=pnm); with the stamp, the strip
  along the left edge where the header line stands is left out, and pdftotext must find the
  header line on every page.

usage: bench/acquisition/run.py [BUILD_DIR] [RUNS] [MODES]   (MODES: e.g. bw,grey,colour)
"""
import atexit
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build"))
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
chosen = sys.argv[3].split(",") if len(sys.argv) > 3 else ["bw", "grey", "colour"]
bench = os.path.join(build, "bin", "acquisition_scan_bench")
cli = os.path.join(build, "bin", "autotallix")

DPI = 300
# mode: (PixelType, scanimage's --mode and --depth)
MODES = {"bw": (0, "Gray", 1), "grey": (1, "Gray", 8), "colour": (2, "Color", 8)}
# Pixels this far from the left edge hold the header line (drawn at 10 pt, 8 pt high, turned).
STAMP_STRIP = int(24 / 72 * DPI)

LIMIT = 600  # seconds any one run may take: a peer stuck in its back end fails the bench


def run(command, **kw):
    kw.setdefault("timeout", LIMIT)
    return subprocess.run(command, **kw)


work = tempfile.mkdtemp(prefix="autotallix-bench-acq-")
# What the runs left goes, however the bench ends.
atexit.register(shutil.rmtree, work, True)
env = dict(os.environ, SANE_CONFIG_DIR=os.path.join(top, "tests", "sane"),
           AUTOTALLIX_SETTINGS=os.path.join(work, "settings.db"))


def setting(key, value):
    run([cli, "settings", "set", "AutoTallix", "Defaults", key, str(value)], env=env, check=True)


run([cli, "select-scanner", "test:0", "--source", "Automatic Document Feeder"],
               env=env, check=True, stdout=subprocess.DEVNULL)
for key, value in [("DPI", 3), ("Overwrite", 1), ("ShowMessages", 0), ("AppPath", work),
                   ("StampText", "Bench stamp"), ("Duplex", 0), ("Invert", 0)]:
    setting(key, value)


def peer_command(mode, folder, form="tiff"):
    _, sane_mode, depth = MODES[mode]
    # The job's frame, 8.3 x 11.8 inches, in the test scanner's millimetres.
    return ["scanimage", "-d", "test:0", "--source", "Automatic Document Feeder", "--mode", sane_mode,
            "--depth", str(depth), "--resolution", str(DPI), "-l", "0", "-t", "0", "-x", "210.82",
            "-y", "299.72", "--format=" + form, "--batch=" + os.path.join(folder, "p%03d." + form)]


def clean(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def run_job(folder):
    start = time.perf_counter()
    run([cli, "scan", folder, "Doc"], env=env, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def run_peer(mode, folder):
    start = time.perf_counter()
    run(peer_command(mode, folder), env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    run(["sync"] + [os.path.join(folder, f) for f in os.listdir(folder)], check=True)
    return time.perf_counter() - start


def read_pnm(path):
    """(kind, width, height, rows as bytes) of a binary PBM, PGM or PPM."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < (3 if data[:2] == b"P4" else 4):
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    kind, width, height = fields[0].decode(), int(fields[1]), int(fields[2])
    stride = {"P4": (width + 7) // 8, "P5": width, "P6": 3 * width}[kind]
    return kind, width, height, [data[at + y * stride:at + (y + 1) * stride] for y in range(height)]


def differing_rows(expected, drawn, skip_bytes):
    """Rows that differ (outside the first skip_bytes of each), or -1 when the sizes differ."""
    if expected[:3] != drawn[:3]:
        return -1
    kind, width = expected[0], expected[1]
    if kind == "P4" and width % 8:
        # The bits after a row's last pixel are padding, which scanimage leaves as they come.
        mask = (0xFF00 >> (width % 8)) & 0xFF
        same = lambda a, b: a[skip_bytes:-1] == b[skip_bytes:-1] and (a[-1] & mask) == (b[-1] & mask)
    else:
        same = lambda a, b: a[skip_bytes:] == b[skip_bytes:]
    return sum(1 for a, b in zip(expected[3], drawn[3]) if not same(a, b))


def check_pixels(mode, pdf, reference, stamped, scratch):
    """Differing rows over all pages, drawn by Ghostscript and by poppler."""
    kind = {"bw": ("pbmraw", "-mono"), "grey": ("pgmraw", "-gray"), "colour": ("ppmraw", "")}[mode]
    pages = sorted(f for f in os.listdir(reference) if f.endswith(".pnm"))
    clean(scratch)
    run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=" + kind[0], f"-r{DPI}",
                    "-o", os.path.join(scratch, "gs-%03d.pnm"), pdf], check=True)
    # poppler through cairo (pdftoppm's Splash smooths scaled images); PNG to PNM by ImageMagick.
    run(["pdftocairo", "-png", "-r", str(DPI)] + ([kind[1]] if kind[1] else []) +
                   [pdf, os.path.join(scratch, "pc")], check=True)
    for png in sorted(f for f in os.listdir(scratch) if f.endswith(".png")):
        run(["convert", os.path.join(scratch, png), kind[0][:3] + ":" + os.path.join(scratch, "pp" + png[2:-4] + ".pnm")],
                       check=True)
        os.remove(os.path.join(scratch, png))
    drawn_gs = sorted(f for f in os.listdir(scratch) if f.startswith("gs-"))
    drawn_pp = sorted(f for f in os.listdir(scratch) if f.startswith("pp"))
    if len(drawn_gs) != len(pages) or len(drawn_pp) != len(pages):
        return f"{len(pages)} device pages, {len(drawn_gs)} drawn by gs, {len(drawn_pp)} by poppler"
    result = {}
    for tool, drawn in (("gs", drawn_gs), ("poppler", drawn_pp)):
        wrong = 0
        for page, render in zip(pages, drawn):
            expected = read_pnm(os.path.join(reference, page))
            skip = 0
            if stamped:
                skip = {"P4": STAMP_STRIP // 8 + 1, "P5": STAMP_STRIP, "P6": 3 * STAMP_STRIP}[expected[0]]
            rows = differing_rows(expected, read_pnm(os.path.join(scratch, render)), skip)
            wrong = -1 if rows < 0 or wrong < 0 else wrong + rows
        result[tool] = wrong
    if stamped:
        text = run(["pdftotext", "-layout", pdf, "-"], capture_output=True, text=True).stdout
        pages_found = sum(1 for n in range(1, len(pages) + 1) if re.search(rf"Bench stamp.*Doc\.pdf\s+{n}/{len(pages)}", text))
        result["stamp text"] = f"{pages_found}/{len(pages)} pages"
    return ", ".join(f"{k} {v}" + (" rows wrong" if k != "stamp text" else "") for k, v in result.items())


def peak_kib(command):
    result = run(["/usr/bin/time", "-v"] + command, env=env, capture_output=True, text=True)
    match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr)
    return int(match.group(1)) if match and result.returncode == 0 else -1


def pdf_pages(path):
    out = run(["pdfinfo", path], capture_output=True, text=True).stdout
    match = re.search(r"Pages:\s+(\d+)", out)
    return int(match.group(1)) if match else 0


ours_dir = os.path.join(work, "ours")
peer_dir = os.path.join(work, "scanimage")
reference = os.path.join(work, "device")
scratch = os.path.join(work, "drawn")
rows = []
print(f"10-page feeder job at {DPI} dpi on test:0, {runs} paired runs each, medians")
print(f"{'mode':8} {'stamp':5} {'job ms':>8} {'scanimage+sync ms':>18} {'ratio':>6} "
      f"{'peak 10 MiB':>11} {'100 MiB':>7} {'100 replay':>10}  pixels against the device's pages")
for mode in chosen:
    clean(reference)
    run(peer_command(mode, reference, "pnm"), env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    setting("PixelType", MODES[mode][0])
    for stamp in (0, 1):
        setting("AddStamp", stamp)
        ours_times, peer_times, ratios = [], [], []
        for i in range(runs + 1):
            clean(ours_dir)
            clean(peer_dir)
            ours = run_job(ours_dir)
            peer = run_peer(mode, peer_dir)
            if i == 0:
                continue  # warms the caches
            ours_times.append(ours)
            peer_times.append(peer)
            ratios.append(ours / peer)
        pdf = os.path.join(ours_dir, "Doc.pdf")
        assert pdf_pages(pdf) == 10, f"the {mode} job did not give 10 pages"
        pixels = check_pixels(mode, pdf, reference, stamp == 1, scratch)
        clean(ours_dir)
        peak10 = peak_kib([cli, "scan", ours_dir, "Doc"])
        clean(ours_dir)
        job100 = [bench, ours_dir, "--pdf", "1", "--pixel-type", str(MODES[mode][0])]
        peak100 = peak_kib(job100 + ["--pages", "100"])
        hundred = pdf_pages(os.path.join(ours_dir, "Bench.pdf"))
        replay100 = peak_kib(job100 + ["--replay", "100"])
        replayed = pdf_pages(os.path.join(ours_dir, "Bench.pdf"))
        note = "" if hundred == replayed == 100 else f" ({hundred} and {replayed} pages!)"
        print(f"{mode:8} {'yes' if stamp else 'no':5} {statistics.median(ours_times) * 1000:8.1f} "
              f"{statistics.median(peer_times) * 1000:18.1f} {statistics.median(ratios):6.2f} "
              f"{peak10 / 1024:11.1f} {peak100 / 1024:7.1f} {replay100 / 1024:10.1f}{note}  {pixels}", flush=True)
