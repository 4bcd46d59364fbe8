#!/usr/bin/env python3
"""The whole silent job on real pages: the pages that shared/bench/make-fixtures.sh makes
(typeset text, a photograph, scanner noise and skew) replayed by the replay back end
(bench/replay-scanner), against scanimage reading the same pages from the same back end.

For black and white, grey and colour at 300 dpi, 10 and 100 pages (the pages repeat):
- `autotallix scan` (scan, TIFF, PDF, fsync, rename);
- `scanimage --batch --format=tiff` and `sync` of the files it wrote (raw TIFFs only);
- the same, then `tiffcp` into one TIFF (Group 4, or Deflate with predictor) and `tiff2pdf`
  (Group 4 passed through, else Deflate) and `sync`: a PDF as the job makes one;
with wall time, CPU time (user + system of the process and its children) and peak resident
memory of each, and the ratios of the job to the two peers. Then the job with the text layer
("OcrLanguage" eng), bi-level and grey: 10 pages with the feeder paced at 30 pages a minute
against the job without it, and 10 and 100 pages (REPLAY_OCR_PAGES) at full speed against the
job without it plus the floor of `tesseract` on every page, in parallel on every core.

Every run has a time limit; what a run left is removed whatever happens.

usage: bench/acquisition/replay.py [BUILD_DIR] [FIXTURES_ROOT] [MODES] [PAGE_COUNTS]
  FIXTURES_ROOT: where make-fixtures.sh wrote (its work/ folder is used; default
  ./bench-fixtures, made there when missing); MODES e.g. bw,grey,colour; PAGE_COUNTS e.g. 10,100
  REPLAY_OCR=0 leaves the text layer out; REPLAY_OCR_PAGES e.g. 10,100; REPLAY_OCR_MODULES
  before.so,after.so runs the job with the text layer with each module, side by side
"""
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build"))
fixtures = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(top, "bench-fixtures"))
chosen = sys.argv[3].split(",") if len(sys.argv) > 3 else ["bw", "grey", "colour"]
counts = [int(n) for n in sys.argv[4].split(",")] if len(sys.argv) > 4 else [10, 100]
cli = os.path.join(build, "bin", "autotallix")
replay = os.path.join(build, "bench", "replay-scanner")

LIMIT = 900  # seconds any one run may take
DPI = 300
# mode: PixelType, scanimage's --mode, the fixture pages, the PNM suffix, tiffcp's compression
MODES = {"bw": (0, "Lineart", "b-", "pbm", "g4"), "grey": (1, "Gray", "gr-", "pgm", "zip:2"),
         "colour": (2, "Color", "c-", "ppm", "zip:2")}


def run(command, env=None, timeout=LIMIT, **kw):
    """Runs command in a process group of its own, ended whole when it overstays."""
    process = subprocess.Popen(command, env=env, start_new_session=True, **kw)
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise RuntimeError(f"{command[0]} did not end within {timeout} s")
    if process.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} exited {process.returncode}: {err or ''}")
    return out, err


def measured(commands, env):
    """Wall s, CPU s and peak KiB of commands run one after another."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    peak = 0
    start = time.perf_counter()
    for command in commands:
        _, err = run(["/usr/bin/time", "-f", "@@%M"] + command, env=env, stdout=subprocess.DEVNULL,
                     stderr=subprocess.PIPE, text=True)
        peak = max([peak] + [int(kib) for kib in re.findall(r"@@(\d+)", err)])
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, peak


def prepare_pages():
    """PNM pages of each kind made once from the fixtures' page files, kept beside them."""
    source = os.path.join(fixtures, "work")
    if not os.path.isdir(source):
        run(["sh", os.path.join(top, "..", "shared", "bench", "make-fixtures.sh")], timeout=3600,
            env=dict(os.environ, ROOT=fixtures))
    folders = {}
    for mode, (_, _, prefix, suffix, _) in MODES.items():
        folder = os.path.join(fixtures, "replay-pages", mode)
        folders[mode] = folder
        if mode not in chosen or os.path.isdir(folder):
            continue
        names = sorted(f for f in os.listdir(source) if f.startswith(prefix) and f.endswith(".tif"))
        partial = folder + ".partial"
        fresh(partial)
        with ThreadPoolExecutor(os.cpu_count()) as pool:
            list(pool.map(lambda name: run(["convert", os.path.join(source, name),
                                            suffix + ":" + os.path.join(partial, name[:-4] + "." + suffix)]), names))
        os.rename(partial, folder)
    return folders


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def main(work):
    settings = os.path.join(work, "settings.db")
    base_env = dict(os.environ, SANE_CONFIG_DIR=os.path.join(replay, "config"),
                    LD_LIBRARY_PATH=os.path.join(replay, "lib"), AUTOTALLIX_SETTINGS=settings)

    def setting(key, value):
        run([cli, "settings", "set", "AutoTallix", "Defaults", key, str(value)], env=base_env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    folders = prepare_pages()
    run([cli, "select-scanner", "replay:replay", "--source", "ADF"], env=dict(base_env, REPLAY_PAGES=folders[chosen[0]]),
        stdout=subprocess.DEVNULL)
    for key, value in [("DPI", 3), ("Overwrite", 1), ("ShowMessages", 0), ("AppPath", work), ("AddStamp", 0),
                       ("Duplex", 0), ("Invert", 0), ("OcrLanguage", "")]:
        setting(key, value)
    out = os.path.join(work, "out")
    print(f"Replayed make-fixtures pages at {DPI} dpi through the replay back end; wall s, CPU s, peak MiB")
    print(f"{'mode':7} {'pages':>5} | {'job':>17} | {'scanimage+sync':>17} | {'+tiffcp+tiff2pdf':>17} | "
          f"{'wall ×si':>8} {'cpu ×si':>7} {'wall ×pdf':>9}")
    for mode in chosen:
        pixel_type, sane_mode, _, _, compression = MODES[mode]
        setting("PixelType", pixel_type)
        for pages in counts:
            env = dict(base_env, REPLAY_PAGES=folders[mode], REPLAY_SHEETS=str(pages))
            scan = ["scanimage", "-d", "replay", "--source", "ADF", "--mode", sane_mode, "--resolution", str(DPI),
                    "--format=tiff", "--batch=" + os.path.join(out, "p%04d.tif")]
            sync_out = ["sh", "-c", f'sync "{out}"/*']
            assemble = ["sh", "-c", f'tiffcp -c {compression} "{out}"/p*.tif "{out}/all.tif" && '
                        f'tiff2pdf {"" if mode == "bw" else "-z "}-o "{out}/all.pdf" "{out}/all.tif" && '
                        f'sync "{out}/all.pdf"']
            # one warm-up of each, so that page files and libraries are in the cache for all
            fresh(out)
            run([cli, "scan", out, "Doc"], env=env, stdout=subprocess.DEVNULL)
            fresh(out)
            run(scan, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            fresh(out)
            job = measured([[cli, "scan", out, "Doc"]], env)
            got, _ = run(["pdfinfo", os.path.join(out, "Doc.pdf")], stdout=subprocess.PIPE, text=True)
            if not re.search(rf"^Pages:\s+{pages}$", got, re.M):
                raise RuntimeError(f"the {mode} job did not give {pages} pages")
            fresh(out)
            si = measured([scan, sync_out], env)
            fresh(out)
            pdf = measured([scan, assemble], env)
            fresh(out)
            cells = [f"{w:6.2f} {c:5.2f} {m / 1024:4.0f}" for w, c, m in (job, si, pdf)]
            print(f"{mode:7} {pages:5} | {cells[0]:>17} | {cells[1]:>17} | {cells[2]:>17} | "
                  f"{job[0] / si[0]:8.2f} {job[1] / si[1]:7.2f} {job[0] / pdf[0]:9.2f}", flush=True)

    if os.environ.get("REPLAY_OCR", "1") == "1":
        text_layer(folders, base_env, setting, out, work)


def floor_pages(folder, pages, work):
    """The first `pages` pages the back end hands out (in name order, repeating), as links."""
    names = sorted(f for f in os.listdir(folder) if not f.startswith("."))
    linked = os.path.join(work, "floor")
    fresh(linked)
    for i in range(pages):
        name = names[i % len(names)]
        os.symlink(os.path.join(folder, name), os.path.join(linked, f"p{i:04d}{os.path.splitext(name)[1]}"))
    return linked


def text_layer(folders, base_env, setting, out, work):
    """The job with the text layer ("OcrLanguage" eng): with the feeder paced at 30 pages a
    minute against the job without it, and at full speed against the scan (the job without
    the layer) plus the floor of plain `tesseract` on each page, the pages in parallel on every
    core. REPLAY_OCR_MODULES (text recognition modules, comma separated; default the build's
    own) runs the job with each in turn, side by side in the same minute: before and after."""
    cores = os.cpu_count()
    ocr_counts = [int(n) for n in os.environ.get("REPLAY_OCR_PAGES", "10,100").split(",")]
    modules = [m for m in os.environ.get("REPLAY_OCR_MODULES", "").split(",") if m]
    named = [(os.path.basename(m), dict(AUTOTALLIX_OCR_MODULE=os.path.abspath(m))) for m in modules] or [("with", {})]
    print(f"\nThe text layer (eng), {cores} cores, load average {os.getloadavg()[0]:.1f} at the start; "
          "wall s and peak MiB of each run")
    print(f"{'mode':7} {'pages':>5} {'feeder':>8} | {'without':>11} | "
          + " | ".join(f"{name[:11]:>11}" for name, _ in named) + f" | {'floor':>11} | "
          + " ".join(f"{'× without':>9} {'× scan+floor':>12}" for _ in named) + " | load")

    def job(env, language):
        setting("OcrLanguage", language)
        fresh(out)
        result = measured([[cli, "scan", out, "Doc"]], env)
        if language:
            text, _ = run(["pdftotext", os.path.join(out, "Doc.pdf"), "-"], stdout=subprocess.PIPE, text=True)
            if len(text.split()) < 50:
                raise RuntimeError("the job's PDF has no text layer")
        return result

    for mode in [m for m in ("bw", "grey") if m in chosen]:
        setting("PixelType", MODES[mode][0])
        rows = [(10, "30/min")] + [(pages, "full") for pages in ocr_counts]
        for pages, pace in rows:
            env = dict(base_env, REPLAY_PAGES=folders[mode], REPLAY_SHEETS=str(pages),
                       REPLAY_PACE="30" if pace == "30/min" else "0")
            without = job(env, "")
            with_layer = [job(dict(env, **extra), "eng") for _, extra in named]
            floor = None
            if pace == "full":
                linked = floor_pages(folders[mode], pages, work)
                floor = measured([["sh", "-c", f'ls "{linked}"/p* | OMP_THREAD_LIMIT=1 xargs -P {cores} -I{{}} '
                                   f'tesseract {{}} {{}} -l eng']], env)
            cells = [f"{w:6.2f} {m / 1024:4.0f}" for w, _, m in [without] + with_layer]
            cells.append(f"{floor[0]:6.2f} {floor[2] / 1024:4.0f}" if floor else "")
            ratios = []
            for result in with_layer:
                against_floor = f"{result[0] / (without[0] + floor[0]):12.2f}" if floor else ""
                ratios.append(f"{result[0] / without[0]:9.2f} {against_floor:>12}")
            print(f"{mode:7} {pages:5} {pace:>8} | " + " | ".join(f"{c:>11}" for c in cells) + " | "
                  + " ".join(ratios) + f" | {os.getloadavg()[0]:.1f}", flush=True)
    setting("OcrLanguage", "")


work = tempfile.mkdtemp(prefix="autotallix-bench-replay-")
try:
    main(work)
finally:
    shutil.rmtree(work, ignore_errors=True)
