// The minify pass built once more for processors with AVX2, BMI1 and BMI2.
// With BMI the walk from line to line takes fewer instructions, and with
// AVX2 each block's lines are found just before the walk, their masks kept
// in registers. Only the pass's entry and body carry the target: the steps
// they inline are built for it there, and every function left out of line
// stays baseline code.
#include "textutil.h"

#ifdef BREVEX_HAVE_AVX2_VARIANT
#define BREVEX_PASS_TARGET BREVEX_AVX2_TARGET
#include "minify_pass.h"
#include "textutil_avx2.h"

namespace {

// Finds each block's lines as the pass comes to it (see FindLinesByBatch).
struct FindLinesByBlockAvx2 {
  void findBatch(const char*, std::size_t, LineCarries&) {}
  [[gnu::always_inline]] BREVEX_AVX2_TARGET static LineMasks linesOf(
      const char* block, LineCarries& carries, std::size_t) {
    return findLines(classifyBlockAvx2(block), carries);
  }
};

}  // namespace

BREVEX_AVX2_TARGET std::size_t minifyChunkAvx2(MinifyState& state,
                                               std::string_view source,
                                               bool atEnd) {
  return minifyChunkBody<FindLinesByBlockAvx2>(state, source, atEnd);
}
#endif
