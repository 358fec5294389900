#!/usr/bin/env bash
# Builds and runs the settings benchmark.
#   bench/settings/run.sh [FOLDER] [ROUNDS]
# FOLDER: where the store is made (default: a new folder in ~/.local/share, the disk
# the program keeps its settings on); ROUNDS: repetitions (default 50).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build="$here/build"
cmake -S "$here" -B "$build" >/dev/null
cmake --build "$build" -j3 >/dev/null
dir=${1:-}
if [[ -z "$dir" ]]; then
  mkdir -p "${XDG_DATA_HOME:-$HOME/.local/share}"
  dir=$(mktemp -d "${XDG_DATA_HOME:-$HOME/.local/share}/pv-settings-bench-XXXXXX")
  trap 'rm -rf "$dir"' EXIT
fi
"$build/settings_bench" "$dir" "${2:-50}"
