#!/usr/bin/env bash
# Builds the release binaries this machine can build and writes the npm
# tarballs into DIR: brevex (the launcher and the JavaScript API),
# @brevex/linux-x64 and, when MinGW-w64 is installed, @brevex/win32-x64.
# Every package takes the version of the CMake project. Nothing is published.
#   npm/pack.sh dist && npm install ./dist/*.tgz
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: npm/pack.sh DIR" >&2
  exit 2
fi
mkdir -p "$1"
out=$(realpath "$1")
npm_dir=$(cd "$(dirname "$0")" && pwd)
cd "$npm_dir/.."

version=$(sed -n 's/^project(brevex VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
  echo "pack.sh: no version in the project() line of CMakeLists.txt" >&2
  exit 1
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# The build's own lines only matter when it fails.
quietly() {
  if ! "$@" >"$stage/log" 2>&1; then
    cat "$stage/log" >&2
    echo "pack.sh: failed: $*" >&2
    exit 1
  fi
}

# Copies a package folder to the stage with the version set in its
# package.json, and in its dependencies on the platform packages, so that the
# main package always asks for binaries of its own version.
stage_package() {
  cp -R "$npm_dir/$1" "$stage/$1"
  cp LICENSE "$stage/$1/"
  node - "$stage/$1/package.json" "$version" <<'JS'
const fs = require('node:fs');
const [file, version] = process.argv.slice(2);
const { name, ...rest } = JSON.parse(fs.readFileSync(file, 'utf8'));
const pkg = { name, version, ...rest };
for (const dep of Object.keys(pkg.optionalDependencies || {})) pkg.optionalDependencies[dep] = version;
fs.writeFileSync(file, JSON.stringify(pkg, null, 2) + '\n');
JS
}

# Stripped as `cmake --install --strip` does: the symbols are most of a
# static binary's size and a user never needs them.
add_binary() {
  local strip=$1 from=$2 to=$3
  mkdir -p "$(dirname "$to")"
  if command -v "$strip" >/dev/null; then
    "$strip" -o "$to" "$from"
  else
    cp "$from" "$to"
  fi
  chmod 755 "$to"
}

pack() {
  (cd "$stage/$1" && npm pack --ignore-scripts --silent --pack-destination "$out" >/dev/null)
  echo "$out/$2-$version.tgz"
}

stage_package brevex
pack brevex brevex

if [ "$(uname -s)-$(uname -m)" = Linux-x86_64 ]; then
  quietly cmake --workflow --preset release
  stage_package linux-x64
  add_binary strip build/release/brevex "$stage/linux-x64/bin/brevex"
  pack linux-x64 brevex-linux-x64
else
  echo "pack.sh: not on Linux x86-64: no @brevex/linux-x64" >&2
fi

if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  quietly cmake --workflow --preset windows-x64
  stage_package win32-x64
  add_binary x86_64-w64-mingw32-strip build/windows-x64/brevex.exe "$stage/win32-x64/bin/brevex.exe"
  pack win32-x64 brevex-win32-x64
else
  echo "pack.sh: no x86_64-w64-mingw32-g++-posix: no @brevex/win32-x64" >&2
fi
