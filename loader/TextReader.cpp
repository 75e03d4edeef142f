#include "TextReader.h"

#include <unistd.h>

#include <cerrno>

TextReader::TextReader(int fd, std::size_t bufferSize) : fd_(fd), buf_((bufferSize < 1 ? 1 : bufferSize) + 1, 0) {}

bool TextReader::Fill() {
  if (eof_ || error_) return false;
  for (;;) {
    const ssize_t n = ::read(fd_, buf_.data(), buf_.size() - 1);
    if (n > 0) {
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      buf_[len_] = 0;
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = true;
    eof_ = true;
    return false;
  }
}

bool TextReader::Peek(unsigned char& c) {
  if (pos_ == len_ && !Fill()) return false;
  c = buf_[pos_];
  return true;
}

TextReader::Result TextReader::NextSlow(int& value) {
  unsigned char c = 0;
  for (;;) {
    if (!Peek(c)) return error_ ? Result::ReadError : Result::End;
    if (!IsSpace(c)) break;
    // Skip a whole run of whitespace inside the buffer at once.
    while (pos_ < len_ && IsSpace(buf_[pos_])) ++pos_;
  }
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    ++pos_;
    if (!Peek(c)) return error_ ? Result::ReadError : Result::NotInteger;
  }
  if (!IsDigit(c)) return Result::NotInteger;
  // Accumulate as a negative number, which reaches INT_MIN without overflow.
  long long acc = 0;
  bool tooBig = false;
  for (;;) {
    while (pos_ < len_ && IsDigit(buf_[pos_])) {
      if (!tooBig) {
        acc = acc * 10 - (buf_[pos_] - '0');
        if (acc < -2147483648LL) tooBig = true;
      }
      ++pos_;
    }
    if (pos_ < len_) break;
    if (!Fill()) {
      if (error_) return Result::ReadError;
      break;
    }
  }
  if (tooBig) return Result::OutOfRange;
  if (!negative) {
    if (acc < -2147483647LL) return Result::OutOfRange;
    acc = -acc;
  }
  value = static_cast<int>(acc);
  return Result::Ok;
}
