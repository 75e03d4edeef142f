#include "Route.h"

namespace {

// By number; which formats each reads, and in which order, is the format
// table's (FormatTable.cpp).
const DecoderRow kDecoders[] = {
    {DecoderId::Soil, "SOIL"},
    {DecoderId::Fallback, "stb_image"},
    {DecoderId::Webp, "libwebp"},
    {DecoderId::Tiff, "libtiff"},
    {DecoderId::Gif, "giflib"},
    {DecoderId::Netpbm, "netpbm"},
    {DecoderId::Libpng, "libpng"},
    {DecoderId::Heif, "libheif"},
    {DecoderId::Jxl, "libjxl"},
    // openjpeg holds every sample as a 32-bit integer, and its tile's
    // coefficients beside them, before the picture is made.
    {DecoderId::Jp2, "openjpeg", 7},
    {DecoderId::Libjpeg, "libjpeg-turbo"},
    {DecoderId::OwnJpeg, "own JPEG"},
};
constexpr std::size_t kRows = sizeof kDecoders / sizeof kDecoders[0];

}  // namespace

std::size_t DecoderCount() { return kRows; }

const DecoderRow& DecoderAt(std::size_t index) { return kDecoders[index < kRows ? index : 0]; }

const char* DecoderName(DecoderId id) {
  for (const DecoderRow& d : kDecoders)
    if (d.id == id) return d.name;
  return "unknown";
}

bool KnownDecoderId(unsigned id) {
  for (const DecoderRow& d : kDecoders)
    if (static_cast<unsigned>(d.id) == id) return true;
  return false;
}

unsigned DecoderMemoryNeed(DecoderId id) {
  for (const DecoderRow& d : kDecoders)
    if (d.id == id) return d.memoryNeed;
  return 0;
}

unsigned MostDecoderMemoryNeed() {
  unsigned most = 0;
  for (const DecoderRow& d : kDecoders)
    if (d.memoryNeed > most) most = d.memoryNeed;
  return most;
}

void AddToPlan(DecoderPlan& plan, DecoderId id) {
  if (static_cast<unsigned>(id) == 0) return;
  for (std::size_t i = 0; i < plan.count; ++i)
    if (plan.order[i] == id) return;
  if (plan.count < DecoderPlan::kMostDecoders) plan.order[plan.count++] = id;
}
