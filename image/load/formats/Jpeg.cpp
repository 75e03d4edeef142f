#include "Jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "DecoderModule.h"
#include "Limits.h"

namespace jpeg_format {

void Prepare() {}

namespace {

// The library ends the process on an error unless its handler jumps back;
// its notes go nowhere.
struct Errors {
  jpeg_error_mgr mgr;
  jmp_buf back;
  bool cut;  // the data ended before the picture did
};

void Fail(j_common_ptr info) { std::longjmp(reinterpret_cast<Errors*>(info->err)->back, 1); }
// A picture cut short the library pads with grey and says so in a warning:
// refused here, as the other decoders refuse a file cut short. Its other
// warnings (stray bytes between segments) do not spoil the picture.
void Note(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<Errors*>(info->err)->cut = true;
}

// Everything the jump may skip lives here, outside the frame setjmp saves.
struct Reading {
  jpeg_decompress_struct info;
  Errors errors;
  unsigned char* pixels = nullptr;
  unsigned char* row = nullptr;
};

// The decoder's own blend of an inverted CMYK sample with its black, as the
// fallback gives Adobe's CMYK files.
unsigned char Blend(unsigned x, unsigned y) {
  const unsigned t = x * y + 128;
  return static_cast<unsigned char>((t + (t >> 8)) >> 8);
}

bool Read(Reading& r, const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  jpeg_create_decompress(&r.info);
  jpeg_mem_src(&r.info, file, static_cast<unsigned long>(size));
  if (jpeg_read_header(&r.info, TRUE) != JPEG_HEADER_OK) return false;
  const bool cmyk = r.info.jpeg_color_space == JCS_CMYK || r.info.jpeg_color_space == JCS_YCCK;
  const bool grey = r.info.num_components == 1;
  r.info.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  const int c = grey ? 1 : 3;
  if (!PictureFitsModel(r.info.image_width, r.info.image_height, cmyk ? 4 : c)) return false;
  jpeg_start_decompress(&r.info);
  const std::size_t w = r.info.output_width, h = r.info.output_height;
  const std::size_t in = w * static_cast<std::size_t>(r.info.output_components);
  if (r.info.output_components != (cmyk ? 4 : c) || w != r.info.image_width || h != r.info.image_height) return false;
  r.pixels = static_cast<unsigned char*>(std::malloc(w * h * static_cast<std::size_t>(c)));
  r.row = static_cast<unsigned char*>(std::malloc(in));
  if (r.pixels == nullptr || r.row == nullptr) return false;
  while (r.info.output_scanline < h) {
    const std::size_t y = r.info.output_scanline;
    JSAMPROW rows[1] = {cmyk ? r.row : r.pixels + y * w * static_cast<std::size_t>(c)};
    if (jpeg_read_scanlines(&r.info, rows, 1) != 1) return false;
    if (cmyk) {
      unsigned char* o = r.pixels + y * w * 3;
      for (std::size_t x = 0; x < w; ++x, o += 3) {
        const unsigned char* p = r.row + x * 4;
        o[0] = Blend(p[0], p[3]), o[1] = Blend(p[1], p[3]), o[2] = Blend(p[2], p[3]);
      }
    }
  }
  if (r.errors.cut) return false;
  jpeg_finish_decompress(&r.info);
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  channels = c;
  return true;
}

}  // namespace

unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  if (file == nullptr || size < 4 || file[0] != 0xFF || file[1] != 0xD8) return nullptr;
  static Reading r;  // static: untouched by the jump back into this frame
  std::memset(&r.info, 0, sizeof r.info);
  r.pixels = nullptr;
  r.row = nullptr;
  r.info.err = jpeg_std_error(&r.errors.mgr);
  r.errors.mgr.error_exit = Fail;
  r.errors.mgr.emit_message = Note;
  r.errors.cut = false;
  volatile bool ok = false;
  int w = 0, h = 0, c = 0;
  if (setjmp(r.errors.back) == 0) ok = Read(r, file, size, w, h, c);
  jpeg_destroy_decompress(&r.info);
  std::free(r.row);
  if (!ok) {
    std::free(r.pixels);
    return nullptr;
  }
  width = w;
  height = h;
  channels = c;
  return r.pixels;
}

bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  if (file == nullptr || size < 4 || file[0] != 0xFF || file[1] != 0xD8) return false;
  static Reading r;  // static: untouched by the jump back into this frame
  std::memset(&r.info, 0, sizeof r.info);
  r.info.err = jpeg_std_error(&r.errors.mgr);
  r.errors.mgr.error_exit = Fail;
  r.errors.mgr.emit_message = Note;
  volatile bool ok = false;
  if (setjmp(r.errors.back) == 0) {
    jpeg_create_decompress(&r.info);
    jpeg_mem_src(&r.info, file, static_cast<unsigned long>(size));
    ok = jpeg_read_header(&r.info, TRUE) == JPEG_HEADER_OK && r.info.image_width > 0 && r.info.image_height > 0;
  }
  if (ok) {
    width = static_cast<int>(r.info.image_width);
    height = static_cast<int>(r.info.image_height);
    channels = r.info.num_components == 1 ? 1 : 3;
  }
  jpeg_destroy_decompress(&r.info);
  return ok;
}

}  // namespace jpeg_format

GREY_DECODER_MODULE(libjpeg, jpeg_format::Prepare, jpeg_format::Info, jpeg_format::Decode, nullptr);
