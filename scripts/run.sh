#!/usr/bin/env bash
# Builds Pintrel Venly and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j"$(nproc)" --target pintrel-venly
exec ./build-release/src/main/pintrel-venly
