// The real greyscribe on the routed variants: the text image is the file's
// true picture, ordinary files still give exactly SOIL's, and the window
// shows the right colours.
#include <SOIL/SOIL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "FormatTable.h"
#include "Route.h"
#include "VariantFiles.h"
#include "XSession.h"

namespace greytest {
namespace {

// greyscribe on one file; waits for its text image, then quits it with Esc.
std::string TextImageOfRun(const std::string& file, int height) {
  const std::string out = TempDir() + "/out.txt";
  RunOptions o;
  o.stdoutPath = out;
  Process p({ProgramPath("greyscribe"), file}, o);
  WaitForFile(out, [&](const std::string& t) { return CountLines(t) >= height + 1; });
  const Window win = Window::Find("Image Converter");
  EXPECT_TRUE(win.Valid()) << file;
  if (win.Valid()) win.Key("Escape");
  int status = -999;
  EXPECT_TRUE(p.WaitExit(status)) << file;
  EXPECT_EQ(status, 0) << file;
  return ReadFile(out);
}

std::vector<int> Numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<int> v;
  for (int n; in >> n;) v.push_back(n);
  return v;
}

// Same size line and line layout; every grey level within `tolerance`.
void ExpectLevels(const std::string& got, const std::string& want, int tolerance, const std::string& what) {
  if (tolerance == 0) {
    EXPECT_EQ(got, want) << what;
    return;
  }
  ASSERT_EQ(CountLines(got), CountLines(want)) << what;
  const std::vector<int> a = Numbers(got), b = Numbers(want);
  ASSERT_EQ(a.size(), b.size()) << what;
  ASSERT_GE(a.size(), 2u) << what;
  EXPECT_EQ(a[0], b[0]) << what;
  EXPECT_EQ(a[1], b[1]) << what;
  int worst = 0;
  for (std::size_t i = 2; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  EXPECT_LE(worst, tolerance) << what;
}

class RoutedFile : public ::testing::TestWithParam<Variant> {};

TEST_P(RoutedFile, TextImageIsTheTruePicture) {
  const Variant& v = GetParam();
  const std::string file = TempDir() + "/picture";
  ASSERT_TRUE(WriteFile(file, v.bytes()));
  const Picture truth = v.truth();
  ExpectLevels(TextImageOfRun(file, truth.height), TextImageOf(truth), v.lossy ? 2 : 0, v.name);
}

INSTANTIATE_TEST_SUITE_P(Table, RoutedFile, ::testing::ValuesIn(RoutedVariants()),
                         [](const auto& p) { return std::string(p.param.name); });

// Each variant row's kept file, of every format, gives the text image kept
// beside it (the true picture's; for the JPEG within 2 levels).
TEST(RoutedRegressionFiles, GiveTheirTextImage) {
  std::size_t files = 0;
  for (std::size_t r = 0; r < FormatRowCount(); ++r)
    for (const RouteRow& v : FormatRowAt(r).variants) {
      if (v.variant == nullptr || *v.regression == '\0') continue;
      const std::string file = std::string(ROUTE_FILES_DIR) + "/" + v.regression;
      const std::string want = ReadFile(file + ".txt");
      ASSERT_FALSE(want.empty()) << file;
      const bool lossy = file.size() > 4 && file.compare(file.size() - 4, 4, ".jpg") == 0;
      ExpectLevels(TextImageOfRun(file, CountLines(want) - 1), want, lossy ? 2 : 0, file);
      ++files;
    }
  EXPECT_GT(files, RouteRowCount());
}

std::string Written(bool (*write)(const std::string&, const Picture&), const Picture& p, const std::string& name) {
  const std::string file = TempDir() + "/" + name;
  EXPECT_TRUE(write(file, p)) << name;
  return file;
}

// Files SOIL reads right keep exactly SOIL's pixels: the reference is SOIL's
// own decode of the same file, in this process.
TEST(OrdinaryFiles, KeepSoilsTextImage) {
  const Picture rgb = Pattern(13, 7, 3);
  const std::vector<std::string> files = {
      Written(WritePng, rgb, "rgb.png"),
      Written(WriteBmp, rgb, "rgb24.bmp"),
      Written([](const std::string& f, const Picture& p) { return WriteTga(f, p, false); }, rgb, "rgb24.tga"),
      Written([](const std::string& f, const Picture& p) { return WriteJpg(f, p, 80); }, Pattern(40, 24, 3),
              "colour.jpg"),
  };
  for (const std::string& file : files) {
    const std::string bytes = ReadFile(file);
    ASSERT_EQ(ChooseDecoder(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), DecoderChoice::Soil)
        << file;
    int w = 0, h = 0, c = 0;
    unsigned char* px = SOIL_load_image(file.c_str(), &w, &h, &c, SOIL_LOAD_AUTO);
    ASSERT_NE(px, nullptr) << file;
    ASSERT_EQ(c, 3) << file;
    const Picture soil{w, h, c, std::vector<std::uint8_t>(px, px + static_cast<std::size_t>(w) * h * c)};
    SOIL_free_image_data(px);
    EXPECT_EQ(TextImageOfRun(file, h), TextImageOf(soil)) << file;
  }
}

// Radiance HDR goes to the fallback decoder (SOIL's reader overruns its heap
// on damaged files), whose pixels on good files are SOIL's own: flat and
// run-length rows, dim and bright.
TEST(HdrFiles, KeepSoilsTextImageThroughTheFallback) {
  const struct {
    const char* name;
    int w, h;
    float scale;
  } cases[] = {{"flat.hdr", 5, 3, 1.0f}, {"rle.hdr", 40, 6, 1.0f}, {"bright.hdr", 33, 4, 6.0f}, {"dim.hdr", 16, 2, 0.01f}};
  for (const auto& c : cases) {
    std::vector<float> px(static_cast<std::size_t>(c.w) * c.h * 3);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = c.scale * static_cast<float>((i * 37) % 101) / 100.0f;
    const std::string file = TempDir() + "/" + c.name;
    ASSERT_TRUE(WriteHdr(file, c.w, c.h, px.data())) << c.name;
    const std::string bytes = ReadFile(file);
    ASSERT_EQ(ChooseDecoder(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
              DecoderChoice::Fallback)
        << c.name;
    int w = 0, h = 0, ch = 0;
    unsigned char* soil = SOIL_load_image(file.c_str(), &w, &h, &ch, SOIL_LOAD_AUTO);
    ASSERT_NE(soil, nullptr) << c.name;
    const Picture reference{w, h, ch, std::vector<std::uint8_t>(soil, soil + static_cast<std::size_t>(w) * h * ch)};
    SOIL_free_image_data(soil);
    EXPECT_EQ(TextImageOfRun(file, h), TextImageOf(reference)) << c.name;
  }
}

// A routed PSD of eight colour blocks fills the window with those colours
// (SOIL's reading of it would show stripes of wrong colours).
TEST(RoutedWindow, ShowsTheRightPicture) {
  Picture p{4, 2, 3, {}};
  const std::uint8_t colours[8][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
                                      {0, 255, 255}, {255, 0, 255}, {128, 128, 128}, {10, 200, 90}};
  for (const auto& c : colours) p.px.insert(p.px.end(), c, c + 3);
  const std::string file = TempDir() + "/blocks.psd";
  ASSERT_TRUE(WriteFile(file, RgbPsd(p, true)));
  const std::string out = TempDir() + "/out.txt";
  RunOptions o;
  o.stdoutPath = out;
  Process proc({ProgramPath("greyscribe"), file}, o);
  ASSERT_TRUE(WaitForFile(out, [](const std::string& t) { return CountLines(t) >= 3; }));
  const Window win = Window::Find("Image Converter");
  ASSERT_TRUE(win.Valid());
  auto shows = [&](const Screenshot& s) {
    if (s.width < 8 || s.height < 4) return false;
    const int bw = s.width / 4, bh = s.height / 2;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) {
        const std::uint8_t* c = p.At(x, y);
        const std::uint32_t want = (c[0] << 16) | (c[1] << 8) | c[2];
        for (const auto& d : {std::pair<int, int>{bw / 2, bh / 2}, {1, 1}, {bw - 2, bh - 2}})
          if (s.At(x * bw + d.first, y * bh + d.second) != want) return false;
      }
    return true;
  };
  const Screenshot shot = win.WaitForPicture(shows);
  EXPECT_TRUE(shows(shot)) << "routed picture not shown right";
  win.Key("Escape");
  int status = -999;
  EXPECT_TRUE(proc.WaitExit(status));
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace greytest
