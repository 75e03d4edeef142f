// Writes the smooth test picture as an 8-bit RGB PNG.
//
//   make_picture WIDTH HEIGHT OUT.png
//
// Up to 100 megapixels the picture is encoded whole by stb's writer (the
// files the earlier figures were measured on); larger ones, which that
// writer cannot hold, row by row through libpng.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <png.h>
#include <stb/stb_image_write.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Picture.h"

namespace {

bool WriteStreamed(const char* path, int w, int h) {
  FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(out);
    return false;
  }
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3);
  SmoothRows rows(w, h);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) {
    rows.Next(row.data());
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT OUT.png\n", argv[0]);
    return 2;
  }
  const long long w = std::atoll(argv[1]);
  const long long h = std::atoll(argv[2]);
  // The image model's own limit: 2147483647 bytes of RGB.
  if (w < 1 || h < 1 || w * h > 2147483647LL / 3) {
    std::fprintf(stderr, "bad size\n");
    return 2;
  }
  if (w * h > 100000000LL) {
    if (!WriteStreamed(argv[3], static_cast<int>(w), static_cast<int>(h))) {
      std::fprintf(stderr, "cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  std::vector<unsigned char> px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  MakeSmoothPicture(static_cast<int>(w), static_cast<int>(h), px.data());
  if (!stbi_write_png(argv[3], static_cast<int>(w), static_cast<int>(h), 3, px.data(), static_cast<int>(w) * 3)) {
    std::fprintf(stderr, "cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
