#!/usr/bin/env bash
# Builds Pintrel Venly with its tests and runs all of them. Groups that share nothing run
# side by side, each writing to a file of its own:
#   lint      the linter over the page, its build script, the add-on, tests/ and bench/
#   host      host tests (ctest)
#   page      page module tests (node --test tests/page/)
#   e2e       Chromium end-to-end tests (tests/e2e/*.test.js, a few files at a time)
#   program   each tests/program/*.test.js on a private X display with its own window
#             manager (scripts/with-display.sh), a few at a time
# Test files whose first lines hold the line "// Runs alone: <why>" (screen pixels, the
# heap at rest, timed printing) run afterwards, one at a time, on a quiet machine.
# At the end every group's output is printed in this order, then a summary; the exit
# status is non-zero when any group failed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test || exit 1

cmake -S . -B build -DPV_TESTS=ON -DPV_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1

export PV_TEST_PROGRAM=$PWD/build/src/main/pintrel-venly-test
export PV_PROGRAM=$PWD/build/src/main/pintrel-venly
# How many Chromium files and how many program test files run at once: chosen so that a
# machine of eight cores with other work on four of them still runs every test in time.
E2E_AT_ONCE=${PV_TEST_E2E_AT_ONCE:-4}
PROGRAMS_AT_ONCE=${PV_TEST_PROGRAMS_AT_ONCE:-3}

out=$(mktemp -d "${TMPDIR:-/tmp}/pv-test.XXXXXX")
# On an interrupt, every group ends with all it started (each runs in a process group of
# its own, under `timeout`).
stop_groups() {
  local f
  for f in "$out"/*.pid; do [[ -e $f ]] && kill -TERM -- "-$(cat "$f")" 2>/dev/null; done
}
trap 'stop_groups; exit 130' INT
trap 'stop_groups; exit 143' TERM
trap 'rm -rf "$out"' EXIT

# Runs a group: its output to $out/NAME.log, its status to $out/NAME.rc, its seconds to
# $out/NAME.time. A group that has not ended after 30 minutes is ended, with all it started.
group() {
  local name=$1 start=$SECONDS pid
  shift
  timeout -k 10 1800 "$@" >"$out/$name.log" 2>&1 &
  pid=$!
  echo "$pid" >"$out/$name.pid"
  wait "$pid"
  echo $? >"$out/$name.rc"
  rm -f "$out/$name.pid"
  echo $((SECONDS - start)) >"$out/$name.time"
}

alone() { head -n 30 "$1" | grep -q '^// Runs alone:'; }
# A group's name for a test file: e2e-screen, program-search.
name_of() { local f=${1#tests/}; f=${f%.test.js}; echo "${f//\//-}"; }
# How long each test file took in the last run on this machine (a cache outside the
# clone): the longest start first, so that the last to start are short. Files not timed
# yet start before all others, the largest first.
times_file=${XDG_CACHE_HOME:-$HOME/.cache}/pintrel-venly/test-times
longest_first() {
  local f
  for f in "$@"; do
    local t
    t=$(awk -v n="$(name_of "$f")" '$1 == n { print $2 }' "$times_file" 2>/dev/null)
    echo "${t:-$((100000 + $(wc -l <"$f")))} $f"
  done | sort -rn | awk '{print $2}'
}
mapfile -t e2e_files < <(for f in $(longest_first tests/e2e/*.test.js); do alone "$f" || echo "$f"; done)
mapfile -t program_files < <(for f in $(longest_first tests/program/*.test.js); do alone "$f" || echo "$f"; done)
mapfile -t alone_files < <(for f in tests/e2e/*.test.js tests/program/*.test.js; do alone "$f" && echo "$f"; done)

# The program's test files, at most PROGRAMS_AT_ONCE at a time, each on its own display.
programs() {
  local f running=0
  for f in "${program_files[@]}"; do
    if ((running >= PROGRAMS_AT_ONCE)); then wait -n; ((running--)); fi
    group "$(name_of "$f")" bash scripts/with-display.sh node --test --test-concurrency=1 "$f" &
    ((running++))
  done
  wait
}

start=$SECONDS
# The linter, the page tests and the Chromium tests need no build: they start at once, a
# little behind the build and the program's tests in the processor's queue (they wait for
# events, not for times, and have the most time to spare).
echo "== running: lint, page, e2e (${#e2e_files[@]} files, $E2E_AT_ONCE at once) while the program builds"
group lint nice -n 5 bash -c 'node_modules/.bin/eslint web/src web/build.mjs src/main/addon.js tests bench && echo "lint: no findings"' &
group page nice -n 5 node --test tests/page/ &
group e2e nice -n 5 node --test --test-concurrency="$E2E_AT_ONCE" "${e2e_files[@]}" &
# The program first: its tests start while the host tests build.
group build cmake --build build -j"$(nproc)" --target pintrel-venly pintrel-venly-test
if [[ $(cat "$out/build.rc") == 0 ]]; then
  echo "== program built in $(cat "$out/build.time") s; running: program (${#program_files[@]} files, $PROGRAMS_AT_ONCE at once), host"
  programs &
  group build-host cmake --build build -j"$(nproc)"
  if [[ $(cat "$out/build-host.rc") == 0 ]]; then group host ctest --test-dir build --output-on-failure -j3; fi
else
  echo "== the build failed; host and program tests are left out"
  program_files=()
  mapfile -t alone_files < <(for f in "${alone_files[@]}"; do [[ $f == tests/program/* ]] || echo "$f"; done)
fi
wait
parallel_time=$((SECONDS - start))

if ((${#alone_files[@]})); then
  echo "== running alone: ${alone_files[*]}"
  for f in "${alone_files[@]}"; do
    case $f in
      tests/program/*) group "$(name_of "$f")" bash scripts/with-display.sh node --test --test-concurrency=1 "$f" ;;
      *) group "$(name_of "$f")" node --test --test-concurrency=1 "$f" ;;
    esac
  done
fi

# Every group's output in a fixed order, then one line each.
order=(build build-host lint host page e2e)
for f in $(printf '%s\n' "${program_files[@]}" | sort) "${alone_files[@]}"; do order+=("$(name_of "$f")"); done
status=0
for g in "${order[@]}"; do
  [[ -e $out/$g.log ]] || continue
  echo
  echo "======== $g"
  # A build's output only when it failed.
  if [[ $g == build* && $(cat "$out/$g.rc") == 0 ]]; then tail -n 1 "$out/$g.log"; else cat "$out/$g.log"; fi
done
echo
echo "======== summary (side by side: ${parallel_time} s, in all: $((SECONDS - start)) s)"
for g in "${order[@]}"; do
  [[ -e $out/$g.log || $g == host ]] || continue
  rc=$(cat "$out/$g.rc" 2>/dev/null || echo '?')
  [[ $rc == 0 ]] || status=1
  # The runner's own closing numbers: node's "# pass 3", ctest's "100% tests passed, …".
  counts=$(grep -E '^# (tests|pass|fail|cancelled|skipped|todo) [0-9]+$' "$out/$g.log" 2>/dev/null | sed 's/^# //' | paste -sd ' ' -)
  [[ -z $counts ]] && counts=$(grep -E 'tests passed, [0-9]+ tests failed|^lint: no findings' "$out/$g.log" 2>/dev/null | tail -n 1)
  printf '%-28s %-6s %4s s  %s\n' "$g" "$([[ $rc == 0 ]] && echo ok || echo FAILED)" "$(cat "$out/$g.time" 2>/dev/null)" "$counts"
done
# All groups' tests together, in the plain form any reader of test output knows.
passed=0 failed=0
for g in "${order[@]}"; do
  [[ -e $out/$g.log ]] || continue
  p=$(grep -E '^# pass [0-9]+$' "$out/$g.log" | awk '{ s += $3 } END { print s + 0 }')
  f=$(grep -E '^# fail [0-9]+$' "$out/$g.log" | awk '{ s += $3 } END { print s + 0 }')
  read -r cp cf < <(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$out/$g.log" | tail -n 1 |
    sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2 \1/' | awk '{ print $1 - $2, $2 }')
  passed=$((passed + p + ${cp:-0})); failed=$((failed + f + ${cf:-0}))
  unset cp cf
done
((status == 0 || failed > 0)) || failed=1
echo "all: $passed passed, $failed failed"
# This run's times of the test files, for the order of the next run.
mkdir -p "$(dirname "$times_file")" &&
  for f in "${program_files[@]}" "${alone_files[@]}"; do
    g=$(name_of "$f")
    [[ -e $out/$g.time ]] && echo "$g $(cat "$out/$g.time")"
  done >"$times_file.new" && mv "$times_file.new" "$times_file"
exit $status
