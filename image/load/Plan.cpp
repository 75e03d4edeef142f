// The plan half of the routing: the variant checks, which read the file,
// and the plan they make with the decoder table. Run in the helper's header
// step (and the tests and fuzz targets), never in greyscribe.
#include "JpegScan.h"
#include "Png.h"
#include "Pnm.h"
#include "Route.h"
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

// Binary PNM at maxval 255 reads the same in the fallback; every other PNM
// (plain, bitmaps, PAM, other maxvals, which the fallback reads unscaled) is
// netpbm's.
bool NotForTheFallback(const Source& file) { return pnm::ForNetpbm(file.Prefix(pnm::kMostHeaderBytes)); }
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

// The decoders that take variants first, each with the formats they are
// variants of, in the order of the decoder table.
struct VariantSet {
  DecoderId owner;
  const RouteRow* variants;
  std::size_t count;
  std::uint32_t of;
};
const VariantSet kVariantSets[] = {
    {DecoderId::Libpng, kLibpngVariants, 1, FormatBit(PictureFormat::Png)},
    {DecoderId::Libjpeg, kLibjpegVariants, 1, FormatBit(PictureFormat::Jpeg)},
    {DecoderId::Fallback, kFallbackVariants, kVariantCount,
     FormatBit(PictureFormat::Png) | FormatBit(PictureFormat::Psd) | FormatBit(PictureFormat::Tga) |
         FormatBit(PictureFormat::Bmp) | FormatBit(PictureFormat::Jpeg)},
    {DecoderId::Netpbm, kNetpbmVariants, 1, FormatBit(PictureFormat::Pnm)},
};

// The table row of the decoder whose variant the file is, and the variant;
// DecoderCount() when none. A variant is one of its format's: a matcher
// never sees another format.
std::size_t VariantOwner(PictureFormat format, const Source& file, const RouteRow*& variant) {
  for (const VariantSet& set : kVariantSets)
    for (std::size_t v = 0; (set.of & FormatBit(format)) && v < set.count; ++v)
      if (set.variants[v].matches(file)) {
        variant = &set.variants[v];
        for (std::size_t d = 0; d < DecoderCount(); ++d)
          if (DecoderAt(d).id == set.owner) return d;
      }
  return DecoderCount();
}

}  // namespace

DecoderPlan PlanDecoders(PictureFormat format, const Source& file) {
  const std::size_t rows = DecoderCount();
  DecoderPlan plan;
  auto add = [&](std::size_t d) {
    for (std::size_t i = 0; i < plan.count; ++i)
      if (plan.order[i] == DecoderAt(d).id) return;
    if (plan.count < DecoderPlan::kMostDecoders) plan.order[plan.count++] = DecoderAt(d).id;
  };
  const std::uint32_t bit = FormatBit(format);
  const RouteRow* variant = nullptr;
  const std::size_t owner = VariantOwner(format, file, variant);
  if (owner < rows) {
    add(owner);
    if (variant->alone) return plan;
  }
  for (std::size_t d = 0; d < rows; ++d)
    if (DecoderAt(d).first & bit) add(d);
  for (std::size_t d = 0; d < rows; ++d)
    if (DecoderAt(d).reads & bit) add(d);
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
