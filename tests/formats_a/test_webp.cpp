// WebP through libwebp: lossless against the source pixels, lossy against
// dwebp's own decoding, animations' first frame; the header's size and
// channels against the decoder's.
#include <gtest/gtest.h>

#include <functional>

#include "ByteWriter.h"
#include "Pnm.h"
#include "Tools.h"
#include "Webp.h"

namespace fmta {
namespace {

std::string Q(const std::string& path) { return "'" + path + "'"; }

// The reference decoder's pixels (dwebp writes PPM or PAM at maxval 255).
bool Reference(const std::string& webp, int channels, Picture& out) {
  const std::string dwebp = Tool("dwebp");
  const std::string ref = webp + (channels == 4 ? ".pam" : ".ppm");
  if (dwebp.empty() || !Shell(dwebp + " " + Q(webp) + (channels == 4 ? " -pam" : " -ppm") + " -o " + Q(ref)))
    return false;
  const Decoded d = DecodeWith(pnm::Decode, ReadFile(ref));
  out = d.picture;
  return d.ok;
}

struct Variant {
  const char* name;
  // Makes the file; `want` is the picture it must decode to. False: a tool is missing.
  std::function<bool(const std::string& path, Picture& want)> make;
};

bool Cwebp(const Picture& src, const std::string& options, const std::string& path) {
  const std::string cwebp = Tool("cwebp"), png = path + ".png";
  return !cwebp.empty() && greytest::WritePng(png, src) && Shell(cwebp + " " + options + " " + Q(png) + " -o " + Q(path));
}

Picture Transparent(int w, int h) {
  Picture p = greytest::Pattern(w, h, 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.At(x, y)[3] = static_cast<std::uint8_t>((x * 37 + y * 11) % 5 == 0 ? 0 : (x * 9) & 255);
  return p;
}

const Variant kVariants[] = {
    {"lossless_rgb", [](const std::string& path, Picture& want) {
       want = greytest::Pattern(37, 23, 3);
       return Cwebp(want, "-lossless", path);
     }},
    {"lossless_rgba_exact", [](const std::string& path, Picture& want) {
       want = Transparent(29, 17);  // -exact keeps the colour under alpha 0
       return Cwebp(want, "-lossless -exact", path);
     }},
    {"lossless_grey_source", [](const std::string& path, Picture& want) {
       const Picture grey = greytest::Pattern(20, 9, 1);
       want = WithChannels(grey, 3);
       return Cwebp(grey, "-lossless", path);
     }},
    {"lossless_opaque_alpha_dropped", [](const std::string& path, Picture& want) {
       const Picture opaque = greytest::Pattern(15, 15, 4);
       Picture solid = opaque;
       for (int i = 3; i < static_cast<int>(solid.px.size()); i += 4) solid.px[static_cast<std::size_t>(i)] = 255;
       want = WithChannels(solid, 3);
       return Cwebp(solid, "-lossless", path);
     }},
    {"lossy_rgb", [](const std::string& path, Picture& want) {
       return Cwebp(greytest::Pattern(41, 27, 3), "-q 70", path) && Reference(path, 3, want);
     }},
    {"lossy_rgba", [](const std::string& path, Picture& want) {
       return Cwebp(Transparent(33, 19), "-q 80 -alpha_q 60", path) && Reference(path, 4, want);
     }},
    {"animation_lossless_first_frame", [](const std::string& path, Picture& want) {
       const std::string img2webp = Tool("img2webp");
       // An opaque first frame (the encoder may change the colour under
       // alpha 0); the second has alpha, so the canvas is RGBA.
       want = greytest::Pattern(18, 12, 3);
       return !img2webp.empty() && greytest::WritePng(path + ".1.png", want) &&
              greytest::WritePng(path + ".2.png", Transparent(18, 12)) &&
              Shell(img2webp + " -lossless " + Q(path + ".1.png") + " -d 80 " + Q(path + ".2.png") + " -o " + Q(path));
     }},
    {"animation_lossy_first_frame", [](const std::string& path, Picture& want) {
       // The first frame fills the canvas: composed, it is that frame alone.
       const std::string img2webp = Tool("img2webp"), webpmux = Tool("webpmux");
       const Picture first = greytest::Pattern(24, 16, 3);
       return !img2webp.empty() && !webpmux.empty() && greytest::WritePng(path + ".1.png", first) &&
              greytest::WritePng(path + ".2.png", Flipped(first, false, true)) &&
              Shell(img2webp + " -lossy -q 60 " + Q(path + ".1.png") + " " + Q(path + ".2.png") + " -o " + Q(path)) &&
              Shell(webpmux + " -get frame 1 " + Q(path) + " -o " + Q(path + ".f1.webp")) &&
              Reference(path + ".f1.webp", 3, want);
     }},
};

// A variant's file, made here (each test may run in a process of its own).
Bytes Made(const std::string& name) {
  for (const Variant& v : kVariants) {
    Picture want;
    const std::string path = In("made_" + name + ".webp");
    if (v.name == name && v.make(path, want)) return ReadFile(path);
  }
  return {};
}

// Failures name the variant, not its bytes.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class WebpVariants : public ::testing::TestWithParam<Variant> {};

TEST_P(WebpVariants, DecodesAsTheSourceOrTheReferenceDecoder) {
  const std::string path = In(std::string(GetParam().name) + ".webp");
  Picture want;
  if (!GetParam().make(path, want)) GTEST_SKIP() << "a WebP tool is missing or failed";
  const Bytes file = ReadFile(path);
  const Decoded got = DecodeWith(webp::Decode, file);
  ASSERT_TRUE(got.ok);
  // An animation's canvas is RGBA when a frame has alpha; compare what the
  // source holds.
  const Picture compared = got.picture.channels == want.channels ? got.picture : WithChannels(got.picture, want.channels);
  EXPECT_EQ(Difference(compared, want), "");
  const Source source(file.data(), file.size());
  PictureHeader h;
  ASSERT_TRUE(webp::Header(source, h));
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
    const Source s(b.data(), b.size());
    PictureHeader h;
    EXPECT_FALSE(webp::Header(s, h)) << b.size();
    EXPECT_FALSE(DecodeWith(webp::Decode, b).ok) << b.size();
  }
}

TEST(Webp, HostileFilesAreRefused) {
  std::vector<Bytes> files;
  for (const char* name : {"lossless_rgba_exact", "lossy_rgb", "animation_lossless_first_frame"}) {
    const Bytes whole = Made(name);
    if (whole.empty()) continue;  // a tool is missing
    for (std::size_t cut : {std::size_t{20}, std::size_t{31}, whole.size() / 2, whole.size() - 1})
      files.emplace_back(whole.begin(), whole.begin() + static_cast<long>(cut));
  }
  // A canvas of 2^24 x 2^24 claimed by the extended header.
  files.push_back(Riff("VP8X", {0x10, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
  // A lossless bitstream with its data overwritten.
  const Bytes lossless = Made("lossless_rgb");
  if (lossless.size() > 64) {
    Bytes corrupt = lossless;
    for (std::size_t i = 25; i < corrupt.size(); i += 3) corrupt[i] = static_cast<unsigned char>(0xa5 ^ i);
    files.push_back(corrupt);
  }
  for (const Bytes& f : files) EXPECT_FALSE(DecodeWith(webp::Decode, f).ok) << f.size();
}

}  // namespace
}  // namespace fmta
