#include "Webp.h"

#include <cstdlib>
#include <cstring>

#include <webp/decode.h>
#include <webp/demux.h>

#include "DecoderModule.h"
#include "Limits.h"

namespace webp {

void Prepare() {}

namespace {

// The first frame of an animation, composed on its canvas as the demuxer's
// animation decoder composes it (single-threaded).
unsigned char* FirstFrame(const unsigned char* file, std::size_t size, int c, int& w, int& h) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return nullptr;
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPData data = {file, size};
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &options);
  if (dec == nullptr) return nullptr;
  WebPAnimInfo info;
  unsigned char* out = nullptr;
  uint8_t* frame = nullptr;
  int stamp = 0;
  if (WebPAnimDecoderGetInfo(dec, &info) && static_cast<long long>(info.canvas_width) == w &&
      static_cast<long long>(info.canvas_height) == h && WebPAnimDecoderGetNext(dec, &frame, &stamp) &&
      frame != nullptr) {
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    out = static_cast<unsigned char*>(std::malloc(n * static_cast<std::size_t>(c)));
    if (out != nullptr) {
      if (c == 4) {
        std::memcpy(out, frame, n * 4);
      } else {
        for (std::size_t i = 0; i < n; ++i) std::memcpy(out + i * 3, frame + i * 4, 3);
      }
    }
  }
  WebPAnimDecoderDelete(dec);
  return out;
}

}  // namespace

unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  if (file == nullptr || size == 0) return nullptr;
  Layout l;
  if (!ReadLayout(ByteView(file, size), l)) return nullptr;
  const int c = l.alpha ? 4 : 3;
  // An animation's canvas is composed in RGBA whatever comes out.
  if (!PictureFitsModel(l.width, l.height, l.animated ? 4 : c)) return nullptr;
  int w = static_cast<int>(l.width), h = static_cast<int>(l.height);
  unsigned char* out = nullptr;
  if (l.animated) {
    out = FirstFrame(file, size, c, w, h);
  } else {
    WebPBitstreamFeatures f;
    // The channels follow our header's reading (the alpha flag or hint),
    // whatever the library makes of a file where the two disagree.
    if (WebPGetFeatures(file, size, &f) != VP8_STATUS_OK || f.width != w || f.height != h || f.has_animation != 0)
      return nullptr;
    const std::size_t stride = static_cast<std::size_t>(w) * c, bytes = stride * static_cast<std::size_t>(h);
    out = static_cast<unsigned char*>(std::malloc(bytes));
    if (out == nullptr) return nullptr;
    const uint8_t* done = c == 4 ? WebPDecodeRGBAInto(file, size, out, bytes, static_cast<int>(stride))
                                 : WebPDecodeRGBInto(file, size, out, bytes, static_cast<int>(stride));
    if (done == nullptr) {
      std::free(out);
      return nullptr;
    }
  }
  if (out == nullptr) return nullptr;
  width = w;
  height = h;
  channels = c;
  return out;
}

bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  Layout l;
  WebPBitstreamFeatures f;
  if (file == nullptr || size == 0 || !ReadLayout(ByteView(file, size), l) ||
      WebPGetFeatures(file, size, &f) != VP8_STATUS_OK)
    return false;
  // The canvas of an animation, the picture of a still file; the channels
  // as Decode gives them.
  width = f.width;
  height = f.height;
  channels = l.alpha ? 4 : 3;
  return true;
}

}  // namespace webp

GREY_DECODER_MODULE(webp, webp::Prepare, webp::Info, webp::Decode, nullptr);
