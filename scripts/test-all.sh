#!/usr/bin/env bash
# Checks the formatting, then builds and tests the three variants: x86-64 release, x86-64
# with ASan+UBSan, i386 (or the one named: release, asan, i386; format checks only that).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

# The tree is formatted with Debian's clang-format 14; another version formats differently.
check_format() {
  echo "=== format ==="
  local files
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git -C "$root" ls-files '*.h' '*.cpp')
  else
    files=$(cd "$root" && find . -path ./build -prune -o \( -name '*.h' -o -name '*.cpp' \) -print)
  fi
  (cd "$root" && echo "$files" | xargs clang-format-14 --dry-run -Werror)
}

variant() {
  local name=$1
  shift
  echo "=== $name ==="
  cmake -S "$root" -B "$root/build/$name" "$@" >/dev/null
  cmake --build "$root/build/$name" -j "$jobs"
  ctest --test-dir "$root/build/$name" --output-on-failure -j "$jobs" --timeout 900
}

only=${1:-all}
check_format
if [[ $only == format ]]; then
  exit 0
fi
if [[ $only == all || $only == release ]]; then
  variant release -DCMAKE_BUILD_TYPE=Release -DRMVB_WERROR=ON
fi
if [[ $only == all || $only == asan ]]; then
  variant asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRMVB_SANITIZE=ON -DRMVB_WERROR=ON -DRMVB_BUILD_BENCH=OFF
fi
if [[ $only == all || $only == i386 ]]; then
  flags="-m32 -msse2 -mfpmath=sse"
  variant i386 -DCMAKE_BUILD_TYPE=Release -DRMVB_WERROR=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=-m32 \
    -DCMAKE_SHARED_LINKER_FLAGS=-m32 -DRMVB_GTEST_FROM_SOURCE=ON -DRMVB_WITH_FFMPEG=OFF -DRMVB_BUILD_BENCH=OFF
fi
