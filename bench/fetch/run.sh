#!/bin/sh
# Builds the fetch benchmark and runs it: ./bench/fetch/run.sh [RUNS]
# Prints per-run figures and the medians for fetch_blocking and curl.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${PV_BENCH_BUILD:-$here/../../build-bench-fetch}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
exec "$build/fetch_bench" "$build/fetch_bench_client" "${1:-7}"
