#!/bin/sh
# Builds the fetch benchmark and runs it: ./bench/fetch/run.sh [RUNS] [CODER_RUNS]
# Prints per-run figures and the medians for fetch_blocking and curl, then
# the body coder alone against GLib's streaming base64.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${PV_BENCH_BUILD:-$here/../../build-bench-fetch}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
"$build/fetch_bench" "$build/fetch_bench_client" "${1:-7}"
echo
exec "$build/fetch_base64_bench" "${2:-15}"
