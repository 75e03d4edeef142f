// Fuzz target for the arithmetic-coded JPEG decoder (libjpeg-turbo): see
// FormatTarget.h. Its own header call (jpeg_read_header) makes the answer
// for these files, so a decoded picture must be the size it says.
#include "FormatTarget.h"
#include "Jpeg.h"
#include "Sniff.h"

namespace {

// Only what the sniffer takes for a JPEG reaches this decoder.
bool StartsAsJpeg(ByteView head) { return SniffFormat(head) == PictureFormat::Jpeg; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::Format(data, size, StartsAsJpeg, jpeg_format::Decode, jpeg_format::Info);
}
