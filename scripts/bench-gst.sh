#!/usr/bin/env bash
# Times the rmvbdemux GStreamer element against the stock RealMedia demuxer on the 100 MiB
# RV20 + AC-3 file scripts/bench.sh makes (made here the same way if it is not there):
# a full decode to fake sinks, and the demuxer alone into fake sinks (its share of the
# decode), in paired runs (ours, then the stock element, each round). Prints the median
# wall time and peak RSS of each. Usage: bench-gst.sh [ROUNDS] (default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
media=$build/media
rounds=${1:-5}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRMVB_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target rmvbdemux gstrmvbdemux >/dev/null
mkdir -p "$media"
file=$media/rv20-ac3-100m.rm
if [[ ! -s $file ]]; then
  echo "making $file ..." >&2
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=640x360:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" \
    -t 240 -c:v rv20 -b:v 8M -g 12 -c:a ac3 -b:a 192k -ac 2 -f rm "$file.tmp"
  mv "$file.tmp" "$file"
fi

export GST_PLUGIN_PATH=$build/lib/gstreamer-1.0
export GST_REGISTRY=$build/gst-bench-registry.bin
gst-inspect-1.0 rmvbdemux >/dev/null

# run DEMUXER MODE: prints "seconds peak_kib" of one gst-launch run.
run() {
  local demuxer=$1 mode=$2 tail
  if [[ $mode == decode ]]; then
    tail="d. ! queue ! decodebin ! fakesink sync=false  d. ! queue ! decodebin ! fakesink sync=false"
  else
    tail="d. ! queue ! fakesink sync=false  d. ! queue ! fakesink sync=false"
  fi
  /usr/bin/time -f "%e %M" -o "$build/gst-bench-time" \
    gst-launch-1.0 -q filesrc location="$file" ! "$demuxer" name=d $tail >/dev/null
  cat "$build/gst-bench-time"
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

printf '%-10s %-8s %10s %12s\n' demuxer mode seconds peak_MiB
for mode in decode demux; do
  declare -A secs=() rss=()
  for ((i = 0; i < rounds; ++i)); do
    for demuxer in rmvbdemux rmdemux; do
      read -r s m < <(run "$demuxer" "$mode")
      secs[$demuxer]+="$s "
      rss[$demuxer]+="$m "
    done
  done
  for demuxer in rmvbdemux rmdemux; do
    s=$(tr ' ' '\n' <<<"${secs[$demuxer]}" | grep . | median)
    m=$(tr ' ' '\n' <<<"${rss[$demuxer]}" | grep . | median)
    printf '%-10s %-8s %10s %12.1f\n' "$demuxer" "$mode" "$s" "$(echo "$m / 1024" | bc -l)"
  done
  unset secs rss
done
