#include "Tiff.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "Limit.h"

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

  std::uint64_t width = 0, height = 0, samples = 1, photometric = 0, extra = 0, firstExtra = 0;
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
                                                      : -1;
    // The library keeps the first of a tag given twice, and so do we.
    if (slot < 0 || (seen & (1u << slot)) != 0) continue;
    seen |= 1u << slot;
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
  const int channels = Channels(static_cast<unsigned>(photometric), havePhotometric, static_cast<unsigned>(samples),
                                static_cast<unsigned>(extra), static_cast<unsigned>(firstExtra));
  if (channels == 0) return false;
  out.known = true;
  out.width = static_cast<long long>(width);
  out.height = static_cast<long long>(height);
  out.channels = channels;
  return true;
}

namespace {

// The whole file in memory, as the library's client procedures see it.
struct Memory {
  const unsigned char* p;
  toff_t n, at;
};

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t size) {
  Memory* m = static_cast<Memory*>(h);
  if (size <= 0 || m->at >= m->n) return 0;
  toff_t k = static_cast<toff_t>(size);
  if (k > m->n - m->at) k = m->n - m->at;
  std::memcpy(buf, m->p + m->at, static_cast<std::size_t>(k));
  m->at += k;
  return static_cast<tmsize_t>(k);
}
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }
toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  Memory* m = static_cast<Memory*>(h);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = m->at;
  else if (whence == SEEK_END) base = m->n;
  else if (whence != SEEK_SET) return static_cast<toff_t>(-1);
  if (off > ~toff_t{0} - base) return static_cast<toff_t>(-1);
  m->at = base + off;
  return m->at;
}
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<Memory*>(h)->n; }
// The library reads strips straight out of the buffer, as from a mapping.
int MapProc(thandle_t h, void** base, toff_t* size) {
  Memory* m = static_cast<Memory*>(h);
  *base = const_cast<unsigned char*>(m->p);
  *size = m->n;
  return 1;
}
void UnmapProc(thandle_t, void*, toff_t) {}

int Silent(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// No one of the library's buffers (a strip, a tile, a table) may ask more.
constexpr tmsize_t kMostOneAllocation = tmsize_t{1} << 30;

}  // namespace

namespace {

void Silence() {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
}

// A one-pixel grey picture, uncompressed, in one strip.
std::vector<unsigned char> TinyTiff() {
  std::vector<unsigned char> b = {'I', 'I', 42, 0, 8, 0, 0, 0, 8, 0};
  const unsigned kEntries[8][3] = {{256, 4, 1}, {257, 4, 1},   {258, 3, 8}, {262, 3, 1},
                                   {273, 4, 114}, {277, 3, 1}, {278, 4, 1}, {279, 4, 1}};
  for (const auto& e : kEntries) {
    const unsigned char entry[12] = {static_cast<unsigned char>(e[0] & 255), static_cast<unsigned char>(e[0] >> 8),
                                     static_cast<unsigned char>(e[1]), 0, 1, 0, 0, 0,
                                     static_cast<unsigned char>(e[2] & 255), static_cast<unsigned char>(e[2] >> 8), 0, 0};
    b.insert(b.end(), entry, entry + 12);
  }
  b.insert(b.end(), {0, 0, 0, 0, 128});  // no next directory; the pixel at 114
  return b;
}

}  // namespace

// The library's first directory read sorts its tag tables with qsort, and
// glibc's qsort asks the kernel for the memory size once (sysinfo): done
// here, before the sandbox allows no such call.
void Prepare() {
  Silence();
  const std::vector<unsigned char> tiny = TinyTiff();
  int w = 0, h = 0, c = 0;
  std::free(Decode(tiny.data(), tiny.size(), w, h, c));
}

unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  if (file == nullptr || size < 8 || !Matches(ByteView(file, size))) return nullptr;
  Silence();
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, Silent, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Silent, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMostOneAllocation);
  Memory m{file, size, 0};
  TIFF* tif = TIFFClientOpenExt("picture", "r", &m, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                UnmapProc, options);
  TIFFOpenOptionsFree(options);
  if (tif == nullptr) return nullptr;

  unsigned char* out = nullptr;
  std::uint32_t w = 0, h = 0;
  std::uint16_t samples = 1, photometric = 0, extra = 0;
  std::uint16_t* info = nullptr;
  const bool havePhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &info);
  const int c = Channels(photometric, havePhotometric, samples, extra, extra > 0 && info != nullptr ? info[0] : 0);
  char why[1024];
  if (c != 0 && TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) == 1 &&
      formats::PictureFits(w, h, 4) && TIFFRGBAImageOK(tif, why)) {
    // The RGBA reading multiplies unassociated alpha into the colour; said to
    // be associated, the colour is kept as the file holds it.
    if (extra > 0 && info != nullptr && info[0] == EXTRASAMPLE_UNASSALPHA) {
      std::vector<std::uint16_t> kept(info, info + extra);
      kept[0] = EXTRASAMPLE_ASSOCALPHA;
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, extra, kept.data());
    }
    TIFFRGBAImage img;
    // Stop at the first strip or tile that fails to decode: a corrupt file
    // is refused, not shown half made.
    if (TIFFRGBAImageBegin(&img, tif, 1, why)) {
      img.req_orientation = ORIENTATION_TOPLEFT;
      const std::size_t n = static_cast<std::size_t>(w) * h;
      std::uint32_t* raster = static_cast<std::uint32_t*>(std::malloc(n * 4));
      if (raster != nullptr && TIFFRGBAImageGet(&img, raster, w, h)) {
        // Packed in place: each pixel's bytes go no further than its own.
        out = reinterpret_cast<unsigned char*>(raster);
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint32_t v = raster[i];
          const unsigned char px[4] = {static_cast<unsigned char>(TIFFGetR(v)), static_cast<unsigned char>(TIFFGetG(v)),
                                       static_cast<unsigned char>(TIFFGetB(v)), static_cast<unsigned char>(TIFFGetA(v))};
          unsigned char* o = out + i * static_cast<std::size_t>(c);
          switch (c) {
            case 1: o[0] = px[0]; break;
            case 2: o[0] = px[0], o[1] = px[3]; break;
            case 3: std::memcpy(o, px, 3); break;
            default: std::memcpy(o, px, 4); break;
          }
        }
        raster = nullptr;
        if (c < 4) {
          unsigned char* shrunk = static_cast<unsigned char*>(std::realloc(out, n * static_cast<std::size_t>(c)));
          if (shrunk != nullptr) out = shrunk;
        }
      }
      std::free(raster);
      TIFFRGBAImageEnd(&img);
    }
  }
  TIFFClose(tif);
  if (out == nullptr) return nullptr;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  channels = c;
  return out;
}

}  // namespace tiff_format
