#!/usr/bin/env bash
# Installs what is missing, builds, and starts Vadrelle.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DVADRELLE_TESTS=OFF -DVADRELLE_BENCH=OFF >/dev/null
cmake --build build --target vadrelle vadrelle-crop
exec ./build/app/vadrelle
