// Each variant the encoders make: the decoded picture against the source
// (lossless) or against the same library's own decoder tool (lossy), exactly;
// the header reader against what the decoder gave.
#include <errno.h>
#include <gtest/gtest.h>
#include <seccomp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "ByteWriter.h"
#include "Encoded.h"

namespace greytest {
namespace {

enum class Turn { None, Left, Right, Half, FlipTopBottom, FlipLeftRight, Crop };

struct Variant {
  const char* name;
  Codec codec;
  int width, height, channels;  // the source picture
  const char* encode;           // {in} the source, {out} the encoded file
  const char* ext;
  const char* reference;  // the library's decoder tool ({out} to {ref}); null: lossless, against the source
  Turn turn;
  int decoded;          // channels the decoder gives
  int orientation = 0;  // an Exif orientation in the source PNG, which cjxl moves into the codestream
};

// The crop of the clean-aperture variant (x, y, w, h).
constexpr int kCrop[4] = {4, 2, 30, 20};

const Variant kVariants[] = {
    // HEIC: x265 through heif-enc; heif-convert is the reference.
    {"heic_rgb", Codec::Heif, 37, 23, 3, "heif-enc -q 60 {in} -o {out}", "heic", "heif-convert {out} {ref}", Turn::None,
     3},
    {"heic_rgb_lossless", Codec::Heif, 37, 23, 3, "heif-enc -L -p chroma=444 {in} -o {out}", "heic",
     "heif-convert {out} {ref}", Turn::None, 3},
    {"heic_rgba", Codec::Heif, 40, 26, 4, "heif-enc -q 70 {in} -o {out}", "heic", "heif-convert {out} {ref}",
     Turn::None, 4},
    {"heic_grey", Codec::Heif, 33, 17, 1, "heif-enc -q 80 {in} -o {out}", "heic", "heif-convert {out} {ref}",
     Turn::None, 3},
    // AVIF: avifenc (lossless: identity matrix, exact) and heif-enc -A.
    {"avif_rgb_lossless", Codec::Heif, 37, 23, 3, "avifenc -s 10 -l {in} {out}", "avif", nullptr, Turn::None, 3},
    {"avif_rgba_lossless", Codec::Heif, 31, 20, 4, "avifenc -s 10 -l {in} {out}", "avif", nullptr, Turn::None, 4},
    {"avif_rgb", Codec::Heif, 37, 23, 3, "avifenc -s 10 --min 20 --max 30 {in} {out}", "avif",
     "heif-convert {out} {ref}", Turn::None, 3},
    {"avif_rgba_420", Codec::Heif, 35, 21, 4, "avifenc -s 10 -y 420 --min 10 --max 40 {in} {out}", "avif",
     "heif-convert {out} {ref}", Turn::None, 4},
    {"avif_heif_enc", Codec::Heif, 37, 23, 3, "heif-enc -A -q 50 {in} -o {out}", "avif", "heif-convert {out} {ref}",
     Turn::None, 3},
    {"avif_irot1", Codec::Heif, 37, 23, 3, "avifenc -s 10 -l --irot 1 {in} {out}", "avif", nullptr, Turn::Left, 3},
    // avifenc leaves the turn off the alpha item; the library then finds the
    // alpha plane the wrong size and leaves it out (colour unchanged).
    {"avif_irot3_alpha_dropped", Codec::Heif, 37, 23, 4, "avifenc -s 10 -l --irot 3 {in} {out}", "avif", nullptr,
     Turn::Right, 3},
    {"avif_imir0", Codec::Heif, 37, 23, 3, "avifenc -s 10 -l --imir 0 {in} {out}", "avif", nullptr, Turn::FlipTopBottom,
     3},
    {"avif_imir1", Codec::Heif, 37, 23, 3, "avifenc -s 10 -l --imir 1 {in} {out}", "avif", nullptr, Turn::FlipLeftRight,
     3},
    // The same for a mirror: the colour is mirrored, the alpha item is not.
    {"avif_imir1_alpha", Codec::Heif, 37, 23, 4, "avifenc -s 10 -l --imir 1 {in} {out}", "avif",
     "heif-convert {out} {ref}", Turn::FlipLeftRight, 4},
    {"avif_clap", Codec::Heif, 37, 23, 3, "avifenc -s 10 -l --crop 4,2,30,20 {in} {out}", "avif", nullptr, Turn::Crop,
     3},
    {"avif_grid", Codec::Heif, 128, 128, 3, "avifenc -s 10 -l -g 2x2 {in} {out}", "avif", nullptr, Turn::None, 3},
    // JPEG XL: cjxl, lossless (-d 0) and lossy against djxl.
    {"jxl_rgb_lossless", Codec::Jxl, 37, 23, 3, "cjxl -d 0 -e 3 {in} {out}", "jxl", nullptr, Turn::None, 3},
    {"jxl_rgba_lossless", Codec::Jxl, 37, 23, 4, "cjxl -d 0 -e 3 {in} {out}", "jxl", nullptr, Turn::None, 4},
    {"jxl_grey_lossless", Codec::Jxl, 29, 31, 1, "cjxl -d 0 -e 3 {in} {out}", "jxl", nullptr, Turn::None, 1},
    {"jxl_grey_alpha_lossless", Codec::Jxl, 29, 31, 2, "cjxl -d 0 -e 3 {in} {out}", "jxl", nullptr, Turn::None, 2},
    {"jxl_container", Codec::Jxl, 37, 23, 4, "cjxl -d 0 -e 3 --container=1 {in} {out}", "jxl", nullptr, Turn::None, 4},
    // The codestream's orientation, applied by the decoder.
    {"jxl_orientation_6", Codec::Jxl, 37, 23, 3, "cjxl -d 0 -e 3 {in} {out}", "jxl", nullptr, Turn::Right, 3, 6},
    {"jxl_orientation_8", Codec::Jxl, 37, 23, 4, "cjxl -d 0 -e 3 {in} {out}", "jxl", nullptr, Turn::Left, 4, 8},
    {"jxl_orientation_3", Codec::Jxl, 37, 23, 3, "cjxl -d 0 -e 3 {in} {out}", "jxl", nullptr, Turn::Half, 3, 3},
    {"jxl_rgb", Codec::Jxl, 37, 23, 3, "cjxl -d 1.5 -e 3 {in} {out}", "jxl", "djxl {out} {ref}", Turn::None, 3},
    {"jxl_rgba", Codec::Jxl, 41, 19, 4, "cjxl -d 2 -e 3 {in} {out}", "jxl", "djxl {out} {ref}", Turn::None, 4},
    {"jxl_grey", Codec::Jxl, 41, 19, 1, "cjxl -d 1 -e 3 {in} {out}", "jxl", "djxl {out} {ref}", Turn::None, 1},
    // JPEG 2000: opj_compress (reversible by default), lossy -r 20 against opj_decompress.
    {"jp2_rgb", Codec::Jp2, 67, 45, 3, "opj_compress -i {in} -o {out}", "jp2", nullptr, Turn::None, 3},
    {"j2k_rgb", Codec::Jp2, 67, 45, 3, "opj_compress -i {in} -o {out}", "j2k", nullptr, Turn::None, 3},
    {"j2c_grey_tiled", Codec::Jp2, 70, 50, 1, "opj_compress -n 3 -t 16,16 -i {in} -o {out}", "j2c", nullptr, Turn::None,
     1},
    {"jp2_grey_alpha", Codec::Jp2, 67, 45, 2, "opj_compress -i {in} -o {out}", "jp2", nullptr, Turn::None, 2},
    {"jp2_rgba", Codec::Jp2, 67, 45, 4, "opj_compress -i {in} -o {out}", "jp2", nullptr, Turn::None, 4},
    {"jp2_rgb_lossy", Codec::Jp2, 67, 45, 3, "opj_compress -r 20 -i {in} -o {out}", "jp2",
     "opj_decompress -i {out} -o {ref}", Turn::None, 3},
    {"j2k_rgba_lossy", Codec::Jp2, 67, 45, 4, "opj_compress -r 20 -i {in} -o {out}", "j2k",
     "opj_decompress -i {out} -o {ref}", Turn::None, 4},
};

std::string ToolOf(const char* command) { return std::string(command, std::string(command).find(' ')); }

// An 8-bit PNG of the picture with an 'eXIf' chunk holding one orientation tag.
std::string WithOrientation(const Picture& p, int orientation) {
  std::string rows;
  for (int y = 0; y < p.height; ++y) {
    rows += '\0';
    rows.append(reinterpret_cast<const char*>(p.At(0, y)), static_cast<std::size_t>(p.width) * p.channels);
  }
  // Big-endian TIFF header, one IFD entry: 0x0112 SHORT 1 = orientation.
  std::string exif("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\0\0\0\0\0\0\0", 26);
  exif[19] = static_cast<char>(orientation);  // the SHORT value, high byte first
  static const int kColourType[] = {0, 0, 4, 2, 6};
  return PngFile(p.width, p.height, 8, kColourType[p.channels], rows, {{"eXIf", exif}});
}

// The encoded file of a variant (made once), and the picture it must decode to.
struct Made {
  std::string bytes;
  Picture expected;
  std::string failure;
};

const Made& Make(const Variant& v) {
  static std::map<std::string, Made> made;
  auto found = made.find(v.name);
  if (found != made.end()) return found->second;
  Made& m = made[v.name];
  const std::string base = Scratch() + "/" + v.name;
  const std::string in = base + ".png", out = base + "." + v.ext, ref = base + ".ref.png";
  const Picture source = Pattern(v.width, v.height, v.channels);
  if (!(v.orientation != 0 ? Spit(in, WithOrientation(source, v.orientation)) : WritePng(in, source)))
    m.failure = "cannot write the source";
  else if (!Run(Fill(Fill(v.encode, "{in}", in), "{out}", out)))
    m.failure = std::string("encoder failed: ") + v.encode;
  m.bytes = Slurp(out);
  if (!m.failure.empty()) return m;
  if (v.reference != nullptr) {
    if (!Run(Fill(Fill(v.reference, "{out}", out), "{ref}", ref))) m.failure = "reference decoder failed";
    m.expected = ReadPicture(ref, v.decoded);
    return m;
  }
  const Picture p = WithChannels(source, v.decoded);
  switch (v.turn) {
    case Turn::None:
      m.expected = p;
      break;
    case Turn::Left:
      m.expected = TurnLeft(p);
      break;
    case Turn::Half:
      m.expected = TurnLeft(TurnLeft(p));
      break;
    case Turn::Right:
      m.expected = TurnLeft(TurnLeft(TurnLeft(p)));
      break;
    case Turn::FlipTopBottom:
      m.expected = Flip(p, false);
      break;
    case Turn::FlipLeftRight:
      m.expected = Flip(p, true);
      break;
    case Turn::Crop:
      m.expected = Crop(p, kCrop[0], kCrop[1], kCrop[2], kCrop[3]);
      break;
  }
  return m;
}

class EncodedVariant : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    const Variant& v = GetParam();
    if (!Have(ToolOf(v.encode)) || (v.reference != nullptr && !Have(ToolOf(v.reference))))
      GTEST_SKIP() << "encoder or reference decoder missing";
    ASSERT_FALSE(Scratch().empty());
  }
};

TEST_P(EncodedVariant, DecodesToTheExpectedPixels) {
  const Variant& v = GetParam();
  const Made& m = Make(v);
  ASSERT_TRUE(m.failure.empty()) << m.failure;
  ASSERT_TRUE(MatchesWith(v.codec, m.bytes));
  const Decoded d = DecodeWith(v.codec, m.bytes);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.pic.width, m.expected.width);
  EXPECT_EQ(d.pic.height, m.expected.height);
  ASSERT_EQ(d.pic.channels, v.decoded);
  ASSERT_EQ(d.pic.px.size(), m.expected.px.size());
  EXPECT_EQ(TextImageOf(d.pic), TextImageOf(m.expected));
  EXPECT_TRUE(d.pic.px == m.expected.px) << "the grey levels agree but a sample differs";
  // The same bytes give the same picture again.
  EXPECT_TRUE(DecodeWith(v.codec, m.bytes).pic.px == d.pic.px);
}

TEST_P(EncodedVariant, HeaderTellsTheDecodedSize) {
  const Variant& v = GetParam();
  const Made& m = Make(v);
  ASSERT_TRUE(m.failure.empty()) << m.failure;
  const Decoded d = DecodeWith(v.codec, m.bytes);
  ASSERT_TRUE(d.ok);
  PictureHeader h;
  ASSERT_TRUE(HeaderWith(v.codec, m.bytes, h));
  EXPECT_TRUE(h.known);
  EXPECT_EQ(h.channels, d.pic.channels);
  if (v.turn == Turn::Crop) {
    // A clean aperture's crop is left to the decoder: the uncropped size bounds it.
    EXPECT_EQ(h.width, v.width);
    EXPECT_EQ(h.height, v.height);
  } else {
    EXPECT_EQ(h.width, d.pic.width);
    EXPECT_EQ(h.height, d.pic.height);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, EncodedVariant, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

// The helper will run its decoders with no thread allowed: here thread
// creation fails (as under that filter) and every variant must still decode
// to the same picture. A decoder waiting for a thread it could not start
// would hang: the child is bounded by an alarm.
TEST(NoThreads, EveryVariantDecodesWithThreadCreationRefused) {
  std::vector<const Variant*> runnable;
  std::vector<Decoded> before;
  for (const Variant& v : kVariants) {
    if (!Have(ToolOf(v.encode))) continue;
    const Made& m = Make(v);
    if (!m.failure.empty()) continue;
    runnable.push_back(&v);
    before.push_back(DecodeWith(v.codec, m.bytes));
  }
  if (runnable.empty()) GTEST_SKIP() << "no encoder";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);
    scmp_filter_ctx f = seccomp_init(SCMP_ACT_ALLOW);
    if (f == nullptr || seccomp_rule_add(f, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 0) != 0 ||
        seccomp_rule_add(f, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) != 0 || seccomp_load(f) != 0)
      _exit(100);
    int wrong = 0;
    for (std::size_t i = 0; i < runnable.size(); ++i) {
      const Decoded d = DecodeWith(runnable[i]->codec, Make(*runnable[i]).bytes);
      wrong += !d.ok || d.pic.px != before[i].pic.px;
    }
    _exit(wrong);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the decoding child was killed (signal " << WTERMSIG(status) << ")";
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "no seccomp filter can be loaded here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "variants that failed without threads";
}

// Components of another precision than 8 bits: value * 255 / (2^prec - 1),
// rounded to nearest.
TEST(Jpeg2000, TwelveBitSamplesScaleToEightBits) {
  if (!Have("opj_compress")) GTEST_SKIP() << "opj_compress missing";
  const int w = 64, h = 40;
  std::string pgm = "P5\n64 40\n4095\n";
  std::vector<int> values;
  for (int i = 0; i < w * h; ++i) {
    const int v = (i * 977 + i / 7) % 4096;
    values.push_back(v);
    AppendBe16(pgm, static_cast<std::uint32_t>(v));
  }
  const std::string in = Scratch() + "/deep.pgm", out = Scratch() + "/deep.j2k";
  ASSERT_TRUE(Spit(in, pgm));
  ASSERT_TRUE(greytest::Run("opj_compress -i '" + in + "' -o '" + out + "'"));
  const Decoded d = DecodeWith(Codec::Jp2, Slurp(out));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.pic.channels, 1);
  ASSERT_EQ(d.pic.px.size(), values.size());
  int wrong = 0;
  for (std::size_t i = 0; i < values.size(); ++i) wrong += d.pic.px[i] != (values[i] * 255 + 2047) / 4095;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(d.pic.px[0], 0);
}

}  // namespace
}  // namespace greytest

namespace greytest {
namespace {

// A 16-bit lossless JPEG XL: the library's 8-bit output is
// value * 255 / 65535 rounded to nearest, as for every other format.
TEST(JpegXl, SixteenBitSamplesRoundToEightBits) {
  if (!Have("cjxl")) GTEST_SKIP() << "cjxl missing";
  const int w = 64, h = 40;
  std::vector<unsigned> values;
  std::string rows;
  for (int y = 0; y < h; ++y) {
    rows += '\0';
    for (int x = 0; x < w; ++x) {
      const unsigned i = static_cast<unsigned>(y * w + x), v = (i * 7919 + i / 3) % 65536;
      values.push_back(v);
      AppendBe16(rows, v);
    }
  }
  const std::string in = Scratch() + "/deep16.png", out = Scratch() + "/deep16.jxl";
  ASSERT_TRUE(Spit(in, PngFile(w, h, 16, 0, rows)));
  ASSERT_TRUE(greytest::Run("cjxl -d 0 '" + in + "' '" + out + "'"));
  const Decoded d = DecodeWith(Codec::Jxl, Slurp(out));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.pic.channels, 1);
  ASSERT_EQ(d.pic.px.size(), values.size());
  int wrong = 0;
  for (std::size_t i = 0; i < values.size(); ++i) wrong += d.pic.px[i] != (values[i] * 255 + 32767) / 65535;
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace greytest
