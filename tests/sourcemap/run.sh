#!/usr/bin/env bash
# Installs the test's pinned dependencies (once) and runs it against the
# brevex binary given as the first argument.
set -euo pipefail
binary=$(realpath "$1")
cd "$(dirname "$0")"
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund --silent >/dev/null
fi
BREVEX_BINARY="$binary" exec node --test sourcemap.test.mjs
