// What every decoder here checks before it allocates a picture: the decoded
// bytes must fit the hand-over's signed 32-bit count.
#pragma once

#include <climits>
#include <cstdint>

namespace formats {

inline bool PictureFits(long long width, long long height, int channels) {
  if (width <= 0 || height <= 0 || channels < 1 || channels > 4) return false;
  if (width > INT_MAX || height > INT_MAX) return false;
  const unsigned long long bytes = static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height);
  return bytes <= static_cast<unsigned long long>(INT_MAX) / static_cast<unsigned>(channels);
}

}  // namespace formats
