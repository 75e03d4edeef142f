#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "Load.h"
#include "Fixtures.h"
#include "XSession.h"

namespace {

bool NoChildLeft() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(Prefetch, CollectedLateStillLoads) {
  const std::string dir = greytest::TempDir();
  const std::string file = dir + "/p.png";
  ASSERT_TRUE(greytest::WritePng(file, greytest::Pattern(1500, 1000, 3)));  // rows enough for a long copy
  PrefetchPicture(file.c_str());
  // Longer than the decoder's time limit floor, as on a slow display: the
  // picture decoded long ago must not be thrown away.
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  DecodedPicture pic;
  ASSERT_TRUE(DecodePicture(file.c_str(), pic));
  EXPECT_EQ(pic.width, 1500);
  EXPECT_EQ(pic.height, 1000);
  ReleasePicture(pic);
  EndDecoding();
  EXPECT_TRUE(NoChildLeft());
}

TEST(Prefetch, AnotherNameIsDecodedAfresh) {
  const std::string dir = greytest::TempDir();
  ASSERT_TRUE(greytest::WritePng(dir + "/a.png", greytest::Pattern(3, 2, 3)));
  ASSERT_TRUE(greytest::WritePng(dir + "/b.png", greytest::Pattern(5, 7, 4)));
  PrefetchPicture((dir + "/a.png").c_str());
  DecodedPicture pic;
  ASSERT_TRUE(DecodePicture((dir + "/b.png").c_str(), pic));
  EXPECT_EQ(pic.width, 5);
  EXPECT_EQ(pic.channels, 4);
  ReleasePicture(pic);
  // A refusal found ahead is kept for the load that collects it.
  PrefetchPicture((dir + "/missing.png").c_str());
  EXPECT_FALSE(DecodePicture((dir + "/missing.png").c_str(), pic));
  EndDecoding();
  EXPECT_TRUE(NoChildLeft());
}

}  // namespace
