// Netpbm's formats through netpbm's library: every kind and maxval, written
// by the test or made once by netpbm's own tools, against the pixels they
// were made from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "Fallback.h"
#include "Pnm.h"
#include "Tools.h"

namespace fmta {
namespace {

// A sample of a file with this maxval, read to 8 bits: to nearest, halves up;
// a 16-bit one (maxval 65535) keeps its high byte.
std::uint8_t Scaled(unsigned v, unsigned maxval) {
  if (maxval == 65535) return static_cast<std::uint8_t>(v >> 8);
  return static_cast<std::uint8_t>(std::floor(static_cast<long double>(v) * 255 / maxval + 0.5L));
}

// A binary PNM with any maxval whose samples step through the whole range.
struct Raw {
  std::string file;
  Picture want;
};
// Builds the file and its expected 8-bit picture in one pass, so both hold the samples in the same
// order, with channels interleaved. One channel gives P5; any other count gives P6, whose pixels
// have three samples, so pass 1 or 3.
Raw Stepped(int w, int h, int channels, unsigned maxval) {
  std::ostringstream s;
  // The comment line after the magic makes the decoder skip a comment on its way to the width.
  s << (channels == 1 ? "P5" : "P6") << "\n# made by the test\n" << w << " " << h << "\n" << maxval << "\n";
  Raw r;
  r.want.width = w, r.want.height = h, r.want.channels = channels;
  for (int i = 0; i < w * h * channels; ++i) {
    // The modulus keeps the sample within the maxval the header promises. With maxval 7 the first
    // values are 0, 7, 6, 6: for i = 3 the sum is 23757 + 1, and 23758 % 8 is 6.
    const unsigned v = static_cast<unsigned>((static_cast<unsigned long long>(i) * 7919 + i / 3) % (maxval + 1));
    // Netpbm stores a sample in two bytes, the high one first, once maxval passes 255: 1000 goes
    // out as 3 and 232. At 255 or below one byte is written.
    if (maxval > 255) s.put(static_cast<char>(v >> 8));
    s.put(static_cast<char>(v & 255));
    r.want.px.push_back(Scaled(v, maxval));
  }
  r.file = s.str();
  return r;
}

// A bitmap (P4) the test writes bit by bit: 1 is black.
Raw Bitmap(int w, int h) {
  std::ostringstream s;
  s << "P4\n" << w << " " << h << "\n";
  Raw r;
  r.want.width = w, r.want.height = h, r.want.channels = 1;
  for (int y = 0; y < h; ++y) {
    unsigned char byte = 0;
    for (int x = 0; x < w; ++x) {
      // In row 0 the black pixels among the first eight are x = 0, 3, 5 and 7, and the leftmost
      // pixel takes the highest bit, so the first byte is 0x95.
      const bool black = ((x * 3 + y * 5) % 7) < 3 || x == y;
      byte = static_cast<unsigned char>(byte | (black ? 0x80 >> (x % 8) : 0));
      r.want.px.push_back(black ? 0 : 255);
      // Rows are padded to whole bytes: a width of 19 takes three, the last with three pixels in
      // its high bits and five zero bits. Without the test for w - 1 those pixels would run on
      // into the next row.
      if (x % 8 == 7 || x == w - 1) {
        s.put(static_cast<char>(byte));
        byte = 0;
      }
    }
  }
  r.file = s.str();
  return r;
}

struct Variant {
  const char* name;
  // The file to decode, and the picture it must give.
  std::function<Bytes(Picture& want)> make;
};

Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A file the test writes itself.
std::function<Bytes(Picture&)> Written(const std::function<Raw()>& raw) {
  return [raw](Picture& want) {
    const Raw r = raw();
    want = r.want;
    return Of(r.file);
  };
}

// A committed file netpbm's tools made (tests/fixtures/pnm/<file>), and the
// picture it was made from.
std::function<Bytes(Picture&)> Committed(const char* file, const std::function<Picture()>& source) {
  return [file, source](Picture& want) {
    want = source();
    return Fixture(std::string("pnm/") + file);
  };
}

Raw Pam(const Picture& p) { return {PamOf(p), p}; }

const Variant kVariants[] = {
    {"P6_255", Written([] { return Pam(greytest::Pattern(13, 7, 3)); })},
    // pnmtoplainpnm of the binary file.
    {"P3_plain", Committed("P3_plain.ppm", [] { return greytest::Pattern(13, 7, 3); })},
    {"P2_plain", Committed("P2_plain.pgm", [] { return greytest::Pattern(11, 9, 1); })},
    {"P4_bitmap", Written([] { return Bitmap(19, 5); })},
    {"P1_plain", Committed("P1_plain.pbm", [] { return Bitmap(19, 5).want; })},
    {"P5_maxval_1000", Written([] { return Stepped(17, 6, 1, 1000); })},
    {"P6_maxval_7", Written([] { return Stepped(9, 4, 3, 7); })},
    {"P6_maxval_65535", Written([] { return Stepped(9, 4, 3, 65535); })},
    {"P2_plain_maxval_300", Committed("P2_plain_maxval_300.pgm", [] { return Stepped(8, 5, 1, 300).want; })},
    {"P3_plain_maxval_65535", Committed("P3_plain_maxval_65535.ppm", [] { return Stepped(8, 5, 3, 65535).want; })},
    // pnmdepth 65535: v * 65535 / 255 is v * 257, back to 8 bits it is v again.
    {"P6_deepened_to_65535", Committed("P6_deepened_to_65535.ppm", [] { return greytest::Pattern(10, 6, 3); })},
    // pamtopam of the P5, P6 and P4 files.
    {"P7_grayscale", Committed("P7_grayscale.pam", [] { return greytest::Pattern(12, 5, 1); })},
    {"P7_rgb", Committed("P7_rgb.pam", [] { return greytest::Pattern(12, 5, 3); })},
    {"P7_blackandwhite", Committed("P7_blackandwhite.pam", [] { return Bitmap(10, 3).want; })},
    {"P7_grayscale_alpha", Written([] { return Pam(greytest::Pattern(12, 5, 2)); })},
    {"P7_rgb_alpha", Written([] { return Pam(greytest::Pattern(12, 5, 4)); })},
    // pamdepth 65535 of the 8-bit PAM.
    {"P7_rgb_alpha_16bit", Committed("P7_rgb_alpha_16bit.pam", [] { return greytest::Pattern(6, 5, 4); })},
};

// Failures name the variant, not its bytes.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class PnmVariants : public ::testing::TestWithParam<Variant> {};

TEST_P(PnmVariants, DecodesTheSourcePixelsAndTheHeaderAgrees) {
  Picture want;
  const Bytes file = GetParam().make(want);
  const Decoded got = DecodeWith(pnm::Decode, file);
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(Difference(got.picture, want), "");
  const Source source(file.data(), file.size());
  PictureHeader h;
  ASSERT_TRUE(pnm::Header(source, h));
  EXPECT_TRUE(h.known);
  EXPECT_EQ(h.width, got.picture.width);
  EXPECT_EQ(h.height, got.picture.height);
  EXPECT_EQ(h.channels, got.picture.channels);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PnmVariants, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

// Binary P5/P6 at maxval 255 stay with the fallback decoder; netpbm must
// give the very same pixels for them.
TEST(Pnm, BinaryAtMaxval255MatchesTheFallbackDecoder) {
  // The sizes include a single pixel and odd widths, where an assumption about row length or
  // alignment would show.
  const Picture pictures[] = {greytest::Pattern(1, 1, 3), greytest::Pattern(31, 17, 3), greytest::Pattern(8, 3, 1),
                              greytest::Pattern(64, 2, 1)};
  for (const Picture& p : pictures) {
    std::string text = PamOf(p);
    // Offset 3 lies just past the two-character magic and its line end, so both decoders have to
    // skip a comment before the size.
    text.insert(3, "# a comment\n");
    const Bytes file(text.begin(), text.end());
    const Decoded ours = DecodeWith(pnm::Decode, file);
    const Decoded theirs = DecodeWith(fallback::Decode, file);
    ASSERT_TRUE(ours.ok && theirs.ok) << p.width << "x" << p.height;
    EXPECT_EQ(Difference(ours.picture, theirs.picture), "") << p.width << "x" << p.height;
  }
}

TEST(Pnm, KindTellsTheRoutingWhatItNeeds) {
  struct Case {
    const char* text;
    char kind;
    unsigned maxval;
  };
  // Bitmaps carry no maxval in their header, so Kind is expected to report 1 for P1 and P4.
  const Case cases[] = {{"P1\n2 2\n0 1 1 0\n", '1', 1},
                        {"P4 8 1\n\xff", '4', 1},
                        {"P5 1 1 255\n\x01", '5', 255},
                        {"P6 1 1 65535\n\0\0\0\0\0\0", '6', 65535},
                        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 15\nTUPLTYPE GRAYSCALE\nENDHDR\n\x03", '7', 15}};
  for (const Case& c : cases) {
    char kind = 0;
    unsigned maxval = 0;
    // strlen stops at the first NUL, which in the P6 case is the first sample byte. The 6 puts
    // back its one pixel of three 16-bit samples.
    const std::string t(c.text, c.text + std::strlen(c.text) + (c.kind == '6' ? 6 : 0));
    EXPECT_TRUE(pnm::Kind(ByteView(reinterpret_cast<const unsigned char*>(t.data()), t.size()), kind, maxval))
        << c.text;
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(maxval, c.maxval);
    // Of these five cases only the P5 one at maxval 255 is expected to answer false; the P6 one is
    // at 65535 and so goes to netpbm.
    EXPECT_EQ(pnm::ForNetpbm(ByteView(reinterpret_cast<const unsigned char*>(t.data()), t.size())),
              !((c.kind == '5' || c.kind == '6') && c.maxval == 255))
        << c.text;
  }
}

// Headers that are nearly right: refused by our parser and by the decoder,
// without a crash.
TEST(Pnm, MalformedHeadersAreRefused) {
  const char* cases[] = {
      "P6\n3 2\n",                       // no maxval
      "P6 0 2 255\n",                    // no width
      "P5 2 0 255\n",                    // no height
      "P5 2 2 0\n\0\0\0\0",              // maxval 0
      "P5 2 2 65536\n\0\0\0\0\0\0\0\0",  // maxval past 16 bits
      "P6\n99999999999 1 255\n",         // a side past 31 bits
      "P2 2 2 255",                      // the header never ends
      "P8\n1 1 255\n\0",                 // not a kind netpbm has
      "P6x1 1 255\n\0\0\0",              // no space after the magic
      "P5 -1 2 255\n\0\0",
      "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",  // depth against type
      "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n",        // no ENDHDR
      "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nTUPLTYPE GRAYSCALE\nENDHDR\n\0\0\0\0",    // no MAXVAL
      "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nTUPLTYPE CMYK_ALPHA\nENDHDR\n\0\0\0\0\0",
      "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 3\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\0",  // bitmap, maxval 3
      "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nCOLOUR red\nENDHDR\n\0",          // unknown line
      "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE\nTUPLTYPE RGB_ALPHA\nENDHDR\n\0\0\0\0",  // empty type
      "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nTUPLTYPE _ALPHA\nENDHDR\n\0\0\0\0",  // "RGB _ALPHA"
      "P7\n\r#\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\0",  // '#' not first
      "P7\nWIDTH 1\nHEIGHT ## 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\0",  // text in a value
      "P7\nWIDTH 1\nHEIGHT\r 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\0",
      "P7 WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\0",
  };
  // Turning a literal into a std::string stops at its first NUL, so the zero samples written in
  // the table are lost here. The 16 NULs appended in the loop stand in for them, so that the small
  // pictures are refused for their header and not for a short raster.
  std::vector<std::string> all(std::begin(cases), std::end(cases));
  // A PAM line netpbm would read in two pieces; a NUL in a comment.
  all.push_back("P7\n#" + std::string(300, 'x') + "\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n");
  // The length is given because the text has a NUL inside: 71 counts the whole header, where a
  // plain conversion would end after "# a".
  all.push_back(std::string("P7\n# a\0b\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n", 71));
  for (const std::string& c : all) {
    std::string t(c);
    if (t.find("\\0") == std::string::npos) t.append(16, '\0');  // room a raster would need
    const Bytes file(t.begin(), t.end());
    const Source source(file.data(), file.size());
    PictureHeader h;
    EXPECT_FALSE(pnm::Header(source, h)) << c;
    EXPECT_FALSE(DecodeWith(pnm::Decode, file).ok) << c;
  }
}

// Cut short at every few bytes, said to be larger than the limit, or with
// garbage in the samples: refused, quickly.
TEST(Pnm, HostileFilesAreRefused) {
  std::vector<std::string> files;
  for (const Picture& p : {greytest::Pattern(20, 10, 3), greytest::Pattern(20, 10, 4)}) {
    const std::string whole = PamOf(p);
    // The cuts run from half a magic to a file that lacks just its last sample byte, which must be
    // refused too and not filled in.
    for (std::size_t cut : {std::size_t{1}, std::size_t{5}, whole.size() / 3, whole.size() - 1})
      files.push_back(whole.substr(0, cut));
  }
  const std::string plain = "P2\n4 3\n255\n1 2 3 4\n5 6 7 8\n9 10 11 12\n";
  // The header takes 11 of the 38 bytes, so these cuts fall in the samples: after the first
  // number, after the first row, and at 34 bytes, where eleven of the twelve numbers are left.
  for (std::size_t cut : {std::size_t{12}, plain.size() / 2, plain.size() - 4}) files.push_back(plain.substr(0, cut));
  files.push_back("P2\n2 2\n255\n1 x 3 4\n");          // not a number
  files.push_back("P2\n2 2\n15\n1 2 99 4\n");          // past maxval
  files.push_back("P1\n3 1\n0 2 1\n");                 // a bitmap's 2
  // These sizes are legal numbers in a well-formed header, so the refusal is asked of Decode alone
  // and Header is not checked. The last one would need 50000 * 50000 * 4 = 10,000,000,000 bytes,
  // more than 32 bits can count.
  files.push_back("P5 65535 65535 255\n\x01\x02\x03");  // over the limit, nearly empty
  files.push_back("P6 30000 30000 65535\n\x01\x02");
  files.push_back("P7\nWIDTH 50000\nHEIGHT 50000\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\nxx");
  for (const std::string& f : files) {
    const Bytes file(f.begin(), f.end());
    EXPECT_FALSE(DecodeWith(pnm::Decode, file).ok) << f.substr(0, 40);
  }
}

TEST(Pnm, MatchesOnlyItsSignature) {
  // "P5" alone is refused because nothing follows the digit: a separator is part of what is
  // matched. The lower-case "p5 " shows that case matters.
  const std::string yes[] = {"P1 ", "P4\n", "P7\n"}, no[] = {"P0 ", "P9\n", "p5 ", "P5", "GIF89a"};
  for (const std::string& s : yes) EXPECT_TRUE(pnm::Matches(ByteView(reinterpret_cast<const unsigned char*>(s.data()), s.size()))) << s;
  for (const std::string& s : no) EXPECT_FALSE(pnm::Matches(ByteView(reinterpret_cast<const unsigned char*>(s.data()), s.size()))) << s;
}

}  // namespace
}  // namespace fmta
