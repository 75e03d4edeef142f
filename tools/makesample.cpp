// Writes the project's own sample picture: colour bars, a grey ramp, a colour
// gradient and fine detail (single-pixel lines, a checkerboard, rings), so the
// text image and both windows have something worth looking at.
#include <cmath>
#include <cstdio>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: makesample OUT.png\n");
    return 2;
  }
  const int w = 320, h = 240;
  std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 3);
  const unsigned char bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                    {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
      if (y < 80) {  // colour bars
        const unsigned char* c = bars[x * 8 / w];
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
      } else if (y < 120) {  // grey ramp
        p[0] = p[1] = p[2] = static_cast<unsigned char>(x * 255 / (w - 1));
      } else if (y < 160) {  // colour gradient
        p[0] = static_cast<unsigned char>(x * 255 / (w - 1));
        p[1] = static_cast<unsigned char>((y - 120) * 255 / 39);
        p[2] = static_cast<unsigned char>(255 - x * 255 / (w - 1));
      } else if (x < w / 3) {  // checkerboard of single pixels
        p[0] = p[1] = p[2] = ((x + y) & 1) ? 255 : 0;
      } else if (x < 2 * w / 3) {  // vertical lines one to four pixels wide
        const int period = 2 + (x - w / 3) / 27;
        p[0] = p[1] = p[2] = ((x / (period / 2 > 0 ? period / 2 : 1)) & 1) ? 230 : 20;
      } else {  // rings
        const double dx = x - 5.0 * w / 6.0, dy = y - 200.0;
        const double r = std::sqrt(dx * dx + dy * dy);
        const bool ring = static_cast<int>(r / 3.0) % 2 == 0;
        p[0] = ring ? 250 : 30, p[1] = ring ? 120 : 30, p[2] = ring ? 20 : 90;
      }
    }
  }
  if (!stbi_write_png(argv[1], w, h, 3, px.data(), w * 3)) {
    std::fprintf(stderr, "makesample: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
