"""A Python host that scans without a progress callback, for Ctrl+C during the scan: the
cancelled job's messages and kept PDF are printed as the CLI prints them, and it exits 1.
Usage: python_interrupted_host.py DIR NAME"""
import signal
import sys

import autotallix

# Started in the background by a script, the interpreter inherits SIGINT ignored; in a
# terminal it has its own Ctrl+C handling, which is what the module cancels under.
signal.signal(signal.SIGINT, signal.default_int_handler)

try:
    status = autotallix.TallixClass().fnTallixCmd(sys.argv[1], sys.argv[2])
except autotallix.Cancelled as cancelled:
    assert isinstance(cancelled, KeyboardInterrupt)
    assert cancelled.status == 1, cancelled.status
    for message in cancelled.messages:
        print("Auto Tallix: " + message.text, file=sys.stderr)
    if cancelled.pdf:
        print("Pages kept in " + cancelled.pdf, file=sys.stderr)
    sys.exit(1)
print("not interrupted: status %d" % status, file=sys.stderr)
sys.exit(3)
