// Ordinary files of variants the first decoder refuses and the fallback
// decoder reads, each with the picture it holds.
#pragma once

#include <string>
#include <vector>

#include "Fixtures.h"

namespace greytest {

struct Variant {
  std::string name;
  std::string bytes;
  Picture expected;  // top row first
  bool lossy = false;
};

std::vector<Variant> FallbackVariants();

// The smooth picture the committed progressive JPEG was made from.
Picture Smooth(int width, int height);

}  // namespace greytest
