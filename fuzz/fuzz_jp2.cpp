// Fuzz target for the JPEG 2000 decoder (openjpeg): see FormatTarget.h.
#include "FormatTarget.h"
#include "Jp2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::Format(data, size, jp2::Header, jp2::Matches, jp2::Decode, jp2::Info);
}
