#include "Tiff.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "Limit.h"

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
