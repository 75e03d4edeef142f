// Damaged and hostile picture files, made here from good ones: truncated,
// mutated and header-only files of each format, and headers that claim
// pictures far larger than their files.
#pragma once

#include <string>
#include <vector>

namespace greytest {

struct BadFile {
  std::string name;   // also the file name
  std::string bytes;
};

std::vector<BadFile> BadFiles();

}  // namespace greytest
