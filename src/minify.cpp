#include "minify.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "minify_pass.h"

namespace {

// Copies `text` with every `from` replaced by `to`, in one pass.
std::string replaceAll(std::string_view text, std::string_view from,
                       std::string_view to) {
  std::string result;
  result.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t at = text.find(from); at != npos;
       at = text.find(from, done)) {
    result.append(text.substr(done, at - done)).append(to);
    done = at + from.size();
  }
  result.append(text.substr(done));
  return result;
}

// True when the quoted text from `at` to `end` is compared with
// ("mode === 'white'") or looked up as a key ("theme['white']"): it names
// no colour of the style, and changing it would change what the code does.
bool isComparedOrKey(std::string_view text, std::size_t at, std::size_t end) {
  const std::string_view before = trimEnd(text.substr(0, at));
  const std::string_view after = trimStart(text.substr(end));
  const bool compared = before.ends_with("==") || before.ends_with("!=") ||
                        after.starts_with("==") || after.starts_with("!=");
  return compared || (before.ends_with('[') && after.starts_with(']'));
}

// Replaces `word` where it stands whole between two quotes of one kind,
// unless it is compared with or looked up as a key there.
std::string replaceQuotedWord(std::string_view text, std::string_view word,
                              std::string_view replacement) {
  std::string result(text);
  for (char quote : {'"', '\'', '`'}) {
    std::string from(1, quote);
    from.append(word).push_back(quote);
    const std::string_view line = result;
    std::string replaced;
    std::size_t done = 0;
    for (std::size_t at = line.find(from); at != npos; at = line.find(from, at + from.size())) {
      if (isComparedOrKey(line, at, at + from.size())) continue;
      replaced.append(line.substr(done, at + 1 - done)).append(replacement).push_back(quote);
      done = at + from.size();
    }
    if (done == 0) continue;
    replaced.append(line.substr(done));
    result = std::move(replaced);
  }
  return result;
}

}  // namespace

void reserveBytes(OutputBytes& out, std::size_t capacity) {
  if (capacity <= out.capacity) return;
  std::unique_ptr<char[]> larger(new char[capacity + kSpareRoom]);
  if (out.size != 0) std::memcpy(larger.get(), out.data.get(), out.size);
  out.data = std::move(larger);
  out.capacity = capacity;
}

LineKind classifyLine(std::string_view text, bool endsOpen, bool unbalanced) {
  return kindOf(text, endsOpen, unbalanced);
}

void flushRun(MinifyState& state, LineKind kind) { closeRun(state, kind); }

void acceptLine(MinifyState& state, std::string_view text, bool endsOpen,
                bool unbalanced) {
  acceptText(state, text, endsOpen, unbalanced);
}

void finishRuns(MinifyState& state) {
  if (state.pendingItems != 0) flushRun(state, state.previousKind);
  state.loggingHeld = false;
  noteResultStart(state.health, view(state.outputLines), true);
}

std::string_view finishedOutput(const MinifyState& state) {
  const std::string_view all = view(state.outputLines);
  return state.pendingItems != 0 ? all.substr(0, state.runStart) : all;
}

namespace {

// Moves the marks into outputLines on past `count` bytes taken from its start.
void noteTaken(MinifyState& state, std::size_t count) {
  state.outputTaken += count;
  state.runStart -= std::min(state.runStart, count);
  state.heldStart -= std::min(state.heldStart, count);
}

}  // namespace

void dropOutput(MinifyState& state, std::size_t count) {
  OutputBytes& out = state.outputLines;
  noteResultStart(state.health, view(out).substr(0, count), false);
  if (out.size > count)
    std::memmove(out.data.get(), out.data.get() + count, out.size - count);
  out.size -= count;
  noteTaken(state, count);
}

void handOverOutput(MinifyState& state, std::size_t count, OutputBytes& spare) {
  OutputBytes& out = state.outputLines;
  noteResultStart(state.health, view(out).substr(0, count), false);
  spare.size = 0;
  // Room for the bytes left and for what a few parts add, as the state's
  // buffer has; not for all it once held: after a very long line that
  // would keep two buffers of its size. Never more than the state's buffer
  // holds, so that two buffers traded back and forth settle at one size
  // instead of being allocated anew on every trade.
  constexpr std::size_t kUsualRoom = std::size_t{1} << 20;
  const std::size_t rest = out.size - count;
  reserveBytes(spare, std::min(out.capacity, rest + kUsualRoom));
  if (rest != 0) std::memcpy(spare.data.get(), out.data.get() + count, rest);
  spare.size = rest;
  out.size = count;
  std::swap(out, spare);
  noteTaken(state, count);
}

std::uint64_t sourceStillNoted(const MinifyState& state) {
  std::uint64_t earliest = state.sourceTaken;
  if (state.holding) earliest = std::min(earliest, state.heldSource);
  if (state.loggingHeld) earliest = std::min(earliest, state.heldLoggingSource);
  return earliest;
}

void minifyLine(MinifyState& state, std::string_view line) {
  switch (state.scan.mode) {
    case ScanMode::Code:
      minifyCodeLine(state, line);
      return;
    case ScanMode::BlockComment: {
      const std::size_t close = findCommentEnd(line, 0);
      if (close == npos) return;
      state.scan.mode = ScanMode::Code;
      minifyCodeLine(state, line.substr(close + 2));
      return;
    }
    default:
      minifyStringLine(state, line);
      return;
  }
}

std::size_t minifyChunk(MinifyState& state, std::string_view source,
                        bool atEnd) {
  std::size_t used;
#ifdef BREVEX_HAVE_AVX2_VARIANT
  if (kUseAvx2)
    used = minifyChunkAvx2(state, source, atEnd);
  else
#endif
    used = minifyChunkBody(state, source, atEnd);
  // The next chunk begins at the first byte not used: the lines before it
  // are counted now, while its bytes are here.
  if (state.countLines) {
    state.chunk = source;
    countLinesTo(state, used);
    state.linesCountedTo = 0;
  }
  state.sourceTaken += used;
  state.chunk = {};
  return used;
}

std::string shortenColour(std::string_view text) {
  std::string result(text);
  if (!isStyleLine(text)) return result;
  const std::size_t first = text.find('"');
  const std::size_t last = text.rfind('"');
  if (first == npos || first == last) return result;
  const std::string_view colour = text.substr(first + 1, last - first - 1);

  if (colour.size() == 7 && colour[0] == '#') {
    const bool pairs = colour[1] == colour[2] && colour[3] == colour[4] &&
                       colour[5] == colour[6];
    // Halving bytes outside ASCII could split a character: leave those.
    const bool ascii = std::all_of(colour.begin(), colour.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x80;
    });
    if (!pairs || !ascii) return result;
    std::string shortForm{'#', colour[1], colour[3], colour[5]};
    if (shortForm == "#f00") shortForm = "red";
    return replaceAll(text, colour, shortForm);
  }
  result = replaceQuotedWord(result, "white", "#fff");
  result = replaceQuotedWord(result, "black", "#000");
  return replaceQuotedWord(result, "#f00", "red");
}

std::string minifyLines(std::string_view source) {
  MinifyState state;
  minifyChunk(state, source, true);
  finishRuns(state);
  return std::string(view(state.outputLines));
}
