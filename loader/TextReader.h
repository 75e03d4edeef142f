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

  explicit TextReader(int fd, std::size_t bufferSize = 1 << 17);

  Result Next(int& value) { return Next(1, [&value](int v) { value = v; }); }

  // Reads n values one after the other, as n calls of Next would, handing
  // each to sink(int) as it is read; stops at the first one that fails and
  // returns why, or Ok once all n are read.
  //
  // The common case, a short unsigned number followed by its delimiter inside
  // the buffer, is taken here with the position held in a register; anything
  // else (the buffer's end reached, a sign, a long number, anything odd) goes
  // to the general path, which starts over at the same place.
  template <class Sink>
  Result Next(std::size_t n, Sink&& sink) {
    while (n > 0) {
      const unsigned char* const base = buf_.data();
      const unsigned char* const end = base + len_;
      const unsigned char* p = base + pos_;
      for (; n > 0; --n) {
        // The byte after the data is a 0, neither space nor digit, so these
        // loops need no bounds check.
        const unsigned char* d = p;
        while (IsSpace(*d)) ++d;
        const unsigned char* q = d;
        unsigned v = 0;
        while (IsDigit(*q)) v = v * 10 + static_cast<unsigned>(*q++ - '0');
        if (q == d || q == end || q - d > 9) break;
        p = q;
        sink(static_cast<int>(v));
      }
      pos_ = static_cast<std::size_t>(p - base);
      if (n == 0) break;
      int value = 0;
      const Result r = NextSlow(value);  // may refill the buffer
      if (r != Result::Ok) return r;
      sink(value);
      --n;
    }
    return Result::Ok;
  }

 private:
  // The C locale's whitespace: space, tab, line feed, vertical tab, form feed, CR.
  static bool IsSpace(unsigned char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t'; }
  static bool IsDigit(unsigned char c) { return static_cast<unsigned char>(c - '0') <= 9; }

  Result NextSlow(int& value);
  bool Fill();  // false at end of input or on a read error
  bool Peek(unsigned char& c);

  int fd_;
  std::vector<unsigned char> buf_;  // capacity plus the 0 after the data
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  bool error_ = false;
};
