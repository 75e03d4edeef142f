// The smooth test picture shared by the picture maker and the in-process
// benchmarks: slow colour waves with one bit of deterministic grain, so it
// compresses and converts like a photograph rather than like a flat card.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

// The picture one row at a time, top row first, 3 bytes of RGB a pixel: the
// large pictures are written without holding them whole.
class SmoothRows {
 public:
  SmoothRows(int w, int h) : w_(w), kx_(6.283185307179586 / w), ky_(6.283185307179586 / h) {}

  void Next(unsigned char* row) {
    for (int x = 0; x < w_; ++x) {
      seed_ = seed_ * 1664525u + 1013904223u;
      const int grain = static_cast<int>(seed_ >> 31);  // 0 or 1
      const double base[3] = {
          128 + 100 * std::sin(1.3 * kx_ * x + 0.7 * ky_ * y_),
          128 + 100 * std::sin(0.9 * kx_ * x - 1.7 * ky_ * y_ + 1.0),
          128 + 100 * std::cos(2.1 * kx_ * x + 1.1 * ky_ * y_ + 2.0),
      };
      for (int c = 0; c < 3; ++c) {
        const int v = static_cast<int>(base[c]) + grain;
        row[3 * x + c] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
    ++y_;
  }

 private:
  int w_;
  int y_ = 0;
  std::uint32_t seed_ = 12345u;
  double kx_, ky_;
};

// Fills w * h * 3 bytes of RGB, top row first.
inline void MakeSmoothPicture(int w, int h, unsigned char* px) {
  SmoothRows rows(w, h);
  for (int y = 0; y < h; ++y) rows.Next(px + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 3);
}
