#include "Webp.h"

#include <cstdlib>
#include <cstring>

#include <webp/decode.h>
#include <webp/demux.h>

#include "Limit.h"

namespace {

struct Layout {
  long long width = 0, height = 0;
  bool alpha = false, animated = false;
};

// RIFF size WEBP, then the first chunk: its kind tells the layout.
bool Parse(ByteView b, Layout& out) {
  if (!webp::Matches(b)) return false;
  if (b.Tag(12, "VP8X")) {
    unsigned flags = 0;
    std::uint32_t chunk = 0;
    if (!b.Le32(16, chunk) || chunk < 10 || !b.U8(20, flags) || !b.Has(24, 6)) return false;
    out.alpha = (flags & 0x10) != 0;
    out.animated = (flags & 0x02) != 0;
    out.width = 1 + (b.p[24] | (b.p[25] << 8) | (static_cast<long long>(b.p[26]) << 16));
    out.height = 1 + (b.p[27] | (b.p[28] << 8) | (static_cast<long long>(b.p[29]) << 16));
    return true;
  }
  if (b.Tag(12, "VP8L")) {
    // Signature 0x2f, then 14 bits width-1, 14 bits height-1, the alpha
    // hint and a 3-bit version that must be 0.
    std::uint32_t bits = 0;
    if (!b.At(20, "\x2f", 1) || !b.Le32(21, bits)) return false;
    if ((bits >> 29) != 0) return false;
    out.width = 1 + (bits & 0x3fff);
    out.height = 1 + ((bits >> 14) & 0x3fff);
    out.alpha = ((bits >> 28) & 1) != 0;
    return true;
  }
  if (b.Tag(12, "VP8 ")) {
    // A key frame: the tag's low bit clear, start code 9d 01 2a, then the
    // 14-bit sizes (the top two bits are a scale the decoder ignores).
    unsigned tag = 0, w = 0, h = 0;
    if (!b.U8(20, tag) || (tag & 1) != 0 || !b.At(23, "\x9d\x01\x2a", 3) || !b.Le16(26, w) || !b.Le16(28, h))
      return false;
    out.width = w & 0x3fff;
    out.height = h & 0x3fff;
    return out.width > 0 && out.height > 0;
  }
  return false;
}

}  // namespace

namespace webp {

bool Matches(ByteView head) { return head.Tag(0, "RIFF") && head.Tag(8, "WEBP"); }

bool Header(const Source& file, PictureHeader& out) {
  Layout l;
  if (!Parse(file.Head(), l)) return false;
  out.known = true;
  out.width = l.width;
  out.height = l.height;
  out.channels = l.alpha ? 4 : 3;
  return true;
}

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
  if (!Parse(ByteView(file, size), l)) return nullptr;
  const int c = l.alpha ? 4 : 3;
  // An animation's canvas is composed in RGBA whatever comes out.
  if (!formats::PictureFits(l.width, l.height, l.animated ? 4 : c)) return nullptr;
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

}  // namespace webp
