#!/usr/bin/env bash
# Runs the integration tests (robustness, demuxer, fuzz-input replays) of a release build
# with debug information under valgrind memcheck; any error fails the script.
#   scripts/valgrind.sh                    (build directory: build/valgrind, VALGRIND_BUILD_DIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VALGRIND_BUILD_DIR:-$root/build/valgrind}
wanted=(robustness_test robustness_hostile_test demux_test fuzz_replay_host_path_test fuzz_replay_byte_source_test)

echo "=== valgrind: build ($build) ==="
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRMVB_BUILD_BENCH=OFF >/dev/null
available=$(cmake --build "$build" --target help | sed -n 's/^\.\.\. //p')
targets=()
for t in "${wanted[@]}"; do
  if grep -qx "$t" <<<"$available"; then targets+=("$t"); else echo "valgrind: no target $t, skipped"; fi
done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

# GoogleTest prints a test parameter without a printer as the raw bytes of the object,
# padding included; those bytes are uninitialised by nature, not by the code under test.
suppressions="$build/gtest-raw-bytes.supp"
cat >"$suppressions" <<'SUPP'
{
   gtest-prints-parameter-bytes-with-padding
   Memcheck:Cond
   ...
   fun:*PrintBytesInObjectTo*
}
{
   gtest-prints-parameter-bytes-with-padding-value
   Memcheck:Value8
   ...
   fun:*PrintBytesInObjectTo*
}
SUPP

# The tests look for their files relative to the repo root.
cd "$root"
failed=0
for t in "${targets[@]}"; do
  echo "=== valgrind: $t ==="
  valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect --track-fds=no -q --suppressions="$suppressions" \
    "$build/bin/$t" --gtest_brief=1 || { echo "valgrind: $t failed" >&2; failed=1; }
done
exit $failed
