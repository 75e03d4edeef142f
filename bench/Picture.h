// The smooth test picture shared by the picture maker and the in-process
// benchmarks: slow colour waves with one bit of deterministic grain, so it
// compresses and converts like a photograph rather than like a flat card.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

// Fills w * h * 3 bytes of RGB, top row first.
inline void MakeSmoothPicture(int w, int h, unsigned char* px) {
  std::uint32_t seed = 12345u;
  const double kx = 6.283185307179586 / w;
  const double ky = 6.283185307179586 / h;
  for (int y = 0; y < h; ++y) {
    unsigned char* row = px + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 3;
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = static_cast<int>(seed >> 31);  // 0 or 1
      const double base[3] = {
          128 + 100 * std::sin(1.3 * kx * x + 0.7 * ky * y),
          128 + 100 * std::sin(0.9 * kx * x - 1.7 * ky * y + 1.0),
          128 + 100 * std::cos(2.1 * kx * x + 1.1 * ky * y + 2.0),
      };
      for (int c = 0; c < 3; ++c) {
        const int v = static_cast<int>(base[c]) + grain;
        row[3 * x + c] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
}
