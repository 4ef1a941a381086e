#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer),
# replays the seed corpus, the real samples and every regression input, then fuzzes each
# target for a bounded time.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]     (or FUZZ_SECONDS; default 300)
#
# Build directory: build/fuzz (FUZZ_BUILD_DIR). A crash stops the script with a non-zero
# status; its input is kept in <build>/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-300}}
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
targets=(host_path byte_source bare_audio)
limits=(-rss_limit_mb=1024 -malloc_limit_mb=256 -timeout=60)

echo "=== fuzz: build ($build) ==="
CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"

# The working corpus lives in a temporary directory: the committed seeds, the seeds the
# writer makes now, and the real samples (which stay outside the repo). A byte_source
# input starts with 8 control bytes; zeros mean an honest host.
"$build/make_seeds" "$work/fresh" >/dev/null
samples=("$root"/samples/*.rm)
for f in "$root"/../shared/samples/*; do [[ -f $f ]] && samples+=("$f"); done
for target in "${targets[@]}"; do
  mkdir -p "$work/corpus/$target"
  cp "$root/fuzz/corpus/$target/"* "$work/corpus/$target/"
  for f in "$work/fresh/$target/"*; do [[ -f $f ]] && cp "$f" "$work/corpus/$target/fresh-$(basename "$f")"; done
done
for f in "${samples[@]}"; do
  cp "$f" "$work/corpus/host_path/sample-$(basename "$f")"
  { head -c 8 /dev/zero; cat "$f"; } >"$work/corpus/byte_source/sample-$(basename "$f")"
  cp "$f" "$work/corpus/bare_audio/sample-$(basename "$f")"
done

for target in "${targets[@]}"; do
  echo "=== fuzz: replay $target ==="
  inputs=("$work/corpus/$target/"*)
  for f in "$root/fuzz/regressions/$target/"*; do [[ -f $f ]] && inputs+=("$f"); done
  "$build/fuzz_$target" "${limits[@]}" "${inputs[@]}" >"$work/replay-$target.log" 2>&1 || {
    tail -n 60 "$work/replay-$target.log"
    echo "fuzz: replay of $target failed" >&2
    exit 1
  }
  echo "replayed ${#inputs[@]} inputs"
done

for target in "${targets[@]}"; do
  echo "=== fuzz: $target for ${seconds}s ==="
  log="$work/fuzz-$target.log"
  status=0
  "$build/fuzz_$target" "${limits[@]}" -max_total_time="$seconds" -max_len=65536 \
    -dict="$root/fuzz/realmedia.dict" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "$work/corpus/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [[ $status -ne 0 ]]; then
    grep -E -A40 "ERROR|broken invariant|SUMMARY" "$log" | head -n 80
    echo "fuzz: $target found a failure; input kept in $build/artifacts/" >&2
    exit 1
  fi
  echo "$target: ${runs:-?} executions, no failure"
done
