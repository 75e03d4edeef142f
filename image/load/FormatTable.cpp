#include "FormatTable.h"

#include "HeifSignature.h"
#include "Sniff.h"
#include "TgaHeader.h"
#include "Unread.h"

namespace {

// The signatures: a file's first bytes alone, never its name.

bool Png(ByteView h) { return h.Starts("\x89PNG\r\n\x1a\n", 8); }

// Fill bytes may come before the start marker; the decoders skip them.
bool Jpeg(ByteView h) {
  std::size_t at = 0;
  unsigned b = 0;
  while (h.U8(at, b) && b == 0xFF) ++at;
  return at >= 1 && b == 0xD8;
}

bool Bmp(ByteView h) { return h.Starts("BM", 2); }

bool Gif(ByteView h) { return h.Starts("GIF87a", 6) || h.Starts("GIF89a", 6); }

bool Psd(ByteView h) { return h.Starts("8BPS", 4); }

bool Hdr(ByteView h) { return h.Starts("#?RADIANCE\n", 11) || h.Starts("#?RGBE\n", 7); }

bool Pic(ByteView h) { return h.Starts("\x53\x80\xF6\x34", 4) && h.Tag(88, "PICT"); }

// The decoder of P5 and P6 reads the width right after the kind, with or
// without a space between.
bool Pnm(ByteView h) {
  unsigned kind = 0, next = 0;
  return h.Starts("P", 1) && h.U8(1, kind) && kind >= '1' && kind <= '7' && h.U8(2, next) &&
         (next == ' ' || (next >= '\t' && next <= '\r') || kind == '5' || kind == '6');
}

bool Dds(ByteView h) { return h.Starts("DDS ", 4); }

bool Webp(ByteView h) { return h.Tag(0, "RIFF") && h.Tag(8, "WEBP"); }

bool Tiff(ByteView h) { return h.Starts("II*\0", 4) || h.Starts("MM\0*", 4) || h.Starts("II+\0", 4) || h.Starts("MM\0+", 4); }

bool Heif(ByteView h) { return HeifSignature(h); }

bool Jxl(ByteView h) { return h.Starts("\xFF\x0A", 2) || h.Starts("\0\0\0\x0CJXL \r\n\x87\n", 12); }

bool Jp2(ByteView h) { return h.Starts("\0\0\0\x0CjP  \r\n\x87\n", 12) || h.Starts("\xFF\x4F\xFF\x51", 4); }

// TGA has no signature: the header's fields must all be ones a TGA can hold.
// The decoders need its first 17 bytes, not the 18th (the descriptor reads
// as 0 past the end), so a header cut there is still a TGA, and too short.
bool Tga(ByteView h) {
  TgaHeader t;
  if (!ReadTgaHeader(h, t)) return false;
  const unsigned mapType = t.mapType, type = t.type, entryBits = t.entryBits, depth = t.depth;
  if (t.width < 1 || t.height < 1) return false;
  if (mapType == 1) {
    if (type != 1 && type != 9) return false;
    if (entryBits != 8 && entryBits != 15 && entryBits != 16 && entryBits != 24 && entryBits != 32) return false;
    return depth == 8 || depth == 16;
  }
  if (mapType != 0) return false;
  if (type != 2 && type != 3 && type != 10 && type != 11) return false;
  return depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
}

using D = DecoderId;
using F = PictureFormat;
namespace rc = route_check;

// Signatures are tried in this order, which matters only where two could
// overlap; TGA, with none of its own, comes last, and the row of files no
// signature claims after it.
//
// SOIL reads first only the formats it reads right, and gives way on the
// variants it decodes without an error into a wrong picture: a variant row
// sending a file to the fallback joins only with a file under
// tests/routing/files/ that shows SOIL's picture against the true one.
const FormatRow kFormats[] = {
    // libpng first for every PNG: on each file SOIL reads it gives SOIL's
    // pixels (tests and a fuzz target compare the two), in about two thirds
    // of SOIL's time and memory. A file it refuses goes on to SOIL.
    {F::Png, "png", Png, {D::Libpng, D::Soil, D::Fallback},
     {// Neither SOIL nor the fallback reads these (past their 2^30-byte
      // limits), or SOIL would spin on them until its time runs out.
      {D::Libpng, "PNG past 2^30 bytes of pixels or rows, or past the fallback's int sizes",
       "refuses it, or spins until its time runs out", "", rc::PngPastSmallDecoders, true},
      // Before libpng too: the two read a tRNS colour past the bit depth's
      // range otherwise, and these files keep the fallback's pixels.
      {D::Fallback, "PNG, grey or RGB, with a tRNS chunk",
       "hands out 2 or 4 samples a pixel but reports 1 or 3 channels",
       "png-trns-rgb.png", rc::PngWithTransparentColour}},
     nullptr, {}},
    // Our own decoder first: SOIL's pixels on every file it reads
    // (fuzz_ownjpeg holds it to them), on several threads; what it refuses
    // goes on to SOIL.
    {F::Jpeg, "jpeg", Jpeg, {D::OwnJpeg, D::Soil, D::Fallback},
     {// Neither SOIL nor the fallback reads arithmetic coding (each refuses
      // it): libjpeg-turbo's alone. Every other JPEG keeps its decoders.
      {D::Libjpeg, "JPEG with arithmetic coding", "refuses it", "", rc::ArithmeticJpeg, true},
      {D::Fallback, "grey (one-component) JPEG",
       "spoils the last block before a restart marker or the end of the picture",
       "jpeg-grey.jpg", rc::GreyJpeg}},
     rc::UnreadJpeg, {{8, "a lossless or hierarchical JPEG"}, {9, "a JPEG with 12-bit samples"}}},
    {F::Bmp, "bmp", Bmp, {D::Soil, D::Fallback},
     {{D::Fallback, "BMP with BI_BITFIELDS masks",
       "ignores the masks of a 16-bit file and of a 32-bit one with the short header",
       "bmp-565.bmp", rc::BmpBitfields}},
     rc::UnreadBmp, {{1, "an RLE-compressed BMP (8 bits a pixel)"}, {2, "an RLE-compressed BMP (4 bits a pixel)"}}},
    // giflib alone keeps a transparent pixel's colour; the fallback after it.
    {F::Gif, "gif", Gif, {D::Gif, D::Fallback}, {}, nullptr, {}},
    {F::Psd, "psd", Psd, {D::Soil, D::Fallback},
     {{D::Fallback, "PSD, RGB with 1 to 3 channels", "hands out 4 samples a pixel but reports the file's channel count",
       "psd-rgb-rle.psd", rc::RgbPsdWithoutAlpha}},
     nullptr, {}},
    // Not SOIL's: its reader overruns its heap on a damaged file and still
    // returns a picture, and on good files the fallback's pixels are SOIL's
    // to the last bit.
    {F::Hdr, "hdr", Hdr, {D::Fallback}, {}, nullptr, {}},
    {F::Pic, "pic", Pic, {D::Fallback}, {}, nullptr, {}},
    // Binary PNM at maxval 255 reads the same in the fallback; every other
    // PNM is netpbm's.
    {F::Pnm, "pnm", Pnm, {D::Fallback, D::Netpbm},
     {{D::Netpbm, "PNM other than binary at maxval 255, and PAM",
       "the fallback reads other maxvals unscaled, and no plain PNM",
       "pnm-maxval-1023.pgm", rc::PnmForNetpbm}},
     nullptr, {}},
    {F::Dds, "dds", Dds, {D::Soil, D::Fallback}, {}, rc::UnreadDds,
     {{3, "a luminance DDS texture"}, {4, "an alpha-only DDS texture"}}},
    {F::Webp, "webp", Webp, {D::Webp}, {}, nullptr, {}},
    {F::Tiff, "tiff", Tiff, {D::Tiff}, {}, nullptr, {}},
    {F::Heif, "heif", Heif, {D::Heif}, {}, nullptr, {}},
    {F::Jxl, "jxl", Jxl, {D::Jxl}, {}, nullptr, {}},
    {F::Jp2, "jp2", Jp2, {D::Jp2}, {}, rc::UnreadJp2,
     {{5, "a JPEG 2000 picture in YCbCr colour (sYCC)"},
      {6, "a JPEG 2000 picture in YCbCr colour (e-sYCC)"},
      {7, "a JPEG 2000 picture in CMYK colour"}}},
    {F::Tga, "tga", Tga, {D::Soil, D::Fallback},
     {{D::Fallback, "TGA with 15- or 16-bit pixels, colour-map entries or indices",
       "hands 16-bit samples out as grey and alpha bytes, reads 16-bit indices as 8-bit", "tga-map16.tga", rc::Tga16},
      // The fallback's alone: it reads an index past the map as the map's
      // first entry, and refuses an empty map; SOIL must not have it after.
      {D::Fallback, "TGA with an 8-bit index past its colour map",
       "reads an index past the map from past its palette, whatever that memory holds", "tga-short-map.tga",
       rc::TgaShortMap, true}},
     nullptr, {}},
    // Files no signature claims: the decoders of the formats without one.
    {F::Unknown, "unknown", nullptr, {D::Soil, D::Fallback}, {}, nullptr, {}},
};
constexpr std::size_t kRows = sizeof kFormats / sizeof kFormats[0];

}  // namespace

const FormatRow& FormatRowOf(PictureFormat format) {
  for (const FormatRow& row : kFormats)
    if (row.format == format) return row;
  return kFormats[kRows - 1];
}

std::size_t FormatRowCount() { return kRows; }

const FormatRow& FormatRowAt(std::size_t index) { return kFormats[index < kRows ? index : kRows - 1]; }

PictureFormat SniffFormat(ByteView head) {
  for (const FormatRow& row : kFormats)
    if (row.signature != nullptr && row.signature(head)) return row.format;
  return PictureFormat::Unknown;
}

const char* FormatName(PictureFormat format) { return FormatRowOf(format).name; }

DecoderPlan DecodersReading(PictureFormat format) {
  const FormatRow& row = FormatRowOf(format);
  DecoderPlan plan;
  for (DecoderId id : row.decoders) AddToPlan(plan, id);
  for (const RouteRow& v : row.variants)
    if (v.variant != nullptr) AddToPlan(plan, v.decoder);
  return plan;
}

const char* UnreadWords(unsigned kind) {
  for (const FormatRow& row : kFormats)
    for (const UnreadRow& u : row.unreadKinds)
      if (kind != 0 && u.kind == kind) return u.words;
  return nullptr;
}

unsigned UnreadKind(const char* variant) {
  for (const FormatRow& row : kFormats)
    for (const UnreadRow& u : row.unreadKinds)
      if (variant != nullptr && u.words == variant) return u.kind;
  return 0;
}
