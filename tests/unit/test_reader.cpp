#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TextReader.h"

namespace {

using R = TextReader::Result;

// An in-memory file holding `text`, read back through a descriptor.
int MemoryFile(const std::string& text) {
  const int fd = memfd_create("reader", 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  lseek(fd, 0, SEEK_SET);
  return fd;
}

struct Outcome {
  std::vector<int> values;
  R last;
};

Outcome ReadAll(const std::string& text, std::size_t bufferSize) {
  const int fd = MemoryFile(text);
  TextReader reader(fd, bufferSize);
  Outcome o;
  int v = 0;
  while ((o.last = reader.Next(v)) == R::Ok) o.values.push_back(v);
  close(fd);
  return o;
}

struct Case {
  const char* text;
  std::vector<int> values;
  R end;
};

TEST(Reader, FormattedExtractionRules) {
  const Case cases[] = {
      {"2 2\n10 20\n30 40\n", {2, 2, 10, 20, 30, 40}, R::End},
      {"2 2 10 20 30 40", {2, 2, 10, 20, 30, 40}, R::End},
      {"\t 1\r\n2\v3\f4\n\n", {1, 2, 3, 4}, R::End},
      {"+7 -0 -12 007", {7, 0, -12, 7}, R::End},
      {"256 300 -1", {256, 300, -1}, R::End},
      {"2147483647 -2147483648", {2147483647, -2147483647 - 1}, R::End},
      {"1 2147483648", {1}, R::OutOfRange},
      {"-2147483649", {}, R::OutOfRange},
      {"99999999999999999999999", {}, R::OutOfRange},
      {"5 x", {5}, R::NotInteger},
      {"5x", {5}, R::NotInteger},  // digits end the number; x is the next read
      {"1.5", {1}, R::NotInteger},
      {"- 3", {}, R::NotInteger},
      {"+", {}, R::NotInteger},
      {"", {}, R::End},
      {"   \n", {}, R::End},
  };
  for (const auto& c : cases) {
    // Every buffer size from one byte up puts the buffer's edge inside numbers.
    for (std::size_t size : {1, 2, 3, 5, 7, 64, 1 << 20}) {
      const Outcome o = ReadAll(c.text, size);
      EXPECT_EQ(o.values, c.values) << '"' << c.text << "\" buffer " << size;
      EXPECT_EQ(o.last, c.end) << '"' << c.text << "\" buffer " << size;
    }
  }
}

TEST(Reader, NeverWaitsPastTheValueItNeeds) {
  // A pipe whose writer stays open: reading must not block once the
  // newline after the number has arrived.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "12\n", 3), 3);
  TextReader reader(fds[0]);
  int v = 0;
  EXPECT_EQ(reader.Next(v), R::Ok);
  EXPECT_EQ(v, 12);
  close(fds[1]);
  EXPECT_EQ(reader.Next(v), R::End);
  close(fds[0]);
}

TEST(Reader, BadDescriptorIsAReadError) {
  TextReader reader(-1);
  int v = 0;
  EXPECT_EQ(reader.Next(v), R::ReadError);
}

}  // namespace
