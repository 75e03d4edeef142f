// Writes the smooth test picture as an 8-bit RGB PNG.
//
//   make_picture WIDTH HEIGHT OUT.png
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Picture.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT OUT.png\n", argv[0]);
    return 2;
  }
  const int w = std::atoi(argv[1]);
  const int h = std::atoi(argv[2]);
  if (w < 1 || h < 1 || static_cast<long long>(w) * h > 100000000LL) {
    std::fprintf(stderr, "bad size\n");
    return 2;
  }
  std::vector<unsigned char> px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  MakeSmoothPicture(w, h, px.data());
  if (!stbi_write_png(argv[3], w, h, 3, px.data(), w * 3)) {
    std::fprintf(stderr, "cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
