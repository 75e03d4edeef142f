// The export and the g key look up the three weighted products in a table;
// for every colour the result must be the grey level of PointIntensity.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Converter.h"

namespace {

// All 65536 green and blue pairs for one red value, one pixel each.
void FillRow(Rastrix& image, int red) {
  unsigned char* p = image.GetImagePtr();
  const int c = image.Channels();
  for (int i = 0; i < 65536; ++i, p += c) {
    p[0] = static_cast<unsigned char>(red);
    p[1] = static_cast<unsigned char>(i >> 8);
    p[2] = static_cast<unsigned char>(i & 0xFF);
    if (c == 4) p[3] = static_cast<unsigned char>(i * 7);
  }
}

TEST(GreyFast, ExportFieldOfEveryColour) {
  Rastrix image(65536, 1, 3);
  ASSERT_NE(image.GetImagePtr(), nullptr);
  std::vector<char> line(4 * 65536 + 1);
  char field[256][8];
  for (int v = 0; v < 256; ++v) std::snprintf(field[v], sizeof field[v], "%4d", v);
  int wrong = 0;
  for (int red = 0; red < 256; ++red) {
    FillRow(image, red);
    ASSERT_EQ(FormatTextRow(image, 0, line.data()), line.size());
    ASSERT_EQ(line.back(), '\n');
    for (int i = 0; i < 65536; ++i) {
      const int want = static_cast<int>(PointIntensity(red, i >> 8, i & 0xFF));
      if (std::memcmp(line.data() + 4 * i, field[want], 4) != 0 && ++wrong < 5)
        ADD_FAILURE() << "colour " << red << ',' << (i >> 8) << ',' << (i & 0xFF);
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(GreyFast, GreyKeyOnEveryColourKeepsAlpha) {
  // The g key works on the program's own picture and writes a size line.
  const int devNull = open("/dev/null", O_WRONLY);
  const int saved = dup(1);
  dup2(devNull, 1);
  int wrong = 0;
  for (int channels : {3, 4}) {
    ASSERT_TRUE(Image.SetSize(65536, 1, channels));
    for (int red = 0; red < 256; ++red) {
      FillRow(Image, red);
      ConvertToGrayscale();
      const unsigned char* p = Image.GetImagePtr();
      for (int i = 0; i < 65536; ++i, p += channels) {
        const auto g = static_cast<unsigned char>(static_cast<int>(PointIntensity(red, i >> 8, i & 0xFF)));
        const bool ok = p[0] == g && p[1] == g && p[2] == g && (channels == 3 || p[3] == static_cast<unsigned char>(i * 7));
        if (!ok && ++wrong < 5) ADD_FAILURE() << channels << " channels, colour " << red << ',' << (i >> 8) << ',' << (i & 0xFF);
      }
    }
  }
  dup2(saved, 1);
  close(saved);
  close(devNull);
  Image.Delete();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
