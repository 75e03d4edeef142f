#include "Unread.h"

#include <cstdint>
#include <cstdlib>

#include "FormatTable.h"
#include "Jp2.h"
#include "JpegScan.h"

// Each returns the number of the format row's unread kind the file is, or 0.
namespace route_check {

// BMP compression 1 and 2: 8- and 4-bit run lengths, which neither SOIL nor
// the fallback decodes.
unsigned UnreadBmp(const Source& file) {
  const ByteView f = file.Head();
  std::uint32_t headerSize = 0, compression = 0;
  if (!f.Starts("BM", 2) || !f.Le32(14, headerSize) || headerSize < 40 || !f.Le32(30, compression)) return 0;
  if (compression == 1) return 1;
  if (compression == 2) return 2;
  return 0;
}

// DDS without block compression or RGB samples: alpha alone, or luminance,
// which SOIL's reader does not read (and does not survive).
unsigned UnreadDds(const Source& file) {
  const ByteView f = file.Head();
  std::uint32_t formatFlags = 0;
  if (!f.Starts("DDS ", 4) || !f.Le32(80, formatFlags)) return 0;
  constexpr std::uint32_t kAlpha = 0x2, kFourCC = 0x4, kRgb = 0x40, kLuminance = 0x20000;
  if (formatFlags & (kFourCC | kRgb)) return 0;
  if (formatFlags & kLuminance) return 3;
  if (formatFlags & kAlpha) return 4;
  return 0;
}

// A JP2 file whose colour box (colr) names YCbCr (sYCC, e-sYCC) or
// CMYK samples: the decoder hands them out as they are coded, and they are
// not turned into RGB here. The first 'colr' box of the header box counts.
unsigned UnreadJp2(const Source& file) {
  switch (jp2::ColourSpace(file)) {
    case 18:
      return 5;
    case 24:
      return 6;
    case 12:
      return 7;
    default:
      return 0;
  }
}

// JPEG frames no decoder here reads: lossless and hierarchical coding,
// Huffman or arithmetic (SOF3, SOF5 to SOF7, SOF11, SOF13 to SOF15), and
// samples of another precision than 8 bits.
unsigned UnreadJpeg(const Source& file) {
  unsigned marker = 0, precision = 0, components = 0;
  if (!JpegFrame(file.Whole(), marker, precision, components)) return 0;
  if (marker == 0xC3 || (marker >= 0xC5 && marker <= 0xC7) || marker == 0xCB || marker >= 0xCD) return 8;
  if (precision != 8) return 9;
  return 0;
}

}  // namespace route_check

const char* UnreadVariant(PictureFormat format, const Source& file) {
  const FormatRow& row = FormatRowOf(format);
  if (row.unreadKinds[0].kind == 0) return nullptr;
  // A row whose check this program lacks would pass its unread kinds on to
  // the decoders: a build that left the checks out stops here.
  if (row.unread == nullptr) std::abort();
  const unsigned kind = row.unread(file);
  for (const UnreadRow& u : row.unreadKinds)
    if (kind != 0 && u.kind == kind) return u.words;
  return nullptr;
}
