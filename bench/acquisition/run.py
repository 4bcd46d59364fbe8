#!/usr/bin/env python3
"""A silent 10-page feeder job at 300 dpi black and white against scanimage on the same device
and settings, and the peak memory of a 10-page and a 100-page job.

The job is the page loop on the SANE test scanner up to the finished TIFF
(acquisition_scan_bench, no conversion); scanimage writes its uncompressed TIFFs with
--batch --format=tiff. Both are timed as whole processes, alternately, and the medians compared.
For 100 pages the bench program loads the test scanner's feeder (10 sheets) again whenever it
runs empty and appends every page to the one TIFF; and, to tell the component's own memory
from the device's, it also replays one scanned page 10 and 100 times.

usage: bench/acquisition/run.py [BUILD_DIR] [RUNS]
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build"))
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
bench = os.path.join(build, "bin", "acquisition_scan_bench")
cli = os.path.join(build, "bin", "autotallix")

work = tempfile.mkdtemp(prefix="autotallix-bench-acq-")
env = dict(os.environ, SANE_CONFIG_DIR=os.path.join(top, "tests", "sane"),
           AUTOTALLIX_SETTINGS=os.path.join(work, "settings.db"))
subprocess.run([cli, "select-scanner", "test:0", "--source", "Automatic Document Feeder"],
               env=env, check=True, stdout=subprocess.DEVNULL)

ours_dir = os.path.join(work, "ours")
peer_dir = os.path.join(work, "scanimage")
os.makedirs(ours_dir)
os.makedirs(peer_dir)
ours = [bench, ours_dir]
# The job's frame, 8.3 x 11.8 inches, in the test scanner's millimetres.
peer = ["scanimage", "-d", "test:0", "--source", "Automatic Document Feeder", "--mode", "Gray",
        "--depth", "1", "--resolution", "300", "-l", "0", "-t", "0", "-x", "210.82", "-y", "299.72",
        "--format=tiff", "--batch=" + os.path.join(peer_dir, "p%03d.tif")]


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def pages(path):
    out = subprocess.run(["tiffinfo", path], capture_output=True, text=True).stdout
    return out.count("TIFF Directory at offset")


for _ in range(2):  # warm the caches
    timed(ours)
    timed(peer)
ours_times, peer_times = [], []
for _ in range(runs):
    ours_times.append(timed(ours))
    peer_times.append(timed(peer))
assert pages(os.path.join(ours_dir, "Bench.tif")) == 10, "the job did not give 10 pages"
assert len([f for f in os.listdir(peer_dir) if f.endswith(".tif")]) == 10, "scanimage did not give 10 pages"

ours_median = statistics.median(ours_times)
peer_median = statistics.median(peer_times)
print(f"10 pages, 300 dpi, black and white, feeder of test:0 ({runs} runs each, medians)")
print(f"  autotallix job to TIFF : {ours_median * 1000:7.1f} ms "
      f"({os.path.getsize(os.path.join(ours_dir, 'Bench.tif')) // 1024} KiB, Group 4)")
print(f"  scanimage --batch tiff : {peer_median * 1000:7.1f} ms "
      f"({sum(os.path.getsize(os.path.join(peer_dir, f)) for f in os.listdir(peer_dir)) // 1024} KiB, uncompressed)")
print(f"  ratio                  : {ours_median / peer_median:7.2f} (target at most 1.2)")


def peak_kib(extra):
    result = subprocess.run(["/usr/bin/time", "-v", bench, ours_dir] + extra, env=env,
                            capture_output=True, text=True)
    match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr)
    return int(match.group(1)), pages(os.path.join(ours_dir, "Bench.tif"))


print("peak memory (maximum resident set size)")
ten, ten_pages = peak_kib(["--pages", "10"])
hundred, hundred_pages = peak_kib(["--pages", "100"])
plain, plain_pages = peak_kib([])
print(f"  {plain_pages:3d} pages, one feeder load : {plain:7d} KiB")
print(f"  {ten_pages:3d} pages, reloading feeder : {ten:7d} KiB")
print(f"  {hundred_pages:3d} pages, reloading feeder : {hundred:7d} KiB  ({(hundred - ten) * 100 / ten:+.1f} %)")
rten, rten_pages = peak_kib(["--replay", "10"])
rhundred, rhundred_pages = peak_kib(["--replay", "100"])
print(f"  {rten_pages:3d} pages, one page replayed : {rten:7d} KiB")
print(f"  {rhundred_pages:3d} pages, one page replayed : {rhundred:7d} KiB  ({(rhundred - rten) * 100 / rten:+.1f} %, target within 10 %)")
subprocess.run(["rm", "-rf", work])
