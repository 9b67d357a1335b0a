#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# the unit and widget tests (offscreen), the end-to-end tests (under an Xvfb
# and a PulseAudio they start themselves), then the image library under the
# sanitizers with a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh --test
jobs=$(nproc)

cmake -S . -B build -G Ninja -DVADRELLE_TESTS=ON -DVADRELLE_BENCH=ON >/dev/null
cmake --build build -j"$jobs"

# Tests never touch the user's own settings or runtime folders.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen

(cd build && ctest --output-on-failure -j"$jobs")

if [[ -x scripts/sanitize.sh ]]; then
  bash scripts/sanitize.sh
fi
