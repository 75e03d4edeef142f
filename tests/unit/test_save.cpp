/*
 * Checks Rastrix::Save from outside: one test reads the written PNG back through ReadPngFile and
 * compares each sample, the other saves where it must fail and looks at errno.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "Fixtures.h"
#include "Rastrix.h"
#include "XSession.h"

namespace {

using greytest::ReadPng;

TEST(Save, WritesAnEightBitGreyPngOfTheFirstSampleTopRowFirst) {
  const std::string dir = greytest::TempDir();
  for (int channels : {3, 4}) {
    // Green and blue stay at 1 and 2, so a weighted grey would not match the expected samples.
    Rastrix a(7, 5, channels);
    // Row 0 is the bottom row; the file's first row is the top one.
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) a.DrawPixel(x, y, static_cast<unsigned char>(x * 30 + y), 1, 2);
    const std::string file = dir + "/grey" + std::to_string(channels) + ".png";
    ASSERT_TRUE(a.Save(file.c_str()));
    ReadPng png;
    ASSERT_TRUE(greytest::ReadPngFile(file, png));
    EXPECT_EQ(png.width, 7);
    EXPECT_EQ(png.height, 5);
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.colourType, 0);  // grey
    ASSERT_EQ(png.grey.size(), 35u);
    // File row 0 holds y = 4, so x = 2 there expects 60 + 4 = 64.
    for (int row = 0; row < 5; ++row)
      for (int x = 0; x < 7; ++x) EXPECT_EQ(png.grey[row * 7 + x], x * 30 + (4 - row)) << x << "," << row;
  }
}

TEST(Save, FailuresAreReportedWithTheirErrno) {
  Rastrix empty(3);
  EXPECT_FALSE(empty.Save((greytest::TempDir() + "/empty.png").c_str()));
  Rastrix a(2, 2, 3);
  // Cleared first, so the value checked below comes from this save.
  errno = 0;
  EXPECT_FALSE(a.Save("/nonexistent-folder/picture.png"));
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_FALSE(a.Save("/dev/full"));  // a full disk
  EXPECT_EQ(errno, ENOSPC);
  struct stat st{};
  ASSERT_EQ(stat("/dev/full", &st), 0) << "a failed save must not remove a device it was pointed at";
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

}  // namespace
