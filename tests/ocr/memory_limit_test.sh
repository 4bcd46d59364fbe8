#!/usr/bin/env bash
# The text layer under an address-space limit (ulimit -v) that leaves room for fewer engines
# than asked for, or for none: the command line and a Python host get an answer every time,
# never a process ended by the engine. With room for none, every page is named without a
# text layer, the command exits 1 and the PDF stands as it was; with room for some, the words
# come back.
# Usage: memory_limit_test.sh CLI LIBRARY PYTHON_DIR SANE_CONFIG_DIR
set -euo pipefail
cli=$1 library=$2 python_dir=$3 sane=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export AUTOTALLIX_SETTINGS=$work/settings.db AUTOTALLIX_OCR_THREADS=15

cat >"$work/page.ps" <<'PS'
%!PS
<< /PageSize [420 298] >> setpagedevice
/Helvetica findfont 14 scalefont setfont
36 250 moveto (Invoice 4711 for Hartmann Logistics) show
36 220 moveto (The quick brown fox jumps over the lazy dog.) show
showpage
36 250 moveto (Payment is due within thirty days of delivery.) show
showpage
PS
gs -q -dSAFER -dBATCH -dNOPAUSE -r300 -sDEVICE=tiffg4 -o "$work/page.tif" "$work/page.ps"
"$cli" convert "$work/page.tif" "$work/base.pdf" >/dev/null

# limit (KiB), expected exit status of `autotallix ocr`
for case in "150000 1" "450000 0" "unlimited 0"; do
  read -r limit status <<<"$case"
  cp "$work/base.pdf" "$work/t.pdf"
  set +e
  (ulimit -v "$limit"; exec "$cli" ocr "$work/t.pdf" eng) 2>"$work/err"
  got=$?
  set -e
  [ "$got" = "$status" ] || fail "ulimit -v $limit: exit $got, not $status: $(cat "$work/err")"
  qpdf --check "$work/t.pdf" >/dev/null || fail "ulimit -v $limit: qpdf --check"
  text=$(pdftotext "$work/t.pdf" -)
  if [ "$status" = 1 ]; then
    for page in 1 2; do
      grep -q "^page $page has no text layer: There is not enough memory" "$work/err" || fail "page $page not named: $(cat "$work/err")"
    done
    cmp -s "$work/base.pdf" "$work/t.pdf" || fail "ulimit -v $limit: the PDF was changed"
  else
    for word in Hartmann quick Payment; do
      grep -q "$word" <<<"$text" || fail "ulimit -v $limit: no \"$word\" in: $text"
    done
  fi
done

# Pages only to be shown upright or straight (no language): the page says which it is not.
for case in "--deskew:is not straightened" "--auto-rotate:is not turned upright"; do
  flag=${case%%:*} lacks=${case#*:}
  cp "$work/base.pdf" "$work/t.pdf"
  set +e
  (ulimit -v 150000; exec "$cli" ocr "$flag" "$work/t.pdf" '') 2>"$work/err"
  got=$?
  set -e
  [ "$got" = 1 ] || fail "$flag under ulimit -v 150000: exit $got: $(cat "$work/err")"
  grep -q "^page 1 $lacks: There is not enough memory" "$work/err" || fail "$flag: $(cat "$work/err")"
  cmp -s "$work/base.pdf" "$work/t.pdf" || fail "$flag: the PDF was changed"
done

# A Python host's scan job: it returns its status, 1 with the page without a text layer said.
export SANE_CONFIG_DIR=$sane AUTOTALLIX_LIBRARY=$library PYTHONPATH=$python_dir
for case in "400000 no-layer" "unlimited layer"; do
  read -r limit expect <<<"$case"
  rm -rf "$work/job" && mkdir "$work/job"
  set +e
  out=$(ulimit -v "$limit"; python3 "$(dirname "$0")/memory_limit_host.py" "$work/job" 2>&1)
  got=$?
  set -e
  [ "$got" = 0 ] || fail "python host under ulimit -v $limit ended with $got: $out"
  if [ "$expect" = no-layer ]; then
    grep -q "^status 1$" <<<"$out" || fail "python host under ulimit -v $limit: not status 1: $out"
    # Where the limit bites first depends on how much address space the host and the threads'
    # allocators have taken by then: in the text layer, in the scan, or in the scanner's own
    # start. Either way the host gets its answer, and the message says that memory ran out.
    grep -qE "Page 1 has no text layer: There is not enough memory|There is not enough memory to start the text recognition engine; the PDF has no text layer|	(The scanner reported: )?Out of memory$" <<<"$out" ||
      fail "no message: $out"
  else
    grep -q "^status 0$" <<<"$out" || fail "python host without a limit: $out"
  fi
done
echo ok
