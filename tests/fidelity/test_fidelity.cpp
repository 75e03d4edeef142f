// Every picture as its format means it. Each committed file (made by
// files/make.sh with Debian's encoders) against its reference decoder's
// picture: exactly where the file is lossless and the reference reads it the
// same way, its high byte where the reference gives 16-bit samples, within
// one level where the two convert colour each their own way. The decoders
// are called directly, and then the real greyscribe must write the text
// image of the same pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "Heif.h"
#include "Jp2.h"
#include "Jpeg.h"
#include "Jxl.h"
#include "Orient.h"
#include "Pnm.h"
#include "Route.h"
#include "Sniff.h"
#include "Source.h"
#include "Tiff.h"
#include "Unread.h"
#include "XSession.h"

namespace greytest {
namespace {

std::string FilePath(const std::string& name) { return std::string(FIDELITY_FILES) + "/" + name; }

std::string Bytes(const std::string& name) {
  std::ifstream in(FilePath(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A binary PNM or PAM of any maxval: its samples as stored.
struct Samples {
  int width = 0, height = 0, channels = 0;
  unsigned maxval = 0;
  std::vector<unsigned> v;
};

bool ReadSamples(const std::string& name, Samples& out) {
  const std::string b = Bytes(name);
  if (b.size() < 3 || b[0] != 'P') return false;
  std::size_t pos = 2;
  auto token = [&]() {
    for (;;) {
      while (pos < b.size() && std::isspace(static_cast<unsigned char>(b[pos]))) ++pos;
      if (pos < b.size() && b[pos] == '#') {
        while (pos < b.size() && b[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    std::string t;
    while (pos < b.size() && !std::isspace(static_cast<unsigned char>(b[pos]))) t += b[pos++];
    return t;
  };
  if (b[1] == '7') {
    for (std::string t = token(); t != "ENDHDR" && !t.empty(); t = token()) {
      if (t == "WIDTH") out.width = std::stoi(token());
      else if (t == "HEIGHT") out.height = std::stoi(token());
      else if (t == "DEPTH") out.channels = std::stoi(token());
      else if (t == "MAXVAL") out.maxval = static_cast<unsigned>(std::stoul(token()));
      else if (t == "TUPLTYPE") token();
    }
  } else if (b[1] == '5' || b[1] == '6') {
    out.channels = b[1] == '5' ? 1 : 3;
    out.width = std::stoi(token());
    out.height = std::stoi(token());
    out.maxval = static_cast<unsigned>(std::stoul(token()));
  } else {
    return false;
  }
  ++pos;  // the one whitespace byte before the raster
  const std::size_t n = static_cast<std::size_t>(out.width) * out.height * out.channels;
  const std::size_t bytes = out.maxval > 255 ? 2 : 1;
  if (out.maxval == 0 || out.maxval > 65535 || b.size() < pos + n * bytes) return false;
  for (std::size_t i = 0; i < n; ++i, pos += bytes) {
    const unsigned hi = static_cast<unsigned char>(b[pos]);
    out.v.push_back(bytes == 2 ? hi << 8 | static_cast<unsigned char>(b[pos + 1]) : hi);
  }
  return true;
}

// The samples as an 8-bit picture: 8-bit ones as they are, 16-bit ones
// their high byte.
Picture EightBits(const Samples& s) {
  Picture p;
  p.width = s.width, p.height = s.height, p.channels = s.channels;
  for (unsigned v : s.v) p.px.push_back(static_cast<std::uint8_t>(s.maxval == 65535 ? v >> 8 : v));
  return p;
}

using DecodeFn = unsigned char* (*)(const unsigned char*, std::size_t, int&, int&, int&);

struct Decoded {
  bool ok = false;
  Picture pic;
};

Decoded Decode(DecodeFn decode, const std::string& bytes) {
  Decoded d;
  int w = 0, h = 0, c = 0;
  unsigned char* p = decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), w, h, c);
  if (p == nullptr) return d;
  d.ok = true;
  d.pic.width = w, d.pic.height = h, d.pic.channels = c;
  d.pic.px.assign(p, p + static_cast<std::size_t>(w) * h * c);
  std::free(p);
  return d;
}

// Turned as the HEIF transformations turn a picture, written here from
// their definitions: a quarter turn anticlockwise, mirrors about the
// horizontal (top to bottom) and the vertical (left to right) axis.
Picture TurnedLeft(const Picture& p) {
  Picture q = p;
  q.width = p.height, q.height = p.width;
  for (int y = 0; y < q.height; ++y)
    for (int x = 0; x < q.width; ++x) std::copy(p.At(p.width - 1 - y, x), p.At(p.width - 1 - y, x) + p.channels, q.At(x, y));
  return q;
}
Picture Mirrored(const Picture& p, bool topToBottom) {
  Picture q = p;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* s = topToBottom ? p.At(x, p.height - 1 - y) : p.At(p.width - 1 - x, y);
      std::copy(s, s + p.channels, q.At(x, y));
    }
  return q;
}
// "r1" turns one quarter anticlockwise, "m0" mirrors top to bottom, "m1"
// left to right, in the order given.
Picture Turned(Picture p, const std::string& steps) {
  for (std::size_t i = 0; i + 1 < steps.size(); i += 2) {
    const int k = steps[i + 1] - '0';
    if (steps[i] == 'r') {
      for (int q = 0; q < k; ++q) p = TurnedLeft(p);
    } else {
      p = Mirrored(p, k == 0);
    }
  }
  return p;
}

// Premultiplied colour divided back out, to nearest, 0 where alpha is 0.
Picture Unpremultiplied(Picture p) {
  for (std::size_t i = 0; i < p.px.size(); i += 4) {
    const unsigned a = p.px[i + 3];
    for (std::size_t k = 0; k < 3; ++k) {
      const unsigned c = a == 0 ? 0 : (p.px[i + k] * 255u + a / 2) / a;
      p.px[i + k] = static_cast<std::uint8_t>(c > 255 ? 255 : c);
    }
  }
  return p;
}

Picture WithoutAlpha(const Picture& p) {
  if (p.channels != 2 && p.channels != 4) return p;
  Picture q = p;
  q.channels = p.channels - 1;
  q.px.clear();
  for (std::size_t i = 0; i < p.px.size(); i += static_cast<std::size_t>(p.channels))
    q.px.insert(q.px.end(), p.px.begin() + static_cast<long>(i), p.px.begin() + static_cast<long>(i) + q.channels);
  return q;
}

// The largest difference of two pictures' samples, or -1 when their sizes or
// channels differ. Alpha is compared only when both have it.
int Farthest(const Picture& got, const Picture& want) {
  const bool alpha = (got.channels == 2 || got.channels == 4) && (want.channels == 2 || want.channels == 4);
  const Picture a = alpha ? got : WithoutAlpha(got), b = alpha ? want : WithoutAlpha(want);
  if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.px.size() != b.px.size()) return -1;
  int most = 0;
  for (std::size_t i = 0; i < a.px.size(); ++i) most = std::max(most, std::abs(int{a.px[i]} - int{b.px[i]}));
  return most;
}

enum class Rule {
  Exact,            // the reference's pixels, or the high byte of its 16-bit samples
  WithinOne,        // the reference's, within one level (each converts colour its own way)
  Unpremultiplied,  // the stored samples, colour divided by alpha; within one of the reference
  Turned,           // the source picture, turned as the steps say
};

struct Case {
  const char* file;
  DecodeFn decode;
  Rule rule;
  const char* reference;  // the reference decoder's picture, or the source (Turned), or the stored samples
  const char* steps = "";
  int channels = 0;       // the channels the decoder gives
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.file; }

const Case kCases[] = {
    // TIFF: the eight orientations, against ImageMagick's -auto-orient.
    {"tiff-orientation-1.tif", tiff_format::Decode, Rule::Exact, "tiff-orientation-1.ref.ppm", "", 3},
    {"tiff-orientation-2.tif", tiff_format::Decode, Rule::Exact, "tiff-orientation-2.ref.ppm", "", 3},
    {"tiff-orientation-3.tif", tiff_format::Decode, Rule::Exact, "tiff-orientation-3.ref.ppm", "", 3},
    {"tiff-orientation-4.tif", tiff_format::Decode, Rule::Exact, "tiff-orientation-4.ref.ppm", "", 3},
    {"tiff-orientation-5.tif", tiff_format::Decode, Rule::Exact, "tiff-orientation-5.ref.ppm", "", 3},
    {"tiff-orientation-6.tif", tiff_format::Decode, Rule::Exact, "tiff-orientation-6.ref.ppm", "", 3},
    {"tiff-orientation-7.tif", tiff_format::Decode, Rule::Exact, "tiff-orientation-7.ref.ppm", "", 3},
    {"tiff-orientation-8.tif", tiff_format::Decode, Rule::Exact, "tiff-orientation-8.ref.ppm", "", 3},
    // 16-bit samples, their high byte: against tifftopnm's 16 bits.
    {"tiff-grey-16.tif", tiff_format::Decode, Rule::Exact, "tiff-grey-16.ref.pam", "", 1},
    {"tiff-rgb-16.tif", tiff_format::Decode, Rule::Exact, "tiff-rgb-16.ref.pam", "", 3},
    {"tiff-rgb-16-separate-tiles.tif", tiff_format::Decode, Rule::Exact, "tiff-rgb-16.ref.pam", "", 3},
    {"tiff-rgba-16.tif", tiff_format::Decode, Rule::Exact, "tiff-rgba-16.ref.pam", "", 4},
    // CMYK: ImageMagick turns it into RGB at 16 bits, we at 8 as the 8-bit files.
    {"tiff-cmyk-16.tif", tiff_format::Decode, Rule::WithinOne, "tiff-cmyk-16.ref.ppm", "", 3},
    // Alpha: associated divided back out, unassociated as stored.
    {"tiff-alpha-associated.tif", tiff_format::Decode, Rule::Unpremultiplied, "tiff-alpha-associated.stored.pam", "",
     4},
    {"tiff-alpha-unassociated.tif", tiff_format::Decode, Rule::Exact, "tiff-alpha-unassociated.stored.pam", "", 4},
    // JPEG XL, JPEG 2000 and PNM at 16 bits, against djxl, opj_decompress and the samples themselves.
    {"jxl-16.jxl", jxl::Decode, Rule::Exact, "jxl-16.ref.ppm", "", 3},
    {"jp2-16.jp2", jp2::Decode, Rule::Exact, "jp2-16.ref.ppm", "", 3},
    {"pnm-16.ppm", pnm::Decode, Rule::Exact, "pnm-16.ref.ppm", "", 3},
    // JPEG 2000, every component subsampled 2 x 2: opj_decompress -upsample.
    {"jp2-subsampled.jp2", jp2::Decode, Rule::Exact, "jp2-subsampled.ref.ppm", "", 3},
    // Arithmetic-coded JPEG, against djpeg.
    {"jpeg-arithmetic.jpg", jpeg_format::Decode, Rule::Exact, "jpeg-arithmetic.ref.pam", "", 3},
    {"jpeg-arithmetic-progressive.jpg", jpeg_format::Decode, Rule::Exact, "jpeg-arithmetic-progressive.ref.pam", "", 3},
    {"jpeg-arithmetic-grey.jpg", jpeg_format::Decode, Rule::Exact, "jpeg-arithmetic-grey.ref.pam", "", 1},
    {"jpeg-arithmetic-restart.jpg", jpeg_format::Decode, Rule::Exact, "jpeg-arithmetic-restart.ref.pam", "", 3},
    // AVIF, lossless: mirrors and turns in the order the file lists them
    // (irot before imir, as avifenc writes them).
    {"avif-imir-0.avif", heif::Decode, Rule::Turned, "avif-source.ppm", "m0", 3},
    {"avif-imir-1.avif", heif::Decode, Rule::Turned, "avif-source.ppm", "m1", 3},
    {"avif-irot-1-imir-0.avif", heif::Decode, Rule::Turned, "avif-source.ppm", "r1m0", 3},
    // The alpha item is not turned with the colour (avifenc): it is left out.
    {"avif-irot-3-imir-1-alpha.avif", heif::Decode, Rule::Turned, "avif-source-alpha.pam", "r3m1", 3},
    // 10 bits, scaled to nearest: avifdec's 8-bit picture.
    {"avif-10-bit.avif", heif::Decode, Rule::Exact, "avif-10-bit.ref.pam", "", 3},
};

// What the case's file must decode to, and how far from it a sample may be.
bool Expected(const Case& c, Picture& want, int& slack) {
  Samples s;
  if (!ReadSamples(c.reference, s)) return false;
  want = EightBits(s);
  slack = c.rule == Rule::WithinOne ? 1 : 0;
  if (c.rule == Rule::Unpremultiplied) want = Unpremultiplied(want);
  if (c.rule == Rule::Turned) want = Turned(want, c.steps);
  return true;
}

class Fidelity : public ::testing::TestWithParam<Case> {};

TEST_P(Fidelity, DecodesAsItsReferenceDecoder) {
  const Case& c = GetParam();
  Picture want;
  int slack = 0;
  ASSERT_TRUE(Expected(c, want, slack)) << c.reference << " cannot be read";
  const Decoded d = Decode(c.decode, Bytes(c.file));
  ASSERT_TRUE(d.ok) << c.file << " refused";
  EXPECT_EQ(d.pic.channels, c.channels);
  const int far = Farthest(d.pic, want);
  ASSERT_GE(far, 0) << "got " << d.pic.width << "x" << d.pic.height << "x" << d.pic.channels << ", want "
                    << want.width << "x" << want.height << "x" << want.channels;
  EXPECT_LE(far, slack);
}

// The real program, its helper and its routing: the text image of the same
// pixels the decoder gives (and, where the rule is exact, of the reference's).
TEST_P(Fidelity, GreyscribeWritesItsTextImage) {
  const Case& c = GetParam();
  Picture want;
  int slack = 0;
  ASSERT_TRUE(Expected(c, want, slack));
  const Decoded d = Decode(c.decode, Bytes(c.file));
  ASSERT_TRUE(d.ok);
  const std::string out = TempDir() + "/out.txt";
  RunOptions o;
  o.stdoutPath = out;
  Process p({ProgramPath("greyscribe"), FilePath(c.file)}, o);
  ASSERT_TRUE(WaitForFile(out, [&](const std::string& t) { return CountLines(t) >= d.pic.height + 1 || !p.Running(); }));
  const Window win = Window::Find("Image Converter", p.Running() ? kWaitMs : 0);
  if (win.Valid()) win.Key("Escape");
  int status = -999;
  ASSERT_TRUE(p.WaitExit(status));
  EXPECT_EQ(status, 0);
  const std::string text = ReadFile(out);
  EXPECT_EQ(text, TextImageOf(d.pic));
  if (slack == 0) {
    EXPECT_EQ(text, TextImageOf(want));
  }
}

// Test names from the file names, their punctuation as underscores.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string s = info.param.file;
  for (char& ch : s) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return s;
}

INSTANTIATE_TEST_SUITE_P(Files, Fidelity, ::testing::ValuesIn(kCases), CaseName);

// Each orientation, every channel count, pictures one pixel wide or high
// and wider than a tile: as the TIFF orientations define them, from a
// quarter turn and the two mirrors written above.
TEST(Oriented, TurnsEveryOrientationAsDefined) {
  // Orientation 1 to 8 as turns of the stored picture, in order.
  const char* const kSteps[9] = {"", "", "m1", "r2", "m0", "r1m0", "r3", "r3m0", "r1"};
  const int kSides[][2] = {{1, 1}, {1, 5}, {6, 1}, {3, 2}, {70, 3}, {5, 131}};
  for (int c = 1; c <= 4; ++c)
    for (const auto& side : kSides)
      for (unsigned o = 1; o <= 8; ++o) {
        const Picture p = Pattern(side[0], side[1], c);
        const Picture want = Turned(p, kSteps[o]);
        auto* buffer = static_cast<unsigned char*>(std::malloc(p.px.size()));
        ASSERT_NE(buffer, nullptr);
        std::copy(p.px.begin(), p.px.end(), buffer);
        int w = p.width, h = p.height;
        unsigned char* got = formats::Oriented(buffer, w, h, c, o);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(w, want.width);
        EXPECT_EQ(h, want.height);
        EXPECT_TRUE(std::equal(want.px.begin(), want.px.end(), got))
            << "orientation " << o << ", " << side[0] << " x " << side[1] << " x " << c;
        std::free(got);
      }
}

// Premultiplied colour divided back out: to nearest, held at 255, 0 where
// nothing shows, alpha itself untouched.
TEST(Unpremultiply, DividesToNearest) {
  struct Row {
    unsigned char in[4], out[4];
  };
  const Row kRows[] = {{{100, 50, 25, 128}, {199, 100, 50, 128}}, {{200, 100, 50, 255}, {200, 100, 50, 255}},
                       {{9, 200, 1, 0}, {0, 0, 0, 0}},           {{200, 10, 3, 100}, {255, 26, 8, 100}},
                       {{1, 1, 1, 2}, {128, 128, 128, 2}}};
  for (const Row& r : kRows) {
    unsigned char px[4];
    std::copy(r.in, r.in + 4, px);
    formats::Unpremultiply(px, 1, 4);
    EXPECT_TRUE(std::equal(px, px + 4, r.out)) << int{r.in[0]} << " " << int{r.in[3]};
    unsigned char grey[2] = {r.in[0], r.in[3]};
    formats::Unpremultiply(grey, 1, 2);
    EXPECT_EQ(grey[0], r.out[0]);
    EXPECT_EQ(grey[1], r.in[3]);
  }
}

// libtiff's own header call, as the helper's answer takes it.
bool TiffInfo(const std::string& bytes, PictureHeader& out) {
  int w = 0, h = 0, c = 0;
  if (!tiff_format::Info(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), w, h, c)) return false;
  out.known = true;
  out.width = w;
  out.height = h;
  out.channels = c;
  return true;
}

// The size said before the decode is the size shown: orientations 5 to 8
// swap the sides.
TEST(TiffHeader, SaysTheSizeAsShown) {
  for (int o = 1; o <= 8; ++o) {
    const std::string bytes = Bytes("tiff-orientation-" + std::to_string(o) + ".tif");
    PictureHeader h;
    ASSERT_TRUE(TiffInfo(bytes, h)) << o;
    EXPECT_EQ(h.width, o >= 5 ? 5 : 7) << o;
    EXPECT_EQ(h.height, o >= 5 ? 7 : 5) << o;
  }
}

// Alpha against ImageMagick's reading: associated divided back out within
// one level of it, unassociated exactly it.
TEST(TiffAlpha, AsImageMagickReadsIt) {
  for (const char* name : {"tiff-alpha-associated", "tiff-alpha-unassociated"}) {
    Samples ref;
    ASSERT_TRUE(ReadSamples(std::string(name) + ".ref.pam", ref)) << name;
    const Decoded d = Decode(tiff_format::Decode, Bytes(std::string(name) + ".tif"));
    ASSERT_TRUE(d.ok) << name;
    const bool associated = std::string(name) == "tiff-alpha-associated";
    // Where alpha is 0 the reference's colour is whatever it keeps there.
    Picture want = EightBits(ref), got = d.pic;
    for (std::size_t i = 0; i + 3 < want.px.size() && i + 3 < got.px.size(); i += 4) {
      if (want.px[i + 3] != 0) continue;
      for (std::size_t k = 0; k < 3; ++k) want.px[i + k] = got.px[i + k] = 0;
    }
    EXPECT_LE(Farthest(got, want), associated ? 1 : 0) << name;
    EXPECT_GE(Farthest(got, want), 0) << name;
  }
}

// The orientation entry of tiff-orientation-6.tif (little-endian, classic)
// rewritten: its type, count and value.
std::string OrientationEntry(unsigned type, std::uint32_t count, unsigned value) {
  std::string b = Bytes("tiff-orientation-6.tif");
  auto u16 = [&](std::size_t at) { return unsigned(static_cast<unsigned char>(b[at])) | unsigned(static_cast<unsigned char>(b[at + 1])) << 8; };
  const std::size_t ifd = u16(4) | std::size_t{u16(6)} << 16;
  for (unsigned i = 0; i < u16(ifd); ++i) {
    const std::size_t at = ifd + 2 + 12 * static_cast<std::size_t>(i);
    if (u16(at) != 274) continue;
    const unsigned char entry[10] = {static_cast<unsigned char>(type), 0, static_cast<unsigned char>(count & 255), 0, 0, 0,
                                     static_cast<unsigned char>(value), 0, 0, 0};
    b.replace(at + 2, 10, reinterpret_cast<const char*>(entry), 10);
  }
  return b;
}

// The header and the decode agree on which orientation entries count: one
// integer from 1 to 8, of any width or sign; any other is ignored by both.
TEST(TiffHeader, TakesTheOrientationEntriesTheLibraryTakes) {
  struct Entry {
    unsigned type;
    std::uint32_t count;
    unsigned value;
    bool turned;
  };
  // SHORT, BYTE, LONG, SBYTE, SSHORT, SLONG; out of range; two of them; ASCII.
  const Entry kEntries[] = {{3, 1, 6, true},  {1, 1, 6, true},  {4, 1, 6, true},  {6, 1, 6, true},
                            {8, 1, 6, true},  {9, 1, 6, true},  {3, 1, 9, false}, {3, 1, 0, false},
                            {3, 2, 6, false}, {2, 1, 6, false}};
  for (const Entry& e : kEntries) {
    const std::string bytes = OrientationEntry(e.type, e.count, e.value);
    PictureHeader h;
    ASSERT_TRUE(TiffInfo(bytes, h)) << e.type << " " << e.count << " " << e.value;
    EXPECT_EQ(h.width, e.turned ? 5 : 7) << e.type << " " << e.count << " " << e.value;
    const Decoded d = Decode(tiff_format::Decode, bytes);
    ASSERT_TRUE(d.ok) << e.type << " " << e.count << " " << e.value;
    EXPECT_EQ(d.pic.width, h.width) << e.type << " " << e.count << " " << e.value;
    EXPECT_EQ(d.pic.height, h.height) << e.type << " " << e.count << " " << e.value;
  }
}

// Arithmetic-coded JPEGs go to libjpeg-turbo alone; a Huffman-coded one
// goes to our own decoder, then SOIL, and never meets libjpeg-turbo.
TEST(JpegRoute, ArithmeticCodingAloneGoesToLibjpeg) {
  for (const char* name : {"jpeg-arithmetic.jpg", "jpeg-arithmetic-progressive.jpg", "jpeg-arithmetic-grey.jpg",
                           "jpeg-arithmetic-restart.jpg"}) {
    const std::string bytes = Bytes(name);
    const Source file(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const DecoderPlan plan = PlanDecoders(SniffFormat(file.Head()), file);
    ASSERT_EQ(plan.count, 1u) << name;
    EXPECT_EQ(plan.order[0], DecoderId::Libjpeg) << name;
  }
  const std::string path = TempDir() + "/huffman.jpg";
  ASSERT_TRUE(WriteJpg(path, Pattern(9, 6, 3)));
  const std::string bytes = ReadFile(path);
  const Source file(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  const DecoderPlan plan = PlanDecoders(SniffFormat(file.Head()), file);
  ASSERT_GE(plan.count, 2u);
  EXPECT_EQ(plan.order[0], DecoderId::OwnJpeg);
  EXPECT_EQ(plan.order[1], DecoderId::Soil);
  for (std::size_t i = 0; i < plan.count; ++i) EXPECT_NE(plan.order[i], DecoderId::Libjpeg);
}

// A file cut short in its scan is refused, not padded out with grey.
TEST(JpegArithmetic, CutShortIsRefused) {
  const std::string whole = Bytes("jpeg-arithmetic.jpg");
  ASSERT_TRUE(Decode(jpeg_format::Decode, whole).ok);
  for (std::size_t keep : {whole.size() - 2, whole.size() - 20, whole.size() / 2})
    EXPECT_FALSE(Decode(jpeg_format::Decode, whole.substr(0, keep)).ok) << keep;
  EXPECT_FALSE(Decode(jpeg_format::Decode, std::string("\xFF\xD8\xFF\xD9", 4)).ok);
}

// A DDS header with these pixel-format flags and 8 bits a pixel, and the
// 4 x 4 pixels.
std::string Dds(std::uint32_t formatFlags) {
  std::string b(128 + 16, '\0');
  auto le32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 255);
  };
  b.replace(0, 4, "DDS ");
  le32(4, 124);
  le32(8, 0x100F);  // caps, height, width, pitch, pixel format
  le32(12, 4), le32(16, 4), le32(20, 4);
  le32(76, 32), le32(80, formatFlags), le32(88, 8);
  le32(formatFlags & 0x2 ? 104 : 92, 0xFF);  // the alpha mask, or the luminance one
  le32(108, 0x1000);
  return b;
}

// A JP2 file whose colour box (colr) names another enumerated space.
std::string Jp2InSpace(std::uint32_t space) {
  std::string b = Bytes("jp2-16.jp2");
  const std::size_t at = b.find("colr");
  if (at == std::string::npos || b.size() < at + 11 + 4) return std::string();
  for (int k = 0; k < 4; ++k) b[at + 7 + static_cast<std::size_t>(k)] = static_cast<char>((space >> (8 * (3 - k))) & 255);
  return b;
}

struct UnreadCase {
  const char* name;
  std::string (*bytes)();
  const char* says;
};

void PrintTo(const UnreadCase& c, std::ostream* os) { *os << c.name; }

const UnreadCase kUnread[] = {
    {"rle_bmp", [] { return Bytes("bmp-rle8.bmp"); }, "an RLE-compressed BMP (8 bits a pixel)"},
    {"alpha_dds", [] { return Dds(0x2); }, "an alpha-only DDS texture"},
    {"luminance_dds", [] { return Dds(0x20000); }, "a luminance DDS texture"},
    {"sycc_jp2", [] { return Jp2InSpace(18); }, "a JPEG 2000 picture in YCbCr colour (sYCC)"},
    {"esycc_jp2", [] { return Jp2InSpace(24); }, "a JPEG 2000 picture in YCbCr colour (e-sYCC)"},
    {"cmyk_jp2", [] { return Jp2InSpace(12); }, "a JPEG 2000 picture in CMYK colour"},
};

class Unread : public ::testing::TestWithParam<UnreadCase> {};

// What no decoder here reads is refused as what it is: the two lines on
// standard output, status 1, and on standard error what the file is.
TEST_P(Unread, IsRefusedAsWhatItIs) {
  const UnreadCase& c = GetParam();
  const std::string bytes = c.bytes();
  ASSERT_FALSE(bytes.empty());
  const Source file(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  const char* what = UnreadVariant(SniffFormat(file.Head()), file);
  ASSERT_NE(what, nullptr);
  EXPECT_STREQ(what, c.says);
  const std::string dir = TempDir(), path = dir + "/" + c.name, out = dir + "/out.txt", err = dir + "/err.txt";
  ASSERT_TRUE(WriteFile(path, bytes));
  RunOptions o;
  o.stdoutPath = out;
  o.stderrPath = err;
  o.withDisplay = false;
  Process p({ProgramPath("greyscribe"), "-n", path}, o);
  int status = -999;
  ASSERT_TRUE(p.WaitExit(status));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(ReadFile(out), "Error loading image " + path + ".\nImagem nao encontrada!\n");
  EXPECT_EQ(ReadFile(err), "greyscribe: '" + path + "': " + c.says + ", which no decoder here reads\n");
}

INSTANTIATE_TEST_SUITE_P(Variants, Unread, ::testing::ValuesIn(kUnread),
                         [](const ::testing::TestParamInfo<UnreadCase>& i) { return std::string(i.param.name); });

// The JPEG 2000 decoder indeed hands out no picture for YCbCr or CMYK.
TEST(UnreadVariants, TheJpeg2000DecoderRefusesThem) {
  for (std::uint32_t space : {18u, 24u, 12u}) EXPECT_FALSE(Decode(jp2::Decode, Jp2InSpace(space)).ok) << space;
  EXPECT_TRUE(Decode(jp2::Decode, Jp2InSpace(16)).ok);
}

// Every file that decodes is no such variant.
TEST(UnreadVariants, NoFileThatDecodesIsOne) {
  for (const Case& c : kCases) {
    const std::string bytes = Bytes(c.file);
    const Source file(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EXPECT_EQ(UnreadVariant(SniffFormat(file.Head()), file), nullptr) << c.file;
  }
}

}  // namespace
}  // namespace greytest
