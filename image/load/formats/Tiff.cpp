#include "Tiff.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "DecoderModule.h"
#include "Limits.h"
#include "Orient.h"

namespace tiff_format {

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
constexpr tmsize_t kMostOneAllocation = kLibraryMostOneAllocation;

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

namespace {

// The directory's fields the reading below needs.
struct Layout {
  std::uint32_t w = 0, h = 0;
  std::uint16_t bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, inkset = INKSET_CMYK;
  std::uint16_t samples = 1, photometric = 0, extra = 0, firstExtra = 0, orientation = ORIENTATION_TOPLEFT;
  bool havePhotometric = false;
  int channels = 0;  // what Decode gives: 1 grey, 2 grey+alpha, 3 colour, 4 colour+alpha
};

// Sixteen-bit samples are read here, not by the library's RGBA reading,
// whose reduction to 8 bits is its own (rounded for colour, the high byte
// for grey) and may change between its versions: each sample keeps its high
// byte, v >> 8, as every other 16-bit format's do. Grey, RGB and CMYK; any
// other layout goes on to the RGBA reading.
bool SixteenBitOurs(const Layout& l) {
  if (l.bits != 16 || l.format != SAMPLEFORMAT_UINT) return false;
  switch (l.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_RGB:
      return true;
    case PHOTOMETRIC_SEPARATED:
      return l.inkset == INKSET_CMYK && l.samples - l.extra >= 4;
    default:
      return false;
  }
}

// Which stored samples a pixel keeps, in the order Decode gives them: the
// colour ones and, when it is alpha, the first extra one. 0: none fit.
unsigned KeptSamples(const Layout& l, unsigned (&from)[5]) {
  const unsigned colourSamples = static_cast<unsigned>(l.samples - l.extra);
  const bool alpha = l.channels == 2 || l.channels == 4;
  const unsigned colour = l.photometric == PHOTOMETRIC_SEPARATED ? 4u
                          : l.channels <= 2                      ? 1u
                                                                 : 3u;
  if (colourSamples < colour) return 0;
  for (unsigned k = 0; k < colour; ++k) from[k] = k;
  if (alpha) from[colour] = colourSamples;
  return colour + (alpha ? 1u : 0u);
}

// The high byte of each kept 16-bit sample in stored order (first row
// first, first column first); strips or tiles, one plane or separate ones.
// Any block that fails to decode fails the picture.
unsigned char* ReadHighBytes(TIFF* tif, const Layout& l, const unsigned (&from)[5], unsigned kept) {
  const std::size_t w = l.w, h = l.h;
  const bool separate = l.planar == PLANARCONFIG_SEPARATE && l.samples > 1;
  const unsigned perBlock = separate ? 1u : l.samples;
  const bool tiled = TIFFIsTiled(tif) != 0;
  std::uint32_t bw = l.w, bh = 0;
  if (tiled) {
    if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &bw) != 1 || TIFFGetField(tif, TIFFTAG_TILELENGTH, &bh) != 1) return nullptr;
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &bh);
    if (bh == 0 || bh > l.h) bh = l.h;
  }
  if (bw == 0 || bh == 0) return nullptr;
  const tmsize_t blockBytes = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  const std::uint64_t rowSamples = std::uint64_t{bw} * perBlock;
  if (blockBytes <= 0 || blockBytes > kMostOneAllocation ||
      static_cast<std::uint64_t>(blockBytes) < rowSamples * 2 * bh)
    return nullptr;
  auto* out = static_cast<unsigned char*>(std::malloc(w * h * kept));
  auto* block = static_cast<std::uint16_t*>(std::malloc(static_cast<std::size_t>(blockBytes) + 1));
  bool ok = out != nullptr && block != nullptr;
  for (unsigned k = 0; ok && k < (separate ? kept : 1u); ++k) {
    const auto plane = static_cast<std::uint16_t>(separate ? from[k] : 0u);
    for (std::uint32_t y0 = 0; ok && y0 < l.h; y0 += bh)
      for (std::uint32_t x0 = 0; ok && x0 < l.w; x0 += bw) {
        const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, plane), block, blockBytes)
                                   : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, plane), block, blockBytes);
        const std::uint32_t rows = l.h - y0 < bh ? l.h - y0 : bh, cols = l.w - x0 < bw ? l.w - x0 : bw;
        // A strip may end at its last row; a tile is always whole.
        const std::uint64_t need = ((std::uint64_t{rows} - 1) * rowSamples + std::uint64_t{cols} * perBlock) * 2;
        if (got < 0 || static_cast<std::uint64_t>(got) < need) {
          ok = false;
          break;
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
          const std::uint16_t* in = block + r * rowSamples;
          unsigned char* o = out + ((std::size_t{y0} + r) * w + x0) * kept;
          for (std::uint32_t x = 0; x < cols; ++x, in += perBlock, o += kept) {
            if (separate) {
              o[k] = static_cast<unsigned char>(in[0] >> 8);
            } else {
              for (unsigned j = 0; j < kept; ++j) o[j] = static_cast<unsigned char>(in[from[j]] >> 8);
            }
          }
        }
      }
  }
  std::free(block);
  if (!ok) {
    std::free(out);
    return nullptr;
  }
  return out;
}

// The 16-bit picture's pixels, stored order, as Decode gives them: grey
// inverted for min-is-white, CMYK to RGB as the library's RGBA reading
// turns 8-bit CMYK (each of R, G, B = (255 - K) * (255 - C) / 255, down).
unsigned char* ReadSixteenBit(TIFF* tif, const Layout& l) {
  unsigned from[5] = {};
  const unsigned kept = KeptSamples(l, from);
  unsigned char* s = kept == 0 ? nullptr : ReadHighBytes(tif, l, from, kept);
  if (s == nullptr) return nullptr;
  const std::size_t n = std::size_t{l.w} * l.h;
  const std::size_t c = static_cast<std::size_t>(l.channels);
  if (l.photometric == PHOTOMETRIC_MINISWHITE) {
    for (std::size_t i = 0; i < n; ++i) s[i * kept] = static_cast<unsigned char>(255 - s[i * kept]);
  } else if (l.photometric == PHOTOMETRIC_SEPARATED) {
    // In place: each pixel's 3 bytes go no further than its own `kept`.
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char* p = s + i * kept;
      const unsigned k = 255u - p[3];
      const unsigned char rgb[3] = {static_cast<unsigned char>(k * (255u - p[0]) / 255u),
                                    static_cast<unsigned char>(k * (255u - p[1]) / 255u),
                                    static_cast<unsigned char>(k * (255u - p[2]) / 255u)};
      std::memcpy(s + i * c, rgb, 3);
    }
    if (kept != c) {
      unsigned char* shrunk = static_cast<unsigned char*>(std::realloc(s, n * c));
      if (shrunk != nullptr) s = shrunk;
    }
  }
  return s;
}

// Every other layout through the library's RGBA reading, asked for the
// picture as stored (its own turning knows only flips, not the four
// orientations that swap the sides).
unsigned char* ReadRgba(TIFF* tif, const Layout& l) {
  char why[1024];
  if (!TIFFRGBAImageOK(tif, why)) return nullptr;
  // The RGBA reading multiplies unassociated alpha into the colour; said to
  // be associated, the colour is kept as the file holds it.
  std::uint16_t* info = nullptr;
  std::uint16_t extra = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &info);
  if (extra > 0 && info != nullptr && info[0] == EXTRASAMPLE_UNASSALPHA) {
    std::vector<std::uint16_t> kept(info, info + extra);
    kept[0] = EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, extra, kept.data());
  }
  unsigned char* out = nullptr;
  TIFFRGBAImage img;
  // Stop at the first strip or tile that fails to decode: a corrupt file
  // is refused, not shown half made.
  if (!TIFFRGBAImageBegin(&img, tif, 1, why)) return nullptr;
  img.req_orientation = img.orientation;
  const std::size_t n = std::size_t{l.w} * l.h;
  const int c = l.channels;
  std::uint32_t* raster = static_cast<std::uint32_t*>(std::malloc(n * 4));
  if (raster != nullptr && TIFFRGBAImageGet(&img, raster, l.w, l.h)) {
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
  return out;
}

// The first directory, opened by the library over the bytes in memory.
TIFF* Open(const unsigned char* file, std::size_t size, Memory& m) {
  if (file == nullptr || size < 8 || !Matches(ByteView(file, size))) return nullptr;
  Silence();
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, Silent, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Silent, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMostOneAllocation);
  TIFF* tif = TIFFClientOpenExt("picture", "r", &m, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                UnmapProc, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

// The directory's fields, as the library answers them; false when it gives
// no size or no channels Decode reads.
bool ReadLayout(TIFF* tif, Layout& l) {
  std::uint16_t* info = nullptr;
  l.havePhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric) == 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &l.extra, &info);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &l.inkset);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &l.orientation);
  l.firstExtra = l.extra > 0 && info != nullptr ? info[0] : 0;
  l.channels = Channels(l.photometric, l.havePhotometric, l.samples, l.extra, l.firstExtra);
  return l.channels != 0 && TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.w) == 1 &&
         TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.h) == 1;
}

}  // namespace

bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  Memory m{file, size, 0};
  TIFF* tif = Open(file, size, m);
  if (tif == nullptr) return false;
  Layout l;
  const bool ok = ReadLayout(tif, l) && l.w > 0 && l.h > 0 && l.w <= INT_MAX && l.h <= INT_MAX;
  TIFFClose(tif);
  if (!ok) return false;
  // The sides as Decode turns them.
  const bool swap = formats::SwapsSides(l.orientation);
  width = static_cast<int>(swap ? l.h : l.w);
  height = static_cast<int>(swap ? l.w : l.h);
  channels = l.channels;
  return true;
}

unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  Memory m{file, size, 0};
  TIFF* tif = Open(file, size, m);
  if (tif == nullptr) return nullptr;
  Layout l;
  unsigned char* out = nullptr;
  if (ReadLayout(tif, l) && PictureFitsModel(l.w, l.h, 4)) {
    if (!l.havePhotometric) l.photometric = l.samples - l.extra == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    out = SixteenBitOurs(l) ? ReadSixteenBit(tif, l) : ReadRgba(tif, l);
  }
  TIFFClose(tif);
  if (out == nullptr) return nullptr;
  // Premultiplied colour is divided back out; unassociated alpha leaves the
  // colour as stored.
  if (l.firstExtra == EXTRASAMPLE_ASSOCALPHA && (l.channels == 2 || l.channels == 4))
    formats::Unpremultiply(out, std::size_t{l.w} * l.h, l.channels);
  int w = static_cast<int>(l.w), h = static_cast<int>(l.h);
  unsigned char* turned = formats::Oriented(out, w, h, l.channels, l.orientation);
  if (turned == nullptr) {
    std::free(out);
    return nullptr;
  }
  width = w;
  height = h;
  channels = l.channels;
  return turned;
}

}  // namespace tiff_format

GREY_DECODER_MODULE(tiff, tiff_format::Prepare, tiff_format::Info, tiff_format::Decode, nullptr);
