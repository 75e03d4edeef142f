// Fuzz target for the GIF decoder (giflib): see FormatTarget.h.
#include "FormatTarget.h"
#include "Gif.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::Format(data, size, gif::Matches, gif::Decode, gif::Info);
}
