#include "Route.h"

namespace {


// Radiance HDR is not SOIL's: its reader overruns its heap on a damaged file
// and still returns a picture, and on good files the fallback's pixels are
// SOIL's to the last bit.
constexpr std::uint32_t kSoilFormats = FormatBit(PictureFormat::Png) | FormatBit(PictureFormat::Jpeg) | FormatBit(PictureFormat::Bmp) |
                                       FormatBit(PictureFormat::Tga) | FormatBit(PictureFormat::Psd) | FormatBit(PictureFormat::Dds) |
                                       FormatBit(PictureFormat::Unknown);
constexpr std::uint32_t kFallbackFirst = FormatBit(PictureFormat::Pic) | FormatBit(PictureFormat::Pnm) | FormatBit(PictureFormat::Hdr);
// GIF it reads after giflib, which alone keeps a transparent pixel's colour.
constexpr std::uint32_t kFallbackFormats = kSoilFormats | kFallbackFirst | FormatBit(PictureFormat::Gif);

// In order of preference: a format's first decoder is the first row that
// reads it first, unless a row claims the file as one of its variants.
const DecoderRow kDecoders[] = {
    // libpng first for every PNG: on each file SOIL reads it gives SOIL's
    // pixels (tests and a fuzz target compare the two), in about two thirds
    // of SOIL's time and memory. A file it refuses goes on to SOIL.
    {DecoderId::Libpng, "libpng", FormatBit(PictureFormat::Png), FormatBit(PictureFormat::Png)},
    // Arithmetic-coded JPEGs alone (a variant of the plan's), which neither
    // SOIL nor the fallback reads.
    {DecoderId::Libjpeg, "libjpeg-turbo", 0, 0},
    {DecoderId::Soil, "SOIL", kSoilFormats, kSoilFormats},
    {DecoderId::Fallback, "stb_image", kFallbackFormats, kFallbackFirst},
    {DecoderId::Webp, "libwebp", FormatBit(PictureFormat::Webp), FormatBit(PictureFormat::Webp)},
    {DecoderId::Tiff, "libtiff", FormatBit(PictureFormat::Tiff), FormatBit(PictureFormat::Tiff)},
    {DecoderId::Gif, "giflib", FormatBit(PictureFormat::Gif), FormatBit(PictureFormat::Gif)},
    {DecoderId::Netpbm, "netpbm", FormatBit(PictureFormat::Pnm), 0},
    {DecoderId::Heif, "libheif", FormatBit(PictureFormat::Heif), FormatBit(PictureFormat::Heif)},
    {DecoderId::Jxl, "libjxl", FormatBit(PictureFormat::Jxl), FormatBit(PictureFormat::Jxl)},
    // openjpeg holds every sample as a 32-bit integer, and its tile's
    // coefficients beside them, before the picture is made.
    {DecoderId::Jp2, "openjpeg", FormatBit(PictureFormat::Jp2), FormatBit(PictureFormat::Jp2), 7},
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

DecoderPlan DecodersReading(PictureFormat format) {
  DecoderPlan plan;
  for (const DecoderRow& d : kDecoders)
    if ((d.reads & FormatBit(format)) && plan.count < DecoderPlan::kMostDecoders) plan.order[plan.count++] = d.id;
  return plan;
}

