// JPEG read by libjpeg-turbo: the arithmetic-coded files (baseline,
// extended or progressive), which SOIL and the fallback do not read. Grey
// comes as 1 channel, colour as 3; CMYK is turned into RGB as the fallback
// turns it.
#pragma once

#include <cstddef>

namespace jpeg_format {

void Prepare();
unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);
// The library's own reading of the header (jpeg_read_header): the size
// Decode gives, and its channels (1 grey, else 3).
bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);

}  // namespace jpeg_format
