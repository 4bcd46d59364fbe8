"""The library exports its public interface and nothing else.

Every function the C header declares is exported, and every exported symbol is either one of
them or belongs to a public C++ class. Usage: exported_symbols.py LIBRARY C_HEADER
"""
import re
import subprocess
import sys

library, header = sys.argv[1], sys.argv[2]

# The public C++ interface: the classes and functions of include/autotallix/*.hpp.
CPP_PUBLIC = (
    "autotallix::TallixClass::",
    "autotallix::RuntimeError::",
    "typeinfo for autotallix::RuntimeError",
    "typeinfo name for autotallix::RuntimeError",
    "vtable for autotallix::RuntimeError",
    "autotallix::variantToString(",
    "autotallix::listScanners(",
    "autotallix::chooseScanner(",
    "autotallix::getSetting(",
    "autotallix::setSetting(",
)

nm = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout
names = []
for line in nm.splitlines():
    parts = line.split(maxsplit=2)
    # "A": the version node itself; a lower-case type other than "u", "v", "w" is a local symbol
    # (the linker keeps one in the table where a library linked to exports the same name, as
    # libtesseract does with some of the standard library's), which nothing can bind to.
    if len(parts) == 3 and parts[1] != "A" and not (parts[1].islower() and parts[1] not in "uvw"):
        names.append(parts[2].split("@")[0])
demangled = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
                           text=True).stdout.splitlines()

declared = set(re.findall(r"AUTOTALLIX_API[^;(]*?\b(autotallix_\w+)\s*\(", open(header).read()))
exported_c = {name for name in demangled if name.startswith("autotallix_")}
leaked = [name for name in demangled
          if not name.startswith("autotallix_") and not name.startswith(CPP_PUBLIC)]

problems = []
problems += ["declared but not exported: " + name for name in sorted(declared - exported_c)]
problems += ["exported but not declared in the C header: " + name for name in sorted(exported_c - declared)]
problems += ["exported but not public: " + name for name in leaked]
if not declared:
    problems.append("no declarations found in " + header)
print("\n".join(problems) if problems else "%d symbols, all public" % len(demangled))
sys.exit(1 if problems else 0)
