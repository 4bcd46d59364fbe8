"""The library exports its public interface under AUTOTALLIX_1, and beyond it only what its own
programs and modules call, under AUTOTALLIX_PRIVATE_<version>.

Every function the C header declares is in the public node, and every symbol of the public node
is one of them or belongs to a public C++ class. The private node holds symbols of the
component's own namespace only, none of them public. Usage:
exported_symbols.py LIBRARY C_HEADER VERSION
"""
import re
import subprocess
import sys

library, header, version = sys.argv[1], sys.argv[2], sys.argv[3]
PUBLIC_NODE = "AUTOTALLIX_1"
PRIVATE_NODE = "AUTOTALLIX_PRIVATE_" + version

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
# What the private node may hold: the component's functions, and its classes' type data.
CPP_OWN = ("autotallix::", "typeinfo for autotallix::", "typeinfo name for autotallix::",
           "vtable for autotallix::")

nm = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout
names, nodes = [], []
for line in nm.splitlines():
    parts = line.split(maxsplit=2)
    # "A": the version node itself; a lower-case type other than "u", "v", "w" is a local symbol
    # (the linker keeps one in the table where a library linked to exports the same name, as
    # libtesseract does with some of the standard library's), which nothing can bind to.
    if len(parts) == 3 and parts[1] != "A" and not (parts[1].islower() and parts[1] not in "uvw"):
        name, _, node = parts[2].partition("@")
        names.append(name)
        nodes.append(node.lstrip("@"))
demangled = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
                           text=True).stdout.splitlines()
public = [name for name, node in zip(demangled, nodes) if node == PUBLIC_NODE]
private = [name for name, node in zip(demangled, nodes) if node == PRIVATE_NODE]
elsewhere = [name + " (" + (node or "no version") + ")" for name, node in zip(demangled, nodes)
             if node not in (PUBLIC_NODE, PRIVATE_NODE)]

declared = set(re.findall(r"AUTOTALLIX_API[^;(]*?\b(autotallix_\w+)\s*\(", open(header).read()))
exported_c = {name for name in public if name.startswith("autotallix_")}
leaked = [name for name in public
          if not name.startswith("autotallix_") and not name.startswith(CPP_PUBLIC)]

problems = []
problems += ["declared but not exported: " + name for name in sorted(declared - exported_c)]
problems += ["exported but not declared in the C header: " + name for name in sorted(exported_c - declared)]
problems += ["exported but not public: " + name for name in leaked]
problems += ["public but in " + PRIVATE_NODE + ": " + name for name in private if name.startswith(CPP_PUBLIC)]
problems += ["in " + PRIVATE_NODE + " but not the component's: " + name for name in private
             if not name.startswith(CPP_OWN)]
problems += ["exported outside both nodes: " + name for name in elsewhere]
if not declared:
    problems.append("no declarations found in " + header)
print("\n".join(problems) if problems else
      "%d public symbols, %d private ones in %s" % (len(public), len(private), PRIVATE_NODE))
sys.exit(1 if problems else 0)
