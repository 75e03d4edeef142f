// The arithmetic and the checks around the decoder process: the limits, the
// header check, the hand-over's validation and the row placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "BadFiles.h"
#include "Fallback.h"
#include "Fixtures.h"
#include "HandOver.h"
#include "JpegScan.h"
#include "Protocol.h"
#include "Header.h"
#include "Limits.h"
#include "Rastrix.h"
#include "Variants.h"

namespace greytest {
namespace {

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The JPEG without its Huffman table segments.
std::string NoDht(std::string f) {
  for (std::size_t at; (at = f.find("\xFF\xC4")) != std::string::npos;)
    f.erase(at, 2 + ((std::size_t{static_cast<unsigned char>(f[at + 2])} << 8) | static_cast<unsigned char>(f[at + 3])));
  return f;
}

// Whether a JPEG holds coded data is ours to say, the same with every
// decoder version: cut before its scan, or coded with tables it never
// defined, a file is no picture.
TEST(JpegScan, AFrameFollowedByAScanIsAPicture) {
  std::ifstream in(GREY_ROUTE_FILES "/jpeg-grey.jpg", std::ios::binary);
  const std::string good{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(good.size(), 100u);
  const std::size_t sof = good.find("\xFF\xC0"), sos = good.find("\xFF\xDA");
  ASSERT_NE(sof, std::string::npos);
  ASSERT_NE(sos, std::string::npos);
  std::string stray = good;
  stray.insert(sof, "\x5A\x00");  // bytes between segments, which decoders pass over
  std::string fills = good;
  fills.insert(sos, "\xFF\xFF");
  const struct {
    const char* what;
    std::string bytes;
    bool scan;
  } cases[] = {
      {"whole", good, true},
      {"stray bytes before the frame", stray, true},
      {"fill bytes before the scan", fills, true},
      {"cut before the scan", good.substr(0, sos), false},
      {"cut inside a segment", good.substr(0, sof + 5), false},
      {"the end marker before the scan", good.substr(0, sos) + "\xFF\xD9" + good.substr(sos), false},
      {"a scan before any frame", good.substr(0, 2) + good.substr(sos), false},
      {"no start marker", good.substr(2), false},
      {"a scan coded with a table never defined", NoDht(good), false},
  };
  for (const auto& c : cases) EXPECT_EQ(JpegHasScan(ByteView(Bytes(c.bytes), c.bytes.size())), c.scan) << c.what;
}

// The expected seconds follow 2 + claim / 20000000 in whole division. 19999999 bytes add nothing
// to the floor of 2, 20000000 add one, and 6000 x 4000 x 3 = 72000000 add three, which gives 5.
TEST(DecodeLimits, CpuTimeHasAFloorAndOneSecondPer20MB) {
  const struct {
    std::uint64_t claim, seconds;
  } cases[] = {{0, 2}, {19999999, 2}, {20000000, 3}, {6000ull * 4000 * 3, 5}, {MaxImageBytes, 109}};
  for (const auto& c : cases) EXPECT_EQ(DecodeCpuLimitSeconds(c.claim), c.seconds) << c.claim;
}

TEST(DecodeLimits, TheWallClockCeilingLiesWellAboveTheCpuTime) {
  // The ceiling is in milliseconds and the CPU limit in seconds, so the factor 3000 asks for at
  // least three times the CPU time. For a claim of 0 that bound is 6000, and the exact ceiling
  // checked below is 16000.
  for (std::uint64_t claim : {std::uint64_t{0}, std::uint64_t{72000000}, std::uint64_t{MaxImageBytes}})
    EXPECT_GE(DecodeTimeLimitMs(claim), 3000 * DecodeCpuLimitSeconds(claim)) << claim;
  EXPECT_EQ(DecodeTimeLimitMs(0), 16000u);
}

DecoderPlan Plan(std::initializer_list<DecoderId> ids) {
  DecoderPlan plan;
  for (DecoderId id : ids) plan.order[plan.count++] = id;
  return plan;
}

// Private memory only: the mapped file and the libraries' code do not count.
// A Radiance file made here: run-length scanlines of runs and dumps, a
// few levels and exponents, or (from row `flatFrom` on) flat pixels.
std::string RadianceFile(int w, int h, const char* head = "#?RADIANCE", int flatFrom = -1) {
  std::string f = std::string(head) + "\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " +
                  std::to_string(w) + "\n";
  for (int y = 0; y < h; ++y) {
    if (y == flatFrom) {
      for (int i = 0; i < (h - y) * w * 4; ++i) f += static_cast<char>((i * 37 + 11) & 0x7F);
      break;
    }
    f += std::string("\x02\x02", 2) + static_cast<char>(w >> 8) + static_cast<char>(w & 255);
    for (int k = 0; k < 4; ++k) {
      const char level = static_cast<char>(k == 3 ? 120 + y % 16 : 20 + 50 * k + 3 * y);
      // Half the row in runs of at most 127, the rest in dumps of at most 128.
      for (int left = w / 2; left > 0; left -= 127) f += static_cast<char>(128 + std::min(left, 127)) + std::string(1, level);
      for (int i = 0, left = w - w / 2; left > 0; left -= 128) {
        f += static_cast<char>(std::min(left, 128));
        for (int n = std::min(left, 128); n > 0; --n, ++i)
          f += static_cast<char>(k == 3 ? 128 + (i % 8) : (i * 29 + y) & 255);
      }
    }
  }
  return f;
}

// The fallback reads a Radiance picture row by row, holding the picture and
// a scanline where its loader holds the picture in floats first: the same
// pixels, and the same refusals, as the loader's; a file the loader reads
// as flat pixels is left to it.
TEST(FallbackRadiance, RowByRowGivesTheLoadersPixelsAndRefusals) {
  const std::string good = RadianceFile(40, 6);
  std::string longRun = good, shortLine = good;
  longRun[longRun.find("\x02\x02", 0, 2) + 4] = static_cast<char>(128 + 41);  // a run past the row's end
  shortLine[shortLine.find("\x02\x02", 0, 2) + 3] = 39;                      // a scanline of 39, not 40
  const struct {
    const char* what;
    std::string file;
    bool read;
  } cases[] = {
      {"run-length scanlines", good, true},
      {"the short signature", RadianceFile(40, 6, "#?RGBE"), true},
      {"the widest a scanline may be coded", RadianceFile(32767, 2), true},
      {"a flat scanline after two coded ones", RadianceFile(40, 6, "#?RADIANCE", 2), true},
      {"flat pixels, too narrow to code", RadianceFile(7, 3, "#?RADIANCE", 0), true},
      {"a run past the scanline's end", longRun, false},
      {"a scanline of another width", shortLine, false},
      {"no format line", std::string("#?RADIANCE\n\n-Y 2 +X 8\n") + good.substr(good.find("\x02\x02", 0, 2)), false},
      {"sides the other way round", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+X 8 -Y 2\n", false},
  };
  for (const auto& c : cases) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.file.data());
    int w = 0, h = 0, ch = 0, ww = 0, wh = 0, wc = 0;
    unsigned char* rows = fallback::Decode(bytes, c.file.size(), w, h, ch);
    unsigned char* whole = fallback::DecodeWhole(bytes, c.file.size(), ww, wh, wc);
    EXPECT_EQ(rows != nullptr, c.read) << c.what;
    ASSERT_EQ(rows != nullptr, whole != nullptr) << c.what;
    if (rows != nullptr) {
      ASSERT_EQ(w, ww) << c.what;
      ASSERT_EQ(h, wh) << c.what;
      ASSERT_EQ(ch, 3) << c.what;
      ASSERT_EQ(wc, 3) << c.what;
      EXPECT_EQ(0, std::memcmp(rows, whole, static_cast<std::size_t>(w) * h * 3)) << c.what;
    }
    std::free(rows);
    std::free(whole);
  }
  // Cut inside its coded data, the loader reads zeros past the end, a dump
  // of nothing, for ever: refused at once here.
  const std::string cut = good.substr(0, good.size() - 25);
  int w = 0, h = 0, ch = 0;
  EXPECT_EQ(fallback::Decode(reinterpret_cast<const unsigned char*>(cut.data()), cut.size(), w, h, ch), nullptr);
  // A dump of nothing after the first run: refused, as the loader's newer
  // version refuses it (the older passes it), on every version.
  std::string zeroDump = good;
  zeroDump.insert(good.find("\x02\x02", 0, 2) + 4 + 2, 1, '\0');
  EXPECT_EQ(fallback::Decode(reinterpret_cast<const unsigned char*>(zeroDump.data()), zeroDump.size(), w, h, ch), nullptr);
}

struct Decoded {
  unsigned char* pixels = nullptr;
  int w = 0, h = 0, channels = 0;
  Decoded() = default;
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
  ~Decoded() { std::free(pixels); }
  bool Same(const Decoded& o) const {
    return pixels != nullptr && o.pixels != nullptr && w == o.w && h == o.h && channels == o.channels &&
           std::memcmp(pixels, o.pixels, static_cast<std::size_t>(w) * h * channels) == 0;
  }
};
void Bands(const std::string& f, Decoded& d) { d.pixels = fallback::Decode(Bytes(f), f.size(), d.w, d.h, d.channels); }
void Whole(const std::string& f, Decoded& d) { d.pixels = fallback::DecodeWhole(Bytes(f), f.size(), d.w, d.h, d.channels); }

// The fallback reads every JPEG through its own driver of its decoder's
// parts, a large progressive one band by band, holding the nonzero pattern
// of its coefficients where its loader holds them all: the loader's pixels,
// in bands of one MCU row as in one. Where the loader's versions part, it
// reads the file one way on every machine: the picture is then the one of
// the file made good (the damage taken out). Debian 12's loader refuses
// these; Debian 13's reads a restart marker after a scan the same way, but
// ends a progressive picture at a marker it cannot read (or at the file's
// end without the end marker) with its planes unmade, a flat green picture.
// A scan cut short reads as zeros past its data's end, where the versions
// refuse some such files and read others each its own way.
TEST(FallbackJpeg, TheDriverGivesTheLoadersPixelsOnEveryVersion) {
  const struct {
    const char* file;
    const char* madeGood;  // null: the loader reads the file itself
    bool zeros = false;    // made good by the zeros it reads past its data's end
  } cases[] = {
      {"progressive/sample-1x1.jpg", nullptr},
      {"progressive/sample-2x1.jpg", nullptr},
      {"progressive/sample-1x2.jpg", nullptr},
      {"progressive/sample-2x2.jpg", nullptr},
      {"progressive/sample-4x1.jpg", nullptr},
      {"progressive/grey.jpg", nullptr},
      {"progressive/rgb.jpg", nullptr},
      {"progressive/restart-1.jpg", nullptr},
      {"progressive/restart-7.jpg", nullptr},
      {"progressive/restart-row.jpg", nullptr},
      {"progressive/scans.jpg", nullptr},
      {"progressive/cut.jpg", nullptr, true},
      {"progressive/padded.jpg", nullptr},
      {"progressive/first-scan.jpg", nullptr},
      {"progressive/no-end.jpg", "progressive/sample-2x2.jpg"},
      {"progressive/restart-after.jpg", "progressive/sample-2x2.jpg"},
      {"progressive/junk.jpg", "progressive/first-scan.jpg"},
      // Sequential: grey (the fallback's own), colour, and cut short.
      {"ownjpeg/refused-grey.jpg", nullptr},
      {"ownjpeg/sample-2x2.jpg", nullptr},
      {"ownjpeg/restart-3.jpg", nullptr},
      {"ownjpeg/cut-with-end.jpg", nullptr, true},
      {"ownjpeg/cut-no-end.jpg", nullptr, true},
  };
  for (const std::size_t bandBytes : {std::size_t{1}, std::size_t{64} << 20}) {
    fallback::SetJpegBandBytes(bandBytes);
    for (const auto& c : cases) {
      const std::string f = FixtureBytes(c.file);
      Decoded bands, whole;
      Bands(f, bands);
      Whole(f, whole);
      ASSERT_NE(bands.pixels, nullptr) << c.file;
      if (c.madeGood == nullptr && !c.zeros) {
        EXPECT_TRUE(bands.Same(whole)) << c.file << " in bands of " << bandBytes;
      } else {
        // Cut inside a scan: the bits past the data's end are zeros, as if
        // the file held them (plenty, then its end marker).
        std::string good = c.zeros ? f : FixtureBytes(c.madeGood);
        if (c.zeros) {
          if (good.size() >= 2 && good.compare(good.size() - 2, 2, "\xFF\xD9") == 0) good.resize(good.size() - 2);
          good += std::string(32768, '\0') + "\xFF\xD9";
        }
        Decoded goodWhole;
        Whole(good, goodWhole);
        EXPECT_TRUE(bands.Same(goodWhole)) << c.file << " in bands of " << bandBytes;
      }
    }
  }
  // More scans than the bands keep (1,100 DC refinements of nothing): read
  // holding every coefficient, as the loader reads it.
  std::string many = FixtureBytes("progressive/sample-2x2.jpg");
  std::string refine = std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x00\x03\x00\x00\x00\x10", 14) + std::string(16, '\0');
  std::string scans;
  for (int i = 0; i < 1100; ++i) scans += refine;
  many.insert(many.size() - 2, scans);
  {
    Decoded bands, whole;
    Bands(many, bands);
    Whole(many, whole);
    EXPECT_TRUE(bands.Same(whole));
  }
  fallback::SetJpegBandBytes(std::size_t{64} << 20);
  // An error of the decoder's own is still a refusal: a Huffman code no
  // table has, in the first scan.
  std::string bad = FixtureBytes("progressive/sample-2x2.jpg");
  const std::size_t scan = bad.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  const std::size_t data = scan + 2 + ((std::size_t{static_cast<unsigned char>(bad[scan + 2])} << 8) | static_cast<unsigned char>(bad[scan + 3]));
  bad.replace(data, 4, std::string("\xFF\x00\xFF\x00", 4));
  Decoded bands, whole;
  Bands(bad, bands);
  Whole(bad, whole);
  EXPECT_EQ(bands.pixels, nullptr);
  EXPECT_EQ(whole.pixels, nullptr);
}

// What that saves: the loader holds two bytes a sample of coefficients
// beside its planes and the picture, four times the picture at 4:4:4; the
// bands hold the planes and the picture at most (while the picture is made;
// before, a bit for each coefficient, each scan's tables and one band).
TEST(FallbackJpeg, ProgressiveBandsHoldThePlanesAndThePictureOnly) {
  const std::string f = FixtureBytes("progressive/large-1x1.jpg");
  const std::size_t picture = 1024 * 768 * 3;
  int w = 0, h = 0, ch = 0;
  fallback::SetJpegBandBytes(std::size_t{64} << 10);
  unsigned char* p = fallback::Decode(Bytes(f), f.size(), w, h, ch);
  const std::size_t bands = fallback::HeldAtMost();
  ASSERT_NE(p, nullptr);
  std::free(p);
  p = fallback::DecodeWhole(Bytes(f), f.size(), w, h, ch);
  const std::size_t whole = fallback::HeldAtMost();
  ASSERT_NE(p, nullptr);
  std::free(p);
  fallback::SetJpegBandBytes(std::size_t{64} << 20);
  EXPECT_GE(whole, 4 * picture);
  EXPECT_LE(bands, 2 * picture + (std::size_t{64} << 10)) << "held " << bands << " for a picture of " << picture;
}

// A Softimage PIC of w x h, its pixels uncompressed in one packet of the
// channels `mask` names (0x80 red, 0x40 green, 0x20 blue, 0x10 alpha).
std::string PicFile(int w, int h, unsigned mask) {
  std::string f("\x53\x80\xF6\x34", 4);
  f += std::string(84, '\0') + "PICT";
  f += {static_cast<char>(w >> 8), static_cast<char>(w), static_cast<char>(h >> 8), static_cast<char>(h)};
  f += std::string(8, '\0');  // ratio, fields, padding
  f += {'\0', '\x08', '\0', static_cast<char>(mask)};
  const int channels = (mask & 0x80 ? 1 : 0) + (mask & 0x40 ? 1 : 0) + (mask & 0x20 ? 1 : 0) + (mask & 0x10 ? 1 : 0);
  for (int i = 0; i < w * h * channels; ++i) f += static_cast<char>(i * 37 + 11);
  return f;
}

// The fallback reads a PIC as its loader does, in the file's channels; one
// whose pixels are cut short is refused (asked for its own channels, the
// loader converts the picture it could not decode, a null one, and its
// helper died of a segmentation fault).
TEST(FallbackPic, ReadInItsChannelsAndACutOneIsRefused) {
  for (const unsigned mask : {0xE0u, 0xF0u}) {
    const std::string f = PicFile(5, 3, mask);
    int w = 0, h = 0, c = 0, ww = 0, wh = 0, wc = 0;
    unsigned char* p = fallback::Decode(Bytes(f), f.size(), w, h, c);
    unsigned char* whole = fallback::DecodeWhole(Bytes(f), f.size(), ww, wh, wc);
    ASSERT_NE(p, nullptr) << mask;
    ASSERT_NE(whole, nullptr) << mask;
    EXPECT_EQ(c, mask == 0xF0u ? 4 : 3);
    ASSERT_EQ(w, ww);
    ASSERT_EQ(h, wh);
    ASSERT_EQ(c, wc);
    EXPECT_EQ(0, std::memcmp(p, whole, static_cast<std::size_t>(w) * h * c)) << mask;
    std::free(p);
    std::free(whole);
    const std::string cut = f.substr(0, f.size() - 7);
    EXPECT_EQ(fallback::Decode(Bytes(cut), cut.size(), w, h, c), nullptr) << mask;
  }
}

TEST(DecodeLimits, MemoryIsThePlannedDecodersNeedForThePicture) {
  EXPECT_EQ(DecodeMemoryLimitBytes(0, Plan({DecoderId::Soil})), 256ull << 20);
  EXPECT_EQ(DecodeMemoryLimitBytes(72000000, Plan({DecoderId::Libpng, DecoderId::Soil, DecoderId::Fallback})),
            (256ull << 20) + 4 * 72000000ull);
  // The plan's most: libjxl decodes a lossless picture through whole 32-bit planes.
  EXPECT_EQ(DecodeMemoryLimitBytes(72000000, Plan({DecoderId::Fallback, DecoderId::Jxl})),
            (256ull << 20) + 6 * 72000000ull);
  // openjpeg holds a single irreversible tile's samples as 32-bit integers
  // beside the picture.
  EXPECT_EQ(DecodeMemoryLimitBytes(324000000, Plan({DecoderId::Jp2})), (256ull << 20) + 7 * 324000000ull);
  // The largest picture still gets its room, without wrapping, within the
  // hard limit the helper starts with.
  const std::uint64_t most = DecodeMemoryLimitBytes(MaxImageBytes, Plan({DecoderId::Jp2}));
  EXPECT_GT(most, 5ull * MaxImageBytes);
  EXPECT_LE(most, DataCeilingBytes());
  EXPECT_LE(kHeaderCpuSeconds + DecodeCpuLimitSeconds(MaxImageBytes), CpuCeilingSeconds());
}

// With no readable header the file size stands in for the claim: 128 x 8 = 1024. The result is
// capped at MaxImageBytes, even for the largest 64-bit size, where the product no longer fits.
TEST(DecodeLimits, UnreadableHeadersClaimEightTimesTheFile) {
  EXPECT_EQ(ClaimWithoutHeader(128), 1024u);
  EXPECT_EQ(ClaimWithoutHeader(MaxImageBytes), MaxImageBytes);
  EXPECT_EQ(ClaimWithoutHeader(~0ull), MaxImageBytes);
}

// Builds a PNG whose header claims w x h while its row data is a single zero byte, so huge sizes
// can be tested without making their pixels. The casts turn 0x80000000 into a negative int.
std::string PngClaim(std::uint32_t w, std::uint32_t h, int colourType) {
  return PngFile(static_cast<int>(w), static_cast<int>(h), 8, colourType, std::string(1, '\0'));
}

TEST(DecodeHeader, RefusesWhatTheImageCannotHold) {
  // The tests here rely on the top-down BMP being the last entry of FallbackVariants(), so a new
  // variant has to go in before it.
  const std::string topDown = FallbackVariants().back().bytes;
  const struct {
    const char* what;
    std::string file;
    HeaderVerdict verdict;
    std::uint64_t claim;
  } cases[] = {
      {"top-down BMP keeps its size", topDown, HeaderVerdict::Fits, 7 * 5 * 3},
      {"RGB just under the limit", PngClaim(26754, 26754, 2), HeaderVerdict::Fits, 26754ull * 26754 * 3},
      {"grey counts three times", PngClaim(30000, 30000, 0), HeaderVerdict::Refused, 0},
      {"grey with alpha counts four times", PngClaim(23171, 23171, 4), HeaderVerdict::Refused, 0},
      {"zero width", PngClaim(0, 5, 2), HeaderVerdict::Refused, 0},
      {"zero height", PngClaim(5, 0, 2), HeaderVerdict::Refused, 0},
      {"side past the header query's own cap", PngClaim(1u << 25, 1, 0), HeaderVerdict::Fits, 3ull << 25},
      {"both sides past it", PngClaim(1u << 25, 1u << 25, 0), HeaderVerdict::Refused, 0},
      {"side past 31 bits", PngClaim(0x80000000u, 1, 0), HeaderVerdict::Refused, 0},
      {"DDS is not read here", std::string("DDS ") + std::string(124, '\0'), HeaderVerdict::Unknown, 0},
      {"not a picture", "hello", HeaderVerdict::Unknown, 0},
  };
  for (const auto& c : cases) {
    std::uint64_t claim = 0;
    EXPECT_EQ(CheckHeader(ReadHeader(Bytes(c.file), c.file.size()), claim), c.verdict) << c.what;
    // The claim is compared only for files that fit, so the 0 in the other rows is just a filler.
    if (c.verdict == HeaderVerdict::Fits) {
      EXPECT_EQ(claim, c.claim) << c.what;
    }
  }
}

TEST(DecodeHeader, TheQueryReportsATopDownHeightAsNegative) {
  // Which is why the header reading takes the sign off for a BMP.
  const std::string topDown = FallbackVariants().back().bytes;
  int w = 0, h = 0, c = 0;
  ASSERT_TRUE(fallback::Info(Bytes(topDown), topDown.size(), w, h, c));
  EXPECT_EQ(h, -5);
  EXPECT_EQ(ReadHeader(Bytes(topDown), topDown.size()).height, 5);
}

TEST(DecodeHeader, AFileFarShorterThanItsClaimIsRefused) {
  const std::string topDown = FallbackVariants().back().bytes;  // 7 x 5, rows of 24 bytes
  // The header is read from the whole file and only the size handed to FileTooShort shrinks, so
  // the cut alone decides the result. A row is 7 x 3 = 21 bytes padded to 24; a cut of 24 is the
  // most that is tolerated.
  auto shortened = [&](std::size_t cut) {
    const std::string f = topDown.substr(0, topDown.size() - cut);
    return FileTooShort(Bytes(f), f.size(), ReadHeader(Bytes(topDown), topDown.size()));
  };
  EXPECT_FALSE(shortened(0));
  EXPECT_FALSE(shortened(24));  // one row short: some writers drop the last padding
  EXPECT_TRUE(shortened(25));
  const std::string headerOnly = topDown.substr(0, 54);
  EXPECT_TRUE(FileTooShort(Bytes(headerOnly), headerOnly.size(), ReadHeader(Bytes(topDown), topDown.size())));
  // A whole 1 x 1 picture with the old 12-byte header is 30 bytes: not short.
  const std::string tiny("BM\x1e\0\0\0\0\0\0\0\x1a\0\0\0\x0c\0\0\0\x01\0\x01\0\x01\0\x18\0\x10\x20\x30\0", 30);
  // The header is filled in by hand, so the result rests on FileTooShort alone. The pixels start
  // at byte 26 (14 + 12) and the single row is 3 bytes padded to 4, which makes 30. Counting 54
  // bytes before the pixels would expect 58.
  PictureHeader oneByOne;
  oneByOne.known = true;
  oneByOne.width = oneByOne.height = 1;
  oneByOne.channels = 3;
  EXPECT_FALSE(FileTooShort(Bytes(tiny), tiny.size(), oneByOne));
}

// A consistent report: 3 x 2 x 1 = 6 bytes at a non-zero address. The garbage cases each start
// from it, so it has to stay valid for them to show anything.
DecoderReport Good() {
  DecoderReport r;
  r.width = 3;
  r.height = 2;
  r.channels = 1;
  r.address = 0x1000;
  r.bytes = 6;
  return r;
}

// Encodes a report and parses it back, optionally with a wrong size or with the lowest bit of byte
// `flip` inverted. The buffer has one spare byte so that a size of kReportSize + 1 still lies
// inside it.
ReportKind Parse(const DecoderReport& r, std::size_t size = kReportSize, int flip = -1) {
  unsigned char m[kReportSize + 1] = {};
  EncodeReport(r, m);
  if (flip >= 0) m[flip] ^= 1;
  DecoderReport back;
  return ParseReport(m, size, back);
}

TEST(DecodeHandOver, OnlyAWellFormedReportIsBelieved) {
  EXPECT_EQ(Parse(Good()), ReportKind::Picture);
  DecoderReport refused;
  refused.status = DecoderReport::kRefused;
  EXPECT_EQ(Parse(refused), ReportKind::Refused);
  EXPECT_EQ(Parse(Good(), kReportSize - 1), ReportKind::Garbage);
  EXPECT_EQ(Parse(Good(), kReportSize + 1), ReportKind::Garbage);
  EXPECT_EQ(Parse(Good(), kReportSize, 0), ReportKind::Garbage);  // magic
  auto changed = [](auto edit) {
    DecoderReport r = Good();
    edit(r);
    return Parse(r);
  };
  EXPECT_EQ(changed([](DecoderReport& r) { r.bytes = 7; }), ReportKind::Garbage);
  EXPECT_EQ(changed([](DecoderReport& r) { r.channels = 5; }), ReportKind::Garbage);
  // Both fields are zero so that the byte count still agrees with the size; the empty picture
  // itself has to be turned down.
  EXPECT_EQ(changed([](DecoderReport& r) { r.width = 0; r.bytes = 0; }), ReportKind::Garbage);
  EXPECT_EQ(changed([](DecoderReport& r) { r.address = 0; }), ReportKind::Garbage);
  EXPECT_EQ(changed([](DecoderReport& r) { r.status = 7; }), ReportKind::Garbage);
  // Fits as grey, not once widened to RGB.
  EXPECT_EQ(changed([](DecoderReport& r) { r.width = 1000000000; r.height = 1; r.bytes = 1000000000; }),
            ReportKind::Garbage);
  // Widened to RGB this is 2100000000 bytes, which fits, whereas the width of 1000000000 above
  // would need 3000000000.
  EXPECT_EQ(changed([](DecoderReport& r) { r.width = 700000000; r.height = 1; r.bytes = 700000000; }),
            ReportKind::Picture);
}

TEST(DecodeHandOver, RowsLandBottomUpAndWidenedWhateverTheCuts) {
  // 3 x 2 grey with alpha: top row (1,10)(2,20)(3,30), bottom row (4,40)(5,50)(6,60).
  const unsigned char stream[] = {1, 10, 2, 20, 3, 30, 4, 40, 5, 50, 6, 60};
  // Each grey value is written three times and followed by its alpha, so 12 bytes in become 24
  // out, and the last row of the stream comes first.
  const unsigned char want[] = {4, 4, 4, 40, 5, 5, 5, 50, 6, 6, 6, 60, 1, 1, 1, 10, 2, 2, 2, 20, 3, 3, 3, 30};
  // Piece sizes from 1 to 12 cut the stream inside pixels and inside rows, so the placer has to
  // carry its position from one call to the next.
  for (std::size_t piece = 1; piece <= sizeof stream; ++piece) {
    unsigned char dest[sizeof want + 1];
    // A guard byte just behind the picture; it must still be 0xEE once all rows are placed.
    dest[sizeof want] = 0xEE;
    RowPlacer placer(dest, 3, 2, 2);
    // The last piece is cut to what is left: pieces of 5 arrive as 5, 5 and 2.
    for (std::size_t at = 0; at < sizeof stream; at += piece)
      ASSERT_TRUE(placer.Take(stream + at, at + piece > sizeof stream ? sizeof stream - at : piece));
    EXPECT_TRUE(placer.Complete());
    EXPECT_EQ(std::string(dest, dest + sizeof want), std::string(want, want + sizeof want)) << piece;
    EXPECT_EQ(dest[sizeof want], 0xEE);
    EXPECT_FALSE(placer.Take(stream, 1));  // nothing past the picture
  }
}

}  // namespace
}  // namespace greytest
