// The words of the variants no decoder here reads (Unread.cpp tells them),
// which greyscribe says and the helper's answer names by number.
#include "Unread.h"

namespace {

const char* const kWords[] = {
    "an RLE-compressed BMP (8 bits a pixel)",
    "an RLE-compressed BMP (4 bits a pixel)",
    "a luminance DDS texture",
    "an alpha-only DDS texture",
    "a JPEG 2000 picture in YCbCr colour (sYCC)",
    "a JPEG 2000 picture in YCbCr colour (e-sYCC)",
    "a JPEG 2000 picture in CMYK colour",
    "a lossless or hierarchical JPEG",
    "a JPEG with 12-bit samples",
};
constexpr unsigned kKinds = sizeof kWords / sizeof kWords[0];

}  // namespace

unsigned UnreadKind(const char* variant) {
  for (unsigned i = 0; i < kKinds; ++i)
    if (variant == kWords[i]) return i + 1;
  return 0;
}

const char* UnreadWords(unsigned kind) { return kind >= 1 && kind <= kKinds ? kWords[kind - 1] : nullptr; }
