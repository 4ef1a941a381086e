#!/usr/bin/env bash
# Remux of a folder of copies (hard links) of the 100 MB file that scripts/bench.sh makes:
# `rmdemux remux DIR --out-dir OUT` with -j 1 and with -j one per core, against a shell
# loop of `mkvmerge -o`. Prints wall time and peak RSS (of the largest process: each
# rmdemux job and each mkvmerge run is a process of its own).
# Usage: bash scripts/bench-folder.sh [COPIES (default 50)]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
media=$build/media/rv20-ac3-100m.rm
copies=${1:-50}
cores=$(nproc)

command -v mkvmerge >/dev/null || { echo "bench-folder: mkvmerge is not installed" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "bench-folder: /usr/bin/time is not installed" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRMVB_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$cores" --target rmvbdemux rmdemux >/dev/null
rmdemux=$build/bin/rmdemux

if [[ ! -s $media ]]; then
  # The file scripts/bench.sh makes under the same name.
  echo "making $media ..." >&2
  mkdir -p "$(dirname "$media")"
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=640x360:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" \
    -t 240 -c:v rv20 -b:v 8M -g 12 -c:a ac3 -b:a 192k -ac 2 -f rm "$media.tmp"
  mv "$media.tmp" "$media"
fi

# The work folder sits beside the media: hard links need the same filesystem.
work=$(mktemp -d "$build/folder-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
for ((i = 1; i <= copies; ++i)); do
  ln "$media" "$work/in/copy$(printf %03d "$i").rm"
done
size=$(stat -c %s "$media")

# run LABEL COMMAND...: wall seconds and peak RSS of the command, its outputs removed after.
run() {
  local label=$1
  shift
  rm -rf "$work/out" && mkdir "$work/out"
  sync
  /usr/bin/time -o "$work/time" -f "%e %M" "$@" >/dev/null 2>&1
  local timing
  timing=$(tail -1 "$work/time")
  local outputs
  outputs=$(find "$work/out" -name '*.mkv' | wc -l)
  awk -v label="$label" -v timing="$timing" -v outputs="$outputs" -v bytes="$((copies * size))" 'BEGIN {
    split(timing, t, " ")
    printf "%-34s %9.2f s %9.1f MiB   %3d outputs %8.1f MiB/s\n", label, t[1], t[2] / 1024, outputs,
      bytes / 1048576 / (t[1] > 0 ? t[1] : 1)
  }'
  rm -rf "$work/out"
}

printf 'remux of a folder of %d copies of %s (%d bytes each)\n' "$copies" "$(basename "$media")" "$size"
printf '%-34s %11s %13s   %11s %13s\n' "" "wall" "peak RSS" "" "input rate"
run "rmdemux remux -j 1" "$rmdemux" remux "$work/in" --out-dir "$work/out" -j 1
run "rmdemux remux -j $cores" "$rmdemux" remux "$work/in" --out-dir "$work/out" -j "$cores"
run "mkvmerge -o, a shell loop" bash -c 'for f in "$1"/*.rm; do
    b=${f##*/}; mkvmerge -q -o "$2/${b%.rm}.mkv" "$f" || [[ $? == 1 ]] || exit 1; done' _ "$work/in" "$work/out"
