// GIF through giflib: the first frame on the logical screen, transparency as
// the palette's colour with alpha 0, and the fallback decoder's pixels kept
// for every GIF without transparency.
#include <gtest/gtest.h>

#include <gif_lib.h>

#include <cstring>

#include "ByteWriter.h"
#include "Fallback.h"
#include "Gif.h"
#include "Tools.h"

namespace fmta {
namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

struct Frame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  std::vector<Rgb> local;  // empty: the global palette
  int transparent = -1;
  std::vector<std::uint8_t> index;  // width * height palette indices, top row first
};

struct Gif {
  int width = 0, height = 0, background = 0;
  std::vector<Rgb> palette;  // empty: no global palette
  std::vector<Frame> frames;
};

int Append(GifFileType* g, const GifByteType* bytes, int n) {
  static_cast<Bytes*>(g->UserData)->insert(static_cast<Bytes*>(g->UserData)->end(), bytes, bytes + n);
  return n;
}

ColorMapObject* MapOf(const std::vector<Rgb>& colours) {
  if (colours.empty()) return nullptr;
  int size = 2;
  while (size < static_cast<int>(colours.size())) size *= 2;
  std::vector<GifColorType> c(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < colours.size(); ++i) c[i] = GifColorType{colours[i].r, colours[i].g, colours[i].b};
  return GifMakeMapObject(size, c.data());
}

// Written by giflib's own encoder.
Bytes Write(const Gif& shape) {
  Bytes out;
  int error = 0;
  GifFileType* g = EGifOpen(&out, Append, &error);
  if (g == nullptr) return {};
  EGifSetGifVersion(g, true);
  ColorMapObject* global = MapOf(shape.palette);
  EGifPutScreenDesc(g, shape.width, shape.height, 8, shape.background, global);
  for (const Frame& f : shape.frames) {
    const GifByteType control[4] = {static_cast<GifByteType>(f.transparent >= 0 ? 1 : 0), 0, 0,
                                    static_cast<GifByteType>(f.transparent >= 0 ? f.transparent : 0)};
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, control);
    ColorMapObject* local = MapOf(f.local);
    EGifPutImageDesc(g, f.left, f.top, f.width, f.height, f.interlaced, local);
    std::vector<int> rows;
    if (f.interlaced) {
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < f.height; y += step[pass]) rows.push_back(y);
    } else {
      for (int y = 0; y < f.height; ++y) rows.push_back(y);
    }
    for (const int y : rows) {
      std::vector<GifPixelType> line(f.index.begin() + y * f.width, f.index.begin() + (y + 1) * f.width);
      EGifPutLine(g, line.data(), f.width);
    }
    if (local != nullptr) GifFreeMapObject(local);
  }
  EGifCloseFile(g, &error);
  if (global != nullptr) GifFreeMapObject(global);
  return out;
}

// What the first frame must give: its palette's colours, alpha 0 at the
// transparent index, the background colour (opaque) around it.
Picture Expected(const Gif& shape) {
  Picture p;
  p.width = shape.width, p.height = shape.height, p.channels = 4;
  const Rgb bg = shape.palette.empty() ? Rgb{0, 0, 0} : shape.palette[static_cast<std::size_t>(shape.background)];
  for (int i = 0; i < p.width * p.height; ++i) p.px.insert(p.px.end(), {bg.r, bg.g, bg.b, 255});
  const Frame& f = shape.frames.front();
  const std::vector<Rgb>& pal = f.local.empty() ? shape.palette : f.local;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const int i = f.index[static_cast<std::size_t>(y * f.width + x)];
      const Rgb c = pal[static_cast<std::size_t>(i)];
      std::uint8_t* o = p.At(f.left + x, f.top + y);
      o[0] = c.r, o[1] = c.g, o[2] = c.b, o[3] = i == f.transparent ? 0 : 255;
    }
  return p;
}

const std::vector<Rgb> kPalette = {{200, 30, 40}, {10, 220, 30}, {20, 40, 230}, {240, 243, 239},
                                   {0, 0, 0},     {255, 255, 255}, {128, 64, 32}, {7, 77, 177}};

Frame Filled(int left, int top, int w, int h, int colours, int seed) {
  Frame f;
  f.left = left, f.top = top, f.width = w, f.height = h;
  for (int i = 0; i < w * h; ++i) f.index.push_back(static_cast<std::uint8_t>((i * 5 + i / w * 3 + seed) % colours));
  return f;
}

struct Variant {
  const char* name;
  Gif gif;
  bool sameAsFallback;  // no transparency, or nothing the fallback reads otherwise
};

std::vector<Variant> Variants() {
  std::vector<Variant> v;
  v.push_back({"full_frame", {13, 9, 0, kPalette, {Filled(0, 0, 13, 9, 8, 0)}}, true});
  Frame inter = Filled(0, 0, 11, 19, 8, 1);
  inter.interlaced = true;
  v.push_back({"interlaced", {11, 19, 0, kPalette, {inter}}, true});
  Frame local = Filled(0, 0, 6, 5, 4, 2);
  local.local = {{1, 2, 3}, {90, 91, 92}, {250, 100, 0}, {33, 200, 133}};
  v.push_back({"local_palette", {6, 5, 0, kPalette, {local}}, true});
  Frame transparent = Filled(0, 0, 9, 7, 8, 3);
  transparent.transparent = 3;
  v.push_back({"transparent_index", {9, 7, 0, kPalette, {transparent}}, false});
  Frame interTransparent = Filled(0, 0, 8, 12, 8, 4);
  interTransparent.interlaced = true;
  interTransparent.transparent = 0;
  v.push_back({"interlaced_transparent", {8, 12, 0, kPalette, {interTransparent}}, false});
  // Around a partial first frame the fallback gives the background entry
  // with red and blue swapped, or transparent black when its index is 0.
  v.push_back({"partial_frame_background_2", {10, 8, 2, kPalette, {Filled(3, 2, 4, 3, 8, 5)}}, false});
  v.push_back({"partial_frame_background_0", {10, 8, 0, kPalette, {Filled(3, 2, 4, 3, 8, 6)}}, false});
  v.push_back({"animation_first_frame", {7, 7, 1, kPalette, {Filled(0, 0, 7, 7, 8, 7), Filled(1, 1, 5, 5, 8, 8)}},
               true});
  Frame first = Filled(0, 0, 5, 4, 8, 9);
  first.transparent = 5;
  v.push_back({"animation_transparent_first_frame", {5, 4, 0, kPalette, {first, Filled(0, 0, 5, 4, 8, 1)}}, false});
  return v;
}

// Failures name the variant, not its bytes.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class GifVariants : public ::testing::TestWithParam<Variant> {};

TEST_P(GifVariants, FirstFrameOnTheScreenWithPaletteColours) {
  const Bytes file = Write(GetParam().gif);
  ASSERT_FALSE(file.empty());
  const Decoded got = DecodeWith(gif::Decode, file);
  ASSERT_TRUE(got.ok);
  const Picture want = Expected(GetParam().gif);
  EXPECT_EQ(Difference(got.picture, want), "");
  // The text image shows each transparent pixel's palette colour in grey.
  EXPECT_EQ(greytest::TextImageOf(got.picture), greytest::TextImageOf(want));
  PictureHeader h;
  ASSERT_TRUE(InfoWith(gif::Info, file, h));
  EXPECT_EQ(h.width, got.picture.width);
  EXPECT_EQ(h.height, got.picture.height);
  EXPECT_EQ(h.channels, got.picture.channels);
  if (GetParam().sameAsFallback) {
    const Decoded fallback = DecodeWith(fallback::Decode, file);
    ASSERT_TRUE(fallback.ok);
    EXPECT_EQ(Difference(got.picture, fallback.picture), "") << "against the fallback decoder";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, GifVariants, ::testing::ValuesIn(Variants()),
                         [](const ::testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

// A GIF ImageMagick made from a picture with transparent pixels
// (gif/imagemagick_transparent.gif): the opaque ones as drawn, the
// transparent ones with the colour ImageMagick itself shows for them when
// it drops alpha (its picture of the first frame, committed beside it).
TEST(Gif, ImageMagickTransparencyKeepsTheEntrysColour) {
  Picture src = greytest::Pattern(12, 8, 4);
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      std::uint8_t* p = src.At(x, y);
      p[0] = static_cast<std::uint8_t>((x % 4) * 60), p[1] = static_cast<std::uint8_t>(y * 30), p[2] = 90;
      p[3] = (x + y) % 3 == 0 ? 0 : 255;
    }
  const Decoded got = DecodeWith(gif::Decode, Fixture("gif/imagemagick_transparent.gif"));
  const Decoded ref = DecodeWith(fallback::Decode, Fixture("gif/imagemagick_transparent.ref.ppm"));
  ASSERT_TRUE(got.ok && ref.ok);
  EXPECT_EQ(Difference(WithChannels(got.picture, 3), ref.picture), "");
  int transparent = 0;
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      const bool clear = src.At(x, y)[3] == 0;
      transparent += clear;
      EXPECT_EQ(got.picture.At(x, y)[3], clear ? 0 : 255) << x << "," << y;
      if (!clear) {
        EXPECT_EQ(0, std::memcmp(got.picture.At(x, y), src.At(x, y), 3)) << x << "," << y;
      }
    }
  EXPECT_GT(transparent, 0);
}

Bytes Header13(unsigned w, unsigned h, const char* sig = "GIF89a") {
  Bytes b(sig, sig + 6);
  greytest::AppendLe16(b, w);
  greytest::AppendLe16(b, h);
  b.insert(b.end(), {0, 0, 0});
  return b;
}

TEST(Gif, MalformedHeadersAreRefused) {
  const Bytes good = Write(Variants()[0].gif);
  std::vector<Bytes> bad = {Bytes(good.begin(), good.begin() + 12), Header13(0, 5), Header13(5, 0),
                            Header13(5, 5, "GIF88a"), Header13(5, 5, "GIF89")};
  for (const Bytes& b : bad) {
    PictureHeader h;
    EXPECT_FALSE(InfoWith(gif::Info, b, h)) << b.size();
    EXPECT_FALSE(DecodeWith(gif::Decode, b).ok);
  }
}

TEST(Gif, HostileFilesAreRefused) {
  std::vector<Bytes> files;
  const Bytes whole = Write(Variants()[1].gif);
  for (std::size_t cut : {std::size_t{13}, std::size_t{30}, whole.size() / 2, whole.size() - 3})
    files.emplace_back(whole.begin(), whole.begin() + static_cast<long>(cut));
  // Corrupt compressed data: the code size byte and the first block.
  Bytes corrupt = whole;
  const std::size_t data = 13 + 3 * 8 + 8 + 10;  // screen, palette, control block, image descriptor
  for (std::size_t i = data; i < data + 40 && i < corrupt.size() - 1; ++i) corrupt[i] = 0xff;
  files.push_back(corrupt);
  // A screen over the limit with a one-pixel frame.
  Gif huge{65535, 65535, 0, kPalette, {Filled(0, 0, 1, 1, 2, 0)}};
  files.push_back(Write(huge));
  // A frame far past a one-pixel screen.
  Gif past{1, 1, 0, kPalette, {Filled(0, 0, 300, 200, 8, 0)}};
  files.push_back(Write(past));
  // No palette anywhere; no frame at all.
  Gif noPalette{4, 4, 0, {}, {Filled(0, 0, 4, 4, 2, 0)}};
  files.push_back(Write(noPalette));
  Bytes empty = Header13(4, 4);
  empty.push_back(0x3b);
  files.push_back(empty);
  for (const Bytes& f : files) EXPECT_FALSE(DecodeWith(gif::Decode, f).ok) << f.size();
}

}  // namespace
}  // namespace fmta
