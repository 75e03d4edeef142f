// The header parser alone, with no call into the decoder library: the
// helper's header step runs this part, its decode the rest.
#include "Tiff.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "Orient.h"

namespace tiff_format {

bool Matches(ByteView head) {
  return head.Starts("II*\0", 4) || head.Starts("MM\0*", 4) || head.Starts("II+\0", 4) || head.Starts("MM\0+", 4);
}

int Channels(unsigned photometric, bool havePhotometric, unsigned samples, unsigned extra, unsigned firstExtra) {
  if (samples < 1 || extra >= samples) return 0;
  const unsigned colour = samples - extra;
  if (!havePhotometric) {
    // The library's guess for a directory without the tag.
    if (colour == 1) photometric = PHOTOMETRIC_MINISBLACK;
    else if (colour == 3) photometric = PHOTOMETRIC_RGB;
    else return 0;
  }
  // The library's reading of the first extra sample: alpha when it says so,
  // or when an unspecified one follows three or more samples.
  const bool alpha = extra >= 1 && (firstExtra == EXTRASAMPLE_ASSOCALPHA || firstExtra == EXTRASAMPLE_UNASSALPHA ||
                                    (firstExtra == EXTRASAMPLE_UNSPECIFIED && samples > 3));
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      return alpha ? 2 : 1;
    case PHOTOMETRIC_RGB:
      return alpha ? 4 : 3;
    case PHOTOMETRIC_PALETTE:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_SEPARATED:
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
      return 3;
    default:
      return 0;
  }
}

namespace {

// One directory entry's first value, as a number.
struct Entry {
  unsigned type = 0;
  std::uint64_t count = 0;
  std::uint64_t value = 0;  // the first value when inline, else the offset
  bool inlined = false;
};

struct Dir {
  bool little = true, big = false;

  bool U16(ByteView b, std::size_t at, unsigned& v) const { return little ? b.Le16(at, v) : b.Be16(at, v); }
  bool U32(ByteView b, std::size_t at, std::uint32_t& v) const { return little ? b.Le32(at, v) : b.Be32(at, v); }
  bool U64(ByteView b, std::size_t at, std::uint64_t& v) const {
    std::uint32_t a = 0, c = 0;
    if (!U32(b, at, a) || !U32(b, at + 4, c)) return false;
    v = little ? (std::uint64_t{c} << 32) | a : (std::uint64_t{a} << 32) | c;
    return true;
  }
  // The first value of a SHORT, LONG or LONG8 at `at` (an entry's value field).
  bool First(ByteView b, std::size_t at, unsigned type, std::uint64_t& v) const {
    unsigned s = 0;
    std::uint32_t l = 0;
    switch (type) {
      case TIFF_SHORT:
        if (!U16(b, at, s)) return false;
        v = s;
        return true;
      case TIFF_LONG:
        if (!U32(b, at, l)) return false;
        v = l;
        return true;
      case TIFF_LONG8:
        return big && U64(b, at, v);
      default:
        return false;
    }
  }
};

// Entries a directory may hold: a classic directory's count is 16 bits, and
// BigTIFF's are held to the same.
constexpr std::uint64_t kMostEntries = 65535;

}  // namespace

bool Header(const Source& file, PictureHeader& out) {
  const ByteView head = file.Head();
  if (!Matches(head)) return false;
  Dir d;
  d.little = head.p[0] == 'I';
  d.big = head.p[2] == '+' || head.p[3] == '+';
  std::uint64_t ifd = 0;
  if (d.big) {
    unsigned bytesize = 0, zero = 1;
    if (!d.U16(head, 4, bytesize) || bytesize != 8 || !d.U16(head, 6, zero) || zero != 0 || !d.U64(head, 8, ifd))
      return false;
  } else {
    std::uint32_t o = 0;
    if (!d.U32(head, 4, o)) return false;
    ifd = o;
  }
  const std::size_t countBytes = d.big ? 8 : 2, entryBytes = d.big ? 20 : 12, valueAt = d.big ? 12 : 8;
  unsigned char countRaw[8];
  if (ifd < (d.big ? 16u : 8u) || !file.Read(ifd, countBytes, countRaw)) return false;
  std::uint64_t count = 0;
  {
    const ByteView c(countRaw, countBytes);
    unsigned c16 = 0;
    if (d.big ? !d.U64(c, 0, count) : !d.U16(c, 0, c16)) return false;
    if (!d.big) count = c16;
  }
  if (count == 0 || count > kMostEntries) return false;
  std::vector<unsigned char> raw;
  if (!file.Read(ifd + countBytes, static_cast<std::size_t>(count) * entryBytes, raw)) return false;
  const ByteView e(raw.data(), raw.size());

  std::uint64_t width = 0, height = 0, samples = 1, photometric = 0, extra = 0, firstExtra = 0, orientation = 1;
  bool haveWidth = false, haveHeight = false, havePhotometric = false;
  unsigned seen = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t at = static_cast<std::size_t>(i) * entryBytes;
    unsigned tag = 0, type = 0;
    std::uint64_t n = 0;
    if (!d.U16(e, at, tag) || !d.U16(e, at + 2, type)) return false;
    if (d.big) {
      if (!d.U64(e, at + 4, n)) return false;
    } else {
      std::uint32_t n32 = 0;
      if (!d.U32(e, at + 4, n32)) return false;
      n = n32;
    }
    const int slot = tag == TIFFTAG_IMAGEWIDTH        ? 0
                     : tag == TIFFTAG_IMAGELENGTH     ? 1
                     : tag == TIFFTAG_SAMPLESPERPIXEL ? 2
                     : tag == TIFFTAG_PHOTOMETRIC     ? 3
                     : tag == TIFFTAG_EXTRASAMPLES    ? 4
                     : tag == TIFFTAG_ORIENTATION     ? 5
                                                      : -1;
    // The library keeps the first of a tag given twice, and so do we.
    if (slot < 0 || (seen & (1u << slot)) != 0) continue;
    seen |= 1u << slot;
    if (slot == 5) {
      // The library takes one integer of any width or sign from 1 to 8 and
      // ignores any other orientation entry: so do we.
      const unsigned bytes = type == TIFF_BYTE || type == TIFF_SBYTE     ? 1
                             : type == TIFF_SHORT || type == TIFF_SSHORT ? 2
                             : type == TIFF_LONG || type == TIFF_SLONG   ? 4
                             : type == TIFF_LONG8 || type == TIFF_SLONG8 ? 8
                                                                         : 0;
      if (n != 1 || bytes == 0) continue;
      unsigned char number[8] = {};
      std::uint64_t offset = 0;
      std::uint32_t o32 = 0;
      bool read = false;
      if (bytes <= (d.big ? 8u : 4u)) {
        read = e.Has(at + valueAt, bytes);
        if (read) std::memcpy(number, e.p + at + valueAt, bytes);
      } else {
        if (d.big) {
          read = d.U64(e, at + valueAt, offset);
        } else {
          read = d.U32(e, at + valueAt, o32);
          offset = o32;
        }
        read = read && file.Read(offset, bytes, number);
      }
      if (!read) continue;
      // The number in the file's byte order.
      const ByteView r(number, bytes);
      std::uint64_t v = 0;
      unsigned b = 0;
      for (unsigned k = 0; k < bytes; ++k) {
        r.U8(d.little ? k : bytes - 1 - k, b);
        v |= std::uint64_t{b} << (8 * k);
      }
      if (v >= 1 && v <= 8) orientation = v;
      continue;
    }
    if (n == 0) return false;
    std::uint64_t v = 0;
    const std::size_t size = type == TIFF_SHORT ? 2 : type == TIFF_LONG ? 4 : 8;
    if (n * size <= (d.big ? 8u : 4u)) {
      if (!d.First(e, at + valueAt, type, v)) return false;
    } else {
      // Out of line: only the first value is wanted.
      std::uint64_t offset = 0;
      unsigned char first[8];
      if (d.big ? !d.U64(e, at + valueAt, offset) : false) return false;
      if (!d.big) {
        std::uint32_t o32 = 0;
        if (!d.U32(e, at + valueAt, o32)) return false;
        offset = o32;
      }
      if (size > 8 || !file.Read(offset, size, first) || !d.First(ByteView(first, size), 0, type, v)) return false;
    }
    switch (tag) {
      case TIFFTAG_IMAGEWIDTH: width = v, haveWidth = true; break;
      case TIFFTAG_IMAGELENGTH: height = v, haveHeight = true; break;
      case TIFFTAG_SAMPLESPERPIXEL: samples = v; break;
      case TIFFTAG_PHOTOMETRIC: photometric = v, havePhotometric = true; break;
      case TIFFTAG_EXTRASAMPLES: extra = n, firstExtra = v; break;
      default: break;
    }
  }
  if (!haveWidth || !haveHeight || width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff ||
      samples > 0xffff || extra > 0xffff)
    return false;
  // The library counts the samples past its photometric's colour ones as
  // extra samples, of no stated kind where the file names fewer: so do we.
  if (havePhotometric) {
    std::uint64_t colour = 0;
    switch (photometric) {
      case PHOTOMETRIC_PALETTE:
      case PHOTOMETRIC_MINISWHITE:
      case PHOTOMETRIC_MINISBLACK: colour = 1; break;
      case PHOTOMETRIC_YCBCR:
      case PHOTOMETRIC_RGB:
      case PHOTOMETRIC_CIELAB:
      case PHOTOMETRIC_LOGLUV:
      case PHOTOMETRIC_ITULAB:
      case PHOTOMETRIC_ICCLAB: colour = 3; break;
      case PHOTOMETRIC_SEPARATED:
      case PHOTOMETRIC_MASK: colour = 4; break;
      default: break;
    }
    if (colour != 0 && samples > extra && samples - extra > colour) {
      if (extra == 0) firstExtra = EXTRASAMPLE_UNSPECIFIED;
      extra = samples - colour;
    }
  }
  const int channels = Channels(static_cast<unsigned>(photometric), havePhotometric, static_cast<unsigned>(samples),
                                static_cast<unsigned>(extra), static_cast<unsigned>(firstExtra));
  if (channels == 0) return false;
  out.known = true;
  // The picture as it is seen: the four orientations that turn it a quarter
  // swap its sides.
  const bool swapped = formats::SwapsSides(static_cast<unsigned>(orientation));
  out.width = static_cast<long long>(swapped ? height : width);
  out.height = static_cast<long long>(swapped ? width : height);
  out.channels = channels;
  return true;
}

}  // namespace tiff_format
