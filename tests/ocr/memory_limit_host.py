"""A Python host's scan with a text layer asked for, on the SANE test scanner: prints the status
fnTallixCmd returned, then the job's log. Usage: memory_limit_host.py FOLDER (AUTOTALLIX_SETTINGS,
SANE_CONFIG_DIR, AUTOTALLIX_LIBRARY and PYTHONPATH come from the caller)."""
import os
import sys

import autotallix

folder = sys.argv[1]
autotallix.set_setting("AppPath", folder)
autotallix.set_setting("OcrLanguage", "eng")
autotallix.set_setting("DPI", "3")
autotallix.choose_scanner("test:0", "Flatbed")
with autotallix.TallixClass() as scanner:
    status = scanner.fnTallixCmd(folder, "Doc")
print("status", status)
with open(os.path.join(folder, "AutoTallix.log"), encoding="utf-8") as log:
    sys.stdout.write(log.read())
