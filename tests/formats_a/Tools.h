// The format fixtures as bytes (the committed ones, made once by Debian's
// encoders, and those the tests write), and what a decoder makes of them.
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

// A committed fixture's bytes (tests/fixtures/<name>); a missing one fails the test.
Bytes Fixture(const std::string& name);
// A binary PNM of the picture: P5 grey, P6 RGB, P7 with alpha.
std::string PamOf(const Picture& p);

using DecodeFn = unsigned char* (*)(const unsigned char*, std::size_t, int&, int&, int&);
// A decoder library's own header call, as the helper's answer takes it.
using InfoFn = bool (*)(const unsigned char*, std::size_t, int&, int&, int&);
// What that call says of the file, as a header: false where it refuses it.
bool InfoWith(InfoFn info, const Bytes& file, PictureHeader& out);

struct Decoded {
  bool ok = false;
  Picture picture;
};
Decoded DecodeWith(DecodeFn decode, const Bytes& file);
// A committed reference decoder's output, read by `decode`; a fixture that
// does not decode fails the test.
Picture ReferencePicture(DecodeFn decode, const std::string& name);

// The picture with its channels changed as a decoder would give it: grey
// from one channel, alpha added (255) or dropped.
Picture WithChannels(const Picture& p, int channels);
// The same picture turned upside down / mirrored.
Picture Flipped(const Picture& p, bool vertical, bool horizontal);

// A readable account of the first difference, or "" when equal.
std::string Difference(const Picture& got, const Picture& want);

}  // namespace fmta
