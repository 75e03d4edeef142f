#include "Jp2.h"
#include <openjpeg.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DecoderModule.h"
#include "Limits.h"

namespace jp2 {

void Prepare() {
  // The library sizes its worker pool from this variable when a codec is
  // made; unset, it starts no thread.
  unsetenv("OPJ_NUM_THREADS");
}

namespace {

struct Memory {
  const unsigned char* p;
  std::size_t n;
  std::size_t pos;
};

OPJ_SIZE_T ReadFn(void* buffer, OPJ_SIZE_T want, void* user) {
  auto* m = static_cast<Memory*>(user);
  if (m->pos >= m->n) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t k = want < m->n - m->pos ? want : m->n - m->pos;
  std::memcpy(buffer, m->p + m->pos, k);
  m->pos += k;
  return k;
}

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
  ~Codec() {
    if (image != nullptr) opj_image_destroy(image);
    if (stream != nullptr) opj_stream_destroy(stream);
    if (codec != nullptr) opj_destroy_codec(codec);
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


}  // namespace

unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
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
  const std::uint32_t w = im->x1 - im->x0, h = im->y1 - im->y0;
  if (!PictureFitsModel(w, h, ChannelsOf(im->numcomps))) return nullptr;
  if (!opj_decode(c.codec, c.stream, c.image) || !opj_end_decompress(c.codec, c.stream)) return nullptr;
  im = c.image;
  if (im->color_space == OPJ_CLRSPC_SYCC || im->color_space == OPJ_CLRSPC_EYCC || im->color_space == OPJ_CLRSPC_CMYK)
    return nullptr;
  const int n = ChannelsOf(im->numcomps);
  if (n == 0 || n > checked.channels || im->x1 - im->x0 != w || im->y1 - im->y0 != h || w > checked.width ||
      h > checked.height)
    return nullptr;
  // A subsampled component is widened to the picture's grid by repeating
  // each sample over the dx by dy pixels it covers, the first ones offset by
  // where the component starts (zero before it): the decoder tool's upsampling.
  std::uint32_t xoff[4] = {}, yoff[4] = {};
  for (int k = 0; k < n; ++k) {
    const opj_image_comp_t& comp = im->comps[k];
    if (comp.data == nullptr || comp.dx < 1 || comp.dy < 1 || comp.prec < 1 || comp.prec > 31) return nullptr;
    const std::uint64_t x0 = std::uint64_t{comp.dx} * comp.x0, y0 = std::uint64_t{comp.dy} * comp.y0;
    if (x0 < im->x0 || y0 < im->y0 || x0 - im->x0 >= comp.dx || y0 - im->y0 >= comp.dy) return nullptr;
    xoff[k] = static_cast<std::uint32_t>(x0 - im->x0);
    yoff[k] = static_cast<std::uint32_t>(y0 - im->y0);
    if (comp.w == 0 || comp.h == 0 || std::uint64_t{comp.w} * comp.dx < w - xoff[k] ||
        std::uint64_t{comp.h} * comp.dy < h - yoff[k] || comp.w > w || comp.h > h)
      return nullptr;
  }

  const std::size_t count = static_cast<std::size_t>(w) * h;
  auto* pixels = static_cast<unsigned char*>(std::malloc(count * static_cast<std::size_t>(n)));
  if (pixels == nullptr) return nullptr;
  for (int k = 0; k < n; ++k) {
    const opj_image_comp_t& comp = im->comps[k];
    const std::int64_t top = (std::int64_t{1} << comp.prec) - 1;
    const std::int64_t shift = comp.sgnd ? std::int64_t{1} << (comp.prec - 1) : 0;
    for (std::size_t i = 0, x = 0, y = 0; i < count; ++i, x = x + 1 == w ? 0 : x + 1, y += x == 0) {
      std::int64_t s = 0;
      if (comp.dx == 1 && comp.dy == 1) {
        s = comp.data[i];
      } else if (x >= xoff[k] && y >= yoff[k]) {
        const std::uint32_t sx = (x - xoff[k]) / comp.dx, sy = (y - yoff[k]) / comp.dy;
        s = comp.data[std::size_t{sy < comp.h ? sy : comp.h - 1} * comp.w + (sx < comp.w ? sx : comp.w - 1)];
      }
      s += shift;
      s = s < 0 ? 0 : s > top ? top : s;
      // 16-bit samples keep their high byte, as every 16-bit format's do;
      // other depths are scaled to nearest.
      pixels[i * n + k] = static_cast<unsigned char>(comp.prec == 8    ? s
                                                     : comp.prec == 16 ? s >> 8
                                                                       : (s * 255 + top / 2) / top);
    }
  }
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  channels = n;
  return pixels;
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
