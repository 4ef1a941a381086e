#!/usr/bin/env bash
# Bytes each rmdemux command reads from its input, as a multiple of the file's size,
# counted with strace over every read and pread of the file (the plug-in's reads through
# HostIo and the tool's own). Deterministic: the same file gives the same figures.
#   scripts/read-cost.sh RMDEMUX FILE...
set -euo pipefail
rmdemux=$1
shift
command -v strace >/dev/null || { echo "read-cost: strace is not installed" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%-40s %8s %8s %8s %8s %8s\n' file info packets check extract remux
for file in "$@"; do
  path=$(realpath "$file")
  size=$(stat -c %s "$path")
  row=$(printf '%-40s' "$(basename "$file")")
  for cmd in info packets check extract remux; do
    case $cmd in
      info | packets | check) args=("$cmd" "$path") ;;
      extract) args=(extract "$path" --stream 1 -o "$out/x.ac3") ;;
      remux) args=(remux "$path" -o "$out/x.mkv") ;;
    esac
    strace -f -y -s 0 -e trace=read,pread64 -o "$out/trace" "$rmdemux" "${args[@]}" >/dev/null 2>&1 || true
    bytes=$(awk -v p="<$path>" 'index($0, p) { n = $NF; if (n ~ /^[0-9]+$/) s += n } END { print s + 0 }' "$out/trace")
    row+=$(awk -v b="$bytes" -v s="$size" 'BEGIN { printf " %8.3f", b / s }')
  done
  echo "$row"
done
