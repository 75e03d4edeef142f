#include <SOIL/SOIL.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Png.h"
#include "ByteWriter.h"
#include "Fallback.h"
#include "Fixtures.h"
#include "Limits.h"
#include "Source.h"

namespace {

// ---- PNG files made here, chunk by chunk, for every variant ----

using greytest::AppendBe16;
using greytest::PngChunk;
using greytest::PngCrc;
using greytest::PngHead;
using greytest::SetBe32;

std::string Deflate(const std::string& raw) {
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 6);
  out.resize(n);
  return out;
}

// The compressed data cut into three IDAT chunks.
std::string Idats(const std::string& z) {
  std::string out;
  const std::size_t part = z.size() / 3 + 1;
  for (std::size_t at = 0; at < z.size(); at += part) out += PngChunk("IDAT", z.substr(at, part));
  return out;
}

int Samples(int colour) { return colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1; }

struct Variant {
  int depth, colour;
  bool interlaced, trns;
  int w, h;
};

std::string Name(const Variant& v) {
  return "ct" + std::to_string(v.colour) + "_" + std::to_string(v.depth) + "bit" + (v.interlaced ? "_interlaced" : "") +
         (v.trns ? "_trns" : "") + "_" + std::to_string(v.w) + "x" + std::to_string(v.h);
}

// A deterministic file of this variant: noise under every filter type, the
// first stored row unfiltered so a tRNS colour can be picked from it, and
// (16 bits) a second pixel that matches that colour in its high bytes only.
std::string VariantFile(const Variant& v) {
  std::uint32_t seed = 12345u + static_cast<std::uint32_t>(v.depth * 131 + v.colour * 17 + v.w * 7 + v.h);
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<char>((seed >> 16) & 255);
  };
  const int bpp = Samples(v.colour) * v.depth;  // bits a pixel
  const int xo[] = {0, 4, 0, 2, 0, 1, 0}, yo[] = {0, 0, 4, 0, 2, 0, 1};
  const int xs[] = {8, 8, 4, 4, 2, 2, 1}, ys[] = {8, 8, 8, 4, 4, 2, 2};
  std::string raw, firstRow;
  bool first = true;
  for (int p = 0; p < (v.interlaced ? 7 : 1); ++p) {
    const int pw = v.interlaced ? (v.w - xo[p] + xs[p] - 1) / xs[p] : v.w;
    const int ph = v.interlaced ? (v.h - yo[p] + ys[p] - 1) / ys[p] : v.h;
    if (pw <= 0 || ph <= 0) continue;
    const int rowBytes = (pw * bpp + 7) / 8;
    for (int y = 0; y < ph; ++y) {
      std::string row;
      for (int i = 0; i < rowBytes; ++i) row += next();
      if (first) {
        if (v.depth == 16 && pw > 1) {
          const int bytes = bpp / 8;
          for (int i = 0; i < bytes; i += 2) row[bytes + i] = row[i];  // same high bytes
          row[bytes + 1] = static_cast<char>(row[1] ^ 1);               // another low byte
        }
        firstRow = row;
        raw += '\0';
      } else {
        raw += static_cast<char>((y + p) % 5);
      }
      raw += row;
      first = false;
    }
  }
  std::string file =
      PngHead(static_cast<std::uint32_t>(v.w), static_cast<std::uint32_t>(v.h), v.depth, v.colour, v.interlaced ? 1 : 0);
  if (v.colour == 3) {
    std::string plte;
    for (int i = 0; i < (1 << v.depth) * 3; ++i) plte += next();
    file += PngChunk("PLTE", plte);
    if (v.trns) {
      std::string alpha;
      for (int i = 0; i < (1 << v.depth) / 2 + 1; ++i) alpha += next();
      file += PngChunk("tRNS", alpha);
    }
  } else if (v.trns) {
    // The first pixel's colour, each sample as 16 bits.
    std::string key;
    const auto byteAt = [&](int i) { return static_cast<unsigned char>(firstRow[static_cast<std::size_t>(i)]); };
    for (int s = 0; s < Samples(v.colour); ++s) {
      unsigned value = 0;
      if (v.depth == 16) {
        value = (byteAt(2 * s) << 8) | byteAt(2 * s + 1);
      } else if (v.depth == 8) {
        value = byteAt(s);
      } else {
        value = static_cast<unsigned>(byteAt(0) >> (8 - v.depth)) & ((1u << v.depth) - 1);
      }
      AppendBe16(key, value);
    }
    file += PngChunk("tRNS", key);
  }
  file += PngChunk("tEXt", std::string("Comment\0made by the test", 24));
  file += Idats(Deflate(raw));
  file += PngChunk("IEND", "");
  return file;
}

std::vector<Variant> AllVariants() {
  std::vector<Variant> out;
  const int depths[] = {1, 2, 4, 8, 16};
  for (int colour : {0, 2, 3, 4, 6})
    for (int depth : depths) {
      const bool valid = colour == 0 || (colour == 3 && depth <= 8) || ((colour == 2 || colour == 4 || colour == 6) && depth >= 8);
      if (!valid) continue;
      for (bool interlaced : {false, true})
        for (bool trns : {false, true}) {
          if (trns && (colour == 4 || colour == 6)) continue;
          out.push_back({depth, colour, interlaced, trns, 13, 11});
        }
    }
  // Sizes where passes are empty or rows end inside a byte.
  out.push_back({1, 0, true, false, 1, 1});
  out.push_back({2, 3, true, true, 3, 17});
  out.push_back({16, 6, true, false, 9, 2});
  out.push_back({4, 0, false, true, 33, 3});
  return out;
}

struct Decoded {
  unsigned char* px = nullptr;
  int w = 0, h = 0, c = 0;
  ~Decoded() { std::free(px); }
  std::size_t Bytes() const { return static_cast<std::size_t>(w) * h * c; }
};

class Variants : public ::testing::TestWithParam<Variant> {};

TEST_P(Variants, SamePixelsAsTheSmallDecodersAndTheHeader) {
  const Variant& v = GetParam();
  const std::string file = VariantFile(v);
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  Decoded ours, stb;
  ours.px = png_format::Decode(bytes, file.size(), ours.w, ours.h, ours.c);
  stb.px = fallback::Decode(bytes, file.size(), stb.w, stb.h, stb.c);
  ASSERT_NE(stb.px, nullptr) << "the fallback decoder refuses the fixture";
  ASSERT_NE(ours.px, nullptr);
  EXPECT_EQ(ours.w, v.w);
  EXPECT_EQ(ours.h, v.h);
  ASSERT_EQ(ours.c, stb.c);
  EXPECT_EQ(0, std::memcmp(ours.px, stb.px, stb.Bytes())) << "pixels differ from the fallback decoder's";

  // Where SOIL reads the file (8 bits, not interlaced), the
  // same pixels as it gives. For a grey or RGB tRNS colour it fills the same
  // buffer, alpha and all, but counts one channel fewer: its rows are then
  // read wrongly, so such files must not go to it.
  const png_format::SoilDoes first = png_format::Soil(png_format::PngHeader{
      static_cast<std::uint32_t>(v.w), static_cast<std::uint32_t>(v.h), v.depth, v.colour, v.interlaced, v.trns});
  if (first == png_format::SoilDoes::Decodes || first == png_format::SoilDoes::Miscounts) {
    int w = 0, h = 0, c = 0;
    unsigned char* soil = SOIL_load_image_from_memory(bytes, static_cast<int>(file.size()), &w, &h, &c, SOIL_LOAD_AUTO);
    ASSERT_NE(soil, nullptr);
    EXPECT_EQ(c, ours.c - (first == png_format::SoilDoes::Miscounts ? 1 : 0));
    EXPECT_EQ(0, std::memcmp(soil, ours.px, ours.Bytes())) << "pixels differ from SOIL's";
    SOIL_free_image_data(soil);
  }
  EXPECT_EQ(first == png_format::SoilDoes::Miscounts, v.depth == 8 && !v.interlaced && v.trns && v.colour != 3);

  const Source src(bytes, file.size());
  EXPECT_TRUE(png_format::Matches(src.Head()));
  // libpng's header call, which makes the answer, and our own reading,
  // which the refusals use, both say the decoded picture.
  int iw = 0, ih = 0, ic = 0;
  ASSERT_TRUE(png_format::Info(bytes, file.size(), iw, ih, ic));
  EXPECT_EQ(iw, ours.w);
  EXPECT_EQ(ih, ours.h);
  EXPECT_EQ(ic, ours.c);
  png_format::PngHeader head;
  ASSERT_TRUE(png_format::ReadHeader(src, head));
  EXPECT_EQ(static_cast<int>(head.width), ours.w);
  EXPECT_EQ(static_cast<int>(head.height), ours.h);
  EXPECT_EQ(png_format::Channels(head), ours.c);
}

INSTANTIATE_TEST_SUITE_P(Png, Variants, ::testing::ValuesIn(AllVariants()),
                         [](const ::testing::TestParamInfo<Variant>& i) { return Name(i.param); });

// ---- headers that do not hold together ----

std::string Good() { return VariantFile({8, 2, false, false, 13, 11}); }

std::string WithIhdrByte(int at, char value) {
  std::string f = Good();
  f[static_cast<std::size_t>(16 + at)] = value;
  // A fresh CRC, so only the field is wrong.
  SetBe32(f, 29, PngCrc(f.substr(12, 17)));
  return f;
}

struct Malformed {
  const char* name;
  std::string file;
};

class MalformedHeaders : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedHeaders, HeaderSaysNoAndDecodeRefuses) {
  const std::string& f = GetParam().file;
  const auto* bytes = reinterpret_cast<const unsigned char*>(f.data());
  const Source src(bytes, f.size());
  png_format::PngHeader head;
  EXPECT_FALSE(png_format::ReadHeader(src, head));
  int w = 0, h = 0, c = 0;
  EXPECT_FALSE(png_format::Info(bytes, f.size(), w, h, c));
  unsigned char* px = png_format::Decode(bytes, f.size(), w, h, c);
  EXPECT_EQ(px, nullptr);
  std::free(px);
}

std::vector<Malformed> MalformedFiles() {
  const std::string g = Good();
  std::vector<Malformed> out = {
      {"empty", ""},
      {"signature_only", g.substr(0, 8)},
      {"cut_in_ihdr", g.substr(0, 20)},
      {"cut_before_ihdr_crc_end", g.substr(0, 32)},
      {"cut_after_ihdr", g.substr(0, 33)},
      {"cut_in_next_chunk_header", g.substr(0, 37)},
      {"bad_signature", "\x89PNG\r\n\x1a\r" + g.substr(8)},
      {"ihdr_length_12", g.substr(0, 8) + std::string("\0\0\0\x0c", 4) + g.substr(12)},
      {"first_chunk_not_ihdr", g.substr(0, 12) + "IHDr" + g.substr(16)},
      {"width_0", WithIhdrByte(3, 0) /* 13 -> 0 */},
      {"height_0", WithIhdrByte(7, 0)},
      {"width_2_31", WithIhdrByte(0, '\x80')},
      {"depth_3", WithIhdrByte(8, 3)},
      {"rgb_depth_4", WithIhdrByte(8, 4)},
      {"colour_1", WithIhdrByte(9, 1)},
      {"colour_7", WithIhdrByte(9, 7)},
      {"compression_1", WithIhdrByte(10, 1)},
      {"filter_1", WithIhdrByte(11, 1)},
      {"interlace_2", WithIhdrByte(12, 2)},
      {"iend_before_data", g.substr(0, 33) + PngChunk("IEND", "")},
      {"chunk_length_2_31", g.substr(0, 33) + std::string("\x80\0\0\0tEXt", 8) + g.substr(41)},
  };
  // A 16-bit palette.
  out.push_back({"palette_16bit", PngHead(4, 4, 16, 3, 0) + PngChunk("IEND", "")});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Png, MalformedHeaders, ::testing::ValuesIn(MalformedFiles()),
                         [](const ::testing::TestParamInfo<Malformed>& i) { return std::string(i.param.name); });

// libpng's own side limit, set from the loading path's one place: a side
// one past it is refused by its header call, before libpng allocates a row
// for it, and one at it is read. (Its chunk limits bound what it inflates
// of a compressed text or profile: such a chunk is dropped, not refused.)
TEST(PngLimits, ASideOnePastTheLibrarysLimitIsRefused) {
  const std::string small = greytest::PngFile(4, 1, 8, 2, std::string(1 + 3 * 4, '\0'));
  // The IHDR's width (bytes 16 to 19) rewritten, and its CRC after it.
  auto wide = [&](std::uint32_t w) {
    std::string f = small;
    SetBe32(f, 16, w);
    SetBe32(f, 29, PngCrc(f.substr(12, 17)));
    return f;
  };
  const struct {
    const char* what;
    std::string file;
    bool read;
  } cases[] = {
      {"the longest side", wide(kLibraryMostSide), true},
      {"one pixel past it", wide(kLibraryMostSide + 1), false},
      {"the IHDR's own most", wide(0x7FFFFFFFu), false},
  };
  for (const auto& c : cases) {
    int w = 0, h = 0, ch = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(c.file.data());
    EXPECT_EQ(png_format::Info(b, c.file.size(), w, h, ch), c.read) << c.what;
    EXPECT_EQ(w, c.read ? static_cast<int>(kLibraryMostSide) : 0) << c.what;
  }
}

TEST(PngHeader, ManyChunksBeforeTheDataGiveAnUpperBound) {
  // More ancillary chunks than the walk follows: the tRNS that may lie
  // beyond them is assumed.
  std::string f = PngHead(5, 5, 8, 0, 0);
  for (int i = 0; i < 5000; ++i) f += PngChunk("tEXt", "k");
  f += PngChunk("IDAT", Deflate(std::string(30, '\0'))) + PngChunk("IEND", "");
  const Source src(reinterpret_cast<const unsigned char*>(f.data()), f.size());
  png_format::PngHeader head;
  ASSERT_TRUE(png_format::ReadHeader(src, head));
  EXPECT_EQ(png_format::Channels(head), 2);
}

// ---- hostile files: null, quickly ----

struct Hostile {
  const char* name;
  std::string file;
};

class HostileFiles : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileFiles, DecodeRefuses) {
  const std::string& f = GetParam().file;
  int w = 0, h = 0, c = 0;
  unsigned char* px = png_format::Decode(reinterpret_cast<const unsigned char*>(f.data()), f.size(), w, h, c);
  EXPECT_EQ(px, nullptr);
  std::free(px);
}

std::string RgbRows(int w, int h, char filter) {
  std::string raw;
  for (int y = 0; y < h; ++y) raw += filter + std::string(static_cast<std::size_t>(w) * 3, '\x55');
  return raw;
}

std::vector<Hostile> HostileList() {
  const std::string head = PngHead(64, 64, 8, 2, 0);
  const std::string z = Deflate(RgbRows(64, 64, '\x01'));
  const std::string whole = head + PngChunk("IDAT", z) + PngChunk("IEND", "");
  return {
      // Cut inside the compressed data, at several points.
      {"cut_at_idat_start", whole.substr(0, head.size() + 8)},
      {"cut_at_idat_third", whole.substr(0, head.size() + 8 + z.size() / 3)},
      {"cut_before_idat_end", whole.substr(0, head.size() + 8 + z.size() - 2)},
      // Sizes past the image model: 7.5 GB of RGB; grey whose widening to
      // RGB passes 2147483647 bytes though its own bytes do not.
      {"rgb_50000_squared", PngHead(50000, 50000, 8, 2, 0) + PngChunk("IDAT", z) + PngChunk("IEND", "")},
      {"grey_widened_past_limit", PngHead(26755, 26755, 8, 0, 0) + PngChunk("IDAT", z) + PngChunk("IEND", "")},
      {"rgba16_2_31_wide", PngHead(0x7FFFFFFF, 1, 16, 6, 0) + PngChunk("IDAT", z) + PngChunk("IEND", "")},
      // Data that is not deflate, a filter type past 4, too few rows.
      {"not_deflate", head + PngChunk("IDAT", std::string(200, '\x37')) + PngChunk("IEND", "")},
      {"filter_type_5", head + PngChunk("IDAT", Deflate(RgbRows(64, 64, '\x05'))) + PngChunk("IEND", "")},
      {"rows_missing", head + PngChunk("IDAT", Deflate(RgbRows(64, 10, '\x00'))) + PngChunk("IEND", "")},
      {"no_idat", head + PngChunk("IEND", "")},
      // A small claimed size with a bomb of data behind it is read only as
      // far as the picture needs; a large claimed one with little data ends
      // when the data does.
      {"large_claim_little_data", PngHead(20000, 20000, 8, 0, 0) + PngChunk("IDAT", z) + PngChunk("IEND", "")},
  };
}

INSTANTIATE_TEST_SUITE_P(Png, HostileFiles, ::testing::ValuesIn(HostileList()),
                         [](const ::testing::TestParamInfo<Hostile>& i) { return std::string(i.param.name); });

// A spoiled CRC is read past on every release. A spoiled zlib checksum is
// read past only where the machine's libpng can be told to ignore it (not
// Debian 13's build); elsewhere libpng refuses the file and the next
// decoder of the plan, SOIL, gives the same pixels: the load's answer is
// the fallback's either way.
// What libpng does at its chunk limits, which the loading path sets in one
// place so that a libpng built with other defaults reads the same files (on
// Debian the values are the library's own, so this holds the behaviour, not
// the setting): an ancillary chunk that inflates past the most one chunk may
// take, or one past the most chunks it keeps, is dropped and the picture
// read as without it. A text whose own length passes the most is dropped
// too, or (where a libpng refuses such a chunk) refused, and then the plan's
// next decoder (SOIL) reads the picture: either way, the picture is the same.
TEST(PngLimits, ChunksPastTheLibrarysLimitsAreDroppedOrLeftToTheNextDecoder) {
  const std::string base = Good();
  const auto* baseBytes = reinterpret_cast<const unsigned char*>(base.data());
  Decoded want;
  want.px = png_format::Decode(baseBytes, base.size(), want.w, want.h, want.c);
  ASSERT_NE(want.px, nullptr);
  const std::size_t pastIhdr = 8 + 25;
  auto with = [&](const std::string& chunks) { return base.substr(0, pastIhdr) + chunks + base.substr(pastIhdr); };
  const std::string inflating = Deflate(std::string(kLibraryMostChunkBytes + 1, 'x'));
  std::string manyTexts;
  for (std::uint32_t i = 0; i <= kLibraryMostChunks; ++i) manyTexts += PngChunk("tEXt", std::string("k\0", 2) + "v");
  const struct {
    const char* what;
    std::string file;
    bool libpngMayRefuse;
  } cases[] = {
      {"zTXt inflating past the most", with(PngChunk("zTXt", std::string("k\0\0", 3) + inflating)), false},
      {"iCCP inflating past the most", with(PngChunk("iCCP", std::string("p\0\0", 3) + inflating)), false},
      {"one text past the most chunks kept", with(manyTexts), false},
      {"a tEXt longer than the most", with(PngChunk("tEXt", "k" + std::string(kLibraryMostChunkBytes, '\0'))), true},
  };
  for (const auto& c : cases) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.file.data());
    Decoded got;
    got.px = png_format::Decode(bytes, c.file.size(), got.w, got.h, got.c);
    if (got.px == nullptr && c.libpngMayRefuse)
      got.px = SOIL_load_image_from_memory(bytes, static_cast<int>(c.file.size()), &got.w, &got.h, &got.c,
                                           SOIL_LOAD_AUTO);
    ASSERT_NE(got.px, nullptr) << c.what;
    ASSERT_EQ(got.w, want.w) << c.what;
    ASSERT_EQ(got.h, want.h) << c.what;
    ASSERT_EQ(got.c, want.c) << c.what;
    EXPECT_EQ(0, std::memcmp(got.px, want.px, want.Bytes())) << c.what;
  }
}

TEST(PngDecode, ReadsPastCrcAndChecksumErrorsAsTheFallbackDoes) {
  const std::string good = VariantFile({8, 6, false, false, 13, 11});
  const std::size_t iend = good.size() - 12;
  std::string crc = good, both = good;
  crc[iend - 1] = static_cast<char>(crc[iend - 1] ^ 0x5A);  // the last IDAT's CRC
  both[iend - 1] = crc[iend - 1];
  both[iend - 5] = static_cast<char>(both[iend - 5] ^ 0x5A);  // and the zlib checksum inside it
#ifdef PNG_IGNORE_ADLER32
  const bool libpngIgnoresTheChecksum = true;
#else
  const bool libpngIgnoresTheChecksum = false;
#endif
  for (const std::string* f : {&crc, &both}) {
    const bool checksum = f == &both;
    const auto* bytes = reinterpret_cast<const unsigned char*>(f->data());
    Decoded ours, stb;
    stb.px = fallback::Decode(bytes, f->size(), stb.w, stb.h, stb.c);
    ASSERT_NE(stb.px, nullptr) << checksum;
    ours.px = png_format::Decode(bytes, f->size(), ours.w, ours.h, ours.c);
    if (checksum && !libpngIgnoresTheChecksum) {
      EXPECT_EQ(ours.px, nullptr);
      ours.px = SOIL_load_image_from_memory(bytes, static_cast<int>(f->size()), &ours.w, &ours.h, &ours.c,
                                            SOIL_LOAD_AUTO);
    }
    ASSERT_NE(ours.px, nullptr) << checksum;
    ASSERT_EQ(ours.c, stb.c) << checksum;
    EXPECT_EQ(0, std::memcmp(ours.px, stb.px, stb.Bytes())) << checksum;
  }
}

// An index past the palette has no colour of its own: it is black, as other
// viewers show it (SOIL and the fallback read their palette buffer's
// uninitialised bytes for it).
TEST(PngDecode, AnIndexPastThePaletteIsBlack) {
  const std::string f = PngHead(3, 1, 8, 3, 0) + PngChunk("PLTE", std::string("\x40\x50\x60\x70\x80\x90", 6)) +
                        PngChunk("IDAT", Deflate(std::string("\0\1\2\0", 4))) + PngChunk("IEND", "");
  Decoded ours;
  ours.px = png_format::Decode(reinterpret_cast<const unsigned char*>(f.data()), f.size(), ours.w, ours.h, ours.c);
  ASSERT_NE(ours.px, nullptr);
  ASSERT_EQ(ours.c, 3);
  EXPECT_EQ(std::vector<unsigned char>(ours.px, ours.px + ours.Bytes()),
            (std::vector<unsigned char>{0x70, 0x80, 0x90, 0, 0, 0, 0x40, 0x50, 0x60}));
}

// Why a grey or RGB tRNS colour goes to the fallback before libpng: a colour
// past the depth's range (5 at 2 bits) is masked to the depth by libpng
// (1, so the 1s turn transparent), while the fallback scales it first and
// keeps the low byte (0xA9, which no 2-bit grey matches).
TEST(PngDecode, ATrnsColourPastTheDepthIsReadOtherwiseThanByTheFallback) {
  const std::string f = PngHead(2, 1, 2, 0, 0) + PngChunk("tRNS", std::string("\0\5", 2)) +
                        PngChunk("IDAT", Deflate(std::string("\0\x60", 2))) + PngChunk("IEND", "");
  const auto* bytes = reinterpret_cast<const unsigned char*>(f.data());
  Decoded ours, stb;
  ours.px = png_format::Decode(bytes, f.size(), ours.w, ours.h, ours.c);
  stb.px = fallback::Decode(bytes, f.size(), stb.w, stb.h, stb.c);
  ASSERT_NE(ours.px, nullptr);
  ASSERT_NE(stb.px, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(ours.px, ours.px + ours.Bytes()), (std::vector<unsigned char>{0x55, 0, 0xAA, 255}));
  EXPECT_EQ(std::vector<unsigned char>(stb.px, stb.px + stb.Bytes()), (std::vector<unsigned char>{0x55, 255, 0xAA, 255}));
}

// A second PLTE, or one after the image data, or a second tRNS before it,
// is the last word for SOIL and the fallback (they read the picture at IEND)
// but not for libpng: such files are refused here and read by them, as they
// always were; so are a palette longer than the bit depth indexes and a
// tRNS that does not fit the palette, which libpng cuts and drops. A tRNS
// after the data they refuse, and libpng passes over.
TEST(PngDecode, LeavesColourChunksOutOfPlaceToTheOthers) {
  const std::string rows = Deflate(std::string("\0\0\1\0\1\0", 6));
  const std::string palette = PngChunk("PLTE", std::string("\x10\x20\x30\x40\x50\x60", 6));
  const std::string other = PngChunk("PLTE", std::string("\x70\x80\x90\xA0\xB0\xC0", 6));
  const std::string alpha = PngChunk("tRNS", std::string("\x11", 1)), alpha2 = PngChunk("tRNS", std::string("\x22", 1));
  const std::string head = PngHead(2, 2, 8, 3, 0), data = PngChunk("IDAT", rows), end = PngChunk("IEND", "");
  const struct {
    const char* what;
    std::string file;
    bool ours;
  } cases[] = {
      {"in place", head + palette + alpha + data + end, true},
      {"a PLTE after the data", head + palette + data + other + end, false},
      {"two PLTEs", head + palette + other + data + end, false},
      {"two tRNS", head + palette + alpha + alpha2 + data + end, false},
      // At 1 bit libpng cuts the palette to 2 entries and drops a tRNS of 3.
      {"a palette longer than the depth indexes", PngHead(2, 2, 1, 3, 0) + PngChunk("PLTE", std::string(9, '\x40')) +
                                                     PngChunk("tRNS", std::string(3, '\x80')) +
                                                     PngChunk("IDAT", Deflate(std::string("\0\x40\0\x80", 4))) + end,
       false},
      {"an empty tRNS", head + palette + PngChunk("tRNS", "") + data + end, false},
  };
  const std::string late = head + palette + data + alpha + end;
  Decoded lateOurs;
  lateOurs.px = png_format::Decode(reinterpret_cast<const unsigned char*>(late.data()), late.size(), lateOurs.w,
                                   lateOurs.h, lateOurs.c);
  ASSERT_NE(lateOurs.px, nullptr) << "a tRNS after the data";
  EXPECT_EQ(lateOurs.c, 3);
  for (const auto& c : cases) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.file.data());
    Decoded ours, stb;
    ours.px = png_format::Decode(bytes, c.file.size(), ours.w, ours.h, ours.c);
    stb.px = fallback::Decode(bytes, c.file.size(), stb.w, stb.h, stb.c);
    EXPECT_EQ(ours.px != nullptr, c.ours) << c.what;
    int w = 0, h = 0, n = 0;
    unsigned char* soil = SOIL_load_image_from_memory(bytes, static_cast<int>(c.file.size()), &w, &h, &n, SOIL_LOAD_AUTO);
    EXPECT_TRUE(soil != nullptr || stb.px != nullptr) << c.what << ": the file must stay readable";
    SOIL_free_image_data(soil);
  }
}

// ---- which files skip the small decoders, at each edge ----

struct Route {
  const char* name;
  png_format::PngHeader h;
  std::uint64_t fileSize;
  png_format::SoilDoes first;
  bool fallback;
  bool past;
};

constexpr auto D = png_format::SoilDoes::Decodes;
constexpr auto R = png_format::SoilDoes::Refuses;
constexpr auto H = png_format::SoilDoes::Hangs;
constexpr auto M = png_format::SoilDoes::Miscounts;
constexpr std::uint64_t kSmallFile = 1u << 20;

class Routing : public ::testing::TestWithParam<Route> {};

TEST_P(Routing, SoilDoesFallbackAndPast) {
  const Route& r = GetParam();
  EXPECT_EQ(png_format::Soil(r.h), r.first);
  EXPECT_EQ(png_format::FallbackDecodes(r.h, r.fileSize), r.fallback);
  EXPECT_EQ(png_format::PastSmallDecoders(r.h, r.fileSize), r.past);
}

// Each edge from both sides. Header fields: width, height, depth, colour
// type, interlaced, tRNS.
INSTANTIATE_TEST_SUITE_P(
    Edges, Routing,
    ::testing::Values(
        // Ordinary pictures SOIL reads.
        Route{"rgb_24mp", {6000, 4000, 8, 2, false, false}, kSmallFile, D, true, false},
        // SOIL's inflated-rows edge: (w * samples + 1) * h
        // bytes of filtered rows, 2^30 decodes, 2^30 + 1 spins.
        Route{"grey_rows_2_30", {32767, 32768, 8, 0, false, false}, kSmallFile, D, true, false},
        Route{"grey_rows_2_30_plus_1", {80580, 13325, 8, 0, false, false}, kSmallFile, H, true, true},
        Route{"rgb_18918x18919_spins", {18918, 18919, 8, 2, false, false}, kSmallFile, H, true, true},
        Route{"rgba_rows_under", {16383, 16384, 8, 6, false, false}, kSmallFile, D, true, false},
        Route{"rgba_rows_over", {16384, 16384, 8, 6, false, false}, kSmallFile, H, true, true},
        // The pixel edge, w * h * samples past 2^30: refused by both.
        Route{"grey_pixels_2_30", {32768, 32768, 8, 0, false, false}, kSmallFile, H, true, true},
        Route{"grey_pixels_past_2_30", {32768, 32769, 8, 0, false, false}, kSmallFile, R, false, true},
        Route{"rgb_18918x18920", {18918, 18920, 8, 2, false, false}, kSmallFile, R, false, true},
        Route{"rgb_400mp", {24495, 16330, 8, 2, false, false}, kSmallFile, R, false, true},
        Route{"grey_alpha_past", {32768, 16385, 8, 4, false, false}, kSmallFile, R, false, true},
        // A tRNS channel is not counted by either 2^30 check; the fallback
        // holds the widened grey in an int (2^31 bytes: refused).
        Route{"grey_trns_pixels_2_30", {32768, 32768, 8, 0, false, true}, kSmallFile, H, false, true},
        Route{"rgb_trns_24mp_miscounted", {6000, 4000, 8, 2, false, true}, kSmallFile, M, true, false},
        // Palette pictures count 4 bytes a pixel and never spin.
        Route{"palette_2_28_pixels", {16384, 16384, 8, 3, false, false}, kSmallFile, D, true, false},
        Route{"palette_past", {16385, 16384, 8, 3, false, false}, kSmallFile, R, false, true},
        Route{"palette_thin_under", {65536, 4096, 8, 3, false, true}, kSmallFile, D, true, false},
        Route{"palette_thin_past", {65536, 4097, 8, 3, false, true}, kSmallFile, R, false, true},
        // Sides: 2^24 is allowed by both, one more by neither.
        Route{"side_2_24", {16777216, 1, 8, 0, false, false}, kSmallFile, D, true, false},
        Route{"width_past_2_24", {16777217, 1, 8, 0, false, false}, kSmallFile, R, false, true},
        Route{"height_past_2_24", {1, 16777217, 8, 0, false, false}, kSmallFile, R, false, true},
        // SOIL reads 8 bits, not interlaced, only; the fallback
        // the rest up to its own limits.
        Route{"rgb16_small", {3000, 2000, 16, 2, false, false}, kSmallFile, R, true, false},
        Route{"grey2_small", {3000, 2000, 2, 0, false, false}, kSmallFile, R, true, false},
        Route{"interlaced_small", {3000, 2000, 8, 6, true, false}, kSmallFile, R, true, false},
        Route{"interlaced_at_2_30", {16384, 16384, 8, 6, true, false}, kSmallFile, R, true, false},
        Route{"interlaced_past", {16384, 16385, 8, 6, true, false}, kSmallFile, R, false, true},
        // 16 bits: the fallback's buffers at 2 bytes a sample must fit an int.
        Route{"grey16_out_under", {32767, 32768, 16, 0, false, false}, kSmallFile, R, true, false},
        Route{"grey16_out_2_31", {32768, 32768, 16, 0, false, false}, kSmallFile, R, false, true},
        Route{"rgb16_trns_under", {8191, 32768, 16, 2, true, true}, kSmallFile, R, true, false},
        Route{"rgb16_trns_2_31", {8192, 32768, 16, 2, true, true}, kSmallFile, R, false, true},
        Route{"rgb16_no_trns", {8192, 32768, 16, 2, true, false}, kSmallFile, R, true, false},
        // ... and its first guess at the inflated size, 129 * h here.
        Route{"grey16_guess_under", {64, 16647160, 16, 0, false, false}, kSmallFile, R, true, false},
        Route{"grey16_guess_past", {64, 16647161, 16, 0, false, false}, kSmallFile, R, false, true},
        // The fallback takes the file's size as an int.
        Route{"rgb16_file_int_max", {3000, 2000, 16, 2, false, false}, 2147483647u, R, true, false},
        Route{"rgb16_file_past_int", {3000, 2000, 16, 2, false, false}, 2147483648u, R, false, true},
        Route{"rgb8_file_past_int", {3000, 2000, 8, 2, false, false}, 2147483648u, D, false, false}),
    [](const ::testing::TestParamInfo<Route>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Rows as the image model holds them: grey widened to RGB, grey with alpha
// to RGBA.
std::vector<unsigned char> Widened(const unsigned char* row, int w, int c) {
  std::vector<unsigned char> out;
  for (int x = 0; x < w; ++x, row += c) {
    if (c >= 3) {
      out.insert(out.end(), row, row + c);
    } else {
      out.insert(out.end(), {row[0], row[0], row[0]});
      if (c == 2) out.push_back(row[1]);
    }
  }
  return out;
}

struct Told {
  std::vector<int> rows;
};
void Record(void* ctx, int rows) { static_cast<Told*>(ctx)->rows.push_back(rows); }

}  // namespace

// Into a buffer it is given, every variant's pixels are Decode's, each row
// in its bottom-up place and widened; the rows are told top first as they
// become final, an interlaced picture's once at its end.
TEST_P(Variants, IntoAGivenBufferTheSamePixelsBottomUpAndWidened) {
  const Variant& v = GetParam();
  const std::string file = VariantFile(v);
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  Decoded ours;
  ours.px = png_format::Decode(bytes, file.size(), ours.w, ours.h, ours.c);
  ASSERT_NE(ours.px, nullptr);
  const int wide = ours.c < 3 ? ours.c + 2 : ours.c;
  std::vector<unsigned char> into(static_cast<std::size_t>(v.w) * v.h * wide, 0xEE);
  Told told;
  int channels = 0;
  ASSERT_TRUE(png_format::DecodeInto(bytes, file.size(), into.data(), into.size(), v.w, v.h, channels, Record, &told));
  EXPECT_EQ(channels, wide);
  const std::size_t row = static_cast<std::size_t>(v.w) * wide;
  for (int y = 0; y < v.h; ++y) {
    const auto want = Widened(ours.px + static_cast<std::size_t>(y) * v.w * ours.c, v.w, ours.c);
    const auto* got = into.data() + static_cast<std::size_t>(v.h - 1 - y) * row;
    ASSERT_EQ(std::vector<unsigned char>(got, got + row), want) << "row " << y << " from the top";
  }
  if (v.interlaced) {
    EXPECT_EQ(told.rows, std::vector<int>{v.h});
  } else {
    ASSERT_EQ(told.rows.size(), static_cast<std::size_t>(v.h));
    for (int y = 0; y < v.h; ++y) EXPECT_EQ(told.rows[static_cast<std::size_t>(y)], y + 1);
  }
}

// A buffer for another picture than the file's (another width or height,
// a byte more or less, none at all) is refused before a row is written.
TEST(PngDecodeInto, RefusesAnotherPictureBeforeWritingARow) {
  const Variant v{8, 2, false, false, 13, 11};
  const std::string file = VariantFile(v);
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  const std::size_t exact = static_cast<std::size_t>(v.w) * v.h * 3;
  struct Case {
    const char* name;
    int w, h;
    std::size_t bytes;
    bool buffer;
  } cases[] = {{"wider", v.w + 1, v.h, exact, true},         {"taller", v.w, v.h + 1, exact, true},
               {"narrower", v.w - 1, v.h, exact, true},      {"a byte short", v.w, v.h, exact - 1, true},
               {"a byte over", v.w, v.h, exact + 1, true},   {"no buffer", v.w, v.h, exact, false}};
  for (const Case& c : cases) {
    std::vector<unsigned char> into(exact + 1, 0xEE);
    Told told;
    int channels = -1;
    EXPECT_FALSE(png_format::DecodeInto(bytes, file.size(), c.buffer ? into.data() : nullptr, c.bytes, c.w, c.h,
                                        channels, Record, &told))
        << c.name;
    EXPECT_EQ(channels, -1) << c.name;
    EXPECT_TRUE(told.rows.empty()) << c.name;
    EXPECT_EQ(into, std::vector<unsigned char>(exact + 1, 0xEE)) << c.name;
  }
  std::vector<unsigned char> into(exact);
  int channels = 0;
  EXPECT_TRUE(png_format::DecodeInto(bytes, file.size(), into.data(), exact, v.w, v.h, channels, nullptr, nullptr));
}

// A file Decode refuses, DecodeInto refuses too.
TEST_P(HostileFiles, DecodeIntoRefusesToo) {
  const std::string& f = GetParam().file;
  int w = 0, h = 0, c = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(f.data());
  if (!png_format::Info(bytes, f.size(), w, h, c)) return;  // no size to give it: refused at its header already
  std::uint64_t n = 0;
  if (!PictureBytes(w, h, c, n) || n > (std::uint64_t{64} << 20)) return;
  std::vector<unsigned char> into(static_cast<std::size_t>(n));
  int channels = 0;
  EXPECT_FALSE(png_format::DecodeInto(bytes, f.size(), into.data(), into.size(), w, h, channels, nullptr, nullptr));
}
