// TIFF (and BigTIFF; the namespace is not "tiff", which the library takes for
// its own handle): the first directory, read by libtiff's RGBA reading
// with the top-left orientation: strips or tiles, every compression the
// library was built with, bilevel, grey, palette, RGB(A), YCbCr, CMYK, 1 to
// 16 bits a sample.
#pragma once

#include <cstddef>

#include "Bytes.h"
#include "Format.h"
#include "Source.h"

namespace tiff_format {

bool Matches(ByteView head);
void Prepare();
unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);
// The library's own reading of the first directory (TIFFGetField): the size
// Decode gives, its orientation applied, and its channels.
bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);

// What Info and Decode agree on: the channels a directory gives.
int Channels(unsigned photometric, bool havePhotometric, unsigned samples, unsigned extra, unsigned firstExtra);

}  // namespace tiff_format
