#!/usr/bin/env bash
# Builds the release packages and checks them the way a user gets them: the
# Debian package's metadata and files, the package installed with dpkg into a
# throwaway root, the installed tool run on the bundled example, the manual
# page rendered without a warning, and the .tar.gz's files and tool.
# Needs cmake, g++, dpkg-dev, groff-base and man-db (.ci/run installs them).
set -euo pipefail
# Pipes below read their input to its end (no head, no grep -q), so that an
# early exit cannot end the writer with SIGPIPE and fail the pipeline.
cd "$(dirname "$0")/.."
source=$PWD
build=$source/build/release

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
ok() { echo "ok: $*"; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --workflow --preset release
(cd "$build" && cpack -G DEB && cpack -G TGZ)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in the build's cache"
deb=$build/brevex_${version}_$(dpkg --print-architecture).deb
tgz=$build/brevex-${version}-Linux.tar.gz
[ -f "$deb" ] || fail "no Debian package $deb"
[ -f "$tgz" ] || fail "no archive $tgz"

# The files a package must hold, and nothing else (no tests, no library).
expected_files=$'bin/brevex\nshare/doc/brevex/LICENSE\nshare/doc/brevex/README.md\nshare/man/man1/brevex.1.gz'

# --- Debian package metadata
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = brevex ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version $(field Version), project $version"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^the\ brevex\ authors\ \<[a-z.-]+@([a-z0-9-]+\.)*example\.org\>$ ]] ||
  fail "Maintainer: $(field Maintainer)"
# Nothing for a statically linked tool, else only the C library.
[[ "$(field Depends)" =~ ^(libc6(\ \(\>=\ [0-9.]+\))?)?$ ]] || fail "Depends: $(field Depends)"
summary=$(field Description | sed -n 1p)
[ -n "$summary" ] && [ ${#summary} -le 80 ] || fail "Description: '$summary'"
ok "Debian package metadata (version $version, depends on '$(field Depends)')"

files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\.\/usr\//, "", $6); print $6 }' | sort)
[ "$files" = "$expected_files" ] || fail "Debian package files:"$'\n'"$files"
ok "Debian package files"

# --- Install it with dpkg into a root of its own, with an empty package
# database: the C library it depends on is the machine's, not the root's.
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --path-include='*' --log=/dev/null --install "$deb"
dpkg --root="$root" --status brevex | grep -x 'Status: install ok installed' >/dev/null ||
  fail "dpkg did not install the package"
ok "installed with dpkg into $root"

# --- The installed tool: needs only the C library, and shrinks the example.
tool=$root/usr/bin/brevex
extra_libs=$(ldd "$tool" 2>&1 | grep -Ev 'linux-vdso|ld-linux|/libc\.so|/libm\.so|not a dynamic executable|statically linked' || true)
[ -z "$extra_libs" ] || fail "the tool needs more than the C library:"$'\n'"$extra_libs"
ok "the installed tool links only the C library"

run=$scratch/run
mkdir "$run"
cp examples/canvas.js "$run/"
status=0
(cd "$run" && "$tool" canvas.js out.js >console.txt 2>errors.txt) || status=$?
[ "$status" -eq 0 ] || fail "exit status $status on the example"
[ ! -s "$run/errors.txt" ] || fail "the tool wrote to standard error"
[[ "$(sed -n 1p "$run/console.txt")" == "brevex $version "* ]] || fail "the banner does not show $version"
[ "$(tail -n 1 "$run/console.txt")" = "No problems found!" ] || fail "report: $(cat "$run/console.txt")"
cmp "$run/out.js" tests/fixtures/canvas.expected.js || fail "the example's target differs"
ok "the installed tool shrinks examples/canvas.js as expected"

# --- The manual page: stamped with the version, and no warning from groff or
# man when rendered (in a locale every Debian machine has, so that man has no
# locale to complain about).
page=$root/usr/share/man/man1/brevex.1.gz
zcat "$page" | grep "^\.TH BREVEX 1 .* \"brevex $version\"" >/dev/null || fail "the manual page's title line lacks $version"
for source_page in doc/brevex.1 "$page"; do
  warnings=$(zcat -f "$source_page" | LC_ALL=C.UTF-8 groff -ww -man -Tutf8 -z 2>&1)
  [ -z "$warnings" ] || fail "groff warns on $source_page:"$'\n'"$warnings"
done
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$scratch/man.txt" 2>"$scratch/man-errors.txt" ||
  fail "man could not render the page"
[ ! -s "$scratch/man-errors.txt" ] || fail "man warns: $(cat "$scratch/man-errors.txt")"
grep -q '^EXIT STATUS' "$scratch/man.txt" || fail "the rendered page has no EXIT STATUS section"
ok "the manual page renders without warnings"

# --- The .tar.gz: the same files under one folder, and a tool that runs.
files=$(tar -tzf "$tgz" | grep -v '/$' | sed "s|^brevex-$version-Linux/||" | sort)
[ "$files" = "$expected_files" ] || fail ".tar.gz files:"$'\n'"$files"
tar -xzf "$tgz" -C "$scratch"
"$scratch/brevex-$version-Linux/bin/brevex" >"$scratch/help.txt" || fail "the archive's tool failed"
grep -q "^Usage: brevex " "$scratch/help.txt" || fail "the archive's tool printed no help"
ok ".tar.gz files and tool"

echo "package test: all checks passed"
