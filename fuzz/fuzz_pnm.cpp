// Fuzz target for the PNM and PAM decoder (netpbm): see FormatTarget.h.
#include "FormatTarget.h"
#include "Pnm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::Format(data, size, pnm::Header, pnm::Matches, pnm::Decode, pnm::Info);
}
