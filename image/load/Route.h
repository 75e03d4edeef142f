// Which decoders read a file, and in which order. Each format's decoders,
// in order, and the variants some decoders take first are its row of the
// format table (FormatTable.h); the plan (Plan.cpp, run in the helper
// alone) reads the file for the variants. Here: the decoders themselves, by
// the number the helper is told them with, and the plan's shape. No decoder
// runs here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Format.h"
#include "Source.h"

// Every decoder the helper program holds (Decoders.def). The numbers travel
// on its command line, so they never change meaning.
enum class DecoderId : std::uint8_t {
#define GREY_DECODER(id, number, name, module, need, deferred) id = number,
#include "Decoders.def"
#undef GREY_DECODER
};

// One decoder, in the order of its number (Decoders.def says each field).
struct DecoderRow {
  DecoderId id;
  const char* name;
  const char* module;  // greydecode-MODULE.so beside the helper; nullptr: compiled in
  unsigned memoryNeed;
  bool deferred;
};
constexpr std::size_t kDecoderCount = 0
#define GREY_DECODER(id, number, name, module, need, deferred) +1
#include "Decoders.def"
#undef GREY_DECODER
    ;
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
  DecoderId decoder;       // the decoder that takes it first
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
// Adds a decoder at the end of the plan, unless the plan holds it already or
// is full; 0 (no decoder) adds nothing.
void AddToPlan(DecoderPlan& plan, DecoderId id);

// Every decoder a plan for a file of this format can name: its decoders in
// their order, then those that take one of its variants first. What the
// helper prepares before its sandbox, before it knows the plan.
DecoderPlan DecodersReading(PictureFormat format);

// The plan for a file of this (sniffed) format (Plan.cpp: the helper's):
// the decoder of the first of its variants that claims the file (alone, if
// the variant is that decoder's alone), then the format's decoders in order.
DecoderPlan PlanDecoders(PictureFormat format, const Source& file);

// The routing of old, kept for the tests: which decoder goes first.
enum class DecoderChoice { Soil, Fallback };
DecoderChoice ChooseDecoder(const unsigned char* file, std::size_t size);

// The variants the fallback takes first from SOIL, in the table's order.
std::size_t RouteRowCount();
const RouteRow& RouteRowAt(std::size_t index);
// The first of them, among the sniffed format's, that claims the file, or
// RouteRowCount() when none does.
std::size_t MatchingRoute(const unsigned char* file, std::size_t size);
