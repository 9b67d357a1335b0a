#!/usr/bin/env bash
# The image library under AddressSanitizer and UndefinedBehaviorSanitizer:
# builds image_tests, vadrelle-crop with its tests and the fuzz targets with
# clang in build-san, runs the tests once, then each fuzz target for a
# bounded time on a scratch copy of its seed corpus (the repository is not
# modified). Each input is bounded (scripts/fuzz_common.sh): 3 s, 1 GB.
# Exits non-zero on any failure; inputs that crashed, hung or ran out of
# memory are kept in build-san/fuzz-artifacts/. Drop each new find into
# tests/image/crashers/, named after its case, with a row in
# tests/image/crashers_test.cpp, so that image_tests replays it from then on.
# Longer runs: scripts/fuzz_long.sh.
#
# FUZZ_SECONDS (default 15) sets the time given to each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/fuzz_common.sh
root=$PWD
build=$root/build-san
seconds=${FUZZ_SECONDS:-15}

echo "== sanitizer build in $build"
targets=(image_tests cli_tests vadrelle-crop)
for f in "${fuzz_targets[@]}"; do targets+=("fuzz_$f"); done
fuzz_build "$build" "${targets[@]}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "== image_tests under the sanitizers"
"$build/tests/image/image_tests" --gtest_brief=1 --gtest_output="json:$scratch/image_tests.json"
echo "== vadrelle-crop under the sanitizers"
"$build/tests/cli/cli_tests" --gtest_brief=1 --gtest_output="json:$scratch/cli_tests.json"
# A skipped test passes for GoogleTest; one that should have run fails here.
python3 scripts/check_test_run.py sanitizers "$scratch/image_tests.json" "$scratch/cli_tests.json"
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
failed=()
for f in "${fuzz_targets[@]}"; do
  corpus=$scratch/$f
  fuzz_seeds "$f" "$corpus"
  echo "== fuzz_$f for ${seconds}s"
  if ! (cd "$scratch" && "$build/fuzz/fuzz_$f" "$corpus" \
        -max_total_time="$seconds" "${fuzz_limits[@]}" \
        -artifact_prefix="$artifacts/$f-" -print_final_stats=1) >"$scratch/$f.log" 2>&1; then
    tail -n 60 "$scratch/$f.log"
    failed+=("fuzz_$f")
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$scratch/$f.log" | tr '\n' ' '
    echo
  fi
done

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]} (inputs kept in $artifacts; replay with build-san/fuzz/<target> <file>, then add each to tests/image/crashers/)" >&2
  exit 1
fi
echo "== sanitizers: all clean"
