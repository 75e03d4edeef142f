// Fuzz target for the TIFF decoder (libtiff): see FormatTarget.h.
#include "FormatTarget.h"
#include "Tiff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::Format(data, size, tiff_format::Matches, tiff_format::Decode, tiff_format::Info);
}
