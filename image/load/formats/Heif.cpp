#include "Heif.h"
#include "DecoderModule.h"
#include "Limits.h"
#include "Orient.h"
#include "QuietStderr.h"
#include <dav1d/dav1d.h>
#include <dlfcn.h>
#include <libde265/de265.h>
#include <libheif/heif.h>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

// The library's HEVC decoder asks for one worker thread on every picture and
// then hands it the slices while the caller waits: with no thread allowed the
// decode would wait for ever. Left unstarted, the decoder works the slices
// itself on the calling thread, which is what this stand-in leaves it to (the
// helper's own definition is found before the shared library's).
extern "C" de265_error de265_start_worker_threads(de265_decoder_context*, int) { return DE265_OK; }

namespace {

using Open = int (*)(Dav1dContext**, const Dav1dSettings*);
Open RealOpen() {
  static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dav1d_open"));
  return real;
}

// The most pixels an AV1 frame of the picture being decoded may have: its
// checked size with room for the coding's padding.
std::uint64_t gMostFramePixels = 0;

}  // namespace

// The AV1 decoder the library picks first starts a thread a core unless told
// otherwise, and the library never tells it; nor does it bound a frame by the
// size it checked. Each decoder it opens gets its settings finished here: one
// thread, no frame delay, frames no bigger than the picture's items, and no
// log lines on stderr.
extern "C" int dav1d_open(Dav1dContext** out, const Dav1dSettings* given) {
  const Open real = RealOpen();
  if (real == nullptr || given == nullptr) return DAV1D_ERR(EINVAL);
  Dav1dSettings s = *given;
  s.n_threads = 1;
  s.max_frame_delay = 1;
  s.logger.callback = nullptr;
  s.frame_size_limit = static_cast<unsigned>(gMostFramePixels);
  return real(out, &s);
}

namespace heif {

void Prepare() {
  // Plug-in loading (where the library is built with it) reads folders: it
  // happens here, once, before the helper is locked down.
  heif_init(nullptr);
  // The codecs are linked here, loaded before any plugin (which then finds
  // them loaded): the stand-ins above then reach them wherever they are
  // called from. These calls keep the linker from dropping them.
  (void)de265_get_version();
  (void)dav1d_version();
  RealOpen();
}

namespace {

// The library's own bound on a side (Limits.h).
constexpr int kMostSide = kLibraryHeifSides;

// The AV1 decoder prints a line on stderr for some malformed data whatever
// its logger is set to. While a picture is decoded, the process's stderr is
// a stream that drops what it is given (no descriptor, no system call); the
// old one comes back after. The helper runs one thread. (The same as the
// JPEG XL decoder's.)

struct Context {
  heif_context* ctx = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  heif_decoding_options* options = heif_decoding_options_alloc();
  ~Context() {
    if (image != nullptr) heif_image_release(image);
    if (handle != nullptr) heif_image_handle_release(handle);
    if (options != nullptr) heif_decoding_options_free(options);
    if (ctx != nullptr) heif_context_free(ctx);
  }
};

// The clean aperture of a picture w x h: the crop's left, top, width and
// height, its centre offset from the picture's and its edges rounded down,
// held inside the picture; false when nothing of it is left.
bool CleanAperture(const Transform& t, int w, int h, int& left, int& top, int& cw, int& ch) {
  auto edges = [](std::int64_t n, std::int64_t d, std::int64_t offN, std::int64_t offD, int side, int& from,
                  int& size) {
    const long double clean = static_cast<long double>(n) / d, centre = static_cast<long double>(offN) / offD +
                                                                         (side - 1) / 2.0L;
    long double first = std::floor(centre - (clean - 1) / 2), last = std::floor(centre + (clean - 1) / 2);
    if (first < 0) first = 0;
    if (last > side - 1) last = side - 1;
    if (!(first <= last)) return false;
    from = static_cast<int>(first);
    size = static_cast<int>(last - first) + 1;
    return true;
  };
  return edges(t.clap[0], t.clap[1], t.clap[4], t.clap[5], w, left, cw) &&
         edges(t.clap[2], t.clap[3], t.clap[6], t.clap[7], h, top, ch);
}

// The decoded picture with the item's transformations applied in their
// order: crops, quarter turns anticlockwise and mirrors (axis 0 top to
// bottom, 1 left to right). Null when out of memory or nothing is left.
unsigned char* Transformed(unsigned char* pixels, int& w, int& h, int n, const Checked& checked) {
  for (int i = 0; i < checked.transformCount && pixels != nullptr; ++i) {
    const Transform& t = checked.transforms[i];
    unsigned char* next = nullptr;
    if (t.kind == 'c') {
      int left = 0, top = 0, cw = 0, ch = 0;
      if (CleanAperture(t, w, h, left, top, cw, ch)) {
        const std::size_t row = static_cast<std::size_t>(cw) * n;
        next = static_cast<unsigned char*>(std::malloc(row * static_cast<std::size_t>(ch)));
        for (int y = 0; next != nullptr && y < ch; ++y)
          std::memcpy(next + row * static_cast<std::size_t>(y),
                      pixels + (static_cast<std::size_t>(top + y) * w + left) * n, row);
        if (next != nullptr) w = cw, h = ch;
      }
      std::free(pixels);
    } else {
      // As the TIFF orientations number them: 8, 3 and 6 the turns of 1, 2
      // and 3 quarters, 4 and 2 the two mirrors.
      static const unsigned kTurn[4] = {1, 8, 3, 6};
      next = formats::Oriented(pixels, w, h, n, t.kind == 'r' ? kTurn[t.value & 3] : t.value == 0 ? 4u : 2u);
      if (next == nullptr) std::free(pixels);
    }
    pixels = next;
  }
  return pixels;
}

}  // namespace

unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  if (file == nullptr || !Matches(ByteView(file, size))) return nullptr;
  // Our own reading of the header, as greyscribe checked it: the library
  // reads some malformed boxes more leniently, and what it decodes must not
  // be bigger than what was checked.
  Checked checked;
  if (!CheckPrimary(file, size, checked)) return nullptr;
  const bool alphaChecked = checked.alpha;
  {
    // Grid tiles, alpha and thumbnails are no bigger than the primary item.
    gMostFramePixels = (std::uint64_t{checked.width} + 128) * (std::uint64_t{checked.height} + 128);
    if (gMostFramePixels > 0xFFFFFFFFu) gMostFramePixels = 0xFFFFFFFFu;
  }
  const QuietStderr quiet;
  Context c;
  if (c.ctx == nullptr || c.options == nullptr) return nullptr;
  // No worker threads for grid tiles: they are decoded one after another.
  heif_context_set_max_decoding_threads(c.ctx, 0);
  heif_context_set_maximum_image_size_limit(c.ctx, kMostSide);
  if (heif_context_read_from_memory_without_copy(c.ctx, file, size, nullptr).code != heif_error_Ok) return nullptr;
  if (heif_context_get_primary_image_handle(c.ctx, &c.handle).code != heif_error_Ok) return nullptr;

  // The size with the file's rotation and crop applied, checked before a
  // single tile is decoded.
  const int w = heif_image_handle_get_width(c.handle), h = heif_image_handle_get_height(c.handle);
  // An alpha plane only one of the two readings finds is left out.
  const int n = alphaChecked && heif_image_handle_has_alpha_channel(c.handle) ? 4 : 3;
  if (w <= 0 || h <= 0 || static_cast<unsigned>(w) > checked.width || static_cast<unsigned>(h) > checked.height ||
      !PictureFitsModel(w, h, n))
    return nullptr;

  // The picture as coded: the crops, turns and mirrors are applied below,
  // in the order the file lists them, the same whatever the library's
  // version makes of them. Deeper samples come as they were coded and are
  // reduced here: 16 bits to their high byte, other depths to nearest.
  const int bits = heif_image_handle_get_luma_bits_per_pixel(c.handle);
  const bool deep = bits > 8;
  if (bits < 1 || bits > 16) return nullptr;
  c.options->ignore_transformations = 1;
  c.options->convert_hdr_to_8bit = 0;
  c.options->strict_decoding = 0;
  const heif_chroma chroma = deep ? (n == 4 ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (n == 4 ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  if (heif_decode_image(c.handle, &c.image, heif_colorspace_RGB, chroma, c.options).code != heif_error_Ok)
    return nullptr;
  int cw = heif_image_get_width(c.image, heif_channel_interleaved),
      ch = heif_image_get_height(c.image, heif_channel_interleaved);
  // No bigger than the item's checked size, either way round, and as coded
  // exactly the 'ispe' the header call answers from (a stream coded
  // smaller than it would make another picture than the answer's).
  const auto fits = [&](unsigned a, unsigned b) { return a <= checked.width && b <= checked.height; };
  if (cw != heif_image_handle_get_ispe_width(c.handle) || ch != heif_image_handle_get_ispe_height(c.handle) ||
      cw <= 0 || ch <= 0 || !(fits(static_cast<unsigned>(cw), static_cast<unsigned>(ch)) ||
                              fits(static_cast<unsigned>(ch), static_cast<unsigned>(cw))) ||
      heif_image_get_bits_per_pixel_range(c.image, heif_channel_interleaved) != (deep ? bits : 8))
    return nullptr;
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(c.image, heif_channel_interleaved, &stride);
  const std::size_t row = static_cast<std::size_t>(cw) * n;
  if (plane == nullptr || stride < 0 || static_cast<std::size_t>(stride) < row * (deep ? 2 : 1)) return nullptr;

  auto* pixels = static_cast<unsigned char*>(std::malloc(row * static_cast<std::size_t>(ch)));
  if (pixels == nullptr) return nullptr;
  const unsigned top = (1u << bits) - 1;
  for (int y = 0; y < ch; ++y) {
    const std::uint8_t* in = plane + static_cast<std::size_t>(stride) * y;
    unsigned char* out = pixels + row * static_cast<std::size_t>(y);
    if (!deep) {
      std::memcpy(out, in, row);
      continue;
    }
    for (std::size_t i = 0; i < row; ++i) {
      unsigned v = in[2 * i] | static_cast<unsigned>(in[2 * i + 1]) << 8;
      if (v > top) v = top;
      out[i] = static_cast<unsigned char>(bits == 16 ? v >> 8 : (v * 255 + top / 2) / top);
    }
  }
  pixels = Transformed(pixels, cw, ch, n, checked);
  if (pixels == nullptr) return nullptr;
  width = cw;
  height = ch;
  channels = n;
  return pixels;
}

bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  if (file == nullptr || !Matches(ByteView(file, size))) return false;
  Checked checked;
  if (!CheckPrimary(file, size, checked)) return false;
  const QuietStderr quiet;
  Context c;
  if (c.ctx == nullptr) return false;
  heif_context_set_maximum_image_size_limit(c.ctx, kMostSide);
  if (heif_context_read_from_memory_without_copy(c.ctx, file, size, nullptr).code != heif_error_Ok) return false;
  if (heif_context_get_primary_image_handle(c.ctx, &c.handle).code != heif_error_Ok) return false;
  // What Decode gives: the picture as coded, its 'ispe', with the item's
  // transformations applied in their order as Decode applies them.
  int w = heif_image_handle_get_ispe_width(c.handle), h = heif_image_handle_get_ispe_height(c.handle);
  if (w <= 0 || h <= 0) return false;
  for (int i = 0; i < checked.transformCount; ++i) {
    const Transform& t = checked.transforms[i];
    int left = 0, top = 0, cw = 0, ch = 0;
    if (t.kind == 'c') {
      if (!CleanAperture(t, w, h, left, top, cw, ch)) return false;
      w = cw;
      h = ch;
    } else if (t.kind == 'r' && (t.value & 1) != 0) {
      std::swap(w, h);
    }
  }
  width = w;
  height = h;
  channels = checked.alpha && heif_image_handle_has_alpha_channel(c.handle) ? 4 : 3;
  return true;
}

}  // namespace heif

GREY_DECODER_MODULE(heif, heif::Prepare, heif::Info, heif::Decode, nullptr);
