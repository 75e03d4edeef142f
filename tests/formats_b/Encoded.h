// Files made by the Debian encoders at test time, in a folder of the test's
// own, and what the three decoders under test make of bytes.
#pragma once

#include <string>
#include <vector>

#include "Fixtures.h"
#include "Format.h"

namespace greytest {

enum class Codec { Heif, Jxl, Jp2 };

// A scratch folder for this run, removed when the tests end.
const std::string& Scratch();
// True when the program is on PATH.
bool Have(const std::string& program);
// Runs a shell command with its output thrown away; true on status 0.
bool Run(const std::string& command);
std::string Slurp(const std::string& path);
bool Spit(const std::string& path, const std::string& bytes);
// A PNG (or PNM) read back with `channels` channels; empty on failure.
Picture ReadPicture(const std::string& path, int channels);

struct Decoded {
  bool ok = false;
  Picture pic;
};
Decoded DecodeWith(Codec codec, const std::string& bytes);
bool HeaderWith(Codec codec, const std::string& bytes, PictureHeader& out);
bool MatchesWith(Codec codec, const std::string& bytes);

// The source picture written as <name>.png in the scratch folder, encoded by
// the command ({in}, {out} replaced by the paths) into <name>.<ext>: the
// encoded bytes, empty when the encoder failed.
std::string Encode(const std::string& name, const Picture& source, const std::string& command, const std::string& ext);
std::string Fill(std::string command, const std::string& key, const std::string& path);

// Pictures turned as the HEIF transformations turn them.
Picture TurnLeft(const Picture& p);              // 90 degrees anticlockwise
Picture Flip(const Picture& p, bool leftRight);  // top-bottom or left-right
Picture Crop(const Picture& p, int x, int y, int w, int h);
Picture WithChannels(const Picture& p, int channels);  // grey to RGB, alpha dropped/added opaque

}  // namespace greytest
