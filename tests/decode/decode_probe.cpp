// Loads each named file the way greyscribe does, without a window, and
// prints what came of it and how long it took: for looking at a file that
// misbehaves.
#include <chrono>
#include <cstdio>

#include "Load.h"
#include "Outcome.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const auto start = std::chrono::steady_clock::now();
    DecodedPicture pic;
    LoadResult why;
    const bool ok = DecodePicture(argv[i], pic, &why);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (ok)
      std::printf("%s: %d x %d x %d in %.3f s\n", argv[i], pic.width, pic.height, pic.channels, s);
    else
      std::printf("%s: refused in %.3f s: %s\n", argv[i], s, DescribeLoadResult(why).c_str());
    ReleasePicture(pic);
  }
  return 0;
}
