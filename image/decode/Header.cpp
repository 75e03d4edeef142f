#include "Header.h"

#include <cstring>

#include "Fallback.h"
#include "Rastrix.h"

namespace {

std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool IsBmp(const unsigned char* file, std::size_t size) { return size >= 2 && file[0] == 'B' && file[1] == 'M'; }

// The header query refuses PNG sides over 2^24 before it reports them; such a
// claim is still read here so that it is refused at once rather than decoded.
bool PngHeader(const unsigned char* file, std::size_t size, PictureHeader& h) {
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size < 33 || std::memcmp(file, sig, 8) != 0 || std::memcmp(file + 12, "IHDR", 4) != 0) return false;
  const int colourType = file[25];
  static const int channelsOf[7] = {1, 0, 3, 3, 2, 0, 4};  // a palette gives RGB
  if (colourType > 6 || channelsOf[colourType] == 0) return false;
  h.known = true;
  h.width = Be32(file + 16);
  h.height = Be32(file + 20);
  h.channels = channelsOf[colourType];
  return true;
}

std::uint32_t Le16(const unsigned char* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t Le32(const unsigned char* p) { return Le16(p) | (Le16(p + 2) << 16); }

// Bytes the pixels need at the least, and where they start; false when the
// file is not one of the formats whose data size follows from the header.
bool BmpData(const unsigned char* f, std::size_t size, const PictureHeader& h, std::uint64_t& start,
             std::uint64_t& need, std::uint64_t& row) {
  if (!IsBmp(f, size)) return false;
  if (size < 18) {  // not even the size of its header
    start = 54;
    need = row = 0;
    return true;
  }
  const std::uint32_t headerSize = Le32(f + 14);
  if (headerSize < 40) return false;  // the old 12-byte header: rare, left to the decoders
  if (size < 34) {  // not the whole of its header
    start = 14 + std::uint64_t{headerSize};
    need = row = 0;
    return true;
  }
  const std::uint32_t bpp = Le16(f + 28), compression = Le32(f + 30);
  if (compression != 0 && compression != 3 && compression != 6) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  const std::uint64_t offset = Le32(f + 10), least = 14 + std::uint64_t{headerSize};
  start = offset > least ? offset : least;
  row = (static_cast<std::uint64_t>(h.width) * bpp + 31) / 32 * 4;
  need = row * static_cast<std::uint64_t>(h.height);
  return true;
}

bool IsOtherFormat(const unsigned char* f, std::size_t size) {
  if (size < 4) return true;
  static const char* const magic[] = {"\x89PNG", "\xFF\xD8", "GIF8", "BM", "8BPS", "#?", "\x53\x80\xF6\x34", "P"};
  for (const char* m : magic)
    if (std::memcmp(f, m, std::strlen(m)) == 0) return true;
  return false;
}

bool TgaData(const unsigned char* f, std::size_t size, const PictureHeader& h, std::uint64_t& start,
             std::uint64_t& need, std::uint64_t& row) {
  if (size < 18 || IsOtherFormat(f, size)) return false;
  if (Le16(f + 12) != h.width || Le16(f + 14) != h.height) return false;
  const unsigned type = f[2], bpp = f[16];
  const std::uint64_t pixelBytes = (bpp + 7u) / 8u, pixels = static_cast<std::uint64_t>(h.width) * h.height;
  start = 18 + std::uint64_t{f[0]} + (f[1] != 0 ? Le16(f + 5) * ((f[7] + 7u) / 8u) : 0);
  if (type == 1 || type == 2 || type == 3) {
    need = pixels * pixelBytes;
    row = h.width * pixelBytes;
  } else if (type == 9 || type == 10 || type == 11) {
    // A run packet covers at most 128 pixels with one header byte and one pixel.
    need = (pixels + 127) / 128 * (1 + pixelBytes);
    row = 0;
  } else {
    return false;
  }
  return true;
}

bool PnmData(const unsigned char* f, std::size_t size, const PictureHeader& h, std::uint64_t& start,
             std::uint64_t& need, std::uint64_t& row) {
  if (size < 3 || f[0] != 'P' || (f[1] != '5' && f[1] != '6')) return false;
  start = 3;
  row = static_cast<std::uint64_t>(h.width) * (f[1] == '6' ? 3 : 1);
  need = row * static_cast<std::uint64_t>(h.height);
  return true;
}

}  // namespace

bool FileTooShort(const unsigned char* file, std::size_t size, const PictureHeader& header) {
  if (!header.known || header.width <= 0 || header.height <= 0) return false;
  std::uint64_t start = 0, need = 0, row = 0;
  if (!BmpData(file, size, header, start, need, row) && !TgaData(file, size, header, start, need, row) &&
      !PnmData(file, size, header, start, need, row))
    return false;
  return static_cast<std::uint64_t>(size) + row < start + need;
}

PictureHeader ReadHeader(const unsigned char* file, std::size_t size) {
  PictureHeader h;
  int w = 0, y = 0, c = 0;
  if (fallback::Info(file, size, w, y, c)) {
    h.known = true;
    h.width = w;
    // A BMP stores a top-down picture's height as a negative number: that is
    // its row order, not its size.
    h.height = y < 0 && IsBmp(file, size) ? -static_cast<long long>(y) : y;
    h.channels = c;
    return h;
  }
  PngHeader(file, size, h);
  return h;
}

int WideChannels(int channels) { return channels == 1 || channels == 2 ? channels + 2 : channels; }

HeaderVerdict CheckHeader(const PictureHeader& header, std::uint64_t& claimedBytes) {
  if (!header.known) return HeaderVerdict::Unknown;
  if (header.width <= 0 || header.height <= 0 || header.channels < 1 || header.channels > 4)
    return HeaderVerdict::Refused;
  std::size_t bytes = 0;
  if (!ImageByteCount(header.width, header.height, WideChannels(header.channels), bytes))
    return HeaderVerdict::Refused;
  claimedBytes = bytes;
  return HeaderVerdict::Fits;
}

std::uint64_t ClaimWithoutHeader(std::uint64_t fileSize) {
  const std::uint64_t most = MaxImageBytes;
  return fileSize > most / 8 ? most : fileSize * 8;
}

std::uint64_t DecodeTimeLimitMs(std::uint64_t claimedBytes) {
  constexpr std::uint64_t floorMs = 2000;
  constexpr std::uint64_t bytesPerSecond = 50000000;  // 50 MB
  return floorMs + claimedBytes / (bytesPerSecond / 1000);
}

std::uint64_t DecodeMemoryLimitBytes(std::uint64_t claimedBytes, std::uint64_t fileSize) {
  constexpr std::uint64_t base = 256ull << 20;  // the helper and its libraries, mapped
  return base + 4 * claimedBytes + 2 * fileSize;
}
