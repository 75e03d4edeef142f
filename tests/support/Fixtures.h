// Small pictures made by the tests themselves, written in the formats the
// converter reads, and the text image each must give.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace greytest {

struct Picture {
  int width = 0;
  int height = 0;
  int channels = 3;               // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  std::vector<std::uint8_t> px;   // top row first, no padding

  std::uint8_t* At(int x, int y) { return &px[(static_cast<std::size_t>(y) * width + x) * channels]; }
  const std::uint8_t* At(int x, int y) const { return &px[(static_cast<std::size_t>(y) * width + x) * channels]; }
};

// Colour blocks, a ramp and single-pixel detail, different in every row and
// column, so a swapped row, a skew or a lost channel shows.
Picture Pattern(int width, int height, int channels);

bool WritePng(const std::string& path, const Picture& p);
bool WriteBmp(const std::string& path, const Picture& p);  // 24-bit (32 with alpha)
bool WriteTga(const std::string& path, const Picture& p, bool rle = false);
bool WriteJpg(const std::string& path, const Picture& p, int quality = 95);
// Radiance HDR of w x h RGB floats, top row first (run-length rows where the format allows).
bool WriteHdr(const std::string& path, int w, int h, const float* rgb);

// A PNG built chunk by chunk, for variants no writer makes: `scanlines` holds
// each row with its filter byte; `before` chunks go between IHDR and IDAT.
std::string PngFile(int width, int height, int bitDepth, int colourType, const std::string& scanlines,
                    const std::vector<std::pair<std::string, std::string>>& before = {}, int interlace = 0);
// The pieces PngFile is made of, for files it cannot make: the CRC-32 a chunk
// ends with, over its type and body; one chunk; the signature and IHDR.
std::uint32_t PngCrc(const std::string& typeAndBody);
std::string PngChunk(const std::string& type, const std::string& body);
std::string PngHead(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType, int interlace = 0);

// A committed fixture, tests/fixtures/<name> (tests/fixtures/make.py made it
// with Debian's encoders): its path, and its bytes. A fixture that is
// missing or empty fails the running test.
std::string FixturePath(const std::string& name);
std::string FixtureBytes(const std::string& name);

// The grey level of an RGB triple: the double weights summed red and green
// first, truncated toward zero.
int GreyOf(int r, int g, int b);
// The text image the converter writes for this picture (grey files count as
// v, v, v; alpha is ignored).
std::string TextImageOf(const Picture& p);

// How far a lossy decode may stray from its reference decoder's picture: the
// libraries' colour conversions and lossy JPEG XL's arithmetic move samples
// by a level or two from one release to the next (Debian 12 to 13).
constexpr int kLossyLevels = 2;
// Empty when the two text images have the same size line and every grey
// level within `levels` of the other's; otherwise where they first part.
std::string TextImagesApart(const std::string& got, const std::string& want, int levels);
// Empty when the two sample buffers are as long and every sample within
// `levels`; otherwise the first that is not.
std::string SamplesApart(const std::vector<unsigned char>& got, const std::vector<unsigned char>& want, int levels);

// A PNG read back by libpng: its IHDR's bit depth and colour type, and its
// samples as libpng gives them for an 8-bit grey file (top row first). False
// when libpng cannot read it.
struct ReadPng {
  int width = 0;
  int height = 0;
  int bitDepth = 0;
  int colourType = -1;
  std::vector<std::uint8_t> grey;
};
bool ReadPngFile(const std::string& path, ReadPng& png);

}  // namespace greytest
