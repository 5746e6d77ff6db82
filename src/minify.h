// The shrinking pass: comment and logging-line removal, the trailing-comment
// cut, the "if" squeeze, merging of declaration and brace runs, and colour
// shortening on canvas style lines.
#ifndef BREVEX_MINIFY_H_
#define BREVEX_MINIFY_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// Everything the pass remembers from one line to the next.
struct MinifyState {
  bool inBlockComment = false;
  OpenString openString = OpenString::None;  // string the last line left open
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

  // The target's lines, each followed by one LF, exactly as they will be
  // written. Complete once finishRuns has run.
  OutputBytes outputLines;

  // Where the lines the health check reports on begin in outputLines: each
  // line that begins with "function ", and the first that begins with
  // "var ". Lets the report skip walking the whole result.
  std::vector<std::size_t> reportLines;
  bool varLineNoted = false;
};

// Runs the pass over one line of the source: trimmed and not empty.
void minifyLine(MinifyState& state, std::string_view line);

// Splits `source` at LF, trims each piece and passes the non-empty ones to
// minifyLine. Returns how many bytes were used: everything up to the last
// LF, or all of it when `atEnd` (the final piece needs no LF).
std::size_t minifyChunk(MinifyState& state, std::string_view source,
                        bool atEnd);

// Hands a surviving text to merging: held in the run in progress, or passed
// through colour shortening to outputLines. `endsOpen` says the scanner saw
// the text end inside a string or right after a lone backslash.
void acceptLine(MinifyState& state, std::string_view text, bool endsOpen);

// Writes out the run still held at the end of the pass.
void finishRuns(MinifyState& state);

// The class of a text; `endsOpen` as for acceptLine.
LineKind classifyLine(std::string_view text, bool endsOpen);

// Closes the run in progress as one line of outputLines.
void flushRun(MinifyState& state, LineKind kind);

// Rewrites the colour of a "ctx.fillStyle" or "ctx.strokeStyle" line in a
// shorter form; any other text comes back unchanged.
std::string shortenColour(std::string_view text);

// The whole pass over an in-memory source: the target's lines, each ending
// in LF.
std::string minifyLines(std::string_view source);

#endif  // BREVEX_MINIFY_H_
