// The converter's window draws the picture in tiles the OpenGL implementation
// shows whole. A test-only tile size (GREY_TEST_TILE) puts seams into small
// pictures, so the tiled window can be compared pixel for pixel with one
// draw of the whole picture; pictures past the implementation's own limit
// (16384 on software rendering) must fill the window without a blue strip.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "XSession.h"

namespace greytest {
namespace {

// A picture whose pixels name their column and row: red and green hold the
// column, blue the row. Green is never 0, so neither the blue background
// nor an undrawn black window passes for the picture.
Picture Numbered(int w, int h) {
  Picture p{w, h, 3, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* s = p.At(x, y);
      s[0] = static_cast<std::uint8_t>(x & 255);
      s[1] = static_cast<std::uint8_t>(1 + ((x >> 8) & 127));
      s[2] = static_cast<std::uint8_t>(y & 255);
    }
  return p;
}

int ColumnOf(const std::uint8_t* rgb) { return ((rgb[1] - 1) << 8) | rgb[0]; }

bool Drawn(const Screenshot& s) {
  if (s.width == 0) return false;
  for (std::size_t i = 1; i < s.rgb.size(); i += 3)
    if (s.rgb[i] == 0) return false;
  return true;
}

// greyscribe showing the file; its window as soon as every pixel of it shows
// the picture, or the last capture when the wait ends first.
Screenshot Shown(const std::string& file, const std::string& tile) {
  RunOptions o;
  if (!tile.empty()) o.env.push_back("GREY_TEST_TILE=" + tile);
  Process p({ProgramPath("greyscribe"), file}, o);
  const Window win = Window::Find("Image Converter");
  EXPECT_TRUE(win.Valid());
  if (!win.Valid()) return {};
  const Screenshot shot = win.WaitForPicture(Drawn);
  win.Key("Escape");
  int status = -1;
  EXPECT_TRUE(p.WaitExit(status));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(win.WaitGone());
  return shot;
}

// Every window pixel shows a picture pixel whose place in the stretched
// picture lies within one window pixel of it: nothing cropped, nothing moved
// (rows are told apart by blue alone, so at most 256 of them).
void ExpectWhole(const Screenshot& s, int w, int h) {
  ASSERT_TRUE(Drawn(s)) << "part of the window is blue";
  ASSERT_LE(h, 256);
  const double zx = static_cast<double>(s.width) / w, zy = static_cast<double>(s.height) / h;
  int wrong = 0;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const std::uint8_t* px = &s.rgb[(static_cast<std::size_t>(y) * s.width + x) * 3];
      const int col = ColumnOf(px), row = px[2];  // the file's first row is at the top
      const double cx = x + 0.5, cy = y + 0.5;
      if (cx < col * zx - 1 || cx > (col + 1) * zx + 1 || cy < row * zy - 1 || cy > (row + 1) * zy + 1) ++wrong;
    }
  EXPECT_EQ(wrong, 0) << "of " << s.width * s.height << " pixels";
}

struct TileCase {
  int width, height;  // the picture, stretched over the 1000 x 500 window
  const char* tile;
  // glDrawPixels starts at a whole pixel, so tiles line up exactly only
  // where the zoom puts some tile start on one (600 columns: every third);
  // elsewhere a tile may sit up to half a pixel off. Zooms that put pixel
  // centres exactly on texel edges (1/4, 2.5) are left to float rounding
  // either way and are not compared exactly.
  bool exact;
};

class TiledDisplay : public ::testing::TestWithParam<TileCase> {};

TEST_P(TiledDisplay, EqualsOneDrawOfTheWholePicture) {
  const TileCase& c = GetParam();
  const std::string file = TempDir() + "/p.png";
  ASSERT_TRUE(WritePng(file, Numbered(c.width, c.height)));
  const Screenshot whole = Shown(file, "");
  const Screenshot tiled = Shown(file, c.tile);
  ASSERT_TRUE(Drawn(whole)) << "one draw left part of the window blue";
  ASSERT_TRUE(Drawn(tiled)) << "tiles left part of the window blue";
  ASSERT_EQ(tiled.width, whole.width);
  ASSERT_EQ(tiled.height, whole.height);
  int differ = 0, firstX = -1, firstY = -1;
  for (int y = 0; y < whole.height; ++y)
    for (int x = 0; x < whole.width; ++x)
      if (tiled.At(x, y) != whole.At(x, y) && differ++ == 0) {
        firstX = x;
        firstY = y;
      }
  if (c.exact) {
    EXPECT_EQ(differ, 0) << "first at (" << firstX << ", " << firstY << ")";
  } else {
    ExpectWhole(tiled, c.width, c.height);
    RecordProperty("pixels_off_one_draw", differ);
  }
}

// Magnified, minified, unit and mixed zooms; tiles that divide the picture
// and tiles that leave a thin last one.
INSTANTIATE_TEST_SUITE_P(Zooms, TiledDisplay,
                         ::testing::Values(TileCase{600, 300, "257", true}, TileCase{2500, 1300, "257", true},
                                           TileCase{1000, 500, "64", true}, TileCase{125, 1500, "16", true},
                                           TileCase{37, 23, "5", false}, TileCase{333, 250, "100", false},
                                           TileCase{3001, 7, "1000", false}),
                         [](const ::testing::TestParamInfo<TileCase>& i) {
                           return std::to_string(i.param.width) + "x" + std::to_string(i.param.height) + "_tile" +
                                  i.param.tile;
                         });

TEST(TiledDisplay, WiderThanTheTileShowsWhole) {
  const std::string file = TempDir() + "/wide.png";
  ASSERT_TRUE(WritePng(file, Numbered(1800, 5)));
  ExpectWhole(Shown(file, "257"), 1800, 5);
}

// Past the software renderer's real limit: 17320 columns, of which one draw
// showed 16384 and left the right 5.4 % of the window blue.
TEST(TiledDisplay, PastTheImplementationsLimitShowsWhole) {
  const std::string file = TempDir() + "/wider.png";
  ASSERT_TRUE(WritePng(file, Numbered(17320, 3)));
  ExpectWhole(Shown(file, ""), 17320, 3);
}

}  // namespace
}  // namespace greytest
