#include "jsonreport.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "bytemask.h"

namespace {

// The length of the UTF-8 sequence at `bytes[i]`, or 0 when it is not a
// whole, shortest-form one (surrogates included, as JSON cannot hold them).
std::size_t utf8Length(std::string_view bytes, std::size_t i) {
  const auto at = [&](std::size_t k) {
    return i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0u;
  };
  const unsigned lead = at(0);
  const auto follows = [&](std::size_t k) { return (at(k) & 0xC0u) == 0x80u; };
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return follows(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned second = at(1);
    if (lead == 0xE0 && second < 0xA0) return 0;
    if (lead == 0xED && second >= 0xA0) return 0;
    return follows(1) && follows(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned second = at(1);
    if (lead == 0xF0 && second < 0x90) return 0;
    if (lead == 0xF4 && second >= 0x90) return 0;
    return follows(1) && follows(2) && follows(3) ? 4 : 0;
  }
  return 0;
}

// The bytes of the 16 at `p` that are not printable ASCII taken as they
// are: controls, DEL, quote, backslash and the bytes of UTF-8 sequences.
std::uint32_t needsCloserLook(const char* p) {
  return maskRange(p, 0x00, 0x1F) | maskRange(p, 0x7F, 0xFF) | maskEqual(p, '"') |
         maskEqual(p, '\\');
}

// Longest escape: "\u00XX" for a control byte, "\ufffd" for a broken one.
constexpr std::size_t kLongestEscape = 6;

// The second byte of the two-byte escapes, by byte; 0 for the rest.
constexpr std::array<char, 128> kShortEscapes = [] {
  std::array<char, 128> table{};
  table['"'] = '"';
  table['\\'] = '\\';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  return table;
}();

// Writes the escape of the ASCII byte `c`, which is not printable ASCII
// taken as it is, at `to`; returns its length.
std::size_t putEscape(char* to, unsigned char c) {
  constexpr char kHex[] = "0123456789abcdef";
  to[0] = '\\';
  if (kShortEscapes[c] != 0) {
    to[1] = kShortEscapes[c];
    return 2;
  }
  std::memcpy(to + 1, "u00", 3);
  to[4] = kHex[c >> 4];
  to[5] = kHex[c & 15];
  return kLongestEscape;
}

// Text is escaped a block of 64 bytes at a time; room for the worst escape
// of a block, and for the block-long moves that end past what they copy.
constexpr std::size_t kEscapeBlock = 64;
constexpr std::size_t kEscapeRoom = kEscapeBlock * kLongestEscape + kEscapeBlock;

// The bytes of the block at `p` that need a closer look, a bit each.
std::uint64_t blockNeedsCloserLook(const char* p) {
  std::uint64_t mask = 0;
  for (std::size_t k = 0; k < kEscapeBlock; k += kMaskWidth)
    mask |= std::uint64_t{needsCloserLook(p + k)} << k;
  return mask;
}

// Writes what the byte at `bytes[i]`, which needs a closer look, becomes at
// `to`, adding its length to `used`: an escape, a whole UTF-8 sequence as
// it is, or U+FFFD for a byte of none. Returns the bytes taken.
std::size_t putCloserLook(char* to, std::size_t& used, std::string_view bytes, std::size_t i) {
  const auto c = static_cast<unsigned char>(bytes[i]);
  if (c < 0x80) {
    used += putEscape(to, c);
    return 1;
  }
  const std::size_t length = utf8Length(bytes, i);
  if (length == 0) {
    std::memcpy(to, "\\ufffd", kLongestEscape);
    used += kLongestEscape;
    return 1;
  }
  std::memcpy(to, bytes.data() + i, length);
  used += length;
  return length;
}

// A finding's kind as the report names it.
const char* kindName(Finding::Kind kind) {
  switch (kind) {
    case Finding::Kind::MissingStrict: return "missing-strict";
    case Finding::Kind::Var: return "var";
    case Finding::Kind::DuplicateFunction: return "duplicate-function";
  }
  return "unknown";
}

void appendFinding(std::string& out, const Finding& finding) {
  out += "{\"kind\": \"";
  out += kindName(finding.kind);
  out += "\", \"name\": ";
  if (finding.kind == Finding::Kind::DuplicateFunction) {
    appendJsonString(out, finding.name);
  } else {
    out += "null";
  }
  out += ", \"line\": " + std::to_string(finding.line) + "}";
}

void appendFile(std::string& out, const FileReport& file) {
  out += "{\"source\": ";
  appendJsonString(out, file.source);
  out += ", \"target\": ";
  appendJsonString(out, file.target);
  out += ", \"bytesIn\": " + std::to_string(file.bytesIn);
  out += ", \"bytesOut\": " + std::to_string(file.bytesOut);
  out += ", \"error\": ";
  if (file.error.empty()) {
    out += "null";
  } else {
    appendJsonString(out, file.error);
  }
  out += ", \"findings\": ";
  if (!file.checked) {
    out += "null}";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < file.findings.size(); ++i) {
    if (i > 0) out += ", ";
    appendFinding(out, file.findings[i]);
  }
  out += "]}";
}

}  // namespace

void appendJsonString(std::string& out, std::string_view bytes) {
  out += '"';
  appendJsonText(out, bytes);
  out += '"';
}

std::size_t jsonCutPoint(std::string_view bytes, std::size_t at) {
  if (at >= bytes.size()) return bytes.size();
  // Before the lead byte of the sequence `at` lies in. A sequence has at
  // most three continuation bytes: after four, `at` is in none.
  for (std::size_t back = 0; back <= 3 && back <= at; ++back) {
    if ((static_cast<unsigned char>(bytes[at - back]) & 0xC0) != 0x80) return at - back;
  }
  return at;
}

void appendJsonText(std::string& out, std::string_view bytes) {
  // Written through `used` into room made ahead: as much as the bytes and
  // the worst escape of one block, and more only when escapes need it.
  std::size_t used = out.size();
  out.resize(used + bytes.size() + kEscapeRoom);
  const char* const in = bytes.data();
  std::size_t i = 0;
  // Whole blocks, while the block-long moves that reach past one stay in
  // the bytes; the last few bytes go one at a time below. A block is moved
  // whole, and after each byte that needs a closer look the rest of it is
  // moved again to where it now goes: moves of one size, whatever the gaps.
  while (i + 3 * kEscapeBlock <= bytes.size()) {
    if (out.size() - used < bytes.size() - i + kEscapeRoom)
      out.resize(std::max(used + bytes.size() - i + kEscapeRoom, out.size() + out.size() / 2));
    char* const to = out.data();
    std::uint64_t closer = blockNeedsCloserLook(in + i);
    std::memcpy(to + used, in + i, kEscapeBlock);
    // Bytes from `from` on in the block are not counted in `used` yet.
    std::size_t from = 0;
    while (closer != 0) {
      const auto at = static_cast<std::size_t>(std::countr_zero(closer));
      used += at - from;
      from = at + putCloserLook(to + used, used, bytes, i + at);
      std::memcpy(to + used, in + i + from, kEscapeBlock);
      closer = from < kEscapeBlock ? closer & (~std::uint64_t{0} << from) : 0;
    }
    if (from < kEscapeBlock) used += kEscapeBlock - from;
    // A UTF-8 sequence may end past the block.
    i += std::max(from, kEscapeBlock);
  }
  for (; i < bytes.size();) {
    if (out.size() - used < kEscapeRoom) out.resize(used + kEscapeRoom);
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out[used++] = bytes[i++];
      continue;
    }
    i += putCloserLook(out.data() + used, used, bytes, i);
  }
  out.resize(used);
}

std::string jsonReport(const std::vector<FileReport>& files) {
  std::string out = "{\"files\": [";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += i > 0 ? ",\n  " : "\n  ";
    appendFile(out, files[i]);
  }
  out += files.empty() ? "]}\n" : "\n]}\n";
  return out;
}
