// The one translation unit that compiles the current decoder's implementation.
#include "Fallback.h"

#include <malloc.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

// What the decoder holds allocated during one call, against the limit of
// LimitAllocation. Sizes are the allocator's usable sizes, so that a free,
// which is told no size, takes back exactly what its allocation added.
namespace fallback_alloc {
namespace {
thread_local std::size_t limit = 0;  // 0: none of our own
thread_local std::size_t held = 0;
thread_local std::size_t peak = 0;  // the most held during the last call

bool Room(std::size_t more) {
  if (limit == 0 || (held <= limit && more <= limit - held)) return true;
  errno = ENOMEM;  // as a failed allocation under the helper's RLIMIT_AS says
  return false;
}
void Take(void* p) {
  held += malloc_usable_size(p);
  peak = std::max(peak, held);
}
void Give(void* p) {
  const std::size_t n = malloc_usable_size(p);
  held = n < held ? held - n : 0;
}

void* Allocate(std::size_t n) {
  if (!Room(n)) return nullptr;
  void* p = std::calloc(1, n);
  if (p != nullptr) Take(p);
  return p;
}
void* Reallocate(void* old, std::size_t n) {
  const std::size_t had = old != nullptr ? malloc_usable_size(old) : 0;
  if (n > had && !Room(n - had)) return nullptr;
  if (old != nullptr) Give(old);
  void* p = std::realloc(old, n);
  if (p != nullptr) {
    Take(p);
  } else if (old != nullptr) {
    Take(old);  // still the caller's
  }
  return p;
}
void Release(void* p) {
  if (p == nullptr) return;
  Give(p);
  std::free(p);
}
}  // namespace
}  // namespace fallback_alloc

// Static functions only: the first decoder's shared library exports an old
// copy of the same stbi_* names, and the two must not meet at link time.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
// Files come to us as bytes; no stdio paths are needed.
#define STBI_NO_STDIO
// Zeroed allocations: a JPEG without Huffman tables makes the decoder read
// tables it never filled, and the picture then depended on what the heap
// held before (another picture's bytes, or a sanitizer's fill pattern).
#define STBI_MALLOC(size) fallback_alloc::Allocate(size)
#define STBI_REALLOC(p, size) fallback_alloc::Reallocate((p), (size))
#define STBI_FREE(p) fallback_alloc::Release(p)
#if defined(__GNUC__) && !defined(__clang__)
// Its state structs are filled through function pointers the optimizer cannot
// follow once the header's code is inlined into ours: a false alarm.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

// Input guards for two weaknesses of this decoder version, found by fuzzing:
//  - a JPEG Huffman table (DHT) that lists more than 256 codes, or more codes
//    of a length than that length allows, overruns the table it builds and
//    later indexes outside it (a crash, even in the header query);
//  - a PNM header number of more than 9 digits overflows a signed int.
// Such files are refused before the decoder sees them.

bool GoodHuffmanTables(const unsigned char* f, std::size_t at, std::size_t end) {
  while (at < end) {
    if (end - at < 17 || (f[at] >> 4) > 1 || (f[at] & 15) > 3) return false;
    std::size_t total = 0;
    std::uint64_t room = 1;  // codes still free at the current length
    for (int length = 1; length <= 16; ++length) {
      room *= 2;
      const unsigned count = f[at + static_cast<std::size_t>(length)];
      if (count > room) return false;
      room -= count;
      total += count;
    }
    if (total > 256 || end - at - 17 < total) return false;
    at += 17 + total;
  }
  return true;
}

// Walks the markers as the decoder would, and wider: where the decoder would
// stop at junk, this looks further for a marker, so every table it reads is
// checked here first.
bool SafeJpeg(const unsigned char* f, std::size_t n, std::size_t at) {
  while (at + 1 < n) {
    if (f[at] != 0xFF) {
      ++at;  // entropy-coded data or junk: look for the next marker
      continue;
    }
    const unsigned char m = f[at + 1];
    if (m == 0xFF) {
      ++at;
      continue;
    }
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      at += 2;  // a stuffed byte, TEM or a restart: no length
      continue;
    }
    if (m == 0xD9) return true;
    if (at + 4 > n) return true;
    const std::size_t length = (std::size_t{f[at + 2]} << 8) | f[at + 3];
    if (length < 2) return true;  // the decoder refuses it itself
    const std::size_t body = at + 4, end = at + 2 + length;
    if (m == 0xC4 && !GoodHuffmanTables(f, body, end < n ? end : n)) return false;
    at = end;
  }
  return true;
}

bool SafePnm(const unsigned char* f, std::size_t n) {
  std::size_t at = 2;
  for (int number = 0; number < 3; ++number) {
    for (;;) {
      while (at < n && (f[at] == ' ' || (f[at] >= '\t' && f[at] <= '\r'))) ++at;
      if (at < n && f[at] == '#') {
        while (at < n && f[at] != '\n' && f[at] != '\r') ++at;
        continue;
      }
      break;
    }
    std::size_t digits = 0;
    while (at < n && f[at] >= '0' && f[at] <= '9') ++at, ++digits;
    if (digits > 9) return false;
    if (digits == 0) return true;  // the decoder refuses it itself
  }
  return true;
}

bool Safe(const unsigned char* f, std::size_t n) {
  if (n >= 2 && f[0] == 0xFF) {
    // The decoder takes any run of fill bytes before the start marker.
    std::size_t at = 1;
    while (at < n && f[at] == 0xFF) ++at;
    if (at < n && f[at] == 0xD8) return SafeJpeg(f, n, at + 1);
  }
  if (n >= 2 && f[0] == 'P' && (f[1] == '5' || f[1] == '6')) return SafePnm(f, n);
  return true;
}

// A Radiance picture with run-length scanlines, row by row: each scanline
// decoded, made float by the decoder's own conversion and then 8-bit by its
// own expression, straight into the picture, so that only the picture and
// one scanline are held where the decoder's loader holds the whole picture
// in floats first (four times its size). Its checks and refusals are the
// loader's, in its order. `taken` is false for a file the loader reads
// otherwise (flat pixels, a scanline not run-length coded): that one is
// left to it.
unsigned char* HdrByRows(const unsigned char* file, std::size_t size, int& width, int& height, bool& taken) {
  taken = false;
  stbi__context s;
  stbi__start_mem(&s, file, static_cast<int>(size));
  if (!stbi__hdr_test(&s)) return nullptr;
  char buffer[STBI__HDR_BUFLEN];
  const char* token = stbi__hdr_gettoken(&s, buffer);
  if (std::strcmp(token, "#?RADIANCE") != 0 && std::strcmp(token, "#?RGBE") != 0) return nullptr;
  taken = true;
  bool valid = false;
  for (;;) {
    token = stbi__hdr_gettoken(&s, buffer);
    if (token[0] == 0) break;
    if (std::strcmp(token, "FORMAT=32-bit_rle_rgbe") == 0) valid = true;
  }
  if (!valid) return nullptr;
  char* at = stbi__hdr_gettoken(&s, buffer);
  if (std::strncmp(at, "-Y ", 3) != 0) return nullptr;
  at += 3;
  const int h = static_cast<int>(std::strtol(at, &at, 10));
  while (*at == ' ') ++at;
  if (std::strncmp(at, "+X ", 3) != 0) return nullptr;
  at += 3;
  const int w = static_cast<int>(std::strtol(at, nullptr, 10));
  if (h > STBI_MAX_DIMENSIONS || w > STBI_MAX_DIMENSIONS) return nullptr;
  if (!stbi__mad4sizes_valid(w, h, 3, sizeof(float), 0)) return nullptr;
  if (w < 8 || w >= 32768) {
    taken = false;  // flat pixels
    return nullptr;
  }
  auto* out = static_cast<stbi_uc*>(stbi__malloc_mad3(w, h, 3, 0));
  auto* scanline = static_cast<stbi_uc*>(stbi__malloc_mad2(w, 4, 0));
  const auto fail = [&] {
    STBI_FREE(out);
    STBI_FREE(scanline);
    return nullptr;
  };
  if (out == nullptr || scanline == nullptr) return fail();
  for (int j = 0; j < h; ++j) {
    const int c1 = stbi__get8(&s), c2 = stbi__get8(&s);
    int len = stbi__get8(&s);
    if (c1 != 2 || c2 != 2 || (len & 0x80)) {
      taken = false;  // the loader reads the rest as flat pixels, from the top
      return fail();
    }
    len = (len << 8) | stbi__get8(&s);
    if (len != w) return fail();
    for (int k = 0; k < 4; ++k) {
      int i = 0, left = 0;
      while ((left = w - i) > 0) {
        int count = stbi__get8(&s);
        // A dump of nothing: the newer loader refuses it, the older passes
        // it (and past the file's end reads such dumps for ever), so it is
        // refused here on every version.
        if (count == 0) return fail();
        if (count > 128) {
          const stbi_uc value = stbi__get8(&s);
          count -= 128;
          if (count > left) return fail();
          for (int z = 0; z < count; ++z) scanline[i++ * 4 + k] = value;
        } else {
          if (count > left) return fail();
          for (int z = 0; z < count; ++z) scanline[i++ * 4 + k] = stbi__get8(&s);
        }
      }
    }
    stbi_uc* row = out + static_cast<std::size_t>(j) * static_cast<std::size_t>(w) * 3;
    for (int i = 0; i < w; ++i) {
      float f[3];
      stbi__hdr_convert(f, scanline + i * 4, 3);
      for (int k = 0; k < 3; ++k) {
        // The loader's hdr-to-ldr step, as it stands.
        float z = (float) pow(f[k]*stbi__h2l_scale_i, stbi__h2l_gamma_i) * 255 + 0.5f;
        if (z < 0) z = 0;
        if (z > 255) z = 255;
        row[i * 3 + k] = (stbi_uc) stbi__float2int(z);
      }
    }
  }
  STBI_FREE(scanline);
  width = w;
  height = h;
  return out;
}

// Every JPEG, through our own driver of the decoder's parts: its own walk of
// the segments and scans, read one way on every version of the decoder, and
// its own block decoders (below), with the decoder's Huffman and bit
// readers, IDCT, resampling and colour conversion, so the pixels are the
// loader's. A sequential scan's blocks are made into the planes as they
// come. A progressive file is held band by band: the loader holds every
// coefficient (two bytes a sample) until its last scan, beside its planes
// and the picture, four times the picture at 4:4:4. Here, for a picture
// whose coefficients pass one band's room, a first walk over every scan
// keeps, for each block, only which of its coefficients are not zero (what
// the entropy decoding depends on), and where each band of MCU rows begins
// in each scan; then each band's coefficients are decoded from those points,
// scan after scan, and made into the planes before the next band's; a
// smaller file is held in a single band. `taken` is false for a file that
// is no JPEG.
namespace jpeg_driver {

std::size_t bandBytes = std::size_t{64} << 20;  // coefficients held at once
thread_local bool endedShort = false;           // see fallback::JpegEndedShort
constexpr std::size_t kMostScans = 1024;

// Containers whose room counts against the decoder's allocation limit, as
// the loader's own allocations do.
template <class T>
struct Held {
  using value_type = T;
  Held() = default;
  template <class U>
  Held(const Held<U>&) {}
  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* p = fallback_alloc::Allocate(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) { fallback_alloc::Release(p); }
  template <class U>
  bool operator==(const Held<U>&) const { return true; }
  template <class U>
  bool operator!=(const Held<U>&) const { return false; }
};
template <class T>
using HeldVector = std::vector<T, Held<T>>;

// The entropy decoder where a band begins in a scan.
struct Point {
  stbi_uc* at = nullptr;
  stbi__uint32 codeBuffer = 0;
  int codeBits = 0;
  int nomore = 0;
  unsigned char marker = STBI__MARKER_none;
  int todo = 0;
  int eobRun = 0;
  int dcPred[4] = {0, 0, 0, 0};
};

Point Save(const stbi__jpeg& z) {
  Point p;
  p.at = z.s->img_buffer;
  p.codeBuffer = z.code_buffer;
  p.codeBits = z.code_bits;
  p.nomore = z.nomore;
  p.marker = z.marker;
  p.todo = z.todo;
  p.eobRun = z.eob_run;
  for (int c = 0; c < 4; ++c) p.dcPred[c] = z.img_comp[c].dc_pred;
  return p;
}

void Restore(stbi__jpeg& z, const Point& p) {
  z.s->img_buffer = p.at;
  z.code_buffer = p.codeBuffer;
  z.code_bits = p.codeBits;
  z.nomore = p.nomore;
  z.marker = p.marker;
  z.todo = p.todo;
  z.eob_run = p.eobRun;
  for (int c = 0; c < 4; ++c) z.img_comp[c].dc_pred = p.dcPred[c];
}

// The entropy decoding of one block, the decoder's own steps but for the
// end of a scan's data, which its two versions read apart (the older lets
// its bit count run below zero, the newer refuses some such files by where
// the end falls in a code and reads others as values it never consumed):
// here the bits past the end are zeros, every time, and a DC sum or product
// past its integer's range is a refusal, as the newer version has it. The
// decoder's own Huffman, bit and sign readers do the rest, always with the
// bits they need in hand, so neither version's end handling is reached.
thread_local bool readPastEnd = false;  // see fallback::JpegReadPastEnd

// At least n (at most 25) bits in hand: past the scan's end (the decoder
// stops filling at the marker), the bits missing are the zeros the buffer
// already holds. `taking`: the n bits are read, not only looked at.
void Fill(stbi__jpeg& z, int n, bool taking) {
  if (z.code_bits < n) stbi__grow_buffer_unsafe(&z);
  if (z.code_bits >= n) return;
  if (taking) readPastEnd = true;
  z.code_bits = n;
}
int HuffDecode(stbi__jpeg& z, stbi__huffman* h) {
  Fill(z, 16, false);
  return stbi__jpeg_huff_decode(&z, h);
}
int ExtendReceive(stbi__jpeg& z, int n) {
  Fill(z, n, true);
  return stbi__extend_receive(&z, n);
}
int GetBits(stbi__jpeg& z, int n) {
  Fill(z, n, true);
  return stbi__jpeg_get_bits(&z, n);
}
int GetBit(stbi__jpeg& z) {
  Fill(z, 1, true);
  return stbi__jpeg_get_bit(&z);
}
bool SumFits(int a, int b) { return static_cast<std::int64_t>(a) + b >= INT_MIN && static_cast<std::int64_t>(a) + b <= INT_MAX; }
bool ProductFitsShort(int a, int b) {
  const std::int64_t p = static_cast<std::int64_t>(a) * b;
  return p >= SHRT_MIN && p <= SHRT_MAX;
}
// The DC step shared by a sequential block and a progressive first DC scan.
bool DecodeDc(stbi__jpeg& z, stbi__huffman* hdc, int b, int scale, short* data) {
  const int t = HuffDecode(z, hdc);
  if (t < 0 || t > 15) return false;
  std::memset(data, 0, 64 * sizeof(data[0]));
  const int diff = t ? ExtendReceive(z, t) : 0;
  if (!SumFits(z.img_comp[b].dc_pred, diff)) return false;
  const int dc = z.img_comp[b].dc_pred + diff;
  z.img_comp[b].dc_pred = dc;
  if (!ProductFitsShort(dc, scale)) return false;
  data[0] = static_cast<short>(dc * scale);
  return true;
}

// An AC step from the decoder's fast table, where it holds the next code:
// the run passed, `zig` the coefficient's place and `value` its value.
bool FastAc(stbi__jpeg& z, const stbi__int16* fac, int& k, unsigned& zig, int& value) {
  Fill(z, 16, false);
  const int r = fac[(z.code_buffer >> (32 - FAST_BITS)) & ((1 << FAST_BITS) - 1)];
  if (r == 0) return false;
  k += (r >> 4) & 15;
  const int s = r & 15;  // the code's and the value's bits together
  z.code_buffer <<= s;
  z.code_bits -= s;
  zig = stbi__jpeg_dezigzag[k++];
  value = r >> 8;
  return true;
}

bool DecodeBlock(stbi__jpeg& z, short data[64], stbi__huffman* hdc, stbi__huffman* hac, stbi__int16* fac, int b,
                 stbi__uint16* dequant) {
  if (!DecodeDc(z, hdc, b, dequant[0], data)) return false;
  int k = 1;
  do {
    unsigned zig = 0;
    int value = 0;
    if (FastAc(z, fac, k, zig, value)) {
      data[zig] = static_cast<short>(value * dequant[zig]);
    } else {
      const int rs = HuffDecode(z, hac);
      if (rs < 0) return false;
      const int s = rs & 15, r = rs >> 4;
      if (s == 0) {
        if (rs != 0xf0) break;  // end of block
        k += 16;
      } else {
        k += r;
        zig = stbi__jpeg_dezigzag[k++];
        data[zig] = static_cast<short>(ExtendReceive(z, s) * dequant[zig]);
      }
    }
  } while (k < 64);
  return true;
}

bool DecodeProgressiveDc(stbi__jpeg& z, short data[64], stbi__huffman* hdc, int b) {
  if (z.spec_end != 0) return false;
  // Filled here as the decoder fills it, which decides where it first sees
  // a restart marker.
  if (z.code_bits < 16) stbi__grow_buffer_unsafe(&z);
  if (z.succ_high == 0) return DecodeDc(z, hdc, b, 1 << z.succ_low, data);
  if (GetBit(z)) data[0] = static_cast<short>(data[0] + (1 << z.succ_low));
  return true;
}

// A refinement bit for a coefficient already not zero.
void Refine(stbi__jpeg& z, short* p, short bit) {
  if (GetBit(z) && (*p & bit) == 0) *p = static_cast<short>(*p > 0 ? *p + bit : *p - bit);
}

bool DecodeProgressiveAc(stbi__jpeg& z, short data[64], stbi__huffman* hac, stbi__int16* fac) {
  if (z.spec_start == 0) return false;
  if (z.succ_high == 0) {
    const int shift = z.succ_low;
    if (z.eob_run) {
      --z.eob_run;
      return true;
    }
    int k = z.spec_start;
    do {
      unsigned zig = 0;
      int value = 0;
      if (FastAc(z, fac, k, zig, value)) {
        data[zig] = static_cast<short>(value * (1 << shift));
      } else {
        const int rs = HuffDecode(z, hac);
        if (rs < 0) return false;
        const int s = rs & 15, r = rs >> 4;
        if (s == 0) {
          if (r < 15) {
            z.eob_run = 1 << r;
            if (r) z.eob_run += GetBits(z, r);
            --z.eob_run;
            break;
          }
          k += 16;
        } else {
          k += r;
          zig = stbi__jpeg_dezigzag[k++];
          data[zig] = static_cast<short>(ExtendReceive(z, s) * (1 << shift));
        }
      }
    } while (k <= z.spec_end);
    return true;
  }
  // A refinement scan of these coefficients.
  const short bit = static_cast<short>(1 << z.succ_low);
  if (z.eob_run) {
    --z.eob_run;
    for (int k = z.spec_start; k <= z.spec_end; ++k) {
      short* p = &data[stbi__jpeg_dezigzag[k]];
      if (*p != 0) Refine(z, p, bit);
    }
    return true;
  }
  int k = z.spec_start;
  do {
    const int rs = HuffDecode(z, hac);
    if (rs < 0) return false;
    int s = rs & 15, r = rs >> 4;
    if (s == 0) {
      if (r < 15) {
        z.eob_run = (1 << r) - 1;
        if (r) z.eob_run += GetBits(z, r);
        r = 64;  // the rest of the band: only refinements
      }
      // r = 15, s = 0: a run of 16 zeros, which the loop below passes
    } else {
      if (s != 1) return false;
      s = GetBit(z) ? bit : -bit;
    }
    while (k <= z.spec_end) {
      short* p = &data[stbi__jpeg_dezigzag[k++]];
      if (*p != 0) {
        Refine(z, p, bit);
      } else {
        if (r == 0) {
          *p = static_cast<short>(s);
          break;
        }
        --r;
      }
    }
  } while (k <= z.spec_end);
  return true;
}

enum class Walked { kOn, kEnded, kRefused };

// The loader's walk over one scan's units (blocks of its component, or MCUs
// when it interleaves several), rows [from, to), as its entropy loop makes
// it, and no further than unit `stop`: `block(n, x, y)` gives the
// coefficients of component n's block at (x, y) and `done(n, x, y, data)` is
// told each block once decoded (a sequential scan's, dequantized). `unit` counts the scan's units as they are done.
// kEnded: the scan ended where the loader ends it, at a count of restart
// interval not followed by a restart marker (it keeps what it has); kRefused:
// an error of the decoder's, for which the loader refuses the file.
template <class Block, class Done>
Walked WalkRows(stbi__jpeg& z, int from, int to, std::int64_t& unit, std::int64_t stop, const Block& block,
                const Done& done) {
  // After each unit: the restart interval's count, as the loader keeps it.
  const auto counted = [&] {
    ++unit;
    if (--z.todo > 0) return Walked::kOn;
    if (z.code_bits < 24) stbi__grow_buffer_unsafe(&z);
    if (!STBI__RESTART(z.marker)) return Walked::kEnded;
    stbi__jpeg_reset(&z);
    return Walked::kOn;
  };
  if (z.scan_n == 1) {
    const int n = z.order[0];
    const int w = (z.img_comp[n].x + 7) >> 3;
    for (int j = from; j < to; ++j) {
      for (int i = 0; i < w; ++i) {
        if (unit >= stop) return Walked::kEnded;
        short* data = block(n, i, j);
        const int ha = z.img_comp[n].ha;
        const bool ok = !z.progressive ? DecodeBlock(z, data, z.huff_dc + z.img_comp[n].hd, z.huff_ac + ha, z.fast_ac[ha], n,
                                                     z.dequant[z.img_comp[n].tq])
                        : z.spec_start == 0 ? DecodeProgressiveDc(z, data, &z.huff_dc[z.img_comp[n].hd], n)
                                            : DecodeProgressiveAc(z, data, &z.huff_ac[ha], z.fast_ac[ha]);
        if (!ok) return Walked::kRefused;
        done(n, i, j, data);
        const Walked on = counted();
        if (on != Walked::kOn) return on;
      }
    }
    return Walked::kOn;
  }
  for (int j = from; j < to; ++j) {
    for (int i = 0; i < z.img_mcu_x; ++i) {
      if (unit >= stop) return Walked::kEnded;
      for (int k = 0; k < z.scan_n; ++k) {
        const int n = z.order[k];
        for (int y = 0; y < z.img_comp[n].v; ++y) {
          for (int x = 0; x < z.img_comp[n].h; ++x) {
            const int bx = i * z.img_comp[n].h + x, by = j * z.img_comp[n].v + y, ha = z.img_comp[n].ha;
            short* data = block(n, bx, by);
            const bool ok = !z.progressive ? DecodeBlock(z, data, z.huff_dc + z.img_comp[n].hd, z.huff_ac + ha, z.fast_ac[ha], n,
                                                         z.dequant[z.img_comp[n].tq])
                                           : DecodeProgressiveDc(z, data, &z.huff_dc[z.img_comp[n].hd], n);
            if (!ok) return Walked::kRefused;
            done(n, bx, by, data);
          }
        }
      }
      const Walked on = counted();
      if (on != Walked::kOn) return on;
    }
  }
  return Walked::kOn;
}

// A block's nonzero pattern as coefficients of one, and back: eight at a
// time, as this runs once a block in every scan.
struct Ones {
  short row[256][8];
  Ones() {
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k) row[b][k] = static_cast<short>((b >> k) & 1);
  }
};
void Spread(std::uint64_t bits, short* data) {
  static const Ones ones;
  for (int k = 0; k < 8; ++k) std::memcpy(data + 8 * k, ones.row[(bits >> (8 * k)) & 255], sizeof ones.row[0]);
}
std::uint64_t Gather(const short* data) {
  std::uint64_t bits = 0;
#if defined(STBI_SSE2)
  const __m128i zero = _mm_setzero_si128();
  for (int k = 0; k < 64; k += 16) {
    const __m128i a = _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(data + k)), zero);
    const __m128i b = _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(data + k + 8)), zero);
    const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
    bits |= std::uint64_t{~zeros & 0xFFFFu} << k;
  }
#else
  for (int k = 0; k < 64; ++k) bits |= std::uint64_t{data[k] != 0} << k;
#endif
  return bits;
}

struct Scan {
  stbi__jpeg state;  // the decoder as its scan header left it: tables, components, bands
  HeldVector<Point> bands;  // where each band begins, for the bands the scan reaches
  std::int64_t units = INT64_MAX;  // where it ended, when it ended early
};

struct Decoder {
  stbi__context s{};
  stbi__jpeg z{};
  int mcuRowsPerBand = 1;
  int bandCount = 1;
  // One band's coefficients of each component, from its first block row:
  // with one band, the whole picture's, decoded as the scans come.
  short* band[4] = {nullptr, nullptr, nullptr, nullptr};
  void* bandRoom[4] = {nullptr, nullptr, nullptr, nullptr};
  std::size_t bandBlocks[4] = {0, 0, 0, 0};
  // With more bands: a bit a coefficient, a word a block, and the scans.
  HeldVector<std::uint64_t> nonzero[4];
  HeldVector<Scan> scans;

  ~Decoder() {
    for (void* p : bandRoom) STBI_FREE(p);
    stbi__free_jpeg_components(&z, z.s != nullptr ? z.s->img_n : 0, 0);
  }
  // Component n's first block row in band b.
  int Top(int n, int b) const { return b * mcuRowsPerBand * z.img_comp[n].v; }
  short* Block(int n, int x, int y, int b) const {
    return band[n] + 64 * (static_cast<std::size_t>(y - Top(n, b)) * static_cast<std::size_t>(z.img_comp[n].coeff_w) +
                           static_cast<std::size_t>(x));
  }
};

// Rows of a scan's walk: block rows of its component when it has one, MCU
// rows when it interleaves several; and a band's share of them.
int ScanRows(const stbi__jpeg& z) { return z.scan_n == 1 ? (z.img_comp[z.order[0]].y + 7) >> 3 : z.img_mcu_y; }
int RowsPerBand(const stbi__jpeg& z, int mcuRows) { return z.scan_n == 1 ? mcuRows * z.img_comp[z.order[0]].v : mcuRows; }

// The coded data's last bytes, not read ahead, up to the next marker: the
// newer loader's way (the older one takes the byte after the first 0xFF as
// a marker, a stuffed zero too, and then refuses the file).
stbi_uc MarkerAfterData(stbi__context* s) {
  while (!stbi__at_eof(s)) {
    stbi_uc x = stbi__get8(s);
    while (x == 0xFF) {
      if (stbi__at_eof(s)) return STBI__MARKER_none;
      x = stbi__get8(s);
      if (x != 0x00 && x != 0xFF) return x;
    }
  }
  return STBI__MARKER_none;
}

// Every scan, in the file's order, as the loader reads its segments. With
// one band each block is decoded into it; with more, each block's
// coefficients stand in as ones where they are not zero, which is all its
// decoding reads of them, and each scan keeps where each band begins.
// Where the two versions of the loader part, this takes the newer one's
// way, so that a file has one answer on both: stray bytes after a scan's
// data are passed to the next marker, a restart marker after a scan is
// passed over, and a marker it cannot read, or the file's end before its
// end marker, ends the picture with the scans read so far (the older one
// refuses such a file, and the newer one returns before it makes its
// planes: a flat picture). kRefused where the loader refuses the file;
// kTooMany where the bands would keep more scans than kMostScans.
enum class Read { kRead, kRefused, kTooMany };
Read Scans(Decoder& d) {
  stbi__jpeg& z = d.z;
  const bool survey = d.bandCount > 1;
  int m = stbi__get_marker(&z);
  while (!stbi__EOI(m)) {
    if (stbi__SOS(m)) {
      if (!stbi__process_scan_header(&z)) return Read::kRefused;
      if (survey && d.scans.size() >= kMostScans) return Read::kTooMany;
      stbi__jpeg_reset(&z);
      const int rows = ScanRows(z), per = RowsPerBand(z, d.mcuRowsPerBand);
      std::int64_t unit = 0;
      Walked walked = Walked::kOn;
      if (!z.progressive) {
        // Each block made into its plane at once, as the loader does.
        STBI_SIMD_ALIGN(short, data[64]);
        const auto block = [&](int, int, int) { return data; };
        const auto done = [&](int n, int x, int y, short* decoded) {
          z.idct_block_kernel(z.img_comp[n].data + z.img_comp[n].w2 * y * 8 + x * 8, z.img_comp[n].w2, decoded);
        };
        walked = WalkRows(z, 0, rows, unit, INT64_MAX, block, done);
      } else if (!survey) {
        const auto block = [&](int n, int x, int y) { return d.Block(n, x, y, 0); };
        walked = WalkRows(z, 0, rows, unit, INT64_MAX, block, [](int, int, int, short*) {});
      } else {
        d.scans.push_back(Scan{z, {}, INT64_MAX});
        Scan& scan = d.scans.back();
        STBI_SIMD_ALIGN(short, data[64]);
        std::uint64_t* word = nullptr;
        const auto block = [&](int n, int x, int y) {
          word = &d.nonzero[n][static_cast<std::size_t>(y) * static_cast<std::size_t>(z.img_comp[n].coeff_w) +
                               static_cast<std::size_t>(x)];
          Spread(*word, data);
          return data;
        };
        const auto done = [&](int, int, int, const short* decoded) { *word = Gather(decoded); };
        for (int from = 0; from < rows && walked == Walked::kOn; from += per) {
          scan.bands.push_back(Save(z));
          walked = WalkRows(z, from, std::min(rows, from + per), unit, INT64_MAX, block, done);
        }
        if (walked == Walked::kEnded) scan.units = unit;
      }
      if (walked == Walked::kRefused) return Read::kRefused;
      if (z.marker == STBI__MARKER_none) z.marker = MarkerAfterData(z.s);
      m = stbi__get_marker(&z);
      if (STBI__RESTART(m)) m = stbi__get_marker(&z);
    } else if (stbi__DNL(m)) {
      const int length = stbi__get16be(z.s);
      const stbi__uint32 height = static_cast<stbi__uint32>(stbi__get16be(z.s));
      if (length != 4 || height != z.s->img_y) return Read::kRefused;
      m = stbi__get_marker(&z);
    } else {
      if (!stbi__process_marker(&z, m)) {
        endedShort = z.progressive != 0;
        return Read::kRead;
      }
      m = stbi__get_marker(&z);
    }
  }
  return Read::kRead;
}

// The loader's dequantization (with the tables in force at the end, as it
// has them) and IDCT of band b's blocks into the planes.
void BandIntoPlanes(Decoder& d, int b) {
  stbi__jpeg& z = d.z;
  for (int n = 0; n < z.s->img_n; ++n) {
    const int w = (z.img_comp[n].x + 7) >> 3, h = (z.img_comp[n].y + 7) >> 3;
    const int first = d.Top(n, b), end = std::min(h, first + d.mcuRowsPerBand * z.img_comp[n].v);
    for (int j = first; j < end; ++j) {
      for (int i = 0; i < w; ++i) {
        short* data = d.Block(n, i, j, b);
        stbi__jpeg_dequantize(data, z.dequant[z.img_comp[n].tq]);
        z.idct_block_kernel(z.img_comp[n].data + z.img_comp[n].w2 * j * 8 + i * 8, z.img_comp[n].w2, data);
      }
    }
  }
}

// With more bands than one, the second walk: band after band, each scan's
// part of it from its point, then into the planes.
bool Planes(Decoder& d) {
  stbi__jpeg& z = d.z;
  for (int b = 0; b < d.bandCount; ++b) {
    for (int n = 0; n < z.s->img_n; ++n) std::memset(d.band[n], 0, d.bandBlocks[n] * 64 * sizeof(short));
    for (Scan& scan : d.scans) {
      if (static_cast<std::size_t>(b) >= scan.bands.size()) continue;
      stbi__jpeg& at = scan.state;
      Restore(at, scan.bands[static_cast<std::size_t>(b)]);
      const int rows = ScanRows(at), per = RowsPerBand(at, d.mcuRowsPerBand);
      // The units before this band's, as the first walk counted them.
      std::int64_t unit = static_cast<std::int64_t>(b) * per * (at.scan_n == 1 ? (at.img_comp[at.order[0]].x + 7) >> 3 : at.img_mcu_x);
      const auto block = [&](int n, int x, int y) { return d.Block(n, x, y, b); };
      if (WalkRows(at, b * per, std::min(rows, (b + 1) * per), unit, scan.units, block, [](int, int, int, short*) {}) ==
          Walked::kRefused)
        return false;
    }
    BandIntoPlanes(d, b);
  }
  return true;
}

// The loader's resampling and colour conversion from the planes, as it
// makes them for a call that asks for the file's own channels.
stbi_uc* Picture(stbi__jpeg& z) {
  const int n = z.s->img_n >= 3 ? 3 : 1;
  const bool isRgb = z.s->img_n == 3 && (z.rgb == 3 || (z.app14_color_transform == 0 && !z.jfif));
  const int decodeN = z.s->img_n;
  stbi__resample resamplers[4];
  for (int k = 0; k < decodeN; ++k) {
    stbi__resample* r = &resamplers[k];
    z.img_comp[k].linebuf = static_cast<stbi_uc*>(stbi__malloc(z.s->img_x + 3));
    if (z.img_comp[k].linebuf == nullptr) return nullptr;
    r->hs = z.img_h_max / z.img_comp[k].h;
    r->vs = z.img_v_max / z.img_comp[k].v;
    r->ystep = r->vs >> 1;
    r->w_lores = (z.s->img_x + r->hs - 1) / r->hs;
    r->ypos = 0;
    r->line0 = r->line1 = z.img_comp[k].data;
    if (r->hs == 1 && r->vs == 1) {
      r->resample = resample_row_1;
    } else if (r->hs == 1 && r->vs == 2) {
      r->resample = stbi__resample_row_v_2;
    } else if (r->hs == 2 && r->vs == 1) {
      r->resample = stbi__resample_row_h_2;
    } else if (r->hs == 2 && r->vs == 2) {
      r->resample = z.resample_row_hv_2_kernel;
    } else {
      r->resample = stbi__resample_row_generic;
    }
  }
  auto* output = static_cast<stbi_uc*>(stbi__malloc_mad3(n, z.s->img_x, z.s->img_y, 1));
  if (output == nullptr) return nullptr;
  stbi_uc* rows[4] = {nullptr, nullptr, nullptr, nullptr};
  for (stbi__uint32 j = 0; j < z.s->img_y; ++j) {
    stbi_uc* out = output + static_cast<std::size_t>(n) * z.s->img_x * j;
    for (int k = 0; k < decodeN; ++k) {
      stbi__resample* r = &resamplers[k];
      const bool bottom = r->ystep >= (r->vs >> 1);
      rows[k] = r->resample(z.img_comp[k].linebuf, bottom ? r->line1 : r->line0, bottom ? r->line0 : r->line1, r->w_lores, r->hs);
      if (++r->ystep >= r->vs) {
        r->ystep = 0;
        r->line0 = r->line1;
        if (++r->ypos < z.img_comp[k].y) r->line1 += z.img_comp[k].w2;
      }
    }
    const stbi__uint32 w = z.s->img_x;
    if (n == 1) {
      std::memcpy(out, rows[0], w);
    } else if (z.s->img_n == 3 && !isRgb) {
      z.YCbCr_to_RGB_kernel(out, rows[0], rows[1], rows[2], static_cast<int>(w), n);
    } else if (z.s->img_n == 3) {
      for (stbi__uint32 i = 0; i < w; ++i, out += n) {
        out[0] = rows[0][i];
        out[1] = rows[1][i];
        out[2] = rows[2][i];
        out[3] = 255;  // the next pixel's, or the byte kept past the end
      }
    } else if (z.app14_color_transform == 0) {  // CMYK
      for (stbi__uint32 i = 0; i < w; ++i, out += n) {
        const stbi_uc m = rows[3][i];
        out[0] = stbi__blinn_8x8(rows[0][i], m);
        out[1] = stbi__blinn_8x8(rows[1][i], m);
        out[2] = stbi__blinn_8x8(rows[2][i], m);
        out[3] = 255;
      }
    } else if (z.app14_color_transform == 2) {  // YCCK
      z.YCbCr_to_RGB_kernel(out, rows[0], rows[1], rows[2], static_cast<int>(w), n);
      for (stbi__uint32 i = 0; i < w; ++i, out += n) {
        const stbi_uc m = rows[3][i];
        out[0] = stbi__blinn_8x8(255 - out[0], m);
        out[1] = stbi__blinn_8x8(255 - out[1], m);
        out[2] = stbi__blinn_8x8(255 - out[2], m);
      }
    } else {  // four components of YCbCr: the fourth left out
      z.YCbCr_to_RGB_kernel(out, rows[0], rows[1], rows[2], static_cast<int>(w), n);
    }
  }
  return output;
}

// The rest of the loader's frame header step, as it takes it for a decode,
// with the same checks, but the coefficients' room left to the bands: MCU
// geometry, each component's sides and its plane.
bool Frame(stbi__jpeg& z) {
  stbi__context* s = z.s;
  if (!stbi__mad3sizes_valid(s->img_x, s->img_y, s->img_n, 0)) return false;
  int hMax = 1, vMax = 1;
  for (int i = 0; i < s->img_n; ++i) {
    hMax = std::max(hMax, z.img_comp[i].h);
    vMax = std::max(vMax, z.img_comp[i].v);
  }
  for (int i = 0; i < s->img_n; ++i)
    if (hMax % z.img_comp[i].h != 0 || vMax % z.img_comp[i].v != 0) return false;
  z.img_h_max = hMax;
  z.img_v_max = vMax;
  z.img_mcu_w = hMax * 8;
  z.img_mcu_h = vMax * 8;
  z.img_mcu_x = (static_cast<int>(s->img_x) + z.img_mcu_w - 1) / z.img_mcu_w;
  z.img_mcu_y = (static_cast<int>(s->img_y) + z.img_mcu_h - 1) / z.img_mcu_h;
  for (int i = 0; i < s->img_n; ++i) {
    auto& c = z.img_comp[i];
    c.x = (static_cast<int>(s->img_x) * c.h + hMax - 1) / hMax;
    c.y = (static_cast<int>(s->img_y) * c.v + vMax - 1) / vMax;
    c.w2 = z.img_mcu_x * c.h * 8;
    c.h2 = z.img_mcu_y * c.v * 8;
    c.coeff = nullptr;
    c.raw_coeff = nullptr;
    c.linebuf = nullptr;
    c.raw_data = stbi__malloc_mad2(c.w2, c.h2, 15);
    if (c.raw_data == nullptr) return false;
    c.data = reinterpret_cast<stbi_uc*>((reinterpret_cast<std::size_t>(c.raw_data) + 15) & ~std::size_t{15});
    c.coeff_w = c.w2 / 8;
    c.coeff_h = c.h2 / 8;
  }
  return true;
}

// A progressive file's scans into the planes, in bands or (`oneBand`) in a
// single one.
Read Progressive(Decoder& d, bool oneBand) {
  stbi__jpeg& z = d.z;
  std::size_t perMcuRow = 0;
  for (int n = 0; n < z.s->img_n; ++n)
    perMcuRow += static_cast<std::size_t>(z.img_comp[n].coeff_w) * static_cast<std::size_t>(z.img_comp[n].v) * 64 * sizeof(short);
  const std::size_t rows = oneBand ? static_cast<std::size_t>(z.img_mcu_y) : bandBytes / perMcuRow;
  d.mcuRowsPerBand = static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(rows, static_cast<std::size_t>(z.img_mcu_y))));
  d.bandCount = (z.img_mcu_y + d.mcuRowsPerBand - 1) / d.mcuRowsPerBand;
  try {
    for (int n = 0; n < z.s->img_n; ++n) {
      d.bandBlocks[n] = static_cast<std::size_t>(z.img_comp[n].coeff_w) * static_cast<std::size_t>(d.mcuRowsPerBand * z.img_comp[n].v);
      d.bandRoom[n] = stbi__malloc(d.bandBlocks[n] * 64 * sizeof(short) + 15);  // zeroed
      if (d.bandRoom[n] == nullptr) return Read::kRefused;
      d.band[n] = reinterpret_cast<short*>((reinterpret_cast<std::size_t>(d.bandRoom[n]) + 15) & ~std::size_t{15});
      if (d.bandCount > 1)
        d.nonzero[n].assign(static_cast<std::size_t>(z.img_comp[n].coeff_w) * static_cast<std::size_t>(z.img_comp[n].coeff_h), 0);
    }
    const Read read = Scans(d);
    if (read != Read::kRead) return read;
    for (auto& bits : d.nonzero) HeldVector<std::uint64_t>().swap(bits);  // the first walk's alone
    if (d.bandCount == 1) {
      BandIntoPlanes(d, 0);
    } else if (!Planes(d)) {
      return Read::kRefused;
    }
  } catch (const std::bad_alloc&) {
    return Read::kRefused;
  }
  // Only the planes are held while the picture is made.
  for (int n = 0; n < z.s->img_n; ++n) {
    STBI_FREE(d.bandRoom[n]);
    d.bandRoom[n] = nullptr;
  }
  HeldVector<Scan>().swap(d.scans);
  return Read::kRead;
}

// One reading of the file; a progressive one in bands or (`oneBand`) in a
// single one.
Read Attempt(const unsigned char* file, std::size_t size, bool oneBand, bool& taken, stbi_uc*& out, int& width, int& height,
             int& channels) {
  taken = false;
  out = nullptr;
  auto d = std::make_unique<Decoder>();
  stbi__start_mem(&d->s, file, static_cast<int>(size));
  stbi__jpeg& z = d->z;
  z.s = &d->s;
  stbi__setup_jpeg(&z);
  if (!stbi__jpeg_test(&d->s)) return Read::kRefused;
  // The header as the loader reads it, but its call for a decode would make
  // room for every coefficient: the frame's geometry is made here instead.
  if (!stbi__decode_jpeg_header(&z, STBI__SCAN_header)) return Read::kRefused;
  taken = true;
  if (!Frame(z)) return Read::kRefused;
  const Read read = z.progressive ? Progressive(*d, oneBand) : Scans(*d);  // sequential: no bands
  if (read != Read::kRead) return read;
  out = Picture(z);
  if (out == nullptr) return Read::kRefused;
  width = static_cast<int>(z.s->img_x);
  height = static_cast<int>(z.s->img_y);
  channels = z.s->img_n >= 3 ? 3 : 1;
  return Read::kRead;
}

unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels, bool& taken) {
  stbi_uc* out = nullptr;
  endedShort = false;
  readPastEnd = false;
  // A file of more scans than the bands keep is read as the loader reads
  // it, holding every coefficient, rather than refused.
  if (Attempt(file, size, false, taken, out, width, height, channels) == Read::kTooMany)
    Attempt(file, size, true, taken, out, width, height, channels);
  return out;
}

}  // namespace jpeg_driver

// A Softimage PIC, asked of the loader as RGBA and given back in its own
// channels (RGB: the alpha dropped, as the loader's own conversion does):
// asked for its own channels, the loader converts a picture it failed to
// decode, a null one, and reads through it.
unsigned char* PicPicture(const unsigned char* file, std::size_t size, int& width, int& height, int& channels, bool& taken) {
  taken = false;
  stbi__context s;
  stbi__start_mem(&s, file, static_cast<int>(size));
  if (!stbi__pic_test(&s)) return nullptr;
  taken = true;
  int w = 0, h = 0, c = 0;
  unsigned char* p = stbi_load_from_memory(file, static_cast<int>(size), &w, &h, &c, 4);
  if (p == nullptr || (c != 3 && c != 4) || w <= 0 || h <= 0) {
    stbi_image_free(p);
    return nullptr;
  }
  if (c == 3) {
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    for (std::size_t i = 0; i < pixels; ++i) std::memmove(p + 3 * i, p + 4 * i, 3);
  }
  width = w;
  height = h;
  channels = c;
  return p;
}

}  // namespace

namespace fallback {

void LimitAllocation(std::size_t bytes) { fallback_alloc::limit = bytes; }

std::size_t HeldAtMost() { return fallback_alloc::peak; }

bool JpegEndedShort() { return jpeg_driver::endedShort; }

bool JpegReadPastEnd() { return jpeg_driver::readPastEnd; }

void SetJpegBandBytes(std::size_t bytes) { jpeg_driver::bandBytes = bytes > 0 ? bytes : 1; }

bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  fallback_alloc::held = 0;
  fallback_alloc::peak = 0;
  if (file == nullptr || size == 0 || size > static_cast<std::size_t>(INT_MAX) || !Safe(file, size)) return false;
  int w = 0, h = 0, c = 0;
  if (stbi_info_from_memory(file, static_cast<int>(size), &w, &h, &c) == 0) return false;
  width = w;
  height = h;
  channels = c;
  return true;
}

bool AnswerInfo(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  int w = 0, h = 0, c = 0;
  if (!Info(file, size, w, h, c) || w <= 0 || h == 0 || h == INT_MIN || c < 1 || c > 4) return false;
  if (h < 0 && !(size >= 2 && file[0] == 'B' && file[1] == 'M')) return false;
  width = w;
  height = h < 0 ? -h : h;
  // A PNG's tRNS colour widens its picture, which stb's call does not see.
  channels = size >= 4 && file[0] == 0x89 && file[1] == 'P' && file[2] == 'N' && file[3] == 'G' ? 0 : c;
  return true;
}

unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  fallback_alloc::held = 0;
  fallback_alloc::peak = 0;
  if (file == nullptr || size == 0 || size > static_cast<std::size_t>(INT_MAX) || !Safe(file, size)) return nullptr;
  int w = 0, h = 0, c = 0;
  bool taken = false;
  unsigned char* p = HdrByRows(file, size, w, h, taken);
  if (p != nullptr) c = 3;
  if (!taken) p = jpeg_driver::Decode(file, size, w, h, c, taken);
  if (!taken) p = PicPicture(file, size, w, h, c, taken);
  if (!taken) p = stbi_load_from_memory(file, static_cast<int>(size), &w, &h, &c, 0);
  if (p == nullptr) return nullptr;
  if (w <= 0 || h <= 0 || c < 1 || c > 4) {
    stbi_image_free(p);
    return nullptr;
  }
  width = w;
  height = h;
  channels = c;
  return p;  // stb allocates with malloc
}

unsigned char* DecodeWhole(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  fallback_alloc::held = 0;
  fallback_alloc::peak = 0;
  if (file == nullptr || size == 0 || size > static_cast<std::size_t>(INT_MAX) || !Safe(file, size)) return nullptr;
  return stbi_load_from_memory(file, static_cast<int>(size), &width, &height, &channels, 0);
}

}  // namespace fallback
