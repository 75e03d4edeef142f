// GIF 87a/89a: the first frame, interlaced or not, read by giflib. Always four
// channels, as the fallback decoder gives them: a transparent pixel keeps its
// palette entry's colour with alpha 0.
#pragma once

#include <cstddef>

#include "Bytes.h"
#include "Format.h"
#include "Source.h"

namespace gif {

bool Matches(ByteView head);
void Prepare();
unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);
// giflib's own reading of the screen and the first image's descriptor: the
// size Decode gives, 4 channels. False when there is no frame it would draw.
bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);

}  // namespace gif
