#!/usr/bin/env bash
# Installs every Debian package listed under packaging/deps/ (one name a line, # for
# comments) and the npm test peers of any component that has them.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

mapfile -t pkgs < <(cat packaging/deps/*.txt | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" = "--test-peers" ]; then
  # Node.js runs the npm test peers; machines that already carry a newer one keep it.
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq nodejs npm
  fi
  # npm test peers: every package.json under a component's tests/ folder.
  while IFS= read -r pj; do
    d=$(dirname "$pj")
    echo "setup: npm test peers in $d"
    if [ -f "$d/package-lock.json" ]; then
      (cd "$d" && npm ci --no-audit --no-fund --loglevel=error)
    else
      (cd "$d" && npm install --no-audit --no-fund --loglevel=error)
    fi
  done < <(find . -path ./build -prune -o -path '*/node_modules' -prune -o -path '*/tests/*' -name package.json -print)
fi
