#include "JpegScan.h"

#include <cstring>

namespace {

constexpr unsigned kSos = 0xDA, kDht = 0xC4, kEoi = 0xD9;

// Arithmetic coding (frames C9 to CF) has no Huffman tables to check.
bool IsArithmetic(unsigned m) { return m >= 0xC9; }

// Marks the tables a DHT segment defines: bit (class * 4 + index).
bool ReadTables(ByteView seg, unsigned& defined) {
  std::size_t at = 0;
  while (at < seg.n) {
    unsigned id = 0;
    if (!seg.U8(at, id) || (id >> 4) > 1 || (id & 15) > 3 || !seg.Has(at + 1, 16)) return false;
    std::size_t codes = 0;
    for (std::size_t i = 1; i <= 16; ++i) codes += seg.p[at + i];
    defined |= 1u << ((id >> 4) * 4 + (id & 15));
    at += 17 + codes;
  }
  return at == seg.n;
}

// Whether every component of the scan finds the tables its kind of scan
// codes with: a sequential scan both, a progressive DC first pass its DC
// table, an AC pass its AC table, a refinement of DC none.
bool ScanTablesDefined(ByteView seg, unsigned frame, unsigned defined) {
  unsigned count = 0;
  if (!seg.U8(0, count) || count == 0 || !seg.Has(1, 2 * std::size_t{count} + 3)) return false;
  if (IsArithmetic(frame)) return true;
  const unsigned ss = seg.p[1 + 2 * count], ah = seg.p[3 + 2 * count] >> 4;
  const bool progressive = frame == 0xC2 || frame == 0xC6;
  const bool needDc = !progressive || (ss == 0 && ah == 0), needAc = !progressive || ss > 0;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned tables = seg.p[2 + 2 * i];
    if (needDc && (tables >> 4) > 3) return false;
    if (needAc && (tables & 15) > 3) return false;
    if (needDc && !(defined & (1u << (tables >> 4)))) return false;
    if (needAc && !(defined & (1u << (4 + (tables & 15))))) return false;
  }
  return true;
}

}  // namespace

bool IsJpegFrame(unsigned m) { return m >= 0xC0 && m <= 0xCF && m != kDht && m != 0xC8 && m != 0xCC; }

bool NextJpegMarker(ByteView f, std::size_t& at, unsigned& marker, std::uint64_t& stray) {
  for (;;) {
    if (at < f.n) {
      const void* next = std::memchr(f.p + at, 0xFF, f.n - at);
      const std::size_t to = next != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(next) - f.p) : f.n;
      stray += to - at;
      at = to;
    }
    unsigned b = 0;
    while (f.U8(at, b) && b == 0xFF) ++at;
    if (!f.U8(at, marker)) return false;
    ++at;
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    return true;
  }
}

bool JpegHasScan(ByteView f) {
  if (!f.Starts("\xFF\xD8", 2)) return false;
  std::size_t at = 2;
  unsigned frame = 0, defined = 0;
  bool scanned = false;
  std::uint64_t stray = 0;
  for (;;) {
    // Anything but a marker between segments, and a scan's coded data, is
    // passed over. The end, or a file cut inside a scan, as the decoders
    // take it.
    unsigned marker = 0;
    if (!NextJpegMarker(f, at, marker, stray)) return scanned;
    if (marker == kEoi) return scanned;
    unsigned len = 0;
    if (!f.Be16(at, len) || len < 2 || !f.Has(at, len)) return scanned && marker != kSos;
    const ByteView body = f.Sub(at + 2, len - 2);
    if (marker == kSos) {
      // Every scan, not only the first: a progressive file's later passes
      // name tables too.
      if (frame == 0 || !ScanTablesDefined(body, frame, defined)) return false;
      scanned = true;
    }
    if (marker == kDht && !ReadTables(body, defined)) return false;
    if (IsJpegFrame(marker)) frame = marker;
    at += len;
  }
}

namespace {

// The first frame header's marker and body; false when a scan or the end
// comes before any frame.
bool FirstFrame(ByteView f, unsigned& marker, ByteView& body) {
  if (!f.Starts("\xFF\xD8", 2)) return false;
  std::size_t at = 2;
  std::uint64_t stray = 0;
  for (;;) {
    unsigned m = 0;
    if (!NextJpegMarker(f, at, m, stray)) return false;
    if (m == kEoi || m == kSos) return false;  // no frame before them
    unsigned len = 0;
    if (!f.Be16(at, len) || len < 2 || !f.Has(at, len)) return false;
    if (IsJpegFrame(m)) {
      body = f.Sub(at + 2, len - 2);
      marker = m;
      return true;
    }
    at += len;
  }
}

}  // namespace

bool JpegFrame(ByteView f, unsigned& marker, unsigned& precision, unsigned& components) {
  ByteView body;
  return FirstFrame(f, marker, body) && body.U8(0, precision) && body.U8(5, components);
}

bool JpegRepeatsAnId(ByteView f) {
  unsigned marker = 0, components = 0;
  ByteView body;
  if (!FirstFrame(f, marker, body) || !body.U8(5, components)) return false;
  bool seen[256] = {};
  for (unsigned c = 0; c < components; ++c) {
    unsigned id = 0;
    if (!body.U8(6 + 3 * c, id)) return false;
    if (seen[id]) return true;
    seen[id] = true;
  }
  return false;
}

bool JpegFrameComponents(ByteView f, unsigned& components) {
  unsigned marker = 0, precision = 0;
  return JpegFrame(f, marker, precision, components);
}
