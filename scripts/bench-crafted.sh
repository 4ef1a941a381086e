#!/usr/bin/env bash
# Robustness rows for rmdemux on crafted files: damage without end (a broken header every
# third packet) beside an intact file of the same size and packet layout, many stream
# headers, many file-info properties. Per file and command: wall time, peak RSS, and the
# bytes written to stdout and stderr. Builds in build/bench and makes the files once into
# build/bench/crafted.
#   scripts/bench-crafted.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
files=$build/crafted
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${RMVB_BENCH_JOBS:-$(nproc)}" --target rmdemux rmvb_make_crafted >/dev/null
mkdir -p "$files"
make=$build/bin/rmvb_make_crafted
rmdemux=$build/bin/rmdemux

made() { [[ -s $files/$1 ]]; }
made intact-10m.rm || "$make" intact 10 "$files/intact-10m.rm"
made damage-10m.rm || "$make" damage 10 "$files/damage-10m.rm"
made intact-100m.rm || "$make" intact 100 "$files/intact-100m.rm"
made damage-100m.rm || "$make" damage 100 "$files/damage-100m.rm"
made streams-24000.rm || "$make" streams 24000 "$files/streams-24000.rm"
made streams-65000.rm || "$make" streams 65000 "$files/streams-65000.rm"
made headers-130000.rm || "$make" streams 130000 "$files/headers-130000.rm"
made properties-3000x1000.rm || "$make" properties 3000 1000 "$files/properties-3000x1000.rm"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '%-26s %-13s %9s %10s %12s %10s\n' file command seconds "peak KiB" stdout stderr
for name in intact-10m damage-10m intact-100m damage-100m streams-24000 streams-65000 headers-130000 \
  properties-3000x1000; do
  file=$files/$name.rm
  for command in info "info --json" packets check extract; do
    case $command in
      extract) args=(extract "$file" --stream 0 -o "$scratch/out.raw") ;;
      "info --json") args=(info "$file" --json) ;;
      *) args=("$command" "$file") ;;
    esac
    /usr/bin/time -f '%e %M' -o "$scratch/time" "$rmdemux" "${args[@]}" >"$scratch/out" 2>"$scratch/err" || true
    read -r seconds rss < <(tail -n 1 "$scratch/time")
    printf '%-26s %-13s %9s %10s %12s %10s\n' "$name" "$command" "$seconds" "$rss" \
      "$(stat -c %s "$scratch/out")" "$(stat -c %s "$scratch/err")"
  done
done
