// Fuzz target for the libpng decoder: our header walk over the bytes, the
// routing rule on what it found, then libpng's decoding when the header says
// the picture is small. The decoded size must agree with the header's and
// with libpng's own header call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
  const int channels = png_format::Channels(png);
  if (static_cast<unsigned long long>(png.width) * png.height * 4 > kMostBytes) return 0;
  int w = 0, h = 0, c = 0;
  unsigned char* px = png_format::Decode(data, size, w, h, c);
  if (px == nullptr) return 0;
  // The header's channel count may be an upper bound, never less.
  if (w != static_cast<int>(png.width) || h != static_cast<int>(png.height) || c < 1 || c > channels) std::abort();
  // The library's own header call, which makes the helper's answer, says
  // exactly the picture it decodes.
  int iw = 0, ih = 0, ic = 0;
  if (!png_format::Info(data, size, iw, ih, ic) || iw != w || ih != h || ic != c) std::abort();
  // Every byte of the picture is read: a short buffer shows under the sanitizer.
  unsigned sum = 0;
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(c);
  for (std::size_t i = 0; i < n; ++i) sum += px[i];
  // Into a buffer of exactly the widened picture: the same pixels, each row
  // in its bottom-up place, the rows told top first and at last all.
  const int wide = c < 3 ? c + 2 : c;
  const std::size_t row = static_cast<std::size_t>(w) * static_cast<std::size_t>(wide);
  auto* into = static_cast<unsigned char*>(std::malloc(row * static_cast<std::size_t>(h)));
  if (into == nullptr) std::abort();
  struct Told {
    int last = 0;
    bool ordered = true;
  } told;
  const auto tell = [](void* ctx, int rows) {
    auto* t = static_cast<Told*>(ctx);
    if (rows <= t->last) t->ordered = false;
    t->last = rows;
  };
  int ci = 0;
  if (!png_format::DecodeInto(data, size, into, row * static_cast<std::size_t>(h), w, h, ci, tell, &told) ||
      ci != wide || !told.ordered || told.last != h)
    std::abort();
  for (int y = 0; y < h; ++y) {
    const unsigned char* s = px + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * static_cast<std::size_t>(c);
    const unsigned char* d = into + static_cast<std::size_t>(h - 1 - y) * row;
    for (int x = 0; x < w; ++x, s += c, d += wide) {
      const bool same = c >= 3 ? std::memcmp(d, s, static_cast<std::size_t>(c)) == 0
                               : d[0] == s[0] && d[1] == s[0] && d[2] == s[0] && (c == 1 || d[3] == s[1]);
      if (!same) std::abort();
    }
  }
  std::free(into);
  std::free(px);
  return static_cast<int>(sum & 0);
}
