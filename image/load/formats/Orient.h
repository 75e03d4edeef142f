// A decoded picture turned to the way it is meant to be seen, by the eight
// orientations TIFF and Exif number: 1 as stored, 2 mirrored left-right,
// 3 turned 180 degrees, 4 flipped top-bottom, 5 transposed, 6 turned 90
// degrees clockwise, 7 transverse, 8 turned 90 degrees anticlockwise.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace formats {

// True for the orientations that swap width and height.
inline bool SwapsSides(unsigned orientation) { return orientation >= 5 && orientation <= 8; }

// The picture (interleaved, rows top first, malloc'ed) in its orientation.
// On success the old buffer is freed (or returned, for 1 and any value out
// of 1..8, which mean the stored picture) and the sides are updated; on
// failure (no memory) nullptr, with `pixels` still the caller's.
inline unsigned char* Oriented(unsigned char* pixels, int& width, int& height, int channels, unsigned orientation) {
  if (pixels == nullptr || orientation < 2 || orientation > 8) return pixels;
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  const std::size_t c = static_cast<std::size_t>(channels);
  auto* out = static_cast<unsigned char*>(std::malloc(w * h * c));
  if (out == nullptr) return nullptr;
  const bool transposed = SwapsSides(orientation);
  // Which way the stored columns and rows run in the picture as seen.
  const bool flipX = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
  const bool flipY = orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
  const std::size_t outW = transposed ? h : w, outH = transposed ? w : h;
  // In tiles, so that a quarter turn reads the stored rows a few cache lines
  // at a time rather than one pixel from each row in turn.
  constexpr std::size_t kTile = 64;
  for (std::size_t ty = 0; ty < outH; ty += kTile)
    for (std::size_t tx = 0; tx < outW; tx += kTile)
      for (std::size_t y = ty; y < outH && y < ty + kTile; ++y) {
        // The stored pixel of the row's first one in the tile, and the step
        // from one to the next: along a stored row or down a stored column.
        std::size_t sx = transposed ? y : tx, sy = transposed ? tx : y;
        if (flipX) sx = w - 1 - sx;
        if (flipY) sy = h - 1 - sy;
        const std::ptrdiff_t along = static_cast<std::ptrdiff_t>(transposed ? w * c : c);
        const std::ptrdiff_t step = (transposed ? flipY : flipX) ? -along : along;
        // Offsets rather than a moving pointer: none ever points before the
        // buffer, not even one step past the last pixel read.
        std::ptrdiff_t at = static_cast<std::ptrdiff_t>((sy * w + sx) * c);
        unsigned char* o = out + (y * outW + tx) * c;
        const std::size_t n = outW - tx < kTile ? outW - tx : kTile;
        for (std::size_t i = 0; i < n; ++i, o += c, at += step) {
          const unsigned char* in = pixels + at;
          switch (c) {
            case 1: o[0] = in[0]; break;
            case 2: std::memcpy(o, in, 2); break;
            case 3: std::memcpy(o, in, 3); break;
            default: std::memcpy(o, in, 4); break;
          }
        }
      }
  std::free(pixels);
  width = static_cast<int>(outW);
  height = static_cast<int>(outH);
  return out;
}

// Colour that the file holds multiplied by its alpha (the last channel of 2
// or 4), divided back out, to nearest: c' = min(255, (c*255 + a/2) / a),
// and 0 where the pixel is fully transparent.
inline void Unpremultiply(unsigned char* pixels, std::size_t count, int channels) {
  if (channels != 2 && channels != 4) return;
  const std::size_t c = static_cast<std::size_t>(channels);
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char* p = pixels + i * c;
    const unsigned a = p[c - 1];
    for (std::size_t k = 0; k + 1 < c; ++k) {
      const unsigned v = a == 0 ? 0 : (p[k] * 255u + a / 2) / a;
      p[k] = static_cast<unsigned char>(v > 255 ? 255 : v);
    }
  }
}

}  // namespace formats
