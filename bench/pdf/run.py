#!/usr/bin/env python3
"""TIFF-to-PDF conversion and header stamp against peer tools, in one run.

For every fixture of make-fixtures.sh: median wall time (hyperfine) of `cp`, `autotallix
convert`, `tiff2pdf` and `img2pdf`, as multiples of `cp`; peak memory (GNU time); output size
against the TIFF; what the PDF holds (`pdfimages -list`: ccitt / jpeg / image streams, and
whether that is the TIFF's own data); and whether the first and last pages render to the
TIFF's pixels, drawn by poppler (pdftocairo) and by Ghostscript at the TIFF's resolution
(ImageMagick `compare -metric AE`). Then the time of `autotallix convert` against each peer
tool; the memory of pages that must be re-encoded; stamping the 100-page Group 4 PDF and a
PDF of 1000 distinct pages against `cp` + `sync` and `qpdf --overlay` + `sync` of their outputs,
and the stamp's peak memory at 100, 1000 and 10,000 pages. Every run of a tool is killed after
PDF_BENCH_LIMIT seconds (600); a work folder the bench makes itself goes when it ends.

usage: bench/pdf/run.py FIXTURE_DIR AUTOTALLIX_BINARY [WORK_DIR] [EARLIER_AUTOTALLIX_BINARY]
(an earlier build, when given, has its memory on re-encoded pages and its stamp measured beside.)
(PDF_BENCH_STAMP_ONLY=1 skips the conversion table, and the 100-page stamp without WORK_DIR of
a full run. The distinct pages are gen_doc.py's, beside make-fixtures.sh: PDF_BENCH_GEN_DOC.)
"""
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile

# The text of the make-fixtures.sh pages, for PDFs of as many distinct pages as wanted.
GEN_DOC = os.environ.get("PDF_BENCH_GEN_DOC", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                            "..", "shared", "bench", "gen_doc.py"))

FIXTURES = ["a-bw-g4.tif", "b-bw-lzw.tif", "c-gray-lzw2.tif", "d-rgb-jpeg85.tif", "d-rgb-deflate.tif",
            "e-bw-g4-rps64.tif"]


# Every run of a tool, ours or a peer's, ends within this many seconds: a tool that hangs is
# killed and reported as failed instead of stopping the bench.
LIMIT = int(os.environ.get("PDF_BENCH_LIMIT", "600"))


def limited(command):
    return f"timeout -k 5 {LIMIT} sh -c {shlex.quote(command)}"


def sh(command, **kw):
    return subprocess.run(command, shell=True, check=True, capture_output=True, text=True, timeout=LIMIT + 10,
                          **kw).stdout


def median_ms(command, prepare=None, runs=7):
    args = ["hyperfine", "--style", "none", "--warmup", "1", "--runs", str(runs), "--export-json", "/dev/stdout"]
    if prepare:
        args += ["--prepare", limited(prepare)]
    out = subprocess.run(args + [limited(command)], check=True, capture_output=True, text=True,
                         timeout=(LIMIT + 10) * 2 * (runs + 1)).stdout
    return statistics.median(json.loads(out)["results"][0]["times"]) * 1000


def peak_kb(command):
    out = subprocess.run(["/usr/bin/time", "-f", "%M", "timeout", "-k", "5", str(LIMIT), "sh", "-c",
                          command + " >/dev/null 2>&1"], capture_output=True, text=True, timeout=LIMIT + 10).stderr
    return int(out.strip().splitlines()[-1])


def image_kinds(pdf):
    kinds = {}
    for line in sh(f"pdfimages -list '{pdf}'").splitlines()[2:]:
        parts = line.split()
        if len(parts) > 8:
            kinds[parts[8]] = kinds.get(parts[8], 0) + 1
    return ", ".join(f"{n} {k}" for k, n in sorted(kinds.items()))


def pages_of(tiff):
    return int(sh(f"tiffinfo '{tiff}' 2>/dev/null | grep -c 'TIFF Directory'"))


def dpi_of(tiff):
    for line in sh(f"tiffinfo -0 '{tiff}' 2>/dev/null").splitlines():
        if "Resolution:" in line:
            return float(line.split(":")[1].split(",")[0])
    return 72.0


def render(reader, pdf, page, dpi, out):
    if reader == "poppler":
        sh(f"pdftocairo -png -singlefile -r {dpi} -f {page} -l {page} '{pdf}' '{out}'")
    else:
        sh(f"gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r{dpi} -dFirstPage={page} -dLastPage={page} "
           f"-o '{out}.png' '{pdf}'")
    return out + ".png"


def pixels_wrong(tiff, pdf, work, reader):
    """Differing pixels on the first and last page as `reader` draws them (0 means exact)."""
    total = 0
    last = pages_of(tiff)
    for page in sorted({1, last}):
        png = render(reader, pdf, page, dpi_of(tiff), os.path.join(work, "render"))
        result = subprocess.run(["timeout", str(LIMIT), "compare", "-metric", "AE", f"{tiff}[{page - 1}]", png,
                                 "null:"], capture_output=True, text=True)
        try:
            total += int(float(result.stderr.split()[0]))
        except (ValueError, IndexError):
            return -1
    return total


def main():
    fixtures, binary = sys.argv[1], os.path.abspath(sys.argv[2])
    work = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix="pdf-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        run(fixtures, binary, work)
    finally:
        if len(sys.argv) <= 3:
            shutil.rmtree(work, ignore_errors=True)


def run(fixtures, binary, work):
    env = f"AUTOTALLIX_SETTINGS='{work}/settings.db'"
    tools = {
        "cp": "cp '{tiff}' '{out}'",
        "autotallix": env + " '" + binary + "' convert '{tiff}' '{out}'",
        "tiff2pdf": "tiff2pdf -o '{out}' '{tiff}'",
        "img2pdf": "img2pdf -o '{out}' '{tiff}'",
    }
    print("| fixture | tool | median ms | x cp | peak MB | size / TIFF | images | wrong (poppler) | wrong (gs) |")
    print("|---|---|---|---|---|---|---|---|---|")
    times = {}
    for name in FIXTURES if not os.environ.get("PDF_BENCH_STAMP_ONLY") else []:
        tiff = os.path.join(fixtures, name)
        if not os.path.exists(tiff):
            continue
        size = os.path.getsize(tiff)
        base = None
        for tool, template in tools.items():
            out = os.path.join(work, f"{name}.{tool}.pdf")
            command = template.format(tiff=tiff, out=out)
            slow = tool == "img2pdf" or (tool == "tiff2pdf" and "rps64" in name)
            try:
                ms = median_ms(command, runs=3 if slow else 9)
            except subprocess.CalledProcessError:
                print(f"| {name} | {tool} | failed | | | | | | |")
                continue
            base = ms if tool == "cp" else base
            times[(name, tool)] = ms
            mem = peak_kb(command) / 1024
            ratio = os.path.getsize(out) / size
            if tool == "cp":
                print(f"| {name} | cp | {ms:.1f} | 1 | {mem:.1f} | 1.00 | | | |")
                continue
            print(f"| {name} | {tool} | {ms:.1f} | {ms / base:.1f} | {mem:.1f} | {ratio:.3f} | "
                  f"{image_kinds(out)} | {pixels_wrong(tiff, out, work, 'poppler')} | "
                  f"{pixels_wrong(tiff, out, work, 'gs')} |", flush=True)

    if times:
        print("\n| fixture | autotallix x cp | autotallix / tiff2pdf | autotallix / img2pdf |")
        print("|---|---|---|---|")
        for name in FIXTURES:
            own = times.get((name, "autotallix"))
            if own is None:
                continue
            cells = [f"{own / times[(name, peer)]:.2f}" if (name, peer) in times else "" for peer in
                     ("cp", "tiff2pdf", "img2pdf")]
            print(f"| {name} | " + " | ".join(cells) + " |")

    # Pages that must be re-encoded (PackBits has no PDF filter): memory against the page.
    rgb = os.path.join(fixtures, "d-rgb-deflate.tif")
    if os.path.exists(rgb):
        print("\n| re-encoded (PackBits, RGB A4 300 dpi) | binary | peak MB |")
        print("|---|---|---|")
        variants = {"one strip a page": "-r 3508", "strips of 64 rows": "-r 64"}
        binaries = [("this build", binary)] + ([("earlier build", os.path.abspath(sys.argv[4]))]
                                                if len(sys.argv) > 4 else [])
        for label, options in variants.items():
            for pages in (1, 10):
                tiff = os.path.join(work, f"packbits-{pages}-{options[3:]}.tif")
                sh(f"tiffcp -c packbits {options} '{rgb},{','.join(str(i) for i in range(pages))}' '{tiff}'")
                for which, program in binaries:
                    mem = peak_kb(env + f" '{program}' convert '{tiff}' '{work}/re.pdf'") / 1024
                    print(f"| {label}, {pages} page{'s' if pages > 1 else ''} | {which} | {mem:.1f} |")

    # Memory against the page count: the first 10 pages of the Group 4 fixture.
    g4 = os.path.join(fixtures, "a-bw-g4.tif")
    if os.path.exists(g4):
        ten = os.path.join(work, "ten.tif")
        sh(f"tiffcp '{g4},{','.join(str(i) for i in range(10))}' '{ten}'")
        for label, tiff in (("10 pages", ten), ("100 pages", g4)):
            mem = peak_kb(env + f" '{binary}' convert '{tiff}' '{work}/mem.pdf'") / 1024
            print(f"\nPeak memory, Group 4, {label}: {mem:.1f} MB", end="")
        print()

    stamp_bench(work, binary, env, os.path.join(work, "a-bw-g4.tif.autotallix.pdf"),
                os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None)


def distinct_pages_pdf(work, binary, env, pages):
    """A PDF of `pages` distinct A4 pages (text of gen_doc.py, 300 dpi, Group 4), made once."""
    pdf = os.path.join(work, f"distinct-{pages}.pdf")
    if os.path.exists(pdf):
        return pdf
    ps, tiff = os.path.join(work, "distinct.ps"), os.path.join(work, "distinct.tif")
    sh(f"python3 '{GEN_DOC}' mono {pages} '{ps}'")
    # Three renderers at once, a third of the pages each.
    thirds = [(1 + pages * i // 3, pages * (i + 1) // 3) for i in range(3)]
    parts = [os.path.join(work, f"distinct-{first}.tif") for first, _ in thirds]
    sh(" & ".join(f"gs -q -dSAFER -dBATCH -dNOPAUSE -r300 -sDEVICE=tiffg4 -dFirstPage={first} -dLastPage={last} "
                  f"-o '{part}' '{ps}'" for (first, last), part in zip(thirds, parts)) + " & wait")
    sh(f"tiffcp {' '.join(repr(p) for p in parts)} '{tiff}'")
    sh(env + f" '{binary}' convert '{tiff}' '{pdf}'")
    for path in parts + [ps, tiff]:
        os.remove(path)
    return pdf


def load_average():
    return " / ".join(f"{value:.1f}" for value in os.getloadavg())


def stamp_bench(work, binary, env, pdf100, earlier=None):
    """The stamp of distinct pages against the floor of a crash-safe copy (cp, then sync of the
    copy) and against qpdf --overlay followed by a sync of its output (the stamp syncs what it
    writes, so do they); then its peak memory against the page count. An earlier build, when
    given, is measured beside."""
    pdf1000 = distinct_pages_pdf(work, binary, env, 1000)
    target = os.path.join(work, "stamp.pdf")
    overlay = os.path.join(work, "overlay.pdf")
    sh(f"gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -dDEVICEWIDTHPOINTS=595 -dDEVICEHEIGHTPOINTS=842 "
       f"-o '{overlay}' -c '/Helvetica findfont 8 scalefont setfont 10 10 moveto (Auto Tallix) show showpage'")
    cases = {
        "cp + sync": f"cp '{target}' '{target}.copy' && sync '{target}.copy'",
        "qpdf --overlay + sync": f"qpdf '{target}' --overlay '{overlay}' --repeat=1 -- '{target}.overlay' && "
                                 f"sync '{target}.overlay'",
        "autotallix stamp": env + f" '{binary}' stamp '{target}'",
    }
    if earlier:
        cases["autotallix stamp, earlier build"] = env + f" '{earlier}' stamp '{target}'"
    print(f"\nLoad average (1 / 5 / 15 minutes) at the start of the stamp: {load_average()}")
    inputs = [(100, "Group 4 scans (a-bw-g4)", pdf100)] if os.path.exists(pdf100) else []
    inputs.append((1000, "distinct pages", pdf1000))
    for pages, what, pdf in inputs:
        prepare = f"cp '{pdf}' '{target}' && rm -f '{target}.copy' '{target}.overlay' && sync"
        print(f"\n| stamp, {pages} {what} ({os.path.getsize(pdf) // 1024} KiB) | median ms "
              f"| x cp + sync | x qpdf --overlay + sync |")
        print("|---|---|---|---|")
        times = {label: median_ms(command, prepare=prepare, runs=15 if pages < 1000 else 7)
                 for label, command in cases.items()}
        for label, ms in times.items():
            print(f"| {label} | {ms:.1f} | {ms / times['cp + sync']:.2f} | "
                  f"{ms / times['qpdf --overlay + sync']:.2f} |")
        sh(prepare)
        sh(env + f" '{binary}' stamp '{target}'")
        sh(f"qpdf --check '{target}'")
        with open(pdf, "rb") as original, open(target, "rb") as stamped:
            kept = stamped.read(os.path.getsize(pdf)) == original.read()
        print(f"\nStamped size {os.path.getsize(target)} bytes, unstamped {os.path.getsize(pdf)} bytes; "
              f"original bytes kept as a prefix: {'yes' if kept else 'NO'}; qpdf --check passes", flush=True)

    # Peak memory against the page count: 100 and 1000 distinct pages, and 10,000 pages made of
    # ten copies of the 1000 (copied through ten names, so that no image is shared).
    pdf100d = os.path.join(work, "distinct-100-of-1000.pdf")
    sh(f"qpdf --empty --pages '{pdf1000}' 1-100 -- '{pdf100d}'")
    copies = [os.path.join(work, f"copy-{i}.pdf") for i in range(10)]
    for copy in copies:
        shutil.copyfile(pdf1000, copy)
    pdf10000 = os.path.join(work, "ten-thousand.pdf")
    sh(f"qpdf --empty --pages {' '.join(repr(c) for c in copies)} -- '{pdf10000}'")
    for copy in copies:
        os.remove(copy)
    builds = [binary] + ([earlier] if earlier else [])
    print("\n| stamp, pages | PDF MiB | peak resident MB |" + (" earlier build |" if earlier else ""))
    print("|---|---|---|" + ("---|" if earlier else ""))
    for pages, pdf in ((100, pdf100d), (1000, pdf1000), (10000, pdf10000)):
        mems = []
        for build in builds:
            shutil.copyfile(pdf, target)
            mems.append(peak_kb(env + f" '{build}' stamp '{target}'") / 1024)
            sh(f"qpdf --check '{target}'")
        print(f"| {pages} | {os.path.getsize(pdf) / 2**20:.0f} | " + " | ".join(f"{m:.1f}" for m in mems) + " |",
              flush=True)
    print(f"\nLoad average at the end: {load_average()}")
    for path in (pdf100d, pdf10000, target, target + ".copy", target + ".overlay"):
        if os.path.exists(path):
            os.remove(path)


if __name__ == "__main__":
    main()
