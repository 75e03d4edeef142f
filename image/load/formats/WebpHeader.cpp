// The header parser alone, with no call into the decoder library: the
// helper's header step runs this part, its decode the rest.
#include "Webp.h"

#include <cstdlib>
#include <cstring>


namespace webp {

// RIFF size WEBP, then the first chunk: its kind tells the layout.
bool ReadLayout(ByteView b, Layout& out) {
  if (!webp::Matches(b)) return false;
  if (b.Tag(12, "VP8X")) {
    unsigned flags = 0;
    std::uint32_t chunk = 0;
    if (!b.Le32(16, chunk) || chunk < 10 || !b.U8(20, flags) || !b.Has(24, 6)) return false;
    out.alpha = (flags & 0x10) != 0;
    out.animated = (flags & 0x02) != 0;
    out.width = 1 + (b.p[24] | (b.p[25] << 8) | (static_cast<long long>(b.p[26]) << 16));
    out.height = 1 + (b.p[27] | (b.p[28] << 8) | (static_cast<long long>(b.p[29]) << 16));
    return true;
  }
  if (b.Tag(12, "VP8L")) {
    // Signature 0x2f, then 14 bits width-1, 14 bits height-1, the alpha
    // hint and a 3-bit version that must be 0.
    std::uint32_t bits = 0;
    if (!b.At(20, "\x2f", 1) || !b.Le32(21, bits)) return false;
    if ((bits >> 29) != 0) return false;
    out.width = 1 + (bits & 0x3fff);
    out.height = 1 + ((bits >> 14) & 0x3fff);
    out.alpha = ((bits >> 28) & 1) != 0;
    return true;
  }
  if (b.Tag(12, "VP8 ")) {
    // A key frame: the tag's low bit clear, start code 9d 01 2a, then the
    // 14-bit sizes (the top two bits are a scale the decoder ignores).
    unsigned tag = 0, w = 0, h = 0;
    if (!b.U8(20, tag) || (tag & 1) != 0 || !b.At(23, "\x9d\x01\x2a", 3) || !b.Le16(26, w) || !b.Le16(28, h))
      return false;
    out.width = w & 0x3fff;
    out.height = h & 0x3fff;
    return out.width > 0 && out.height > 0;
  }
  return false;
}


namespace {

bool Le24(const Source& f, std::uint64_t at, std::uint64_t& v) {
  unsigned low = 0, high = 0;
  if (!f.Le16(at, low) || !f.U8(at + 2, high)) return false;
  v = low | (std::uint64_t{high} << 16);
  return true;
}

}  // namespace

bool FramesCanFill(const Source& file) {
  Layout l;
  if (!ReadLayout(file.Head(), l) || !l.animated) return true;
  const std::uint64_t canvas = static_cast<std::uint64_t>(l.width) * static_cast<std::uint64_t>(l.height);
  if (canvas <= kSmallestEmptyCanvas) return true;
  // The frames' areas summed (an upper bound of what they cover), chunk by
  // chunk over the whole file; each step passes at least a chunk header.
  std::uint64_t covered = 0;
  std::uint32_t length = 0;
  for (std::uint64_t at = 12; at + 8 <= file.Size() && file.Le32(at + 4, length);
       at += 8 + std::uint64_t{length} + (length & 1)) {
    if (!file.At(at, "ANMF", 4)) continue;
    std::uint64_t w = 0, h = 0;
    if (!Le24(file, at + 8 + 6, w) || !Le24(file, at + 8 + 9, h)) break;
    covered += (w + 1) * (h + 1);
    if (covered >= canvas / kMostEmptyShare) return true;
  }
  return false;
}

bool Matches(ByteView head) { return head.Tag(0, "RIFF") && head.Tag(8, "WEBP"); }

}  // namespace webp
