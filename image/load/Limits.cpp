/*
 * Turns a picture's claimed size into the limits of its load. PictureBytes is the size rule. The
 * CPU limit grows with the claimed bytes and the wall-clock limit is built on it, while the memory
 * limit also depends on the plan. The two ceilings apply the same formulas to MaxImageBytes.
 */
#include "Limits.h"

#include <cstddef>

#include "Rastrix.h"

static_assert(kLibraryMostSide == MaxImageBytes / 3, "one RGB row of the model's most bytes");

int WideChannels(int channels) { return channels == 1 || channels == 2 ? channels + 2 : channels; }

bool PictureBytes(long long width, long long height, int channels, std::uint64_t& bytes) {
  if (width <= 0 || height <= 0 || channels < 1 || channels > 4) return false;
  std::size_t n = 0;
  if (!ImageByteCount(width, height, WideChannels(channels), n)) return false;
  bytes = n;
  return true;
}

bool PictureFitsModel(long long width, long long height, int channels) {
  std::uint64_t bytes = 0;
  return PictureBytes(width, height, channels, bytes);
}

std::uint64_t ClaimWithoutHeader(std::uint64_t fileSize) {
  const std::uint64_t most = MaxImageBytes;
  // Dividing first keeps the product from wrapping for a huge file size.
  return fileSize > most / 8 ? most : fileSize * 8;
}

std::uint64_t DecodeCpuLimitSeconds(std::uint64_t claimedBytes) {
  constexpr std::uint64_t floorSeconds = 2;
  constexpr std::uint64_t bytesPerSecond = 20000000;  // 20 MB
  // Whole seconds only: 60,000,000 bytes give 2 + 3 = 5 s, and 19,999,999 still give 2.
  return floorSeconds + claimedBytes / bytesPerSecond;
}

std::uint64_t DecodeTimeLimitMs(std::uint64_t claimedBytes) {
  return 10000 + 3000 * DecodeCpuLimitSeconds(claimedBytes);
}

namespace {
constexpr std::uint64_t kBase = std::uint64_t{256} << 20;  // the helper's own heap, stacks and tables
}

std::uint64_t DecodeMemoryLimitBytes(std::uint64_t claimedBytes, const DecoderPlan& plan) {
  unsigned most = 0;
  for (std::size_t i = 0; i < plan.count; ++i) {
    const unsigned need = DecoderMemoryNeed(plan.order[i]);
    if (need > most) most = need;
  }
  // An empty plan leaves `most` at 0, so the base alone remains.
  return kBase + most * claimedBytes;
}

// CPU time adds up over the helper's life, so the header step's seconds count too: 2 + (2 + 107) +
// 1 = 112.
std::uint64_t CpuCeilingSeconds() { return kHeaderCpuSeconds + DecodeCpuLimitSeconds(MaxImageBytes) + 1; }

std::uint64_t DataCeilingBytes() { return kBase + MostDecoderMemoryNeed() * std::uint64_t{MaxImageBytes}; }
