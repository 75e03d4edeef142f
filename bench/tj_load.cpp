// The bare decode of a JPEG by libjpeg-turbo's TurboJPEG API, the pace the
// JPEG road is held to: the whole file read into memory, one tjDecompress2
// to 8-bit RGB with the library's default (accurate) IDCT and upsampling,
// both buffers released, nothing else.
//
//   tj_load FILE
#include <turbojpeg.h>

#include "BareLoad.h"

namespace {

unsigned char* Decompress(const unsigned char* file, std::size_t size) {
  tjhandle tj = tjInitDecompress();
  if (tj == nullptr) return nullptr;
  int w = 0, h = 0, subsampling = 0, colourspace = 0;
  unsigned char* p = nullptr;
  if (tjDecompressHeader3(tj, file, size, &w, &h, &subsampling, &colourspace) == 0 && w > 0 && h > 0) {
    p = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3));
    if (p != nullptr && tjDecompress2(tj, file, size, p, w, 0, h, TJPF_RGB, 0) != 0) {
      std::free(p);
      p = nullptr;
    }
  }
  tjDestroy(tj);
  return p;
}

}  // namespace

int main(int argc, char** argv) { return BareLoadMain(argc, argv, Decompress); }
