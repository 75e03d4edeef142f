#include "Route.h"

#include "JpegScan.h"
#include "Png.h"
#include "Pnm.h"
#include "Sniff.h"

namespace {

// PNG, grey or RGB (colour type 0 or 2) with a tRNS chunk before the image data.
bool PngWithTransparentColour(const Source& f) {
  if (!f.Head().Starts("\x89PNG\r\n\x1a\n", 8)) return false;
  std::uint64_t pos = 8;
  std::uint32_t len = 0;
  unsigned colourType = 0;
  if (!f.Be32(pos, len) || !f.At(pos + 4, "IHDR", 4) || len < 13 || !f.U8(pos + 8 + 9, colourType)) return false;
  if (colourType != 0 && colourType != 2) return false;
  // A chunk counts only when the file holds all of it; every step passes one
  // whole chunk (at least its 12 bytes of frame), so the walk ends; the
  // chunk headers are read by offset, never the chunks themselves.
  while (f.Be32(pos, len) && pos + 12 <= f.Size() && len <= f.Size() - pos - 12) {
    if (f.At(pos + 4, "IDAT", 4) || f.At(pos + 4, "IEND", 4)) return false;
    if (f.At(pos + 4, "tRNS", 4)) return true;
    pos += 12 + std::uint64_t{len};
  }
  return false;
}

// PSD in RGB colour mode with fewer than 4 channels. (With 4 SOIL is right, and
// the fallback would take the alpha channel for a white matte.)
bool RgbPsdWithoutAlpha(const Source& file) {
  const ByteView f = file.Head();
  unsigned channels = 0, mode = 0;
  return f.Starts("8BPS", 4) && f.Be16(12, channels) && f.Be16(24, mode) && mode == 3 && channels >= 1 &&
         channels <= 3;
}

// TGA with 15- or 16-bit true-colour pixels, or colour-mapped with 15- or
// 16-bit map entries or 16-bit indices; the header must pass both decoders'
// TGA tests.
bool Tga16(const Source& file) {
  const ByteView f = file.Head();
  unsigned mapType = 0, type = 0, entryBits = 0, width = 0, height = 0, depth = 0;
  if (!f.U8(1, mapType) || !f.U8(2, type) || !f.U8(7, entryBits) || !f.Le16(12, width) || !f.Le16(14, height) ||
      !f.U8(16, depth))
    return false;
  if (width < 1 || height < 1) return false;
  if (mapType == 1)
    return (type == 1 || type == 9) &&
           (depth == 16 ? (entryBits == 8 || entryBits == 15 || entryBits == 16 || entryBits == 24 || entryBits == 32)
                        : depth == 8 && (entryBits == 15 || entryBits == 16));
  // Grey (types 3 and 11) at 16 bits is grey with alpha in both decoders alike.
  return mapType == 0 && (type == 2 || type == 10) && (depth == 15 || depth == 16);
}

// BMP with BI_BITFIELDS masks. (16-bit BI_RGB files SOIL reads right, every
// one of the 32768 colours; BI_ALPHABITFIELDS neither decoder reads.)
bool BmpBitfields(const Source& file) {
  const ByteView f = file.Head();
  std::uint32_t headerSize = 0, compression = 0;
  return f.Starts("BM", 2) && f.Le32(14, headerSize) && headerSize >= 40 && f.Le32(30, compression) &&
         compression == 3;
}

// JPEG whose frame has one component. SOIL can spoil the last block before
// any marker, restart or end of image: restart markers make it more likely, but
// a grey file without them shows it too.
bool GreyJpeg(const Source& f) {
  unsigned components = 0;
  return JpegFrameComponents(f.Whole(), components) && components == 1;
}

// The variants that SOIL decodes without an error into a wrong picture. A row
// joins only with a file that shows SOIL's picture against the true one.
const RouteRow kFallbackVariants[] = {
    // Before libpng too: the two read a tRNS colour past the bit depth's
    // range otherwise, and these files keep the fallback's pixels.
    {"PNG, grey or RGB, with a tRNS chunk", "hands out 2 or 4 samples a pixel but reports 1 or 3 channels",
     "png-trns-rgb.png", PngWithTransparentColour},
    {"PSD, RGB with 1 to 3 channels", "hands out 4 samples a pixel but reports the file's channel count",
     "psd-rgb-rle.psd", RgbPsdWithoutAlpha},
    {"TGA with 15- or 16-bit pixels, colour-map entries or indices",
     "hands 16-bit samples out as grey and alpha bytes, reads 16-bit indices as 8-bit", "tga-map16.tga", Tga16},
    {"BMP with BI_BITFIELDS masks", "ignores the masks of a 16-bit file and of a 32-bit one with the short header",
     "bmp-565.bmp", BmpBitfields},
    {"grey (one-component) JPEG", "spoils the last block before a restart marker or the end of the picture",
     "jpeg-grey.jpg", GreyJpeg},
};
constexpr std::size_t kVariantCount = sizeof kFallbackVariants / sizeof kFallbackVariants[0];

constexpr std::uint32_t Bit(PictureFormat f) { return std::uint32_t{1} << static_cast<unsigned>(f); }

// Radiance HDR is not SOIL's: its reader overruns its heap on a damaged file
// and still returns a picture, and on good files the fallback's pixels are
// SOIL's to the last bit.
constexpr std::uint32_t kSoilFormats = Bit(PictureFormat::Png) | Bit(PictureFormat::Jpeg) | Bit(PictureFormat::Bmp) |
                                       Bit(PictureFormat::Tga) | Bit(PictureFormat::Psd) | Bit(PictureFormat::Dds) |
                                       Bit(PictureFormat::Unknown);
constexpr std::uint32_t kFallbackFirst = Bit(PictureFormat::Pic) | Bit(PictureFormat::Pnm) | Bit(PictureFormat::Hdr);
// GIF it reads after giflib, which alone keeps a transparent pixel's colour.
constexpr std::uint32_t kFallbackFormats = kSoilFormats | kFallbackFirst | Bit(PictureFormat::Gif);

// Binary PNM at maxval 255 reads the same in the fallback; every other PNM
// (plain, bitmaps, PAM, other maxvals, which the fallback reads unscaled) is
// netpbm's.
bool NotForTheFallback(const Source& file) { return pnm::ForNetpbm(file.Head()); }
const RouteRow kNetpbmVariants[] = {
    {"PNM other than binary at maxval 255, and PAM", "the fallback reads other maxvals unscaled, and no plain PNM",
     "pnm-maxval-1023.pgm", NotForTheFallback},
};

// PNGs neither SOIL nor the fallback reads (past their 2^30-byte limits), or
// that SOIL would spin on until its time runs out: libpng's alone, with no
// other decoder to try after it.
bool PastSmallDecoders(const Source& file) {
  png_format::PngHeader h;
  return png_format::ReadHeader(file, h) && png_format::PastSmallDecoders(h, file.Size());
}
const RouteRow kLibpngVariants[] = {
    {"PNG past 2^30 bytes of pixels or rows, or past the fallback's int sizes",
     "refuses it, or spins until its time runs out", "", PastSmallDecoders, true},
};

// A JPEG frame coded with arithmetic coding (SOF9 to SOF11, SOF13 to SOF15).
bool ArithmeticJpeg(const Source& f) {
  unsigned marker = 0, precision = 0, components = 0;
  return JpegFrame(f.Whole(), marker, precision, components) && marker >= 0xC9 && marker <= 0xCF && marker != 0xCC;
}

// Arithmetic-coded JPEGs, baseline or progressive, neither SOIL nor the
// fallback reads (each refuses them): libjpeg-turbo's alone. Every other
// JPEG keeps its decoders and their pixels.
const RouteRow kLibjpegVariants[] = {
    {"JPEG with arithmetic coding", "refuses it", "", ArithmeticJpeg, true},
};

// One decoder: what it reads at all (tried after the first decoder refuses
// or dies), what it reads first, and the variants it takes first from the
// decoders above it.
struct DecoderRow {
  DecoderId id;
  const char* name;
  std::uint32_t reads;
  std::uint32_t first;
  const RouteRow* variants;
  std::size_t variantCount;
  std::uint32_t variantsOf;  // the formats its variants are variants of
  // Private memory for each byte of its picture: its working copies and
  // tables beside the result.
  unsigned memoryNeed = 4;
};

// In order of preference: a format's first decoder is the first row that
// reads it first, unless a row claims the file as one of its variants.
const DecoderRow kDecoders[] = {
    // libpng first for every PNG: on each file SOIL reads it gives SOIL's
    // pixels (tests and a fuzz target compare the two), in about two thirds
    // of SOIL's time and memory. A file it refuses goes on to SOIL.
    {DecoderId::Libpng, "libpng", Bit(PictureFormat::Png), Bit(PictureFormat::Png), kLibpngVariants, 1,
     Bit(PictureFormat::Png)},
    {DecoderId::Libjpeg, "libjpeg-turbo", 0, 0, kLibjpegVariants, 1, Bit(PictureFormat::Jpeg)},
    {DecoderId::Soil, "SOIL", kSoilFormats, kSoilFormats, nullptr, 0, 0},
    {DecoderId::Fallback, "stb_image", kFallbackFormats, kFallbackFirst, kFallbackVariants, kVariantCount,
     Bit(PictureFormat::Png) | Bit(PictureFormat::Psd) | Bit(PictureFormat::Tga) | Bit(PictureFormat::Bmp) |
         Bit(PictureFormat::Jpeg)},
    {DecoderId::Webp, "libwebp", Bit(PictureFormat::Webp), Bit(PictureFormat::Webp), nullptr, 0, 0},
    {DecoderId::Tiff, "libtiff", Bit(PictureFormat::Tiff), Bit(PictureFormat::Tiff), nullptr, 0, 0},
    {DecoderId::Gif, "giflib", Bit(PictureFormat::Gif), Bit(PictureFormat::Gif), nullptr, 0, 0},
    {DecoderId::Netpbm, "netpbm", Bit(PictureFormat::Pnm), 0, kNetpbmVariants, 1, Bit(PictureFormat::Pnm)},
    {DecoderId::Heif, "libheif", Bit(PictureFormat::Heif), Bit(PictureFormat::Heif), nullptr, 0, 0},
    {DecoderId::Jxl, "libjxl", Bit(PictureFormat::Jxl), Bit(PictureFormat::Jxl), nullptr, 0, 0},
    // openjpeg holds every sample as a 32-bit integer, and its tile's
    // coefficients beside them, before the picture is made.
    {DecoderId::Jp2, "openjpeg", Bit(PictureFormat::Jp2), Bit(PictureFormat::Jp2), nullptr, 0, 0, 7},
};
constexpr std::size_t kRows = sizeof kDecoders / sizeof kDecoders[0];

// The decoder whose variant the file is, and the variant; kRows when none.
// A variant is one of its format's: a matcher never sees another format.
std::size_t VariantOwner(PictureFormat format, const Source& file, const RouteRow*& variant) {
  for (std::size_t d = 0; d < kRows; ++d)
    for (std::size_t v = 0; (kDecoders[d].variantsOf & Bit(format)) && v < kDecoders[d].variantCount; ++v)
      if (kDecoders[d].variants[v].matches(file)) {
        variant = &kDecoders[d].variants[v];
        return d;
      }
  return kRows;
}

}  // namespace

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
    if ((d.reads & Bit(format)) && plan.count < DecoderPlan::kMostDecoders) plan.order[plan.count++] = d.id;
  return plan;
}

DecoderPlan PlanDecoders(PictureFormat format, const Source& file) {
  constexpr std::size_t rows = kRows;
  DecoderPlan plan;
  auto add = [&](std::size_t d) {
    for (std::size_t i = 0; i < plan.count; ++i)
      if (plan.order[i] == kDecoders[d].id) return;
    if (plan.count < DecoderPlan::kMostDecoders) plan.order[plan.count++] = kDecoders[d].id;
  };
  const std::uint32_t bit = Bit(format);
  const RouteRow* variant = nullptr;
  const std::size_t owner = VariantOwner(format, file, variant);
  if (owner < rows) {
    add(owner);
    if (variant->alone) return plan;
  }
  for (std::size_t d = 0; d < rows; ++d)
    if (kDecoders[d].first & bit) add(d);
  for (std::size_t d = 0; d < rows; ++d)
    if (kDecoders[d].reads & bit) add(d);
  return plan;
}

DecoderChoice ChooseDecoder(const unsigned char* file, std::size_t size) {
  const Source source(file, size);
  const DecoderPlan plan = PlanDecoders(SniffFormat(source.Head()), source);
  return plan.count > 0 && plan.order[0] == DecoderId::Fallback ? DecoderChoice::Fallback : DecoderChoice::Soil;
}

std::size_t RouteRowCount() { return kVariantCount; }

const RouteRow& RouteRowAt(std::size_t index) { return kFallbackVariants[index < kVariantCount ? index : 0]; }

std::size_t MatchingRoute(const unsigned char* file, std::size_t size) {
  if (file == nullptr) return kVariantCount;
  const Source source(file, size);
  for (std::size_t i = 0; i < kVariantCount; ++i)
    if (kFallbackVariants[i].matches(source)) return i;
  return kVariantCount;
}
