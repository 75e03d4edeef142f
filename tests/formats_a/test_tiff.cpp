// TIFF through libtiff's RGBA reading, on the committed variants Pillow,
// ImageMagick and libtiff's own tools made: lossless ones against their
// source pixels, JPEG ones against tiff2rgba.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ByteWriter.h"
#include "Tiff.h"
#include "Tools.h"

namespace fmta {
namespace {

// libtiff's own RGBA reading of a file, written uncompressed by tiff2rgba
// (tiff/<name>.ref.tif) and read back (without alpha) by the decoder under
// test.
Picture RgbaReference(const std::string& name) { return ReferencePicture(tiff_format::Decode, "tiff/" + name + ".ref.tif"); }

// A picture where alpha 0 sits on coloured pixels, to show the colour kept.
Picture Transparent(int w, int h, int channels) {
  // The last channel is taken as alpha, so channels should be 2 or 4. Where (x + 2y) is a multiple
  // of 5 alpha is 0, elsewhere it lies in 40..255: x = 1, y = 0 gives 63.
  Picture p = greytest::Pattern(w, h, channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.At(x, y)[channels - 1] = static_cast<std::uint8_t>((x + 2 * y) % 5 == 0 ? 0 : 40 + (x * 23) % 216);
  return p;
}

// Grey levels a sample of `bits` bits holds exactly.
Picture Levels(int w, int h, int bits) {
  Picture p = greytest::Pattern(w, h, 1);
  // Rounds down to a multiple of the step so that nothing is lost in the file. With 2 bits the
  // step is 85 and 200 becomes 170; with 4 bits it is 17 and 200 becomes 187.
  const int step = 255 / ((1 << bits) - 1);
  for (auto& v : p.px) v = static_cast<std::uint8_t>(v / step * step);
  return p;
}

struct Variant {
  const char* name;  // the fixture tiff/<name>.tif
  // The picture it must decode to.
  std::function<Picture()> want;
};

// Pillow's uncompressed file of the source, copied by tiffcp with other
// compression, strips, tiles or planes.
Variant Copied(const char* name, int channels) {
  return {name, [channels] {
            return channels % 2 == 0 ? Transparent(37, 23, channels) : greytest::Pattern(37, 23, channels);
          }};
}

// A lossy file, against the library's own RGBA reading of it.
Variant Lossy(const char* name) {
  return {name, [name] { return RgbaReference(name); }};
}

// The picture with rows and columns swapped (orientation 5).
Picture Transposed(const Picture& p) {
  Picture q = greytest::Pattern(p.height, p.width, p.channels);
  for (int y = 0; y < q.height; ++y)
    for (int x = 0; x < q.width; ++x) std::copy(p.At(y, x), p.At(y, x) + p.channels, q.At(x, y));
  return q;
}

// Pillow's file with its orientation tag set by tiffset.
Variant Oriented(const char* name, int orientation) {
  return {name, [name, orientation] {
            const Picture src = greytest::Pattern(19, 11, 3);
            switch (orientation) {
              case 2: return Flipped(src, false, true);
              case 3: return Flipped(src, true, true);
              case 4: return Flipped(src, true, false);
              // Transposed; turned clockwise; transverse; turned anticlockwise.
              case 5: return Transposed(src);
              case 6: return Flipped(Transposed(src), false, true);
              case 7: return Flipped(Transposed(src), true, true);
              case 8: return Flipped(Transposed(src), true, false);
              default: return RgbaReference(name);
            }
          }};
}

std::vector<Variant> Variants() {
  std::vector<Variant> v = {
      Copied("rgb_none", 3),
      Copied("rgb_lzw", 3),
      Copied("rgb_deflate", 3),
      Copied("rgb_packbits_3_rows_a_strip", 3),
      Copied("rgb_lzw_tiles", 3),
      Copied("rgb_separate_planes", 3),
      Copied("rgb_bigtiff", 3),
      Copied("rgba_unassociated", 4),
      Copied("rgba_unassociated_separate_tiles", 4),
      Copied("grey", 1),
      Copied("grey_deflate_tiles", 1),
      Copied("grey_alpha", 2),
      Lossy("jpeg_ycbcr"),
      Lossy("jpeg_ycbcr_tiles"),
      Lossy("jpeg_rgb_separate"),
      Lossy("jpeg_grey"),
      Oriented("orientation_2_mirrored", 2),
      Oriented("orientation_3_rotated", 3),
      Oriented("orientation_4_flipped", 4),
      Oriented("orientation_5", 5),
      Oriented("orientation_6", 6),
      Oriented("orientation_7", 7),
      Oriented("orientation_8", 8),
  };
  // Said to be premultiplied: the colour is divided back out.
  v.push_back({"rgba_associated", [] {
                 Picture want = Transparent(21, 13, 4);
                 for (std::size_t i = 0; i < want.px.size(); i += 4) {
                   const unsigned a = want.px[i + 3];
                   for (std::size_t k = 0; k < 3; ++k) {
                     const unsigned c = a == 0 ? 0 : std::min(255u, (want.px[i + k] * 255u + a / 2) / a);
                     want.px[i + k] = static_cast<std::uint8_t>(c);
                   }
                 }
                 return want;
               }});
  v.push_back({"min_is_white", [] {
                 Picture want = greytest::Pattern(21, 13, 1);
                 for (auto& s : want.px) s = static_cast<std::uint8_t>(255 - s);
                 return want;
               }});
  v.push_back({"bilevel_packbits", [] { return Levels(27, 9, 1); }});
  // Written by ImageMagick at 2 and 4 bits a sample.
  v.push_back({"grey_2_bit", [] { return Levels(23, 7, 2); }});
  v.push_back({"grey_4_bit", [] { return Levels(23, 7, 4); }});
  v.push_back({"rgb_16_bit", [] { return greytest::Pattern(17, 9, 3); }});
  // Pillow's 16-bit grey whose low bytes are noise: only the high byte counts.
  v.push_back({"grey_16_bit_keeps_the_high_byte", [] { return greytest::Pattern(15, 6, 1); }});
  v.push_back({"palette", [] {
                 const Picture index = greytest::Pattern(25, 10, 1);
                 Picture want = WithChannels(index, 3);
                 for (int p = 0; p < index.width * index.height; ++p) {
                   const int i = index.px[static_cast<std::size_t>(p)];
                   want.px[static_cast<std::size_t>(p) * 3] = static_cast<std::uint8_t>((i * 7) % 256);
                   want.px[static_cast<std::size_t>(p) * 3 + 1] = static_cast<std::uint8_t>(255 - i);
                   want.px[static_cast<std::size_t>(p) * 3 + 2] = static_cast<std::uint8_t>((i * 13) % 256);
                 }
                 return want;
               }});
  // No black: C, M, Y are 255 minus R, G, B and come back exactly.
  v.push_back({"cmyk", [] { return greytest::Pattern(18, 8, 3); }});
  v.push_back({"cmyk_separate", [] { return greytest::Pattern(18, 8, 3); }});
  return v;
}

Bytes Made(const std::string& name) { return Fixture("tiff/" + name + ".tif"); }

// Failures name the variant, not its bytes.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class TiffVariants : public ::testing::TestWithParam<Variant> {};

TEST_P(TiffVariants, DecodesAsTheSourceOrTheLibrarysRgbaReading) {
  const Bytes file = Made(GetParam().name);
  const Picture want = GetParam().want();
  ASSERT_FALSE(want.px.empty());
  const Decoded got = DecodeWith(tiff_format::Decode, file);
  ASSERT_TRUE(got.ok);
  const Picture compared = got.picture.channels == want.channels ? got.picture : WithChannels(got.picture, want.channels);
  EXPECT_EQ(Difference(compared, want), "");
  PictureHeader h;
  ASSERT_TRUE(InfoWith(tiff_format::Info, file, h));
  EXPECT_TRUE(h.known);
  EXPECT_EQ(h.width, got.picture.width);
  EXPECT_EQ(h.height, got.picture.height);
  EXPECT_EQ(h.channels, got.picture.channels);
}

// Variants() is called at registration just to list names and functions; the files are made when a
// test runs.
INSTANTIATE_TEST_SUITE_P(Kinds, TiffVariants, ::testing::ValuesIn(Variants()),
                         [](const ::testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

// A little-endian classic TIFF written entry by entry.
struct Writer {
  Bytes b;
  void U16(unsigned v) { greytest::AppendLe16(b, v); }
  void U32(std::uint32_t v) { greytest::AppendLe32(b, v); }
  // Overwrites four bytes in place, so they must already exist; the tests use it to redirect links
  // in a finished file.
  void Put32(std::size_t at, std::uint32_t v) { greytest::SetLe32(b, at, v); }
  // Appends a 12-byte directory entry. A single SHORT (type 3) sits in the first two bytes of the
  // value field and zeros fill the rest; the other entries used here are single LONGs (type 4),
  // which take all four.
  void Entry(unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
    U16(tag), U16(type), U32(count);
    if (type == 3 && count == 1) U16(value), U16(0);
    else U32(value);
  }
};

// An 8 x 8 grey picture, one strip; `next` is its first directory's link.
Bytes SmallGrey(std::uint32_t width = 8, std::uint32_t height = 8, std::uint32_t stripAt = 8 + 2 + 8 * 12 + 4) {
  // The layout is fixed: 8 bytes of header, 2 of entry count, 8 entries of 12 bytes and a 4-byte
  // link, so the strip starts at 110 and the file has 174 bytes. Adding an entry means changing
  // the count, the default stripAt and kNextLink together.
  Writer w;
  w.b = {'I', 'I', 42, 0};
  w.U32(8);
  w.U16(8);
  w.Entry(256, 4, 1, width);
  w.Entry(257, 4, 1, height);
  w.Entry(258, 3, 1, 8);
  w.Entry(262, 3, 1, 1);
  w.Entry(273, 4, 1, stripAt);  // by default right after the directory
  w.Entry(277, 3, 1, 1);
  w.Entry(278, 4, 1, height);
  // The strip length stays 64 whatever width and height are passed, so a caller can claim a large
  // picture over the same few bytes.
  w.Entry(279, 4, 1, 64);
  w.U32(0);
  for (int i = 0; i < 64; ++i) w.b.push_back(static_cast<unsigned char>(i * 4));
  return w.b;
}

// Offset 106, the four bytes after the last entry, where SmallGrey writes 0 for no further
// directory.
constexpr std::size_t kNextLink = 8 + 2 + 8 * 12;

TEST(Tiff, AHandMadeFileAndItsHeader) {
  const Bytes f = SmallGrey();
  const Decoded d = DecodeWith(tiff_format::Decode, f);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.picture.width, 8);
  EXPECT_EQ(d.picture.channels, 1);
  // Pixel 9 is the second one of the second row, and pixel i holds i * 4, so 36 also shows that
  // rows follow each other without padding.
  EXPECT_EQ(d.picture.px[9], 36);
}

// A million directories after the first: only the first is looked at, by
// the header check and by the decoder; a directory linked to itself too.
TEST(Tiff, ManyDirectoriesAreNeverWalked) {
  Writer w;
  w.b = SmallGrey();
  w.Put32(kNextLink, static_cast<std::uint32_t>(w.b.size()));
  constexpr std::uint32_t kDirectories = 1000000;
  w.b.reserve(w.b.size() + kDirectories * 18);
  for (std::uint32_t i = 0; i < kDirectories; ++i) {
    w.U16(1);
    w.Entry(256, 4, 1, 8);
    w.U32(i + 1 < kDirectories ? static_cast<std::uint32_t>(w.b.size() + 4) : 0);
  }
  Bytes loop = SmallGrey();
  Writer l{loop};
  l.Put32(kNextLink, 8);
  for (const Bytes* f : {&w.b, &l.b}) {
    PictureHeader h;
    EXPECT_TRUE(InfoWith(tiff_format::Info, *f, h));
    EXPECT_EQ(h.width, 8);
    EXPECT_TRUE(DecodeWith(tiff_format::Decode, *f).ok);
  }
}

TEST(Tiff, MalformedHeadersAreRefused) {
  std::vector<Bytes> bad;
  const Bytes good = SmallGrey();
  bad.emplace_back(good.begin(), good.begin() + 7);    // no directory offset
  bad.emplace_back(good.begin(), good.begin() + 9);    // the count cut
  bad.emplace_back(good.begin(), good.begin() + 40);   // entries cut
  Writer past{good};
  past.Put32(4, 1u << 30);                            // directory past the end
  bad.push_back(past.b);
  Writer p{good};
  p.Put32(4, 2);                                      // directory inside the header
  bad.push_back(p.b);
  Writer zero{good};
  zero.b[8] = 0, zero.b[9] = 0;                       // no entries
  bad.push_back(zero.b);
  Writer many{good};
  many.b[8] = 0xff, many.b[9] = 0xff;                 // 65535 entries, most missing
  bad.push_back(many.b);
  bad.push_back(SmallGrey(0, 8));                     // width 0
  Bytes odd = good;
  odd[2] = 43;                                        // BigTIFF without its header
  bad.push_back(odd);
  for (const Bytes& b : bad) {
    PictureHeader h;
    EXPECT_FALSE(InfoWith(tiff_format::Info, b, h)) << b.size();
    EXPECT_FALSE(DecodeWith(tiff_format::Decode, b).ok) << b.size();
  }
}

TEST(Tiff, HostileFilesAreRefused) {
  std::vector<Bytes> files;
  for (const char* name : {"rgb_lzw_tiles", "jpeg_ycbcr", "rgb_deflate"}) {
    const Bytes whole = Made(name);
    ASSERT_GT(whole.size(), 200u) << name;
    for (std::size_t cut : {std::size_t{16}, whole.size() / 4, whole.size() / 2, whole.size() - 200})
      files.emplace_back(whole.begin(), whole.begin() + static_cast<long>(cut));
    // The compressed data overwritten, the directory left alone.
    Bytes corrupt = whole;
    const std::size_t end = std::min<std::size_t>(corrupt.size(), 2000);
    for (std::size_t i = 16; i < end; ++i) corrupt[i] = static_cast<unsigned char>(i * 131);
    files.push_back(corrupt);
  }
  files.push_back(SmallGrey(100000, 100000));        // over the limit
  files.push_back(SmallGrey(8, 8, 1u << 30));       // the strip past the end
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_FALSE(DecodeWith(tiff_format::Decode, files[i]).ok) << "file " << i << ", " << files[i].size() << " bytes";
}

}  // namespace
}  // namespace fmta
