#!/usr/bin/env bash
# Longer fuzzing by hand: every fuzz target (or those named) for
# FUZZ_SECONDS each (default 600), one core each, as many at once as there
# are cores (FUZZ_JOBS). Same per-input bounds as the CI runs (3 s, 1 GB).
# A target keeps going after a find; its corpus grows in
# build-san/fuzz-corpus/<target>/ from one run to the next, seeded from
# fuzz/corpus/. Every find (crash-*, timeout-*, oom-*, slow-unit-*, leak-*)
# is copied into tests/image/crashers/ as <target>-<find>; rename it after
# its case and give it a row in tests/image/crashers_test.cpp (image_tests
# fails until each file there has one).
#
#   FUZZ_SECONDS=3600 scripts/fuzz_long.sh [jpeg tiff ...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/fuzz_common.sh
root=$PWD
build=$root/build-san
seconds=${FUZZ_SECONDS:-600}
jobs=${FUZZ_JOBS:-$(nproc)}
if (($#)); then targets=("$@"); else targets=("${fuzz_targets[@]}"); fi

built=()
for t in "${targets[@]}"; do built+=("fuzz_$t"); done
fuzz_build "$build" "${built[@]}"

out=$build/fuzz-long
start_target() {
  local t=$1 corpus=$build/fuzz-corpus/$1
  rm -rf "${out:?}/$t" && mkdir -p "$out/$t"
  fuzz_seeds "$t" "$corpus"
  echo "== fuzz_$t for ${seconds}s (log: $out/$t.log)"
  # One forked worker: one core. Finds are written and the run goes on.
  (cd "$out/$t" && "$build/fuzz/fuzz_$t" "$corpus" -fork=1 -ignore_crashes=1 \
     -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds" "${fuzz_limits[@]}" \
     -report_slow_units=2 -artifact_prefix="$out/$t/" -print_final_stats=1) >"$out/$t.log" 2>&1 &
}

running=0
for t in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  start_target "$t"
  running=$((running + 1))
done
wait || true

finds=0
for t in "${targets[@]}"; do
  for f in "$out/$t"/{crash,timeout,oom,slow-unit,leak}-*; do
    [[ -e $f ]] || continue
    dest=tests/image/crashers/$t-$(basename "$f")
    cp "$f" "$dest"
    echo "find: $dest"
    finds=$((finds + 1))
  done
done
if ((finds)); then
  echo "$finds find(s) copied into tests/image/crashers/: rename each after its case, replay it with" \
       "build-san/fuzz/fuzz_<target> FILE, and add a row to tests/image/crashers_test.cpp." >&2
  exit 1
fi
echo "== ${#targets[@]} target(s), ${seconds}s each: nothing found"
