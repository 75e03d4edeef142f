#include "Header.h"

#include <cstring>
#include <string>

#include "Heif.h"
#include "Jp2.h"
#include "JpegScan.h"
#include "Png.h"
#include "Pnm.h"
#include "Rastrix.h"
#include "Sniff.h"
#include "TgaHeader.h"

namespace {

PictureHeader Sized(long long w, long long h, int c) {
  PictureHeader out;
  out.known = true;
  out.width = w;
  out.height = h;
  out.channels = c;
  return out;
}

// A format's own parser (formats/): what it read, or nothing known.
PictureHeader Parsed(bool (*parse)(const Source&, PictureHeader&), const Source& file) {
  PictureHeader out;
  if (!parse(file, out)) return {};
  out.known = true;
  return out;
}

PictureHeader Damaged() {
  PictureHeader out;
  out.damaged = true;
  return out;
}

// The IHDR's sides as they stand (a zero or huge one is refused by the size
// check), with the channels of the chunks before the data where they can be
// walked: a tRNS chunk makes grey widen to 4 channels, not 3.
PictureHeader Png(const Source& file) {
  const ByteView f = file.Head();
  std::uint32_t w = 0, h = 0;
  unsigned colourType = 0;
  if (!f.Tag(12, "IHDR") || !f.Be32(16, w) || !f.Be32(20, h) || !f.U8(25, colourType)) return {};
  static const int channelsOf[7] = {1, 0, 3, 3, 2, 0, 4};  // a palette gives RGB
  if (colourType > 6 || channelsOf[colourType] == 0) return {};
  PictureHeader out = Sized(w, h, channelsOf[colourType]);
  png_format::PngHeader walked;
  if (png_format::ReadHeader(file, walked)) out.channels = png_format::Channels(walked);
  return out;
}

// The marker segments up to the frame header, walked as every JPEG check
// walks them (JpegScan.h); a scan or the end of image before any frame
// means no decoder can read the file. Stray bytes between segments are
// passed over as the decoders pass them, but only so far.
PictureHeader Jpeg(const Source& file) {
  constexpr std::uint64_t kMostJunk = 64 * 1024;
  const ByteView f = file.Whole();
  std::size_t at = 0;
  std::uint64_t stray = 0;
  unsigned b = 0;
  while (f.U8(at, b) && b == 0xFF) ++at;
  ++at;  // the start marker
  for (;;) {
    unsigned marker = 0;
    const bool found = NextJpegMarker(f, at, marker, stray);
    if (stray > kMostJunk) return Damaged();
    if (!found) return {};
    if (marker == 0xDA || marker == 0xD9) return Damaged();
    unsigned len = 0;
    if (!f.Be16(at, len)) return {};
    if (len < 2) return Damaged();
    if (IsJpegFrame(marker)) {
      unsigned h = 0, w = 0, components = 0;
      if (!f.Be16(at + 3, h) || !f.Be16(at + 5, w) || !f.U8(at + 7, components)) return {};
      return Sized(w, h, components == 1 ? 1 : 3);
    }
    at += len;
  }
}

std::int32_t Signed(std::uint32_t v) { return static_cast<std::int32_t>(v); }

PictureHeader Bmp(ByteView f) {
  std::uint32_t headerSize = 0;
  if (!f.Le32(14, headerSize)) return {};
  if (headerSize == 12) {  // the old OS/2 header: 16-bit sides
    unsigned w = 0, h = 0, bpp = 0;
    if (!f.Le16(18, w) || !f.Le16(20, h) || !f.Le16(24, bpp)) return {};
    return Sized(w, h, 3);
  }
  // A header cut short reads as zeros past its end, as the decoders read it,
  // so that the size check below sees it.
  std::uint32_t w = 0, h = 0;
  unsigned bpp = 0;
  if (headerSize < 40 || !f.Le32(18, w)) return {};
  f.Le32(22, h);
  f.Le16(28, bpp);
  // A top-down picture stores its height as a negative number: that is its
  // row order, not its size.
  const long long height = Signed(h) < 0 ? -static_cast<long long>(Signed(h)) : Signed(h);
  return Sized(Signed(w), height, bpp == 32 ? 4 : 3);
}

PictureHeader Tga(ByteView f) {
  TgaHeader t;
  if (!ReadTgaHeader(f, t)) return {};
  int c = t.depth == 32 ? 4 : 3;
  if (t.mapType == 1) c = t.entryBits == 32 ? 4 : 3;
  if (t.type == 3 || t.type == 11) c = t.depth == 16 ? 2 : 1;
  return Sized(t.width, t.height, c);
}

PictureHeader Psd(ByteView f) {
  std::uint32_t h = 0, w = 0;
  if (!f.Be32(14, h) || !f.Be32(18, w)) return {};
  return Sized(w, h, 4);
}

PictureHeader Pic(ByteView f) {
  unsigned w = 0, h = 0;
  if (!f.Be16(92, w) || !f.Be16(94, h)) return {};
  return Sized(w, h, 3);
}

// Radiance: text lines up to an empty one, then "-Y height +X width". The
// whole header must lie in the first bytes; a file whose size line is not
// there is refused rather than searched.
PictureHeader Hdr(ByteView f) {
  std::size_t at = 0;
  bool blank = false;
  while (at < f.n && !blank) {
    const std::size_t start = at;
    while (at < f.n && f.p[at] != '\n') ++at;
    if (at == f.n) return Damaged();
    blank = at == start;
    ++at;
  }
  if (!blank) return Damaged();
  long long h = 0, w = 0;
  auto number = [&](long long& v) {
    std::size_t digits = 0;
    while (at < f.n && f.p[at] >= '0' && f.p[at] <= '9' && digits < 10) v = v * 10 + (f.p[at++] - '0'), ++digits;
    return digits > 0 && digits < 10;
  };
  if (!f.At(at, "-Y ", 3)) return Damaged();
  at += 3;
  if (!number(h) || !f.At(at, " +X ", 4)) return Damaged();
  at += 4;
  if (!number(w)) return Damaged();
  return Sized(w, h, 3);
}

// Where the pixels of a P5 or P6 file start: after its width, height and
// maximum and the one whitespace byte that ends the header. A header that
// does not end in the bytes read is at least as long as they are (the
// decoder reads a picture of zeros from a file that is all header).
std::uint64_t PnmDataStart(ByteView f) {
  std::size_t at = 2;
  for (int number = 0; number < 3; ++number) {
    for (;;) {
      while (at < f.n && (f.p[at] == ' ' || (f.p[at] >= '\t' && f.p[at] <= '\r'))) ++at;
      if (at < f.n && f.p[at] == '#') {
        while (at < f.n && f.p[at] != '\n' && f.p[at] != '\r') ++at;
        continue;
      }
      break;
    }
    const std::size_t first = at;
    while (at < f.n && f.p[at] >= '0' && f.p[at] <= '9') ++at;
    if (at == first) return at;  // not a number: the pixels start here at the earliest
  }
  return at < f.n ? at + 1 : at;
}

std::uint32_t Le32At(ByteView f, std::size_t pos) {
  std::uint32_t v = 0;
  f.Le32(pos, v);
  return v;
}

// Bytes the pixels need at the least, and where they start; false when the
// file is not one of the formats whose data size follows from the header.
bool DataSpan(PictureFormat format, ByteView f, std::uint64_t fileSize, const PictureHeader& h,
              std::uint64_t& start, std::uint64_t& need, std::uint64_t& row) {
  const auto width = static_cast<std::uint64_t>(h.width), height = static_cast<std::uint64_t>(h.height);
  switch (format) {
    case PictureFormat::Bmp: {
      if (fileSize < 18) {  // not even the size of its header
        start = 54;
        need = row = 0;
        return true;
      }
      const std::uint32_t headerSize = Le32At(f, 14);
      if (headerSize < 40) return false;  // the old 12-byte header: rare, left to the decoders
      if (fileSize < 34) {                // not the whole of its header
        start = 14 + std::uint64_t{headerSize};
        need = row = 0;
        return true;
      }
      unsigned bpp = 0;
      f.Le16(28, bpp);
      const std::uint32_t compression = Le32At(f, 30);
      if (compression != 0 && compression != 3 && compression != 6) return false;
      if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
      const std::uint64_t offset = Le32At(f, 10), least = 14 + std::uint64_t{headerSize};
      start = offset > least ? offset : least;
      row = (width * bpp + 31) / 32 * 4;
      need = row * height;
      return true;
    }
    case PictureFormat::Tga: {
      TgaHeader t;
      if (!ReadTgaHeader(f, t)) return false;
      const unsigned idLength = t.idLength, mapType = t.mapType, mapLength = t.mapLength, entryBits = t.entryBits,
                     type = t.type, bpp = t.depth;
      const std::uint64_t pixelBytes = (bpp + 7u) / 8u, pixels = width * height;
      start = 18 + std::uint64_t{idLength} + (mapType != 0 ? mapLength * ((entryBits + 7u) / 8u) : 0);
      if (type == 1 || type == 2 || type == 3) {
        need = pixels * pixelBytes;
        row = width * pixelBytes;
      } else if (type == 9 || type == 10 || type == 11) {
        // A run packet covers at most 128 pixels with one header byte and one pixel.
        need = (pixels + 127) / 128 * (1 + pixelBytes);
        row = 0;
      } else {
        return false;
      }
      return true;
    }
    case PictureFormat::Pnm: {
      unsigned kind = 0;
      f.U8(1, kind);
      if (kind != '5' && kind != '6') return false;
      start = PnmDataStart(f);
      row = width * (kind == '6' ? 3 : 1);
      need = row * height;
      return true;
    }
    case PictureFormat::Dds: {
      // As SOIL's loader reads it: after the 128-byte header, the first
      // level of each face (six for a square cube map, stacked in the
      // answer's height), 3 or 4 bytes a pixel uncompressed, else blocks of
      // 4 x 4 of 8 bytes (DXT1) or 16.
      const std::uint32_t formatFlags = Le32At(f, 80), fourCC = Le32At(f, 84);
      const std::uint64_t faces = (Le32At(f, 112) & 0x200) != 0 && Le32At(f, 12) == Le32At(f, 16) ? 6 : 1;
      if (faces == 0 || height % faces != 0) return false;
      const std::uint64_t faceHeight = height / faces;
      start = 128;
      if (formatFlags & 0x4) {
        const std::uint64_t block = (fourCC >> 24) == '1' ? 8 : 16;
        row = (width + 3) / 4 * block;
        need = faces * row * ((faceHeight + 3) / 4);
      } else {
        row = width * ((formatFlags & 0x1) != 0 ? 4 : 3);
        need = row * height;
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

PictureHeader ReadHeader(PictureFormat format, const Source& file) {
  const ByteView head = file.Head();
  switch (format) {
    case PictureFormat::Png:
      return Png(file);
    case PictureFormat::Jpeg:
      return Jpeg(file);
    case PictureFormat::Bmp:
      return Bmp(head);
    case PictureFormat::Tga:
      return Tga(head);
    case PictureFormat::Psd:
      return Psd(head);
    case PictureFormat::Pic:
      return Pic(head);
    case PictureFormat::Hdr:
      return Hdr(head);
    case PictureFormat::Pnm: {
      // A header netpbm would refuse: every decoder would refuse it or,
      // laxer, make up a picture from it (a file that is all header).
      const PictureHeader h = Parsed(pnm::Header, file);
      return h.known ? h : Damaged();
    }
    case PictureFormat::Heif:
      // For the claim libheif's own limits refuse to read (Heif.h).
      return Parsed(heif::Header, file);
    case PictureFormat::Jp2:
      // Kept for the channels alone: openjpeg applies a palette only as it
      // decodes, so its header call cannot say them.
      return Parsed(jp2::Header, file);
    default:
      return {};
  }
}

PictureHeader ReadHeader(const unsigned char* file, std::size_t size) {
  const Source source(file, size);
  return ReadHeader(SniffFormat(source.Head()), source);
}

bool FileTooShort(const Source& file, const PictureHeader& header) {
  if (!header.known || header.width <= 0 || header.height <= 0) return false;
  std::uint64_t start = 0, need = 0, row = 0;
  if (!DataSpan(SniffFormat(file.Head()), file.Head(), file.Size(), header, start, need, row)) return false;
  return file.Size() + row < start + need;
}

bool BmpPaletteInHeaders(ByteView f) {
  unsigned bpp = 0;
  if (!f.Starts("BM", 2) || !f.Le16(28, bpp) || bpp > 8) return false;
  return std::uint64_t{Le32At(f, 10)} < 14 + std::uint64_t{Le32At(f, 14)};
}

bool FileTooShort(const unsigned char* file, std::size_t size, const PictureHeader& header) {
  return FileTooShort(Source(file, size), header);
}

bool DdsHeaderRefused(const Source& file) {
  const ByteView f = file.Head();
  std::uint32_t flags = 0, h = 0, w = 0, mips = 0, formatFlags = 0, bits = 0;
  if (!f.Le32(8, flags) || !f.Le32(12, h) || !f.Le32(16, w) || !f.Le32(28, mips) || !f.Le32(80, formatFlags) ||
      !f.Le32(88, bits))
    return false;  // too short to say: the decoder refuses it itself
  if ((h | w) & 0x80000000u) return true;
  std::size_t bytes = 0;
  if (!ImageByteCount(w, h, 4, bytes)) return true;
  constexpr std::uint32_t kMipCount = 0x20000, kFourCC = 0x4, kRgb = 0x40;
  if (flags & kMipCount) {
    std::uint32_t halvings = 1;
    for (std::uint32_t side = w > h ? w : h; side > 1; side >>= 1) ++halvings;
    if (mips > halvings) return true;
  }
  if (formatFlags & kFourCC) return !(f.Tag(84, "DXT1") || f.Tag(84, "DXT3") || f.Tag(84, "DXT5"));
  if (formatFlags & kRgb) return bits != 24 && bits != 32;
  return true;
}

HeaderVerdict CheckHeader(const PictureHeader& header, std::uint64_t& claimedBytes) {
  if (!header.known) return HeaderVerdict::Unknown;
  if (header.width <= 0 || header.height <= 0 || header.channels < 1 || header.channels > 4)
    return HeaderVerdict::Refused;
  return PictureBytes(header.width, header.height, header.channels, claimedBytes) ? HeaderVerdict::Fits
                                                                                : HeaderVerdict::Refused;
}
