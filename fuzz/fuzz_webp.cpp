// Fuzz target for the Webp decoder: our header parser over the bytes, then
// the library's decoding when the header says the picture is small.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Webp.h"
#include "Limit.h"
#include "Source.h"

namespace {

// In-process, a small cap keeps the fuzzer away from out-of-memory reports
// that say nothing (the real decode runs in a limited helper process).
constexpr long long kMostBytes = 16ll << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Source source(data, size);
  PictureHeader header;
  if (!webp::Header(source, header)) return 0;
  if (!formats::PictureFits(header.width, header.height, 4) || header.width * header.height * 4 > kMostBytes) return 0;
  int w = 0, h = 0, c = 0;
  unsigned char* px = webp::Decode(data, size, w, h, c);
  if (px == nullptr) return 0;
  if (w <= 0 || h <= 0 || c < 1 || c > 4) std::abort();
  // Every byte of the picture is read: a short buffer shows under the sanitizer.
  unsigned sum = 0;
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(c);
  for (std::size_t i = 0; i < n; ++i) sum += px[i];
  std::free(px);
  return static_cast<int>(sum & 0);
}
