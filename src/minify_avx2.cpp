// The minify pass built once more for processors with AVX2, BMI1 and BMI2.
// With BMI the walk from line to line takes fewer instructions, and with
// AVX2 a short line is copied in one 32-byte move. Only the entry carries
// the target: the steps it inlines are built for it there, and every
// function left out of line stays baseline code.
#include "minify_pass.h"

#ifdef BREVEX_HAVE_AVX2_VARIANT
BREVEX_AVX2_TARGET std::size_t minifyChunkAvx2(MinifyState& state,
                                               std::string_view source,
                                               bool atEnd) {
  return minifyChunkBody(state, source, atEnd);
}
#endif
