// The formats beyond SOIL's, through the real greyscribe: each made once by
// Debian's own encoder from the picture the test computes (committed under
// tests/fixtures/e2e), each written back as the exact text image of that
// picture, or of the reference decoder's for a lossy one.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "Fixtures.h"
#include "XSession.h"

namespace greytest {
namespace {

std::string TextImageOfRun(const std::string& file, int height) {
  const std::string out = TempDir() + "/out.txt";
  RunOptions o;
  o.stdoutPath = out;
  Process p({ProgramPath("greyscribe"), file}, o);
  WaitForFile(out, [&](const std::string& t) { return CountLines(t) >= height + 1 || !p.Running(); });
  const Window win = Window::Find("Image Converter", p.Running() ? kWaitMs : 0);
  if (win.Valid()) win.Key("Escape");
  int status = -999;
  EXPECT_TRUE(p.WaitExit(status)) << file;
  EXPECT_EQ(status, 0) << file << ": " << ReadFile(out).substr(0, 200);
  return ReadFile(out);
}

struct Made {
  const char* name;  // the fixture e2e/<width>x<height>/<name>
  int channels;      // of the source picture
  // For a lossy format: the library's own reference decoder's picture, a
  // PNG (e2e/9x6/<name>.ref.png) whose text image the file's must equal,
  // within the levels releases of the libraries differ by.
  bool lossy = false;
};

void PrintTo(const Made& m, std::ostream* os) { *os << m.name; }

class NewFormat : public ::testing::TestWithParam<Made> {};

TEST_P(NewFormat, GivesTheExactTextImage) {
  const Made& m = GetParam();
  const Picture picture = Pattern(9, 6, m.channels);
  const std::string file = std::string("e2e/9x6/") + m.name;
  ASSERT_GT(FixtureBytes(file).size(), 0u);
  const std::string got = TextImageOfRun(FixturePath(file), picture.height);
  if (m.lossy) {
    ASSERT_GT(FixtureBytes(file + ".ref.png").size(), 0u);
    const std::string want = TextImageOfRun(FixturePath(file + ".ref.png"), picture.height);
    EXPECT_EQ(TextImagesApart(got, want, kLossyLevels), "") << m.name;
  } else {
    EXPECT_EQ(got, TextImageOf(picture)) << m.name;
  }
}

// The same file cut short and damaged in its body: greyscribe without a
// window ends in time, never of a signal, with one line of reason on
// standard error when it refuses (a decoder may still read a damaged body).
TEST_P(NewFormat, DamagedCopiesEndCleanly) {
  const Made& m = GetParam();
  // The source is 15 x 12: few colours enough for a GIF.
  const std::string dir = TempDir(), good = FixtureBytes(std::string("e2e/15x12/") + m.name);
  ASSERT_GT(good.size(), 16u);
  std::string flipped = good;
  for (std::size_t at = good.size() / 3; at < good.size(); at += 7) flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
  const std::string copies[] = {good.substr(0, good.size() / 2), good.substr(0, 16), flipped};
  for (const std::string& bad : copies) {
    const std::string file = dir + "/bad-" + m.name;
    ASSERT_TRUE(WriteFile(file, bad));
    const std::string outPath = dir + "/out.txt", errPath = dir + "/err.txt";
    RunOptions o;
    o.stdoutPath = outPath;
    o.stderrPath = errPath;
    o.withDisplay = false;
    Process p({ProgramPath("greyscribe"), "-n", file}, o);
    int status = -999;
    ASSERT_TRUE(p.WaitExit(status, 3 * kWaitMs)) << m.name << " did not end";
    EXPECT_TRUE(status == 0 || status == 1) << m.name << ": " << status;
    if (status == 1) {
      const std::string err = ReadFile(errPath);
      EXPECT_EQ(err.rfind("greyscribe: ", 0), 0u) << err;
      EXPECT_EQ(CountLines(err), 1) << err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NewFormat,
    ::testing::Values(Made{"lossless.webp", 3}, Made{"alpha.webp", 4}, Made{"rgb.tiff", 3}, Made{"lzw.tiff", 3},
                      Made{"plain.pgm", 1}, Made{"plain.ppm", 3}, Made{"maxval1023.pgm", 1}, Made{"rgba.pam", 4},
                      Made{"few-colours.gif", 3}, Made{"lossless.jxl", 3}, Made{"lossless.jp2", 3},
                      Made{"lossless.j2k", 3}, Made{"lossy.jp2", 3, true}, Made{"photo.heic", 3, true},
                      Made{"photo.avif", 3, true}, Made{"lossy.jxl", 3, true}),
    [](const auto& p) {
      std::string s = p.param.name;
      for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return s;
    });

}  // namespace
}  // namespace greytest
