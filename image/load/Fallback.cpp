// The one translation unit that compiles the current decoder's implementation.
#include "Fallback.h"

#include <malloc.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>

// What the decoder holds allocated during one call, against the limit of
// LimitAllocation. Sizes are the allocator's usable sizes, so that a free,
// which is told no size, takes back exactly what its allocation added.
namespace fallback_alloc {
namespace {
thread_local std::size_t limit = 0;  // 0: none of our own
thread_local std::size_t held = 0;

bool Room(std::size_t more) {
  if (limit == 0 || (held <= limit && more <= limit - held)) return true;
  errno = ENOMEM;  // as a failed allocation under the helper's RLIMIT_AS says
  return false;
}
void Take(void* p) { held += malloc_usable_size(p); }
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
        // Past the end the loader reads zeros, a dump of nothing, for ever:
        // refused at once.
        if (count == 0 && stbi__at_eof(&s)) return fail();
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

}  // namespace

namespace fallback {

void LimitAllocation(std::size_t bytes) { fallback_alloc::limit = bytes; }

bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  fallback_alloc::held = 0;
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
  if (file == nullptr || size == 0 || size > static_cast<std::size_t>(INT_MAX) || !Safe(file, size)) return nullptr;
  int w = 0, h = 0, c = 0;
  bool taken = false;
  unsigned char* p = HdrByRows(file, size, w, h, taken);
  if (p != nullptr) c = 3;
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
  if (file == nullptr || size == 0 || size > static_cast<std::size_t>(INT_MAX) || !Safe(file, size)) return nullptr;
  return stbi_load_from_memory(file, static_cast<int>(size), &width, &height, &channels, 0);
}

}  // namespace fallback
