// Each variant the encoders made (committed under tests/fixtures): the
// decoded picture against the source (lossless) or against the same
// library's own decoder tool (lossy), exactly; the header reader against
// what the decoder gave.
#include <errno.h>
#include <gtest/gtest.h>
#include <seccomp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "Encoded.h"
#include "Jp2.h"

namespace greytest {
namespace {

enum class Turn { None, Left, Right, Half, FlipTopBottom, FlipLeftRight, Crop };

struct Variant {
  const char* name;  // the fixture <codec's folder>/<name>.<ext>
  Codec codec;
  int width, height, channels;  // the source picture
  const char* ext;
  // Lossy: against the library's own decoder tool's picture, <name>.ref.png;
  // otherwise against the source.
  bool lossy;
  Turn turn;
  int decoded;  // channels the decoder gives
};

// The crop of the clean-aperture variant (x, y, w, h).
constexpr int kCrop[4] = {4, 2, 30, 20};

const Variant kVariants[] = {
    // HEIC: x265 through heif-enc; heif-convert is the reference.
    {"heic_rgb", Codec::Heif, 37, 23, 3, "heic", true, Turn::None, 3},
    {"heic_rgb_lossless", Codec::Heif, 37, 23, 3, "heic", true, Turn::None, 3},
    {"heic_rgba", Codec::Heif, 40, 26, 4, "heic", true, Turn::None, 4},
    {"heic_grey", Codec::Heif, 33, 17, 1, "heic", true, Turn::None, 3},
    // AVIF: avifenc (lossless: identity matrix, exact) and heif-enc -A.
    {"avif_rgb_lossless", Codec::Heif, 37, 23, 3, "avif", false, Turn::None, 3},
    {"avif_rgba_lossless", Codec::Heif, 31, 20, 4, "avif", false, Turn::None, 4},
    {"avif_rgb", Codec::Heif, 37, 23, 3, "avif", true, Turn::None, 3},
    {"avif_rgba_420", Codec::Heif, 35, 21, 4, "avif", true, Turn::None, 4},
    {"avif_heif_enc", Codec::Heif, 37, 23, 3, "avif", true, Turn::None, 3},
    {"avif_irot1", Codec::Heif, 37, 23, 3, "avif", false, Turn::Left, 3},
    // avifenc leaves the turn off the alpha item; the library then finds the
    // alpha plane the wrong size and leaves it out (colour unchanged).
    {"avif_irot3_alpha_dropped", Codec::Heif, 37, 23, 4, "avif", false, Turn::Right, 3},
    {"avif_imir0", Codec::Heif, 37, 23, 3, "avif", false, Turn::FlipTopBottom, 3},
    {"avif_imir1", Codec::Heif, 37, 23, 3, "avif", false, Turn::FlipLeftRight, 3},
    // A mirror turns the alpha plane with the colour, as the picture is seen.
    {"avif_imir1_alpha", Codec::Heif, 37, 23, 4, "avif", false, Turn::FlipLeftRight, 4},
    {"avif_clap", Codec::Heif, 37, 23, 3, "avif", false, Turn::Crop, 3},
    {"avif_grid", Codec::Heif, 128, 128, 3, "avif", false, Turn::None, 3},
    // JPEG XL: cjxl, lossless (-d 0) and lossy against djxl.
    {"jxl_rgb_lossless", Codec::Jxl, 37, 23, 3, "jxl", false, Turn::None, 3},
    {"jxl_rgba_lossless", Codec::Jxl, 37, 23, 4, "jxl", false, Turn::None, 4},
    {"jxl_grey_lossless", Codec::Jxl, 29, 31, 1, "jxl", false, Turn::None, 1},
    {"jxl_grey_alpha_lossless", Codec::Jxl, 29, 31, 2, "jxl", false, Turn::None, 2},
    {"jxl_container", Codec::Jxl, 37, 23, 4, "jxl", false, Turn::None, 4},
    // The codestream's orientation (an Exif orientation in the source PNG,
    // which cjxl moved there), applied by the decoder.
    {"jxl_orientation_6", Codec::Jxl, 37, 23, 3, "jxl", false, Turn::Right, 3},
    {"jxl_orientation_8", Codec::Jxl, 37, 23, 4, "jxl", false, Turn::Left, 4},
    {"jxl_orientation_3", Codec::Jxl, 37, 23, 3, "jxl", false, Turn::Half, 3},
    {"jxl_rgb", Codec::Jxl, 37, 23, 3, "jxl", true, Turn::None, 3},
    {"jxl_rgba", Codec::Jxl, 41, 19, 4, "jxl", true, Turn::None, 4},
    {"jxl_grey", Codec::Jxl, 41, 19, 1, "jxl", true, Turn::None, 1},
    // JPEG 2000: opj_compress (reversible by default), lossy -r 20 against opj_decompress.
    {"jp2_rgb", Codec::Jp2, 67, 45, 3, "jp2", false, Turn::None, 3},
    {"j2k_rgb", Codec::Jp2, 67, 45, 3, "j2k", false, Turn::None, 3},
    {"j2c_grey_tiled", Codec::Jp2, 70, 50, 1, "j2c", false, Turn::None, 1},
    {"jp2_grey_alpha", Codec::Jp2, 67, 45, 2, "jp2", false, Turn::None, 2},
    {"jp2_rgba", Codec::Jp2, 67, 45, 4, "jp2", false, Turn::None, 4},
    {"jp2_rgb_lossy", Codec::Jp2, 67, 45, 3, "jp2", true, Turn::None, 3},
    {"j2k_rgba_lossy", Codec::Jp2, 67, 45, 4, "j2k", true, Turn::None, 4},
};

// The committed file of a variant (read once), and the picture it must decode to.
struct Made {
  std::string bytes;
  Picture expected;
};

const Made& Make(const Variant& v) {
  static std::map<std::string, Made> made;
  auto found = made.find(v.name);
  if (found != made.end()) return found->second;
  Made& m = made[v.name];
  m.bytes = FixtureBytes(FixtureOf(v.codec, std::string(v.name) + "." + v.ext));
  if (v.lossy) {
    m.expected = ReadPicture(FixtureOf(v.codec, std::string(v.name) + ".ref.png"), v.decoded);
    return m;
  }
  const Picture p = WithChannels(Pattern(v.width, v.height, v.channels), v.decoded);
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

// Failures name the variant, not its bytes.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class EncodedVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(EncodedVariant, DecodesToTheExpectedPixels) {
  const Variant& v = GetParam();
  const Made& m = Make(v);
  ASSERT_TRUE(MatchesWith(v.codec, m.bytes));
  const Decoded d = DecodeWith(v.codec, m.bytes);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.pic.width, m.expected.width);
  EXPECT_EQ(d.pic.height, m.expected.height);
  ASSERT_EQ(d.pic.channels, v.decoded);
  ASSERT_EQ(d.pic.px.size(), m.expected.px.size());
  if (v.lossy) {
    // Against the reference decoder's picture, within the levels that
    // releases of the libraries differ by.
    EXPECT_EQ(SamplesApart(d.pic.px, m.expected.px, kLossyLevels), "");
  } else {
    EXPECT_EQ(TextImageOf(d.pic), TextImageOf(m.expected));
    EXPECT_TRUE(d.pic.px == m.expected.px) << "the grey levels agree but a sample differs";
  }
  // The same bytes give the same picture again.
  EXPECT_TRUE(DecodeWith(v.codec, m.bytes).pic.px == d.pic.px);
}

TEST_P(EncodedVariant, HeaderTellsTheDecodedSize) {
  const Variant& v = GetParam();
  const Made& m = Make(v);
  const Decoded d = DecodeWith(v.codec, m.bytes);
  ASSERT_TRUE(d.ok);
  PictureHeader h;
  ASSERT_TRUE(HeaderWith(v.codec, m.bytes, h));
  EXPECT_TRUE(h.known);
  EXPECT_EQ(h.channels, d.pic.channels);
  // A clean aperture's crop too: the library's own call applies it.
  EXPECT_EQ(h.width, d.pic.width);
  EXPECT_EQ(h.height, d.pic.height);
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
    runnable.push_back(&v);
    before.push_back(DecodeWith(v.codec, Make(v).bytes));
  }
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
// rounded to nearest. opj_compress made the file from a 12-bit PGM of these
// values.
TEST(Jpeg2000, TwelveBitSamplesScaleToEightBits) {
  const int w = 64, h = 40;
  std::vector<int> values;
  for (int i = 0; i < w * h; ++i) values.push_back((i * 977 + i / 7) % 4096);
  const Decoded d = DecodeWith(Codec::Jp2, FixtureBytes("jp2/deep_12_bit.j2k"));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.pic.channels, 1);
  ASSERT_EQ(d.pic.px.size(), values.size());
  int wrong = 0;
  for (std::size_t i = 0; i < values.size(); ++i) wrong += d.pic.px[i] != (values[i] * 255 + 2047) / 4095;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(d.pic.px[0], 0);
}

// A picture decoded in windows (bands of rows, columns, whole tiles) is
// the picture decoded in one call, byte for byte, on every committed
// JPEG 2000 file: single and multi-tile, partial edge tiles, image and tile
// offsets, subsampled, signed and 12-bit components, alpha. A file coded
// with the irreversible wavelet is decoded whole unless its tiles make the
// windows: an area of it can differ in the last bit (windows_lossy.j2k,
// with code-blocks 8 rows high, does in bands of 13 or 17 rows).
TEST(Jpeg2000, WindowsGiveThePixelsOfOneCall) {
  const struct {
    const char* file;
    bool windowed;  // small windows cut it into several decodes
  } files[] = {
      {"windows_rgb.jp2", true},           {"windows_rgba.jp2", true},
      {"windows_grey_tiles.j2k", true},    {"windows_rgb_tiles.jp2", true},
      {"windows_lossy_tiles.jp2", true},   {"windows_lossy.j2k", false},
      {"windows_subsampled.j2k", true},    {"windows_subsampled_odd.j2k", true},
      {"windows_signed_12.j2k", true},     {"jp2_rgb.jp2", true},
      {"j2k_rgb.j2k", true},               {"j2c_grey_tiled.j2c", true},
      {"jp2_grey_alpha.jp2", true},        {"jp2_rgba.jp2", true},
      {"deep_12_bit.j2k", true},           {"hostile_subsampled.j2k", true},
      {"jp2_rgb_lossy.jp2", true},         {"j2k_rgba_lossy.j2k", true},
  };
  // Window bytes (4 a sample of a component), the fewest rows a band, and
  // whether columns are cut too.
  const jp2::Windows shapes[] = {{256, 4, true},     {4096, 1, true},    {4096, 16, true}, {20000, 8, true},
                                 {100000, 32, true}, {200000, 7, true},  {4096, 16},       {20000, 5}};
  for (const auto& f : files) {
    const std::string bytes = FixtureBytes(std::string("jp2/") + f.file);
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    int w = 0, h = 0, c = 0;
    std::size_t calls = 0;
    unsigned char* whole = jp2::DecodeInWindows(b, bytes.size(), jp2::Windows{~std::uint64_t{0}, 1}, w, h, c, &calls);
    ASSERT_NE(whole, nullptr) << f.file;
    EXPECT_EQ(calls, 1u) << f.file;
    const std::size_t n = static_cast<std::size_t>(w) * h * c;
    std::size_t most = 0;
    for (const jp2::Windows& shape : shapes) {
      int ww = 0, wh = 0, wc = 0;
      std::size_t windows = 0;
      unsigned char* got = jp2::DecodeInWindows(b, bytes.size(), shape, ww, wh, wc, &windows);
      ASSERT_NE(got, nullptr) << f.file << " " << shape.bytes;
      EXPECT_EQ(std::make_tuple(ww, wh, wc), std::make_tuple(w, h, c)) << f.file << " " << shape.bytes;
      EXPECT_TRUE(ww == w && wh == h && wc == c && std::memcmp(got, whole, n) == 0)
          << f.file << " in windows of " << shape.bytes << " bytes, " << shape.fewestRows << " rows";
      most = std::max(most, windows);
      std::free(got);
    }
    EXPECT_EQ(most > 1, f.windowed) << f.file << ": " << most << " decodes at most";
    std::free(whole);
  }
}

}  // namespace
}  // namespace greytest

namespace greytest {
namespace {

// A 16-bit lossless JPEG XL (cjxl's file of a 16-bit grey PNG of these
// values): each sample keeps its high byte, as every other format's 16-bit
// samples do.
TEST(JpegXl, SixteenBitSamplesKeepTheirHighByte) {
  const int w = 64, h = 40;
  std::vector<unsigned> values;
  for (unsigned i = 0; i < static_cast<unsigned>(w * h); ++i) values.push_back((i * 7919 + i / 3) % 65536);
  const Decoded d = DecodeWith(Codec::Jxl, FixtureBytes("jxl/deep_16_bit.jxl"));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.pic.channels, 1);
  ASSERT_EQ(d.pic.px.size(), values.size());
  int wrong = 0;
  for (std::size_t i = 0; i < values.size(); ++i) wrong += d.pic.px[i] != values[i] >> 8;
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace greytest
