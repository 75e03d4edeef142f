// Fuzz target holding libpng, the first decoder of every PNG, to the pixels
// the PNG had before it came first: on each file the routing gives libpng
// first and libpng reads, SOIL's picture where SOIL reads the file, and the
// fallback's where the fallback does, byte for byte with the same size and
// channel count. Only pictures whose every palette index has a colour are
// compared: for the others SOIL and the fallback read uninitialised bytes.
// libpng stops at the last row it needs, so a file it reads may go on with
// chunks it never looked at: the other two are held to what the helper
// gives them there (the fallback to its memory limit, SOIL to files whose
// chunks and compressed data it can read to the end).
#include <SOIL/SOIL.h>
#include <zlib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Png.h"
#include "PngRead.h"
#include "Fallback.h"
#include "Header.h"
#include "Limits.h"
#include "Route.h"
#include "Sniff.h"
#include "Source.h"

namespace {

constexpr std::uint64_t kMostBytes = std::uint64_t{4} << 20;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The largest palette index of a palette picture against its entry count,
// read by libpng as the decoder reads it but with the indices left as they
// are. True when every index has an entry.
bool IndicesInPalette(png_structp png, png_infop info, png_format::MemoryInput* in, std::vector<unsigned char>& row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_format::ReadInfo(png, info, in);
  png_colorp entries = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &entries, &count) == 0) return false;
  png_set_packing(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  row.assign(png_get_rowbytes(png, info), 0);
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, row.data(), nullptr);
      for (png_uint_32 x = 0; x < w; ++x)
        if (row[x] >= count) return false;
    }
  return true;
}

bool EveryIndexHasAColour(const std::uint8_t* data, std::size_t size) {
  png_structp png = png_format::CreateReader();
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  png_format::MemoryInput in{data, size, 0};
  std::vector<unsigned char> row;
  const bool ok = info != nullptr && IndicesInPalette(png, info, &in, row);
  png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  return ok;
}

// True when zlib inflates the whole stream to its end (its checksum not
// checked: neither libpng here nor SOIL checks it).
bool Inflates(std::vector<unsigned char>& stream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  inflateValidate(&z, 0);
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  unsigned char out[4096];
  int ret = Z_OK;
  while (ret == Z_OK) {
    z.next_out = out;
    z.avail_out = sizeof out;
    ret = inflate(&z, Z_NO_FLUSH);
  }
  inflateEnd(&z);
  return ret == Z_STREAM_END;
}

// SOIL walks every chunk to IEND, skipping each by its length as a signed
// int with no bound: a length of 2^31 or more sends it backwards, off its
// buffer; one past the end makes it read zeros and refuse the file. Then it
// inflates all the IDATs, and corrupt Huffman tables there (past the rows
// libpng needed) fail an assert in it. True when every chunk before an IEND
// lies inside the file and their IDATs inflate: the only files it can decode.
bool SoilCanRead(const std::uint8_t* data, std::size_t size) {
  std::vector<unsigned char> stream;
  for (std::uint64_t at = 8; at + 8 <= size;) {
    const std::uint8_t* c = data + at;
    const std::uint32_t length =
        (std::uint32_t{c[0]} << 24) | (std::uint32_t{c[1]} << 16) | (std::uint32_t{c[2]} << 8) | c[3];
    if (std::memcmp(c + 4, "IEND", 4) == 0) return Inflates(stream);
    if (length > 0x7FFFFFFFu || at + 12 + length > size) return false;
    if (std::memcmp(c + 4, "IDAT", 4) == 0) stream.insert(stream.end(), c + 8, c + 8 + length);
    at += 12 + std::uint64_t{length};
  }
  return false;
}

void Same(const unsigned char* a, int aw, int ah, int ac, const unsigned char* b, int bw, int bh, int bc) {
  Check(aw == bw && ah == bh && ac == bc);
  Check(std::memcmp(a, b, static_cast<std::size_t>(aw) * static_cast<std::size_t>(ah) * static_cast<std::size_t>(ac)) ==
        0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Source file(data, size);
  png_format::PngHeader header;
  if (!png_format::ReadHeader(file, header)) return 0;
  if (std::uint64_t{header.width} * header.height * 4 > kMostBytes) return 0;
  const DecoderPlan plan = PlanDecoders(SniffFormat(file.Head()), file);
  if (plan.count < 2 || plan.order[0] != DecoderId::Libpng) return 0;

  // The helper's memory limit, as the fallback's own target sets it:
  // an IDAT past the rows libpng needed may claim a gigabyte, and the
  // fallback grows its buffer to that claim before reading it.
  std::uint64_t claim = 0;
  if (CheckHeader(ReadHeader(PictureFormat::Png, file), claim) != HeaderVerdict::Fits) return 0;
  constexpr std::uint64_t kBase = 256ull << 20, kTables = 64ull << 20;
  fallback::LimitAllocation(static_cast<std::size_t>(DecodeMemoryLimitBytes(claim, plan) - kBase + kTables));

  int w = 0, h = 0, c = 0;
  unsigned char* ours = png_format::Decode(data, size, w, h, c);
  if (ours == nullptr) return 0;
  if (header.colourType != 3 || EveryIndexHasAColour(data, size)) {
    int sw = 0, sh = 0, sc = 0;
    if (unsigned char* stb = fallback::Decode(data, size, sw, sh, sc)) {
      Same(ours, w, h, c, stb, sw, sh, sc);
      std::free(stb);
    }
    // SOIL reads 8-bit files that are not interlaced; it runs in-process
    // here only on a file libpng has read and that it can read to the end.
    if (png_format::Soil(header) == png_format::SoilDoes::Decodes && SoilCanRead(data, size)) {
      if (unsigned char* soil =
              SOIL_load_image_from_memory(data, static_cast<int>(size), &sw, &sh, &sc, SOIL_LOAD_AUTO)) {
        Same(ours, w, h, c, soil, sw, sh, sc);
        SOIL_free_image_data(soil);
      }
    }
  }
  std::free(ours);
  return 0;
}
