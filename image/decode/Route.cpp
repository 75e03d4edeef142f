#include "Route.h"

#include <cstdint>
#include <cstring>

namespace {

// Bounds-checked reads: each answers false instead of reading past the end.
struct Bytes {
  const unsigned char* p;
  std::size_t n;

  bool Has(std::size_t pos, std::size_t count) const { return pos <= n && count <= n - pos; }
  bool Starts(const char* sig, std::size_t len) const { return Has(0, len) && std::memcmp(p, sig, len) == 0; }
  bool Tag(std::size_t pos, const char* tag) const { return Has(pos, 4) && std::memcmp(p + pos, tag, 4) == 0; }
  bool U8(std::size_t pos, unsigned& v) const {
    if (!Has(pos, 1)) return false;
    v = p[pos];
    return true;
  }
  bool Le16(std::size_t pos, unsigned& v) const {
    if (!Has(pos, 2)) return false;
    v = p[pos] | (p[pos + 1] << 8);
    return true;
  }
  bool Be16(std::size_t pos, unsigned& v) const {
    if (!Has(pos, 2)) return false;
    v = (p[pos] << 8) | p[pos + 1];
    return true;
  }
  bool Le32(std::size_t pos, std::uint32_t& v) const {
    if (!Has(pos, 4)) return false;
    v = static_cast<std::uint32_t>(p[pos]) | (static_cast<std::uint32_t>(p[pos + 1]) << 8) |
        (static_cast<std::uint32_t>(p[pos + 2]) << 16) | (static_cast<std::uint32_t>(p[pos + 3]) << 24);
    return true;
  }
  bool Be32(std::size_t pos, std::uint32_t& v) const {
    if (!Has(pos, 4)) return false;
    v = (static_cast<std::uint32_t>(p[pos]) << 24) | (static_cast<std::uint32_t>(p[pos + 1]) << 16) |
        (static_cast<std::uint32_t>(p[pos + 2]) << 8) | static_cast<std::uint32_t>(p[pos + 3]);
    return true;
  }
};

// PNG, grey or RGB (colour type 0 or 2) with a tRNS chunk before the image data.
bool PngWithTransparentColour(const unsigned char* file, std::size_t size) {
  const Bytes f{file, size};
  if (!f.Starts("\x89PNG\r\n\x1a\n", 8)) return false;
  std::size_t pos = 8;
  std::uint32_t len = 0;
  unsigned colourType = 0;
  if (!f.Be32(pos, len) || !f.Tag(pos + 4, "IHDR") || len < 13 || !f.U8(pos + 8 + 9, colourType)) return false;
  if (colourType != 0 && colourType != 2) return false;
  // A chunk counts only when the file holds all of it; every step passes one
  // whole chunk (at least its 12 bytes of frame), so the walk ends.
  while (f.Be32(pos, len) && f.Has(pos, 12) && len <= size - pos - 12) {
    if (f.Tag(pos + 4, "IDAT") || f.Tag(pos + 4, "IEND")) return false;
    if (f.Tag(pos + 4, "tRNS")) return true;
    pos += 12 + static_cast<std::size_t>(len);
  }
  return false;
}

// PSD in RGB colour mode with fewer than 4 channels. (With 4 SOIL is right, and
// the fallback would take the alpha channel for a white matte.)
bool RgbPsdWithoutAlpha(const unsigned char* file, std::size_t size) {
  const Bytes f{file, size};
  unsigned channels = 0, mode = 0;
  return f.Starts("8BPS", 4) && f.Be16(12, channels) && f.Be16(24, mode) && mode == 3 && channels >= 1 &&
         channels <= 3;
}

// TGA with 15- or 16-bit true-colour pixels, or colour-mapped with 15- or
// 16-bit map entries or 16-bit indices; the header must pass both decoders'
// TGA tests.
bool Tga16(const unsigned char* file, std::size_t size) {
  const Bytes f{file, size};
  unsigned mapType = 0, type = 0, entryBits = 0, width = 0, height = 0, depth = 0;
  if (!f.U8(1, mapType) || !f.U8(2, type) || !f.U8(7, entryBits) || !f.Le16(12, width) || !f.Le16(14, height) ||
      !f.U8(16, depth))
    return false;
  if (width < 1 || height < 1) return false;
  if (mapType == 1)
    return (type == 1 || type == 9) &&
           (depth == 16 ? (entryBits == 8 || entryBits == 15 || entryBits == 16 || entryBits == 24 || entryBits == 32)
                        : depth == 8 && (entryBits == 15 || entryBits == 16));
  // Grey (types 3 and 11) at 16 bits is grey with alpha in both decoders alike.
  return mapType == 0 && (type == 2 || type == 10) && (depth == 15 || depth == 16);
}

// BMP with BI_BITFIELDS masks. (16-bit BI_RGB files SOIL reads right, every
// one of the 32768 colours; BI_ALPHABITFIELDS neither decoder reads.)
bool BmpBitfields(const unsigned char* file, std::size_t size) {
  const Bytes f{file, size};
  std::uint32_t headerSize = 0, compression = 0;
  return f.Starts("BM", 2) && f.Le32(14, headerSize) && headerSize >= 40 && f.Le32(30, compression) &&
         compression == 3;
}

// JPEG whose frame has one component. SOIL can spoil the last block before
// any marker, restart or end of image: restart markers make it more likely, but
// a grey file without them shows it too.
bool GreyJpeg(const unsigned char* file, std::size_t size) {
  const Bytes f{file, size};
  if (!f.Starts("\xFF\xD8", 2)) return false;
  std::size_t pos = 2;
  unsigned components = 0, b = 0;
  for (;;) {
    if (!f.U8(pos, b) || b != 0xFF) return false;
    while (f.U8(pos, b) && b == 0xFF) ++pos;  // fill bytes
    unsigned marker = 0;
    if (!f.U8(pos, marker)) return false;
    ++pos;
    if (marker == 0xDA || marker == 0xD9) return false;  // scan or end before any frame
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    unsigned len = 0;
    if (!f.Be16(pos, len) || len < 2 || !f.Has(pos, len)) return false;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) return f.U8(pos + 7, components) && components == 1;
    pos += len;
  }
}

// The variants that SOIL decodes without an error into a wrong picture. A row
// joins only with a file that shows SOIL's picture against the true one.
const RouteRow kRoutes[] = {
    {"PNG, grey or RGB, with a tRNS chunk", "hands out 2 or 4 samples a pixel but reports 1 or 3 channels",
     "png-trns-rgb.png", PngWithTransparentColour},
    {"PSD, RGB with 1 to 3 channels", "hands out 4 samples a pixel but reports the file's channel count",
     "psd-rgb-rle.psd", RgbPsdWithoutAlpha},
    {"TGA with 15- or 16-bit pixels, colour-map entries or indices",
     "hands 16-bit samples out as grey and alpha bytes, reads 16-bit indices as 8-bit", "tga-map16.tga", Tga16},
    {"BMP with BI_BITFIELDS masks", "ignores the masks of a 16-bit file and of a 32-bit one with the short header",
     "bmp-565.bmp", BmpBitfields},
    {"grey (one-component) JPEG", "spoils the last block before a restart marker or the end of the picture",
     "jpeg-grey.jpg", GreyJpeg},
};

constexpr std::size_t kRouteCount = sizeof kRoutes / sizeof kRoutes[0];

}  // namespace

std::size_t RouteRowCount() { return kRouteCount; }

const RouteRow& RouteRowAt(std::size_t index) { return kRoutes[index < kRouteCount ? index : 0]; }

std::size_t MatchingRoute(const unsigned char* file, std::size_t size) {
  if (file == nullptr) return kRouteCount;
  for (std::size_t i = 0; i < kRouteCount; ++i)
    if (kRoutes[i].matches(file, size)) return i;
  return kRouteCount;
}

DecoderChoice ChooseDecoder(const unsigned char* file, std::size_t size) {
  return MatchingRoute(file, size) < kRouteCount ? DecoderChoice::Fallback : DecoderChoice::Soil;
}
