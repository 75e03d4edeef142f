/*
 * Owns the cleanup of a decoded picture and its widening from grey to colour. Failures after the
 * null check release the picture, so the caller never keeps a half-converted one.
 */
#include <cstdlib>

#include "Decode.h"
#include "Rastrix.h"

void ReleasePicture(DecodedPicture& pic) {
  std::free(pic.pixels);
  pic = DecodedPicture{};
}

bool WidenToColour(DecodedPicture& pic) {
  if (pic.pixels == nullptr) return false;
  if (pic.channels == 3 || pic.channels == 4) return true;
  if (pic.channels != 1 && pic.channels != 2) {
    ReleasePicture(pic);
    return false;
  }
  const int wide = pic.channels + 2;
  std::size_t bytes = 0;
  if (!ImageByteCount(pic.width, pic.height, wide, bytes)) {
    ReleasePicture(pic);
    return false;
  }
  // A failed realloc leaves the old block in pic.pixels, still there to be released. Zero bytes
  // are asked for as 1, since realloc to size 0 may return null.
  auto* grown = static_cast<unsigned char*>(std::realloc(pic.pixels, bytes == 0 ? 1 : bytes));
  if (grown == nullptr) {
    ReleasePicture(pic);
    return false;
  }
  // Widen from the last pixel back, so no sample is overwritten before it is read.
  const std::size_t count = static_cast<std::size_t>(pic.width) * static_cast<std::size_t>(pic.height);
  const bool alpha = pic.channels == 2;
  // Two grey pixels: i = 1 reads byte 1 and fills 3 to 5, then i = 0 reads byte 0.
  for (std::size_t i = count; i-- > 0;) {
    if (alpha) {
      const unsigned char v = grown[2 * i];
      const unsigned char a = grown[2 * i + 1];
      unsigned char* d = grown + 4 * i;
      d[0] = d[1] = d[2] = v;
      d[3] = a;
    } else {
      const unsigned char v = grown[i];
      unsigned char* d = grown + 3 * i;
      d[0] = d[1] = d[2] = v;
    }
  }
  pic.pixels = grown;
  pic.channels = wide;
  return true;
}
