// The plan half of the routing: the variant checks the format table's rows
// name, which read the file, and the plan they make with the rows. Run in
// the helper's header step (and the tests and fuzz targets), never in
// greyscribe.
#include <cstdlib>

#include "FormatTable.h"
#include "JpegScan.h"
#include "Png.h"
#include "Pnm.h"
#include "Route.h"
#include "Sniff.h"
#include "TgaHeader.h"

namespace route_check {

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
  TgaHeader t;
  if (!ReadTgaHeader(file.Head(), t)) return false;
  const unsigned mapType = t.mapType, type = t.type, entryBits = t.entryBits, depth = t.depth;
  if (t.width < 1 || t.height < 1) return false;
  if (mapType == 1)
    return (type == 1 || type == 9) &&
           (depth == 16 ? (entryBits == 8 || entryBits == 15 || entryBits == 16 || entryBits == 24 || entryBits == 32)
                        : depth == 8 && (entryBits == 15 || entryBits == 16));
  // Grey (types 3 and 11) at 16 bits is grey with alpha in both decoders alike.
  return mapType == 0 && (type == 2 || type == 10) && (depth == 15 || depth == 16);
}

// A colour-mapped TGA of 8-bit indices with an index past its map: SOIL
// reads it from past its palette's memory, a picture that changes from run
// to run. The indices are read raw or in run packets, after the header,
// the ID and the map.
bool TgaShortMap(const Source& file) {
  const ByteView f = file.Whole();
  TgaHeader t;
  if (!ReadTgaHeader(f, t)) return false;
  if (t.mapType != 1 || (t.type != 1 && t.type != 9) || t.depth != 8 || t.width < 1 || t.height < 1) return false;
  if (t.mapLength >= 256) return false;  // every 8-bit index is in it
  std::size_t at = 18 + std::size_t{t.idLength} + std::size_t{t.mapLength} * ((t.entryBits + 7u) / 8u);
  const std::uint64_t pixels = std::uint64_t{t.width} * t.height;
  const auto past = [&](std::size_t i) {
    unsigned v = 0;
    return f.U8(i, v) && v >= t.mapLength;
  };
  for (std::uint64_t done = 0; done < pixels && at < f.n;) {
    if (t.type == 1) {
      if (past(at++)) return true;
      ++done;
      continue;
    }
    const unsigned head = f.p[at++];
    const std::uint64_t count = (head & 0x7Fu) + 1u;
    if (head & 0x80u) {
      if (past(at++)) return true;
    } else {
      for (std::uint64_t k = 0; k < count; ++k)
        if (past(at++)) return true;
    }
    done += count;
  }
  return false;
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

// PNM other than binary at maxval 255 (plain, bitmaps, PAM, other maxvals,
// which the fallback reads unscaled).
bool PnmForNetpbm(const Source& file) { return pnm::ForNetpbm(file.Prefix(pnm::kMostHeaderBytes)); }

// PNGs past SOIL's and the fallback's 2^30-byte limits, or whose rows SOIL
// would spin on until its time runs out.
bool PngPastSmallDecoders(const Source& file) {
  png_format::PngHeader h;
  return png_format::ReadHeader(file, h) && png_format::PastSmallDecoders(h, file.Size());
}

// A JPEG frame coded with arithmetic coding (SOF9 to SOF11, SOF13 to SOF15).
bool ArithmeticJpeg(const Source& f) {
  unsigned marker = 0, precision = 0, components = 0;
  return JpegFrame(f.Whole(), marker, precision, components) && marker >= 0xC9 && marker <= 0xCF && marker != 0xCC;
}

}  // namespace route_check

namespace {

// A row whose check this program lacks would plan without its variant: a
// build that left the checks out stops here, on its first file.
bool Claims(const RouteRow& v, const Source& file) {
  if (v.matches == nullptr) std::abort();
  return v.matches(file);
}

}  // namespace

DecoderPlan PlanDecoders(PictureFormat format, const Source& file) {
  const FormatRow& row = FormatRowOf(format);
  DecoderPlan plan;
  for (const RouteRow& v : row.variants)
    if (v.variant != nullptr && Claims(v, file)) {
      AddToPlan(plan, v.decoder);
      if (v.alone) return plan;
      break;
    }
  for (DecoderId id : row.decoders) AddToPlan(plan, id);
  return plan;
}

DecoderChoice ChooseDecoder(const unsigned char* file, std::size_t size) {
  const Source source(file, size);
  const DecoderPlan plan = PlanDecoders(SniffFormat(source.Head()), source);
  return plan.count > 0 && plan.order[0] == DecoderId::Fallback ? DecoderChoice::Fallback : DecoderChoice::Soil;
}

namespace {

bool FallbackVariant(const RouteRow& v) { return v.variant != nullptr && v.decoder == DecoderId::Fallback; }

}  // namespace

std::size_t RouteRowCount() {
  std::size_t n = 0;
  for (std::size_t r = 0; r < FormatRowCount(); ++r)
    for (const RouteRow& v : FormatRowAt(r).variants) n += FallbackVariant(v) ? 1 : 0;
  return n;
}

const RouteRow& RouteRowAt(std::size_t index) {
  const RouteRow* first = nullptr;
  std::size_t n = 0;
  for (std::size_t r = 0; r < FormatRowCount(); ++r)
    for (const RouteRow& v : FormatRowAt(r).variants) {
      if (!FallbackVariant(v)) continue;
      if (first == nullptr) first = &v;
      if (n++ == index) return v;
    }
  return *first;
}

std::size_t MatchingRoute(const unsigned char* file, std::size_t size) {
  const std::size_t count = RouteRowCount();
  if (file == nullptr) return count;
  const Source source(file, size);
  const PictureFormat format = SniffFormat(source.Head());
  for (std::size_t i = 0; i < count; ++i) {
    const RouteRow& v = RouteRowAt(i);
    bool ofFormat = false;
    for (const RouteRow& w : FormatRowOf(format).variants) ofFormat = ofFormat || &w == &v;
    if (ofFormat && Claims(v, source)) return i;
  }
  return count;
}
