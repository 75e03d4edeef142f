// libpng reading a PNG held in memory, set up as the decoder reads it: the
// decoder and the fuzz target that checks its palette indices share it.
// Only code that links libpng includes this (the helper's decode, never its
// header step).
#pragma once

#include <png.h>

#include <cstddef>

namespace png_format {

struct MemoryInput {
  const unsigned char* bytes;
  std::size_t size;
  std::size_t at;
};

// A read struct with handlers that never print and never return from an
// error (they longjmp to the caller's setjmp); null when out of memory.
png_structp CreateReader();

// From inside the caller's setjmp: the bytes from `in`, the image model's
// limits in place of libpng's, CRC and zlib checksum errors passed over as
// the fallback decoder passes them, benign errors as warnings; then the
// chunks up to the image data.
void ReadInfo(png_structp png, png_infop info, MemoryInput* in);

}  // namespace png_format
