// Fuzz target for the WebP decoder (libwebp): see FormatTarget.h.
#include "FormatTarget.h"
#include "Webp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::Format(data, size, webp::Matches, webp::Decode, webp::Info);
}
