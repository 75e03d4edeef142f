#include "Png.h"

#include <png.h>

#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "DecoderModule.h"
#include "Limits.h"
#include "PngRead.h"

namespace png_format {

namespace {

// libpng prints unless told otherwise, and must never return from an error.
void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void Quiet(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep out, png_size_t n) {
  auto* in = static_cast<MemoryInput*>(png_get_io_ptr(png));
  if (in == nullptr || n > in->size - in->at) png_error(png, "cut short");
  std::memcpy(out, in->bytes + in->at, n);
  in->at += n;
}

// At most one PLTE, not after the image data, and at most one tRNS before
// it; for a palette picture, no more PLTE entries than its bit depth can
// index and a tRNS of 1 to that many. SOIL and the fallback take the last
// PLTE wherever it stands before IEND and the last tRNS before the data, and
// keep a palette and its tRNS as they stand, where libpng reads the first,
// stops at the data, cuts a palette to the bit depth and drops a tRNS that no
// longer fits it: any other such file is left to them, which read it as
// they always have. (A tRNS after the data they refuse; libpng passes over it.)
bool ColourChunksInPlace(ByteView f) {
  unsigned depth = 0, colour = 0;
  if (!f.U8(24, depth) || !f.U8(25, colour)) return true;  // no whole IHDR: libpng refuses it anyway
  const bool indexed = colour == 3;
  const std::uint32_t indices = depth <= 8 ? std::uint32_t{1} << depth : 256;
  bool data = false, palette = false, transparency = false;
  std::uint32_t entries = 0;  // of the PLTE, once there is one
  std::uint32_t length = 0;
  // Each step passes one whole chunk, so the walk ends at the file's end.
  for (std::size_t at = sizeof kSignature; f.Has(at, 12) && f.Be32(at, length); at += 12 + std::size_t{length}) {
    if (f.Tag(at + 4, "IEND")) break;
    if (f.Tag(at + 4, "IDAT")) data = true;
    if (f.Tag(at + 4, "PLTE")) {
      if (data || palette || (indexed && length / 3 > indices)) return false;
      palette = true;
      entries = length / 3;
    }
    if (f.Tag(at + 4, "tRNS") && !data) {
      if (transparency || (indexed && palette && (length == 0 || length > entries))) return false;
      transparency = true;
    }
    if (!f.Has(at, 12 + std::size_t{length})) break;  // cut short: nothing can follow
  }
  return true;
}

// libpng reads the image data in pieces of this many bytes (its default is
// 8 KiB): fewer, larger reads into inflate for the same bytes.
constexpr png_uint_32 kDataReadBytes = 256u << 10;

// The fallback decoder's conversions: palette to RGB, 1/2/4-bit grey scaled
// to 8 bits, a tRNS colour or palette alpha as a channel, 16 bits to their
// high byte; with `widen`, grey to RGB as the image model holds it. The
// number of passes to read.
int SetConversions(png_structp png, png_infop info, bool widen) {
  png_uint_32 w = 0, h = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (widen && (colour & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  png_set_compression_buffer_size(png, kDataReadBytes);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return passes;
}

// The channels the file decodes to, before any widening; 0 when the picture
// does not fit the image model.
// What libpng has read of the header chunks, as our header record.
PngHeader HeaderRead(png_structp png, png_infop info) {
  png_uint_32 w = 0, h = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
  PngHeader header;
  header.width = w;
  header.height = h;
  header.colourType = colour;
  header.transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  return header;
}

int CheckedChannels(png_structp png, png_infop info) {
  // The size, before libpng sizes its own row buffers from it.
  const PngHeader header = HeaderRead(png, info);
  const int n = Channels(header);
  return PictureFitsModel(header.width, header.height, n) ? n : 0;
}

// Everything after setjmp is plain C: nothing with a destructor lives across
// a longjmp.
unsigned char* DecodeWith(png_structp png, png_infop info, MemoryInput* in, int& width, int& height, int& channels) {
  unsigned char* volatile pixels = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    std::free(pixels);
    return nullptr;
  }
  ReadInfo(png, info, in);
  const int n = CheckedChannels(png, info);
  if (n == 0) png_longjmp(png, 1);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int passes = SetConversions(png, info, false);

  const std::uint64_t rowBytes = png_get_rowbytes(png, info);
  if (png_get_channels(png, info) != n || rowBytes != std::uint64_t{w} * static_cast<std::uint64_t>(n))
    png_longjmp(png, 1);
  pixels = static_cast<unsigned char*>(std::malloc(rowBytes * h));
  if (pixels == nullptr) png_longjmp(png, 1);
  // Row by row into place, each pass adding its pixels: no table of row
  // pointers, which for a tall picture would be large of its own.
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, pixels + y * rowBytes, nullptr);
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  channels = n;
  return pixels;
}

// Where the rows go and whom to tell, for DecodeIntoWith.
struct IntoTarget {
  unsigned char* out;
  std::size_t bytes;
  int width, height;
  RowsDoneFn rowsDone;
  void* ctx;
};

// The same decode straight into the caller's buffer, bottom-up and widened.
// `channels` gets the widened count; a width, height or byte count other
// than the target's is refused before a row is read.
bool DecodeIntoWith(png_structp png, png_infop info, MemoryInput* in, const IntoTarget* t, int& channels) {
  if (setjmp(png_jmpbuf(png))) return false;
  ReadInfo(png, info, in);
  const int n = CheckedChannels(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (n == 0 || w != static_cast<png_uint_32>(t->width) || h != static_cast<png_uint_32>(t->height)) return false;
  const int wide = WideChannels(n);
  const int passes = SetConversions(png, info, true);
  const std::uint64_t rowBytes = png_get_rowbytes(png, info);
  if (png_get_channels(png, info) != wide || rowBytes != std::uint64_t{w} * static_cast<std::uint64_t>(wide) ||
      rowBytes * h != t->bytes)
    return false;
  // Each row read straight into its bottom-up place: no flip, no copy.
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, t->out + std::size_t{h - 1 - y} * rowBytes, nullptr);
      if (passes == 1 && t->rowsDone != nullptr) t->rowsDone(t->ctx, static_cast<int>(y + 1));
    }
  if (passes > 1 && t->rowsDone != nullptr) t->rowsDone(t->ctx, static_cast<int>(h));
  channels = wide;
  return true;
}

// The header chunks up to the data, as libpng reads them before a decode:
// the size and the channels the decode would give.
bool InfoWith(png_structp png, png_infop info, MemoryInput* in, int& width, int& height, int& channels) {
  if (setjmp(png_jmpbuf(png))) return false;
  ReadInfo(png, info, in);
  const PngHeader header = HeaderRead(png, info);
  const std::uint64_t w = header.width, h = header.height;
  if (w == 0 || h == 0 || w > INT_MAX || h > INT_MAX) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  channels = Channels(header);
  return true;
}

}  // namespace

png_structp CreateReader() { return png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet); }

void ReadInfo(png_structp png, png_infop info, MemoryInput* in) {
  png_set_read_fn(png, in, ReadBytes);
  // The model's own limits, not libpng's default million pixels a side.
  png_set_user_limits(png, kLibraryMostSide, kLibraryMostSide);
  png_set_chunk_malloc_max(png, kLibraryMostChunkBytes);
  png_set_chunk_cache_max(png, kLibraryMostChunks);
  // The fallback decoder checks neither CRCs nor the zlib checksum: a file it
  // reads must not be refused here.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  png_set_benign_errors(png, 1);
  png_read_info(png, info);
}

namespace {

// Runs `read(png, info, input)` on a reader of the file, for a PNG this
// decoder reads; a file it leaves to the others is theirs (Result{}).
template <typename Result, typename Read>
Result WithReader(const unsigned char* file, std::size_t size, Read read) {
  if (file == nullptr || size < sizeof kSignature || std::memcmp(file, kSignature, sizeof kSignature) != 0 ||
      !ColourChunksInPlace(ByteView(file, size)))
    return Result{};
  png_structp png = CreateReader();
  if (png == nullptr) return Result{};
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Result{};
  }
  MemoryInput in{file, size, 0};
  const Result result = read(png, info, &in);
  png_destroy_read_struct(&png, &info, nullptr);
  return result;
}

// DecodeWith or InfoWith on a reader of the file: its sides and channels
// are given out only when it succeeds.
template <typename Result>
Result Sized(const unsigned char* file, std::size_t size, int& width, int& height, int& channels,
             Result (*with)(png_structp, png_infop, MemoryInput*, int&, int&, int&)) {
  int w = 0, h = 0, c = 0;
  const Result result = WithReader<Result>(
      file, size, [&](png_structp png, png_infop info, MemoryInput* in) { return with(png, info, in, w, h, c); });
  if (result) {
    width = w;
    height = h;
    channels = c;
  }
  return result;
}

}  // namespace

unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  return Sized<unsigned char*>(file, size, width, height, channels, DecodeWith);
}

bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  return Sized<bool>(file, size, width, height, channels, InfoWith);
}

bool DecodeInto(const unsigned char* file, std::size_t size, unsigned char* out, std::size_t outBytes, int width,
                int height, int& channels, RowsDoneFn rowsDone, void* ctx) {
  if (out == nullptr) return false;
  const IntoTarget target{out, outBytes, width, height, rowsDone, ctx};
  int c = 0;
  const bool ok = WithReader<bool>(file, size, [&](png_structp png, png_infop info, MemoryInput* in) {
    return DecodeIntoWith(png, info, in, &target, c);
  });
  if (ok) channels = c;
  return ok;
}

}  // namespace png_format

GREY_DECODER_MODULE(libpng, png_format::Prepare, png_format::Info, png_format::Decode, png_format::DecodeInto);
