/*
 * Turns fixture files and decoder output into pictures that tests can compare. Bytes go through a
 * decoder's function pointer into a Decoded, which holds its own copy of the pixels. Reference,
 * flipped or channel-converted pictures are built as new values, and the comparison reduces a pair
 * to a string that is empty on a match. No state is kept between calls.
 */
#include "Tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace fmta {

bool InfoWith(InfoFn info, const Bytes& file, PictureHeader& out) {
  int w = 0, h = 0, c = 0;
  // A refusal returns before out is touched, so the caller's header keeps its earlier values.
  if (!info(file.data(), file.size(), w, h, c)) return false;
  out.known = true;
  out.width = w;
  out.height = h;
  out.channels = c;
  return true;
}

Bytes Fixture(const std::string& name) {
  const std::string bytes = greytest::FixtureBytes(name);
  return Bytes(bytes.begin(), bytes.end());
}

std::string PamOf(const Picture& p) {
  std::ostringstream s;
  if (p.channels == 1 || p.channels == 3) {
    s << (p.channels == 1 ? "P5\n" : "P6\n") << p.width << " " << p.height << "\n255\n";
  } else {
    s << "P7\nWIDTH " << p.width << "\nHEIGHT " << p.height << "\nDEPTH " << p.channels
      << "\nMAXVAL 255\nTUPLTYPE " << (p.channels == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") << "\nENDHDR\n";
  }
  s.write(reinterpret_cast<const char*>(p.px.data()), static_cast<std::streamsize>(p.px.size()));
  return s.str();
}

Decoded DecodeWith(DecodeFn decode, const Bytes& file) {
  Decoded d;
  int w = 0, h = 0, c = 0;
  unsigned char* px = decode(file.data(), file.size(), w, h, c);
  if (px == nullptr) return d;
  d.ok = true;
  d.picture.width = w;
  d.picture.height = h;
  d.picture.channels = c;
  // Widening w first makes the whole product std::size_t, where int could overflow on a large
  // picture.
  d.picture.px.assign(px, px + static_cast<std::size_t>(w) * h * c);
  // The decoder hands over ownership, so a DecodeFn must allocate with malloc or its kin.
  std::free(px);
  return d;
}

Picture ReferencePicture(DecodeFn decode, const std::string& name) {
  const Decoded d = DecodeWith(decode, Fixture(name));
  // EXPECT does not stop the test: after a failure the caller still gets a default Picture.
  EXPECT_TRUE(d.ok) << name << " does not decode";
  return d.picture;
}

Picture WithChannels(const Picture& p, int channels) {
  Picture q;
  q.width = p.width;
  q.height = p.height;
  q.channels = channels;
  q.px.resize(static_cast<std::size_t>(p.width) * p.height * channels);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* s = p.At(x, y);
      // With two channels s[1] is alpha, so grey is repeated instead: {90, 0} becomes {90, 90, 90,
      // 0} in four channels.
      const bool grey = p.channels < 3;
      const std::uint8_t r = s[0], g = grey ? s[0] : s[1], b = grey ? s[0] : s[2];
      const std::uint8_t a = p.channels == 2 ? s[1] : p.channels == 4 ? s[3] : 255;
      std::uint8_t* o = q.At(x, y);
      switch (channels) {
        case 1: o[0] = r; break;
        case 2: o[0] = r, o[1] = a; break;
        case 3: o[0] = r, o[1] = g, o[2] = b; break;
        default: o[0] = r, o[1] = g, o[2] = b, o[3] = a; break;
      }
    }
  return q;
}

Picture Flipped(const Picture& p, bool vertical, bool horizontal) {
  Picture q = p;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      // Mirrored at width 4, x = 0 reads column 3.
      const std::uint8_t* s = p.At(horizontal ? p.width - 1 - x : x, vertical ? p.height - 1 - y : y);
      std::copy(s, s + p.channels, q.At(x, y));
    }
  return q;
}

std::string Difference(const Picture& got, const Picture& want) {
  std::ostringstream s;
  // Must precede the loops, which index want by got's dimensions.
  if (got.width != want.width || got.height != want.height || got.channels != want.channels) {
    s << "got " << got.width << "x" << got.height << "x" << got.channels << ", want " << want.width << "x"
      << want.height << "x" << want.channels;
    return s.str();
  }
  for (int y = 0; y < got.height; ++y)
    for (int x = 0; x < got.width; ++x)
      for (int k = 0; k < got.channels; ++k)
        if (got.At(x, y)[k] != want.At(x, y)[k]) {
          // int{} prints the sample as a number, not as a character.
          s << "at (" << x << "," << y << ") channel " << k << ": got " << int{got.At(x, y)[k]} << ", want "
            << int{want.At(x, y)[k]};
          return s.str();
        }
  return "";
}

}  // namespace fmta
