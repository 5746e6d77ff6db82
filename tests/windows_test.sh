#!/usr/bin/env bash
# Cross-builds brevex.exe for 64-bit Windows and runs the end-to-end tests
# against it under Wine: the Linux-built test binary, with the same fixtures
# and the same expected bytes as for the Linux build. Run it after ./check,
# which builds those tests in build/ci. Needs g++-mingw-w64-x86-64-posix and
# wine64 (Debian). BREVEX_CI_BUILD and BREVEX_WINDOWS_BUILD name other build
# folders for the tests and for brevex.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
ci_build=${BREVEX_CI_BUILD:-build/ci}
win_build=$(realpath -m "${BREVEX_WINDOWS_BUILD:-build/windows-x64}")

if [ ! -x "$ci_build/tests/brevex_e2e_tests" ]; then
  echo "windows_test: $ci_build has no end-to-end tests; run ./check first" >&2
  exit 1
fi

cmake --preset windows-x64 -B "$win_build" >/dev/null
cmake --build "$win_build" -j2
exe="$win_build/brevex.exe"

# Linked statically: the only DLLs it may load are Windows' own.
for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | user32.dll | advapi32.dll | shell32.dll | api-ms-win-*) ;;
    *)
      echo "windows_test: brevex.exe needs $dll, which Windows does not ship" >&2
      exit 1
      ;;
  esac
done

# Debian's wine64 package keeps its loader out of PATH.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver="$(dirname "$(readlink -f "$wine")")/wineserver"

# A Wine setup of its own in the build folder. Wine's messages are turned off
# (the tests check that the tool writes nothing to stderr), and so are the
# offers to install .NET and HTML support. Wine converts arguments and file
# names between UTF-16 and the locale's character set, so that must be UTF-8.
export WINEPREFIX="$win_build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
trap '"$wineserver" -k 2>/dev/null || true; "$wineserver" -w' EXIT

# Create or update the Wine setup now: the first run of Wine says so on
# stderr, which must not land in a test.
log="$win_build/wineboot.log"
if ! "$wine" wineboot -u >"$log" 2>&1; then
  cat "$log" >&2
  echo "windows_test: could not set up Wine in $WINEPREFIX" >&2
  exit 1
fi

# One Wine server and its system processes for all the runs, started here and
# stopped on exit, so that no test pays for or sees Wine starting up. A first
# run of the tool checks that Wine adds nothing to its output.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w
"$wineserver" -p
first="$win_build/first-run.log"
"$wine" "$exe" >"$first" 2>&1 || true
if [ "$(sed -n 4p "$first")" != "Usage: brevex myfile.js outfile.js" ] || [ "$(wc -l <"$first")" != 5 ]; then
  cat "$first" >&2
  echo "windows_test: brevex.exe under Wine printed the above, not its help" >&2
  exit 1
fi

export BREVEX_TEST_BINARY="$exe"
export BREVEX_TEST_RUNNER="$wine"
ctest --test-dir "$ci_build" --label-regex '^e2e$' --output-on-failure
