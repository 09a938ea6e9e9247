#!/usr/bin/env bash
# Puts every generated picture on one sheet to look at: each bitmap at 1x and
# 2x side by side, on light grey so that the white background shows, and the
# icon at the sizes the shell uses. docs/artwork.png is made with it.
#
#   resources/contact_sheet.sh RESOURCES_DIR OUT.png [MAGNIFY]
#
# RESOURCES_DIR is the build's generated folder (BRIVEL_TRAY_RESOURCES_DIR,
# <build>/resources/Resources); MAGNIFY (for example 4) enlarges the sheet
# without smoothing, to see single pixels.
set -euo pipefail

dir=$1
out=$2
magnify=${3:-1}
font=/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf
grey='#e6e6e6'
gap=24
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# tile NAME LABEL PICTURE...: the pictures bottom-aligned in a row, the label below.
tile() {
  local name=$1 label=$2
  shift 2
  local parts=()
  for picture in "$@"; do parts+=("$picture" -size 12x1 "xc:$grey"); done
  parts=("${parts[@]:0:${#parts[@]}-3}")  # no spacer after the last
  convert -background "$grey" \( "${parts[@]}" -gravity south +append \) \
    \( +size -font "$font" -pointsize 12 -fill '#666666' "label:$label" -gravity north -splice 0x6 \) \
    -gravity center -append "$work/$name.png"
}

# row OUT TILE...: tiles side by side, labels on one line.
row() {
  local name=$1
  shift
  local parts=()
  for t in "$@"; do parts+=("$work/$t.png" -size ${gap}x1 "xc:$grey"); done
  parts=("${parts[@]:0:${#parts[@]}-3}")  # no spacer after the last
  convert -background "$grey" "${parts[@]}" -gravity south +append "$work/$name.png"
}

for name in message task task_failed warning message_ring Warning_HList reply replyWarning No_Notifications; do
  tile "$name" "$name.bmp, @2x" "$dir/$name.bmp" "$dir/$name@2x.bmp"
done
for size in 128 32 16; do
  convert "$dir/default_icon.png" -resize "${size}x${size}" -background "$grey" -flatten "$work/icon$size.png"
done
tile default_icon "default_icon.png at 128, 32, 16" "$work/icon128.png" "$work/icon32.png" "$work/icon16.png"

row r1 message task task_failed warning
row r2 message_ring Warning_HList reply replyWarning
row r3 No_Notifications default_icon
convert -background "$grey" "$work/r1.png" -size 1x${gap} "xc:$grey" "$work/r2.png" -size 1x${gap} "xc:$grey" \
  "$work/r3.png" -gravity west -append -bordercolor "$grey" -border ${gap} -filter point -resize "$((magnify * 100))%" -depth 8 -strip "$out"
