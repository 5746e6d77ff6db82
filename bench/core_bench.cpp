// Google Benchmark timings of the core alone, on a source held in memory:
// each step of the pass on its own, the whole pass, the report, and a source
// map's escaped text and segments. No file is read or written while timing.
//
//   build/release/bench/brevex_core_bench [FILE]
//
// FILE defaults to bench/data/corpus-8m.js (made by bench/run.sh or
// bench/make-corpus.mjs); without it, the bundled example is repeated to
// 8 MiB.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "healthcheck.h"
#include "jsonreport.h"
#include "minify.h"
#include "sourcemap.h"
#include "textutil.h"

namespace {

std::string inputPath = BREVEX_BENCH_INPUT;

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

const std::string& source() {
  static const std::string text = [] {
    std::string loaded = readFile(inputPath);
    if (!loaded.empty()) return loaded;
    const std::string example = readFile(BREVEX_BENCH_EXAMPLE);
    std::string repeated;
    while (!example.empty() && repeated.size() < (std::size_t{8} << 20))
      repeated += example;
    return repeated;
  }();
  return text;
}

// The source's lines, trimmed, without the blank ones.
const std::vector<std::string_view>& lines() {
  static const std::vector<std::string_view> all = [] {
    std::vector<std::string_view> result;
    std::string_view rest = source();
    while (!rest.empty()) {
      const std::size_t lf = rest.find('\n');
      const std::string_view line = trim(rest.substr(0, lf));
      if (!line.empty()) result.push_back(line);
      rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    }
    return result;
  }();
  return all;
}

MinifyState runPass(std::vector<MappedPiece>* pieces = nullptr) {
  MinifyState state;
  state.pieces = pieces;
  reserveBytes(state.outputLines, source().size() + source().size() / 4 + 64);
  minifyChunk(state, source(), true);
  finishRuns(state);
  return state;
}

void countBytes(benchmark::State& state, std::size_t bytesPerRun) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytesPerRun));
}

// Finding line ends, scan bytes and indentation, 64 bytes at a time.
void classifyBlocks(benchmark::State& state) {
  const std::string& text = source();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    BlockMasks masks[64];
    for (std::size_t at = 0; at + sizeof masks / sizeof masks[0] * kBlockSize <= text.size();
         at += sizeof masks / sizeof masks[0] * kBlockSize) {
      classifyBlocks(text.data() + at, 64, masks);
      for (const BlockMasks& m : masks) sum += m.lineFeeds ^ m.scanBytes ^ m.spacesAndTabs;
    }
    benchmark::DoNotOptimize(sum);
  }
  countBytes(state, source().size());
}
BENCHMARK(classifyBlocks);

// Trimming every raw line.
void trimLines(benchmark::State& state) {
  for (auto _ : state) {
    std::string_view rest = source();
    std::size_t kept = 0;
    while (!rest.empty()) {
      const std::size_t lf = rest.find('\n');
      kept += trim(rest.substr(0, lf)).size();
      rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    }
    benchmark::DoNotOptimize(kept);
  }
  countBytes(state, source().size());
}
BENCHMARK(trimLines);

// The string and comment scanner on every line, as code.
void scanLines(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t found = 0;
    ScanState scan;
    for (std::string_view line : lines())
      found += scanLine(scan, line, ScanOptions{}).lineComment;
    benchmark::DoNotOptimize(found);
  }
  countBytes(state, source().size());
}
BENCHMARK(scanLines);

// The whole pass: source to result.
void minifyPass(benchmark::State& state) {
  for (auto _ : state) {
    MinifyState result = runPass();
    benchmark::DoNotOptimize(result.outputLines.data.get());
  }
  countBytes(state, source().size());
}
BENCHMARK(minifyPass);

// The report, walking the whole result.
void healthCheckWalk(benchmark::State& state) {
  const MinifyState result = runPass();
  for (auto _ : state) benchmark::DoNotOptimize(runHealthCheck(view(result.outputLines)));
  countBytes(state, source().size());
}
BENCHMARK(healthCheckWalk);

// The report from what the pass noted, as the tool makes it.
void healthCheckNoted(benchmark::State& state) {
  const MinifyState result = runPass();
  for (auto _ : state) benchmark::DoNotOptimize(healthReport(result.health));
  countBytes(state, source().size());
}
BENCHMARK(healthCheckNoted);

// Pass and report together: everything the tool does between reading and
// writing.
void passAndReport(benchmark::State& state) {
  for (auto _ : state) {
    const MinifyState result = runPass();
    benchmark::DoNotOptimize(healthReport(result.health));
  }
  countBytes(state, source().size());
}
BENCHMARK(passAndReport);

// A source map's copy of the source: the text escaped for JSON, a part at
// a time as the tool writes it.
void escapeSourceText(benchmark::State& state) {
  std::string buffer;
  for (auto _ : state) {
    std::size_t size = 0;
    escapeInParts(source(), buffer, [&](std::string_view part) { size += part.size(); });
    benchmark::DoNotOptimize(size);
  }
  countBytes(state, source().size());
}
BENCHMARK(escapeSourceText);

// A source map's segments, from the source, the result and the pieces the
// pass noted, handed over in parts of the size the tool reads.
void buildMappings(benchmark::State& state) {
  std::vector<MappedPiece> pieces;
  const MinifyState result = runPass(&pieces);
  const std::string_view output = view(result.outputLines);
  constexpr std::size_t kPart = std::size_t{1} << 18;
  for (auto _ : state) {
    MappingsBuilder builder;
    std::size_t size = 0;
    std::size_t piece = 0;
    for (std::size_t at = 0; at < source().size(); at += kPart) {
      addSource(builder, std::string_view(source()).substr(at, kPart));
      // The result made from the source so far: every piece copied from it.
      const std::uint64_t read = std::min(source().size(), at + kPart);
      std::size_t count = 0;
      while (piece + count < pieces.size() && pieces[piece + count].source < read &&
             (piece + count + 1 == pieces.size() || pieces[piece + count + 1].source < read))
        ++count;
      const std::size_t from = piece == 0 ? 0 : static_cast<std::size_t>(pieces[piece].output);
      const std::size_t to = piece + count < pieces.size()
                                 ? static_cast<std::size_t>(pieces[piece + count].output)
                                 : output.size();
      addResult(builder, output.substr(from, to - from), pieces.data() + piece, count,
                piece + count < pieces.size() ? pieces[piece + count].source : read);
      piece += count;
      size += mappingsSoFar(builder).size();
      dropMappings(builder);
    }
    finishMappings(builder);
    size += mappingsSoFar(builder).size();
    benchmark::DoNotOptimize(size);
  }
  countBytes(state, source().size());
}
BENCHMARK(buildMappings);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) inputPath = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
