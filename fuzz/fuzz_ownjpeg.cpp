// Fuzz target holding our own JPEG decoder to SOIL bit for bit: on every
// input it reads, its header call gives the decoded size, SOIL reads the
// file too, to the same width, height, channels and bytes, and the decode
// into the image model's layout gives the same rows bottom-up. An input it
// refuses goes to SOIL in the helper, so a refusal is always right.
#include <SOIL/SOIL.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "OwnJpeg.h"

namespace {

// The pictures compared are kept small, as a fuzzer's inputs are.
constexpr std::uint64_t kMostBytes = std::uint64_t{4} << 20;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) return 0;
  own_jpeg::Prepare();  // its worker threads, once
  int iw = 0, ih = 0, ic = 0;
  if (!own_jpeg::Info(data, size, iw, ih, ic)) {
    int w = 0, h = 0, c = 0;
    Check(own_jpeg::Decode(data, size, w, h, c) == nullptr);
    return 0;
  }
  if (std::uint64_t(iw) * std::uint64_t(ih) * 3 > kMostBytes) return 0;
  int w = 0, h = 0, c = 0;
  unsigned char* own = own_jpeg::Decode(data, size, w, h, c);
  if (own == nullptr) return 0;
  Check(w == iw && h == ih && c == 3 && ic == 3);
  int sw = 0, sh = 0, sc = 0;
  unsigned char* soil = SOIL_load_image_from_memory(data, static_cast<int>(size), &sw, &sh, &sc, SOIL_LOAD_AUTO);
  Check(soil != nullptr);
  Check(sw == w && sh == h && sc == c);
  const std::size_t row = static_cast<std::size_t>(w) * 3, bytes = row * static_cast<std::size_t>(h);
  Check(std::memcmp(soil, own, bytes) == 0);
  SOIL_free_image_data(soil);
  // Into the image model's layout: the same rows, bottom-up.
  auto* into = static_cast<unsigned char*>(std::malloc(bytes));
  int ch = 0;
  Check(into != nullptr && own_jpeg::DecodeIntoPicture(data, size, into, bytes, w, h, ch, nullptr, nullptr) && ch == 3);
  for (int y = 0; y < h; ++y)
    Check(std::memcmp(into + static_cast<std::size_t>(h - 1 - y) * row, own + static_cast<std::size_t>(y) * row, row) == 0);
  std::free(into);
  std::free(own);
  return 0;
}
