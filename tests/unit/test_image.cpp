/*
 * Checks Rastrix in memory: grey levels, sizing, pixel access, flipping, copying and line drawing,
 * plus the widening of grey rows by RowPlacer and the refusal of oversized decoder reports. Most
 * tests draw known values into a small picture and read them back with ReadPixel or straight from
 * the buffer. New buffers are white, so the drawing tests use dark colours and take a changed red
 * sample as a drawn pixel.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HandOver.h"
#include "Load.h"
#include "Protocol.h"
#include "Rastrix.h"

namespace {

struct Pixel {
  int r, g, b;
};

// A 3-channel picture whose pixel (x, y) holds (x, y, 10 * x + y).
void FillCoords(Rastrix& img) {
  // The casts keep the low byte, so red repeats every 256 columns in wide pictures, while green
  // still names the row in the heights used here.
  for (int y = 0; y < img.SizeY(); ++y)
    for (int x = 0; x < img.SizeX(); ++x)
      img.DrawPixel(x, y, static_cast<unsigned char>(x), static_cast<unsigned char>(y),
                    static_cast<unsigned char>(10 * x + y));
}

TEST(Intensity, WeightedSumInFixedOrder) {
  struct Case {
    Pixel p;
    double expected;
  };
  // Compared exactly, not within a tolerance: 127.99999999999999 truncates to 127 where 128.0
  // would give 128, so a different order of summing must fail here.
  const Case cases[] = {
      {{255, 255, 255}, 255.0}, {{0, 0, 0}, 0.0},        {{100, 100, 100}, 100.0},
      {{128, 128, 128}, 127.99999999999999}, {{1, 1, 1}, 0.9999999999999999},
      {{255, 0, 0}, 76.5},      {{0, 255, 0}, 150.45},   {{0, 0, 255}, 28.05},
  };
  Rastrix img(1, 1, 3);
  for (const auto& c : cases) {
    img.DrawPixel(0, 0, c.p.r, c.p.g, c.p.b);
    EXPECT_EQ(img.GetPointIntensity(0, 0), c.expected) << c.p.r << "," << c.p.g << "," << c.p.b;
  }
}

// Goes through all 256 greys and lets each level be v or v - 1, nothing else. The count and the
// sampled values pin down which greys drop, for example 128 to 127 while 127 stays.
TEST(Intensity, SixtySevenEqualGreysDropByOne) {
  Rastrix img(1, 1, 3);
  int dropped = 0;
  std::vector<int> drops;
  for (int v = 0; v < 256; ++v) {
    img.DrawPixel(0, 0, v, v, v);
    const int level = static_cast<int>(img.GetPointIntensity(0, 0));
    ASSERT_TRUE(level == v || level == v - 1) << v;
    if (level == v - 1) {
      ++dropped;
      drops.push_back(v);
    }
  }
  EXPECT_EQ(dropped, 67);
  for (int v : {1, 2, 4, 5, 8, 10, 16, 128, 253})
    EXPECT_NE(std::find(drops.begin(), drops.end(), v), drops.end()) << v;
  for (int v : {0, 3, 100, 127, 200, 254, 255})
    EXPECT_EQ(std::find(drops.begin(), drops.end(), v), drops.end()) << v;
}

TEST(Sizing, WhitePictureAndColourMode) {
  // Given channels alone, the picture has a colour mode but no buffer until SetSize.
  Rastrix img(3);
  EXPECT_EQ(img.GetImagePtr(), nullptr);
  EXPECT_EQ(img.Channels(), 3);
  EXPECT_EQ(img.ColorMode(), kColorModeRGB);
  ASSERT_TRUE(img.SetSize(2, 3, 3));
  EXPECT_EQ(std::vector<unsigned char>(img.GetImagePtr(), img.GetImagePtr() + 18), std::vector<unsigned char>(18, 255));
  EXPECT_EQ(img.ColorMode(), kColorModeRGB);
  ASSERT_TRUE(img.SetSize(2, 3, 4));  // releases the first buffer
  EXPECT_EQ(std::vector<unsigned char>(img.GetImagePtr(), img.GetImagePtr() + 24), std::vector<unsigned char>(24, 255));
  EXPECT_EQ(img.ColorMode(), kColorModeRGBA);
  EXPECT_EQ(img.GetZoomH(), 1.0f);
}

TEST(Sizing, RefusedSizesLeaveNoBuffer) {
  struct Case {
    int x, y, c;
  };
  // Besides negative sides and channel counts other than 3 or 4, these are sizes whose byte count
  // passes 2147483647: 715827883 * 3 is 2147483649, and 65536 * 65536 would wrap to 0 in 32 bits.
  const Case refused[] = {
      {-1, 5, 3}, {5, -1, 3}, {46341, 46341, 3}, {715827883, 1, 3}, {1, 536870912, 4}, {65536, 65536, 3},
      {2, 2, 1},  {2, 2, 5},
  };
  for (const auto& c : refused) {
    // Starts with a valid buffer, so a refused SetSize has to drop the old pixels too.
    Rastrix img(2, 2, 3);
    EXPECT_FALSE(img.SetSize(c.x, c.y, c.c)) << c.x << "x" << c.y << "x" << c.c;
    EXPECT_EQ(img.GetImagePtr(), nullptr);
    img.DrawPixel(0, 0, 1, 2, 3);  // harmless on an empty picture
  }
  // The largest 3-channel count that fits is 715827882 pixels, 2147483646 bytes; one more is
  // refused. A zero side is accepted and needs no bytes.
  std::size_t bytes = 0;
  EXPECT_TRUE(ImageByteCount(715827882, 1, 3, bytes));
  EXPECT_EQ(bytes, 2147483646u);
  EXPECT_FALSE(ImageByteCount(715827883, 1, 3, bytes));
  EXPECT_TRUE(ImageByteCount(0, 1 << 30, 4, bytes));
  EXPECT_EQ(bytes, 0u);
}

TEST(Pixels, OutsideThePictureIsNeverTouched) {
  Rastrix img(3, 2, 3);
  FillCoords(img);
  std::vector<unsigned char> before(img.GetImagePtr(), img.GetImagePtr() + 18);
  // Column 3 of row 0 would land on pixel (0, 1) if only the buffer offset were checked, so x and
  // y need their own limits. The extreme values would overflow a careless offset calculation.
  const int outside[][2] = {{-1, 0}, {0, -1}, {3, 0}, {0, 2}, {-2147483647 - 1, 0}, {2147483647, 2147483647}};
  for (const auto& o : outside) {
    img.DrawPixel(o[0], o[1], 9, 9, 9);
    // Set to 1 first, so the zero sum shows that ReadPixel wrote the samples.
    unsigned char r = 1, g = 1, b = 1;
    img.ReadPixel(o[0], o[1], r, g, b);
    EXPECT_EQ(r + g + b, 0);
    EXPECT_EQ(img.GetPointIntensity(o[0], o[1]), 0.0);
  }
  EXPECT_EQ(std::vector<unsigned char>(img.GetImagePtr(), img.GetImagePtr() + 18), before);
}

TEST(Pixels, AlphaSurvivesDrawAndOffsetsAreBottomUp) {
  Rastrix img(2, 2, 4);
  img.DrawPixel(1, 1, 10, 20, 30);
  // Row 1 starts after row 0, giving offset 12; stored top row first, the pixel would be at offset
  // 4.
  const unsigned char* p = img.GetImagePtr() + (1 * 2 + 1) * 4;
  EXPECT_EQ(p[0], 10);
  EXPECT_EQ(p[1], 20);
  EXPECT_EQ(p[2], 30);
  EXPECT_EQ(p[3], 255);
  unsigned char r, g, b;
  img.ReadPixel(1, 1, r, g, b);
  EXPECT_EQ((Pixel{r, g, b}.r), 10);
  EXPECT_EQ(b, 30);
}

TEST(Buffer, FlipKeepsTheMiddleRowOfOddHeights) {
  for (int h : {0, 1, 2, 3, 4, 7}) {
    Rastrix img(5, h, 3);  // 15-byte rows: not a multiple of anything handy
    FillCoords(img);
    img.FlipY();
    for (int y = 0; y < h; ++y) {
      unsigned char r, g, b;
      img.ReadPixel(4, y, r, g, b);
      // Green held the row number before the flip, so row y must now show h - 1 - y. At height 3,
      // row 1 keeps its 1; height 0 only has to get through FlipY.
      EXPECT_EQ(g, h - 1 - y) << "height " << h << " row " << y;
    }
  }
}

TEST(Buffer, FlipsRowsWiderThanItsScratch) {
  Rastrix img(3000, 3, 3);  // 9000-byte rows, more than one swap piece
  FillCoords(img);
  // Marks the last pixel of the row, where FillCoords left red 183, so a swap that stops short of
  // the row's end is noticed.
  img.DrawPixel(2999, 0, 7, 7, 7);
  img.FlipY();
  unsigned char r, g, b;
  img.ReadPixel(2999, 2, r, g, b);
  EXPECT_EQ(r, 7);
  img.ReadPixel(1234, 0, r, g, b);
  EXPECT_EQ(g, 2);
}

TEST(Buffer, ClearCopyAndDeleteTwice) {
  Rastrix a(2, 2, 3), b(2, 2, 3), small(1, 1, 3);
  FillCoords(a);
  a.CopyTo(&b);
  EXPECT_EQ(std::memcmp(a.GetImagePtr(), b.GetImagePtr(), 12), 0);
  a.CopyTo(&small);  // never past the smaller target
  EXPECT_EQ(std::memcmp(small.GetImagePtr(), a.GetImagePtr(), 3), 0);
  a.Clear();
  EXPECT_EQ(std::vector<unsigned char>(a.GetImagePtr(), a.GetImagePtr() + 12), std::vector<unsigned char>(12, 255));
  a.Delete();
  EXPECT_EQ(a.GetImagePtr(), nullptr);
  // Delete drops the pixels but keeps the size, so a null buffer, not a zero size, marks an empty
  // picture.
  EXPECT_EQ(a.SizeX(), 2);
  a.Delete();
  EXPECT_EQ(a.GetImagePtr(), nullptr);
  const std::vector<unsigned char> before(b.GetImagePtr(), b.GetImagePtr() + 12);
  a.Clear();  // nothing to clear or copy: both do nothing
  a.CopyTo(&b);
  EXPECT_EQ(std::vector<unsigned char>(b.GetImagePtr(), b.GetImagePtr() + 12), before);
}

TEST(Channels, GreyFilesBecomeColour) {
  struct Case {
    int channels;
    std::vector<unsigned char> in, out;
  };
  const Case cases[] = {
      {1, {7, 200}, {7, 7, 7, 200, 200, 200}},
      {2, {7, 1, 200, 2}, {7, 7, 7, 1, 200, 200, 200, 2}},
      {3, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
  };
  // Widening happens once, as the rows are placed.
  for (const auto& c : cases) {
    std::vector<unsigned char> dest(c.out.size());
    RowPlacer placer(dest.data(), 2, 1, static_cast<std::uint32_t>(c.channels));
    ASSERT_TRUE(placer.Take(c.in.data(), c.in.size()));
    EXPECT_EQ(dest, c.out);
    // The row is two pixels wide, so half its bytes is the channel count after widening: 1 becomes
    // 3, 2 becomes 4, 3 stays.
    EXPECT_EQ(placer.DestRowBytes() / 2, static_cast<std::size_t>(c.channels == 1 ? 3 : c.channels == 2 ? 4 : 3));
  }
  // A grey picture that fits as grey but not as RGB is refused when reported.
  DecoderReport huge = PictureReport(reinterpret_cast<const unsigned char*>(1), 40000, 20000, 1);
  unsigned char message[kReportSize];
  EncodeReport(huge, message);
  EXPECT_EQ(ParseReport(message, sizeof message, huge), ReportKind::Garbage);
}

struct LineCase {
  const char* name;
  int x0, y0, x1, y1;
  std::vector<std::pair<int, int>> pixels;
};

class Lines : public ::testing::TestWithParam<LineCase> {};

TEST_P(Lines, DrawExactlyThesePixels) {
  const LineCase& c = GetParam();
  Rastrix img(10, 10, 3);
  img.DrawLine(c.x0, c.y0, c.x1, c.y1, 0, 0, 0);
  std::vector<std::pair<int, int>> got;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      unsigned char r, g, b;
      img.ReadPixel(x, y, r, g, b);
      // Lines are black on white, so red 0 marks a drawn pixel.
      if (r == 0) got.emplace_back(x, y);
    }
  auto want = c.pixels;
  // The scan collects pixels by row and then column, while the cases list them along the line;
  // sorting makes the drawing direction irrelevant.
  std::sort(want.begin(), want.end(), [](auto a, auto b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
  EXPECT_EQ(got, want);
}

// Halfway points go to the larger coordinate: from (0, 0) to (4, 2), column 1 is at height 0.5 and
// draws row 1. The reversed line must give the same pixels.
INSTANTIATE_TEST_SUITE_P(
    Examples, Lines,
    ::testing::Values(
        LineCase{"shallow", 0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        LineCase{"shallowBack", 4, 2, 0, 0, {{4, 2}, {3, 2}, {2, 1}, {1, 1}, {0, 0}}},
        LineCase{"steep", 0, 0, 2, 4, {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}},
        LineCase{"fiveByTwo", 0, 0, 5, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
        LineCase{"down", 0, 3, 6, 0, {{0, 3}, {1, 3}, {2, 2}, {3, 2}, {4, 1}, {5, 1}, {6, 0}}},
        LineCase{"diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        LineCase{"point", 5, 5, 5, 5, {{5, 5}}},
        LineCase{"clipped", -3, 1, 2, 1, {{0, 1}, {1, 1}, {2, 1}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Runs, BoxesAndRunsInEitherOrder) {
  Rastrix img(10, 10, 3);
  // The row comes first, then both end columns, which are drawn too even when given right to left.
  img.DrawLineH(7, 5, 2, 0, 0, 0);
  for (int x = 0; x < 10; ++x) {
    unsigned char r, g, b;
    img.ReadPixel(x, 7, r, g, b);
    EXPECT_EQ(r == 0, x >= 2 && x <= 5) << x;
  }
  for (const auto& corners : {std::vector<int>{1, 1, 3, 3}, std::vector<int>{3, 3, 1, 1}}) {
    Rastrix box(5, 5, 4);
    box.DrawBox(corners[0], corners[1], corners[2], corners[3], 0, 0, 0);
    int drawn = 0;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) {
        unsigned char r, g, b;
        box.ReadPixel(x, y, r, g, b);
        drawn += r == 0;
      }
    unsigned char r, g, b;
    box.ReadPixel(2, 2, r, g, b);
    // A 3 by 3 outline has 8 pixels; the ninth, its centre, stays white.
    EXPECT_EQ(drawn, 8);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(box.GetImagePtr()[(1 * 5 + 1) * 4 + 3], 255);  // alpha untouched
  }
  // Wholly outside: nothing drawn. Crossing the picture: only what lies inside.
  const std::vector<unsigned char> before(img.GetImagePtr(), img.GetImagePtr() + 300);
  // All four sides lie outside the picture. Clamping the corners to the edges instead would draw a
  // false frame along the border.
  img.DrawBox(-5, -5, 20, 20, 1, 1, 1);
  EXPECT_EQ(std::vector<unsigned char>(img.GetImagePtr(), img.GetImagePtr() + 300), before);
  img.DrawLine(-1000, 5, 1000, 5, 1, 1, 1);
  for (int x = 0; x < 10; ++x) {
    unsigned char r, g, b;
    img.ReadPixel(x, 5, r, g, b);
    EXPECT_EQ(r, 1) << x;
  }
}

}  // namespace
