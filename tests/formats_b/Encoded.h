// The committed files Debian's encoders made (tests/fixtures/make.py), and
// what the three decoders under test make of bytes.
#pragma once

#include <string>
#include <vector>

#include "Fixtures.h"
#include "Format.h"

namespace greytest {

enum class Codec { Heif, Jxl, Jp2 };

// The fixture name of a file of this codec: heif/, jxl/ or jp2/<file>.
std::string FixtureOf(Codec codec, const std::string& file);
// A committed PNG read back with `channels` channels; a fixture that does
// not load fails the test.
Picture ReadPicture(const std::string& fixture, int channels);

struct Decoded {
  bool ok = false;
  Picture pic;
};
Decoded DecodeWith(Codec codec, const std::string& bytes);
bool HeaderWith(Codec codec, const std::string& bytes, PictureHeader& out);
bool MatchesWith(Codec codec, const std::string& bytes);

// Pictures turned as the HEIF transformations turn them.
Picture TurnLeft(const Picture& p);              // 90 degrees anticlockwise
Picture Flip(const Picture& p, bool leftRight);  // top-bottom or left-right
Picture Crop(const Picture& p, int x, int y, int w, int h);
Picture WithChannels(const Picture& p, int channels);  // grey to RGB, alpha dropped/added opaque

}  // namespace greytest
