// WebP: lossy (VP8) and lossless (VP8L), with alpha, still or animated (the
// first frame on its canvas), read by libwebp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Bytes.h"
#include "Format.h"
#include "Source.h"

namespace webp {

// What the first chunk says: the canvas, alpha and animation. Kept for
// the empty-canvas refusal alone (FramesCanFill); the size is libwebp's.
struct Layout {
  long long width = 0, height = 0;
  bool alpha = false, animated = false;
};
bool ReadLayout(ByteView head, Layout& out);

bool Matches(ByteView head);
// An animation's first frame is shown on its canvas, every pixel of which
// is allocated: a canvas of more than kSmallestEmptyCanvas pixels whose
// frames together cover less than one kMostEmptyShare-th of it is a claim
// the file cannot back (false). True for every still picture.
constexpr std::uint64_t kSmallestEmptyCanvas = std::uint64_t{1} << 24;
constexpr std::uint64_t kMostEmptyShare = 256;
bool FramesCanFill(const Source& file);
void Prepare();
// The library's own reading of the features (WebPGetFeatures): the size
// Decode gives, and its channels.
bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);
unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);

}  // namespace webp
