// Loads one file as greyscribe does and prints the reason the load ended
// with, for the sandbox tests: "OUTCOME SIGNAL STATUS" (the numbers of
// LoadResult) on one line, the description on the next.
#include <cstdio>

#include "Load.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PICTURE\n", argv[0]);
    return 2;
  }
  DecodedPicture pic;
  LoadResult why;
  DecodePicture(argv[1], pic, &why);
  ReleasePicture(pic);
  EndDecoding();
  std::printf("%d %d %d\n%s\n", static_cast<int>(why.outcome), why.signal, why.status, DescribeLoadResult(why).c_str());
  return 0;
}
