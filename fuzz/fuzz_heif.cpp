// Fuzz target for the HEIF, HEIC and AVIF decoder (libheif): see FormatTarget.h.
#include "FormatTarget.h"
#include "Heif.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::Format(data, size, heif::Matches, heif::Decode, heif::Info);
}
