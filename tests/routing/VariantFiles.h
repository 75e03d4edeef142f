// Writers for the file variants that go to the fallback decoder, byte by byte,
// so each test makes its own files and knows their true pixels.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Fixtures.h"

namespace greytest {

// Pictures whose samples every common widening of 5- (and for green in 5-6-5,
// 6-) bit values gives back exactly, so the true pixels of a 16-bit file are
// beyond doubt. Runs of equal pixels give the run-length writers work.
Picture FiveBitPicture(int width, int height);
Picture FiveSixFivePicture(int width, int height);

// 8-bit grey (1 channel) or RGB (3) PNG with a tRNS chunk marking the colour
// of pixel (0, 0) transparent.
std::string TransparentColourPng(const Picture& p);
// RGB PSD, raw or PackBits.
std::string RgbPsd(const Picture& p, bool rle);
// True-colour TGA of 15 or 16 bits a pixel, raw or run-length.
std::string Tga16(const Picture& p, int depth, bool rle);
// Colour-mapped TGA: 8- or 16-bit indices into a map of 15-, 16- or 24-bit
// entries (the picture has at most 256 colours).
std::string MappedTga(const Picture& p, int entryBits, int indexBits, bool rle);
// 16-bit BMP: BI_BITFIELDS 5-6-5 or 5-5-5, or BI_RGB (the 5-5-5 default).
std::string Bmp16(const Picture& p, bool bitfields, bool green6);
// 32-bit BI_BITFIELDS BMP whose masks put blue, green, red in the high bytes.
std::string Bmp32Bitfields(const Picture& p);
// Grey baseline JPEG with a restart marker every `interval` blocks.
std::string GreyJpeg(const Picture& grey, int interval, int quality = 90);
// Colour baseline JPEG, with restart markers when `interval` is not 0.
std::string ColourJpeg(const Picture& rgb, int interval, int quality = 90);
// The reference decode of a JPEG (1 or 3 channels as the file holds them).
bool DecodeJpeg(const std::string& bytes, Picture& out);

// One variant that SOIL decodes into a wrong picture: its bytes, the pixels
// every right decode gives, and the table row (by its regression file) that
// sends it to the fallback.
struct Variant {
  const char* name;
  std::function<std::string()> bytes;
  std::function<Picture()> truth;
  const char* row;
  bool lossy;  // JPEG: the truth is the reference decode, within 2 levels
};
std::vector<Variant> RoutedVariants();
inline void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

}  // namespace greytest
