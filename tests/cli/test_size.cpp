// greyscribe --size: the size line of the text image, from the decoder
// helper's answer on the header and without a decode; a file that cannot be
// loaded fails exactly as a load of it does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "Fixtures.h"
#include "Ran.h"
#include "XSession.h"

namespace greytest {
namespace {

std::string Source(const std::string& relative) { return std::string(GREY_SOURCE_DIR) + "/" + relative; }
std::string Greyscribe() { return ProgramPath("greyscribe"); }

Ran RunSize(const std::vector<std::string>& argv, const std::string& stdinPath = "") {
  RunOptions o;
  o.stdinPath = stdinPath;
  return RunTo(argv, std::move(o));
}

std::string FirstLine(const std::string& text) {
  const std::size_t end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end + 1);
}

// One file of every format the suite holds, and the layouts whose size is
// not the stored one (orientations that swap the sides, a clean aperture, a
// grid, the first frame of an animation).
const char* const kFiles[] = {
    "tests/fixtures/heif/avif_rgb.ref.png",
    "tests/routing/files/png-trns-rgb.png",
    "tests/routing/files/jpeg-grey.jpg",
    "tests/fidelity/files/jpeg-arithmetic-progressive.jpg",
    "tests/routing/files/bmp-565.bmp",
    "tests/routing/files/tga-map16.tga",
    "tests/routing/files/psd-rgb-rle.psd",
    "tests/fixtures/gif/imagemagick_transparent.gif",
    "tests/fixtures/pnm/P1_plain.pbm",
    "tests/fixtures/pnm/P2_plain.pgm",
    "tests/fixtures/pnm/P3_plain_maxval_65535.ppm",
    "tests/fixtures/pnm/P6_deepened_to_65535.ppm",
    "tests/fixtures/pnm/P7_blackandwhite.pam",
    "tests/fixtures/e2e/9x6/rgb.tiff",
    "tests/fidelity/files/tiff-orientation-6.tif",
    "tests/fidelity/files/tiff-rgb-16-separate-tiles.tif",
    "tests/fixtures/webp/lossy_rgb.webp",
    "tests/fixtures/webp/lossless_rgba_exact.webp",
    "tests/fixtures/webp/animation_lossy_first_frame.webp",
    "tests/fixtures/heif/heic_rgb.heic",
    "tests/fixtures/heif/avif_irot1.avif",
    "tests/fixtures/heif/avif_clap.avif",
    "tests/fixtures/heif/avif_grid.avif",
    "tests/fixtures/jxl/jxl_rgb.jxl",
    "tests/fixtures/jxl/jxl_container.jxl",
    "tests/fixtures/jxl/jxl_orientation_6.jxl",
    "tests/fixtures/jp2/jp2_rgb.jp2",
    "tests/fixtures/jp2/j2k_rgb.j2k",
    "tests/fixtures/jp2/j2c_grey_tiled.j2c",
    // Its header step says no size: the size is the decoded picture's.
    "tests/cli/files/texture.dds",
};

class SizeOf : public ::testing::TestWithParam<const char*> {};

TEST_P(SizeOf, IsTheTextImagesFirstLineByNameAndFromStandardInput) {
  const std::string file = Source(GetParam());
  const Ran whole = RunSize({Greyscribe(), "-n", file});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string line = FirstLine(whole.out);
  ASSERT_NE(line.find(' '), std::string::npos) << line;
  for (const bool fromStdin : {false, true}) {
    const Ran r = fromStdin ? RunSize({Greyscribe(), "--size", "-"}, file) : RunSize({Greyscribe(), "--size", file});
    EXPECT_EQ(r.status, 0) << (fromStdin ? "-" : "by name");
    EXPECT_EQ(r.out, line) << (fromStdin ? "-" : "by name");
    EXPECT_EQ(r.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SizeOf, ::testing::ValuesIn(kFiles), [](const auto& p) {
  std::string name = p.param;
  name = name.substr(name.find_last_of('/') + 1);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

TEST(SizeOf, ARadianceFileIsItsTextImagesFirstLine) {
  const std::string dir = TempDir();
  const std::vector<float> rgb(7 * 3 * 3, 0.5f);
  ASSERT_TRUE(WriteHdr(dir + "/p.hdr", 7, 3, rgb.data()));
  const Ran whole = RunSize({Greyscribe(), "-n", dir + "/p.hdr"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const Ran r = RunSize({Greyscribe(), "--size", dir + "/p.hdr"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, FirstLine(whole.out));
  EXPECT_EQ(r.out, "7 3\n");
}

struct PngLayout {
  int bitDepth, colourType;
};

class SizeOfPng : public ::testing::TestWithParam<PngLayout> {};

TEST_P(SizeOfPng, IsTheTextImagesFirstLineForEveryLayout) {
  const PngLayout& c = GetParam();
  const int channels = c.colourType == 2 ? 3 : c.colourType == 4 ? 2 : c.colourType == 6 ? 4 : 1;
  const int w = 7, h = 3;
  const int rowBytes = (w * channels * c.bitDepth + 7) / 8;
  std::string rows;
  for (int y = 0; y < h; ++y) {
    rows += '\0';
    // Palette indices stay 0 or 1, within the two entries given.
    for (int i = 0; i < rowBytes; ++i) rows += static_cast<char>(c.colourType == 3 ? (i + y) & 1 : 37 * i + 11 * y);
  }
  std::vector<std::pair<std::string, std::string>> before;
  if (c.colourType == 3) before.push_back({"PLTE", std::string("\x10\x20\x30\xF0\xE0\xD0", 6)});
  const std::string dir = TempDir();
  const std::string file = dir + "/p.png";
  ASSERT_TRUE(WriteFile(file, PngFile(w, h, c.bitDepth, c.colourType, rows, before)));
  const Ran whole = RunSize({Greyscribe(), "-n", file});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const Ran r = RunSize({Greyscribe(), "--size", file});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, FirstLine(whole.out));
  EXPECT_EQ(r.out, "7 3\n");
}

INSTANTIATE_TEST_SUITE_P(Layouts, SizeOfPng,
                         ::testing::Values(PngLayout{1, 0}, PngLayout{8, 0}, PngLayout{16, 0}, PngLayout{8, 2},
                                           PngLayout{16, 2}, PngLayout{8, 3}, PngLayout{8, 4}, PngLayout{16, 4},
                                           PngLayout{8, 6}, PngLayout{16, 6}),
                         [](const auto& p) {
                           return "Depth" + std::to_string(p.param.bitDepth) + "Type" +
                                  std::to_string(p.param.colourType);
                         });

// A copy of greyscribe that finds `helper` where its decoder helper belongs.
std::string GreyscribeWith(const std::string& helper) {
  const std::string root = TempDir();
  for (const char* d : {"/bin", "/libexec", "/libexec/greytools"})
    EXPECT_EQ(::mkdir((root + d).c_str(), 0755), 0);
  EXPECT_TRUE(WriteFile(root + "/bin/greyscribe", ReadFile(Greyscribe())));
  EXPECT_TRUE(WriteFile(root + "/libexec/greytools/greydecode", ReadFile(helper)));
  EXPECT_EQ(::chmod((root + "/bin/greyscribe").c_str(), 0755), 0);
  EXPECT_EQ(::chmod((root + "/libexec/greytools/greydecode").c_str(), 0755), 0);
  return root + "/bin/greyscribe";
}

TEST(SizeWithoutDecode, TheHelperIsNeverAskedToDecode) {
  // The stand-in helper answers 8 x 6 for any file and, if asked to
  // decode, leaves a mark and refuses.
  const std::string dir = TempDir();
  const std::string mark = dir + "/decoded";
  const std::string file = dir + "/f";
  ASSERT_TRUE(WriteFile(file, "decode-marks " + mark + "\n"));
  const std::string program = GreyscribeWith(FAKE_HELPER_PATH);
  const Ran r = RunSize({program, "--size", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "8 6\n");
  // greyscribe has ended and waited for its helper: no mark now is none ever.
  EXPECT_NE(::access(mark.c_str(), F_OK), 0) << "the helper was asked to decode";
  // The mark is there when the decode is asked for.
  const Ran load = RunSize({program, "-n", file});
  EXPECT_EQ(load.status, 1);
  EXPECT_EQ(::access(mark.c_str(), F_OK), 0) << "the stand-in left no mark of its decode";
}

struct UndecodedCase {
  const char* name;
  const char* file;
  const char* size;
  const char* reason;  // of the load, after "greyscribe: 'FILE': "
};

class SizeWithoutDecode : public ::testing::TestWithParam<UndecodedCase> {};

// Files whose header is sound and whose decode fails or is long: the size
// comes from the header all the same.
TEST_P(SizeWithoutDecode, ComesFromASoundHeader) {
  const UndecodedCase& c = GetParam();
  const std::string file = Source(c.file);
  const Ran r = RunSize({Greyscribe(), "--size", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, c.size);
  EXPECT_EQ(r.err, "");
  if (c.reason == nullptr) return;
  const Ran load = RunSize({Greyscribe(), "-n", file});
  EXPECT_EQ(load.status, 1);
  EXPECT_EQ(load.err.rfind("greyscribe: '" + file + "': " + c.reason, 0), 0u) << load.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizeWithoutDecode,
    ::testing::Values(UndecodedCase{"RowsNoDecoderReads", "tests/cli/files/damaged-rows.png", "64 48\n", "damaged"},
                      // 144 MB of rows to inflate: a decode of a good part of a second.
                      UndecodedCase{"RowsLongToDecode", "tests/cli/files/slow-decode.png", "12000 12000\n", nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

struct RefusedCase {
  const char* name;
  std::string (*make)(const std::string& dir);  // the name to pass
  bool fromStdin;
};

class SizeRefused : public ::testing::TestWithParam<RefusedCase> {};

// Whatever a load refuses before its decode, --size refuses alike: the two
// lines on standard output, the same reason on standard error, status 1.
TEST_P(SizeRefused, AsTheLoadIs) {
  const RefusedCase& c = GetParam();
  const std::string dir = TempDir();
  const std::string name = c.make(dir);
  const std::string operand = c.fromStdin ? "-" : name;
  const std::string in = c.fromStdin ? name : "";
  const Ran load = RunSize({Greyscribe(), "-n", operand}, in);
  const Ran r = RunSize({Greyscribe(), "--size", operand}, in);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error loading image " + operand + ".\nImagem nao encontrada!\n");
  EXPECT_EQ(r.err.rfind("greyscribe: '" + operand + "': ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(r.status, load.status);
  EXPECT_EQ(r.out, load.out);
  EXPECT_EQ(r.err, load.err);
}

std::string Write(const std::string& path, const std::string& bytes) {
  EXPECT_TRUE(WriteFile(path, bytes));
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizeRefused,
    ::testing::Values(
        RefusedCase{"Missing", [](const std::string& d) { return d + "/missing.png"; }, false},
        RefusedCase{"Directory", [](const std::string& d) { return d; }, false},
        RefusedCase{"Empty", [](const std::string& d) { return Write(d + "/empty.png", ""); }, false},
        RefusedCase{"NotAPicture", [](const std::string& d) { return Write(d + "/a.png", "just some text\n"); }, false},
        RefusedCase{"NotAPictureOnStandardInput",
                    [](const std::string& d) { return Write(d + "/a.png", "just some text\n"); }, true},
        RefusedCase{"HeaderTooLarge",
                    [](const std::string& d) {
                      return Write(d + "/big.png", PngFile(100000, 100000, 8, 2, std::string(4, '\0')));
                    },
                    false},
        RefusedCase{"HeaderTooLargeOnStandardInput",
                    [](const std::string& d) {
                      return Write(d + "/big.png", PngFile(100000, 100000, 8, 2, std::string(4, '\0')));
                    },
                    true},
        RefusedCase{"ShorterThanItsHeader",
                    [](const std::string& d) { return Write(d + "/cut.pgm", "P5\n100 100\n255\n" + std::string(10, 'x')); },
                    false},
        // A variant of a format no decoder here reads.
        RefusedCase{"Unread", [](const std::string&) { return Source("tests/fidelity/files/bmp-rle8.bmp"); }, false},
        // A frame and no scan: no picture, whatever a decoder makes of it.
        RefusedCase{"JpegWithoutAScan",
                    [](const std::string& d) {
                      return Write(d + "/noscan.jpg", std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x10\x00\x10\x01"
                                                                  "\x01\x11\x00\xFF\xD9",
                                                                  17));
                    },
                    false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SizeOption, TakesOnePictureAndNoOutputFile) {
  const std::string file = Source("tests/routing/files/jpeg-grey.jpg");
  const Ran two = RunSize({Greyscribe(), "--size", file, file});
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.out, "Formato: ./greyscribe NomeDaImagem > NomeDoTxt\n");
  const std::string dir = TempDir();
  const Ran withOutput = RunSize({Greyscribe(), "--size", "-o", dir + "/t.txt", file});
  EXPECT_EQ(withOutput.status, 2);
  EXPECT_EQ(withOutput.out, "");
  EXPECT_NE(withOutput.err.find("--size"), std::string::npos) << withOutput.err;
  EXPECT_NE(::access((dir + "/t.txt").c_str(), F_OK), 0);
  // greypaint has no such option.
  const Ran paint = RunSize({ProgramPath("greypaint"), "--size"});
  EXPECT_EQ(paint.status, 2);
}

}  // namespace
}  // namespace greytest
