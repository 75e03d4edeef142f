// The routing table: which files go to the fallback decoder, which stay with
// SOIL, and that no file, however short or damaged, makes it read past its end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ByteWriter.h"
#include "Fallback.h"
#include "Fixtures.h"
#include "FormatTable.h"
#include "Route.h"
#include "Sniff.h"
#include "Source.h"
#include "VariantFiles.h"
#include "XSession.h"

namespace greytest {
namespace {

// The bytes in a heap block of exactly their size, so a read past the end is
// a read outside the block (and the sanitizer build stops on it).
DecoderChoice Choose(const std::string& bytes) {
  std::vector<unsigned char> exact(bytes.begin(), bytes.end());
  return ChooseDecoder(exact.empty() ? nullptr : exact.data(), exact.size());
}
std::size_t Row(const std::string& bytes) {
  return MatchingRoute(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
std::size_t RowNamed(const char* regression) {
  for (std::size_t i = 0; i < RouteRowCount(); ++i)
    if (std::string(RouteRowAt(i).regression) == regression) return i;
  return RouteRowCount();
}

std::string WrittenBy(bool (*write)(const std::string&, const Picture&), const Picture& p) {
  const std::string path = TempDir() + "/file";
  return write(path, p) ? ReadFile(path) : std::string();
}
std::string Tga(const Picture& p, bool rle) {
  const std::string path = TempDir() + "/file.tga";
  return WriteTga(path, p, rle) ? ReadFile(path) : std::string();
}

// A PSD header changed in one big-endian 16-bit field.
std::string WithBe16(std::string f, std::size_t at, unsigned v) {
  SetBe16(f, at, v);
  return f;
}

class RoutedVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(RoutedVariant, GoesToTheFallbackByItsOwnRow) {
  const std::string bytes = GetParam().bytes();
  EXPECT_EQ(Choose(bytes), DecoderChoice::Fallback);
  EXPECT_EQ(Row(bytes), RowNamed(GetParam().row));
}

// The fallback reads each variant right: grey levels equal the picture's, to
// the byte (JPEG: within 2 of the reference decode).
TEST_P(RoutedVariant, FallbackDecodesTheTruePixels) {
  const std::string bytes = GetParam().bytes();
  const Picture truth = GetParam().truth();
  int w = 0, h = 0, c = 0;
  unsigned char* px = fallback::Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), w, h, c);
  ASSERT_NE(px, nullptr);
  ASSERT_EQ(w, truth.width);
  ASSERT_EQ(h, truth.height);
  const Picture got{w, h, c, std::vector<std::uint8_t>(px, px + static_cast<std::size_t>(w) * h * c)};
  std::free(px);
  if (!GetParam().lossy) {
    EXPECT_EQ(TextImageOf(got), TextImageOf(truth));
    return;
  }
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) worst = std::max(worst, std::abs(got.At(x, y)[0] - truth.At(x, y)[0]));
  EXPECT_LE(worst, 2);
}

INSTANTIATE_TEST_SUITE_P(Table, RoutedVariant, ::testing::ValuesIn(RoutedVariants()),
                         [](const auto& p) { return std::string(p.param.name); });

// Ordinary files are no variant: a PNG goes to libpng first, the rest to SOIL.
TEST(Routing, OrdinaryFilesAreNoVariant) {
  const Picture rgb = Pattern(13, 7, 3), grey = Pattern(13, 7, 1), rgba = Pattern(13, 7, 4), ga = Pattern(13, 7, 2);
  std::string palette, rows;
  for (int i = 0; i < 4; ++i) palette += std::string{static_cast<char>(i * 60), 0, static_cast<char>(255 - i * 60)};
  for (int y = 0; y < 3; ++y) rows += std::string{0, static_cast<char>(y), 1, 2, 3};
  std::string trnsAfterData = PngFile(4, 3, 8, 0, rows);
  trnsAfterData.insert(trnsAfterData.size() - 12, std::string("\0\0\0\2tRNS\0\1\0\0\0\0", 14));
  std::string tgaGrey16 = Tga16(FiveBitPicture(13, 7), 16, false);
  tgaGrey16[2] = 3;  // grey with alpha at 16 bits: both decoders read it alike
  const std::string rgbPsd = RgbPsd(rgb, false);
  const std::vector<std::pair<const char*, std::string>> files = {
      {"png rgb", WrittenBy(WritePng, rgb)},
      {"png grey", WrittenBy(WritePng, grey)},
      {"png rgba", WrittenBy(WritePng, rgba)},
      {"png grey+alpha", WrittenBy(WritePng, ga)},
      {"png palette with tRNS", PngFile(4, 3, 8, 3, rows, {{"PLTE", palette}, {"tRNS", std::string("\0\x80", 2)}})},
      {"png grey, tRNS after the data", trnsAfterData},
      {"bmp 24", WrittenBy(WriteBmp, rgb)},
      {"bmp 16 BI_RGB", Bmp16(FiveBitPicture(13, 7), false, false)},
      {"tga 24", Tga(rgb, false)},
      {"tga 32 rle", Tga(rgba, true)},
      {"tga grey", Tga(grey, false)},
      {"tga grey+alpha 16", tgaGrey16},
      {"tga map of 24-bit entries, 8-bit indices", MappedTga(rgb, 24, 8, false)},
      {"jpeg colour", WrittenBy([](const std::string& f, const Picture& p) { return WriteJpg(f, p); }, rgb)},
      {"jpeg colour with restarts", ColourJpeg(Pattern(40, 24, 3), 1)},
      {"psd rgba", WithBe16(rgbPsd, 12, 4)},
      {"psd grey mode", WithBe16(WithBe16(rgbPsd, 12, 1), 24, 1)},
      {"psd rgb, 5 channels", WithBe16(rgbPsd, 12, 5)},
  };
  for (const auto& f : files) {
    ASSERT_FALSE(f.second.empty()) << f.first;
    EXPECT_EQ(Choose(f.second), DecoderChoice::Soil) << f.first;
    const Source s(reinterpret_cast<const unsigned char*>(f.second.data()), f.second.size());
    const DecoderPlan plan = PlanDecoders(SniffFormat(s.Head()), s);
    ASSERT_GT(plan.count, 1u) << f.first;
    const bool png = std::string(f.first).rfind("png", 0) == 0;
    const bool jpeg = std::string(f.first).rfind("jpeg", 0) == 0;
    // libpng and our own JPEG decoder give SOIL's pixels first; SOIL is next.
    EXPECT_EQ(plan.order[0], png ? DecoderId::Libpng : jpeg ? DecoderId::OwnJpeg : DecoderId::Soil) << f.first;
    if (png || jpeg) {
      EXPECT_EQ(plan.order[1], DecoderId::Soil) << f.first;
    }
  }
}

// Cut short at every length, a routed file never makes the table read past
// the end; garbage and headers with absurd lengths neither.
TEST(Routing, ShortAndDamagedFilesAreSafe) {
  EXPECT_EQ(ChooseDecoder(nullptr, 0), DecoderChoice::Soil);
  for (const Variant& v : RoutedVariants()) {
    const std::string bytes = v.bytes();
    // Each cut lies in a buffer of its own size, so a read past it is seen.
    for (std::size_t n = 0; n < bytes.size(); ++n) Choose(bytes.substr(0, n));
    EXPECT_EQ(Choose(bytes), DecoderChoice::Fallback) << v.name;
  }
  // Lengths that point far past the end, or wrap around when added.
  std::string png = TransparentColourPng(Pattern(13, 7, 1));
  for (const char* len : {"\xFF\xFF\xFF\xFF", "\x7F\xFF\xFF\xF0", "\xFF\xFF\xFF\xF4"}) {
    std::string bad = png;
    bad.replace(33, 4, len, 4);  // the chunk after IHDR
    EXPECT_EQ(Choose(bad), DecoderChoice::Soil);
  }
  using namespace std::string_literals;
  for (const std::string& seg : {"\xFF\xD8\xFF\xE0\x00\x00"s, "\xFF\xD8\xFF\xE0\x00\x01"s, "\xFF\xD8\xFF\xE0\xFF\xFF\x00"s,
                                 "\xFF\xD8\xFF\xFF\xFF\xFF"s, "\xFF\xD8\xFF\xC0\x00\x08\x08\x00\x01\x00\x01"s,
                                 "\xFF\xD8\x00"s, "\xFF\xD8\xFF\xD0\xFF\xDA"s})
    EXPECT_EQ(Choose(seg), DecoderChoice::Soil);
  std::mt19937 rng(6);
  for (int i = 0; i < 20000; ++i) {
    std::string junk(rng() % 64, '\0');
    for (char& c : junk) c = static_cast<char>(rng());
    // Real signatures in front, so the parsers get past their first check.
    static const char* const heads[] = {"", "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", "8BPS", "BM", "\xFF\xD8\xFF", "\0\1\1"};
    const std::string file =
        std::string(heads[i % 6], i % 6 == 1 ? 16 : std::char_traits<char>::length(heads[i % 6])) + junk;
    // Junk claims no variant; the rare exception must at least be stable.
    const DecoderChoice first = Choose(file);
    EXPECT_EQ(Choose(file), first);
  }
}

// Each row keeps a file that shows SOIL's wrong picture, and the file is
// routed by that row.
TEST(Routing, EveryRowHasItsRegressionFile) {
  ASSERT_GT(RouteRowCount(), 0u);
  for (std::size_t i = 0; i < RouteRowCount(); ++i) {
    const RouteRow& row = RouteRowAt(i);
    const std::string bytes = ReadFile(std::string(ROUTE_FILES_DIR) + "/" + row.regression);
    ASSERT_FALSE(bytes.empty()) << row.regression;
    EXPECT_EQ(Row(bytes), i) << row.regression;
    EXPECT_NE(std::string(row.reason), "") << row.variant;
  }
}

// Every variant row of every format that names a regression file has it,
// and the plan for it starts with the row's decoder.
TEST(Routing, EveryVariantsFileIsPlannedForItsDecoder) {
  for (std::size_t r = 0; r < FormatRowCount(); ++r) {
    const FormatRow& format = FormatRowAt(r);
    for (const RouteRow& v : format.variants) {
      if (v.variant == nullptr || *v.regression == '\0') continue;
      const std::string bytes = ReadFile(std::string(ROUTE_FILES_DIR) + "/" + v.regression);
      ASSERT_FALSE(bytes.empty()) << v.regression;
      const Source file(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
      ASSERT_EQ(SniffFormat(file.Head()), format.format) << v.regression;
      const DecoderPlan plan = PlanDecoders(format.format, file);
      ASSERT_GT(plan.count, 0u) << v.regression;
      EXPECT_EQ(plan.order[0], v.decoder) << v.regression;
    }
  }
}

}  // namespace
}  // namespace greytest
