#!/usr/bin/env bash
# Builds the release benchmark in build/bench, makes the media once into build/bench/media
# (640x360 RealVideo 2.0 + AC-3 from ffmpeg, at least 100 MiB and 400 MiB, each also with
# an index appended), runs rmvb_bench over them and prints its table.
# With mkvmerge installed it also times `rmdemux remux` against `mkvmerge -o` on them.
# Where rmdemux has `sheet`, a last row times a 16-tile contact sheet of the 100 MiB files.
# Extra arguments go to rmvb_bench (e.g. --rounds 9 --seeks 200).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
media=$build/media

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRMVB_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target rmvbdemux rmvb_bench rmvb_bench_memory rmvb_add_index rmdemux >/dev/null
mkdir -p "$media"

# make_media NAME SECONDS MIN_BYTES: NAME.rm without index and NAME-index.rm with one.
make_media() {
  local name=$1 seconds=$2 min_bytes=$3
  local plain=$media/$name.rm indexed=$media/$name-index.rm
  if [[ ! -s $plain ]]; then
    echo "making $plain ($seconds s) ..." >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y \
      -f lavfi -i "testsrc2=size=640x360:rate=25" \
      -f lavfi -i "sine=frequency=440:sample_rate=44100" \
      -t "$seconds" -c:v rv20 -b:v 8M -g 12 -c:a ac3 -b:a 192k -ac 2 -f rm "$plain.tmp"
    mv "$plain.tmp" "$plain"
  fi
  local size
  size=$(stat -c %s "$plain")
  if (( size < min_bytes )); then
    echo "$plain has $size bytes, fewer than $min_bytes: delete it and raise the duration" >&2
    exit 1
  fi
  if [[ ! -s $indexed || $indexed -ot $plain ]]; then
    "$build/bin/rmvb_add_index" "$plain" "$indexed.tmp" >&2
    mv "$indexed.tmp" "$indexed"
  fi
}

make_media rv20-ac3-100m 240 $((100 * 1024 * 1024))
make_media rv20-ac3-400m 960 $((400 * 1024 * 1024))

remux=()
if command -v mkvmerge >/dev/null; then remux=(--remux "$build/bin/rmdemux"); fi

"$build/bin/rmvb_bench" "${remux[@]}" "$@" \
  "$media/rv20-ac3-100m.rm" "$media/rv20-ac3-100m-index.rm" \
  "$media/rv20-ac3-400m.rm" "$media/rv20-ac3-400m-index.rm"

# The folder row: 50 hard links of the 100 MB file remuxed with -j 1 and -j all cores,
# against a shell loop of mkvmerge.
if command -v mkvmerge >/dev/null; then bash "$root/scripts/bench-folder.sh" 50; fi

# h) rmdemux sheet: wall time (median of 3) and peak RSS of a 16-tile sheet.
if ! "$build/bin/rmdemux" --help | grep -q "sheet command .* is not part of this build"; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  for file in "$media/rv20-ac3-100m.rm" "$media/rv20-ac3-100m-index.rm"; do
    runs=()
    rss=0
    for _ in 1 2 3; do
      read -r seconds kib < <(/usr/bin/time -f "%e %M" "$build/bin/rmdemux" sheet "$file" --count 16 \
        -o "$out/sheet.png" 2>&1 >/dev/null | tail -1)
      runs+=("$seconds")
      (( kib > rss )) && rss=$kib
    done
    median=$(printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p)
    printf 'h) rmdemux sheet --count 16, %s: %s s (median of 3), peak RSS %s KiB\n' "$(basename "$file")" "$median" "$rss"
  done
fi
