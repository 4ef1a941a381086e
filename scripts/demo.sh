#!/usr/bin/env bash
# Builds the plug-in and the command-line host, then describes and demultiplexes the
# bundled sample through the real plug-in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# What the build needs: the compiler and CMake, GoogleTest (the tests are configured too),
# and the two header-only libraries rmdemux uses.
missing=false
for tool in cmake g++ make; do
  command -v "$tool" >/dev/null || missing=true
done
dpkg -s libgtest-dev >/dev/null 2>&1 || missing=true
for header in /usr/include/CLI/CLI.hpp /usr/include/nlohmann/json.hpp; do
  [[ -f $header ]] || missing=true
done
if $missing; then
  bash "$root/scripts/setup.sh"
fi

cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target rmdemux rmvbdemux
sample="$root/samples/rv20-ac3-176x144.rm"
"$root/build/release/bin/rmdemux" info "$sample"
"$root/build/release/bin/rmdemux" packets "$sample"
