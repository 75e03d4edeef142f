/*
 * Puts the three decoders behind one set of calls chosen by Codec, and supplies the pictures their
 * output is compared with. Encoded files travel as std::string bytes. DecodeWith copies a
 * decoder's raw buffer into a Picture, while HeaderWith and MatchesWith answer without decoding
 * pixels here. ReadPicture loads the expected pixels through stb_image, compiled privately into
 * this source, and the turning, cropping and channel helpers derive further expected pictures,
 * leaving their input unchanged.
 */
#include "Encoded.h"

#include <gtest/gtest.h>

#include <cstdlib>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "Heif.h"
#include "Jp2.h"
#include "Jxl.h"

namespace greytest {

std::string FixtureOf(Codec codec, const std::string& file) {
  return (codec == Codec::Heif ? "heif/" : codec == Codec::Jxl ? "jxl/" : "jp2/") + file;
}

Picture ReadPicture(const std::string& fixture, int channels) {
  Picture p;
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(FixturePath(fixture).c_str(), &w, &h, &n, channels);
  if (px == nullptr) {
    // ADD_FAILURE records the failure without stopping the test, so the caller carries on with an
    // empty picture.
    ADD_FAILURE() << fixture << " does not load";
    return p;
  }
  p.width = w;
  p.height = h;
  p.channels = channels;
  // Widening the width first makes the whole product std::size_t, so a large picture does not
  // overflow int.
  p.px.assign(px, px + static_cast<std::size_t>(w) * h * channels);
  stbi_image_free(px);
  return p;
}

Decoded DecodeWith(Codec codec, const std::string& bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  int w = 0, h = 0, c = 0;
  unsigned char* px = codec == Codec::Heif  ? heif::Decode(b, bytes.size(), w, h, c)
                      : codec == Codec::Jxl ? jxl::Decode(b, bytes.size(), w, h, c)
                                            : jp2::Decode(b, bytes.size(), w, h, c);
  Decoded d;
  if (px == nullptr) return d;
  d.ok = true;
  d.pic.width = w;
  d.pic.height = h;
  d.pic.channels = c;
  d.pic.px.assign(px, px + static_cast<std::size_t>(w) * h * c);
  // The pixels are already copied into d, so the decoder's buffer, which is the caller's to
  // release, ends here.
  std::free(px);
  return d;
}

bool HeaderWith(Codec codec, const std::string& bytes, PictureHeader& out) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (codec == Codec::Jp2) return jp2::Header(Source(b, bytes.size()), out);
  // libheif's and libjxl's own header calls, which make the helper's
  // answer; where libheif's refuses the file, the answer's claim is our
  // reading of the 'ispe', as here.
  int w = 0, h = 0, c = 0;
  // Only HEIF has a second try; a JPEG XL refusal returns false with `out` untouched.
  if (!(codec == Codec::Heif ? heif::Info : jxl::Info)(b, bytes.size(), w, h, c))
    return codec == Codec::Heif && heif::Header(Source(b, bytes.size()), out);
  out.known = true;
  out.width = w;
  out.height = h;
  out.channels = c;
  return true;
}

bool MatchesWith(Codec codec, const std::string& bytes) {
  const ByteView v(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return codec == Codec::Heif ? heif::Matches(v) : codec == Codec::Jxl ? jxl::Matches(v) : jp2::Matches(v);
}

Picture TurnLeft(const Picture& p) {
  Picture t;
  t.width = p.height;
  t.height = p.width;
  t.channels = p.channels;
  t.px.resize(p.px.size());
  // The right-hand column becomes the top row: for a 3 x 2 source, t(0, 0) takes p(2, 0) and t(0,
  // 2) takes p(0, 0).
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x)
      for (int c = 0; c < p.channels; ++c) t.At(x, y)[c] = p.At(p.width - 1 - y, x)[c];
  return t;
}

Picture Flip(const Picture& p, bool leftRight) {
  Picture t = p;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int c = 0; c < p.channels; ++c)
        t.At(x, y)[c] = leftRight ? p.At(p.width - 1 - x, y)[c] : p.At(x, p.height - 1 - y)[c];
  return t;
}

// The rectangle must lie inside p, as the coordinates are not clamped.
Picture Crop(const Picture& p, int x0, int y0, int w, int h) {
  Picture t;
  t.width = w;
  t.height = h;
  t.channels = p.channels;
  t.px.resize(static_cast<std::size_t>(w) * h * p.channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < p.channels; ++c) t.At(x, y)[c] = p.At(x0 + x, y0 + y)[c];
  return t;
}

Picture WithChannels(const Picture& p, int channels) {
  if (p.channels == channels) return p;
  Picture t;
  t.width = p.width;
  t.height = p.height;
  t.channels = channels;
  t.px.resize(static_cast<std::size_t>(p.width) * p.height * channels);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* s = p.At(x, y);
      std::uint8_t* d = t.At(x, y);
      const bool grey = p.channels <= 2;
      const std::uint8_t alpha = p.channels == 2 ? s[1] : p.channels == 4 ? s[3] : 255;
      // Colour reduced to grey keeps the first sample alone, unweighted: (10, 20, 30) becomes 10.
      // Grey with alpha (90, 40) widened to four channels becomes (90, 90, 90, 40).
      for (int c = 0; c < (channels <= 2 ? 1 : 3); ++c) d[c] = grey ? s[0] : s[c];
      if (channels == 2) d[1] = alpha;
      if (channels == 4) d[3] = alpha;
    }
  return t;
}

}  // namespace greytest
