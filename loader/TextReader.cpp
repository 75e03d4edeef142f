#include "TextReader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Fields.h"

namespace {

constexpr long long kIntLowest = std::numeric_limits<int>::min();
constexpr long long kIntHighest = std::numeric_limits<int>::max();
// Enough of a refused number or word to recognise it in a message.
constexpr std::size_t kQuotedBytes = 40;

}  // namespace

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
    if (n < 0) {
      error_ = true;
      errorNumber_ = errno;
    }
    eof_ = true;
    return false;
  }
}

bool TextReader::Position(off_t& at) const {
  const off_t end = ::lseek(fd_, 0, SEEK_CUR);
  if (end < 0) return false;
  at = end - static_cast<off_t>(len_ - pos_);
  return true;
}

bool TextReader::SeekTo(off_t at) {
  if (::lseek(fd_, at, SEEK_SET) != at) return false;
  pos_ = len_ = 0;
  buf_[0] = 0;
  eof_ = false;
  return true;
}

bool TextReader::Peek(unsigned char& c) {
  if (pos_ == len_ && !Fill()) return false;
  c = buf_[pos_];
  return true;
}

TextReader::Result TextReader::NextSlow(int& value) {
  failed_.clear();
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
    failed_ += static_cast<char>(c);
    ++pos_;
    if (!Peek(c)) return error_ ? Result::ReadError : Result::NotInteger;
  }
  if (!IsDigit(c)) {
    QuoteWord();
    return Result::NotInteger;
  }
  // Accumulate as a negative number, which reaches INT_MIN without overflow.
  long long acc = 0;
  bool tooBig = false;
  for (;;) {
    while (pos_ < len_ && IsDigit(buf_[pos_])) {
      if (!tooBig) {
        acc = acc * 10 - (buf_[pos_] - '0');
        if (acc < kIntLowest) tooBig = true;
      }
      if (failed_.size() < kQuotedBytes) failed_ += static_cast<char>(buf_[pos_]);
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
    if (acc < -kIntHighest) return Result::OutOfRange;
    acc = -acc;
  }
  value = static_cast<int>(acc);
  return Result::Ok;
}

void TextReader::QuoteWord() {
  unsigned char c = 0;
  while (failed_.size() < kQuotedBytes && Peek(c) && !IsSpace(c)) {
    failed_ += static_cast<char>(c);
    ++pos_;
  }
}

TextReader::Result TextReader::Next(std::size_t n, int* values) {
  int* const first = values;
  while (n > 0) {
    const unsigned char* const base = buf_.data();
    const unsigned char* const end = base + len_;
    const unsigned char* p = base + pos_;
    for (; n > 0; --n) {
      // The converter's own layout first, four bytes a value: the next
      // position does not wait for this value's digits to be counted.
      while (n >= 4 && end - p > 16 && fields::Four(p, values)) {
        p += 16;
        values += 4;
        n -= 4;
      }
      if (n == 0) break;
      unsigned v = 0;
      if (end - p > 4 && fields::One(p, v)) {
        p += 4;
        *values++ = static_cast<int>(v);
        continue;
      }
      // Then any short unsigned number that ends inside the buffer. The byte
      // after the data is a 0, neither space nor digit, so these loops need
      // no bounds check.
      const unsigned char* d = p;
      while (IsSpace(*d)) ++d;
      const unsigned char* q = d;
      while (IsDigit(*q)) v = v * 10 + static_cast<unsigned>(*q++ - '0');
      if (q == d || q == end || q - d > 9) break;
      p = q;
      *values++ = static_cast<int>(v);
    }
    pos_ = static_cast<std::size_t>(p - base);
    if (n == 0) break;
    // Everything else (the buffer's end reached, a sign, a long number,
    // anything odd) starts over at the same place on the general path,
    // which may refill the buffer.
    const Result r = NextSlow(*values);
    if (r != Result::Ok) {
      stored_ = static_cast<std::size_t>(values - first);
      return r;
    }
    ++values;
    --n;
  }
  stored_ = static_cast<std::size_t>(values - first);
  return Result::Ok;
}
