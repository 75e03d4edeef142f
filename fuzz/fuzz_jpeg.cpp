// Fuzz target for the arithmetic-coded JPEG decoder (libjpeg-turbo): see
// FormatTarget.h. Our own JPEG header parser first, as greyscribe runs it.
#include "FormatTarget.h"
#include "Header.h"
#include "Jpeg.h"
#include "Sniff.h"

namespace {

// Only what the sniffer takes for a JPEG reaches its header parser, and
// only a header greyscribe lets through (no zero side) reaches the decoder.
bool JpegHeader(const Source& file, PictureHeader& out) {
  if (SniffFormat(file.Head()) != PictureFormat::Jpeg) return false;
  out = ReadHeader(PictureFormat::Jpeg, file);
  std::uint64_t claim = 0;
  return out.known && CheckHeader(out, claim) == HeaderVerdict::Fits;
}

bool StartsAsJpeg(ByteView head) { return SniffFormat(head) == PictureFormat::Jpeg; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::Format(data, size, JpegHeader, StartsAsJpeg, jpeg_format::Decode);
}
