// The bare decode of a PNG by libpng, as the helper does it:
// the whole file read into memory, one decode by the libpng decoder, both
// buffers released, nothing else.
//
//   png_load FILE
#include <cstdio>
#include <cstdlib>

#include "Png.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr || std::fseek(in, 0, SEEK_END) != 0) return 1;
  const long size = std::ftell(in);
  std::rewind(in);
  auto* file = static_cast<unsigned char*>(std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1));
  if (size <= 0 || file == nullptr || std::fread(file, 1, static_cast<std::size_t>(size), in) != static_cast<std::size_t>(size)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::fclose(in);
  int w = 0, h = 0, c = 0;
  unsigned char* p = png_format::Decode(file, static_cast<std::size_t>(size), w, h, c);
  std::free(file);
  if (p == nullptr) {
    std::fprintf(stderr, "cannot decode %s\n", argv[1]);
    return 1;
  }
  std::free(p);
  return 0;
}
