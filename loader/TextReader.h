// Whitespace-separated decimal integers from a file descriptor, with the
// meaning of formatted stream extraction: leading whitespace of any kind is
// skipped, then an optional sign and decimal digits; the character after the
// digits is left for the next read. Reads ahead into a buffer, but never waits
// for more input than the value being read needs.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

class TextReader {
 public:
  enum class Result { Ok, End, NotInteger, OutOfRange, ReadError };

  explicit TextReader(int fd, std::size_t bufferSize = 1 << 17);

  Result Next(int& value) { return Next(1, &value); }

  // Reads n values into values[0 .. n), as n calls of Next would; stops at
  // the first one that fails and returns why (the ones before it are
  // stored), or Ok once all n are read.
  Result Next(std::size_t n, int* values);
  // How many values the last Next(n, values) stored before it returned.
  std::size_t Stored() const { return stored_; }
  // After NotInteger or OutOfRange: the text that was refused (its first few
  // dozen bytes), for a message. The reader is spent past it.
  const std::string& Refused() const { return failed_; }
  // After ReadError: the errno of the failed read.
  int ErrorNumber() const { return errorNumber_; }

  // In a seekable input: the offset of the next byte not yet read as part of
  // a value, the read-ahead aside. False when the input cannot seek.
  bool Position(off_t& at) const;
  // Drops the read-ahead and goes on reading at `at`, for a caller that has
  // read the bytes up to there itself. False when the input cannot seek.
  bool SeekTo(off_t at);

 private:
  // The C locale's whitespace: space, tab, line feed, vertical tab, form feed, CR.
  static bool IsSpace(unsigned char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t'; }
  static bool IsDigit(unsigned char c) { return static_cast<unsigned char>(c - '0') <= 9; }

  Result NextSlow(int& value);
  bool Fill();  // false at end of input or on a read error
  bool Peek(unsigned char& c);
  void QuoteWord();  // the rest of a refused word into failed_

  int fd_;
  std::vector<unsigned char> buf_;  // capacity plus the 0 after the data
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  bool error_ = false;
  int errorNumber_ = 0;
  std::size_t stored_ = 0;
  std::string failed_;
};
