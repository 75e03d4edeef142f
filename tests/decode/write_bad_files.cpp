// Writes the files of the decode tests into a folder, for looking at them by
// hand: the damaged ones, the fallback's variants, and the source of the
// committed progressive JPEG (made with
// `convert smooth-source.png -interlace Plane -quality 95 -sampling-factor 1x1 progressive.jpg`).
#include <cstdio>
#include <string>

#include "BadFiles.h"
#include "Fixtures.h"
#include "Variants.h"
#include "XSession.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  for (const greytest::BadFile& f : greytest::BadFiles())
    if (!greytest::WriteFile(dir + "/" + f.name, f.bytes)) return 1;
  for (const greytest::Variant& v : greytest::FallbackVariants())
    if (!v.bytes.empty() && !greytest::WriteFile(dir + "/" + v.name, v.bytes)) return 1;
  return greytest::WritePng(dir + "/smooth-source.png", greytest::Smooth(32, 24)) ? 0 : 1;
}
