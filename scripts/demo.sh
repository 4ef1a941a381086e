#!/usr/bin/env bash
# Builds the plug-in and the command-line host, then describes and demultiplexes the
# bundled sample through the real plug-in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v cmake >/dev/null || ! dpkg -s libgtest-dev >/dev/null 2>&1; then
  bash "$root/scripts/setup.sh"
fi
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target rmdemux rmvbdemux
sample="$root/samples/rv20-ac3-176x144.rm"
"$root/build/release/bin/rmdemux" info "$sample"
"$root/build/release/bin/rmdemux" packets "$sample"
