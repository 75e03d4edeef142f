// The header parser and the routing rule alone, with no call into libpng:
// the helper's header step runs this part, its decode the rest.
#include "Png.h"


#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace png_format {

namespace {

constexpr std::uint64_t k2To30 = std::uint64_t{1} << 30;
constexpr std::uint64_t kMaxDimension = std::uint64_t{1} << 24;  // both small decoders' own
constexpr std::uint64_t kIntMax = INT_MAX;
// Chunk headers walked before the data; real files have a handful.
constexpr int kMaxChunksBeforeData = 4096;

std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool ValidDepth(int colourType, int depth) {
  switch (colourType) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

// Samples a pixel has in the stored rows: a palette index is one.
int StoredSamples(int colourType) {
  switch (colourType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

std::uint64_t Pixels(const PngHeader& h) { return std::uint64_t{h.width} * h.height; }

}  // namespace

bool Matches(ByteView head) { return head.Starts(kSignature, sizeof kSignature); }

bool ReadHeader(const Source& file, PngHeader& out) {
  // Signature, IHDR length and type, its 13 bytes and its CRC.
  unsigned char b[33];
  if (!file.Read(0, sizeof b, b)) return false;
  if (std::memcmp(b, kSignature, 8) != 0 || Be32(b + 8) != 13 || std::memcmp(b + 12, "IHDR", 4) != 0) return false;
  PngHeader h;
  h.width = Be32(b + 16);
  h.height = Be32(b + 20);
  h.bitDepth = b[24];
  h.colourType = b[25];
  if (h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu) return false;
  if (!ValidDepth(h.colourType, h.bitDepth) || b[26] != 0 || b[27] != 0 || b[28] > 1) return false;
  h.interlaced = b[28] == 1;

  // Chunk headers to the first IDAT: a tRNS on the way adds a channel.
  std::uint64_t at = sizeof b;
  int chunks = 0;
  for (;; ++chunks) {
    if (chunks == kMaxChunksBeforeData) {
      h.transparency = h.colourType == 0 || h.colourType == 2 || h.colourType == 3;
      break;
    }
    unsigned char c[8];
    if (!file.Read(at, sizeof c, c)) return false;
    const std::uint32_t length = Be32(c);
    if (length > 0x7FFFFFFFu) return false;
    if (std::memcmp(c + 4, "IDAT", 4) == 0) break;
    if (std::memcmp(c + 4, "IEND", 4) == 0) return false;  // no picture data
    if (std::memcmp(c + 4, "tRNS", 4) == 0 && (h.colourType == 0 || h.colourType == 2 || h.colourType == 3))
      h.transparency = true;
    at += 12 + std::uint64_t{length};
  }
  out = h;
  return true;
}

bool DataCanHold(const Source& file, const PngHeader& h) {
  // Interlaced rows come in seven passes of their own sizes: left to the
  // decoders.
  if (h.interlaced) return true;
  static const int samplesOf[7] = {1, 0, 3, 1, 2, 0, 4};
  const std::uint64_t bits = std::uint64_t{h.width} * static_cast<unsigned>(samplesOf[h.colourType]) *
                             static_cast<unsigned>(h.bitDepth);
  const std::uint64_t filtered = (1 + (bits + 7) / 8) * std::uint64_t{h.height};
  // Every IDAT's bytes, by the chunk headers alone, in the whole file (a
  // chunk cut by the file's end counts what it holds).
  const ByteView f = file.Whole();
  std::uint64_t at = 33, data = 0;
  std::uint32_t length = 0;
  while (at <= f.n && f.Be32(static_cast<std::size_t>(at), length) && f.Has(static_cast<std::size_t>(at) + 4, 4)) {
    const auto pos = static_cast<std::size_t>(at);
    if (f.Tag(pos + 4, "IEND")) break;
    if (f.Tag(pos + 4, "IDAT")) data += std::min<std::uint64_t>(length, f.n - (pos + 8));
    at += 12 + std::uint64_t{length};
  }
  // Deflate turns at most 1032 bytes out of each it is given; the zlib
  // stream's own 6 bytes hold none.
  return data * kMostInflation >= filtered;
}

int Channels(const PngHeader& h) {
  switch (h.colourType) {
    case 0:
      return h.transparency ? 2 : 1;
    case 2:
    case 3:
      return h.transparency ? 4 : 3;
    case 4:
      return 2;
    default:
      return 4;
  }
}

// Found by decoding generated files with SOIL: it refuses at the header any
// side past 2^24, any depth but 8, any interlaced file, a palette picture
// of more than 2^30 / 4 pixels and any other whose pixels times stored
// samples pass 2^30 (a tRNS channel not counted). Its inflater grows the
// output by doubling a signed count that starts at a power of two: once the
// filtered rows, (width * samples + 1) * height bytes, pass 2^30 it never
// ends (2^30 exactly still decodes). A palette picture cannot get there.
// It turns a grey or RGB tRNS colour into alpha without counting it.
SoilDoes Soil(const PngHeader& h) {
  if (h.width > kMaxDimension || h.height > kMaxDimension || h.bitDepth != 8 || h.interlaced)
    return SoilDoes::Refuses;
  if (h.colourType == 3) return Pixels(h) * 4 > k2To30 ? SoilDoes::Refuses : SoilDoes::Decodes;
  const std::uint64_t samples = static_cast<std::uint64_t>(StoredSamples(h.colourType));
  if (Pixels(h) * samples > k2To30) return SoilDoes::Refuses;
  const std::uint64_t rows = (std::uint64_t{h.width} * samples + 1) * h.height;
  if (rows > k2To30) return SoilDoes::Hangs;
  return h.transparency && (h.colourType == 0 || h.colourType == 2) ? SoilDoes::Miscounts : SoilDoes::Decodes;
}

// From its source: sides up to 2^24; the same 2^30 checks as SOIL
// decoder (so a palette picture counts 4 samples); its buffers counted in
// int, a 16-bit picture's at 2 bytes a sample with the tRNS channel, and its
// first guess at the inflated size, 2 * width * samples * height + height
// for 16 bits, passed as an int: past INT_MAX the allocation fails. The
// whole file is handed over with an int size.
bool FallbackDecodes(const PngHeader& h, std::uint64_t fileSize) {
  if (fileSize > kIntMax || h.width > kMaxDimension || h.height > kMaxDimension) return false;
  if (!ValidDepth(h.colourType, h.bitDepth)) return false;
  const std::uint64_t pixels = Pixels(h);
  if (h.colourType == 3) return pixels * 4 <= k2To30;
  const std::uint64_t samples = static_cast<std::uint64_t>(StoredSamples(h.colourType));
  if (pixels * samples > k2To30) return false;
  const std::uint64_t bytes = h.bitDepth == 16 ? 2 : 1;
  const std::uint64_t outSamples = samples + (h.transparency ? 1 : 0);
  if (pixels * outSamples * bytes > kIntMax) return false;
  const std::uint64_t lineBytes = (std::uint64_t{h.width} * static_cast<std::uint64_t>(h.bitDepth) + 7) / 8;
  return lineBytes * h.height * samples + h.height <= kIntMax;
}

bool PastSmallDecoders(const PngHeader& h, std::uint64_t fileSize) {
  const SoilDoes soil = Soil(h);
  if (soil == SoilDoes::Hangs) return true;
  return soil == SoilDoes::Refuses && !FallbackDecodes(h, fileSize);
}

}  // namespace png_format
