// The bare decode of a PNG by libpng, as the helper does it:
// the whole file read into memory, one decode by the libpng decoder, both
// buffers released, nothing else.
//
//   png_load FILE
#include "BareLoad.h"
#include "Png.h"

int main(int argc, char** argv) {
  return BareLoadMain(argc, argv, [](const unsigned char* file, std::size_t size) {
    int w = 0, h = 0, c = 0;
    return png_format::Decode(file, size, w, h, c);
  });
}
