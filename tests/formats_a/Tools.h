// Making the format fixtures at test time: a scratch folder, Debian's
// encoders run on pictures the tests write, and the decoded result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "Format.h"
#include "Source.h"

namespace fmta {

using greytest::Picture;
using Bytes = std::vector<unsigned char>;

// A folder of this test process's own, removed at exit.
const std::string& Scratch();
std::string In(const std::string& name);  // a path in the scratch folder

// The first of these programs found in /usr/bin or /bin, or "".
std::string Tool(const std::string& name);
// Runs a shell command (its output to /dev/null); true when it exits 0.
bool Shell(const std::string& command);

Bytes ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const Bytes& bytes);
bool WriteFile(const std::string& path, const std::string& bytes);
// A binary PNM of the picture: P5 grey, P6 RGB, P7 with alpha.
std::string PamOf(const Picture& p);

using DecodeFn = unsigned char* (*)(const unsigned char*, std::size_t, int&, int&, int&);
using HeaderFn = bool (*)(const Source&, PictureHeader&);

struct Decoded {
  bool ok = false;
  Picture picture;
};
Decoded DecodeWith(DecodeFn decode, const Bytes& file);

// The picture with its channels changed as a decoder would give it: grey
// from one channel, alpha added (255) or dropped.
Picture WithChannels(const Picture& p, int channels);
// The same picture turned upside down / mirrored.
Picture Flipped(const Picture& p, bool vertical, bool horizontal);

// A readable account of the first difference, or "" when equal.
std::string Difference(const Picture& got, const Picture& want);

}  // namespace fmta
