// Files whose pictures the helper's answer once got wrong or refused, made
// by byte edits of committed fixtures: the real greyscribe reads each as the
// reference decoders do (the same picture as the unedited file), or refuses
// it at once with the reason its header gives.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "XSession.h"

namespace greytest {
namespace {

std::string Fixture(const std::string& name) { return ReadFile(std::string(ROUTE_FILES_DIR) + "/" + name); }
std::string OwnFixture(const std::string& name) { return ReadFile(std::string(ANSWER_FILES_DIR) + "/" + name); }

std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

struct Outcome {
  std::string file;
  int status = -999;
  std::string out, err;
  double seconds = 0;
  std::uint64_t peakBytes = 0;  // private memory of greyscribe and its helpers together, at its peak
};

// RssAnon + RssShmem of one process, in bytes; 0 once it is gone.
std::uint64_t PrivateBytes(pid_t pid) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::uint64_t total = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("RssAnon:", 0) != 0 && line.rfind("RssShmem:", 0) != 0) continue;
    std::istringstream v(line.substr(line.find(':') + 1));
    std::uint64_t kib = 0;
    v >> kib;
    total += kib * 1024;
  }
  return total;
}

// The process and all its descendants, over all their threads.
std::vector<pid_t> Tree(pid_t root) {
  std::vector<pid_t> all{root};
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string tasks = "/proc/" + std::to_string(all[i]) + "/task";
    std::istringstream ids(ReadFile(tasks + "/" + std::to_string(all[i]) + "/children"));
    for (pid_t k; ids >> k;) all.push_back(k);
  }
  return all;
}

Outcome Greyscribe(const std::string& name, const std::string& bytes) {
  const std::string file = TempDir() + "/" + name;
  EXPECT_TRUE(WriteFile(file, bytes));
  RunOptions o;
  o.withDisplay = false;
  o.stdoutPath = file + ".out";
  o.stderrPath = file + ".err";
  const auto start = std::chrono::steady_clock::now();
  Process p({ProgramPath("greyscribe"), "-n", file}, o);
  Outcome r;
  r.file = file;
  // Sampled every millisecond or so until it ends, as bench/measure does.
  while (p.Running()) {
    std::uint64_t now = 0;
    for (pid_t pid : Tree(p.Pid())) now += PrivateBytes(pid);
    r.peakBytes = std::max(r.peakBytes, now);
    ::usleep(1000);  // the sampling period, not a wait for a condition
  }
  EXPECT_TRUE(p.WaitExit(r.status)) << name;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.out = ReadFile(o.stdoutPath);
  r.err = ReadFile(o.stderrPath);
  return r;
}

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The cost bound: a refusal within 256 MiB, a picture within twice its own
// bytes and 256 MiB (sanitized builds count their shadow memory too).
void ExpectCostWithin(const Outcome& r, std::uint64_t pictureBytes, const std::string& what) {
#ifndef GREY_SANITIZED
  EXPECT_LE(r.peakBytes, 2 * pictureBytes + 256 * kMiB) << what << ": " << r.peakBytes / kMiB << " MiB";
#else
  (void)r;
  (void)pictureBytes;
  (void)what;
#endif
}

// The PNG with `chunk` put right after its IHDR.
std::string WithChunkAfterIhdr(const std::string& png, const std::string& chunk) {
  constexpr std::size_t kAfterIhdr = 8 + 12 + 13;
  return png.substr(0, kAfterIhdr) + chunk + png.substr(kAfterIhdr);
}

// The binary P6 at maxval 255 as a plain P3, a comment of `comment` bytes
// first in its header.
std::string PlainWithComment(const std::string& p6, std::size_t comment) {
  std::istringstream in(p6);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  std::string out = "P3\n#" + std::string(comment, 'x') + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int i = 0; i < w * h * 3; ++i) out += std::to_string(static_cast<unsigned char>(in.get())) + (i % 24 == 23 ? "\n" : " ");
  return out;
}

std::string Le16(unsigned v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
std::uint32_t ReadLe(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
  return v;
}

// The GIF with a comment extension of `bytes` bytes right after its screen
// descriptor and global colour table.
std::string GifWithComment(const std::string& gif, std::size_t bytes) {
  const unsigned flags = static_cast<unsigned char>(gif.at(10));
  const std::size_t start = 13 + ((flags & 0x80) != 0 ? 3u << ((flags & 7) + 1) : 0u);
  std::string comment = "\x21\xFE";
  for (std::size_t left = bytes; left > 0;) {
    const std::size_t n = std::min<std::size_t>(left, 255);
    comment += static_cast<char>(n) + std::string(n, 'c');
    left -= n;
  }
  comment += '\0';
  return gif.substr(0, start) + comment + gif.substr(start);
}

// The JPEG with `count` APP15 segments of the most a segment holds right
// after its start marker.
std::string JpegWithApp15(const std::string& jpeg, int count) {
  std::string segments;
  for (int i = 0; i < count; ++i) segments += "\xFF\xEF\xFF\xFF" + std::string(65533, 'a');
  return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

// A still WebP in the extended layout: a VP8X chunk with the ICC flag, an
// ICCP chunk of `bytes` bytes, then the file's own image chunk.
std::string WebpWithIcc(const std::string& webp, std::size_t bytes, std::uint32_t width, std::uint32_t height) {
  auto side = [](std::uint32_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16)}; };
  const std::string vp8x = "VP8X" + Le32(10) + std::string("\x20\0\0\0", 4) + side(width - 1) + side(height - 1);
  const std::string iccp = "ICCP" + Le32(static_cast<std::uint32_t>(bytes)) + std::string(bytes + (bytes & 1), 'i');
  const std::string body = "WEBP" + vp8x + iccp + webp.substr(12);
  return "RIFF" + Le32(static_cast<std::uint32_t>(body.size())) + body;
}

// The boxed JPEG XL with an 'xml ' box of `bytes` bytes before its codestream box.
std::string JxlWithXml(const std::string& jxl, std::size_t bytes) {
  const std::size_t codestream = jxl.find("jxlc");
  return jxl.substr(0, codestream - 4) + Be32(static_cast<std::uint32_t>(bytes + 8)) + "xml " +
         std::string(bytes, 'x') + jxl.substr(codestream - 4);
}

// The little-endian TIFF of one strip with an ImageDescription of `bytes`
// bytes placed before the rest of the file (so before its strip), and its
// directory, rewritten with that entry, after all of it.
std::string TiffWithDescription(const std::string& tiff, std::size_t bytes) {
  const std::size_t shift = bytes + 1 + ((bytes + 1) & 1);
  const std::uint32_t ifd = ReadLe(tiff, 4, 4);
  const unsigned count = ReadLe(tiff, ifd, 2);
  static const unsigned kTypeBytes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  std::string entries;
  bool described = false;
  auto description = [&] {
    entries += Le16(270) + Le16(2) + Le32(static_cast<std::uint32_t>(bytes + 1)) + Le32(8);
    described = true;
  };
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t at = ifd + 2 + 12 * std::size_t{i};
    const unsigned tag = ReadLe(tiff, at, 2), type = ReadLe(tiff, at + 2, 2);
    const std::uint32_t n = ReadLe(tiff, at + 4, 4);
    std::uint32_t value = ReadLe(tiff, at + 8, 4);
    if (tag > 270 && !described) description();
    const bool outOfLine = type < 13 && std::uint64_t{kTypeBytes[type]} * n > 4;
    // An offset to data, or the one strip's offset: both move with the data.
    if (outOfLine || ((tag == 273 || tag == 324) && n == 1)) value += static_cast<std::uint32_t>(shift);
    entries += tiff.substr(at, 8) + Le32(value);
  }
  if (!described) description();
  const std::string data = std::string(bytes, 'd') + std::string(shift - bytes, '\0') + tiff.substr(8);
  const std::uint32_t newIfd = static_cast<std::uint32_t>(8 + data.size() + (data.size() & 1));
  return tiff.substr(0, 4) + Le32(newIfd) + data + std::string(data.size() & 1, '\0') + Le16(count + 1) + entries +
         Le32(0);
}

// Edited files that hold the same picture as their fixture: the same text image.
TEST(AnswerE2e, EditedFilesGiveTheFixturesPicture) {
  const std::string jpeg = Fixture("jpeg-grey.jpg"), png = Fixture("png-trns-rgb.png");
  const std::string ppm = OwnFixture("tiles-64x48.ppm");
  ASSERT_EQ(ppm.substr(0, 3), "P6\n");
  const std::string gif = FixtureBytes("gif/imagemagick_transparent.gif"), tiff = FixtureBytes("tiff/rgb_none.tif");
  const std::string webp = FixtureBytes("webp/lossless_rgb.webp"), jxl = FixtureBytes("jxl/jxl_container.jxl");
  ASSERT_EQ(tiff.substr(0, 4), std::string("II*\0", 4));
  ASSERT_EQ(webp.substr(12, 4), "VP8L");
  // The lossless header: 14 bits of width - 1, then 14 of height - 1.
  const std::uint32_t webpBits = ReadLe(webp, 21, 4);
  const std::uint32_t webpWidth = (webpBits & 0x3FFF) + 1, webpHeight = ((webpBits >> 14) & 0x3FFF) + 1;
  ASSERT_NE(jxl.find("jxlc"), std::string::npos);
  const std::size_t dqt = jpeg.find("\xFF\xDB");
  ASSERT_NE(dqt, std::string::npos);
  const struct {
    const char* what;
    std::string fixture, edited;
  } cases[] = {
      // The stray byte is passed over by every decoder; the routing must
      // still see a grey JPEG, or SOIL's spoilt last blocks come out.
      {"grey JPEG, a stray byte before its DQT", jpeg, jpeg.substr(0, dqt) + "\x5A" + jpeg.substr(dqt)},
      // Metadata larger than what a cut file once kept, before the pixels.
      {"PNG, 1.2 MB of tEXt before its data", png,
       WithChunkAfterIhdr(png, PngChunk("tEXt", "Comment" + std::string(1, '\0') + std::string(1200000, 'x')))},
      // A header comment past the first 64 KiB of the file.
      {"PPM, a 70 KB comment in its header", ppm, ppm.substr(0, 3) + "#" + std::string(70000, 'x') + "\n" + ppm.substr(3)},
      // The same as plain text, which netpbm reads (at maxval 255, then, the
      // same pixels as the binary file).
      {"plain PPM, a 70 KB comment in its header", ppm, PlainWithComment(ppm, 70000)},
      {"GIF, a 1.2 MB comment before its image", gif, GifWithComment(gif, 1200000)},
      {"TIFF, a 1.2 MB description before its strip", tiff, TiffWithDescription(tiff, 1200000)},
      {"TIFF, its directory after 3 MB of tag data", tiff, TiffWithDescription(tiff, 3000000)},
      {"WebP, a 1.2 MB ICC profile before its image", webp, WebpWithIcc(webp, 1200000, webpWidth, webpHeight)},
      {"JPEG XL, a 1.2 MB xml box before its codestream", jxl, JxlWithXml(jxl, 1200000)},
      {"JPEG, 17 APP15 segments (1.1 MB) before its tables", jpeg, JpegWithApp15(jpeg, 17)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome want = Greyscribe("fixture", c.fixture);
    ASSERT_EQ(want.status, 0) << c.what << ": " << want.err;
    const Outcome got = Greyscribe("edited", c.edited);
    EXPECT_EQ(got.status, 0) << c.what << ": " << got.err;
    EXPECT_EQ(got.out, want.out) << c.what;
    ExpectCostWithin(got, 64 * 48 * 4, c.what);
  }
}

// A plain P3 at maxval 65535 spends up to 6 characters a sample: far more
// file than picture, all of it the decoder's.
TEST(AnswerE2e, APlainPixmapAtMaxval65535IsReadWhole) {
  const int w = 640, h = 480;
  std::string p3 = "P3\n# written as a converter writes it\n640 480\n65535\n";
  std::string line;
  for (int x = 0; x < w; ++x) line += "65535 65535 65535 ";
  line += '\n';
  for (int y = 0; y < h; ++y) p3 += line;
  ASSERT_GT(p3.size(), 5000000u);
  const Outcome r = Greyscribe("plain.ppm", p3);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  int width = 0, height = 0;
  in >> width >> height;
  EXPECT_EQ(width, w);
  EXPECT_EQ(height, h);
  std::size_t count = 0, white = 0;
  for (int v; in >> v; ++count) white += v == 255;
  EXPECT_EQ(count, std::size_t{w} * h);
  EXPECT_EQ(white, count);
  ExpectCostWithin(r, std::uint64_t{w} * h * 3, "plain P3");
}

// Grey with a tRNS colour widens to grey and alpha, 4 bytes a pixel: a
// 26000 x 26000 picture is 2.7 GB, refused from its header alone, at once.
TEST(AnswerE2e, AGreyPngWithTransparencyIsSizedWithItsAlpha) {
  const std::string png = PngFile(26000, 26000, 8, 0, std::string(1, '\0'), {{"tRNS", std::string("\0\1", 2)}});
  const Outcome r = Greyscribe("grey-trns.png", png);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the header claims 26000 x 26000 pixels, larger than the 2147483647 bytes"), std::string::npos)
      << r.err;
  EXPECT_LT(r.seconds, 5.0);
  ExpectCostWithin(r, 0, "grey+tRNS");
}

// A JPEG 2000 whose size line claims far more tiles than its codestream
// codes: the decoder would build the whole picture for the four it holds.
// Refused from the answer, before any decoder allocates; the file itself
// reads as the picture it was made from.
TEST(AnswerE2e, AJpeg2000ClaimingMoreTilesThanItCodesIsRefusedAtOnce) {
  const std::string jp2 = OwnFixture("tiles-64x48.jp2");
  const Outcome whole = Greyscribe("tiles.jp2", jp2), source = Greyscribe("tiles.ppm", OwnFixture("tiles-64x48.ppm"));
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out, source.out);
  const std::size_t siz = jp2.find("\xFF\x4F\xFF\x51");
  ASSERT_NE(siz, std::string::npos);
  const std::size_t sot = jp2.find("\xFF\x90", siz);
  ASSERT_NE(sot, std::string::npos);
  const struct {
    const char* what;
    std::uint32_t side;
    std::uint32_t tile;  // 0: the file's own
    bool cut;            // the codestream ends before its first tile-part
  } cases[] = {
      {"62500 tiles of 32 x 32, four coded", 8000, 0, false},
      {"more tiles than a codestream can name", 23170, 0, false},
      {"one tile of 23170 x 23170 with no tile-part", 23170, 23170, true},
  };
  for (const auto& c : cases) {
    std::string claim = c.cut ? jp2.substr(0, sot) + "\xFF\xD9" : jp2;
    claim.replace(siz + 8, 8, Be32(c.side) + Be32(c.side));
    if (c.tile != 0) claim.replace(siz + 24, 8, Be32(c.tile) + Be32(c.tile));
    if (c.cut) claim.replace(claim.find("jp2c") - 4, 4, Be32(0));  // the box runs to the end
    const Outcome r = Greyscribe("claim.jp2", claim);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find("the file is shorter than its header says"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_LT(r.seconds, 5.0) << c.what;
    ExpectCostWithin(r, 0, c.what);
  }
}

// A large JPEG 2000 is decoded a band at a time: greyscribe and its helper
// together stay within twice the picture and 256 MiB (decoded in one call,
// the library's samples and its tile's made nearly five times the
// picture). An 8000 x 6000 RGB picture of flat blocks, 144 MB from a 77 KB
// file.
TEST(AnswerE2e, ALargeJpeg2000IsDecodedInBandsWithinItsCost) {
  const Outcome r = Greyscribe("large.jp2", FixtureBytes("jp2/large_flat.jp2"));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.substr(0, 10), "8000 6000\n");
  ExpectCostWithin(r, std::uint64_t{8000} * 6000 * 3, "8000 x 6000 JPEG 2000");
}

// An animated WebP whose canvas its frames leave all but empty: the decoder
// would allocate the whole canvas for two frames of 18 x 12. Refused from
// the answer, before any decoder allocates.
TEST(AnswerE2e, AnAnimationCanvasItsFramesLeaveEmptyIsRefusedAtOnce) {
  const std::string webp = FixtureBytes("webp/animation_lossless_first_frame.webp");
  ASSERT_EQ(webp.substr(12, 4), "VP8X");
  const Outcome whole = Greyscribe("animation.webp", webp);
  ASSERT_EQ(whole.status, 0) << whole.err;
  for (const std::uint32_t side : {20000u, 23170u}) {
    auto side24 = [](std::uint32_t v) {
      return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16)};
    };
    std::string wide = webp;
    wide.replace(24, 6, side24(side - 1) + side24(side - 1));
    const Outcome r = Greyscribe("canvas.webp", wide);
    EXPECT_EQ(r.status, 1) << side;
    EXPECT_NE(r.err.find("the file is shorter than its header says"), std::string::npos) << side << ": " << r.err;
    EXPECT_LT(r.seconds, 5.0) << side;
    ExpectCostWithin(r, 0, "empty canvas");
  }
}

// An AVIF grid whose four 64 x 64 tiles cover 0.003 % of the 23170 x 23170
// picture its descriptor and 'ispe' claim: the library would make the whole
// picture (1.6 GB) and paste four tiles into it. Refused from the answer,
// before any decoder allocates.
TEST(AnswerE2e, AGridItsTilesLeaveEmptyIsRefusedAtOnce) {
  const std::string avif = FixtureBytes("heif/avif_grid.avif");
  const std::size_t grid = avif.find(std::string("\0\0\1\1\0\x80\0\x80", 8));
  ASSERT_NE(grid, std::string::npos);
  const Outcome whole = Greyscribe("grid.avif", avif);
  ASSERT_EQ(whole.status, 0) << whole.err;
  std::string wide = avif;
  wide.replace(grid + 4, 4, std::string("\x5A\x82\x5A\x82", 4));  // 23170 a side
  for (std::size_t at = wide.find("ispe"); at != std::string::npos; at = wide.find("ispe", at + 4))
    if (wide.substr(at + 8, 8) == Be32(128) + Be32(128)) wide.replace(at + 8, 8, Be32(23170) + Be32(23170));
  const Outcome r = Greyscribe("grid-wide.avif", wide);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the file is shorter than its header says"), std::string::npos) << r.err;
  EXPECT_LT(r.seconds, 5.0);
  ExpectCostWithin(r, 0, "empty grid");
}

// A JPEG whose frame gives two components one ID: which scan data is whose
// cannot be told, and SOIL left one of them unmade, a picture of whatever
// its memory held, another on each run. Refused as damaged, every time.
TEST(AnswerE2e, AJpegGivingTwoComponentsOneIdIsRefused) {
  std::string jpeg = FixtureBytes("ownjpeg/sample-2x2.jpg");
  const std::size_t sof = jpeg.find("\xFF\xC0"), sos = jpeg.find("\xFF\xDA");
  ASSERT_NE(sof, std::string::npos);
  ASSERT_NE(sos, std::string::npos);
  ASSERT_EQ(jpeg[sof + 9], 3);
  jpeg[sof + 10 + 6] = jpeg[sof + 10 + 3];  // the third component's ID is the second's
  jpeg[sos + 5 + 4] = jpeg[sos + 5 + 2];
  for (int run = 0; run < 2; ++run) {
    const Outcome r = Greyscribe("same-ids.jpg", jpeg);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
  }
}

// A BMP of a palette whose pixel data would start inside its headers: SOIL
// found no palette there and read its colours from memory it never filled,
// another picture on each run. Refused as damaged; the same file with its
// data where its palette ends reads.
TEST(AnswerE2e, ABmpWhosePaletteWouldLieInItsHeadersIsRefused) {
  auto bmp = [](std::uint32_t offset) {
    std::string f = "BM" + Le32(14 + 40 + 8 + 8) + Le32(0) + Le32(offset);
    f += Le32(40) + Le32(2) + Le32(2) + std::string("\x01\x00\x08\x00", 4) + Le32(0) + Le32(8) + Le32(2835) + Le32(2835) +
         Le32(2) + Le32(0);
    f += std::string("\x10\x20\x30\x00\xF0\xE0\xD0\x00", 8);  // the palette: two colours
    f += std::string("\x00\x01\x00\x00\x01\x00\x00\x00", 8);  // two rows of two indices, padded to 4
    return f;
  };
  const Outcome good = Greyscribe("palette.bmp", bmp(14 + 40 + 8));
  ASSERT_EQ(good.status, 0) << good.err;
  for (int run = 0; run < 2; ++run) {
    const Outcome r = Greyscribe("palette-inside.bmp", bmp(4));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
  }
}

// A DDS texture is sized by SOIL's own reading of its header, so a header
// that claims more than its data hold is refused from the answer (the
// decoder would make the rest up from nothing); the file itself reads as
// before. Made from the committed 6 x 4 texture by rewriting its sides.
TEST(AnswerE2e, ADdsClaimingMoreThanItsDataHoldIsRefusedAtOnce) {
  const std::string dds = ReadFile(std::string(CLI_FILES_DIR) + "/texture.dds");
  ASSERT_EQ(dds.substr(0, 4), "DDS ");
  const Outcome whole = Greyscribe("texture.dds", dds);
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out.substr(0, 4), "6 4\n");
  auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const struct {
    const char* what;
    std::uint32_t width, height;
    std::size_t cut;  // bytes kept of the file
  } cases[] = {
      {"20000 x 20000 from 72 bytes of pixels", 20000, 20000, dds.size()},
      {"6 x 4 with two rows of its pixels missing", 6, 4, dds.size() - 2 * 18},
  };
  for (const auto& c : cases) {
    std::string claim = dds.substr(0, c.cut);
    claim.replace(12, 8, le32(c.height) + le32(c.width));
    const Outcome r = Greyscribe("claim.dds", claim);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find("the file is shorter than its header says"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_LT(r.seconds, 5.0) << c.what;
    ExpectCostWithin(r, 0, c.what);
  }
}

// A PNG whose image data could not inflate to its rows even at deflate's
// most (1032 bytes a byte) is refused from its answer, before a decoder
// allocates the 1.2 GB it claims; with data enough for its claim it goes on
// to the decoders.
TEST(AnswerE2e, APngClaimingMoreRowsThanItsDataCanHoldIsRefusedAtOnce) {
  const std::string head = PngHead(20000, 20000, 8, 2);
  const std::string little = head + PngChunk("IDAT", std::string(1000, '\0')) + PngChunk("IEND", "");
  const Outcome r = Greyscribe("little.png", little);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the file is shorter than its header says"), std::string::npos) << r.err;
  EXPECT_LT(r.seconds, 5.0);
  ExpectCostWithin(r, 0, "little data");
  // 1.2 GB of rows need at least 1163 KB of data: with that much (spoilt
  // data here) it is the decoders' to refuse.
  const std::string enough = head + PngChunk("IDAT", std::string(1170000, '\0')) + PngChunk("IEND", "");
  const Outcome d = Greyscribe("enough.png", enough);
  EXPECT_EQ(d.status, 1);
  EXPECT_NE(d.err.find("damaged"), std::string::npos) << d.err;
  ExpectCostWithin(d, 0, "enough data");
}

// Valid files of a kind no decoder here reads are said to be that, not
// damaged: the fixtures with the one field that makes them so edited.
TEST(AnswerE2e, KindsNoDecoderReadsAreSaidAsWhatTheyAre) {
  const std::string jpeg = Fixture("jpeg-grey.jpg"), bmp = Fixture("bmp-565.bmp");
  const std::size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  ASSERT_GT(bmp.size(), 34u);
  std::string lossless = jpeg, twelveBit = jpeg, rle = bmp;
  lossless[sof + 1] = '\xC3';
  twelveBit[sof + 4] = 12;
  rle.replace(30, 4, std::string("\x01\0\0\0", 4));  // BI_RLE8
  const struct {
    const char* what;
    std::string bytes;
    std::string says;
  } cases[] = {
      {"lossless JPEG", lossless, "a lossless or hierarchical JPEG, which no decoder here reads"},
      {"12-bit JPEG", twelveBit, "a JPEG with 12-bit samples, which no decoder here reads"},
      {"run-length BMP", rle, "an RLE-compressed BMP (8 bits a pixel), which no decoder here reads"},
  };
  for (const auto& c : cases) {
    const Outcome r = Greyscribe("kind", c.bytes);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "Error loading image " + r.file + ".\nImagem nao encontrada!\n") << c.what;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.find("damaged"), std::string::npos) << c.what << ": " << r.err;
  }
}

}  // namespace
}  // namespace greytest
