#include "TextReader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr long long kIntLowest = std::numeric_limits<int>::min();
constexpr long long kIntHighest = std::numeric_limits<int>::max();
// Enough of a refused number or word to recognise it in a message.
constexpr std::size_t kQuotedBytes = 40;

// Four fields of the converter's layout at once, p[0..15], p[16] being data
// and not a digit: the same test as Field below on sixteen bytes. True, with
// the four values stored, when all four are such fields.
inline bool FourFields(const unsigned char* p, int* values) {
#if defined(__SSE2__)
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i x = _mm_sub_epi8(b, _mm_set1_epi8('0'));  // a digit becomes 0 .. 9
  const __m128i digitBytes = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(9)), x);
  const unsigned digit = static_cast<unsigned>(_mm_movemask_epi8(digitBytes));
  const unsigned space = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8(' '))));
  // One bit per byte, four per field: every byte a space or a digit, the
  // first of each field a space (else it would continue the number before
  // it), the last a digit, and no space after a digit within a field.
  if ((digit | space) != 0xFFFFu || (space & 0x1111u) != 0x1111u || (digit & 0x8888u) != 0x8888u ||
      (((digit & 0x7777u) << 1) & ~digit) != 0 || static_cast<unsigned char>(p[16] - '0') <= 9)
    return false;
  const __m128i zero = _mm_setzero_si128();
  const __m128i v = _mm_and_si128(x, digitBytes);  // the spaces' bytes become 0
  // Digits pairwise (10a + b), then the pairs (100p + q): one value a field.
  const __m128i tens = _mm_set_epi16(1, 10, 1, 10, 1, 10, 1, 10);
  const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), tens),
                                        _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), tens));
  const __m128i fields = _mm_madd_epi16(pairs, _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(values), fields);
  return true;
#else
  (void)p;
  (void)values;
  return false;
#endif
}

// True, with its value, when p[0..3] is zero or more spaces followed by at
// least one digit and p[4], which must be data, is not a digit: the fields of
// the converter's own layout.
inline bool Field(const unsigned char* p, unsigned& value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::uint32_t f;
  std::memcpy(&f, p, 4);  // byte 0 of the text is the lowest byte of f
  // The same test on every byte at once: a top bit per byte marks a digit,
  // another a space; the masked additions carry nothing across bytes.
  const std::uint32_t high = 0x80808080u, low7 = 0x7F7F7F7Fu;
  const std::uint32_t x = f ^ 0x30303030u;  // a digit becomes 0 .. 9
  const std::uint32_t digit = ~(((x & low7) + 0x76767676u) | x) & high;
  const std::uint32_t y = f ^ 0x20202020u;  // a space becomes 0
  const std::uint32_t space = ~(((y & low7) + low7) | y) & high;
  if (digit == 0 || static_cast<unsigned char>(p[4] - '0') <= 9) return false;
  const std::uint32_t first = digit & (0u - digit);  // the first digit's bit
  // Spaces exactly up to the first digit, digits from there on.
  if ((digit | space) != high || space != ((first - 1) & high)) return false;
  std::uint32_t v = x & (digit >> 7) * 0xFFu;  // the spaces' bytes become 0
  v = (v * 10 + (v >> 8)) & 0x00FF00FFu;     // two pairs of digits
  value = (v * 100 + (v >> 16)) & 0xFFFFu;
  return true;
#else
  (void)p;
  (void)value;
  return false;
#endif
}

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
      while (n >= 4 && end - p > 16 && FourFields(p, values)) {
        p += 16;
        values += 4;
        n -= 4;
      }
      if (n == 0) break;
      unsigned v = 0;
      if (end - p > 4 && Field(p, v)) {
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
