// The shrinking pass: comment and logging-line removal, the trailing-comment
// cut, the "if" squeeze, merging of declaration and brace runs, and colour
// shortening on canvas style lines.
#ifndef BREVEX_MINIFY_H_
#define BREVEX_MINIFY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "healthcheck.h"
#include "textutil.h"

// The class of a text for merging.
enum class LineKind { Other, Const, Let, CloseBrace };

// Blocks the pass takes as one batch: it tests the room for the result
// once a batch, and its baseline build finds the batch's lines at once.
inline constexpr std::size_t kBatch = 64;

// The longest line, with its LF, that the pass copies with no test for
// room: the room is tested once for each batch of blocks.
inline constexpr std::size_t kShortLine = 64;

// Room allocated past an OutputBytes' capacity. The short lines copied
// after a test lie in one batch of blocks or within kShortLine bytes before
// it, and each is copied in 32-byte moves that end less than 32 bytes past
// it: they all fit in this room.
inline constexpr std::size_t kSpareRoom = kBatch * kBlockSize + kShortLine + 32;

// Bytes written one after the other into room reserved ahead. The pass
// copies most lines with one room test and a few moves; std::string would
// check and terminate on every append, and zero any room it is resized to.
// The bytes written may run past the capacity, into the spare room, only
// while the pass copies short lines.
struct OutputBytes {
  std::unique_ptr<char[]> data;  // not zeroed: untouched room costs no memory
  std::size_t size = 0;
  std::size_t capacity = 0;
};

// The bytes written so far.
inline std::string_view view(const OutputBytes& out) {
  return {out.data.get(), out.size};
}

// Makes room for at least `capacity` bytes in all, keeping those written.
void reserveBytes(OutputBytes& out, std::size_t capacity);

// A piece of the result and where it came from: from byte `output` of the
// result (counted from its start, taken bytes included) the result's bytes
// are those of the source from byte `source` on, one for one, up to the
// next piece. Lines rewritten as a whole (a shortened colour) map at their
// start only.
struct MappedPiece {
  std::uint64_t output = 0;
  std::uint64_t source = 0;
};

// Everything the pass remembers from one line to the next.
struct MinifyState {
  ScanState scan;
  LineKind previousKind = LineKind::Other;

  // The run in progress is written at the end of outputLines as it grows:
  // the keyword and bodies so far, not yet closed. pendingItems counts them.
  std::size_t pendingItems = 0;
  std::size_t runStart = 0;
  // A declaration not ending in ";" is held: if the next text shows it goes
  // on, it is taken back out of the run and written exactly as it came.
  bool holding = false;
  std::size_t heldStart = 0;
  std::string heldText;
  // A dropped logging call without its ";" is held the same way: if the
  // next text goes on with it ("console.log(x)" then ".y()"), it was not a
  // statement of its own, and is written after all. So is a style line
  // whose colour was shortened: written as it came if the next text goes
  // on with its value ("+ alpha"), and as `heldShortForm` otherwise (a
  // dropped logging call has none).
  bool lineHeld = false;
  bool heldAtBodyStart = false;  // a logging call that began a body
  std::string heldLine;
  std::string heldShortForm;

  // The target's lines, each followed by one LF, exactly as they will be
  // written, from where the caller last took them (see finishedOutput).
  // Complete once finishRuns has run.
  OutputBytes outputLines;

  // What the health check needs, noted as lines are written.
  HealthCheck health;

  // Where the pieces of the result came from, in order, for a source map:
  // noted only when the caller sets it. Offsets count from the start of the
  // source and of the result, as minifyChunk and dropOutput move on.
  std::vector<MappedPiece>* pieces = nullptr;
  std::uint64_t sourceTaken = 0;  // source bytes used by earlier chunks
  std::uint64_t outputTaken = 0;  // result bytes dropped so far
  std::string_view chunk;         // the chunk minifyChunk works on
  // Set by the caller that wants each finding's source line: the pass then
  // counts the LFs of the source before byte `linesCountedTo` of the chunk.
  // Otherwise findings give line 0, and nothing is counted.
  bool countLines = false;
  std::size_t linesBefore = 0;
  std::size_t linesCountedTo = 0;
  // The start of the last line taken from outputLines (see dropOutput), and
  // whether it may end with a directive, for the rules that look back at
  // the line written last.
  std::string lastTakenLine;
  bool lastTakenEndsDirective = false;
  std::uint64_t heldSource = 0;   // where heldText came from
  std::uint64_t heldLineSource = 0;  // where heldLine came from
};

// Runs the pass over one line of the source, without its LF, as it stands
// (not trimmed): the pass with no fast path, line by line.
void minifyLine(MinifyState& state, std::string_view line);

// Runs the pass over the lines of `source`. Returns how many bytes were
// used: up to a line start (or a block comment's end), or all of them when
// `atEnd` (the final piece needs no LF). The caller keeps the rest and
// hands it over again with more source after it.
std::size_t minifyChunk(MinifyState& state, std::string_view source,
                        bool atEnd);

// Hands a surviving text, which begins in code, to merging: held in the
// run in progress, or passed through colour shortening to outputLines.
// `endsOpen` says the text ends inside a string or after a lone backslash,
// `unbalanced` that its brackets do not close on it, or that it lies inside
// an expression or bracket the text before it left open. Either keeps a
// declaration out of runs.
void acceptLine(MinifyState& state, std::string_view text, bool endsOpen,
                bool unbalanced);

// Writes out the run still held at the end of the pass; the result is then
// complete.
void finishRuns(MinifyState& state);

// The class of a text; `endsOpen` and `unbalanced` as for acceptLine.
LineKind classifyLine(std::string_view text, bool endsOpen, bool unbalanced);

// Closes the run in progress as one line of outputLines.
void flushRun(MinifyState& state, LineKind kind);

// The part of outputLines that is final: all of it but the run in progress.
// It is made of whole lines, each with its LF.
std::string_view finishedOutput(const MinifyState& state);

// Forgets the first `count` bytes of outputLines, which the caller has
// taken. They must be final and end with an LF: the rules that look back
// at the line written last keep what they read of it only as a whole line.
void dropOutput(MinifyState& state, std::size_t count);

// dropOutput for a caller that keeps the bytes: outputLines' first `count`
// bytes move into `spare` (an emptied buffer) by trading the two buffers,
// and only the bytes after them are copied, into the state's new buffer.
void handOverOutput(MinifyState& state, std::size_t count, OutputBytes& spare);

// The earliest source byte that a piece noted from now on may come from:
// that of a held text, or the first one not yet passed over.
std::uint64_t sourceStillNoted(const MinifyState& state);

// Rewrites the colour of a "ctx.fillStyle" or "ctx.strokeStyle" line in a
// shorter form; any other text comes back unchanged.
std::string shortenColour(std::string_view text);

// The whole pass over an in-memory source: the target's lines, each ending
// in LF.
std::string minifyLines(std::string_view source);

#endif  // BREVEX_MINIFY_H_
