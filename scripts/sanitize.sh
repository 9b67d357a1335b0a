#!/usr/bin/env bash
# The image library under AddressSanitizer and UndefinedBehaviorSanitizer:
# builds image_tests, vadrelle-crop with its tests and the fuzz targets with
# clang in build-san, runs the tests once, then each fuzz target for a
# bounded time on a scratch copy of its seed corpus (the repository is not
# modified). Exits non-zero on any failure; inputs that crashed are kept in
# build-san/fuzz-artifacts/. Drop each new find into tests/image/crashers/,
# named after its case, with a row in tests/image/crashers_test.cpp, so that
# image_tests replays it from then on.
#
# FUZZ_SECONDS (default 15) sets the time given to each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-san
seconds=${FUZZ_SECONDS:-15}
jobs=$(nproc)
formats=(bmp ico tga jpeg j2k png tiff decode)

san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
echo "== sanitizer build in $build"
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DVADRELLE_GUI=OFF -DVADRELLE_FUZZ=ON -DVADRELLE_BENCH=OFF -DVADRELLE_TESTS=ON >/dev/null
targets=(image_tests cli_tests vadrelle-crop)
for f in "${formats[@]}"; do targets+=("fuzz_$f"); done
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== image_tests under the sanitizers"
"$build/tests/image/image_tests" --gtest_brief=1
echo "== vadrelle-crop under the sanitizers"
"$build/tests/cli/cli_tests" --gtest_brief=1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
failed=()
for f in "${formats[@]}"; do
  corpus=$scratch/$f
  mkdir -p "$corpus"
  if [[ $f == decode ]]; then
    cp fuzz/corpus/*/* "$corpus/"
  else
    cp fuzz/corpus/"$f"/* "$corpus/"
  fi
  echo "== fuzz_$f for ${seconds}s"
  # -timeout: an input that takes this long is a hang, and a failure.
  if ! (cd "$scratch" && "$build/fuzz/fuzz_$f" "$corpus" \
        -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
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
