// The reader takes short numbers straight from its buffer and reads whole
// rows in one call; both must give exactly what formatted extraction gives,
// wherever the buffer's edge falls.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "TextReader.h"

namespace {

using R = TextReader::Result;

int MemoryFile(const std::string& text) {
  const int fd = memfd_create("reader_fast", 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// What formatted extraction makes of the text: the values up to the first
// failure.
std::vector<int> Extracted(const std::string& text) {
  std::istringstream in(text);
  std::vector<int> values;
  int v = 0;
  while (in >> v) values.push_back(v);
  return values;
}

// A row in the converter's layout, with the odd cases a hand-written file may
// hold mixed in: line ends and tabs, signs, leading zeros, nine and ten
// digits, the limits of int.
std::string MixedText() {
  std::string text;
  const char* odd[] = {"\n", "\t7", " +12", " -3", " 000000042", " 123456789", " 1234567890",
                       " 2147483647", " -2147483648", " 0000000000000", "\r\n 5"};
  for (int i = 0; i < 3000; ++i) {
    char field[8];
    std::snprintf(field, sizeof field, "%4d", (i * 37) % 256);
    text += field;
    if (i % 97 == 0) text += odd[(i / 97) % (sizeof odd / sizeof odd[0])];
  }
  return text;
}

TEST(ReaderFast, SameValuesWhereverTheBufferEnds) {
  const std::string text = MixedText();
  const std::vector<int> expected = Extracted(text);
  ASSERT_GT(expected.size(), 3000u);
  std::vector<std::size_t> sizes;
  for (std::size_t s = 1; s <= 40; ++s) sizes.push_back(s);
  for (std::size_t s : {63, 64, 65, 4095, 4096, 4097, 1 << 17}) sizes.push_back(s);
  for (std::size_t size : sizes) {
    // One value a call, and a whole row a call.
    for (bool rows : {false, true}) {
      const int fd = MemoryFile(text);
      TextReader reader(fd, size);
      std::vector<int> got;
      if (rows) {
        got.resize(expected.size());
        EXPECT_EQ(reader.Next(got.size(), got.data()), R::Ok);
      } else {
        int v = 0;
        while (got.size() < expected.size() && reader.Next(v) == R::Ok) got.push_back(v);
      }
      int v = 0;
      EXPECT_EQ(reader.Next(v), R::End) << "buffer " << size;
      EXPECT_EQ(got, expected) << "buffer " << size << (rows ? " rows" : " values");
      close(fd);
    }
  }
}

// Formatted extraction of the whole text: the values, then why it stopped.
R Reference(const std::string& text, std::vector<int>& values) {
  std::istringstream in(text);
  for (;;) {
    in >> std::ws;
    if (in.peek() == std::char_traits<char>::eof()) return R::End;
    int v = 0;
    in >> v;
    if (in.fail()) return v == INT_MAX || v == INT_MIN ? R::OutOfRange : R::NotInteger;
    values.push_back(v);
  }
}

TEST(ReaderFast, RandomTextInPiecesOfAnySize) {
  // Mostly fields of the converter's layout, with every kind of byte that
  // can end or break a field thrown in, read in pieces of 1 to 9 values.
  std::uint32_t seed = 2024u;
  const auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  const char odd[] = {'\n', '\t', '\r', '\v', '\f', '+', '-', 'x', '0', '9', ' ', '\0'};
  int wrong = 0;
  for (int round = 0; round < 3000 && wrong < 5; ++round) {
    std::string text;
    const std::uint32_t fields = 1 + next(40);
    for (std::uint32_t i = 0; i < fields; ++i) {
      char field[8];
      std::snprintf(field, sizeof field, "%4u", next(1000));
      text += field;
      if (next(8) == 0) text.insert(text.size() - 1 - next(4), 1, odd[next(sizeof odd)]);
      if (next(50) == 0) text += "99999999999";
    }
    std::vector<int> expected;
    const R why = Reference(text, expected);
    const std::size_t buffer = next(4) == 0 ? std::size_t{1} << 17 : 1 + next(40);
    const int fd = MemoryFile(text);
    TextReader reader(fd, buffer);
    std::size_t at = 0;
    for (;;) {
      std::vector<int> piece(1 + next(9), -77);
      const R r = reader.Next(piece.size(), piece.data());
      // A piece that fails keeps the values read before the failure.
      const std::size_t good = r == R::Ok ? piece.size() : expected.size() - at;
      const bool ok = (r == R::Ok ? at + piece.size() <= expected.size() : r == why && good < piece.size()) &&
                      std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(std::min(good, piece.size())),
                                 expected.begin() + static_cast<std::ptrdiff_t>(at));
      if (!ok) {
        ADD_FAILURE() << '"' << text << "\" buffer " << buffer << " piece at " << at;
        ++wrong;
        break;
      }
      if (r != R::Ok) break;
      at += piece.size();
    }
    close(fd);
  }
}

TEST(ReaderFast, DigitsAtTheEndOfWhatHasArrivedWaitForTheRest) {
  // The number 12 then 34 in two writes to a pipe: the first read ends in
  // the middle of the number, which is 1234, not 12.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "7 12", 4), 4);
  TextReader reader(fds[0]);
  int v = 0;
  ASSERT_EQ(reader.Next(v), R::Ok);
  EXPECT_EQ(v, 7);
  ASSERT_EQ(write(fds[1], "34 5\n", 5), 5);
  std::vector<int> got(2);
  EXPECT_EQ(reader.Next(2, got.data()), R::Ok);
  EXPECT_EQ(got, (std::vector<int>{1234, 5}));
  close(fds[1]);
  EXPECT_EQ(reader.Next(v), R::End);
  close(fds[0]);
}

TEST(ReaderFast, RowStopsAtTheFirstBadValue) {
  const struct {
    const char* text;
    std::vector<int> before;
    R why;
  } cases[] = {
      {"  1   2   3   x   5", {1, 2, 3}, R::NotInteger},
      {"  1   2 99999999999", {1, 2}, R::OutOfRange},
      {"  1   2", {1, 2}, R::End},
  };
  for (const auto& c : cases) {
    const int fd = MemoryFile(c.text);
    TextReader reader(fd);
    std::vector<int> got(5, -99);
    EXPECT_EQ(reader.Next(5, got.data()), c.why) << c.text;
    got.resize(c.before.size());
    EXPECT_EQ(got, c.before) << c.text;
    close(fd);
  }
}

TEST(ReaderFast, RowWiderThanTheBuffer) {
  // 100003 values, a few hundred buffer refills inside one row.
  std::string text;
  for (int i = 0; i < 100003; ++i) text += " " + std::to_string(i % 1000);
  text += "\n";
  const int fd = MemoryFile(text);
  TextReader reader(fd, 1000);
  std::vector<int> got(100003, -1);
  EXPECT_EQ(reader.Next(got.size(), got.data()), R::Ok);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < got.size(); ++i) wrong += got[i] != static_cast<int>(i % 1000);
  EXPECT_EQ(wrong, 0u);
  close(fd);
}

}  // namespace
