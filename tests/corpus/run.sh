#!/usr/bin/env bash
# Runs brevex over the pinned corpus of real JavaScript and checks every
# output (see README.md).  Needs node and npm; the first run fetches the
# packages from the npm registry into the cache, later runs reuse it.
#
#   tests/corpus/run.sh [BREVEX [CHECK OPTIONS]]
#                                     BREVEX defaults to build/release/brevex
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
brevex="${1:-$root/build/release/brevex}"
case "$brevex" in /*) ;; *) brevex="$PWD/$brevex" ;; esac
if [ ! -x "$brevex" ]; then
  echo "no brevex at $brevex: build it first or give its path" >&2
  exit 2
fi
cd "$here"
npm ci --no-audit --no-fund --loglevel=error
node selftest.mjs
node fetch.mjs
node check.mjs "$brevex" "${@:2}"
