#!/usr/bin/env bash
# Measures brevex against a plain file copy and against other minifiers, and
# prints one Markdown table of the targets and one of throughput.
#
#   bench/run.sh            # RUNS=9 paired runs per timed row
#   RUNS=15 bench/run.sh
#
# Needs: cmake and a C++20 compiler, node and npm, valgrind, /usr/bin/time
# (Debian: apt-get install cmake g++ nodejs npm valgrind time). It builds the
# release binary, installs the peers from bench/package-lock.json and builds
# the inputs under bench/data/ (kept between runs). Times are wall-clock
# times of whole processes; each ratio is taken pair by pair (A then B, run
# after run) and the table shows its median, min and max, so that a machine
# whose speed drifts still gives sound ratios.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-9}
data=$root/bench/data
out=$data/out
mkdir -p "$out"

note() { printf '%s\n' "$*" >&2; }

note "building the release binary"
cmake --workflow --preset release >/dev/null
brevex=$root/build/release/brevex

note "installing the peers"
(cd bench && npm ci --no-audit --no-fund --silent >/dev/null)
esbuild=$root/bench/node_modules/.bin/esbuild
terser=$root/bench/node_modules/.bin/terser

mib=$((1024 * 1024))
big=$data/corpus-256m.js
mid=$data/corpus-32m.js
slice=$data/corpus-8m.js
small=$data/corpus-300k.js
note "building the inputs"
node bench/make-corpus.mjs $((256 * mib)) "$big"
node bench/make-corpus.mjs $((32 * mib)) "$mid"
node bench/make-corpus.mjs $((8 * mib)) "$slice"
node bench/make-corpus.mjs 300000 "$small"

# 1,000 small files of the same libraries, in their packages' folders: the
# first 1,000 *.js files under 64 KiB, in name order.
many=$data/many
if [ ! -f "$many/.complete" ]; then
  rm -rf "$many"
  (cd "$data/packs" &&
    find . -path '*/package/*' -name '*.js' ! -name '*.min.js' -size -64k | sort | awk 'NR <= 1000') |
    while read -r f; do
      mkdir -p "$many/$(dirname "$f")"
      cp "$data/packs/$f" "$many/$f"
    done
  touch "$many/.complete"
fi
mapfile -t many_files < <(cd "$many" && find . -name '*.js' | sort)

# The commands measured. Each sends the console to /dev/null and fails the
# script if the tool fails.
run_brevex() { "$brevex" "$1" "$out/brevex.js" >/dev/null; }
run_cat() { cat "$1" >"$out/cat.js"; }
run_cp() { cp "$1" "$out/cp.js"; }
run_esbuild() { "$esbuild" --minify-whitespace --log-level=error "$1" --outfile="$out/esbuild.js"; }
run_terser() { "$terser" "$1" -o "$out/terser.js"; }
run_brevex_map() { "$brevex" --source-map "$1" "$out/brevex-map.js" >/dev/null; }
# Over the 1,000 files (the argument is ignored): one run with --outdir, one
# run per file, and esbuild with --outdir.
run_brevex_outdir() { (cd "$many" && "$brevex" -q --outdir "$out/many-outdir" "${many_files[@]}"); }
run_brevex_each() {
  local i=0 f
  mkdir -p "$out/many-each"
  cd "$many"
  for f in "${many_files[@]}"; do "$brevex" -q "$f" "$out/many-each/$((i++)).js"; done
  cd "$root"
}
run_esbuild_many() {
  (cd "$many" && "$esbuild" --minify-whitespace --log-level=error --outdir="$out/many-esbuild" "${many_files[@]}")
}

# Wall seconds of one call of a command above.
seconds() {
  local start=$EPOCHREALTIME
  "$@"
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

# "median min max" of the numbers on standard input.
summary() {
  sort -g | awk '{ v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%s %s %s\n", m, v[1], v[NR] }'
}

# Runs A and B in turn, one warm-up each and then $runs pairs; sets
# $pair_summary to the summary of A/B, and $times_a and $times_b to each
# side's times.
paired() {
  local a=$1 b=$2 input=$3 ratios="" ta tb i
  times_a="" times_b=""
  "$a" "$input"; "$b" "$input"
  for ((i = 0; i < runs; i++)); do
    ta=$(seconds "$a" "$input")
    tb=$(seconds "$b" "$input")
    times_a+="$ta"$'\n' times_b+="$tb"$'\n'
    ratios+=$(awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.4f", a / b }')$'\n'
  done
  pair_summary=$(printf '%s' "$ratios" | summary)
}

# Median wall seconds of one command alone, without a warm-up.
alone() {
  local cmd=$1 input=$2 n=$3 times="" i
  for ((i = 0; i < n; i++)); do times+=$(seconds "$cmd" "$input")$'\n'; done
  printf '%s' "$times" | summary | cut -d' ' -f1
}

median_of() { printf '%s' "$1" | summary | cut -d' ' -f1; }
size_of() { stat -c %s "$1"; }

rows=()
throughput=()
# row MEASURE INPUT TARGET "median min max" WAY(max|min) LIMIT
row() {
  local measure=$1 input=$2 target=$3 way=$5 limit=$6 median min max met
  read -r median min max <<<"$4"
  met=$(awk -v m="$median" -v l="$limit" -v w="$way" \
    'BEGIN { print ((w == "max" && m <= l) || (w == "min" && m >= l)) ? "yes" : "**no**" }')
  rows+=("$(printf '| %s | %s | %s | %.2f | %.2f | %.2f | %s |' \
    "$measure" "$input" "$target" "$median" "$min" "$max" "$met")")
}
# speed TOOL INPUT-FILE INPUT-LABEL MEDIAN-SECONDS OUTPUT-FILE
speed() {
  throughput+=("$(awk -v t="$1" -v l="$3" -v s="$4" -v in_="$(size_of "$2")" \
    -v o="$(size_of "$5")" 'BEGIN {
      printf "| %s | %s | %.3f | %.0f | %.1f%% |", t, l, s, in_ / s / 1e6, 100 * o / in_ }')")
}

note "256 MiB: brevex against cat ($runs pairs)"
paired run_brevex run_cat "$big"
row 'wall time over `cat src > dst`' '256 MiB' 'at most 1.5x' "$pair_summary" max 1.5
speed brevex "$big" '256 MiB' "$(median_of "$times_a")" "$out/brevex.js"
speed 'cat (copy)' "$big" '256 MiB' "$(median_of "$times_b")" "$out/cat.js"

# Peak resident memory in MiB of three runs on `$1`.
peak_mib() {
  local peaks="" kib i
  for i in 1 2 3; do
    kib=$(/usr/bin/time -f %M "$brevex" "$1" "$out/brevex.js" 2>&1 >/dev/null | tail -n 1)
    peaks+=$(awk -v k="$kib" 'BEGIN { printf "%.2f", k / 1024 }')$'\n'
  done
  printf '%s' "$peaks" | summary
}

note "256 MiB: peak resident memory (3 runs)"
row 'peak resident memory, MiB' '256 MiB' 'at most 16' "$(peak_mib "$big")" max 16

# One line of 64 MiB: the line is held whole, read and written.
line=$data/one-line-64m.js
if [ ! -f "$line" ]; then
  { printf 'x = "'; head -c $((64 * mib)) /dev/zero | tr '\0' 'a'; printf '";\n'; } >"$line"
fi
note "one line of 64 MiB: peak resident memory (3 runs)"
read -r lm lmin lmax <<<"$(peak_mib "$line")"
over=$(awk -v s="$(size_of "$line")" 'BEGIN { printf "%.2f", 2 * s / 1048576 }')
row 'peak resident memory over 2x the line, MiB' 'one 64 MiB line' 'at most 16' \
  "$(awk -v a="$lm" -v b="$lmin" -v c="$lmax" -v o="$over" \
      'BEGIN { printf "%.2f %.2f %.2f", a - o, b - o, c - o }')" max 16

note "8 MiB: instructions under callgrind"
ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null \
  "$brevex" "$slice" "$out/brevex.js" 2>&1 >/dev/null |
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
perbyte=$(awk -v i="$ir" -v s="$(size_of "$slice")" 'BEGIN { printf "%.3f", i / s }')
row 'instructions per input byte (callgrind)' '8 MiB slice' 'at most 5' \
  "$perbyte $perbyte $perbyte" max 5

note "300 KB: brevex against cp ($((runs * 4)) pairs)"
runs=$((runs * 4)) paired run_brevex run_cp "$small"
row 'wall time over `cp src dst`' '300 KB' 'at most 1.0x' "$pair_summary" max 1.0
speed brevex "$small" '300 KB' "$(median_of "$times_a")" "$out/brevex.js"
speed 'cp (copy)' "$small" '300 KB' "$(median_of "$times_b")" "$out/cp.js"

note "32 MiB: esbuild against brevex ($runs pairs)"
paired run_esbuild run_brevex "$mid"
row 'speed over `esbuild --minify-whitespace`' '32 MiB' 'at least 75x' "$pair_summary" min 75
speed brevex "$mid" '32 MiB' "$(median_of "$times_b")" "$out/brevex.js"
speed 'esbuild --minify-whitespace' "$mid" '32 MiB' "$(median_of "$times_a")" "$out/esbuild.js"

note "32 MiB: brevex with a source map against brevex ($runs pairs)"
paired run_brevex_map run_brevex "$mid"
row 'wall time with `--source-map` over without' '32 MiB' 'at most 1.5x' "$pair_summary" max 1.5
speed 'brevex --source-map' "$mid" '32 MiB' "$(median_of "$times_a")" "$out/brevex-map.js"

note "1,000 files: one process per file against --outdir ($runs pairs)"
paired run_brevex_each run_brevex_outdir "$many"
row 'speed of `--outdir` over one process per file' '1,000 files' 'at least 2x' "$pair_summary" min 2

note "1,000 files: esbuild --outdir against brevex --outdir ($runs pairs)"
paired run_esbuild_many run_brevex_outdir "$many"
row 'speed over `esbuild --minify-whitespace --outdir`' '1,000 files' 'at least 20x' "$pair_summary" min 20

note "32 MiB: terser (1 run, no compression or mangling)"
speed 'terser (whitespace and comments only)' "$mid" '32 MiB' "$(alone run_terser "$mid" 1)" "$out/terser.js"

echo
echo "| measure | input | target | median | min | max | met |"
echo "| --- | --- | --- | ---: | ---: | ---: | --- |"
printf '%s\n' "${rows[@]}"
echo
echo "| tool | input | median wall s | MB/s | output size |"
echo "| --- | --- | ---: | ---: | ---: |"
printf '%s\n' "${throughput[@]}"
