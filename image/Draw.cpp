#include <cstdlib>

#include "Rastrix.h"

namespace {
// The doubles just past the ends of int: truncation toward zero keeps
// everything strictly between them.
constexpr double kBelowIntMin = -2147483649.0;
constexpr double kAboveIntMax = 2147483648.0;

// Truncation toward zero; a value no int can hold lands outside the picture.
int ToPixel(double v) {
  if (!(v > kBelowIntMin && v < kAboveIntMax)) return -1;
  return static_cast<int>(v);
}
}  // namespace

void Rastrix::DrawLineH(int y, int x1, int x2, unsigned char r, unsigned char g, unsigned char b) {
  const int from = x1 < x2 ? x1 : x2;
  const int to = x1 < x2 ? x2 : x1;
  for (long long x = from; x <= to; ++x) DrawPixel(static_cast<int>(x), y, r, g, b);
}

void Rastrix::DrawLineV(int x, int y1, int y2, unsigned char r, unsigned char g, unsigned char b) {
  // Either order of the ends, so a box drawn from any corner gets four sides.
  const int from = y1 < y2 ? y1 : y2;
  const int to = y1 < y2 ? y2 : y1;
  for (long long y = from; y <= to; ++y) DrawPixel(x, static_cast<int>(y), r, g, b);
}

void Rastrix::DrawBox(int x1, int y1, int x2, int y2, unsigned char r, unsigned char g, unsigned char b) {
  DrawLineH(y1, x1, x2, r, g, b);
  DrawLineH(y2, x1, x2, r, g, b);
  DrawLineV(x1, y1, y2, r, g, b);
  DrawLineV(x2, y1, y2, r, g, b);
}

// Slope and intercept in single precision, rounded by adding 0.5 and
// truncating: the pixels chosen depend on exactly this arithmetic.
void Rastrix::DrawLine(int x0, int y0, int x1, int y1, unsigned char r, unsigned char g, unsigned char bb) {
  const long long dx = static_cast<long long>(x1) - x0;
  const long long dy = static_cast<long long>(y1) - y0;
  DrawPixel(x0, y0, r, g, bb);
  if (std::llabs(dx) > std::llabs(dy)) {
    const float m = static_cast<float>(dy) / static_cast<float>(dx);
    const float b = static_cast<float>(y0) - static_cast<float>(x0) * m;
    const long long s = dx < 0 ? -1 : 1;
    for (long long x = x0; x != x1;) {
      x += s;
      const float fy = m * static_cast<float>(x) + b;
      const double y = static_cast<double>(fy) + 0.5;
      DrawPixel(static_cast<int>(x), ToPixel(y), r, g, bb);
    }
  } else if (dy != 0) {
    const float m = static_cast<float>(dx) / static_cast<float>(dy);
    const float b = static_cast<float>(x0) - static_cast<float>(y0) * m;
    const long long s = dy < 0 ? -1 : 1;
    for (long long y = y0; y != y1;) {
      y += s;
      const float fx = m * static_cast<float>(y) + b;
      const double x = static_cast<double>(fx) + 0.5;
      DrawPixel(ToPixel(x), static_cast<int>(y), r, g, bb);
    }
  }
}
