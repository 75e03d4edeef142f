// One decoder as a module of its own: built once for each, with
// GREY_MODULE naming which (see DecoderModule.h).
#include <climits>

#include "DecoderModule.h"

#if GREY_MODULE_SOIL
#include <SOIL/SOIL.h>

#include <cstdint>
#include <cstring>
#elif GREY_MODULE_WEBP
#include "Webp.h"
#elif GREY_MODULE_TIFF
#include "Tiff.h"
#elif GREY_MODULE_GIF
#include "Gif.h"
#elif GREY_MODULE_NETPBM
#include "Pnm.h"
#elif GREY_MODULE_LIBPNG
#include "Png.h"
#elif GREY_MODULE_HEIF
#include "Heif.h"
#elif GREY_MODULE_JXL
#include "Jxl.h"
#elif GREY_MODULE_JP2
#include "Jp2.h"
#elif GREY_MODULE_LIBJPEG
#include "Jpeg.h"
#elif GREY_MODULE_OWNJPEG
#include "OwnJpeg.h"
#else
#error "GREY_MODULE_<decoder> names the decoder this module holds"
#endif

namespace {

[[maybe_unused]] void NothingToPrepare() {}

#if GREY_MODULE_SOIL
unsigned char* DecodeWithSoil(const unsigned char* file, std::size_t size, int& w, int& h, int& c) {
  if (size > static_cast<std::size_t>(INT_MAX)) return nullptr;
  unsigned char* p = SOIL_load_image_from_memory(file, static_cast<int>(size), &w, &h, &c, SOIL_LOAD_AUTO);
  if (p != nullptr && (w <= 0 || h <= 0 || c < 1 || c > 4)) {
    SOIL_free_image_data(p);
    return nullptr;
  }
  return p;
}

// SOIL has no header call for DDS: its loader's own reading of the header,
// the checks it makes before it decodes and the sides it then gives (a cube
// map's six square faces stacked), and its channels before it drops an
// alpha that is all opaque (so 4 for a compressed texture: an upper bound).
bool SoilDdsInfo(const unsigned char* file, std::size_t size, int& w, int& h, int& c) {
  if (file == nullptr || size < 128 || std::memcmp(file, "DDS ", 4) != 0) return false;
  const auto le32 = [&](std::size_t at) {
    return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 | std::uint32_t{file[at + 2]} << 16 |
           std::uint32_t{file[at + 3]} << 24;
  };
  constexpr std::uint32_t kNeeded = 0x1 | 0x2 | 0x4 | 0x1000;  // caps, height, width, pixel format
  constexpr std::uint32_t kFourCC = 0x4, kRgb = 0x40, kAlpha = 0x1, kTexture = 0x1000, kCubeMap = 0x200;
  const std::uint32_t flags = le32(8), height = le32(12), width = le32(16), formatFlags = le32(80);
  if (le32(4) != 124 || (flags & kNeeded) != kNeeded || le32(76) != 32 || (formatFlags & (kFourCC | kRgb)) == 0 ||
      (le32(108) & kTexture) == 0)
    return false;
  const bool compressed = (formatFlags & kFourCC) != 0;
  if (compressed) {
    const int family = 1 + static_cast<int>(le32(84) >> 24) - '1';
    if (family < 1 || family > 5) return false;
  }
  const std::uint64_t faces = (le32(112) & kCubeMap) != 0 && width == height ? 6 : 1;
  if (width == 0 || height == 0 || width > INT_MAX || height * faces > INT_MAX) return false;
  w = static_cast<int>(width);
  h = static_cast<int>(height * faces);
  c = compressed || (formatFlags & kAlpha) != 0 ? 4 : 3;
  return true;
}
#endif

}  // namespace

#define GREY_CONCAT2(a, b) a##b
#define GREY_CONCAT(a, b) GREY_CONCAT2(a, b)
extern "C" __attribute__((visibility("default"))) const DecoderModule GREY_CONCAT(grey_decoder_module_, GREY_MODULE_NAME) = {
#if GREY_MODULE_SOIL
    NothingToPrepare, SoilDdsInfo, DecodeWithSoil, nullptr
#elif GREY_MODULE_WEBP
    webp::Prepare, webp::Info, webp::Decode, nullptr
#elif GREY_MODULE_TIFF
    tiff_format::Prepare, tiff_format::Info, tiff_format::Decode, nullptr
#elif GREY_MODULE_GIF
    gif::Prepare, gif::Info, gif::Decode, nullptr
#elif GREY_MODULE_NETPBM
    pnm::Prepare, pnm::Info, pnm::Decode, nullptr
#elif GREY_MODULE_LIBPNG
    png_format::Prepare, png_format::Info, png_format::Decode, png_format::DecodeInto
#elif GREY_MODULE_HEIF
    heif::Prepare, heif::Info, heif::Decode, nullptr
#elif GREY_MODULE_JXL
    jxl::Prepare, jxl::Info, jxl::Decode, nullptr
#elif GREY_MODULE_JP2
    jp2::Prepare, jp2::Info, jp2::Decode, nullptr
#elif GREY_MODULE_LIBJPEG
    jpeg_format::Prepare, jpeg_format::Info, jpeg_format::Decode, nullptr
#elif GREY_MODULE_OWNJPEG
    own_jpeg::Prepare, own_jpeg::Info, own_jpeg::Decode, own_jpeg::DecodeIntoPicture
#endif
};
