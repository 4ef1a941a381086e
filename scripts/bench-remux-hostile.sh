#!/usr/bin/env bash
# `rmdemux remux` on every hostile file of about 1 MB or less (up to 1.1 MiB): the robustness
# benchmark's files (kept by it), the fuzz corpus and regressions, and make_crafted's files.
# Per file: wall time, peak RSS, input and output bytes, output/input, exit status (1 with
# nothing written when a file delivers no units). Builds in build/bench.
#   scripts/bench-remux-hostile.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${RMVB_BENCH_BUILD:-$root/build/bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${RMVB_BENCH_JOBS:-$(nproc)}" --target rmdemux rmvb_make_crafted rmvb_bench_robustness \
  >/dev/null
rmdemux=$build/bin/rmdemux
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/in"
"$build/bin/rmvb_bench_robustness" --keep-in "$scratch/in" --sizes-mb 1 >/dev/null
make=$build/bin/rmvb_make_crafted
"$make" intact 1 "$scratch/in/crafted-intact-1m.rm"
"$make" damage 1 "$scratch/in/crafted-damage-1m.rm"
"$make" streams 2000 "$scratch/in/crafted-streams-2000.rm"
"$make" properties 300 100 "$scratch/in/crafted-properties-300x100.rm"
printf '%-58s %7s %9s %9s %11s %6s %4s\n' file seconds "peak KiB" "in bytes" "out bytes" "x in" exit
for file in "$scratch"/in/* "$root"/fuzz/corpus/host_path/* "$root"/fuzz/regressions/host_path/*; do
  [[ -f $file ]] || continue
  size=$(stat -c %s "$file")
  ((size <= 1153433)) || continue
  rm -f "$scratch/out.mkv"
  status=0
  /usr/bin/time -f '%e %M' -o "$scratch/time" "$rmdemux" remux "$file" -o "$scratch/out.mkv" \
    >/dev/null 2>"$scratch/err" || status=$?
  read -r seconds rss < <(tail -n 1 "$scratch/time")
  out=0
  [[ -f $scratch/out.mkv ]] && out=$(stat -c %s "$scratch/out.mkv")
  printf '%-58s %7s %9s %9s %11s %6.2f %4s\n' "$(basename "$(dirname "$file")")/$(basename "$file")" "$seconds" "$rss" "$size" "$out" \
    "$(awk -v o="$out" -v i="$size" 'BEGIN { print o / i }')" "$status"
done
