// Fuzz target for the libpng decoder: our header walk over the bytes, the
// routing rule on what it found, then libpng's decoding when the header says
// the picture is small. The decoded size must agree with the header's and
// with libpng's own header call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Png.h"
#include "Source.h"

namespace {

// In-process, a small cap keeps the fuzzer away from out-of-memory reports
// that say nothing (the real decode runs in a limited helper process).
constexpr unsigned long long kMostBytes = 16ull << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Source source(data, size);
  png_format::PngHeader png;
  if (!png_format::ReadHeader(source, png)) return 0;
  (void)png_format::PastSmallDecoders(png, size);
  PictureHeader header;
  if (!png_format::Header(source, header) || !header.known) std::abort();
  if (static_cast<unsigned long long>(header.width) * static_cast<unsigned long long>(header.height) * 4 > kMostBytes)
    return 0;
  int w = 0, h = 0, c = 0;
  unsigned char* px = png_format::Decode(data, size, w, h, c);
  if (px == nullptr) return 0;
  // The header's channel count may be an upper bound, never less.
  if (w != header.width || h != header.height || c < 1 || c > header.channels) std::abort();
  // The library's own header call, which makes the helper's answer, says
  // exactly the picture it decodes.
  int iw = 0, ih = 0, ic = 0;
  if (!png_format::Info(data, size, iw, ih, ic) || iw != w || ih != h || ic != c) std::abort();
  // Every byte of the picture is read: a short buffer shows under the sanitizer.
  unsigned sum = 0;
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(c);
  for (std::size_t i = 0; i < n; ++i) sum += px[i];
  std::free(px);
  return static_cast<int>(sum & 0);
}
