#include "Gif.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gif_lib.h>

#include "DecoderModule.h"
#include "Limits.h"

namespace gif {

void Prepare() {}

namespace {

struct Reader {
  const unsigned char* p;
  std::size_t n, at;
};

int ReadBytes(GifFileType* g, GifByteType* out, int want) {
  Reader* r = static_cast<Reader*>(g->UserData);
  if (want <= 0) return 0;
  std::size_t k = static_cast<std::size_t>(want);
  if (k > r->n - r->at) k = r->n - r->at;
  std::memcpy(out, r->p + r->at, k);
  r->at += k;
  return static_cast<int>(k);
}

struct Closer {
  GifFileType* g;
  ~Closer() {
    int error = 0;
    if (g != nullptr) DGifCloseFile(g, &error);
  }
};

// The rows of the first frame in the order they are stored: four passes
// for an interlaced frame.
std::vector<int> RowOrder(int h, bool interlaced) {
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(h));
  if (!interlaced) {
    for (int y = 0; y < h; ++y) order.push_back(y);
    return order;
  }
  static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = kStart[pass]; y < h; y += kStep[pass]) order.push_back(y);
  return order;
}

}  // namespace

unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  // giflib takes any "GIF" start: only the two versions are GIFs here.
  if (file == nullptr || !Matches(ByteView(file, size))) return nullptr;
  Reader reader{file, size, 0};
  int error = 0;
  Closer gif{DGifOpen(&reader, ReadBytes, &error)};
  if (gif.g == nullptr) return nullptr;
  GifFileType* g = gif.g;
  const int sw = g->SWidth, sh = g->SHeight;
  if (!PictureFitsModel(sw, sh, 4)) return nullptr;

  int transparent = -1;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(g, &record) == GIF_ERROR) return nullptr;
    if (record == TERMINATE_RECORD_TYPE) return nullptr;  // no picture at all
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return nullptr;
      // The last graphic control block before the frame rules it.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4)
        transparent = (ext[1] & 1) != 0 ? ext[4] : -1;
      while (ext != nullptr)
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return nullptr;
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(g) == GIF_ERROR) return nullptr;
    break;
  }

  const GifImageDesc& d = g->Image;
  const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : g->SColorMap;
  if (map == nullptr || map->Colors == nullptr || d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0)
    return nullptr;
  // A frame reaching past the screen is refused, as the fallback decoder
  // refuses it: decoding a 65535 x 65535 frame for a small screen would
  // take seconds for nothing shown.
  if (static_cast<long long>(d.Left) + d.Width > sw || static_cast<long long>(d.Top) + d.Height > sh) return nullptr;
  // The palette as RGBA; indices past its end are transparent black, as the
  // fallback decoder reads them.
  unsigned char palette[256][4] = {};
  for (int i = 0; i < map->ColorCount && i < 256; ++i) {
    palette[i][0] = map->Colors[i].Red;
    palette[i][1] = map->Colors[i].Green;
    palette[i][2] = map->Colors[i].Blue;
    palette[i][3] = i == transparent ? 0 : 255;
  }

  const std::size_t n = static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh);
  unsigned char* out = static_cast<unsigned char*>(std::malloc(n * 4));
  if (out == nullptr) return nullptr;
  // Pixels the first frame leaves uncovered show the screen's background
  // colour, opaque, as ImageMagick's composed reading gives them (Pillow
  // takes entry 0 instead; the fallback decoder leaves them transparent
  // black when the background index is 0).
  unsigned char background[4] = {0, 0, 0, 255};
  if (g->SColorMap != nullptr && g->SColorMap->Colors != nullptr && g->SBackGroundColor >= 0 &&
      g->SBackGroundColor < g->SColorMap->ColorCount) {
    const GifColorType& b = g->SColorMap->Colors[g->SBackGroundColor];
    background[0] = b.Red;
    background[1] = b.Green;
    background[2] = b.Blue;
  }
  const bool covered = d.Left == 0 && d.Top == 0 && d.Width >= sw && d.Height >= sh;
  if (!covered)
    for (std::size_t i = 0; i < n; ++i) std::memcpy(out + i * 4, background, 4);
  std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
  for (const int y : RowOrder(d.Height, d.Interlace)) {
    if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) {
      std::free(out);
      return nullptr;
    }
    const std::size_t row = static_cast<std::size_t>(d.Top) + static_cast<std::size_t>(y);
    unsigned char* o = out + (row * static_cast<std::size_t>(sw) + static_cast<std::size_t>(d.Left)) * 4;
    for (int x = 0; x < d.Width; ++x, o += 4)
      std::memcpy(o, palette[line[static_cast<std::size_t>(x)]], 4);
  }
  width = sw;
  height = sh;
  channels = 4;
  return out;
}

bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  if (file == nullptr || !Matches(ByteView(file, size))) return false;
  Reader reader{file, size, 0};
  int error = 0;
  Closer gif{DGifOpen(&reader, ReadBytes, &error)};
  if (gif.g == nullptr) return false;
  GifFileType* g = gif.g;
  if (g->SWidth <= 0 || g->SHeight <= 0) return false;
  // The first image's descriptor, past the extensions before it (their
  // blocks are skipped, not kept): a frame the screen cannot hold Decode
  // refuses, and so is no size to answer.
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(g, &record) == GIF_ERROR || record == TERMINATE_RECORD_TYPE) return false;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return false;
      while (ext != nullptr)
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return false;
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(g) == GIF_ERROR) return false;
    break;
  }
  const GifImageDesc& d = g->Image;
  if (d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0 ||
      static_cast<long long>(d.Left) + d.Width > g->SWidth || static_cast<long long>(d.Top) + d.Height > g->SHeight)
    return false;
  width = g->SWidth;
  height = g->SHeight;
  channels = 4;
  return true;
}

}  // namespace gif

GREY_DECODER_MODULE(gif, gif::Prepare, gif::Info, gif::Decode, nullptr);
