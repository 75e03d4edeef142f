#include "Jxl.h"
#include "DecoderModule.h"
#include "QuietStderr.h"
#include <jxl/decode.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Limits.h"

namespace jxl {

void Prepare() {}

namespace {

// The library reports each failure it meets on stderr, with no way to turn
// that off. While it decodes, the process's stderr is a stream that drops
// what it is given (no descriptor, no system call); the old one comes back
// after. The helper runs one thread, so nothing else writes meanwhile.

struct Decoder {
  JxlDecoder* dec = JxlDecoderCreate(nullptr);
  unsigned char* pixels = nullptr;
  ~Decoder() {
    if (dec != nullptr) JxlDecoderDestroy(dec);
    std::free(pixels);
  }
};

// The library's 16-bit samples, in place, to 8 bits: a 16-bit picture's
// keep their high byte, as every 16-bit format's do; other depths (10, 12
// bits, floating point) are scaled to nearest.
unsigned char* ToEightBits(unsigned char* pixels, std::size_t count, bool sixteen) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t v = 0;
    std::memcpy(&v, pixels + 2 * i, 2);  // read before byte i, at or before it, is written
    pixels[i] = static_cast<unsigned char>(sixteen ? v >> 8 : (v * 255u + 32767u) / 65535u);
  }
  unsigned char* shrunk = static_cast<unsigned char*>(std::realloc(pixels, count));
  return shrunk != nullptr ? shrunk : pixels;
}

}  // namespace

unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  if (file == nullptr || JxlSignatureCheck(file, size) < JXL_SIG_CODESTREAM) return nullptr;
  const QuietStderr quiet;
  Decoder d;
  // No parallel runner is set: the decoder works on this thread only.
  if (d.dec == nullptr ||
      JxlDecoderSubscribeEvents(d.dec, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetUnpremultiplyAlpha(d.dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(d.dec, file, size) != JXL_DEC_SUCCESS)
    return nullptr;
  JxlDecoderCloseInput(d.dec);

  JxlPixelFormat format = {3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  bool sixteen = false;
  std::uint32_t w = 0, h = 0;
  // Each pass ends in one event; a file cannot make more than these few.
  for (int step = 0; step < 16; ++step) {
    const JxlDecoderStatus s = JxlDecoderProcessInput(d.dec);
    if (s == JXL_DEC_BASIC_INFO) {
      JxlBasicInfo info;
      if (JxlDecoderGetBasicInfo(d.dec, &info) != JXL_DEC_SUCCESS) return nullptr;
      w = info.xsize;
      h = info.ysize;
      format.num_channels = (info.num_color_channels == 1 ? 1 : 3) + (info.alpha_bits > 0 ? 1 : 0);
      if (!PictureFitsModel(w, h, static_cast<int>(format.num_channels))) return nullptr;
      // Deeper samples come as the library's 16 bits and are cut here, so
      // the rule is ours and not the library version's; 8-bit files come
      // as 8 bits, as they always have.
      if (info.bits_per_sample > 8) {
        format.data_type = JXL_TYPE_UINT16;
        sixteen = info.bits_per_sample == 16 && info.exponent_bits_per_sample == 0;
      }
    } else if (s == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      std::size_t need = 0;
      const std::size_t bytes =
          static_cast<std::size_t>(w) * h * format.num_channels * (format.data_type == JXL_TYPE_UINT16 ? 2 : 1);
      if (d.pixels != nullptr || JxlDecoderImageOutBufferSize(d.dec, &format, &need) != JXL_DEC_SUCCESS ||
          need != bytes)
        return nullptr;
      d.pixels = static_cast<unsigned char*>(std::malloc(bytes));
      if (d.pixels == nullptr || JxlDecoderSetImageOutBuffer(d.dec, &format, d.pixels, bytes) != JXL_DEC_SUCCESS)
        return nullptr;
    } else if (s == JXL_DEC_FULL_IMAGE) {
      // The first frame (of an animation too) is the picture.
      if (d.pixels == nullptr) return nullptr;
      width = static_cast<int>(w);
      height = static_cast<int>(h);
      channels = static_cast<int>(format.num_channels);
      unsigned char* done = d.pixels;
      d.pixels = nullptr;
      if (format.data_type == JXL_TYPE_UINT16) done = ToEightBits(done, std::size_t{w} * h * format.num_channels, sixteen);
      return done;
    } else {
      return nullptr;  // an error, input cut short, or the end without a picture
    }
  }
  return nullptr;
}

bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  if (file == nullptr || JxlSignatureCheck(file, size) < JXL_SIG_CODESTREAM) return false;
  const QuietStderr quiet;
  Decoder d;
  if (d.dec == nullptr || JxlDecoderSubscribeEvents(d.dec, JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(d.dec, file, size) != JXL_DEC_SUCCESS)
    return false;
  JxlDecoderCloseInput(d.dec);
  JxlBasicInfo info;
  // The sides come with the orientation applied, as Decode gives them.
  if (JxlDecoderProcessInput(d.dec) != JXL_DEC_BASIC_INFO ||
      JxlDecoderGetBasicInfo(d.dec, &info) != JXL_DEC_SUCCESS || info.xsize == 0 || info.ysize == 0 ||
      info.xsize > 2147483647u || info.ysize > 2147483647u)
    return false;
  width = static_cast<int>(info.xsize);
  height = static_cast<int>(info.ysize);
  channels = (info.num_color_channels == 1 ? 1 : 3) + (info.alpha_bits > 0 ? 1 : 0);
  return true;
}

}  // namespace jxl

GREY_DECODER_MODULE(jxl, jxl::Prepare, jxl::Info, jxl::Decode, nullptr);
