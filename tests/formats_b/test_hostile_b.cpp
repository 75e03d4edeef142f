// Hostile and malformed files of the three formats: the decoder gives up
// cleanly (null, no crash, no unbounded work), and the header reader either
// refuses or reports the size the file claims, so that the limits refuse it
// before any decoding.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ByteWriter.h"
#include "Encoded.h"
#include "XSession.h"

namespace greytest {
namespace {

struct Base {
  const char* name;
  Codec codec;
  const char* file;  // the whole file, a committed fixture
};

const Base kBases[] = {
    {"heic", Codec::Heif, "heif/hostile_heic.heic"},
    {"avif", Codec::Heif, "heif/hostile_avif.avif"},
    {"avif_grid", Codec::Heif, "heif/avif_grid.avif"},
    {"avif_big", Codec::Heif, "heif/hostile_avif_big.avif"},
    {"jxl", Codec::Jxl, "jxl/hostile_jxl.jxl"},
    {"jxl_lossless", Codec::Jxl, "jxl/hostile_jxl_lossless.jxl"},
    {"jxl_container", Codec::Jxl, "jxl/hostile_jxl_container.jxl"},
    {"jp2", Codec::Jp2, "jp2/hostile_jp2.jp2"},
    {"j2k", Codec::Jp2, "jp2/hostile_j2k.j2k"},
};

const std::string& Bytes(const Base& b) {
  static std::map<std::string, std::string> read;
  auto found = read.find(b.name);
  if (found != read.end()) return found->second;
  return read[b.name] = FixtureBytes(b.file);
}

// Failures name the file, not the table row's bytes.
void PrintTo(const Base& b, std::ostream* os) { *os << b.file; }

class Hostile : public ::testing::TestWithParam<Base> {
 protected:
  void SetUp() override { ASSERT_GT(Bytes(GetParam()).size(), 40u); }
  const std::string& File() const { return Bytes(GetParam()); }
  Codec Of() const { return GetParam().codec; }
};

TEST_P(Hostile, TruncatedFilesAreRefused) {
  const std::string& full = File();
  ASSERT_TRUE(DecodeWith(Of(), full).ok);
  for (std::size_t cut : {std::size_t{0}, std::size_t{2}, std::size_t{8}, std::size_t{13}, std::size_t{40},
                          full.size() / 3, full.size() / 2, full.size() - 40, full.size() - 3}) {
    ASSERT_LT(cut, full.size());
    EXPECT_FALSE(DecodeWith(Of(), full.substr(0, cut)).ok) << "cut at " << cut << " of " << full.size();
  }
}

// Every cut of the first bytes: the header reader never reads past them and
// never reports another size than the whole file's.
TEST_P(Hostile, CutHeadersAreRefusedOrRightNeverWrong) {
  const std::string& full = File();
  PictureHeader whole;
  ASSERT_TRUE(HeaderWith(Of(), full, whole));
  const std::size_t most = full.size() < 1200 ? full.size() : 1200;
  for (std::size_t cut = 0; cut < most; ++cut) {
    const std::string part = full.substr(0, cut);
    PictureHeader h;
    if (!HeaderWith(Of(), part, h)) continue;
    EXPECT_TRUE(h.width == whole.width && h.height == whole.height && h.channels == whole.channels)
        << "cut at " << cut << ": " << h.width << "x" << h.height << "x" << h.channels;
  }
}

// Bytes overwritten in the coded data: refused, or a picture of the claimed
// size; nothing read or written out of bounds (the sanitized build checks).
TEST_P(Hostile, CorruptDataDecodesToNothingOrToTheClaimedSize) {
  const std::string& full = File();
  PictureHeader h;
  ASSERT_TRUE(HeaderWith(Of(), full, h));
  for (int variant = 0; variant < 6; ++variant) {
    std::string bad = full;
    const std::size_t from = bad.size() * (3 + variant) / 10, count = 24 + variant * 8;
    for (std::size_t i = from; i < from + count && i < bad.size(); ++i)
      bad[i] = static_cast<char>(variant % 2 == 0 ? 0xFF ^ bad[i] : (i * 131 + variant) & 0xFF);
    const Decoded d = DecodeWith(Of(), bad);
    if (d.ok) {
      EXPECT_LE(d.pic.width, h.width);
      EXPECT_LE(d.pic.height, h.height);
    }
  }
}

// What the libraries would print on a bad file never reaches stderr. The
// decodes run in a child whose stderr is a file; the child leaves with
// _exit, as a helper does (the AV1 decoder keeps a few bytes of an empty
// frame it refuses, which the leak check would otherwise report).
TEST(Quiet, BadFilesPrintNothing) {
  std::vector<std::pair<Codec, std::string>> files;
  for (const Base& b : kBases) {
    const std::string& full = Bytes(b);
    for (std::size_t cut : {full.size() / 3, full.size() / 2, full.size() - 7})
      files.emplace_back(b.codec, full.substr(0, cut));
    std::string bad = full;
    for (std::size_t i = bad.size() / 2; i < bad.size() / 2 + 40 && i < bad.size(); ++i)
      bad[i] = static_cast<char>(~bad[i]);
    files.emplace_back(b.codec, bad);
  }
  files.emplace_back(Codec::Heif, ReadFile(std::string(FORMATS_B_FILES) + "/avif_empty_av1_data.avif"));
  ASSERT_FALSE(files.back().second.empty());
  const std::string dir = TempDir(), log = dir + "/quiet.log";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(100);
    for (const auto& f : files) DecodeWith(f.first, f.second);
    std::fflush(stderr);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(log), "");
  unlink(log.c_str());
  rmdir(dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(Formats, Hostile, ::testing::ValuesIn(kBases),
                         [](const ::testing::TestParamInfo<Base>& i) { return std::string(i.param.name); });

const Base& BaseNamed(std::string_view name) {
  for (const Base& b : kBases)
    if (name == b.name) return b;
  return kBases[0];
}

// A file whose header claims a size past the limit: the header reader
// reports the claim (greyscribe refuses it there), the decoder refuses it
// before decoding. And one whose coded data is larger than its header says.
struct Claim {
  const char* name;
  const char* base;  // null: a file made from nothing
  long long width, height;
  std::string (*make)(std::string);
};

// Every 'ispe' (the primary item's, and its alpha's and tiles') says 65535 square.
std::string HeifIspe(std::string s) {
  std::size_t at = s.find("ispe");
  if (at == std::string::npos) return std::string();
  for (; at != std::string::npos; at = s.find("ispe", at + 4)) {
    SetBe32(s, at + 8, 65535);
    SetBe32(s, at + 12, 65535);
  }
  return s;
}

// The items claim 1 x 1 while the AV1 data codes 300 x 200: the frame is
// refused for its size, not decoded and cut down.
std::string HeifIspeTiny(std::string s) {
  std::size_t at = s.find("ispe");
  if (at == std::string::npos) return std::string();
  for (; at != std::string::npos; at = s.find("ispe", at + 4)) {
    SetBe32(s, at + 8, 1);
    SetBe32(s, at + 12, 1);
  }
  return s;
}

// A grid descriptor (2 x 2 tiles of 64, 16-bit sizes) found by its bytes.
std::size_t GridAt(const std::string& s) { return s.find(std::string("\0\0\1\1\0\x80\0\x80", 8)); }

// The grid claims as many tiles as its descriptor can (256 x 256; the counts
// are 8-bit) and a 65535 x 65535 output, and so does its 'ispe'.
std::string HeifGridAll(std::string s) {
  const std::size_t at = GridAt(s);
  if (at == std::string::npos) return std::string();
  s[at + 2] = s[at + 3] = '\xFF';
  SetBe16(s, at + 4, 65535);
  SetBe16(s, at + 6, 65535);
  return HeifIspe(s);
}

// Only the descriptor claims the huge output; the 'ispe' stays small. The
// library would make the 65535 x 65535 picture before pasting four tiles in.
std::string HeifGridOutput(std::string s) {
  const std::size_t at = GridAt(s);
  if (at == std::string::npos) return std::string();
  SetBe16(s, at + 4, 65535);
  SetBe16(s, at + 6, 65535);
  return s;
}

std::string Jp2Siz(std::string s) {
  // A bare codestream: SIZ right after SOC; the image and one tile 60000 square.
  std::size_t at = s.find(std::string("\xFF\x4F\xFF\x51", 4));
  if (at == std::string::npos) return std::string();
  at += 2;
  SetBe32(s, at + 6, 60000);
  SetBe32(s, at + 10, 60000);
  SetBe32(s, at + 22, 60000);
  SetBe32(s, at + 26, 60000);
  const std::size_t ihdr = s.find("ihdr");
  if (ihdr != std::string::npos) {
    SetBe32(s, ihdr + 4, 60000);
    SetBe32(s, ihdr + 8, 60000);
  }
  return s;
}

// A codestream whose size header says 2^30 x 2^30, with default metadata.
std::string JxlHuge(std::string) {
  std::vector<int> bits;
  auto put = [&](unsigned value, int count) {
    for (int i = 0; i < count; ++i) bits.push_back((value >> i) & 1);
  };
  put(0, 1);  // not small
  put(3, 2);  // height: 30 bits + 1
  put((1u << 30) - 1, 30);
  put(1, 3);  // ratio 1:1
  put(1, 1);  // image metadata all default
  std::string s("\xFF\x0A", 2);
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    unsigned byte = 0;
    for (std::size_t k = 0; k < 8 && i + k < bits.size(); ++k) byte |= static_cast<unsigned>(bits[i + k]) << k;
    s += static_cast<char>(byte);
  }
  return s + std::string(64, '\0');
}

const Claim kClaims[] = {
    {"heic_ispe", "heic", 65535, 65535, HeifIspe},
    {"avif_ispe", "avif", 65535, 65535, HeifIspe},
    {"avif_coded_larger_than_ispe", "avif_big", 1, 1, HeifIspeTiny},
    {"avif_grid_65535", "avif_grid", 65535, 65535, HeifGridAll},
    {"avif_grid_output_only", "avif_grid", 128, 128, HeifGridOutput},
    {"jp2_siz", "jp2", 60000, 60000, Jp2Siz},
    {"j2k_siz", "j2k", 60000, 60000, Jp2Siz},
    {"jxl_size_header", nullptr, 1LL << 30, 1LL << 30, JxlHuge},
};

class OverTheLimit : public ::testing::TestWithParam<Claim> {};

TEST_P(OverTheLimit, HeaderReportsTheClaimAndDecodeRefuses) {
  const Claim& c = GetParam();
  Codec codec = Codec::Jxl;
  std::string file;
  if (c.base != nullptr) {
    const Base& b = BaseNamed(c.base);
    codec = b.codec;
    file = c.make(Bytes(b));
  } else {
    file = c.make(std::string());
  }
  ASSERT_FALSE(file.empty());
  PictureHeader h;
  ASSERT_TRUE(HeaderWith(codec, file, h));
  EXPECT_EQ(h.width, c.width);
  EXPECT_EQ(h.height, c.height);
  EXPECT_FALSE(DecodeWith(codec, file).ok);
}

INSTANTIATE_TEST_SUITE_P(Formats, OverTheLimit, ::testing::ValuesIn(kClaims),
                         [](const ::testing::TestParamInfo<Claim>& i) { return std::string(i.param.name); });

// Near misses of each signature and header, written out byte by byte.
struct Malformed {
  const char* name;
  Codec codec;
  std::string bytes;
  bool matches;  // whether the signature alone is right
};

std::string Be32(std::uint32_t v) {
  std::string s;
  AppendBe32(s, v);
  return s;
}
std::string BoxOf(const char* type, const std::string& body) { return Be32(8 + body.size()) + type + body; }
std::string Ftyp(const char* brand) { return BoxOf("ftyp", std::string(brand) + Be32(0) + "mif1"); }
std::string Siz(std::uint32_t x1, std::uint32_t y1, std::uint32_t x0, std::uint32_t y0, unsigned comps,
                unsigned length) {
  std::string s("\xFF\x51", 2);
  AppendBe16(s, length);
  s += std::string(2, '\0') + Be32(x1) + Be32(y1) + Be32(x0) + Be32(y0) + Be32(64) + Be32(64) + Be32(0) + Be32(0);
  AppendBe16(s, comps);
  for (unsigned i = 0; i < comps; ++i) s += std::string("\x07\x01\x01", 3);
  return s;
}
const std::string kSoc("\xFF\x4F", 2);
const std::string kJp2Sig("\0\0\0\x0CjP  \r\n\x87\n", 12);
const std::string kJxlSig("\0\0\0\x0CJXL \r\n\x87\n", 12);

std::vector<Malformed> MalformedFiles() {
  const std::string pitm = BoxOf("pitm", std::string(4, '\0') + std::string("\0\1", 2));
  return {
      {"heif_video_brand", Codec::Heif, BoxOf("ftyp", std::string("isom") + Be32(0) + "mp41") + BoxOf("meta", ""),
       false},
      {"heif_short_ftyp", Codec::Heif, Be32(12) + "ftypheic", false},
      {"heif_no_meta", Codec::Heif, Ftyp("heic") + BoxOf("mdat", "xxxx"), true},
      {"heif_meta_past_end", Codec::Heif, Ftyp("heic") + Be32(4000) + "meta" + std::string(4, '\0'), true},
      {"heif_box_size_below_header", Codec::Heif, Ftyp("heic") + Be32(5) + "free" + BoxOf("meta", ""), true},
      {"heif_huge_64bit_size", Codec::Heif,
       Ftyp("avif") + Be32(1) + "free" + std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xF0", 8), true},
      {"heif_meta_without_items", Codec::Heif, Ftyp("avif") + BoxOf("meta", std::string(4, '\0') + pitm), true},
      {"heif_property_index_past_ipco", Codec::Heif,
       Ftyp("avif") +
           BoxOf("meta",
                 std::string(4, '\0') + pitm + BoxOf("iinf", std::string(6, '\0')) +
                     BoxOf("iprp", BoxOf("ipco", BoxOf("ispe", std::string(4, '\0') + Be32(9) + Be32(9))) +
                                       BoxOf("ipma", std::string(4, '\0') + Be32(1) + std::string("\0\1\1\x05", 4)))),
       true},
      {"jxl_signature_only", Codec::Jxl, std::string("\xFF\x0A", 2), true},
      {"jxl_cut_size_header", Codec::Jxl, std::string("\xFF\x0A\x06", 3), true},
      {"jxl_container_without_codestream", Codec::Jxl, kJxlSig + BoxOf("ftyp", "jxl " + Be32(0) + "jxl "), true},
      {"jxl_partial_box_too_small", Codec::Jxl, kJxlSig + BoxOf("jxlp", "ab"), true},
      {"jxl_container_codestream_not_jxl", Codec::Jxl, kJxlSig + BoxOf("jxlc", std::string("\xFF\xD8\xFF\xE0", 4)),
       true},
      {"jxl_wrong_marker", Codec::Jxl, std::string("\xFF\x0B\x00\x00", 4), false},
      {"j2k_cut_siz", Codec::Jp2, kSoc + Siz(64, 64, 0, 0, 3, 47).substr(0, 20), true},
      {"j2k_length_disagrees", Codec::Jp2, kSoc + Siz(64, 64, 0, 0, 3, 40), true},
      {"j2k_origin_past_end", Codec::Jp2, kSoc + Siz(64, 64, 64, 0, 1, 41), true},
      {"j2k_no_components", Codec::Jp2, kSoc + Siz(64, 64, 0, 0, 0, 38), true},
      {"jp2_no_codestream", Codec::Jp2, kJp2Sig + BoxOf("ftyp", "jp2 " + Be32(0) + "jp2 "), true},
      {"jp2_codestream_without_soc", Codec::Jp2, kJp2Sig + BoxOf("jp2c", Siz(64, 64, 0, 0, 1, 41)), true},
      {"jp2_siz_marker_missing", Codec::Jp2, std::string("\xFF\x4F\xFF\x52", 4) + std::string(60, '\0'), false},
  };
}

class MalformedHeader : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedHeader, IsRefused) {
  const Malformed& m = GetParam();
  EXPECT_EQ(MatchesWith(m.codec, m.bytes), m.matches);
  PictureHeader h;
  EXPECT_FALSE(HeaderWith(m.codec, m.bytes, h));
  EXPECT_FALSE(DecodeWith(m.codec, m.bytes).ok);
}

INSTANTIATE_TEST_SUITE_P(Formats, MalformedHeader, ::testing::ValuesIn(MalformedFiles()),
                         [](const ::testing::TestParamInfo<Malformed>& i) { return std::string(i.param.name); });

// The same size headers when well formed, as a check on the readers
// themselves: a hand-written SIZ and a bit-packed JPEG XL size header.
TEST(HeaderReaders, ReadHandWrittenHeaders) {
  PictureHeader h;
  ASSERT_TRUE(HeaderWith(Codec::Jp2, kSoc + Siz(300, 200, 100, 50, 2, 44), h));
  EXPECT_EQ(h.width, 200);
  EXPECT_EQ(h.height, 150);
  EXPECT_EQ(h.channels, 2);
  ASSERT_TRUE(HeaderWith(Codec::Jp2, kSoc + Siz(300, 200, 0, 0, 5, 53), h));
  EXPECT_EQ(h.channels, 4);
  // Small size header: height (3+1)*8, ratio 7 (2:1); metadata all default.
  const unsigned char small[] = {
      0xFF, 0x0A, static_cast<unsigned char>(1 | (3 << 1) | (7 << 6)), static_cast<unsigned char>((7 >> 2) | (1 << 1)),
      0,    0};
  ASSERT_TRUE(HeaderWith(Codec::Jxl, std::string(reinterpret_cast<const char*>(small), sizeof small), h));
  EXPECT_EQ(h.height, 32);
  EXPECT_EQ(h.width, 64);
  EXPECT_EQ(h.channels, 3);
}

}  // namespace
}  // namespace greytest

namespace greytest {
namespace {

// Subsampled components are upsampled onto the reference grid, each sample
// repeated over the pixels it covers, as the library's decoder tool does with
// -upsample. The header tells that grid (the encoder, opj_compress -s 2,2 of a
// 64 x 48 picture, made it 2 * 64 - 1 by 2 * 48 - 1), and the coding is
// lossless: pixel (x, y) is the source's (x / 2, y / 2).
TEST(Jpeg2000, SubsampledComponentsAreUpsampled) {
  const std::string bytes = FixtureBytes("jp2/hostile_subsampled.j2k");
  ASSERT_FALSE(bytes.empty());
  PictureHeader h;
  ASSERT_TRUE(HeaderWith(Codec::Jp2, bytes, h));
  EXPECT_EQ(h.width, 127);
  EXPECT_EQ(h.height, 95);
  const Decoded d = DecodeWith(Codec::Jp2, bytes);
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.pic.width, 127);
  ASSERT_EQ(d.pic.height, 95);
  ASSERT_EQ(d.pic.channels, 3);
  const Picture source = Pattern(64, 48, 3);
  int wrong = 0;
  for (int y = 0; y < 95; ++y)
    for (int x = 0; x < 127; ++x) wrong += !std::equal(d.pic.At(x, y), d.pic.At(x, y) + 3, source.At(x / 2, y / 2));
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace greytest
