// WebP through libwebp, on the committed files cwebp and img2webp made:
// lossless against the source pixels, lossy against dwebp's own decoding,
// animations' first frame; the header's size and channels against the
// decoder's.
#include <gtest/gtest.h>

#include <functional>

#include "ByteWriter.h"
#include "Pnm.h"
#include "Tools.h"
#include "Webp.h"

namespace fmta {
namespace {

Picture Transparent(int w, int h) {
  Picture p = greytest::Pattern(w, h, 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.At(x, y)[3] = static_cast<std::uint8_t>((x * 37 + y * 11) % 5 == 0 ? 0 : (x * 9) & 255);
  return p;
}

// dwebp's pixels of a lossy file (PPM, or PAM with alpha, at maxval 255).
Picture Reference(const std::string& name) { return ReferencePicture(pnm::Decode, "webp/" + name); }

struct Variant {
  const char* name;  // the fixture webp/<name>.webp
  // The picture it must decode to.
  std::function<Picture()> want;
};

const Variant kVariants[] = {
    {"lossless_rgb", [] { return greytest::Pattern(37, 23, 3); }},
    // cwebp -exact keeps the colour under alpha 0.
    {"lossless_rgba_exact", [] { return Transparent(29, 17); }},
    {"lossless_grey_source", [] { return WithChannels(greytest::Pattern(20, 9, 1), 3); }},
    {"lossless_opaque_alpha_dropped", [] {
       Picture solid = greytest::Pattern(15, 15, 4);
       for (int i = 3; i < static_cast<int>(solid.px.size()); i += 4) solid.px[static_cast<std::size_t>(i)] = 255;
       return WithChannels(solid, 3);
     }},
    {"lossy_rgb", [] { return Reference("lossy_rgb.ref.ppm"); }},
    {"lossy_rgba", [] { return Reference("lossy_rgba.ref.pam"); }},
    // An opaque first frame (the encoder may change the colour under alpha
    // 0); the second has alpha, so the canvas is RGBA.
    {"animation_lossless_first_frame", [] { return greytest::Pattern(18, 12, 3); }},
    // The first frame fills the canvas: composed, it is that frame alone,
    // which dwebp decoded on its own.
    {"animation_lossy_first_frame", [] { return Reference("animation_lossy_first_frame.ref.ppm"); }},
};

Bytes Made(const std::string& name) { return Fixture("webp/" + name + ".webp"); }

// Failures name the variant, not its bytes.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class WebpVariants : public ::testing::TestWithParam<Variant> {};

TEST_P(WebpVariants, DecodesAsTheSourceOrTheReferenceDecoder) {
  const Bytes file = Made(GetParam().name);
  const Picture want = GetParam().want();
  ASSERT_FALSE(want.px.empty());
  const Decoded got = DecodeWith(webp::Decode, file);
  ASSERT_TRUE(got.ok);
  // An animation's canvas is RGBA when a frame has alpha; compare what the
  // source holds.
  const Picture compared = got.picture.channels == want.channels ? got.picture : WithChannels(got.picture, want.channels);
  EXPECT_EQ(Difference(compared, want), "");
  PictureHeader h;
  ASSERT_TRUE(InfoWith(webp::Info, file, h));
  EXPECT_TRUE(h.known);
  EXPECT_EQ(h.width, got.picture.width);
  EXPECT_EQ(h.height, got.picture.height);
  EXPECT_EQ(h.channels, got.picture.channels);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WebpVariants, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

Bytes Riff(const std::string& chunk, const Bytes& body) {
  std::string s = chunk;
  greytest::AppendLe32(s, static_cast<std::uint32_t>(body.size()));
  s.append(body.begin(), body.end());
  std::string riff = "RIFF";
  greytest::AppendLe32(riff, static_cast<std::uint32_t>(s.size() + 4));
  riff += "WEBP" + s;
  return Bytes(riff.begin(), riff.end());
}

TEST(Webp, MalformedHeadersAreRefused) {
  const std::vector<Bytes> bad = {
      Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'},     // no chunk
      Riff("VP8 ", {0x01, 0, 0, 0x9d, 0x01, 0x2a, 4, 0, 4, 0}),      // not a key frame
      Riff("VP8 ", {0x00, 0, 0, 0x9d, 0x01, 0x2b, 4, 0, 4, 0}),      // bad start code
      Riff("VP8 ", {0x00, 0, 0, 0x9d, 0x01, 0x2a, 0, 0, 4, 0}),      // width 0
      Riff("VP8L", {0x2e, 0, 0, 0, 0}),                              // bad signature
      Riff("VP8L", {0x2f, 0, 0, 0, 0x20}),                           // version 1
      Riff("VP8X", {0x10, 0, 0, 0, 1, 0}),                           // cut short
      Riff("VP9 ", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),                  // unknown chunk
      Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '},
  };
  for (const Bytes& b : bad) {
    PictureHeader h;
    EXPECT_FALSE(InfoWith(webp::Info, b, h)) << b.size();
    EXPECT_FALSE(DecodeWith(webp::Decode, b).ok) << b.size();
  }
}

TEST(Webp, HostileFilesAreRefused) {
  std::vector<Bytes> files;
  for (const char* name : {"lossless_rgba_exact", "lossy_rgb", "animation_lossless_first_frame"}) {
    const Bytes whole = Made(name);
    ASSERT_GT(whole.size(), 40u) << name;
    for (std::size_t cut : {std::size_t{20}, std::size_t{31}, whole.size() / 2, whole.size() - 1})
      files.emplace_back(whole.begin(), whole.begin() + static_cast<long>(cut));
  }
  // A canvas of 2^24 x 2^24 claimed by the extended header.
  files.push_back(Riff("VP8X", {0x10, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
  // A lossless bitstream with its data overwritten.
  const Bytes lossless = Made("lossless_rgb");
  ASSERT_GT(lossless.size(), 64u);
  Bytes corrupt = lossless;
  for (std::size_t i = 25; i < corrupt.size(); i += 3) corrupt[i] = static_cast<unsigned char>(0xa5 ^ i);
  files.push_back(corrupt);
  for (const Bytes& f : files) EXPECT_FALSE(DecodeWith(webp::Decode, f).ok) << f.size();
}

}  // namespace
}  // namespace fmta
