// Fuzz target over the JPEG XL decoder: our own header reader on the bytes,
// then, for what the limits would let through (within a small cap), the
// library's decode. A decoded picture must fit the size the header claimed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Jxl.h"

namespace {

// Pictures decoded here: the helper runs under a memory limit; in-process a
// small cap keeps the fuzzer away from out-of-memory reports that say nothing.
constexpr std::uint64_t kMostBytes = std::uint64_t{16} << 20;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Source file(data, size);
  PictureHeader h;
  if (!jxl::Header(file, h)) return 0;
  Check(h.known && h.width > 0 && h.height > 0 && h.channels >= 1 && h.channels <= 4);
  Check(jxl::Matches(file.Head()));
  if (static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height) * 4 > kMostBytes) return 0;
  int w = 0, ht = 0, c = 0;
  unsigned char* p = jxl::Decode(data, size, w, ht, c);
  if (p == nullptr) return 0;
  Check(w > 0 && ht > 0 && c >= 1 && c <= 4);
  Check(w <= h.width && ht <= h.height && c <= h.channels);
  // Every byte of the picture is there to read.
  volatile unsigned sum = 0;
  const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(ht) * static_cast<std::size_t>(c);
  for (std::size_t i = 0; i < bytes; i += 61) sum = sum + p[i];
  sum = sum + p[bytes - 1];
  std::free(p);
  return 0;
}
