// The text image greyscribe must write for a PNG, made while streaming the
// file row by row through libpng (one row in memory), to check its output
// at sizes no second full decode should be held for.
//
//   text_reference FILE.png > expected.txt
//
// Grey samples count as equal red, green and blue, alpha is ignored; the
// grey level is the model's (int)((0.3 r + 0.59 g) + 0.11 b) in doubles.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 1;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) return 1;
  std::vector<unsigned char> row;
  std::vector<char> line;
  if (setjmp(png_jmpbuf(png))) return 1;
  png_init_io(png, in);
  png_set_user_limits(png, 0x7FFFFFFFu, 0x7FFFFFFFu);
  png_read_info(png, info);
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    std::fprintf(stderr, "interlaced files are not streamed\n");
    return 1;
  }
  png_set_expand(png);
  png_set_strip_16(png);
  png_read_update_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int c = png_get_channels(png, info);
  row.resize(png_get_rowbytes(png, info));
  line.resize(4 * static_cast<std::size_t>(w) + 1);
  std::printf("%u %u\n", w, h);
  for (png_uint_32 y = 0; y < h; ++y) {
    png_read_row(png, row.data(), nullptr);
    char* o = line.data();
    for (png_uint_32 x = 0; x < w; ++x) {
      const unsigned char* s = &row[static_cast<std::size_t>(x) * static_cast<std::size_t>(c)];
      const double r = s[0], g = c >= 3 ? s[1] : s[0], b = c >= 3 ? s[2] : s[0];
      const int v = static_cast<int>((0.3 * r + 0.59 * g) + 0.11 * b);
      char field[8];
      std::snprintf(field, sizeof field, "%4d", v);
      for (int i = 0; i < 4; ++i) *o++ = field[i];
    }
    *o++ = '\n';
    std::fwrite(line.data(), 1, static_cast<std::size_t>(o - line.data()), stdout);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(in);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
