// Fuzz target for the JPEG XL decoder (libjxl): see FormatTarget.h.
#include "FormatTarget.h"
#include "Jxl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::Format(data, size, jxl::Matches, jxl::Decode, jxl::Info);
}
