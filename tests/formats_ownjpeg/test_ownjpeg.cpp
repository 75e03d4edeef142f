#include <SOIL/SOIL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "OwnJpeg.h"

namespace {

namespace k = own_jpeg::kernel;
using greytest::FixtureBytes;
using greytest::FixturePath;

// ---- the arithmetic ----

// One block with only its DC term: every sample is (dc × dq + 4) / 8
// rounded down, moved to 0..255 and clamped; past 2^19 the 32-bit
// arithmetic wraps as SOIL's does, so the extremes come out the other way.
TEST(OwnJpegIdct, DcOnlyBlocksRoundClampAndWrap) {
  const struct {
    int dc, dq, sample;
    const char* why;
  } cases[] = {
      {0, 1, 128, "no term: mid grey"},
      {3, 1, 128, "under half a level rounds down"},
      {4, 1, 129, "half a level rounds up"},
      {-4, 1, 128, "negative half a level"},
      {-5, 1, 127, "just past it"},
      {1016, 1, 255, "the top level"},
      {1024, 1, 255, "past the top: clamped"},
      {-1024, 1, 0, "the bottom level"},
      {-1100, 1, 0, "past the bottom: clamped"},
      {100, 10, 253, "dequantised first"},
      {32767, 255, 0, "the largest term wraps to black"},
      {-32768, 255, 255, "the smallest wraps to white"},
  };
  for (const auto& c : cases) {
    std::int16_t coef[64] = {};
    std::uint8_t dq[64];
    std::memset(dq, 1, sizeof dq);
    coef[0] = static_cast<std::int16_t>(c.dc);
    dq[0] = static_cast<std::uint8_t>(c.dq);
    std::uint8_t out[8 * 10];
    std::memset(out, 7, sizeof out);
    k::IdctBlock(coef, dq, out, 10);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) EXPECT_EQ(out[y * 10 + x], c.sample) << c.why << " at " << x << "," << y;
      EXPECT_EQ(out[y * 10 + 8], 7) << "wrote past the block's row";
    }
  }
}

// The vector code (where the processor has it) against the scalar on
// blocks of every kind: sparse and dense, small and at the extremes where
// the 32-bit arithmetic wraps, with and without the column shortcut.
TEST(OwnJpegIdct, VectorAndScalarAgreeOnEveryKindOfBlock) {
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int n = 0; n < 20000; ++n) {
    std::int16_t coef[64] = {};
    std::uint8_t dq[64];
    const int kind = n % 4;
    for (int i = 0; i < 64; ++i) {
      dq[i] = static_cast<std::uint8_t>(kind == 3 ? 255 : 1 + next() % (kind == 0 ? 16 : 255));
      const bool present = kind == 2 || next() % 8 == 0 || (i == 0 && kind != 1);
      if (!present) continue;
      const std::uint32_t r = next();
      coef[i] = static_cast<std::int16_t>(kind == 3 ? (r & 1 ? 32767 : -32768) : static_cast<int>(r % 4096) - 2048);
    }
    std::uint8_t a[64], b[64];
    k::IdctBlock(coef, dq, a, 8);
    k::IdctBlockScalar(coef, dq, b, 8);
    ASSERT_EQ(std::memcmp(a, b, 64), 0) << "block " << n;
  }
}

// A single vertical term: every row flat, the top above mid grey and the
// bottom below it by the same amount (a level of rounding apart), and the
// column shortcut not taken for it.
TEST(OwnJpegIdct, OneVerticalTermGivesFlatRowsSymmetricAboutMidGrey) {
  std::int16_t coef[64] = {};
  std::uint8_t dq[64];
  std::memset(dq, 2, sizeof dq);
  coef[8] = 40;
  std::uint8_t out[64];
  k::IdctBlock(coef, dq, out, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 1; x < 8; ++x) EXPECT_EQ(out[y * 8 + x], out[y * 8]) << x << "," << y;
  EXPECT_GT(out[0], 128 + 10);
  EXPECT_LT(out[56], 128 - 10);
  for (int y = 0; y < 4; ++y) EXPECT_NEAR(out[y * 8] - 128, 128 - out[(7 - y) * 8], 1) << y;
  for (int y = 0; y < 7; ++y) EXPECT_GE(out[y * 8], out[(y + 1) * 8]) << y;
}

TEST(OwnJpegUpsample, FiltersAndTheirBorders) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> nearRow, farRow;
    int hs, vs;
    std::vector<std::uint8_t> out;
  } cases[] = {
      {"2x1, one sample", {10}, {10}, 2, 1, {10, 10}},
      // The last pair but one weighs the sample before the last three times,
      // as SOIL's filter does.
      {"2x1, edges copied, inside 3:1", {0, 100, 200}, {0, 0, 0}, 2, 1, {0, 25, 75, 125, 125, 200}},
      {"2x1, two samples", {0, 100}, {0, 0}, 2, 1, {0, 25, 25, 100}},
      {"1x2, 3:1 with the far row", {100, 0}, {0, 255}, 1, 2, {75, 64}},
      {"2x2, one sample", {100}, {0}, 2, 2, {75, 75}},
      {"2x2, edges 3:1 of the rows, inside 9:3:3:1", {0, 100}, {40, 40}, 2, 2, {10, 29, 66, 85}},
      {"4x1, nearest", {1, 2}, {9, 9}, 4, 1, {1, 1, 1, 1, 2, 2, 2, 2}},
      {"3x1, nearest", {1, 2}, {9, 9}, 3, 1, {1, 1, 1, 2, 2, 2}},
      {"2x4, nearest: no filter past 2", {5, 9}, {0, 0}, 2, 4, {5, 5, 9, 9}},
      {"1x3, the near row", {5, 9}, {0, 0}, 1, 3, {5, 9}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out(c.out.size() + 4, 0xEE);
    const std::uint8_t* got =
        k::UpsampleRow(out.data(), c.nearRow.data(), c.farRow.data(), static_cast<int>(c.nearRow.size()), c.hs, c.vs);
    EXPECT_EQ(std::vector<std::uint8_t>(got, got + c.out.size()), c.out) << c.what;
  }
  // Full sampling is the row itself, copied nowhere.
  const std::uint8_t row[2] = {3, 4};
  std::uint8_t out[2] = {};
  EXPECT_EQ(k::UpsampleRow(out, row, row, 2, 1, 1), row);
}

// Which component rows each output row is made of: the nearer first, the
// first and last rows used twice at the picture's edges.
TEST(OwnJpegUpsample, SourceRowsAtEachVerticalFactor) {
  const struct {
    int vs, rows;
    std::vector<std::pair<int, int>> nearFar;
  } cases[] = {
      {1, 3, {{0, 0}, {1, 0}, {2, 1}, {2, 2}}},
      {2, 3, {{0, 0}, {0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 2}, {2, 2}}},
      {3, 2, {{0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 1}, {1, 1}}},
      {4, 2, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 1}, {1, 1}, {1, 1}}},
  };
  for (const auto& c : cases)
    for (std::size_t y = 0; y < c.nearFar.size(); ++y) {
      int nearRow = -1, farRow = -1;
      k::SourceRows(static_cast<int>(y), c.vs, c.rows, nearRow, farRow);
      EXPECT_EQ(nearRow, c.nearFar[y].first) << "vs " << c.vs << " y " << y;
      if (c.vs == 2) {
        EXPECT_EQ(farRow, c.nearFar[y].second) << "vs 2, y " << y;
      }
    }
}

// Rows of eight pixels and more go through the vector code where there is
// one, shorter rows through the scalar: the two agree on all 2^24 inputs.
TEST(OwnJpegColour, EveryInputGivesTheSameOnEveryPath) {
  std::uint8_t y[256], cb[256], cr[256], wide[3 * 256], one[3];
  for (int i = 0; i < 256; ++i) y[i] = static_cast<std::uint8_t>(i);
  for (int b = 0; b < 256; ++b)
    for (int r = 0; r < 256; ++r) {
      std::memset(cb, b, sizeof cb);
      std::memset(cr, r, sizeof cr);
      k::ColourRow(wide, y, cb, cr, 256);
      for (int i = 0; i < 256; ++i) {
        k::ColourRow(one, y + i, cb + i, cr + i, 1);
        ASSERT_EQ(std::memcmp(one, wide + 3 * i, 3), 0) << "y " << i << " cb " << b << " cr " << r;
      }
    }
}

TEST(OwnJpegColour, FixedPointConversionRoundsAndClamps) {
  const struct {
    std::uint8_t y, cb, cr, r, g, b;
  } cases[] = {
      {128, 128, 128, 128, 128, 128}, {0, 128, 128, 0, 0, 0},     {255, 128, 128, 255, 255, 255},
      {100, 50, 200, 201, 75, 0},     {255, 255, 255, 255, 121, 255}, {0, 0, 0, 0, 135, 0},
  };
  for (const auto& c : cases) {
    std::uint8_t out[3] = {};
    k::ColourRow(out, &c.y, &c.cb, &c.cr, 1);
    EXPECT_EQ(out[0], c.r) << int(c.y) << " " << int(c.cb) << " " << int(c.cr);
    EXPECT_EQ(out[1], c.g) << int(c.y) << " " << int(c.cb) << " " << int(c.cr);
    EXPECT_EQ(out[2], c.b) << int(c.y) << " " << int(c.cb) << " " << int(c.cr);
  }
}

// ---- whole files against SOIL ----

struct Decoded {
  bool ok = false;
  int w = 0, h = 0, c = 0;
  std::string pixels;
};

Decoded Own(const std::string& bytes) {
  Decoded d;
  unsigned char* p = own_jpeg::Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.w, d.h, d.c);
  if (p == nullptr) return d;
  d.ok = true;
  d.pixels.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(d.w) * d.h * d.c);
  std::free(p);
  return d;
}

Decoded Soil(const std::string& bytes) {
  Decoded d;
  unsigned char* p = SOIL_load_image_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                 static_cast<int>(bytes.size()), &d.w, &d.h, &d.c, SOIL_LOAD_AUTO);
  if (p == nullptr) return d;
  d.ok = true;
  d.pixels.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(d.w) * d.h * d.c);
  SOIL_free_image_data(p);
  return d;
}

// Ours read it, and SOIL reads it to the same picture.
void ExpectSoilsPicture(const std::string& bytes, const std::string& what) {
  const Decoded own = Own(bytes);
  ASSERT_TRUE(own.ok) << what;
  const Decoded soil = Soil(bytes);
  ASSERT_TRUE(soil.ok) << what;
  EXPECT_EQ(own.w, soil.w) << what;
  EXPECT_EQ(own.h, soil.h) << what;
  EXPECT_EQ(own.c, soil.c) << what;
  EXPECT_TRUE(own.pixels == soil.pixels) << what << ": the pixels differ from SOIL's";
  int w = 0, h = 0, c = 0;
  EXPECT_TRUE(own_jpeg::Info(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), w, h, c)) << what;
  EXPECT_EQ(w, own.w) << what;
  EXPECT_EQ(h, own.h) << what;
  EXPECT_EQ(c, 3) << what;
}

std::vector<std::string> FixtureNames(const std::string& prefix) {
  std::vector<std::string> names;
  DIR* d = opendir(FixturePath("ownjpeg").c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".jpg") == 0 && n.compare(0, prefix.size(), prefix) == 0)
      names.push_back(n);
  }
  closedir(d);
  return names;
}

// Every sampling factor 1 to 4 for luma (and chroma where it divides),
// pictures from 1 × 1 up with partial MCUs at the right and bottom.
TEST(OwnJpegFiles, EverySamplingAndSizeIsSoilsPicture) {
  std::size_t n = 0;
  for (const char* prefix : {"sample-", "size-"})
    for (const std::string& name : FixtureNames(prefix)) {
      ExpectSoilsPicture(FixtureBytes("ownjpeg/" + name), name);
      ++n;
    }
  EXPECT_EQ(n, 20u) << "the fixtures of tests/fixtures/ownjpeg/make.py";
}

std::size_t FindMarker(const std::string& bytes, unsigned char marker, std::size_t from = 0) {
  for (std::size_t i = from; i + 1 < bytes.size(); ++i)
    if (static_cast<unsigned char>(bytes[i]) == 0xFF && static_cast<unsigned char>(bytes[i + 1]) == marker) return i;
  return std::string::npos;
}

// Restart intervals of one MCU, three, and one MCU row; a restart marker of
// the wrong number (SOIL does not check the number), and one that is no
// restart marker at all (SOIL stops there: refused, so that SOIL decides).
TEST(OwnJpegFiles, RestartIntervals) {
  for (const char* name : {"restart-1.jpg", "restart-3.jpg", "restart-row.jpg"})
    ExpectSoilsPicture(FixtureBytes(std::string("ownjpeg/") + name), name);
  const std::string whole = FixtureBytes("ownjpeg/restart-1.jpg");
  const std::size_t sos = FindMarker(whole, 0xDA);
  ASSERT_NE(sos, std::string::npos);
  const std::size_t rst = FindMarker(whole, 0xD0, sos);
  ASSERT_NE(rst, std::string::npos);
  std::string renumbered = whole;
  renumbered[rst + 1] = static_cast<char>(0xD5);
  ExpectSoilsPicture(renumbered, "a restart marker of the wrong number");
  std::string stopped = whole;
  stopped[rst + 1] = static_cast<char>(0xC8);
  EXPECT_FALSE(Own(stopped).ok) << "a marker where a restart should be";
  std::string missing = whole;
  missing.erase(rst, 2);
  EXPECT_FALSE(Own(missing).ok) << "a restart marker left out";
}

// A scan cut at every length: without an end marker it is refused; with
// one, SOIL reads zeros to the end of the picture and so does ours, or it
// refuses (a damaged code), and SOIL decides.
TEST(OwnJpegFiles, ScanCutShortAtEveryLength) {
  ExpectSoilsPicture(FixtureBytes("ownjpeg/cut-with-end.jpg"), "cut-with-end.jpg");
  EXPECT_FALSE(Own(FixtureBytes("ownjpeg/cut-no-end.jpg")).ok);
  const std::string whole = FixtureBytes("ownjpeg/size-17x9.jpg");
  const std::size_t sos = FindMarker(whole, 0xDA);
  ASSERT_NE(sos, std::string::npos);
  std::size_t read = 0;
  for (std::size_t keep = sos + 14; keep + 2 < whole.size(); ++keep) {
    const std::string cut = whole.substr(0, keep);
    EXPECT_FALSE(Own(cut).ok) << keep;
    const std::string ended = cut + "\xFF\xD9";
    if (!Own(ended).ok) continue;
    ExpectSoilsPicture(ended, "cut at " + std::to_string(keep));
    ++read;
  }
  EXPECT_GT(read, 0u) << "no cut file was read at all";
}

// The frame's component numbers, edited in the frame and the scan alike:
// SOIL reads components numbered 1, 2, 3 or 0, 1, 2 (each either way) and
// refuses others; two of one number it mixes up. An Adobe segment it
// skips, whatever colour transform it names.
TEST(OwnJpegFiles, ComponentNumbersAndAdobeSegments) {
  const std::string whole = FixtureBytes("ownjpeg/sample-2x2.jpg");
  const std::size_t sof = FindMarker(whole, 0xC0), sos = FindMarker(whole, 0xDA);
  ASSERT_NE(sof, std::string::npos);
  ASSERT_NE(sos, std::string::npos);
  const struct {
    int ids[3];
    bool read;
  } cases[] = {
      {{1, 2, 3}, true},  {{0, 1, 2}, true},  {{0, 2, 3}, true},   {{82, 71, 66}, false},
      {{2, 3, 4}, false}, {{3, 2, 1}, false}, {{1, 1, 2}, false}, {{0, 2, 2}, false},
  };
  for (const auto& c : cases) {
    std::string edited = whole;
    for (int i = 0; i < 3; ++i) {
      edited[sof + 10 + 3 * i] = static_cast<char>(c.ids[i]);
      edited[sos + 5 + 2 * i] = static_cast<char>(c.ids[i]);
    }
    const std::string what = std::to_string(c.ids[0]) + "," + std::to_string(c.ids[1]) + "," + std::to_string(c.ids[2]);
    if (c.read) {
      ExpectSoilsPicture(edited, what);
    } else {
      EXPECT_FALSE(Own(edited).ok) << what;
    }
  }
  for (const char transform : {'\0', '\1'}) {
    const std::string adobe = std::string("\xFF\xEE\0\x0E" "Adobe\0\x64\0\0\0\0", 15) + transform;
    ExpectSoilsPicture(whole.substr(0, 2) + adobe + whole.substr(2), "Adobe, transform " + std::to_string(transform));
  }
}

// What it leaves to SOIL: progressive, grey, RGB (components numbered R, G,
// B) files, 16-bit quantisation tables, a chroma factor that does not
// divide the luma's.
TEST(OwnJpegFiles, LeavesOtherKindsToSoil) {
  const std::vector<std::string> names = FixtureNames("refused-");
  EXPECT_EQ(names.size(), 5u);
  for (const std::string& name : names) {
    const std::string bytes = FixtureBytes("ownjpeg/" + name);
    int w = 0, h = 0, c = 0;
    EXPECT_FALSE(own_jpeg::Info(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), w, h, c)) << name;
    EXPECT_FALSE(Own(bytes).ok) << name;
  }
  EXPECT_FALSE(Own("").ok);
  EXPECT_FALSE(Own(std::string("\xFF\xD8\xFF\xD9", 4)).ok);
}

// Rows are done top first and told in order, and the picture is the same
// on the workers as on the calling thread alone.
TEST(OwnJpegThreads, RowsAreToldInOrderAndThePictureIsTheSame) {
  const std::string bytes = FixtureBytes("ownjpeg/sample-1x1.jpg");
  const Decoded alone = Own(bytes);  // before any worker is started, if this test runs first
  own_jpeg::Prepare();
  EXPECT_GE(own_jpeg::ThreadCount(), 1u);
  ASSERT_TRUE(alone.ok);
  std::string out(alone.pixels.size(), '\0');
  std::vector<int> told;
  ASSERT_TRUE(own_jpeg::DecodeInto(
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), reinterpret_cast<unsigned char*>(&out[0]),
      [](void* user, int rows) { static_cast<std::vector<int>*>(user)->push_back(rows); }, &told));
  EXPECT_TRUE(out == alone.pixels);
  ASSERT_FALSE(told.empty());
  for (std::size_t i = 1; i < told.size(); ++i) EXPECT_GT(told[i], told[i - 1]);
  EXPECT_EQ(told.back(), alone.h);
  EXPECT_TRUE(Own(bytes).pixels == alone.pixels);
}

// Into the image model's layout: the same rows bottom-up, told from the
// top; a size other than the picture's is refused before a row is written.
TEST(OwnJpegThreads, IntoThePictureRowsBottomUp) {
  for (const char* name : {"sample-2x2.jpg", "restart-3.jpg", "size-1x1.jpg", "sample-1x4.jpg"}) {
    const std::string bytes = FixtureBytes(std::string("ownjpeg/") + name);
    const Decoded top = Own(bytes);
    ASSERT_TRUE(top.ok) << name;
    const std::size_t row = static_cast<std::size_t>(top.w) * 3;
    std::string flipped;
    for (int y = top.h - 1; y >= 0; --y) flipped += top.pixels.substr(static_cast<std::size_t>(y) * row, row);
    std::string out(top.pixels.size(), '\x5A');
    std::vector<int> told;
    int channels = 0;
    const auto file = reinterpret_cast<const unsigned char*>(bytes.data());
    auto* into = reinterpret_cast<unsigned char*>(&out[0]);
    const auto tell = [](void* user, int rows) { static_cast<std::vector<int>*>(user)->push_back(rows); };
    ASSERT_TRUE(own_jpeg::DecodeIntoPicture(file, bytes.size(), into, out.size(), top.w, top.h, channels, tell, &told))
        << name;
    EXPECT_EQ(channels, 3) << name;
    EXPECT_TRUE(out == flipped) << name;
    ASSERT_FALSE(told.empty()) << name;
    EXPECT_EQ(told.back(), top.h) << name;
    std::string untouched(out.size(), '\x5A');
    EXPECT_FALSE(own_jpeg::DecodeIntoPicture(file, bytes.size(), reinterpret_cast<unsigned char*>(&untouched[0]),
                                             untouched.size(), top.w + 1, top.h, channels, nullptr, nullptr))
        << name;
    EXPECT_FALSE(own_jpeg::DecodeIntoPicture(file, bytes.size(), reinterpret_cast<unsigned char*>(&untouched[0]),
                                             untouched.size() - 1, top.w, top.h, channels, nullptr, nullptr))
        << name;
    EXPECT_EQ(untouched, std::string(out.size(), '\x5A')) << name;
  }
}

}  // namespace
