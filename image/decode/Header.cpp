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

}  // namespace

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
