// Which decoders read a file, and in which order. The decoders are the rows
// of one table (Route.cpp): each names the formats it reads and the formats
// it reads first; the file variants some take first from the others are the
// plan's (Plan.cpp, run in the helper alone), and a variant joins only with
// a regression file under tests/routing/files/ that shows why. No decoder
// runs here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Format.h"
#include "Source.h"

// Every decoder the helper program holds. The numbers travel on its command
// line, so they never change meaning.
enum class DecoderId : std::uint8_t {
  Soil = 1,      // SOIL, the first decoder since the beginning
  Fallback = 2,  // a current stb_image, compiled into the helper
  Webp = 3,      // libwebp
  Tiff = 4,      // libtiff
  Gif = 5,       // giflib
  Netpbm = 6,    // netpbm's library: every PNM and PAM
  Libpng = 7,    // libpng: every PNG first, and alone past the other two's limits
  Heif = 8,      // libheif: HEIF, HEIC and AVIF
  Jxl = 9,       // libjxl
  Jp2 = 10,      // openjpeg: JPEG 2000 files and codestreams
  Libjpeg = 11,  // libjpeg-turbo: the arithmetic-coded JPEGs alone
};

// A format as one bit of a set of formats.
constexpr std::uint32_t FormatBit(PictureFormat f) { return std::uint32_t{1} << static_cast<unsigned>(f); }

// One decoder of the table (Route.cpp), in order of preference: what it
// reads at all (tried after the first decoder refuses or dies), what it
// reads first, and the private memory it needs for each byte of its picture
// (its working copies and tables beside the result). Which variants each
// takes first from the decoders above it is the plan's (Plan.cpp), which
// reads the file.
struct DecoderRow {
  DecoderId id;
  const char* name;
  std::uint32_t reads;
  std::uint32_t first;
  unsigned memoryNeed = 4;
};
std::size_t DecoderCount();
const DecoderRow& DecoderAt(std::size_t index);

// The name said in messages ("the SOIL decoder refused it").
const char* DecoderName(DecoderId id);
// True for the number of a decoder in the table.
bool KnownDecoderId(unsigned id);
// The private memory a decoder needs, in bytes for each byte of the picture
// it gives (as measured on its largest pictures), and the most of any.
unsigned DecoderMemoryNeed(DecoderId id);
unsigned MostDecoderMemoryNeed();

// One file variant that a decoder takes first.
struct RouteRow {
  const char* variant;     // the file variant
  const char* reason;      // what the usual first decoder makes of it
  const char* regression;  // the file under tests/routing/files/ that shows it
  bool (*matches)(const Source& file);
  // The variant is this decoder's alone: no other decoder is tried after it
  // (they refuse it, or would spin on it until their time runs out).
  bool alone = false;
};

// The decoders to try, first to last, at most kMostDecoders.
struct DecoderPlan {
  static constexpr std::size_t kMostDecoders = 4;
  DecoderId order[kMostDecoders] = {};
  std::size_t count = 0;
};

// Every decoder that reads this format at all, in table order: what the
// helper prepares before its sandbox, before it knows the plan.
DecoderPlan DecodersReading(PictureFormat format);

// The plan for a file of this (sniffed) format (Plan.cpp: the helper's). A file no decoder claims
// (Unknown) is tried by every decoder that reads anything, in table order.
DecoderPlan PlanDecoders(PictureFormat format, const Source& file);

// The routing of old, kept for the tests: which decoder goes first.
enum class DecoderChoice { Soil, Fallback };
DecoderChoice ChooseDecoder(const unsigned char* file, std::size_t size);

std::size_t RouteRowCount();
const RouteRow& RouteRowAt(std::size_t index);
// The first variant row that claims the file, or RouteRowCount() when none does.
std::size_t MatchingRoute(const unsigned char* file, std::size_t size);
