// The window options of both programs: -geometry's size and place as the X
// server reports them, and --keep-aspect's frame pixel for pixel: the
// picture at one zoom, centred, the blue background around it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "XSession.h"

namespace greytest {
namespace {

// A picture of distinct colours, one per pixel, none of them the background.
Picture Colours(int w, int h) {
  Picture p{w, h, 3, {}};
  for (int i = 0; i < w * h; ++i) {
    const std::uint8_t px[3] = {static_cast<std::uint8_t>(40 + 37 * i), static_cast<std::uint8_t>(200 - 23 * i),
                                static_cast<std::uint8_t>(17 * i % 200)};
    p.px.insert(p.px.end(), px, px + 3);
  }
  return p;
}

std::uint32_t ColourAt(const Picture& p, int x, int y, bool grey) {
  const std::uint8_t* s = p.At(x, y);
  if (grey) return static_cast<std::uint32_t>(GreyOf(s[0], s[1], s[2])) * 0x010101u;
  return (static_cast<std::uint32_t>(s[0]) << 16) | (s[1] << 8) | s[2];
}

// One of the programs showing `pic`: greyscribe reads it as a PNG, greypaint
// as its text image (and shows its grey levels).
struct Shown {
  std::string dir = TempDir();
  bool converter;
  Picture pic;
  std::unique_ptr<Process> proc;

  Shown(bool conv, Picture p, const std::vector<std::string>& options) : converter(conv), pic(std::move(p)) {
    RunOptions o;
    std::vector<std::string> argv{ProgramPath(converter ? "greyscribe" : "greypaint")};
    argv.insert(argv.end(), options.begin(), options.end());
    if (converter) {
      EXPECT_TRUE(WritePng(dir + "/p.png", pic));
      argv.push_back(dir + "/p.png");
    } else {
      EXPECT_TRUE(WriteFile(dir + "/p.txt", TextImageOf(pic)));
      o.stdinPath = dir + "/p.txt";
    }
    proc = std::make_unique<Process>(argv, o);
  }
  Window Find() const { return Window::Find(converter ? "Image Converter" : "Image Loader"); }
  void Quit(const Window& w) {
    w.Key("Escape");
    int st = -999;
    EXPECT_TRUE(proc->WaitExit(st));
    EXPECT_EQ(st, 0);
  }
};

struct GeometryCase {
  const char* name;
  bool converter;
  std::string geometry;
  std::string placement;  // what the X server reports
};

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, ReplacesTheFixedSizeAndPlaceItGives) {
  const GeometryCase& c = GetParam();
  Shown s(c.converter, Colours(4, 2), {"-geometry", c.geometry});
  const Window win = s.Find();
  ASSERT_TRUE(win.Valid());
  EXPECT_TRUE(WaitUntil([&] { return win.Placement() == c.placement; })) << win.Placement();
  // Still stretched over the whole of it.
  const Screenshot shot = win.WaitForPicture([&](const Screenshot& sh) {
    return sh.ShowsStretched(4, 2, [&](int x, int y) { return ColourAt(s.pic, x, y, !c.converter); });
  });
  EXPECT_TRUE(shot.ShowsStretched(4, 2, [&](int x, int y) { return ColourAt(s.pic, x, y, !c.converter); }));
  s.Quit(win);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Geometry,
    ::testing::Values(GeometryCase{"ConverterBoth", true, "400x300+100+100", "400x300+100+100"},
                      GeometryCase{"LoaderBoth", false, "300x200+50+50", "300x200+50+50"},
                      GeometryCase{"ConverterSizeOnly", true, "320x240", "320x240+10+10"},
                      GeometryCase{"LoaderPlaceOnly", false, "+70+80", "500x500+70+80"}),
    [](const auto& p) { return std::string(p.param.name); });

// The frame --keep-aspect must show in a W x H window, y from the top: the
// picture at zoom z with its lower-left corner at (x0, y0) from the window's
// lower-left, blue elsewhere. Whole-number zooms only, so that every pixel's
// owner is certain.
std::vector<std::uint32_t> Frame(const Picture& p, bool grey, int W, int H, int z, int x0, int y0) {
  std::vector<std::uint32_t> f(static_cast<std::size_t>(W) * H, 0x0000FFu);
  for (int sy = 0; sy < H; ++sy) {
    const int up = H - 1 - sy;  // from the bottom
    if (up < y0 || up >= y0 + z * p.height) continue;
    const int row = p.height - 1 - (up - y0) / z;  // the picture's rows are top first
    for (int sx = x0; sx < x0 + z * p.width; ++sx) f[static_cast<std::size_t>(sy) * W + sx] = ColourAt(p, (sx - x0) / z, row, grey);
  }
  return f;
}

int Wrong(const Screenshot& s, const std::vector<std::uint32_t>& frame, int W, int H) {
  if (s.width != W || s.height != H) return W * H;
  int wrong = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) wrong += s.At(x, y) != frame[static_cast<std::size_t>(y) * W + x];
  return wrong;
}

struct AspectCase {
  const char* name;
  bool converter;
  int w, h;                    // the picture
  std::vector<std::string> geometry;
  int W, H, zoom, x0, y0;      // the window and where the picture must be in it
};

class KeepAspect : public ::testing::TestWithParam<AspectCase> {};

TEST_P(KeepAspect, ShowsThePictureUnstretchedAndCentred) {
  const AspectCase& c = GetParam();
  std::vector<std::string> options{"--keep-aspect"};
  options.insert(options.end(), c.geometry.begin(), c.geometry.end());
  Shown s(c.converter, Colours(c.w, c.h), options);
  const Window win = s.Find();
  ASSERT_TRUE(win.Valid());
  const std::vector<std::uint32_t> frame = Frame(s.pic, !c.converter, c.W, c.H, c.zoom, c.x0, c.y0);
  const Screenshot shot = win.WaitForPicture([&](const Screenshot& sh) { return Wrong(sh, frame, c.W, c.H) == 0; });
  EXPECT_EQ(Wrong(shot, frame, c.W, c.H), 0) << "of " << c.W * c.H << " pixels; window " << shot.width << "x"
                                             << shot.height;
  s.Quit(win);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeepAspect,
    ::testing::Values(
        // zoom min(125, 166.7) = 125; the corner's 62.5 is cut to 62.
        AspectCase{"LoaderTallerThanWide", false, 4, 3, {}, 500, 500, 125, 0, 62},
        // zoom min(333.3, 250) = 250: 125 columns of blue either side.
        AspectCase{"ConverterNarrow", true, 3, 2, {}, 1000, 500, 250, 125, 0},
        AspectCase{"ConverterWithGeometry", true, 2, 1, {"-geometry", "300x400+20+30"}, 300, 400, 150, 0, 125},
        // A square picture in the loader's square window fills it.
        AspectCase{"LoaderSquare", false, 5, 5, {}, 500, 500, 100, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(KeepAspect, FollowsTheWindowAsItIsResized) {
  Shown s(false, Colours(4, 3), {"--keep-aspect"});
  const Window win = s.Find();
  ASSERT_TRUE(win.Valid());
  win.Resize(800, 300);
  // zoom min(200, 100) = 100: the picture 400 x 300, 200 columns of blue either side.
  const std::vector<std::uint32_t> frame = Frame(s.pic, true, 800, 300, 100, 200, 0);
  const Screenshot shot = win.WaitForPicture([&](const Screenshot& sh) { return Wrong(sh, frame, 800, 300) == 0; });
  EXPECT_EQ(Wrong(shot, frame, 800, 300), 0);
  s.Quit(win);
}

}  // namespace
}  // namespace greytest
