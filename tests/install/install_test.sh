#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds hosts against it: a C++ host through
# find_package(autotallix), a C host through pkg-config. Then moves the install elsewhere and
# checks that the library still finds its own modules (Qt view, text recognition), never the
# build tree's. The build tree serves hosts the same way: find_package with autotallix_DIR set
# to it, and the Python module from its python/ folder.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && dirname "$(find . -name 'libautotallix.so' | head -n 1)")
libdir=$prefix/${libdir#./}
[ -f "$prefix/include/autotallix/runtime_error.hpp" ] || fail "runtime_error.hpp is not installed"

# The hosts run without a scanner and on a settings store of their own.
mkdir -p "$work/sane" "$work/out"
: >"$work/sane/dll.conf"
export SANE_CONFIG_DIR=$work/sane
export AUTOTALLIX_SETTINGS=$work/settings.db
unset AUTOTALLIX_QT_MODULE DISPLAY WAYLAND_DISPLAY
"$prefix/bin/autotallix" settings set AutoTallix Defaults AppPath "$work/out"

# C++ through the CMake package.
cmake -S "$source/tests/install/host" -B "$work/cpp" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cpp" >/dev/null
out=$("$work/cpp/cpp_host" scan "$work/out")
[ "$out" = "status 1" ] || fail "C++ host scan: $out"
"$prefix/bin/autotallix" settings set AutoTallix Defaults DPI 7 2>/dev/null
out=$("$work/cpp/cpp_host" scan "$work/out")
case $out in "error 9: "*) ;; *) fail "C++ host did not catch RuntimeError 9: $out" ;; esac
"$prefix/bin/autotallix" settings set AutoTallix Defaults DPI 1

# C through pkg-config; the .pc file names the library folder the install used.
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --variable=libdir autotallix)" = "$libdir" ] || fail "pkg-config libdir $(pkg-config --variable=libdir autotallix), library in $libdir"
# shellcheck disable=SC2046
cc -o "$work/c_host" "$source/tests/automation/c_host.c" $(pkg-config --cflags --libs autotallix)
LD_LIBRARY_PATH=$libdir "$work/c_host" "$work/out" 0 || fail "C host"

# Python: the installed module loads the installed library, found from its own folder.
check_python() {
  local prefix=$1 libdir=$2 out
  out=$(env -u AUTOTALLIX_LIBRARY PYTHONPATH="$prefix/lib/python3/dist-packages" python3 -c \
    'import autotallix; print(autotallix.version(), autotallix._lib._name)')
  [ "$out" = "$("$prefix/bin/autotallix" --version | cut -d' ' -f2) $libdir/libautotallix.so.1" ] ||
    fail "Python module: $out"
}

# The dialog's module is looked for beside the loaded library, also after the install moved.
check_module() {
  local prefix=$1 libdir=$2 module=$2/autotallix/libautotallix_qt.so
  [ -f "$module" ] || { echo "(no Qt view module installed)"; return 0; }
  local host cli
  # Present: the module loads, and only the missing display stops the dialog.
  host=$(QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH=$libdir "$work/cpp/cpp_host" setup)
  cli=$(QT_QPA_PLATFORM=offscreen "$prefix/bin/autotallix" setup 2>&1 || true)
  case $host in *"needs a display"*) ;; *) fail "C++ host with its module: $host" ;; esac
  case $cli in *"needs a display"*) ;; *) fail "CLI with its module: $cli" ;; esac
  # Away: both name the file they looked for, beside the installed library.
  mv "$module" "$module.away"
  host=$(QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH=$libdir "$work/cpp/cpp_host" setup)
  cli=$(QT_QPA_PLATFORM=offscreen "$prefix/bin/autotallix" setup 2>&1 || true)
  mv "$module.away" "$module"
  case $host in *"$module "*) ;; *) fail "C++ host did not look for $module: $host" ;; esac
  case $cli in *"$module "*) ;; *) fail "CLI did not look for $module: $cli" ;; esac
}
# The text recognition module too: present, `autotallix ocr` gets as far as the PDF; away, it
# names the file it looked for.
check_ocr_module() {
  local prefix=$1 module=$2/autotallix/libautotallix_ocr.so out
  [ -f "$module" ] || fail "$module is not installed"
  out=$(env -u AUTOTALLIX_OCR_MODULE "$prefix/bin/autotallix" ocr "$work/none.pdf" eng 2>&1 || true)
  case $out in *"none.pdf"*) ;; *) fail "CLI with its text recognition module: $out" ;; esac
  mv "$module" "$module.away"
  out=$(env -u AUTOTALLIX_OCR_MODULE "$prefix/bin/autotallix" ocr "$work/none.pdf" eng 2>&1 || true)
  mv "$module.away" "$module"
  case $out in "error 1040: The text recognition module $module "*) ;; *) fail "CLI did not look for $module: $out" ;; esac
}
# The PDF editing module too: present, `autotallix stamp` reads the PDF (one without pages); away,
# it names the file it looked for.
check_pdf_module() {
  local prefix=$1 module=$2/autotallix/libautotallix_pdf.so out
  [ -f "$module" ] || fail "$module is not installed"
  [ -f "$work/empty.pdf" ] || qpdf --empty "$work/empty.pdf"
  out=$(env -u AUTOTALLIX_PDF_MODULE "$prefix/bin/autotallix" stamp "$work/empty.pdf" 2>&1 || true)
  case $out in *"empty.pdf\" has no pages"*) ;; *) fail "CLI with its PDF editing module: $out" ;; esac
  mv "$module" "$module.away"
  out=$(env -u AUTOTALLIX_PDF_MODULE "$prefix/bin/autotallix" stamp "$work/empty.pdf" 2>&1 || true)
  mv "$module.away" "$module"
  case $out in "error 1020: The PDF editing module $module "*) ;; *) fail "CLI did not look for $module: $out" ;; esac
}
# The build tree as a package: the C++ host through autotallix_DIR, the Python module from
# build/python, both on the build's library.
build_lib=$(dirname "$(find "$build" -maxdepth 3 -name libautotallix.so.1 | head -n 1)")/libautotallix.so.1
cmake -S "$source/tests/install/host" -B "$work/cpp-build" -G Ninja -Dautotallix_DIR="$build" \
  -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON >/dev/null
cmake --build "$work/cpp-build" >/dev/null
[ "$(ldd "$work/cpp-build/cpp_host" | awk '/libautotallix/ {print $3}')" -ef "$build_lib" ] ||
  fail "the C++ host built on the build tree does not run on the build's library"
out=$("$work/cpp-build/cpp_host" scan "$work/out")
[ "$out" = "status 1" ] || fail "C++ host built on the build tree: $out"
out=$(env -u AUTOTALLIX_LIBRARY PYTHONPATH="$build/python" python3 -c 'import autotallix; print(autotallix._lib._name)')
[ "$out" -ef "$build_lib" ] || fail "the build tree's Python module loads $out"

check_module "$prefix" "$libdir"
check_ocr_module "$prefix" "$libdir"
check_pdf_module "$prefix" "$libdir"
check_python "$prefix" "$libdir"
mv "$prefix" "$work/moved"
check_module "$work/moved" "${libdir/$prefix/$work/moved}"
check_ocr_module "$work/moved" "${libdir/$prefix/$work/moved}"
check_pdf_module "$work/moved" "${libdir/$prefix/$work/moved}"
check_python "$work/moved" "${libdir/$prefix/$work/moved}"
echo "ok"
