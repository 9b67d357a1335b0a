# Shared by scripts/sanitize.sh and scripts/fuzz_long.sh (sourced, not run):
# the sanitizer build, the fuzz targets, their seeds and the bounds on each
# input.

# Every libFuzzer target, named after what it reads.
fuzz_targets=(bmp ico tga jpeg j2k png tiff decode crop metadata jobs lossless webp jxl heif)

# Bounds on one input: a load that takes 3 s or touches over 1 GB is a hang
# or a bomb, and fails the run. Memory asked for but never written costs
# nothing (a picture whose data stops early stays zero-filled and untouched),
# so one allocation may be as large as the largest picture the library
# accepts (4 GiB) and a little more; beyond that it fails too.
fuzz_limits=(-timeout=3 -rss_limit_mb=1024 -malloc_limit_mb=4352)

# Configures the ASan + UBSan clang build in $1 and builds the given targets.
fuzz_build() {
  local build=$1
  shift
  local san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DVADRELLE_GUI=OFF -DVADRELLE_FUZZ=ON -DVADRELLE_BENCH=OFF -DVADRELLE_TESTS=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target "$@"
}

# Copies the seeds of fuzz target $1 into folder $2: its own corpus, or for
# the whole decoder table every picture seed.
fuzz_seeds() {
  local target=$1 dest=$2
  mkdir -p "$dest"
  if [[ $target == decode ]]; then
    for d in fuzz/corpus/*/; do
      [[ $(basename "$d") == metadata ]] || cp "$d"* "$dest/"
    done
  else
    cp fuzz/corpus/"$target"/* "$dest/"
  fi
}

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export LSAN_OPTIONS=suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
