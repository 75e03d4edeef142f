#include "Jp2.h"
#include <malloc.h>
#include <openjpeg.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DecoderModule.h"
#include "Limits.h"
#include "Protocol.h"

namespace jp2 {

void Prepare() {
  // The library sizes its worker pool from this variable when a codec is
  // made; unset, it starts no thread.
  unsetenv("OPJ_NUM_THREADS");
}

namespace {

// The largest block the heap hands out itself (glibc's most); a window's
// buffer for one component is kept below it.
constexpr int kLargestHeapBlock = 32 << 20;

struct Memory {
  const unsigned char* p;
  std::size_t n;
  std::size_t pos;
};

// Short reads are fine; -1 is how the library learns of the end. With 10 bytes and pos 8, a
// request for 4 copies 2, and the next call returns -1.
OPJ_SIZE_T ReadFn(void* buffer, OPJ_SIZE_T want, void* user) {
  auto* m = static_cast<Memory*>(user);
  if (m->pos >= m->n) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t k = want < m->n - m->pos ? want : m->n - m->pos;
  std::memcpy(buffer, m->p + m->pos, k);
  m->pos += k;
  return k;
}

// A skip before the start leaves pos alone, one past the end parks it at n. Either way pos stays
// at most n, so n - pos cannot wrap.
OPJ_OFF_T SkipFn(OPJ_OFF_T by, void* user) {
  auto* m = static_cast<Memory*>(user);
  if (by < 0) {
    if (static_cast<std::uint64_t>(-by) > m->pos) return -1;
    m->pos -= static_cast<std::size_t>(-by);
    return by;
  }
  if (static_cast<std::uint64_t>(by) > m->n - m->pos) {
    m->pos = m->n;
    return -1;
  }
  m->pos += static_cast<std::size_t>(by);
  return by;
}

OPJ_BOOL SeekFn(OPJ_OFF_T to, void* user) {
  auto* m = static_cast<Memory*>(user);
  if (to < 0 || static_cast<std::uint64_t>(to) > m->n) return OPJ_FALSE;
  m->pos = static_cast<std::size_t>(to);
  return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

struct Codec {
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  ~Codec() { Close(); }
  void Close() {
    if (image != nullptr) opj_image_destroy(image);
    if (stream != nullptr) opj_stream_destroy(stream);
    if (codec != nullptr) opj_destroy_codec(codec);
    image = nullptr;
    stream = nullptr;
    codec = nullptr;
  }
};

// A quiet codec reading `m` (the file `v`), through its main header: the
// picture's size and components, no tile read yet.
bool ReadMainHeader(ByteView v, Memory& m, Codec& c) {
  c.codec = opj_create_decompress(v.Starts(kBare, sizeof kBare) ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  c.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  if (c.codec == nullptr || c.stream == nullptr) return false;
  opj_set_info_handler(c.codec, Quiet, nullptr);
  opj_set_warning_handler(c.codec, Quiet, nullptr);
  opj_set_error_handler(c.codec, Quiet, nullptr);
  opj_stream_set_read_function(c.stream, ReadFn);
  opj_stream_set_skip_function(c.stream, SkipFn);
  opj_stream_set_seek_function(c.stream, SeekFn);
  opj_stream_set_user_data(c.stream, &m, nullptr);
  opj_stream_set_user_data_length(c.stream, m.n);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  return opj_setup_decoder(c.codec, &params) && opj_read_header(c.stream, c.codec, &c.image) && c.image != nullptr;
}


// Where a component's samples sit on the picture, taken from the whole
// picture's decode or from the first window's.
struct Layout {
  std::uint32_t dx = 1, dy = 1, prec = 8;
  bool sgnd = false;
  std::uint32_t x0 = 0, y0 = 0, w = 0, h = 0;  // the whole component, on its own grid
  std::uint32_t xoff = 0, yoff = 0;            // picture pixels before its first sample
};

std::uint32_t CeilDiv(std::uint32_t a, std::uint32_t b) { return static_cast<std::uint32_t>((std::uint64_t{a} + b - 1) / b); }

// The component's layout over the picture (x0, y0, x1, y1 on the reference
// grid): its own when it is the whole picture's, else as the grid makes it;
// checked against the picture either way.
bool LayoutOf(const opj_image_comp_t& comp, bool own, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
              std::uint32_t y1, Layout& out) {
  const std::uint32_t w = x1 - x0, h = y1 - y0;
  if (comp.dx < 1 || comp.dy < 1 || comp.prec < 1 || comp.prec > 31) return false;
  out.dx = comp.dx;
  out.dy = comp.dy;
  out.prec = comp.prec;
  out.sgnd = comp.sgnd != 0;
  out.x0 = own ? comp.x0 : CeilDiv(x0, comp.dx);
  out.y0 = own ? comp.y0 : CeilDiv(y0, comp.dy);
  out.w = own ? comp.w : CeilDiv(x1, comp.dx) - out.x0;
  out.h = own ? comp.h : CeilDiv(y1, comp.dy) - out.y0;
  const std::uint64_t sx = std::uint64_t{comp.dx} * out.x0, sy = std::uint64_t{comp.dy} * out.y0;
  if (sx < x0 || sy < y0 || sx - x0 >= comp.dx || sy - y0 >= comp.dy) return false;
  out.xoff = static_cast<std::uint32_t>(sx - x0);
  out.yoff = static_cast<std::uint32_t>(sy - y0);
  return out.w != 0 && out.h != 0 && std::uint64_t{out.w} * comp.dx >= w - out.xoff &&
         std::uint64_t{out.h} * comp.dy >= h - out.yoff && out.w <= w && out.h <= h;
}

// The samples of `part` (which holds some of the component laid out as `c`)
// written as channel k of the picture's pixels in columns [px0, px1) and rows
// [py0, py1). A subsampled component is widened to the picture's grid by
// repeating each sample over the dx by dy pixels it covers, the first ones
// offset by where the component starts (zero before it): the decoder tool's
// upsampling. False when the part does not hold those pixels' samples.
bool Put(const Layout& c, const opj_image_comp_t& part, std::uint32_t px0, std::uint32_t px1, std::uint32_t py0,
         std::uint32_t py1, unsigned char* pixels, std::uint32_t width, int n, int k) {
  if (part.data == nullptr || part.dx != c.dx || part.dy != c.dy || part.prec != c.prec ||
      (part.sgnd != 0) != c.sgnd || part.x0 < c.x0 || part.y0 < c.y0)
    return false;
  // The component's own column or row for a picture column or row; -1 before
  // its first sample.
  auto column = [&](std::uint32_t x) -> std::int64_t {
    if (x < c.xoff) return -1;
    const std::uint32_t s = (x - c.xoff) / c.dx;
    return s < c.w ? s : c.w - 1;
  };
  auto row = [&](std::uint32_t y) -> std::int64_t {
    if (y < c.yoff) return -1;
    const std::uint32_t s = (y - c.yoff) / c.dy;
    return s < c.h ? s : c.h - 1;
  };
  const std::int64_t left = part.x0 - c.x0, top = part.y0 - c.y0;
  // Every sample the pixels need lies within the part.
  const std::int64_t first = column(px0), last = column(px1 - 1), up = row(py0), down = row(py1 - 1);
  if ((first >= 0 && first < left) || last >= left + part.w || (up >= 0 && up < top) || down >= top + part.h)
    return false;
  const std::int64_t most = (std::int64_t{1} << c.prec) - 1;
  const std::int64_t shift = c.sgnd ? std::int64_t{1} << (c.prec - 1) : 0;
  const bool whole = c.dx == 1 && c.dy == 1;
  for (std::uint32_t y = py0; y < py1; ++y) {
    const std::int64_t sy = row(y);
    const OPJ_INT32* line = sy < 0 ? nullptr : part.data + static_cast<std::size_t>(sy - top) * part.w;
    unsigned char* out = pixels + (static_cast<std::size_t>(y) * width + px0) * static_cast<std::size_t>(n) + k;
    for (std::uint32_t x = px0; x < px1; ++x, out += n) {
      std::int64_t s = 0;
      if (whole) {
        s = line[x - left];
      } else if (line != nullptr) {
        const std::int64_t sx = column(x);
        if (sx >= 0) s = line[sx - left];
      }
      s += shift;
      s = s < 0 ? 0 : s > most ? most : s;
      // 16-bit samples keep their high byte, as every 16-bit format's do;
      // other depths are scaled to nearest.
      *out = static_cast<unsigned char>(c.prec == 8    ? s
                                        : c.prec == 16 ? s >> 8
                                                       : (s * 255 + most / 2) / most);
    }
  }
  return true;
}

bool RefusedColourSpace(const opj_image_t* im) {
  return im->color_space == OPJ_CLRSPC_SYCC || im->color_space == OPJ_CLRSPC_EYCC ||
         im->color_space == OPJ_CLRSPC_CMYK;
}

std::uint64_t Lcm(std::uint64_t a, std::uint64_t b) {
  std::uint64_t x = a, y = b;
  while (y != 0) {
    const std::uint64_t t = x % y;
    x = y;
    y = t;
  }
  return a / x * b;
}

// The cuts of [from, to) into spans of about `span`: at multiples of `step`
// (counted from `origin`), each span a whole number of steps but the ends,
// the first at least one step, so that every component has samples in it
// (the library refuses an area where one has none).
std::vector<std::uint32_t> Cuts(std::uint32_t from, std::uint32_t to, std::uint64_t origin, std::uint64_t step,
                                std::uint64_t span) {
  const std::uint64_t stride = span <= step ? step : span / step * step;
  std::vector<std::uint32_t> cuts{from};
  // The first cut on the stride's grid a step or more after `from`.
  std::uint64_t next = from + step <= origin ? origin : origin + ((from + step - origin + stride - 1) / stride) * stride;
  for (; next < to; next += stride) cuts.push_back(static_cast<std::uint32_t>(next));
  cuts.push_back(to);
  return cuts;
}

}  // namespace

unsigned char* DecodeInWindows(const unsigned char* file, std::size_t size, const Windows& windows, int& width,
                               int& height, int& channels, std::size_t* decodes) {
  const ByteView v(file, size);
  if (!Matches(v)) return nullptr;
  // Our own reading of the header, as greyscribe checked it: the library may
  // make more channels than it says (a palette it leaves unapplied), and
  // what it decodes must be no bigger than what was checked.
  PictureHeader checked;
  if (!Header(Source(file, size), checked)) return nullptr;
  Memory m{file, size, 0};
  Codec c;
  if (!ReadMainHeader(v, m, c)) return nullptr;

  // The size is checked before any tile is decoded.
  const opj_image_t* im = c.image;
  if (im->x1 <= im->x0 || im->y1 <= im->y0 || im->numcomps == 0) return nullptr;
  const std::uint32_t X0 = im->x0, Y0 = im->y0, X1 = im->x1, Y1 = im->y1;
  const std::uint32_t w = X1 - X0, h = Y1 - Y0;
  if (!PictureFitsModel(w, h, ChannelsOf(im->numcomps))) return nullptr;
  if (w > checked.width || h > checked.height) return nullptr;

  // The windows: the whole picture when its samples fit in one. Else, in a
  // tiled picture whose tiles fit, windows of whole tiles (each tile is then
  // decoded once and whole, as in one call); in any other picture coded
  // with the reversible wavelet alone, bands of whole rows (of columns too
  // when even the fewest rows do not fit). Cuts fall where every
  // component's grid is cut. An area of a picture coded with the
  // irreversible wavelet can differ from the whole picture's in its last
  // bit, so such a picture is decoded a tile at a time when its tiles are
  // larger than a window, and whole when it is one tile.
  constexpr std::uint64_t sampleBytes = 4;
  std::vector<std::uint32_t> rows{Y0, Y1}, columns{X0, X1};
  bool oneTile = true;
  if (std::uint64_t{w} * h * sampleBytes > windows.bytes) {
    std::uint64_t stepX = 1, stepY = 1;
    for (std::uint32_t k = 0; k < im->numcomps && stepX <= w && stepY <= h; ++k) {
      stepX = Lcm(stepX, im->comps[k].dx < 1 ? 1 : im->comps[k].dx);
      stepY = Lcm(stepY, im->comps[k].dy < 1 ? 1 : im->comps[k].dy);
    }
    opj_codestream_info_v2_t* info = opj_get_cstr_info(c.codec);
    if (info == nullptr) return nullptr;
    const std::uint64_t tx0 = info->tx0, ty0 = info->ty0, tdx = info->tdx, tdy = info->tdy;
    oneTile = info->tw == 1 && info->th == 1;
    opj_destroy_cstr_info(&info);
    const bool reversible = EveryComponentReversible(Source(file, size));
    const bool fit = tdx * tdy * sampleBytes <= windows.bytes;
    // A tile larger than a window is a window of its own where the
    // wavelet's areas would not give the whole picture's pixels.
    const bool tiles = !oneTile && tdx > 0 && tdy > 0 && (fit || !reversible) && tdx % stepX == 0 &&
                       tx0 % stepX == 0 && tdy % stepY == 0 && ty0 % stepY == 0;
    if (tiles) {
      const std::uint64_t bandTiles = windows.bytes / (std::uint64_t{w} * tdy * sampleBytes);
      rows = Cuts(Y0, Y1, ty0, tdy, bandTiles > 0 ? bandTiles * tdy : tdy);
      if (bandTiles == 0) columns = Cuts(X0, X1, tx0, tdx, windows.bytes / (tdy * sampleBytes) / tdx * tdx);
    } else if (stepX <= w && stepY <= h && reversible) {
      std::uint64_t spanY = windows.bytes / (std::uint64_t{w} * sampleBytes), spanX = w;
      if (spanY < windows.fewestRows) {
        spanY = windows.fewestRows;
        if (windows.columns) spanX = windows.bytes / (spanY * sampleBytes);
      }
      rows = Cuts(Y0, Y1, 0, stepY, spanY);
      if (spanX < w) columns = Cuts(X0, X1, 0, stepX, spanX);
    }
  }
  const bool whole = rows.size() == 2 && columns.size() == 2;
  // One codec decodes every window of a single-tile picture whose channels
  // are its components as coded: the library lets an area of such a
  // picture be decoded again and again, keeping what it read of the file.
  // Any other picture's windows each have a codec of their own (the library
  // decodes an area more than once only in a single tile, and applies a
  // .jp2's palette and channel definitions once); the header's then goes
  // now, with whatever it holds.
  const bool reuse = whole || (oneTile && ChannelsAsCoded(Source(file, size)));
  if (!reuse) c.Close();
  // Each window's buffers are made and freed anew: they are kept in the
  // heap from one window to the next rather than mapped and faulted in
  // every time (a third of the time of a large picture), and the heap is
  // given back at the end.
  // (Not in the sanitized build: its allocator is not the C library's, and
  // these calls would start the C library's own, which asks the system for
  // randomness the filter forbids.)
  struct Heap {
    bool kept;
    explicit Heap(bool keep) : kept(keep && !kSanitizedBuild) {
      if (kept) {
        mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
      }
    }
    ~Heap() {
      if (!kept) return;
      mallopt(M_TRIM_THRESHOLD, 128 * 1024);
      malloc_trim(0);
    }
  } heap(!whole);

  const std::size_t count = static_cast<std::size_t>(w) * h;
  int n = 0;
  Layout layout[4];
  unsigned char* pixels = nullptr;
  struct Free {
    unsigned char*& p;
    ~Free() { std::free(p); }
  } guard{pixels};
  for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
    for (std::size_t q = 0; q + 1 < columns.size(); ++q) {
      const std::uint32_t a = columns[q], b = columns[q + 1], top = rows[r], bottom = rows[r + 1];
      Memory wm{file, size, 0};
      Codec own;
      Codec& d = reuse ? c : own;
      if (!reuse && !ReadMainHeader(v, wm, own)) return nullptr;
      if (!whole && !opj_set_decode_area(d.codec, d.image, static_cast<OPJ_INT32>(a), static_cast<OPJ_INT32>(top),
                                         static_cast<OPJ_INT32>(b), static_cast<OPJ_INT32>(bottom)))
        return nullptr;
      if (decodes != nullptr) ++*decodes;
      if (!opj_decode(d.codec, d.stream, d.image) || !opj_end_decompress(d.codec, d.stream)) return nullptr;
      const opj_image_t* part = d.image;
      if (RefusedColourSpace(part)) return nullptr;
      const int got = ChannelsOf(part->numcomps);
      if (pixels == nullptr) {
        n = got;
        if (n == 0 || n > checked.channels) return nullptr;
        if (whole && (part->x0 != X0 || part->y0 != Y0 || part->x1 != X1 || part->y1 != Y1)) return nullptr;
        for (int k = 0; k < n; ++k)
          if (!LayoutOf(part->comps[k], whole, X0, Y0, X1, Y1, layout[k])) return nullptr;
        pixels = static_cast<unsigned char*>(std::malloc(count * static_cast<std::size_t>(n)));
        if (pixels == nullptr) return nullptr;
      }
      if (got != n) return nullptr;
      for (int k = 0; k < n; ++k)
        if (!Put(layout[k], part->comps[k], a - X0, b - X0, top - Y0, bottom - Y0, pixels, w, n, k)) return nullptr;
    }
  }
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  channels = n;
  unsigned char* out = pixels;
  pixels = nullptr;
  return out;
}

unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  return DecodeInWindows(file, size, Windows{}, width, height, channels);
}

bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  const ByteView v(file, size);
  if (!Matches(v)) return false;
  Memory m{file, size, 0};
  Codec c;
  // The main header alone: no tile is read.
  if (!ReadMainHeader(v, m, c)) return false;
  const opj_image_t* im = c.image;
  if (im->x1 <= im->x0 || im->y1 <= im->y0) return false;
  width = static_cast<int>(im->x1 - im->x0);
  height = static_cast<int>(im->y1 - im->y0);
  channels = 0;  // a palette is applied only as it decodes: the header parser's count stands
  return true;
}

}  // namespace jp2

GREY_DECODER_MODULE(jp2, jp2::Prepare, jp2::Info, jp2::Decode, nullptr);
