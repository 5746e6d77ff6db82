// Reading a source ahead of the pass: every byte in order, in parts with
// room before them, and a failed read ending the parts with its reason.

#include "readahead.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A stream of `size` bytes (byte i is i * 7 modulo 251) whose reads fail with
// `error` once `failAt` bytes were read, if `error` is not 0.
struct Feed {
  std::size_t size = 0;
  std::size_t failAt = 0;
  int error = 0;
  std::size_t at = 0;
};

char feedByte(std::size_t i) { return static_cast<char>(i * 7 % 251); }

#ifdef __GLIBC__
ssize_t readFeed(void* cookie, char* to, std::size_t n) {
  Feed& feed = *static_cast<Feed*>(cookie);
  if (feed.error != 0 && feed.at >= feed.failAt) {
    errno = feed.error;
    return -1;
  }
  std::size_t end = std::min(feed.size, feed.at + n);
  if (feed.error != 0) end = std::min(end, feed.failAt);
  for (std::size_t i = feed.at; i < end; ++i) to[i - feed.at] = feedByte(i);
  const std::size_t got = end - feed.at;
  feed.at = end;
  return static_cast<ssize_t>(got);
}

std::FILE* openFeed(Feed& feed) {
  cookie_io_functions_t io{};
  io.read = readFeed;
  std::FILE* file = fopencookie(&feed, "rb", io);
  if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

// What a pass would take from the reader: every part's bytes in order, with
// the part before held until the next arrives, as the pass holds it; the
// room before each part is written over, as the pass moves a line there.
struct Taken {
  std::string bytes;
  int error = 0;
  bool partsFit = true;
};

Taken takeAll(ReadAheadWorker& reader) {
  Taken taken;
  ReadPart held;
  for (;;) {
    const ReadPart part = nextPart(reader);
    if (part.size == 0) {
      taken.error = part.error;
      giveBack(reader, held);
      return taken;
    }
    taken.partsFit = taken.partsFit && part.size <= kReadPartSize;
    std::memset(part.bytes - kReadRoom, 'r', kReadRoom);
    taken.bytes.append(part.bytes, part.size);
    giveBack(reader, held);
    held = part;
  }
}

std::string feedBytes(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes += feedByte(i);
  return bytes;
}

TEST(ReadAheadTest, PartsHoldTheSourceInOrderOrEndWithAFailedRead) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t failAt;
    int error;
  };
  const std::size_t part = kReadPartSize;
  const Case cases[] = {
      {"empty", 0, 0, 0},
      {"one byte", 1, 0, 0},
      {"one part exactly", part, 0, 0},
      {"many parts and a bit", 9 * part + 17, 0, 0},
      {"fails at once", 5 * part, 0, EIO},
      {"fails inside a part", 5 * part, 2 * part + 100, EIO},
      {"fails at a part's end", 5 * part, 3 * part, EACCES},
  };
  for (const Case& c : cases) {
    Feed feed{c.size, c.failAt, c.error, 0};
    std::FILE* file = openFeed(feed);
    ASSERT_NE(nullptr, file) << c.name;
    {
      const ReadAhead reader = startReadAhead(file);
      ASSERT_NE(nullptr, reader) << c.name;
      const Taken taken = takeAll(*reader);
      EXPECT_EQ(c.error, taken.error) << c.name;
      EXPECT_TRUE(taken.partsFit) << c.name;
      EXPECT_TRUE(feedBytes(c.error != 0 ? c.failAt : c.size) == taken.bytes) << c.name;
    }
    std::fclose(file);
  }
}

// A pass given up (out of memory, say) ends the reader wherever it is,
// with parts still held and more waiting to be read.
TEST(ReadAheadTest, EndsWhileReadingIsUnfinished) {
  for (int taken = 0; taken < 4; ++taken) {
    Feed feed{64 * kReadPartSize, 0, 0, 0};
    std::FILE* file = openFeed(feed);
    ASSERT_NE(nullptr, file);
    {
      const ReadAhead reader = startReadAhead(file);
      ASSERT_NE(nullptr, reader);
      for (int i = 0; i < taken && i < 2; ++i) EXPECT_NE(0u, nextPart(*reader).size);
    }
    std::fclose(file);
  }
}
#endif

}  // namespace
