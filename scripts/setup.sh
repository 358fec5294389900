#!/usr/bin/env bash
# Installs what building (and, with --test, testing) needs on Debian 12, then the
# page tool chain from package-lock.json. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

# The two font packages hold the faces that the page build cuts its signs from.
pkgs=(g++ cmake make pkg-config ca-certificates libwebkit2gtk-4.1-dev libcurl4-openssl-dev
      nlohmann-json3-dev libbrotli-dev libgdk-pixbuf-2.0-dev libsqlite3-dev libepoxy-dev fonts-dejavu-core fonts-droid-fallback)
if [[ "${1:-}" == "--test" ]]; then
  pkgs+=(libgtest-dev xvfb xauth openbox xdotool x11-utils imagemagick poppler-utils chromium
         openssl python3 curl sqlite3 dbus-daemon)
fi
command -v npm >/dev/null 2>&1 || pkgs+=(nodejs npm)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page tool chain, exactly as locked.
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ "$(cat node_modules/.lock-sum 2>/dev/null)" != "$lock_sum" ]]; then
  npm ci --no-audit --no-fund
  echo "$lock_sum" > node_modules/.lock-sum
fi
