// Damaged and hostile picture files, made here from good ones: truncated,
// mutated and header-only files of each format, and headers that claim
// pictures far larger than their files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace greytest {

struct BadFile {
  std::string name;   // also the file name
  std::string bytes;
};

std::vector<BadFile> BadFiles();

// Little helpers the variant fixtures share.
void PutLe16(std::string& s, std::uint32_t v);
void PutLe32(std::string& s, std::uint32_t v);
void PutBe32(std::string& s, std::uint32_t v);
std::string PngChunk(const std::string& type, const std::string& body);

}  // namespace greytest
