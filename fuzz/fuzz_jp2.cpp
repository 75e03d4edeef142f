// Fuzz target for the JPEG 2000 decoder (openjpeg): see FormatTarget.h.
// The bytes are decoded as a large picture would be too, in small windows
// (bands, columns, whole tiles), which the fuzzer's small pictures never
// reach by themselves.
#include "FormatTarget.h"
#include "Jp2.h"

namespace {

unsigned char* InWindows(const unsigned char* file, std::size_t size, int& w, int& h, int& c) {
  return jp2::DecodeInWindows(file, size, jp2::Windows{4096, 8, true}, w, h, c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Format(data, size, jp2::Header, jp2::Matches, jp2::Decode, jp2::Info);
  return fuzz::Format(data, size, jp2::Header, jp2::Matches, InWindows, jp2::Info);
}
