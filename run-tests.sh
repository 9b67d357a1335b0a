#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# the unit and widget tests (offscreen), the end-to-end tests (under an Xvfb
# and a PulseAudio they start themselves), then the image library under the
# sanitizers with a short run of each fuzz target. A test that should have
# run but was skipped, or never registered, fails the run
# (tests/required_tests.txt).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh --test
jobs=$(nproc)

# A compiler warning fails this build, and so CI.
cmake -S . -B build -G Ninja -DVADRELLE_TESTS=ON -DVADRELLE_BENCH=ON -DVADRELLE_WERROR=ON >/dev/null
cmake --build build -j"$jobs"

# Tests never touch the user's own settings or runtime folders.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen

(cd build && ctest --output-on-failure -j"$jobs" --output-junit "$scratch/ctest.xml")
# A skipped test passes for ctest; one that should have run fails here.
python3 scripts/check_test_run.py ctest build "$scratch/ctest.xml"

bash scripts/sanitize.sh
