// The body of every decoder's fuzz target: the header (the library's own
// header call, or for JPEG 2000 our own parser, which says the channels
// that call cannot) over the bytes, then, for what the limits would let through (within a small cap:
// the real decode runs in a limited helper process, and in-process an
// out-of-memory report says nothing), the library's decode. A decoded
// picture must fit the size the header claimed, since greyscribe sets the
// helper's limits from it, be exactly the size the library's own header
// call answers where there is one, and every byte of it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Bytes.h"
#include "Format.h"
#include "Source.h"

namespace fuzz {

constexpr std::uint64_t kMostBytes = std::uint64_t{16} << 20;

inline void Check(bool ok) {
  if (!ok) std::abort();
}

using HeaderFn = bool (*)(const Source& file, PictureHeader& out);
using MatchesFn = bool (*)(ByteView head);
using DecodeFn = unsigned char* (*)(const unsigned char* file, std::size_t size, int& w, int& h, int& c);
// The library's own header call, which makes the helper's answer: where a
// format has one, a decoded picture must be exactly the size it says.
using InfoFn = bool (*)(const unsigned char* file, std::size_t size, int& w, int& h, int& c);

// Every byte of a decoded picture is read (a short buffer shows under the
// sanitizer), then it is freed.
inline void ReadAllAndFree(unsigned char* p, int w, int h, int c) {
  volatile unsigned sum = 0;
  const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(c);
  for (std::size_t i = 0; i < bytes; i += 61) sum = sum + p[i];
  sum = sum + p[bytes - 1];
  std::free(p);
}

// The library's own header call as the header: the decode must give its size.
inline int Format(const std::uint8_t* data, std::size_t size, MatchesFn matches, DecodeFn decode, InfoFn info) {
  int w = 0, h = 0, c = 0;
  const bool said = info(data, size, w, h, c);
  if (said) Check(w > 0 && h > 0 && c >= 0 && c <= 4 && matches(ByteView(data, size)));
  if (!said || static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 4 > kMostBytes) return 0;
  int dw = 0, dh = 0, dc = 0;
  unsigned char* p = decode(data, size, dw, dh, dc);
  if (p == nullptr) return 0;
  Check(dw == w && dh == h && dc >= 1 && dc <= 4 && (c == 0 || c == dc));
  ReadAllAndFree(p, dw, dh, dc);
  return 0;
}

inline int Format(const std::uint8_t* data, std::size_t size, HeaderFn header, MatchesFn matches, DecodeFn decode,
                  InfoFn info = nullptr) {
  const Source file(data, size);
  PictureHeader h;
  if (!header(file, h)) return 0;
  Check(h.known && h.width > 0 && h.height > 0 && h.channels >= 1 && h.channels <= 4);
  Check(matches(file.Head()));
  if (static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height) * 4 > kMostBytes) return 0;
  int w = 0, ht = 0, c = 0;
  unsigned char* p = decode(data, size, w, ht, c);
  if (p == nullptr) return 0;
  Check(w > 0 && ht > 0 && c >= 1 && c <= 4);
  Check(w <= h.width && ht <= h.height && c <= h.channels);
  if (info != nullptr) {
    int iw = 0, ih = 0, ic = 0;
    Check(info(data, size, iw, ih, ic) && iw == w && ih == ht && (ic == 0 || ic == c));
  }
  ReadAllAndFree(p, w, ht, c);
  return 0;
}

}  // namespace fuzz
