// Fuzzes the JSON escape that a source map's copy of the source and the
// JSON report go through. The first byte picks where the text is cut; the
// rest is the text. The escape must be the inside of a valid JSON string,
// decode to the text itself when the text is UTF-8 (U+FFFD for each byte
// of no whole sequence otherwise), and be the same whole as in parts cut
// where jsonCutPoint allows, as a map is written while its source is read.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jsonreport.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends code point `cp` as UTF-8.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The length of the shortest-form UTF-8 sequence (no surrogate) at `i`, or 0.
std::size_t sequenceAt(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  std::uint32_t cp = at(0);
  std::size_t n = 1;
  if (cp < 0x80) return 1;
  if (cp >= 0xC2 && cp <= 0xDF) {
    n = 2;
    cp &= 0x1F;
  } else if (cp >= 0xE0 && cp <= 0xEF) {
    n = 3;
    cp &= 0x0F;
  } else if (cp >= 0xF0 && cp <= 0xF4) {
    n = 4;
    cp &= 0x07;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if ((at(k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (at(k) & 0x3F);
  }
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// The text a JSON reader sees: each byte of no whole sequence as U+FFFD.
std::string expectedText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequenceAt(text, i);
    if (n == 0) {
      appendUtf8(out, 0xFFFD);
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Decodes the inside of a JSON string, checking that it is valid: no raw
// control byte or quote, known escapes only, UTF-8 throughout.
std::string decode(std::string_view json) {
  std::string out;
  for (std::size_t i = 0; i < json.size();) {
    const auto c = static_cast<unsigned char>(json[i]);
    check(c >= 0x20 && c != '"', "no raw control byte or quote");
    if (c != '\\') {
      const std::size_t n = sequenceAt(json, i);
      check(n != 0, "UTF-8 throughout");
      out.append(json.substr(i, n));
      i += n;
      continue;
    }
    check(i + 1 < json.size(), "an escape is whole");
    const char e = json[i + 1];
    i += 2;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        check(i + 4 <= json.size(), "a \\u escape has four digits");
        std::uint32_t cp = 0;
        for (std::size_t k = 0; k < 4; ++k) {
          const int v = hexValue(json[i + k]);
          check(v >= 0, "a \\u escape is hexadecimal");
          cp = cp << 4 | static_cast<std::uint32_t>(v);
        }
        check(cp < 0xD800 || cp > 0xDFFF, "no lone surrogate");
        appendUtf8(out, cp);
        i += 4;
        break;
      }
      default:
        check(false, "a known escape");
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // At least four bytes: a cut point is then never the part's start.
  const std::size_t step = 4 + data[0] * 3;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string whole = "x";  // appended to: what is there already stays
  appendJsonText(whole, text);
  check(whole[0] == 'x', "what was there stays");
  const std::string_view escaped = std::string_view(whole).substr(1);
  check(decode(escaped) == expectedText(text), "the escape decodes to the text");

  // Cut every `step` bytes where jsonCutPoint allows, as a map's text is.
  std::string parts;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t cut = jsonCutPoint(rest, step);
    check(cut > 0 || rest.empty(), "a cut point past the start");
    appendJsonText(parts, rest.substr(0, cut));
    rest.remove_prefix(cut);
  }
  check(parts == escaped, "parts escape as the whole");

  std::string buffer;
  std::string inParts;
  escapeInParts(text, buffer, [&](std::string_view part) { inParts += part; });
  check(inParts == escaped, "escapeInParts escapes as the whole");
  return 0;
}
