/*
 * Saves pictures as TGA in a temporary folder, loads them back and compares the buffers byte for
 * byte, then checks that saving without pixels or to an unusable path returns false.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "Rastrix.h"
#include "XSession.h"

namespace {

TEST(SaveLoad, RoundTripKeepsEveryByte) {
  const std::string dir = greytest::TempDir();
  for (int channels : {3, 4}) {
    Rastrix a(7, 5, channels);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) a.DrawPixel(x, y, x * 30, y * 50, (x * 7 + y * 11) & 0xFF);
    // DrawPixel leaves alpha alone, so the sample is set in the buffer; an alpha lost and refilled
    // with 255 would otherwise go unnoticed.
    if (channels == 4) a.GetImagePtr()[3] = 17;  // one alpha sample that is not 255
    const std::string file = dir + "/round" + std::to_string(channels) + ".tga";
    ASSERT_TRUE(a.Save(file.c_str()));
    // Starts with 3 channels, so Load has to take the 4 from the file.
    Rastrix b(3);
    ASSERT_EQ(b.Load(file.c_str()), 1);
    ASSERT_EQ(b.SizeX(), 7);
    ASSERT_EQ(b.SizeY(), 5);
    ASSERT_EQ(b.Channels(), channels);
    EXPECT_EQ(b.ColorMode(), channels == 4 ? kColorModeRGBA : kColorModeRGB);
    EXPECT_EQ(std::memcmp(a.GetImagePtr(), b.GetImagePtr(), static_cast<std::size_t>(7 * 5 * channels)), 0);
  }
}

TEST(SaveLoad, FailuresAreReported) {
  Rastrix empty(3);
  EXPECT_FALSE(empty.Save((greytest::TempDir() + "/empty.tga").c_str()));
  Rastrix a(2, 2, 3);
  EXPECT_FALSE(a.Save("/nonexistent-folder/picture.tga"));
  EXPECT_FALSE(a.Save("/dev/full"));  // a full disk
  struct stat st{};
  EXPECT_EQ(stat("/dev/full", &st), 0) << "a failed save must not remove a device it was pointed at";
}

}  // namespace
