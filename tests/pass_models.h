// The minify pass taken other ways, for the tests and the fuzzers to hold
// minifyChunk to: line by line without its fast paths, and its baseline
// build whichever build minifyChunk runs on this processor.
#ifndef BREVEX_TESTS_PASS_MODELS_H_
#define BREVEX_TESTS_PASS_MODELS_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "minify.h"
#include "minify_pass.h"
#include "textutil.h"

// The pass with no block masks or fast paths: each LF-ended piece of
// `source` handed to minifyLine as it stands.
inline std::string linePass(std::string_view source) {
  MinifyState state;
  while (!source.empty()) {
    const std::size_t lf = source.find('\n');
    minifyLine(state, source.substr(0, lf));
    source = lf == std::string_view::npos ? std::string_view{}
                                          : source.substr(lf + 1);
  }
  finishRuns(state);
  return std::string(view(state.outputLines));
}

// The pass as built for every processor. Where minifyChunk runs the build
// for newer processors, this one must give the same result.
inline std::string baselinePass(std::string_view source) {
  MinifyState state;
  minifyChunkBody(state, source, true);
  finishRuns(state);
  return std::string(view(state.outputLines));
}

#endif  // BREVEX_TESTS_PASS_MODELS_H_
