#include "OwnJpeg.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "DecoderModule.h"
#include "Limits.h"
#define OWN_JPEG_X86 1
#endif

namespace own_jpeg {

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using i32 = std::int32_t;

// Natural order of the zigzag positions. (SOIL's table goes on past the end
// for a run that overshoots the block; such a block is refused here.)
constexpr u8 kDezigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                              41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                              30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// ---------------------------------------------------------------- headers

constexpr int kLookBits = 9;  // SOIL's, whose reader near a marker depends on it
constexpr int kWideBits = 11;  // ours, elsewhere

struct Huffman {
  bool defined = false;
  // Fast table: for each kLookBits-bit prefix, (length << 8) | symbol, or 0
  // where the code is longer.
  std::uint16_t fast[1 << kLookBits] = {};
  // The same for kWideBits-bit prefixes, and for each the whole coefficient
  // where its code and extra bits fit in them: value << 16 | run << 9 |
  // size << 5 | code length (0: not there).
  std::uint16_t wide[1 << kWideBits] = {};
  std::int32_t coefficient[1 << kWideBits] = {};
  // For lengths 1..16: the first code past the codes of that length, left
  // aligned in 16 bits (maxcode), and the offset from a code to its index.
  u32 maxcode[18] = {};
  int delta[17] = {};
  u8 values[256] = {};
};

struct Component {
  int id = 0, h = 1, v = 1, tq = 0, td = 0, ta = 0;
  int hs = 1, vs = 1;   // the largest factors over this one's
  int x = 0, y = 0;     // samples a row and rows that hold the picture
  int stride = 0;       // samples a row in its plane (whole MCUs)
  int planeRows = 0;
  std::size_t blockOffset = 0;  // its first block within an MCU row's coefficients
};

struct Header {
  int width = 0, height = 0;
  Component comp[3];
  int hmax = 1, vmax = 1, mcux = 0, mcuy = 0;
  int restart = 0;
  u8 dq[4][64] = {};
  bool dqDefined[4] = {};
  Huffman dc[4], ac[4];
  std::size_t scan = 0;  // offset of the entropy-coded data
  std::size_t blocksPerRow = 0;  // blocks of all components in one MCU row
};

unsigned Be16(const u8* p) { return (unsigned{p[0]} << 8) | p[1]; }

// Canonical codes from the 16 counts; false for a table whose codes do not fit.
bool BuildHuffman(Huffman& t, const u8 counts[16], const u8* values, int n) {
  std::memset(t.fast, 0, sizeof t.fast);
  std::memset(t.wide, 0, sizeof t.wide);
  std::memset(t.coefficient, 0, sizeof t.coefficient);
  std::memcpy(t.values, values, static_cast<std::size_t>(n));
  u32 code = 0;
  int k = 0;
  for (int len = 1; len <= 16; ++len) {
    t.delta[len] = k - static_cast<int>(code);
    for (int i = 0; i < counts[len - 1]; ++i, ++k, ++code) {
      if (code >= (1u << len)) return false;
      if (len <= kLookBits) {
        const int shift = kLookBits - len;
        for (u32 j = 0; j < (1u << shift); ++j)
          t.fast[(code << shift) | j] = static_cast<std::uint16_t>((len << 8) | values[k]);
      }
      if (len <= kWideBits) {
        const int shift = kWideBits - len;
        const int run = values[k] >> 4, size = values[k] & 15;
        for (u32 j = 0; j < (1u << shift); ++j) {
          const u32 prefix = (code << shift) | j;
          t.wide[prefix] = static_cast<std::uint16_t>((len << 8) | values[k]);
          if (size == 0 || size > 10 || len + size > kWideBits) continue;
          const int bits = static_cast<int>((prefix >> (kWideBits - len - size)) & ((1u << size) - 1));
          const int value = bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits;
          t.coefficient[prefix] = static_cast<std::int32_t>(static_cast<u32>(value) << 16) | (run << 9) | (size << 5) | len;
        }
      }
    }
    t.maxcode[len] = code << (16 - len);
    code <<= 1;
  }
  t.maxcode[17] = 0xFFFFFFFFu;
  t.defined = true;
  return true;
}

bool ParseHeader(const u8* f, std::size_t size, Header& hd) {
  if (f == nullptr || size < 4 || f[0] != 0xFF || f[1] != 0xD8) return false;
  std::size_t pos = 2;
  bool frame = false;
  for (;;) {
    // No fill bytes and nothing stray between segments.
    if (pos + 4 > size || f[pos] != 0xFF) return false;
    const unsigned m = f[pos + 1];
    const unsigned len = Be16(f + pos + 2);
    if (len < 2 || len > size - pos - 2) return false;
    const u8* s = f + pos + 4;
    const unsigned n = len - 2;
    if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
      // Skipped, as SOIL skips them (an Adobe segment's colour transform too).
    } else if (m == 0xDB) {
      for (unsigned i = 0; i < n;) {
        const unsigned pq = s[i] >> 4, tq = s[i] & 15;
        if (pq != 0 || tq > 3 || n - i < 65) return false;
        for (int k = 0; k < 64; ++k) hd.dq[tq][kDezigzag[k]] = s[i + 1 + k];
        hd.dqDefined[tq] = true;
        i += 65;
      }
    } else if (m == 0xC4) {
      for (unsigned i = 0; i < n;) {
        if (n - i < 17) return false;
        const unsigned tc = s[i] >> 4, th = s[i] & 15;
        if (tc > 1 || th > 3) return false;
        int count = 0;
        for (int k = 0; k < 16; ++k) count += s[i + 1 + k];
        if (count > 256 || n - i - 17 < static_cast<unsigned>(count)) return false;
        Huffman& t = tc == 0 ? hd.dc[th] : hd.ac[th];
        if (!BuildHuffman(t, s + i + 1, s + i + 17, count)) return false;
        i += 17 + static_cast<unsigned>(count);
      }
    } else if (m == 0xDD) {
      if (n != 2) return false;
      hd.restart = static_cast<int>(Be16(s));
    } else if (m == 0xC0 || m == 0xC1) {
      if (frame || n != 6 + 3 * 3 || s[0] != 8 || s[5] != 3) return false;
      hd.height = static_cast<int>(Be16(s + 1));
      hd.width = static_cast<int>(Be16(s + 3));
      if (hd.width == 0 || hd.height == 0) return false;
      for (int c = 0; c < 3; ++c) {
        Component& k = hd.comp[c];
        k.id = s[6 + 3 * c];
        k.h = s[7 + 3 * c] >> 4;
        k.v = s[7 + 3 * c] & 15;
        k.tq = s[8 + 3 * c];
        if (k.h < 1 || k.h > 4 || k.v < 1 || k.v > 4 || k.tq > 3) return false;
        // SOIL reads components numbered from 1 or from 0 alone (each one
        // either way); two of one number it mixes up.
        if (k.id != c + 1 && k.id != c) return false;
        for (int d = 0; d < c; ++d)
          if (hd.comp[d].id == k.id) return false;
      }
      frame = true;
    } else if (m == 0xDA) {
      if (!frame || n != 1 + 2 * 3 + 3 || s[0] != 3) return false;
      for (int c = 0; c < 3; ++c) {
        Component& k = hd.comp[c];
        if (s[1 + 2 * c] != k.id) return false;
        k.td = s[2 + 2 * c] >> 4;
        k.ta = s[2 + 2 * c] & 15;
        if (k.td > 3 || k.ta > 3 || !hd.dc[k.td].defined || !hd.ac[k.ta].defined || !hd.dqDefined[k.tq]) return false;
      }
      if (s[7] != 0 || s[8] != 63 || s[9] != 0) return false;
      hd.scan = pos + 2 + len;
      break;
    } else {
      return false;
    }
    pos += 2 + len;
  }
  // The picture as SOIL sizes it: no side past what it allocates.
  if ((1 << 30) / hd.width / 3 < hd.height) return false;
  for (const Component& k : hd.comp) {
    hd.hmax = std::max(hd.hmax, k.h);
    hd.vmax = std::max(hd.vmax, k.v);
  }
  hd.mcux = (hd.width + 8 * hd.hmax - 1) / (8 * hd.hmax);
  hd.mcuy = (hd.height + 8 * hd.vmax - 1) / (8 * hd.vmax);
  std::size_t blocks = 0;
  for (Component& k : hd.comp) {
    // A factor that does not divide the largest SOIL reads with a filter
    // of its own: left to it.
    if (hd.hmax % k.h != 0 || hd.vmax % k.v != 0) return false;
    k.hs = hd.hmax / k.h;
    k.vs = hd.vmax / k.v;
    k.x = (hd.width * k.h + hd.hmax - 1) / hd.hmax;
    k.y = (hd.height * k.v + hd.vmax - 1) / hd.vmax;
    k.stride = hd.mcux * k.h * 8;
    k.planeRows = hd.mcuy * k.v * 8;
    k.blockOffset = blocks;
    blocks += static_cast<std::size_t>(hd.mcux) * static_cast<std::size_t>(k.h * k.v);
  }
  hd.blocksPerRow = blocks;
  return true;
}

// ---------------------------------------------------------------- entropy

// One entropy-coded segment (the scan, or one restart interval of it) with
// the stuffed zero bytes taken out, and what ends it.
struct Segment {
  const u8* data = nullptr;  // `size` bytes, then kPad zeros
  std::size_t size = 0;
  int marker = -1;            // the marker after it, or -1 where the file ends first
  const u8* after = nullptr;  // the byte after that marker
};
constexpr std::size_t kPad = 16;

// As SOIL reads bytes: FF 00 is FF; FF and any other byte is a marker; a
// last FF of the file is followed by the zero SOIL reads past the end, so
// it counts as FF 00.
Segment Unstuff(const u8* p, const u8* end, u8* out) {
  Segment s;
  s.data = out;
  u8* o = out;
  while (p < end) {
    const u8* ff = static_cast<const u8*>(std::memchr(p, 0xFF, static_cast<std::size_t>(end - p)));
    const u8* stop = ff != nullptr ? ff : end;
    std::memcpy(o, p, static_cast<std::size_t>(stop - p));
    o += stop - p;
    p = stop;
    if (ff == nullptr) break;
    if (p + 1 >= end || p[1] == 0) {
      *o++ = 0xFF;
      p += 2;
      continue;
    }
    s.marker = p[1];
    s.after = p + 2;
    break;
  }
  s.size = static_cast<std::size_t>(o - out);
  std::memset(o, 0, kPad);
  return s;
}

// The bits read exactly as SOIL reads them: a 32-bit buffer filled a byte
// at a time from the right while it holds 24 bits or fewer; at a marker it
// stops, and from then on it reads zeros (past the end of the file too).
// Near a marker SOIL's code looks at fewer bits than it holds (a shift by a
// negative count, which the processor takes modulo 32) and may spoil the
// last blocks before the marker: that is copied too, so that the picture is
// the same. Used for the last bytes of each segment.
struct SoilBits {
  const Segment* seg = nullptr;
  std::size_t i = 0;
  u32 buf = 0;
  int n = 0;
  bool nomore = false;
  int marker = -1;  // none seen

  void Grow() {
    do {
      u32 b = 0;
      if (!nomore) {
        if (i < seg->size) {
          b = seg->data[i++];
        } else if (seg->marker >= 0) {
          marker = seg->marker;
          nomore = true;
          return;
        }
      }
      buf = (buf << 8) | b;
      n += 8;
    } while (n <= 24);
  }
};

// The same bits read 32 at a time, for all but the end of a segment, where
// they are SOIL's bits exactly (its buffer never runs short there). SOIL's
// buffer is followed in its count alone (how many bytes it has read, how
// many bits it holds), so that its state can be taken up where the end
// comes near: its bits are then the last four bytes it read.
struct FastBits {
  const u8* d = nullptr;
  std::size_t q = 0;
  std::uint64_t buf = 0;  // left aligned
  int n = 0;
  std::size_t soilRead = 0;
  int soilBits = 0;

  // To 56 bits or more: the next 8 bytes under the bits held, and as many
  // of them kept as fit.
  void Refill() {
    std::uint64_t w;
    std::memcpy(&w, d + q, sizeof w);
    buf |= __builtin_bswap64(w) >> n;
    q += static_cast<std::size_t>((63 - n) >> 3);
    n |= 56;
  }
  void SoilGrow() {
    const int k = ((24 - soilBits) >> 3) + 1;
    soilBits += 8 * k;
    soilRead += static_cast<std::size_t>(k);
  }
  void Skip(int k) {
    buf <<= k;
    n -= k;
    soilBits -= k;
  }
};

// SOIL's reader where the fast one is.
SoilBits TakeUp(const FastBits& f, const Segment& seg) {
  SoilBits s;
  s.seg = &seg;
  s.i = f.soilRead;
  s.n = f.soilBits;
  for (std::size_t k = 4; k > 0; --k) s.buf = (s.buf << 8) | (f.soilRead >= k ? u32{seg.data[f.soilRead - k]} : 0u);
  return s;
}

constexpr u32 kMask[17] = {0, 1, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};

inline u32 Shr(u32 x, int count) { return x >> (static_cast<unsigned>(count) & 31); }
inline u32 Shl(u32 x, int count) { return x << (static_cast<unsigned>(count) & 31); }

inline int Decode(SoilBits& b, const Huffman& t) {
  if (b.n < 16) b.Grow();
  const unsigned fast = t.fast[Shr(b.buf, b.n - kLookBits) & ((1u << kLookBits) - 1)];
  if (fast != 0) {
    const int len = static_cast<int>(fast >> 8);
    if (len > b.n) return -1;
    b.n -= len;
    return static_cast<int>(fast & 0xFF);
  }
  const u32 look = b.n < 16 ? Shl(b.buf, 16 - b.n) & 0xFFFF : Shr(b.buf, b.n - 16) & 0xFFFF;
  int len = kLookBits + 1;
  while (look >= t.maxcode[len]) ++len;
  if (len == 17) {
    b.n -= 16;
    return -1;
  }
  if (len > b.n) return -1;
  const int index = static_cast<int>(Shr(b.buf, b.n - len) & kMask[len]) + t.delta[len];
  b.n -= len;
  if (index < 0 || index > 255) return -1;
  return t.values[index];
}

inline int Receive(SoilBits& b, int s) {
  const u32 m = 1u << (s - 1);
  if (b.n < s) b.Grow();
  const u32 k = Shr(b.buf, b.n - s) & kMask[s];
  b.n -= s;
  return k < m ? static_cast<int>(static_cast<u32>(-1) * (1u << s) + k + 1) : static_cast<int>(k);
}

inline int Decode(FastBits& b, const Huffman& t) {
  if (b.soilBits < 16) b.SoilGrow();
  if (b.n < 32) b.Refill();
  const u32 look = static_cast<u32>(b.buf >> 48);
  const unsigned fast = t.wide[look >> (16 - kWideBits)];
  if (fast != 0) {
    b.Skip(static_cast<int>(fast >> 8));
    return static_cast<int>(fast & 0xFF);
  }
  int len = kWideBits + 1;
  while (look >= t.maxcode[len]) ++len;
  if (len == 17) return -1;
  const int index = static_cast<int>(look >> (16 - len)) + t.delta[len];
  if (index < 0 || index > 255) return -1;
  b.Skip(len);
  return t.values[index];
}

inline int Receive(FastBits& b, int s) {
  if (b.soilBits < s) b.SoilGrow();
  if (b.n < s) b.Refill();
  const u32 k = static_cast<u32>(b.buf >> (64 - s));
  b.Skip(s);
  // Below half the range the value is negative: k - 2^s + 1, without a branch.
  const u32 negative = static_cast<u32>(static_cast<i32>(k - (1u << (s - 1))) >> 31);
  return static_cast<int>(k + (negative & (static_cast<u32>(-1) * (1u << s) + 1)));
}

// Where a whole coefficient's code and bits are in the wide table: SOIL's
// reader followed through its two calls for it, the code and the bits.
inline bool WholeCoefficient(FastBits& b, const Huffman& ac, int& k, std::int16_t* out) {
  if (b.soilBits < 16) b.SoilGrow();
  if (b.n < 32) b.Refill();
  const std::int32_t e = ac.coefficient[b.buf >> (64 - kWideBits)];
  if (e == 0) return false;
  const int len = e & 31, size = (e >> 5) & 15;
  b.buf <<= len + size;
  b.n -= len + size;
  b.soilBits -= len;
  if (b.soilBits < size) b.SoilGrow();
  b.soilBits -= size;
  k += (e >> 9) & 15;
  out[kDezigzag[k & 63]] = static_cast<std::int16_t>(e >> 16);
  ++k;
  return true;
}
inline bool WholeCoefficient(SoilBits&, const Huffman&, int&, std::int16_t*) { return false; }

// One block into `out` (64 coefficients, natural order, all zero before).
// False for a code no table has, a size no 8-bit file has, or a run past
// the block.
template <class Reader>
inline bool DecodeBlock(Reader& b, const Huffman& dc, const Huffman& ac, int& pred, std::int16_t* out) {
  const int t = Decode(b, dc);
  if (t < 0 || t > 11) return false;
  const int diff = t != 0 ? Receive(b, t) : 0;
  pred = static_cast<int>(static_cast<u32>(pred) + static_cast<u32>(diff));
  out[0] = static_cast<std::int16_t>(pred);
  for (int k = 1; k < 64;) {
    if (WholeCoefficient(b, ac, k, out)) {
      if (k > 64) return false;
      continue;
    }
    const int rs = Decode(b, ac);
    if (rs < 0) return false;
    const int s = rs & 15, r = rs >> 4;
    if (s == 0) {
      if (rs != 0xF0) break;
      k += 16;
      // A run of zeros to or past the end: SOIL's loop ends there too, but
      // no encoder writes one.
      if (k > 64) return false;
      continue;
    }
    if (s > 10) return false;
    k += r;
    if (k > 63) return false;
    out[kDezigzag[k++]] = static_cast<std::int16_t>(Receive(b, s));
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- kernels

namespace kernel {

namespace {

inline i32 S(u32 x) { return static_cast<i32>(x); }

// The two 1-D passes: 32-bit arithmetic that wraps as SOIL's compiled code
// does on damaged data (constants as 4096ths).
#define OWN_IDCT_1D(s0, s1, s2, s3, s4, s5, s6, s7)                                             \
  u32 t0, t1, t2, t3, p1, p2, p3, p4, p5, x0, x1, x2, x3;                                      \
  p2 = (s2);                                                                                    \
  p3 = (s6);                                                                                    \
  p1 = (p2 + p3) * 2217u;                                                                       \
  t2 = p1 + p3 * static_cast<u32>(-7567);                                                       \
  t3 = p1 + p2 * 3135u;                                                                         \
  p2 = (s0);                                                                                    \
  p3 = (s4);                                                                                    \
  t0 = (p2 + p3) << 12;                                                                         \
  t1 = (p2 - p3) << 12;                                                                         \
  x0 = t0 + t3;                                                                                 \
  x3 = t0 - t3;                                                                                 \
  x1 = t1 + t2;                                                                                 \
  x2 = t1 - t2;                                                                                 \
  t0 = (s7);                                                                                    \
  t1 = (s5);                                                                                    \
  t2 = (s3);                                                                                    \
  t3 = (s1);                                                                                    \
  p3 = t0 + t2;                                                                                 \
  p4 = t1 + t3;                                                                                 \
  p1 = t0 + t3;                                                                                 \
  p2 = t1 + t2;                                                                                 \
  p5 = (p3 + p4) * 4816u;                                                                       \
  t0 = t0 * 1223u;                                                                              \
  t1 = t1 * 8410u;                                                                              \
  t2 = t2 * 12586u;                                                                             \
  t3 = t3 * 6149u;                                                                              \
  p1 = p5 + p1 * static_cast<u32>(-3685);                                                       \
  p2 = p5 + p2 * static_cast<u32>(-10497);                                                      \
  p3 = p3 * static_cast<u32>(-8034);                                                            \
  p4 = p4 * static_cast<u32>(-1597);                                                            \
  t3 += p1 + p4;                                                                                \
  t2 += p2 + p3;                                                                                \
  t1 += p2 + p4;                                                                                \
  t0 += p1 + p3;

inline u8 Clamp(i32 x) {
  x += 128;
  if (static_cast<u32>(x) > 255) return x < 0 ? 0 : 255;
  return static_cast<u8>(x);
}

void IdctScalar(const std::int16_t* d, const u8* dq, u8* out, int stride) {
  u32 val[64];
  for (int i = 0; i < 8; ++i) {
    const std::int16_t* c = d + i;
    const u8* q = dq + i;
    u32* v = val + i;
    if (c[8] == 0 && c[16] == 0 && c[24] == 0 && c[32] == 0 && c[40] == 0 && c[48] == 0 && c[56] == 0) {
      const u32 dcterm = static_cast<u32>(c[0] * q[0]) << 2;
      v[0] = v[8] = v[16] = v[24] = v[32] = v[40] = v[48] = v[56] = dcterm;
    } else {
      OWN_IDCT_1D(static_cast<u32>(c[0] * q[0]), static_cast<u32>(c[8] * q[8]), static_cast<u32>(c[16] * q[16]),
                  static_cast<u32>(c[24] * q[24]), static_cast<u32>(c[32] * q[32]), static_cast<u32>(c[40] * q[40]),
                  static_cast<u32>(c[48] * q[48]), static_cast<u32>(c[56] * q[56]))
      x0 += 512, x1 += 512, x2 += 512, x3 += 512;
      v[0] = static_cast<u32>(S(x0 + t3) >> 10);
      v[56] = static_cast<u32>(S(x0 - t3) >> 10);
      v[8] = static_cast<u32>(S(x1 + t2) >> 10);
      v[48] = static_cast<u32>(S(x1 - t2) >> 10);
      v[16] = static_cast<u32>(S(x2 + t1) >> 10);
      v[40] = static_cast<u32>(S(x2 - t1) >> 10);
      v[24] = static_cast<u32>(S(x3 + t0) >> 10);
      v[32] = static_cast<u32>(S(x3 - t0) >> 10);
    }
  }
  for (int i = 0; i < 8; ++i, out += stride) {
    const u32* v = val + 8 * i;
    OWN_IDCT_1D(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7])
    x0 += 65536, x1 += 65536, x2 += 65536, x3 += 65536;
    out[0] = Clamp(S(x0 + t3) >> 17);
    out[7] = Clamp(S(x0 - t3) >> 17);
    out[1] = Clamp(S(x1 + t2) >> 17);
    out[6] = Clamp(S(x1 - t2) >> 17);
    out[2] = Clamp(S(x2 + t1) >> 17);
    out[5] = Clamp(S(x2 - t1) >> 17);
    out[3] = Clamp(S(x3 + t0) >> 17);
    out[4] = Clamp(S(x3 - t0) >> 17);
  }
}

inline int Div4(int x) { return x >> 2; }
inline int Div16(int x) { return x >> 4; }

#if OWN_JPEG_X86
// The same two passes on eight columns, then eight rows, at once: 32-bit
// lanes that wrap as the scalar code does.
#define OWN_IDCT_1D_AVX2(s0, s1, s2, s3, s4, s5, s6, s7)                                            \
  __m256i t0, t1, t2, t3, p1, p2, p3, p4, p5, x0, x1, x2, x3;                                       \
  p2 = (s2);                                                                                         \
  p3 = (s6);                                                                                         \
  p1 = _mm256_mullo_epi32(_mm256_add_epi32(p2, p3), _mm256_set1_epi32(2217));                        \
  t2 = _mm256_add_epi32(p1, _mm256_mullo_epi32(p3, _mm256_set1_epi32(-7567)));                       \
  t3 = _mm256_add_epi32(p1, _mm256_mullo_epi32(p2, _mm256_set1_epi32(3135)));                        \
  p2 = (s0);                                                                                         \
  p3 = (s4);                                                                                         \
  t0 = _mm256_slli_epi32(_mm256_add_epi32(p2, p3), 12);                                              \
  t1 = _mm256_slli_epi32(_mm256_sub_epi32(p2, p3), 12);                                              \
  x0 = _mm256_add_epi32(t0, t3);                                                                     \
  x3 = _mm256_sub_epi32(t0, t3);                                                                     \
  x1 = _mm256_add_epi32(t1, t2);                                                                     \
  x2 = _mm256_sub_epi32(t1, t2);                                                                     \
  t0 = (s7);                                                                                         \
  t1 = (s5);                                                                                         \
  t2 = (s3);                                                                                         \
  t3 = (s1);                                                                                         \
  p3 = _mm256_add_epi32(t0, t2);                                                                     \
  p4 = _mm256_add_epi32(t1, t3);                                                                     \
  p1 = _mm256_add_epi32(t0, t3);                                                                     \
  p2 = _mm256_add_epi32(t1, t2);                                                                     \
  p5 = _mm256_mullo_epi32(_mm256_add_epi32(p3, p4), _mm256_set1_epi32(4816));                        \
  t0 = _mm256_mullo_epi32(t0, _mm256_set1_epi32(1223));                                              \
  t1 = _mm256_mullo_epi32(t1, _mm256_set1_epi32(8410));                                              \
  t2 = _mm256_mullo_epi32(t2, _mm256_set1_epi32(12586));                                             \
  t3 = _mm256_mullo_epi32(t3, _mm256_set1_epi32(6149));                                              \
  p1 = _mm256_add_epi32(p5, _mm256_mullo_epi32(p1, _mm256_set1_epi32(-3685)));                       \
  p2 = _mm256_add_epi32(p5, _mm256_mullo_epi32(p2, _mm256_set1_epi32(-10497)));                      \
  p3 = _mm256_mullo_epi32(p3, _mm256_set1_epi32(-8034));                                             \
  p4 = _mm256_mullo_epi32(p4, _mm256_set1_epi32(-1597));                                             \
  t3 = _mm256_add_epi32(t3, _mm256_add_epi32(p1, p4));                                               \
  t2 = _mm256_add_epi32(t2, _mm256_add_epi32(p2, p3));                                               \
  t1 = _mm256_add_epi32(t1, _mm256_add_epi32(p2, p4));                                               \
  t0 = _mm256_add_epi32(t0, _mm256_add_epi32(p1, p3));

__attribute__((target("avx2"))) inline void Transpose8(__m256i r[8]) {
  const __m256i a0 = _mm256_unpacklo_epi32(r[0], r[1]), a1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i a2 = _mm256_unpacklo_epi32(r[2], r[3]), a3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i a4 = _mm256_unpacklo_epi32(r[4], r[5]), a5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i a6 = _mm256_unpacklo_epi32(r[6], r[7]), a7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i b0 = _mm256_unpacklo_epi64(a0, a2), b1 = _mm256_unpackhi_epi64(a0, a2);
  const __m256i b2 = _mm256_unpacklo_epi64(a1, a3), b3 = _mm256_unpackhi_epi64(a1, a3);
  const __m256i b4 = _mm256_unpacklo_epi64(a4, a6), b5 = _mm256_unpackhi_epi64(a4, a6);
  const __m256i b6 = _mm256_unpacklo_epi64(a5, a7), b7 = _mm256_unpackhi_epi64(a5, a7);
  r[0] = _mm256_permute2x128_si256(b0, b4, 0x20);
  r[1] = _mm256_permute2x128_si256(b1, b5, 0x20);
  r[2] = _mm256_permute2x128_si256(b2, b6, 0x20);
  r[3] = _mm256_permute2x128_si256(b3, b7, 0x20);
  r[4] = _mm256_permute2x128_si256(b0, b4, 0x31);
  r[5] = _mm256_permute2x128_si256(b1, b5, 0x31);
  r[6] = _mm256_permute2x128_si256(b2, b6, 0x31);
  r[7] = _mm256_permute2x128_si256(b3, b7, 0x31);
}

// One pass, over eight columns or eight rows at once: the sums rounded and
// shifted down by `Shift`.
template <int Shift>
__attribute__((target("avx2"))) inline void ColumnsOrRows(const __m256i s[8], int rounding, __m256i out[8]) {
  OWN_IDCT_1D_AVX2(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7])
  const __m256i round = _mm256_set1_epi32(rounding);
  x0 = _mm256_add_epi32(x0, round), x1 = _mm256_add_epi32(x1, round);
  x2 = _mm256_add_epi32(x2, round), x3 = _mm256_add_epi32(x3, round);
  out[0] = _mm256_srai_epi32(_mm256_add_epi32(x0, t3), Shift);
  out[7] = _mm256_srai_epi32(_mm256_sub_epi32(x0, t3), Shift);
  out[1] = _mm256_srai_epi32(_mm256_add_epi32(x1, t2), Shift);
  out[6] = _mm256_srai_epi32(_mm256_sub_epi32(x1, t2), Shift);
  out[2] = _mm256_srai_epi32(_mm256_add_epi32(x2, t1), Shift);
  out[5] = _mm256_srai_epi32(_mm256_sub_epi32(x2, t1), Shift);
  out[3] = _mm256_srai_epi32(_mm256_add_epi32(x3, t0), Shift);
  out[4] = _mm256_srai_epi32(_mm256_sub_epi32(x3, t0), Shift);
}

__attribute__((target("avx2"))) void IdctAvx2(const std::int16_t* d, const u8* dq, u8* out, int stride) {
  __m256i in[8], v[8];
  __m256i ac = _mm256_setzero_si256();
  for (int r = 0; r < 8; ++r) {
    const __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 8 * r)));
    const __m256i q = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dq + 8 * r)));
    in[r] = _mm256_mullo_epi32(c, q);
    if (r > 0) ac = _mm256_or_si256(ac, c);
  }
  ColumnsOrRows<10>(in, 512, v);
  // A column with no AC term takes the shortcut, which does not wrap alike.
  const __m256i flat = _mm256_cmpeq_epi32(ac, _mm256_setzero_si256());
  const __m256i dcterm = _mm256_slli_epi32(in[0], 2);
  for (int r = 0; r < 8; ++r) v[r] = _mm256_blendv_epi8(v[r], dcterm, flat);
  Transpose8(v);
  __m256i o[8];
  // The move to 0..255 comes after the shift, as the sums may wrap.
  ColumnsOrRows<17>(v, 65536, o);
  Transpose8(o);
  const __m256i middle = _mm256_set1_epi32(128);
  for (int r = 0; r < 8; ++r, out += stride) {
    const __m256i x = _mm256_add_epi32(o[r], middle);
    const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(w, w));
  }
}
#endif

bool HaveAvx2() {
#if OWN_JPEG_X86
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
#else
  return false;
#endif
}

}  // namespace

void IdctBlockScalar(const std::int16_t coefficients[64], const std::uint8_t dequantise[64], std::uint8_t* out,
                     int stride) {
  IdctScalar(coefficients, dequantise, out, stride);
}

void IdctBlock(const std::int16_t coefficients[64], const std::uint8_t dequantise[64], std::uint8_t* out, int stride) {
#if OWN_JPEG_X86
  if (HaveAvx2()) return IdctAvx2(coefficients, dequantise, out, stride);
#endif
  IdctScalar(coefficients, dequantise, out, stride);
}

const std::uint8_t* UpsampleRow(std::uint8_t* out, const std::uint8_t* nearRow, const std::uint8_t* farRow, int w, int hs,
                                int vs) {
  if (hs == 1 && vs == 1) return nearRow;
  if (hs == 1 && vs == 2) {
    for (int i = 0; i < w; ++i) out[i] = static_cast<u8>(Div4(3 * nearRow[i] + farRow[i] + 2));
    return out;
  }
  if (hs == 2 && vs == 1) {
    const u8* in = nearRow;
    if (w == 1) {
      out[0] = out[1] = in[0];
      return out;
    }
    out[0] = in[0];
    out[1] = static_cast<u8>(Div4(in[0] * 3 + in[1] + 2));
    int i = 1;
    for (; i < w - 1; ++i) {
      const int n = 3 * in[i] + 2;
      out[i * 2] = static_cast<u8>(Div4(n + in[i - 1]));
      out[i * 2 + 1] = static_cast<u8>(Div4(n + in[i + 1]));
    }
    out[i * 2] = static_cast<u8>(Div4(in[w - 2] * 3 + in[w - 1] + 2));
    out[i * 2 + 1] = in[w - 1];
    return out;
  }
  if (hs == 2 && vs == 2) {
    if (w == 1) {
      out[0] = out[1] = static_cast<u8>(Div4(3 * nearRow[0] + farRow[0] + 2));
      return out;
    }
    int t1 = 3 * nearRow[0] + farRow[0];
    out[0] = static_cast<u8>(Div4(t1 + 2));
    for (int i = 1; i < w; ++i) {
      const int t0 = t1;
      t1 = 3 * nearRow[i] + farRow[i];
      out[i * 2 - 1] = static_cast<u8>(Div16(3 * t0 + t1 + 8));
      out[i * 2] = static_cast<u8>(Div16(3 * t1 + t0 + 8));
    }
    out[w * 2 - 1] = static_cast<u8>(Div4(t1 + 2));
    return out;
  }
  for (int i = 0; i < w; ++i)
    for (int j = 0; j < hs; ++j) out[i * hs + j] = nearRow[i];
  return out;
}

void ColourRow(std::uint8_t* out, const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int count) {
  // The constants as 65536ths, rounded as SOIL rounds them.
  constexpr int kCrR = 91881, kCrG = 46802, kCbG = 22554, kCbB = 116130;
  int i = 0;
#if OWN_JPEG_X86
  // Eight pixels at a time in 32-bit lanes, the products split so that
  // each factor fits 16 bits: 91881 = 65536 + 26345, -46802 = -65536 +
  // 18734, 116130 = 131072 - 14942. The same sums, the same shifts and
  // the same clamps (by the saturating packs).
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128), rounding = _mm_set1_epi32(32768);
  const __m128i crR = _mm_set1_epi32(26345), crCbG = _mm_set1_epi32(static_cast<int>((static_cast<u32>(-22554) << 16) | 18734u)),
                cbB = _mm_set1_epi32(static_cast<int>(static_cast<u32>(-14942) & 0xFFFF));
  alignas(16) u8 r8[16], g8[16], b8[16];
  for (; i + 8 <= count; i += 8) {
    const __m128i y16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + i)), zero);
    const __m128i cb16 = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + i)), zero), half);
    const __m128i cr16 = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + i)), zero), half);
    __m128i rgb[3][2];
    for (int h = 0; h < 2; ++h) {
      const __m128i yv = h == 0 ? _mm_unpacklo_epi16(zero, y16) : _mm_unpackhi_epi16(zero, y16);
      const __m128i crHigh = h == 0 ? _mm_unpacklo_epi16(zero, cr16) : _mm_unpackhi_epi16(zero, cr16);
      const __m128i cbHigh = h == 0 ? _mm_unpacklo_epi16(zero, cb16) : _mm_unpackhi_epi16(zero, cb16);
      const __m128i crLow = h == 0 ? _mm_unpacklo_epi16(cr16, zero) : _mm_unpackhi_epi16(cr16, zero);
      const __m128i cbLow = h == 0 ? _mm_unpacklo_epi16(cb16, zero) : _mm_unpackhi_epi16(cb16, zero);
      const __m128i crCb = h == 0 ? _mm_unpacklo_epi16(cr16, cb16) : _mm_unpackhi_epi16(cr16, cb16);
      const __m128i yFixed = _mm_add_epi32(yv, rounding);
      rgb[0][h] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(yFixed, crHigh), _mm_madd_epi16(crLow, crR)), 16);
      rgb[1][h] = _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(yFixed, crHigh), _mm_madd_epi16(crCb, crCbG)), 16);
      rgb[2][h] = _mm_srai_epi32(
          _mm_add_epi32(_mm_add_epi32(yFixed, _mm_add_epi32(cbHigh, cbHigh)), _mm_madd_epi16(cbLow, cbB)), 16);
    }
    u8* planes[3] = {r8, g8, b8};
    for (int c = 0; c < 3; ++c) {
      const __m128i w = _mm_packs_epi32(rgb[c][0], rgb[c][1]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(planes[c]), _mm_packus_epi16(w, w));
    }
    for (int j = 0; j < 8; ++j, out += 3) {
      out[0] = r8[j];
      out[1] = g8[j];
      out[2] = b8[j];
    }
  }
#endif
  for (; i < count; ++i, out += 3) {
    const int yFixed = (y[i] << 16) + 32768;
    const int r = (yFixed + (cr[i] - 128) * kCrR) >> 16;
    const int g = (yFixed - (cr[i] - 128) * kCrG - (cb[i] - 128) * kCbG) >> 16;
    const int b = (yFixed + (cb[i] - 128) * kCbB) >> 16;
    out[0] = static_cast<u8>(r < 0 ? 0 : r > 255 ? 255 : r);
    out[1] = static_cast<u8>(g < 0 ? 0 : g > 255 ? 255 : g);
    out[2] = static_cast<u8>(b < 0 ? 0 : b > 255 ? 255 : b);
  }
}

void SourceRows(int y, int vs, int rows, int& nearRow, int& farRow) {
  const int s0 = vs >> 1;
  const int wraps = (s0 + y) / vs;
  const int line1 = std::min(wraps, rows - 1);
  const int line0 = wraps >= 1 ? std::min(wraps - 1, rows - 1) : 0;
  const bool bottom = (s0 + y) % vs >= s0;
  nearRow = bottom ? line1 : line0;
  farRow = bottom ? line0 : line1;
}

}  // namespace kernel

// ---------------------------------------------------------------- threads

namespace {

// The most threads a decode runs on: the entropy-coded data is read on one,
// and a few more keep up with it on the rest of the work.
constexpr unsigned kMostThreads = 8;

// The workers, started before the sandbox; a decode hands them one job at
// a time and takes part itself.
struct Pool {
  // What each worker is started with: its pool and its number.
  struct Number {
    Pool* pool;
    unsigned index;
  };
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable done;
  std::vector<pthread_t> threads;
  void (*job)(void*, unsigned) = nullptr;
  void* context = nullptr;
  unsigned generation = 0;
  unsigned busy = 0;
  bool begun = false;
  Number numbers[kMostThreads];
  std::size_t ready = 0;  // workers in their loop

  void Start() {
    std::unique_lock<std::mutex> g(lock);
    if (begun) return;
    begun = true;
    cpu_set_t set;
    unsigned cpus = 1;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<unsigned>(CPU_COUNT(&set));
    cpus = std::max(1u, std::min(cpus, kMostThreads));
    for (unsigned i = 0; i < cpus; ++i) numbers[i] = Number{this, i};
    // Small stacks: the helper's private memory is limited before its
    // decode, and a worker needs only a few kilobytes. A thread that cannot
    // be started leaves the work to the others.
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return;
    ::pthread_attr_setstacksize(&attr, std::size_t{256} << 10);
    for (unsigned i = 1; i < cpus; ++i) {
      pthread_t t;
      if (::pthread_create(&t, &attr, Main, &numbers[i]) != 0) break;
      threads.push_back(t);
    }
    ::pthread_attr_destroy(&attr);
    // Every one must be in its loop before the filter comes: a thread's own
    // start calls what the filter forbids.
    done.wait(g, [&] { return ready == threads.size(); });
  }
  static void* Main(void* number) {
    const Number& n = *static_cast<const Number*>(number);
    n.pool->Work(n.index);
    return nullptr;
  }
  void Work(unsigned index) {
    unsigned seen = 0;
    {
      std::lock_guard<std::mutex> g(lock);
      ++ready;
    }
    done.notify_all();
    for (;;) {
      std::unique_lock<std::mutex> g(lock);
      wake.wait(g, [&] { return generation != seen; });
      seen = generation;
      void (*f)(void*, unsigned) = job;
      void* c = context;
      g.unlock();
      f(c, index);
      g.lock();
      if (--busy == 0) done.notify_all();
    }
  }
  // Runs f(context, i) on every thread (i = 0 on the caller) and waits for all.
  void Run(void (*f)(void*, unsigned), void* c) {
    {
      std::lock_guard<std::mutex> g(lock);
      job = f;
      context = c;
      busy = static_cast<unsigned>(threads.size());
      ++generation;
    }
    wake.notify_all();
    f(c, 0);
    std::unique_lock<std::mutex> g(lock);
    done.wait(g, [&] { return busy == 0; });
  }
};

Pool& ThePool() {
  static Pool* pool = new Pool;  // never destroyed: its threads outlive main
  return *pool;
}

// ---------------------------------------------------------------- decode

struct Decoding {
  const Header* hd;
  const u8* file;
  std::size_t size;
  u8* out;  // the top row of the picture
  std::ptrdiff_t rowStep;  // from a row to the one below it (negative: rows bottom-up)
  u8* planes[3];
  std::int16_t* ring;  // coefficients of `slots` MCU rows
  int slots;
  unsigned threads;
  std::vector<u8> lines;  // each thread's upsampled rows
  std::size_t lineBytes;
  RowsDone rowsDone;
  void* user;

  std::mutex lock;
  std::condition_variable change;
  int decoded = 0;     // MCU rows whose coefficients are in the ring
  int nextIdct = 0;    // next MCU row to transform
  int nextColour = 0;  // next MCU row to convert
  std::vector<char> transformed;  // per MCU row
  std::vector<char> coloured;
  int reported = 0;    // MCU rows told to rowsDone
  int slotsFree = 0;   // freed slots: rows [0, slotsFree + slots) may be decoded
  bool failed = false;
};

bool ColourReady(const Decoding& d, int r) {
  const int last = d.hd->mcuy - 1;
  return d.transformed[static_cast<std::size_t>(r)] && (r == 0 || d.transformed[static_cast<std::size_t>(r - 1)]) &&
         (r == last || d.transformed[static_cast<std::size_t>(r + 1)]);
}

void TransformRow(Decoding& d, int r) {
  const Header& hd = *d.hd;
  std::int16_t* coef = d.ring + static_cast<std::size_t>(r % d.slots) * hd.blocksPerRow * 64;
  for (int c = 0; c < 3; ++c) {
    const Component& k = hd.comp[c];
    const u8* dq = hd.dq[k.tq];
    std::int16_t* blocks = coef + k.blockOffset * 64;
    u8* plane = d.planes[c] + static_cast<std::size_t>(r) * static_cast<std::size_t>(k.v * 8) * static_cast<std::size_t>(k.stride);
    // Blocks are stored in MCU order: for each MCU, v rows of h blocks.
    for (int mx = 0; mx < hd.mcux; ++mx)
      for (int by = 0; by < k.v; ++by)
        for (int bx = 0; bx < k.h; ++bx, blocks += 64) {
          kernel::IdctBlock(blocks, dq,
                            plane + static_cast<std::size_t>(by * 8) * static_cast<std::size_t>(k.stride) +
                                static_cast<std::size_t>((mx * k.h + bx) * 8),
                            k.stride);
        }
  }
}

void ColourMcuRow(Decoding& d, int r, unsigned thread) {
  const Header& hd = *d.hd;
  u8* line = d.lines.data() + static_cast<std::size_t>(thread) * 3 * d.lineBytes;
  const int top = r * 8 * hd.vmax;
  const int bottom = std::min(hd.height, top + 8 * hd.vmax);
  for (int y = top; y < bottom; ++y) {
    const u8* rows[3];
    for (int c = 0; c < 3; ++c) {
      const Component& k = hd.comp[c];
      int nearRow = 0, farRow = 0;
      kernel::SourceRows(y, k.vs, k.y, nearRow, farRow);
      const u8* base = d.planes[c];
      const std::size_t stride = static_cast<std::size_t>(k.stride);
      rows[c] = kernel::UpsampleRow(line + static_cast<std::size_t>(c) * d.lineBytes,
                                    base + static_cast<std::size_t>(nearRow) * stride,
                                    base + static_cast<std::size_t>(farRow) * stride,
                                    (hd.width + k.hs - 1) / k.hs, k.hs, k.vs);
    }
    kernel::ColourRow(d.out + static_cast<std::ptrdiff_t>(y) * d.rowStep, rows[0], rows[1],
                      rows[2], hd.width);
  }
}

// Takes and transforms the next row the entropy decoder has given, if any.
bool TransformOne(Decoding& d, std::unique_lock<std::mutex>& g) {
  if (d.nextIdct >= d.decoded) return false;
  const int r = d.nextIdct++;
  g.unlock();
  TransformRow(d, r);
  g.lock();
  d.transformed[static_cast<std::size_t>(r)] = 1;
  // A slot is free once its row and every row before it are transformed.
  while (d.slotsFree < d.hd->mcuy && d.transformed[static_cast<std::size_t>(d.slotsFree)]) ++d.slotsFree;
  d.change.notify_all();
  return true;
}

// A worker: transforms the rows the entropy decoder has given, converts
// the rows whose neighbours are transformed, until all are done.
void Worker(void* context, unsigned thread) {
  Decoding& d = *static_cast<Decoding*>(context);
  const int rows = d.hd->mcuy;
  std::unique_lock<std::mutex> g(d.lock);
  for (;;) {
    if (d.failed) return;
    if (TransformOne(d, g)) continue;
    if (d.nextColour < rows && ColourReady(d, d.nextColour)) {
      const int r = d.nextColour++;
      g.unlock();
      ColourMcuRow(d, r, thread);
      g.lock();
      d.coloured[static_cast<std::size_t>(r)] = 1;
      int ready = d.reported;
      while (ready < rows && d.coloured[static_cast<std::size_t>(ready)]) ++ready;
      if (ready > d.reported) {
        d.reported = ready;
        if (d.rowsDone != nullptr) d.rowsDone(d.user, std::min(d.hd->height, ready * 8 * d.hd->vmax));
      }
      d.change.notify_all();
      continue;
    }
    if (d.nextColour >= rows) return;
    d.change.wait(g);
  }
}

inline void ZeroBlock(std::int16_t* block) {
#if OWN_JPEG_X86
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) _mm_store_si128(reinterpret_cast<__m128i*>(block + i), zero);
#else
  std::memset(block, 0, 64 * sizeof *block);
#endif
}

// The entropy-coded data, MCU row by MCU row, into the ring.
bool DecodeEntropy(Decoding& d) {
  const Header& hd = *d.hd;
  const u8* end = d.file + d.size;
  std::unique_ptr<u8[]> clean(new (std::nothrow) u8[d.size - hd.scan + kPad]);
  if (!clean) return false;
  Segment seg = Unstuff(d.file + hd.scan, end, clean.get());
  FastBits fast{seg.data};
  SoilBits soil;
  bool near = false;  // SOIL's reader is the one near the segment's end
  // A block reads at most 209 bytes, and SOIL's buffer 4 bytes past them.
  constexpr std::size_t kMostBlockBytes = 256;
  int pred[3] = {0, 0, 0};
  alignas(64) std::int16_t scratch[64];
  int todo = hd.restart > 0 ? hd.restart : INT_MAX;
  const int total = hd.mcux * hd.mcuy;
  int mcu = 0;
  for (int r = 0; r < hd.mcuy; ++r) {
    {
      // With the ring full, the rows in it are transformed here too (there
      // may be no other thread).
      std::unique_lock<std::mutex> g(d.lock);
      while (!d.failed && r >= d.slotsFree + d.slots)
        if (!TransformOne(d, g)) d.change.wait(g);
      if (d.failed) return false;
    }
    std::int16_t* coef = d.ring + static_cast<std::size_t>(r % d.slots) * hd.blocksPerRow * 64;
    for (int mx = 0; mx < hd.mcux; ++mx, ++mcu) {
      for (int c = 0; c < 3; ++c) {
        const Component& k = hd.comp[c];
        std::int16_t* block = coef + (k.blockOffset + static_cast<std::size_t>(mx * k.h * k.v)) * 64;
        for (int b = 0; b < k.h * k.v; ++b, block += 64) {
          if (!near && fast.soilRead + kMostBlockBytes > seg.size) {
            soil = TakeUp(fast, seg);
            near = true;
          }
          // Decoded in a block of this thread's cache, then stored whole:
          // the ring's lines were last the workers'.
          ZeroBlock(scratch);
          const bool ok = near ? DecodeBlock(soil, hd.dc[k.td], hd.ac[k.ta], pred[c], scratch)
                               : DecodeBlock(fast, hd.dc[k.td], hd.ac[k.ta], pred[c], scratch);
          if (!ok) return false;
          std::memcpy(block, scratch, sizeof scratch);
        }
      }
      if (--todo <= 0) {
        if (!near) {
          soil = TakeUp(fast, seg);
          near = true;
        }
        if (soil.n < 24) soil.Grow();
        if (soil.marker >= 0xD0 && soil.marker <= 0xD7) {
          seg = Unstuff(seg.after, end, clean.get());
          fast = FastBits{seg.data};
          near = false;
          pred[0] = pred[1] = pred[2] = 0;
          todo = hd.restart > 0 ? hd.restart : INT_MAX;
        } else if (mcu + 1 != total) {
          // SOIL stops there and keeps what its buffers held.
          return false;
        }
      }
    }
    std::lock_guard<std::mutex> g(d.lock);
    d.decoded = r + 1;
    d.change.notify_all();
  }
  // The end of the picture next, as SOIL looks for it.
  if (!near) soil = TakeUp(fast, seg);
  if (soil.marker >= 0) return soil.marker == 0xD9;
  return soil.i == seg.size && seg.marker == 0xD9;
}

struct Entropy {
  Decoding* d;
  bool ok = false;
};

// Thread 0 reads the entropy-coded data, then helps the others.
void Run(void* context, unsigned thread) {
  Entropy& e = *static_cast<Entropy*>(context);
  if (thread == 0) {
    e.ok = DecodeEntropy(*e.d);
    std::lock_guard<std::mutex> g(e.d->lock);
    if (!e.ok) e.d->failed = true;
    e.d->change.notify_all();
  }
  Worker(e.d, thread);
}

bool DecodeWith(const Header& hd, const u8* file, std::size_t size, u8* out, bool bottomUp, RowsDone rowsDone,
                void* user) {
  Pool& pool = ThePool();
  Decoding d;
  d.hd = &hd;
  d.file = file;
  d.size = size;
  const std::ptrdiff_t rowBytes = static_cast<std::ptrdiff_t>(hd.width) * 3;
  d.out = bottomUp ? out + static_cast<std::ptrdiff_t>(hd.height - 1) * rowBytes : out;
  d.rowStep = bottomUp ? -rowBytes : rowBytes;
  d.threads = static_cast<unsigned>(pool.threads.size()) + 1;
  // A few MCU rows ahead of the workers, which transform a row much faster
  // than it is decoded: the ring stays in the caches.
  d.slots = static_cast<int>(std::min<unsigned>(static_cast<unsigned>(hd.mcuy), std::min(d.threads + 2, 8u)));
  d.rowsDone = rowsDone;
  d.user = user;
  std::size_t planeBytes[3];
  std::size_t all = 0;
  for (int c = 0; c < 3; ++c) {
    planeBytes[c] = static_cast<std::size_t>(hd.comp[c].stride) * static_cast<std::size_t>(hd.comp[c].planeRows);
    all += planeBytes[c];
  }
  u8* planes = static_cast<u8*>(std::malloc(all));
  d.ring = static_cast<std::int16_t*>(
      std::malloc(static_cast<std::size_t>(d.slots) * hd.blocksPerRow * 64 * sizeof(std::int16_t)));
  d.lineBytes = static_cast<std::size_t>(hd.width) + 8;
  bool ok = planes != nullptr && d.ring != nullptr;
  if (ok) {
    d.planes[0] = planes;
    d.planes[1] = planes + planeBytes[0];
    d.planes[2] = d.planes[1] + planeBytes[1];
    d.lines.assign(static_cast<std::size_t>(d.threads) * 3 * d.lineBytes, 0);
    d.transformed.assign(static_cast<std::size_t>(hd.mcuy), 0);
    d.coloured.assign(static_cast<std::size_t>(hd.mcuy), 0);
    Entropy e{&d};
    pool.Run(Run, &e);
    ok = e.ok && !d.failed;
  }
  std::free(planes);
  std::free(d.ring);
  return ok;
}

}  // namespace

void Prepare() { ThePool().Start(); }

unsigned ThreadCount() { return static_cast<unsigned>(ThePool().threads.size()) + 1; }

bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  Header hd;
  if (!ParseHeader(file, size, hd)) return false;
  width = hd.width;
  height = hd.height;
  channels = 3;
  return true;
}

bool DecodeInto(const unsigned char* file, std::size_t size, unsigned char* out, RowsDone rowsDone, void* user) {
  Header hd;
  return ParseHeader(file, size, hd) && DecodeWith(hd, file, size, out, false, rowsDone, user);
}

unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  Header hd;
  // The image model's size rule before the picture is allocated, as every decoder's.
  if (!ParseHeader(file, size, hd) || !PictureFitsModel(hd.width, hd.height, 3)) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(hd.width) * static_cast<std::size_t>(hd.height) * 3;
  auto* out = static_cast<unsigned char*>(std::malloc(bytes));
  if (out == nullptr) return nullptr;
  if (!DecodeWith(hd, file, size, out, false, nullptr, nullptr)) {
    std::free(out);
    return nullptr;
  }
  width = hd.width;
  height = hd.height;
  channels = 3;
  return out;
}

bool DecodeIntoPicture(const unsigned char* file, std::size_t size, unsigned char* out, std::size_t outBytes, int width,
                       int height, int& channels, RowsDone rowsDone, void* user) {
  Header hd;
  if (out == nullptr || !ParseHeader(file, size, hd) || hd.width != width || hd.height != height ||
      outBytes != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
    return false;
  if (!DecodeWith(hd, file, size, out, true, rowsDone, user)) return false;
  channels = 3;
  return true;
}

}  // namespace own_jpeg

GREY_DECODER_MODULE(ownjpeg, own_jpeg::Prepare, own_jpeg::Info, own_jpeg::Decode, own_jpeg::DecodeIntoPicture);
