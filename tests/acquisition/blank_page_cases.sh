#!/bin/sh
# The table of real cases for the blank-page test: blank and near-blank pages made from a real
# document, as a scanner delivers them.
#
# usage: blank_page_cases.sh OUT_DIR [JOBS]
#
# The pages of /usr/share/doc/libtasn1-doc/libtasn1.pdf (US letter) rendered at 300 dpi by
# Ghostscript give the content: a short line, a page number, a date, a word inside a stamp's
# ring, a whole page, and a whole page turned over for the bleed-through of the other side. ImageMagick adds
# the rest: punch holes on a black lid, dark edges, a signature-like scribble (also in light
# pencil grey), and the scanner's look (blur, levels, sensor noise; bi-level: noise, specks and
# a threshold, as bench fixtures are made). Each case is OUT_DIR/blank-*.p?m or content-*.p?m
# (PBM bi-level, PGM grey, PPM colour), at 300 dpi unless its name ends in -200dpi.
set -eu
OUT=$1
JOBS=${2:-3}
PDF=/usr/share/doc/libtasn1-doc/libtasn1.pdf
IM=/usr/bin/convert
[ -x "$IM" ] || IM=convert
mkdir -p "$OUT"
W="$OUT/work"
mkdir -p "$W"
export MAGICK_THREAD_LIMIT=1

gs -q -dSAFER -dBATCH -dNOPAUSE -r300 -dTextAlphaBits=4 -dGraphicsAlphaBits=4 -sDEVICE=pgmraw \
   -dFirstPage=1 -dLastPage=1 -o "$W/title.pgm" "$PDF"
gs -q -dSAFER -dBATCH -dNOPAUSE -r300 -dTextAlphaBits=4 -dGraphicsAlphaBits=4 -sDEVICE=pgmraw \
   -dFirstPage=9 -dLastPage=9 -o "$W/text.pgm" "$PDF"
# Pieces of the pages, where pdftotext -bbox finds them (points times 300/72).
"$IM" "$W/text.pgm" -crop 380x60+365+410 +repage "$W/line.pgm"      # "Report bugs to:"
"$IM" "$W/text.pgm" -crop 50x60+2140+200 +repage "$W/number.pgm"    # the page number "6"
"$IM" "$W/title.pgm" -crop 330x60+1855+1055 +repage "$W/date.pgm"   # "18 August 2022"
"$IM" "$W/text.pgm" -crop 90x60+365+466 +repage "$W/word.pgm"       # "GNU"
"$IM" "$W/text.pgm" -fill white -colorize 100 "$W/paper.pgm"

# The other side, seen through the paper: turned over, faint and blurred.
"$IM" "$W/text.pgm" -flop +level 87%,100% -blur 0x1.2 "$W/bleed.pgm"
"$IM" "$W/text.pgm" -flop +level 80%,100% -blur 0x1.2 "$W/bleed-strong.pgm"

# Drawn on the sheet: two punch holes 80 mm apart, 12 mm from the left edge, 6 mm across; a lid
# showing past the top edge and the sheet's left edge at a slant; a scribble; a stamp's ring.
HOLES="-fill black -draw 'circle 142,1178 142,1213' -draw 'circle 142,2122 142,2157'"
EDGES="-fill gray12 -draw 'rectangle 0,0 2549,30' -draw 'polygon 0,0 70,0 20,3299 0,3299'"
SCRIBBLE="-fill none -strokewidth 5 -draw \"path 'M 1500,2950 C 1540,2820 1590,3010 1630,2900 S 1700,2830 1720,2960 S 1800,2860 1850,2930 L 1900,2910'\""
RING="-fill none -strokewidth 6 -draw 'circle 1900,2300 1990,2300'"

# case NAME KIND BACKGROUND DRAWING [PIECE X Y]...: one page. KIND is grey, bw or colour;
# BACKGROUND a page above; DRAWING ImageMagick draw options (stroke colour included).
case_() {
  name=$1 kind=$2 background=$3 drawing=$4
  shift 4
  pieces=""
  while [ $# -ge 4 ]; do
    pieces="$pieces \"$W/$2.pgm\" -geometry +$3+$4 -compose multiply -composite -compose over"
    shift 4
  done
  colours=""
  case $kind in
    grey) look="-blur 0x0.8 +level 8.6%,92.5% -attenuate 0.1 +noise Gaussian -depth 8"; ext=pgm ;;
    bw) look="-attenuate 2.0 +noise Gaussian -blur 0x1.0 -attenuate 0.012 +noise Impulse -threshold 50% -type bilevel"; ext=pbm ;;
    colour) colours="-colorspace sRGB"; look="-type TrueColor \\( +clone -fill '#f6f1e4' -colorize 100 \\) -compose multiply -composite -compose over -blur 0x0.7 -attenuate 0.1 +noise Gaussian -depth 8"; ext=ppm ;;
  esac
  resample=""
  case $name in *-200dpi) resample="-density 300 -resample 200" ;; esac
  # Written down here, made below, several at once.
  echo "\"$IM\" \"$W/$background.pgm\" $colours $pieces $drawing -seed 7 $look $resample \"$OUT/$name.$ext\"" \
    > "$W/case-$name.sh"
}

for kind in grey bw colour; do
  case_ blank-$kind-paper $kind paper ""
  case_ blank-$kind-holes-edges $kind paper "$HOLES $EDGES"
  case_ blank-$kind-bleed $kind bleed ""
  case_ blank-$kind-bleed-strong-holes-edges $kind bleed-strong "$HOLES $EDGES"
  case_ content-$kind-line $kind paper "" _ line 365 1410
  case_ content-$kind-page-number $kind paper "" _ number 2140 3150
  case_ content-$kind-date-holes-edges $kind paper "$HOLES $EDGES" _ date 1855 2900
  case_ content-$kind-page-number-bleed-strong $kind bleed-strong "" _ number 2140 3150
  case_ content-$kind-scribble $kind paper "-stroke gray20 $SCRIBBLE"
  case_ content-$kind-stamp $kind paper "-stroke gray30 $RING" _ word 1855 2270
  case_ content-$kind-full-page $kind text "$HOLES"
done
# Light pencil (grey levels 166 and 184 before the scanner's levels), a coloured pen and stamp.
case_ content-grey-scribble-light-pencil grey bleed "-stroke gray65 $SCRIBBLE"
case_ content-grey-scribble-lighter-pencil grey paper "-stroke gray72 $SCRIBBLE"
case_ content-colour-scribble-blue-pen colour bleed "-stroke '#2040a0' $SCRIBBLE"
case_ content-colour-stamp-red colour paper "-stroke '#d03030' $RING"
case_ content-colour-stamp-light-red colour bleed "-stroke '#f08080' $RING"
# At 200 dpi.
case_ blank-grey-bleed-strong-200dpi grey bleed-strong "$HOLES"
case_ content-grey-page-number-200dpi grey paper "" _ number 2140 3150
case_ blank-bw-holes-edges-200dpi bw paper "$HOLES $EDGES"
case_ content-bw-page-number-200dpi bw paper "" _ number 2140 3150
ls "$W"/case-*.sh | xargs -P "$JOBS" -n 1 sh
rm -rf "$W"
