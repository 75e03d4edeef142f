// The bare decode by the fallback decoder, as the helper does it where SOIL
// refuses a file (a JPEG too large for SOIL): the whole file read into
// memory, one decode, both buffers released, nothing else.
//
//   fallback_load FILE
#include "BareLoad.h"
#include "Fallback.h"

int main(int argc, char** argv) {
  return BareLoadMain(argc, argv, [](const unsigned char* file, std::size_t size) {
    int w = 0, h = 0, c = 0;
    return fallback::Decode(file, size, w, h, c);
  });
}
