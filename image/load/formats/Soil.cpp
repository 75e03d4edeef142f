// SOIL as a decoder module: its own loader, and its reading of a DDS header.
#include <SOIL/SOIL.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "DecoderModule.h"

namespace {

void NothingToPrepare() {}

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
}  // namespace

GREY_DECODER_MODULE(soil, NothingToPrepare, SoilDdsInfo, DecodeWithSoil, nullptr);
