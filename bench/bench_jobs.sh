#!/bin/bash
# Batch throughput of vadrelle-crop: 200 crops of ten 24 MP photos as one job
# file against the same 200 crops as separate processes, one after the other
# as a shell loop would run them. The two are alternated, each round writes
# fresh files, and the outputs of both must be byte for byte the same.
#
#   bench/bench_jobs.sh [--quick] [--rounds N] [--crop PATH] [-j N]
#
# --quick: two 6 MP photos, 20 crops, one round (a check that it all works).
# The photos are made once with ImageMagick and kept in $BENCH_CACHE
# (default /tmp/vadrelle-bench-jobs). Goal: job file / processes <= 0.5.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
crop=$here/build/cli/vadrelle-crop
photos=10 per=20 width=6000 height=4000 rounds=3 workers=2
while [ $# -gt 0 ]; do
  case $1 in
    --quick) photos=2 per=10 width=3000 height=2000 rounds=1 ;;
    --rounds) rounds=$2; shift ;;
    --crop) crop=$2; shift ;;
    -j) workers=$2; shift ;;
    *) echo "usage: $0 [--quick] [--rounds N] [--crop PATH] [-j N]" >&2; exit 2 ;;
  esac
  shift
done
[ -x "$crop" ] || { echo "no $crop: build the vadrelle-crop target first" >&2; exit 2; }

cache=${BENCH_CACHE:-/tmp/vadrelle-bench-jobs}/${width}x${height}
mkdir -p "$cache"
for ((i = 0; i < photos; i++)); do
  f=$cache/photo$i.jpg
  [ -s "$f" ] && continue
  echo "making $f" >&2
  # Smooth shapes with grain, as a photo has: neither trivial to code nor noise.
  /usr/bin/convert -seed $((i + 1)) -size $((width / 10))x$((height / 10)) plasma:fractal \
    -resize "${width}x${height}!" -attenuate 0.3 +noise Gaussian -quality 92 "jpg:$f.part"
  mv "$f.part" "$f"
done

work=$(mktemp -d /tmp/vadrelle-bench-jobs-run.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Consecutive crops of each photo, of sizes from 300 to about 2000 pixels,
# every fifth one a PNG.
jobs=$work/jobs.txt
: > "$jobs"
n=0
for ((i = 0; i < photos; i++)); do
  for ((k = 0; k < per; k++)); do
    w=$((300 + (n * 137) % 1700)) h=$((300 + (n * 89) % 1200))
    x=$(((n * 263) % (width - w))) y=$(((n * 151) % (height - h)))
    ext=jpg
    [ $((n % 5)) -eq 4 ] && ext=png
    printf '%s %d %d %d %d OUT/crop%03d.%s\n' "$cache/photo$i.jpg" $x $y $w $h $n $ext >> "$jobs"
    n=$((n + 1))
  done
done

now() { date +%s.%N; }
run_processes() {
  local dir=$1
  while read -r input x y w h output; do
    "$crop" "$input" "$x" "$y" "$w" "$h" "$dir/${output#OUT/}" > /dev/null
  done < "$jobs"
}
run_jobfile() {
  local dir=$1
  sed "s|OUT/|$dir/|" "$jobs" | "$crop" -j "$workers" --jobs - > /dev/null
}

best_proc="" best_job=""
for ((r = 1; r <= rounds; r++)); do
  for mode in proc job; do
    dir=$work/$mode
    rm -rf "$dir"
    mkdir -p "$dir"
    start=$(now)
    if [ $mode = proc ]; then run_processes "$dir"; else run_jobfile "$dir"; fi
    t=$(echo "$(now) - $start" | bc)
    echo "round $r: $mode $t s" >&2
    if [ $mode = proc ]; then
      [ -z "$best_proc" ] || [ "$(echo "$t < $best_proc" | bc)" = 1 ] && best_proc=$t
    else
      [ -z "$best_job" ] || [ "$(echo "$t < $best_job" | bc)" = 1 ] && best_job=$t
    fi
  done
  if ! diff -r -q "$work/proc" "$work/job" > /dev/null; then
    echo "FAIL: the job file's outputs differ from the separate processes'" >&2
    diff -r -q "$work/proc" "$work/job" >&2 || true
    exit 1
  fi
done

count=$(ls "$work/job" | wc -l)
[ "$count" -eq "$n" ] || { echo "FAIL: $count files written of $n" >&2; exit 1; }
ratio=$(echo "scale=3; $best_job / $best_proc" | bc)
printf '%d crops of %d photos %dx%d, -j %d, best of %d: processes %.2f s, job file %.2f s, ratio %s (goal <= 0.5)\n' \
  "$n" "$photos" "$width" "$height" "$workers" "$rounds" "$best_proc" "$best_job" "$ratio"
echo "identical outputs: yes"
