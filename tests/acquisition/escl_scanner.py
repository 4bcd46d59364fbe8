#!/usr/bin/env python3
"""A network scanner that speaks eSCL (HTTP), for the tests: the real `airscan` SANE back end
drives it as it drives an office device, and the feeder can be made to jam, stall, lose its
connection or be switched off on a chosen page.

    escl_scanner.py --port-file FILE [--sheets N] [--modes Grayscale8,RGB24]
                    [--resolutions 100,200,300,600] [--fault WHAT@PAGE] [--log FILE]

It listens on 127.0.0.1 on a port of its own choosing and writes the port to FILE once it
answers. Sources: the platen (one page a job) and a feeder with a duplex path (two pages a
sheet). WHAT is one of
    jam     page PAGE is refused and the status says the feeder jammed
    stall   page PAGE is never sent: the request waits until the scanner is stopped
    cut     page PAGE is cut off halfway and its connection closed
    off     at page PAGE the scanner goes away: every connection closed, no further answer
PAGE counts the pages of the whole run from 1. Page N is white with its first N rows black, so
that pages can be told apart. The log gets one line a request that matters:
    job Platen|Feeder duplex=0|1 MODE XRES
    page N
    empty | jam | stall | cut | off | delete
The scanner ends with its parent (the test) and on SIGTERM.
"""
import argparse
import ctypes
import http.server
import os
import re
import signal
import socket
import struct
import sys
import threading
import time
import zlib

NS = ('xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03" '
      'xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm"')


def png(width, height, channels, black_rows):
    """A PNG of white rows with the first `black_rows` black."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    white = b"\x00" + b"\xff" * (width * channels)
    black = b"\x00" + b"\x00" * (width * channels)
    black_rows = min(black_rows, height)
    raw = black * black_rows + white * (height - black_rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 2 if channels == 3 else 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 6)) +
            chunk(b"IEND", b""))


class Scanner:
    def __init__(self, args):
        self.sheets = args.sheets
        self.modes = args.modes.split(",")
        self.resolutions = [int(r) for r in args.resolutions.split(",")]
        what, _, page = (args.fault or "").partition("@")
        self.fault = what
        self.fault_page = int(page) if page else 0
        self.log_path = args.log
        self.lock = threading.Lock()
        self.pages = 0       # pages sent, the whole run
        self.jobs = {}       # id -> job
        self.next_job = 1
        self.jammed = False
        self.off = threading.Event()
        self.stopping = threading.Event()

    def log(self, line):
        if self.log_path:
            with self.lock, open(self.log_path, "a") as f:
                f.write(line + "\n")

    def capabilities(self):
        resolutions = "".join(
            "<scan:DiscreteResolution><scan:XResolution>%d</scan:XResolution>"
            "<scan:YResolution>%d</scan:YResolution></scan:DiscreteResolution>" % (r, r)
            for r in self.resolutions)
        modes = "".join("<scan:ColorMode>%s</scan:ColorMode>" % m for m in self.modes)
        caps = ("<scan:MinWidth>16</scan:MinWidth><scan:MaxWidth>2550</scan:MaxWidth>"
                "<scan:MinHeight>16</scan:MinHeight><scan:MaxHeight>3600</scan:MaxHeight>"
                "<scan:SettingProfiles><scan:SettingProfile>"
                "<scan:ColorModes>%s</scan:ColorModes>"
                "<scan:DocumentFormats><pwg:DocumentFormat>image/png</pwg:DocumentFormat>"
                "<scan:DocumentFormatExt>image/png</scan:DocumentFormatExt></scan:DocumentFormats>"
                "<scan:SupportedResolutions><scan:DiscreteResolutions>%s</scan:DiscreteResolutions>"
                "</scan:SupportedResolutions></scan:SettingProfile></scan:SettingProfiles>") % (modes, resolutions)
        return ('<?xml version="1.0" encoding="UTF-8"?><scan:ScannerCapabilities %s>'
                "<pwg:Version>2.63</pwg:Version><pwg:MakeAndModel>Tallix Test eSCL 1</pwg:MakeAndModel>"
                "<pwg:ModelName>eSCL 1</pwg:ModelName><pwg:SerialNumber>0001</pwg:SerialNumber>"
                "<scan:UUID>4509a320-00a0-008f-00b6-002507510eca</scan:UUID>"
                "<scan:Platen><scan:PlatenInputCaps>%s</scan:PlatenInputCaps></scan:Platen>"
                "<scan:Adf><scan:AdfSimplexInputCaps>%s</scan:AdfSimplexInputCaps>"
                "<scan:AdfDuplexInputCaps>%s</scan:AdfDuplexInputCaps></scan:Adf>"
                "</scan:ScannerCapabilities>") % (NS, caps, caps, caps)

    def status(self):
        busy = any(not j["done"] for j in self.jobs.values())
        adf = "ScannerAdfJam" if self.jammed else ("ScannerAdfLoaded" if self.sheets > 0 else "ScannerAdfEmpty")
        return ('<?xml version="1.0" encoding="UTF-8"?><scan:ScannerStatus %s><pwg:Version>2.63</pwg:Version>'
                "<pwg:State>%s</pwg:State><scan:AdfState>%s</scan:AdfState></scan:ScannerStatus>") % (
                    NS, "Processing" if busy else "Idle", adf)


def field(body, name, default=""):
    found = re.search(r"<[a-z]+:%s>([^<]*)</[a-z]+:%s>" % (name, name), body)
    return found.group(1) if found else default


def make_handler(scanner):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def reply(self, code, body=b"", kind="text/xml", headers=()):
            if isinstance(body, str):
                body = body.encode()
            self.send_response(code)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def gone(self):
            if scanner.off.is_set():
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return True
            return False

        def do_GET(self):
            if self.gone():
                return
            path = self.path.split("?")[0]
            if path.endswith("/ScannerCapabilities"):
                return self.reply(200, scanner.capabilities())
            if path.endswith("/ScannerStatus"):
                return self.reply(200, scanner.status())
            found = re.search(r"/ScanJobs/(\d+)/NextDocument$", path)
            if found and int(found.group(1)) in scanner.jobs:
                return self.next_document(scanner.jobs[int(found.group(1))])
            self.reply(404)

        def next_document(self, job):
            if job["done"] or (job["source"] == "Platen" and job["sent"] >= 1):
                job["done"] = True
                return self.reply(404)
            feeder = job["source"] == "Feeder"
            if feeder and job["sent"] % (2 if job["duplex"] else 1) == 0:
                if scanner.sheets <= 0:
                    job["done"] = True
                    scanner.log("empty")
                    return self.reply(404)
            number = scanner.pages + 1
            if scanner.fault and scanner.fault_page == number:
                scanner.log(scanner.fault)
                if scanner.fault == "jam":
                    scanner.jammed = True
                    job["done"] = True
                    return self.reply(503)
                if scanner.fault == "stall":
                    scanner.stopping.wait()
                    return
                if scanner.fault == "off":
                    scanner.off.set()
                    self.gone()
                    return
            image = png(job["width"], job["height"], job["channels"], number)
            if scanner.fault == "cut" and scanner.fault_page == number:
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.send_header("Content-Length", str(len(image)))
                self.end_headers()
                self.wfile.write(image[: len(image) // 2])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            scanner.pages = number
            job["sent"] += 1
            if feeder and (not job["duplex"] or job["sent"] % 2 == 0):
                scanner.sheets -= 1
            scanner.log("page %d" % number)
            self.reply(200, image, "image/png")

        def do_POST(self):
            if self.gone():
                return
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8", "replace")
            if not self.path.split("?")[0].endswith("/ScanJobs"):
                return self.reply(404)
            source = field(body, "InputSource", "Platen")
            duplex = field(body, "Duplex", "false") == "true"
            mode = field(body, "ColorMode", "RGB24")
            resolution = int(field(body, "XResolution", "300"))
            if source == "Feeder" and (scanner.sheets <= 0 or scanner.jammed):
                scanner.log("empty" if scanner.sheets <= 0 else "jam")
                return self.reply(409)
            width = int(field(body, "Width", "2550")) * resolution // 300
            height = int(field(body, "Height", "3300")) * resolution // 300
            job_id = scanner.next_job
            scanner.next_job += 1
            scanner.jobs[job_id] = {"source": source, "duplex": duplex and source == "Feeder", "sent": 0,
                                    "done": False, "width": max(width, 1), "height": max(height, 1),
                                    "channels": 3 if mode == "RGB24" else 1}
            scanner.log("job %s duplex=%d %s %d" % (source, 1 if duplex else 0, mode, resolution))
            port = self.server.server_address[1]
            self.reply(201, headers=[("Location", "http://127.0.0.1:%d/eSCL/ScanJobs/%d" % (port, job_id))])

        def do_DELETE(self):
            if self.gone():
                return
            found = re.search(r"/ScanJobs/(\d+)$", self.path)
            if found and int(found.group(1)) in scanner.jobs:
                scanner.jobs[int(found.group(1))]["done"] = True
                scanner.log("delete")
                return self.reply(200)
            self.reply(404)

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--sheets", type=int, default=5)
    parser.add_argument("--modes", default="Grayscale8,RGB24")
    parser.add_argument("--resolutions", default="100,200,300,600")
    parser.add_argument("--fault", default="")
    parser.add_argument("--log", default="")
    args = parser.parse_args()

    # Ends with the test that started it, however the test ends.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    if os.getppid() == 1:
        return 1

    scanner = Scanner(args)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(scanner))
    server.daemon_threads = True

    def stop(*_):
        scanner.stopping.set()
        threading.Thread(target=server.shutdown, daemon=True).start()
    signal.signal(signal.SIGTERM, stop)

    partial = args.port_file + ".part"
    with open(partial, "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.rename(partial, args.port_file)
    server.serve_forever(poll_interval=0.05)
    return 0


if __name__ == "__main__":
    sys.exit(main())
