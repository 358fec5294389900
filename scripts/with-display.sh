#!/usr/bin/env bash
# Runs a command on a private X display (Xvfb, 1920x1080, 24 bit) with a window manager
# (openbox), then ends both; exits with the command's status.
#   bash scripts/with-display.sh node --test tests/program/search.test.js
# The display is a number from 400 to 999 that no other X server holds: one with a lock
# file or a socket is passed over, and when another server takes the number first (Xvfb
# then ends at once) another one is tried. Ready means the server answers and the window
# manager has announced itself on the root window.
set -uo pipefail

xvfb_pid=
wm_pid=
stop() {
  [[ -n $wm_pid ]] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  wm_pid=
  xvfb_pid=
}
trap stop EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# Polls `check` every 0.1 s for up to `seconds`, while the process `pid` runs.
until_ready() {
  local pid=$1 seconds=$2 check=$3
  for ((i = 0; i < seconds * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || return 1
    eval "$check" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# Starts Xvfb on a free display and openbox on it; sets DISPLAY. Fails with a message.
start() {
  local n wm_log
  n=$((400 + RANDOM % 600))
  if [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]]; then return 1; fi
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  # Ours when it answers, still runs and holds the lock file.
  if ! until_ready "$xvfb_pid" 30 "xdpyinfo -display :$n" || ! kill -0 "$xvfb_pid" 2>/dev/null ||
     [[ "$(tr -d ' ' </tmp/.X$n-lock 2>/dev/null)" != "$xvfb_pid" ]]; then
    stop
    return 1
  fi
  export DISPLAY=":$n"
  wm_log=$(mktemp)
  openbox >"$wm_log" 2>&1 &
  wm_pid=$!
  if ! until_ready "$wm_pid" 30 "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"; then
    echo "with-display: the window manager did not start on :$n (X server $(kill -0 "$xvfb_pid" 2>/dev/null && echo running || echo gone)): $(cat "$wm_log")" >&2
    rm -f "$wm_log"
    stop
    return 1
  fi
  rm -f "$wm_log"
}

for ((attempt = 0; attempt < 40; attempt++)); do
  start && break
done
if [[ -z $wm_pid ]]; then
  echo "with-display: no X display could be started" >&2
  exit 1
fi

"$@"
exit $?
