#include "Pnm.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <netpbm/pam.h>

#include "DecoderModule.h"
#include "Limits.h"

namespace pnm {

void Prepare() {}

namespace {

// netpbm reports through these and then ends the process unless a jump
// buffer is set: the messages go nowhere, the error comes back by longjmp.
void Quiet(const char*) {}

// Everything the jump may skip lives here, outside the frame setjmp saves.
struct Reading {
  FILE* in = nullptr;
  tuple* row = nullptr;
  unsigned char* pixels = nullptr;
};

void Release(Reading& r) {
  if (r.row != nullptr) pnm_freepamrow(r.row);
  if (r.in != nullptr) std::fclose(r.in);
  r.row = nullptr;
  r.in = nullptr;
}

bool Read(Reading& r, const unsigned char* file, std::size_t size, const PictureHeader& want, unsigned maxval) {
  r.in = fmemopen(const_cast<unsigned char*>(file), size, "rb");
  if (r.in == nullptr) return false;
  struct pam pam;
  std::memset(&pam, 0, sizeof pam);
  // What PAM_STRUCT_SIZE(tuple_type) says, without its member access
  // through a null pointer (undefined, and the sanitizer says so).
  pnm_readpaminit(r.in, &pam, static_cast<int>(offsetof(struct pam, tuple_type) + sizeof pam.tuple_type));
  if (pam.width != want.width || pam.height != want.height || pam.maxval != maxval ||
      pam.depth != static_cast<unsigned>(want.channels))
    return false;
  const int w = pam.width, h = pam.height, c = want.channels;
  r.pixels = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(w) * h * c));
  if (r.pixels == nullptr) return false;
  r.row = pnm_allocpamrow(&pam);
  // value * 255 / maxval, to nearest with halves up, in integers; at maxval
  // 65535 (16-bit samples) the high byte, as every 16-bit format gives.
  const unsigned long long m = maxval;
  const bool sixteen = maxval == 65535;
  unsigned char* out = r.pixels;
  for (int y = 0; y < h; ++y) {
    pnm_readpamrow(&pam, r.row);
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k) {
        unsigned long long v = r.row[x][k];
        if (v > m) v = m;
        *out++ = static_cast<unsigned char>(sixteen ? v >> 8 : (2 * v * 255 + m) / (2 * m));
      }
  }
  return true;
}

struct Opened {
  FILE* in = nullptr;
};

void HeaderOf(Opened& o, const unsigned char* file, std::size_t size, struct pam& pam) {
  o.in = fmemopen(const_cast<unsigned char*>(file), size, "rb");
  if (o.in == nullptr) return;
  pnm_readpaminit(o.in, &pam, static_cast<int>(offsetof(struct pam, tuple_type) + sizeof pam.tuple_type));
}

}  // namespace

bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  if (file == nullptr || size == 0) return false;
  pm_setusermessagefn(Quiet);
  pm_setusererrormsgfn(Quiet);
  static Opened o;  // static: untouched by the jump back into this frame
  o = Opened();
  static struct pam pam;
  std::memset(&pam, 0, sizeof pam);
  jmp_buf jump;
  jmp_buf* saved = nullptr;
  pm_setjmpbufsave(&jump, &saved);
  volatile bool ok = false;
  if (setjmp(jump) == 0) {
    HeaderOf(o, file, size, pam);
    ok = o.in != nullptr;
  }
  pm_setjmpbuf(saved);
  if (o.in != nullptr) std::fclose(o.in);
  o.in = nullptr;
  if (!ok || pam.width <= 0 || pam.height <= 0 || pam.depth < 1 || pam.depth > 4) return false;
  width = pam.width;
  height = pam.height;
  channels = static_cast<int>(pam.depth);
  return true;
}

unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  if (file == nullptr || size == 0) return nullptr;
  // The same header rules as the helper's answer: what it sized is what
  // comes out.
  const Source source(file, size);
  char kind = 0;
  unsigned maxval = 0;
  PictureHeader want;
  if (!Header(source, want) || !Kind(source.Prefix(kMostHeaderBytes), kind, maxval)) return nullptr;
  if (!PictureFitsModel(want.width, want.height, want.channels)) return nullptr;
  // A binary raster shorter than its header says is refused before the
  // picture is allocated.
  if (kind >= '4') {
    const unsigned long long w = static_cast<unsigned long long>(want.width), h = static_cast<unsigned long long>(want.height);
    const unsigned long long need = kind == '4' ? (w + 7) / 8 * h : w * h * static_cast<unsigned>(want.channels) * (maxval > 255 ? 2 : 1);
    if (need > size) return nullptr;
  }
  pm_setusermessagefn(Quiet);
  pm_setusererrormsgfn(Quiet);
  static Reading r;  // static: untouched by the jump back into this frame
  r = Reading();
  jmp_buf jump;
  jmp_buf* saved = nullptr;
  pm_setjmpbufsave(&jump, &saved);
  volatile bool ok = false;
  if (setjmp(jump) == 0) ok = Read(r, file, size, want, maxval);
  pm_setjmpbuf(saved);
  Release(r);
  if (!ok) {
    std::free(r.pixels);
    return nullptr;
  }
  width = static_cast<int>(want.width);
  height = static_cast<int>(want.height);
  channels = want.channels;
  return r.pixels;
}

}  // namespace pnm

GREY_DECODER_MODULE(netpbm, pnm::Prepare, pnm::Info, pnm::Decode, nullptr);
