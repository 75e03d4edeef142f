// Fuzz target holding the fallback's JPEG decoder to SOIL's pixels: on each
// baseline or progressive (Huffman-coded) JPEG that both read, the same
// size, channel count and bytes. A mismatch aborts: it is the finding that
// says the fallback cannot take SOIL's JPEGs without changing a text image.
#include <SOIL/SOIL.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Fallback.h"
#include "JpegScan.h"

namespace {

// The pictures compared are kept small, as a fuzzer's inputs are.
constexpr std::uint64_t kMostBytes = std::uint64_t{4} << 20;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8 || size > static_cast<std::size_t>(INT_MAX)) return 0;
  // Baseline, extended or progressive with Huffman coding: what SOIL reads.
  unsigned marker = 0, precision = 0, components = 0;
  if (!JpegFrame(ByteView(data, size), marker, precision, components)) return 0;
  if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2) return 0;
  fallback::LimitAllocation(static_cast<std::size_t>(kMostBytes * 4));
  int fw = 0, fh = 0, fc = 0;
  unsigned char* stb = fallback::Decode(data, size, fw, fh, fc);
  if (stb == nullptr) return 0;
  if (std::uint64_t(fw) * std::uint64_t(fh) * 4 <= kMostBytes) {
    int sw = 0, sh = 0, sc = 0;
    if (unsigned char* soil = SOIL_load_image_from_memory(data, static_cast<int>(size), &sw, &sh, &sc, SOIL_LOAD_AUTO)) {
      Check(sw == fw && sh == fh && sc == fc);
      Check(std::memcmp(soil, stb, static_cast<std::size_t>(fw) * static_cast<std::size_t>(fh) * static_cast<std::size_t>(fc)) == 0);
      SOIL_free_image_data(soil);
    }
  }
  std::free(stb);
  return 0;
}
