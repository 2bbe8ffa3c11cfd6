#!/usr/bin/env bash
# Takes the README's pictures of the window, one per page with a small
# example on it, under a virtual display (Xvfb), driven by xdotool like a
# user with a mouse. Run it again after a change to the window:
#   bash scripts/screenshots.sh          (writes docs/screenshots/*.png)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh xdotool imagemagick
bash scripts/build.sh build -DKELVRA_WERROR=ON >/dev/null
repo=$(pwd)
out=$repo/docs/screenshots
mkdir -p "$out"

# A fixed folder, since its name shows in the pictures.
work=/tmp/kelvra-screenshots
rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to descriptor 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")

# The examples: a "novel" of 3,000 short chapters and a letter.
mkdir -p "$work/books"
for i in $(seq 3000); do
  printf '第%d章\n他推开门，看见雨还在下。The rain had not stopped.\n' "$i"
done >"$work/books/novel.txt"
printf 'Dear Ann,\nthe colour of the sea was grey today,\nand the colour of the sky was grey too.\n' \
  >"$work/books/letter.txt"

cd "$work"
LC_ALL=C.UTF-8 KELVRA_CODEPAGE=65001 KELVRA_STRIP_HOST= HOME=$work "$repo/build/ui/kelvra" &
pids+=($!)
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Zorvan合并器 V4.0$' | head -1)
# The window comes into view centred a little above the middle; wait for it.
for _ in $(seq 50); do
  eval "$(xdotool getwindowgeometry --shell "$window")"
  ((Y > 0)) && break
  sleep 0.1
done
wx=$X wy=$Y

click() {  # click X Y: at a place in the window
  xdotool mousemove $((wx + $1)) $((wy + $2)) click 1
  sleep 0.3
}
type_text() { xdotool type --delay 15 "$1"; sleep 0.3; }
shoot() {  # shoot NAME [WINDOW]
  sleep 0.5
  import -window "${2:-$window}" "$out/$1.png"
  echo "docs/screenshots/$1.png"
}
dialog() {  # the window whose title matches $1, once it is shown
  timeout 10 xdotool search --sync --onlyvisible --name "$1" | head -1
}
choose_file() {  # choose_file PATH: in the open dialog that is coming up
  local d
  d=$(dialog '^Open')
  sleep 0.3
  eval "$(xdotool getwindowgeometry --shell "$d")"
  # The file name field is left of the Open button, in the bottom rows.
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 49)) click 1
  xdotool key ctrl+a
  type_text "$1"
  # The first click may only close the name completion's list.
  for _ in 1 2 3; do
    xdotool mousemove $((X + WIDTH - 36)) $((Y + HEIGHT - 49)) click 1
    sleep 0.5
    xdotool search --onlyvisible --name '^Open' >/dev/null || return 0
  done
  echo "the open dialog did not take $1" >&2
  return 1
}
tab() {  # tab N: the pages' tabs, left to right
  local x=(20 62 117 187 257)
  click "${x[$1]}" 10
}

# Split: the novel in pieces of 64 KiB, then the message when it is done.
tab 0
click 419 38
choose_file "$work/books/novel.txt"
click 88 83
xdotool key ctrl+a
type_text 65536
shoot split
click 387 106  # the split button
box=$(dialog '^Zorvan器')  # Qt adds the program's name to the title
shoot split-done "$box"
eval "$(xdotool getwindowgeometry --shell "$box")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) key Return
sleep 0.3

# Merge: the pieces queued for a plain merge.
tab 1
click 213 68
for piece in 1 2 3; do
  click 35 70
  choose_file "$work/books/novel.txt_$piece.txt"
done
shoot merge

# Replace: the letter loaded, "colour" to be replaced by "color".
tab 2
click 418 32
choose_file "$work/books/letter.txt"
click 46 72
type_text colour
click 46 110
type_text color
shoot replace

# Character codes and case conversion of a typed text.
tab 3
click 100 78
type_text "Hello 中文"
shoot codes
tab 4
click 100 82
type_text "Hello, Kelvra 4.0"
shoot case
