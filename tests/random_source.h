// Random JavaScript-like lines for differential tests: pieces chosen so that
// quotes, escapes, comment marks, white space of every kind and the
// prefixes the pass acts on fall at every offset, including across the 16,
// 32 and 64 byte steps of the fast paths.
#ifndef BREVEX_TESTS_RANDOM_SOURCE_H_
#define BREVEX_TESTS_RANDOM_SOURCE_H_

#include <array>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>

inline std::string randomLine(std::mt19937& rng) {
  static constexpr std::array<std::string_view, 43> kPieces = {
      "a", "b1", "x = ", "f(", ")", "(", ";", "{", "}", ",", " ", "  ", "\t", ".", "in", "\f",
      "\"", "'", "`", "\\", "/", "*", "//", "/*", "*/", " && ", "&", "+",
      "\r", "\xC2\xA0", "\xE2\x80\x80", "\xEF\xBB\xBF", "\xC3", "if ",
      "console.log(", "const ", "let ", "var ", "function ", "ctx.fillStyle = ",
      "\"white\"", "return value", "abcdefghijklmnopqrstuvwxyz0123456789"};
  std::uniform_int_distribution<std::size_t> count(0, 12);
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::string line;
  for (std::size_t n = count(rng); n > 0; --n) line += kPieces[pick(rng)];
  return line;
}

// Lines joined by LF; the last one sometimes without its LF.
inline std::string randomSource(std::mt19937& rng, std::size_t lines) {
  std::string source;
  for (std::size_t i = 0; i < lines; ++i) {
    source += randomLine(rng);
    if (i + 1 < lines || rng() % 2 == 0) source += '\n';
  }
  return source;
}

#endif  // BREVEX_TESTS_RANDOM_SOURCE_H_
