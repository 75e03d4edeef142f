// Whitespace-separated decimal integers from a file descriptor, with the
// meaning of formatted stream extraction: leading whitespace of any kind is
// skipped, then an optional sign and decimal digits; the character after the
// digits is left for the next read. Reads ahead into a buffer, but never waits
// for more input than the value being read needs.
#pragma once

#include <cstddef>
#include <vector>

class TextReader {
 public:
  enum class Result { Ok, End, NotInteger, OutOfRange, ReadError };

  explicit TextReader(int fd, std::size_t bufferSize = 1 << 20);
  Result Next(int& value);

 private:
  bool Fill();  // false at end of input or on a read error
  bool Peek(unsigned char& c);

  int fd_;
  std::vector<unsigned char> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  bool error_ = false;
};
