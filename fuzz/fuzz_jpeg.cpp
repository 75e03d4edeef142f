// Fuzz target for the arithmetic-coded JPEG decoder (libjpeg-turbo): see
// FormatTarget.h. Our own JPEG header parser first, as greyscribe runs it.
#include "FormatTarget.h"
#include "Header.h"
#include "Jpeg.h"

namespace {

bool JpegHeader(const Source& file, PictureHeader& out) {
  out = ReadHeader(PictureFormat::Jpeg, file);
  return out.known;
}

bool StartsAsJpeg(ByteView head) { return head.Starts("\xFF\xD8", 2); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::Format(data, size, JpegHeader, StartsAsJpeg, jpeg_format::Decode);
}
