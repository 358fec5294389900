#!/usr/bin/env bash
# Builds Pintrel Venly with its tests and runs all of them: host tests and the
# real program under Xvfb (CTest), page module tests and Chromium end-to-end
# tests (node --test), after the page's linter.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test || exit 1

cmake -S . -B build -DPV_TESTS=ON -DPV_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build build -j"$(nproc)" || exit 1

# A private X display with a window manager for the window tests.
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $wm_pid $xvfb_pid 2>/dev/null' EXIT
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 0.5

status=0
echo "== page linter (eslint)"
node_modules/.bin/eslint web/src web/build.mjs src/main/addon.js && echo "page linter: no findings" || status=1
echo "== host tests and the program under Xvfb (ctest)"
ctest --test-dir build --output-on-failure -j1 || status=1
echo "== page module tests (node --test)"
node --test tests/page/ || status=1
echo "== page end-to-end tests in Chromium (node --test)"
node --test --test-concurrency=1 tests/e2e/ || status=1
exit $status
