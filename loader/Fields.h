// The fields of the converter's own layout, four bytes a grey level ("%4d"),
// recognised and read without a loop over their digits. Both readers of the
// text use them: each test accepts exactly what formatted extraction would
// read as one number there, given that the byte before is not a digit.
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fields {

// Four fields of the converter's layout at once, p[0..15], p[16] being data
// and not a digit: the same test as One below on sixteen bytes. True, with
// the four values stored, when all four are such fields.
inline bool Four(const unsigned char* p, int* values) {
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
inline bool One(const unsigned char* p, unsigned& value) {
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

}  // namespace fields
