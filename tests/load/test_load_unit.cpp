// The loading module's parts as data: the sniffer, our own header parsers
// (bounded, by offset), the routing plan and the helper protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ByteWriter.h"
#include "Fixtures.h"
#include "XSession.h"
#include "Header.h"
#include "Heif.h"
#include "Protocol.h"
#include "Rastrix.h"
#include "Route.h"
#include "Sniff.h"
#include "Source.h"

namespace greytest {
namespace {

// Feeds hand-built byte strings straight into the loading module's functions, with no window and
// no child process. The first helpers turn a std::string into the pointer, view or source a
// function takes, so a test case is a row of bytes beside the result expected of them. The tests
// follow a file's way through loading: its format is sniffed, its size read, its decoders chosen,
// and then come the messages exchanged with the helper. The message tests encode a value into a
// buffer of fixed size, parse it back, and then spoil a field at a time to see the parser refuse
// it.
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
// The length is given because many headers hold zero bytes, where a string made from the bare
// literal would stop: "II*\0" needs its 4. It must count the literal's bytes exactly, since a
// larger number reads past them.
std::string S(const char* p, std::size_t n) { return std::string(p, n); }

PictureFormat Sniff(const std::string& bytes) { return SniffFormat(ByteView(U(bytes), bytes.size())); }

TEST(Sniffer, KnowsEachFormatByItsSignatureAndNotItsNearMisses) {
  // A TGA file has no signature at its start, so this is a whole plausible header: type 2 at byte
  // 2, width 2 at byte 12, height 2 at byte 14 and 24 bits a pixel at byte 16. That is why the cut
  // to 17 bytes below still passes and the cut to 16, which loses the depth, does not.
  const std::string tga = S("\0\0\x02\0\0\0\0\0\0\0\0\0\x02\0\x02\0\x18\0", 18);
  const struct {
    std::string bytes;
    PictureFormat format;
  } cases[] = {
      {S("\x89PNG\r\n\x1a\n", 8), PictureFormat::Png},
      {S("\x89PNG\r\n\x1a", 7), PictureFormat::Unknown},
      {S("\xFF\xD8\xFF\xE0", 4), PictureFormat::Jpeg},
      {S("\xFF\xFF\xFF\xD8", 4), PictureFormat::Jpeg},  // fill bytes before the start marker
      {S("\xFF\xD9", 2), PictureFormat::Unknown},
      {"BM6\0", PictureFormat::Bmp},
      {"GIF89a", PictureFormat::Gif},
      {"GIF87a", PictureFormat::Gif},
      {"GIF88a", PictureFormat::Unknown},
      {"8BPS", PictureFormat::Psd},
      {"#?RADIANCE\n", PictureFormat::Hdr},
      {"#?RGBE\n", PictureFormat::Hdr},
      {"#?RADIANC", PictureFormat::Unknown},
      {S("\x53\x80\xF6\x34", 4) + std::string(84, '\0') + "PICT", PictureFormat::Pic},
      {S("\x53\x80\xF6\x34", 4), PictureFormat::Unknown},
      {"P6\n3 2\n255\n", PictureFormat::Pnm},
      {"P1 1 1 0", PictureFormat::Pnm},
      {"P7\nWIDTH 1\n", PictureFormat::Pnm},
      {"P8\n", PictureFormat::Unknown},
      {"P63000 3000 255\n", PictureFormat::Pnm},  // the width may follow at once
      {"P6x", PictureFormat::Pnm},  // nothing else starts so; its header check refuses it
      {"DDS |", PictureFormat::Dds},
      {S("RIFF\x10\0\0\0WEBPVP8 ", 16), PictureFormat::Webp},
      {S("RIFF\x10\0\0\0WAVEfmt ", 16), PictureFormat::Unknown},
      {S("II*\0", 4), PictureFormat::Tiff},
      {S("MM\0*", 4), PictureFormat::Tiff},
      {S("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24), PictureFormat::Heif},
      {S("\0\0\0\x14" "ftypavif\0\0\0\0avif", 20), PictureFormat::Heif},
      {S("\0\0\0\x14" "ftypisom\0\0\0\0mp41", 20), PictureFormat::Unknown},
      // Still-picture brands that are the major brand alone.
      {S("\0\0\0\x14" "ftypmif2\0\0\0\0isom", 20), PictureFormat::Heif},
      {S("\0\0\0\x14" "ftyphevm\0\0\0\0isom", 20), PictureFormat::Heif},
      {S("\0\0\0\x14" "ftyphevs\0\0\0\0isom", 20), PictureFormat::Heif},
      // A still-picture brand only among the compatible ones; the minor
      // version is no brand.
      {S("\0\0\0\x18" "ftypisom\0\0\0\0mp41msf1", 24), PictureFormat::Heif},
      {S("\0\0\0\x14" "ftypisom" "mif1" "mp41", 20), PictureFormat::Unknown},
      {S("\xFF\x0A", 2), PictureFormat::Jxl},
      {S("\0\0\0\x0CJXL \r\n\x87\n", 12), PictureFormat::Jxl},
      {S("\0\0\0\x0CjP  \r\n\x87\n", 12), PictureFormat::Jp2},
      {S("\xFF\x4F\xFF\x51", 4), PictureFormat::Jp2},
      {tga, PictureFormat::Tga},
      {tga.substr(0, 17), PictureFormat::Tga},  // 17 bytes are enough to read one
      {tga.substr(0, 16), PictureFormat::Unknown},
      {S("\0\0\x05\0\0\0\0\0\0\0\0\0\x02\0\x02\0\x18\0", 18), PictureFormat::Unknown},  // no such TGA type
      {"hello, world", PictureFormat::Unknown},
      {"", PictureFormat::Unknown},
  };
  for (const auto& c : cases) {
    // Compared by name, so that a failure prints two readable formats; the std::string makes it a
    // comparison of characters.
    EXPECT_EQ(FormatName(Sniff(c.bytes)), std::string(FormatName(c.format))) << c.bytes;
    // The HEIF reader in the helper takes exactly the files the sniffer calls HEIF.
    EXPECT_EQ(heif::Matches(ByteView(U(c.bytes), c.bytes.size())), c.format == PictureFormat::Heif) << c.bytes;
  }
}

// No format is passed in: the reader has to work it out from the bytes, so these tests cover that
// step as well as the parsers.
PictureHeader Header(const std::string& bytes) { return ReadHeader(U(bytes), bytes.size()); }

// (GIF, WebP, TIFF, HEIF and JPEG XL are sized by their libraries' own
// header calls alone: their tests are the formats' own.)
TEST(Headers, OurOwnParsersReadTheSizeOfEachFormat) {
  // The sides differ, so a parser that swaps width and height fails. Neither is a multiple of 8,
  // so a JPEG size rounded up to whole blocks would show too.
  const Picture rgb = Pattern(13, 7, 3);
  const std::string dir = TempDir();
  ASSERT_TRUE(WriteBmp(dir + "/p.bmp", rgb));
  ASSERT_TRUE(WriteTga(dir + "/p.tga", rgb));
  ASSERT_TRUE(WriteJpg(dir + "/p.jpg", rgb));
  // Several of these formats store the height first: the PSD bytes hold 7 at offset 14 and 13 at
  // offset 18, and the Radiance line says -Y 7 before +X 13. The expected values are width, then
  // height in every row.
  const struct {
    const char* what;
    std::string bytes;
    long long w, h;
  } cases[] = {
      {"bmp", ReadFile(dir + "/p.bmp"), 13, 7},
      {"tga", ReadFile(dir + "/p.tga"), 13, 7},
      {"jpeg", ReadFile(dir + "/p.jpg"), 13, 7},
      {"psd", S("8BPS\0\x01\0\0\0\0\0\0\0\x03\0\0\0\x07\0\0\0\x0d", 22), 13, 7},
      {"hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 7 +X 13\n", 13, 7},
      {"pgm with comments", "P5 # width next\n13\n# height\n7 255\n", 13, 7},
      {"plain bitmap", "P1\n13 7\n", 13, 7},
      {"pam", "P7\nWIDTH 13\nHEIGHT 7\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", 13, 7},
  };
  for (const auto& c : cases) {
    const PictureHeader h = Header(c.bytes);
    EXPECT_TRUE(h.known) << c.what;
    EXPECT_EQ(h.width, c.w) << c.what;
    EXPECT_EQ(h.height, c.h) << c.what;
  }
}

TEST(Headers, AJpegFrameIsFoundPastLargeSegmentsByOffset) {
  // A JPEG segment's length counts its own two bytes, so 0xFFFF leaves 0xFFFD of payload. With the
  // marker a segment takes 65537 bytes, and the frame starts at 2 + 3 * 65537 = 196613. The parser
  // has to step over the payloads by their lengths to get there.
  std::string jpeg = S("\xFF\xD8", 2);
  for (int i = 0; i < 3; ++i) jpeg += S("\xFF\xE1\xFF\xFF", 4) + std::string(0xFFFD, 'x');  // 192 KiB of APP1
  // The frame claims 17 bytes but the data ends after its component count: the size must be taken
  // from what is there, without asking for the whole segment.
  jpeg += S("\xFF\xC0\0\x11\x08\x01\x02\x03\x04\x03", 10);
  const PictureHeader h = Header(jpeg);
  EXPECT_TRUE(h.known);
  // Both numbers are big-endian with the height first: 258 high and 772 wide. Four different bytes
  // make a wrong byte order or a swap visible.
  EXPECT_EQ(h.height, 0x0102);
  EXPECT_EQ(h.width, 0x0304);
}

// Damaged means that no further bytes could make the header right. The JPEG cut in a segment is
// the counterexample: its segment claims 16 bytes and the file ends after 4 of them, so it is
// merely short and must not be flagged.
TEST(Headers, HeadersThatCannotBeRightAreToldApart) {
  const struct {
    const char* what;
    std::string bytes;
    bool damaged;
  } cases[] = {
      {"jpeg scan before frame", S("\xFF\xD8\xFF\xDA\0\x08", 6), true},
      {"jpeg end before frame", S("\xFF\xD8\xFF\xD9", 4), true},
      {"jpeg endless junk", S("\xFF\xD8", 2) + std::string(70000, '\0'), true},
      {"jpeg cut in a segment", S("\xFF\xD8\xFF\xE0\0\x10JF", 8), false},
      {"hdr without size line", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n", true},
      {"hdr without blank line", "#?RADIANCE\n" + std::string(1000, 'a'), true},
      {"hdr bad size", "#?RADIANCE\n\n+Y 7 +X 13\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Header(c.bytes).damaged, c.damaged) << c.what;
}

// Builds the 4 magic bytes and the 124-byte header, 128 in all, with no pixel data after them.
// Offsets count from the start of the file, magic included. The height comes before the width,
// here as in the header.
std::string Dds(std::uint32_t flags, std::uint32_t h, std::uint32_t w, std::uint32_t mips, std::uint32_t pfFlags,
                const char* fourcc, std::uint32_t bits) {
  std::string d = "DDS " + std::string(124, '\0');
  SetLe32(d, 4, 124);
  SetLe32(d, 8, flags);
  SetLe32(d, 12, h);
  SetLe32(d, 16, w);
  SetLe32(d, 28, mips);
  SetLe32(d, 76, 32);
  SetLe32(d, 80, pfFlags);
  // Copies exactly four characters whatever they are, so four zeros work as "no code" and the
  // string keeps its length; `fourcc` must point to at least four.
  d.replace(84, 4, fourcc, 4);
  SetLe32(d, 88, bits);
  return d;
}

TEST(Headers, DdsHeadersTheSoilDoesCannotSurviveAreRefused) {
  // mipCount belongs to the header's flags at byte 8, the other two to the pixel format's flags at
  // byte 80. The mip cases turn on a 64 x 64 picture having 7 levels (64, 32, 16, 8, 4, 2, 1): 7
  // is accepted and 8 refused.
  const std::uint32_t mipCount = 0x20000, fourcc = 0x4, rgb = 0x40;
  const struct {
    const char* what;
    std::string bytes;
    bool refused;
  } cases[] = {
      {"DXT1", Dds(0, 64, 64, 0, fourcc, "DXT1", 0), false},
      {"DXT5 with all its mips", Dds(mipCount, 64, 64, 7, fourcc, "DXT5", 0), false},
      {"RGB 24", Dds(0, 8, 8, 0, rgb, "\0\0\0\0", 24), false},
      {"height with its top bit", Dds(0, 0x7fffffff + 1u, 8, 0, fourcc, "DXT1", 0), true},
      {"byte count past the limit", Dds(0, 40000, 40000, 0, fourcc, "DXT1", 0), true},
      {"more mips than halvings", Dds(mipCount, 64, 64, 8, fourcc, "DXT5", 0), true},
      {"unknown four-cc", Dds(0, 8, 8, 0, fourcc, "ATI2", 0), true},
      {"RGB of 16 bits", Dds(0, 8, 8, 0, rgb, "\0\0\0\0", 16), true},
      {"no layout at all", Dds(0, 8, 8, 0, 0, "\0\0\0\0", 0), true},
      {"too short to say", std::string("DDS \x7c\0\0\0", 8), false},
  };
  // False means "not refused here", not "valid": the 8-byte file gives false because it ends
  // before the fields to be judged.
  for (const auto& c : cases) EXPECT_EQ(DdsHeaderRefused(Source(U(c.bytes), c.bytes.size())), c.refused) << c.what;
}

TEST(Headers, ASourceReadsByOffsetWithinItsBudget) {
  // Three heads long, so that there are bytes beyond the head which have to be fetched by offset.
  const std::string bytes(Source::kHeadBytes * 3, 'a');
  // Although const, the source keeps count of what its reads have cost, so the calls below depend
  // on their order: one more successful read before the loop would change the number expected at
  // the end.
  const Source s(U(bytes), bytes.size());
  EXPECT_EQ(s.Head().n, Source::kHeadBytes);
  unsigned char b[4];
  EXPECT_TRUE(s.Read(bytes.size() - 4, 4, b));
  EXPECT_FALSE(s.Read(bytes.size() - 3, 4, b));  // past the end: a short file
  // The same byte, the first after the head, is read again and again. It is always within the
  // file, so the loop can end only because the budget has run out.
  std::size_t reads = 0;
  while (s.Read(Source::kHeadBytes, 1, b)) ++reads;  // each read costs at least kReadCost
  // The one subtracted is the successful read of the last four bytes. The read refused for running
  // past the end costs nothing, nor does taking the head.
  EXPECT_EQ(reads, Source::kBudgetBytes / Source::kReadCost - 1);  // the read at the end counted too
}

// Sniffs from the head alone but plans with the whole source, as the choice may depend on fields
// further in, such as a PNG's size or its tRNS chunk.
std::vector<DecoderId> Plan(const std::string& bytes) {
  const Source s(U(bytes), bytes.size());
  const DecoderPlan p = PlanDecoders(SniffFormat(s.Head()), s);
  // Takes the first `count` slots and leaves out the unused rest, so comparing vectors checks the
  // number of decoders as well as their order.
  return std::vector<DecoderId>(p.order, p.order + p.count);
}

TEST(Routing, EachFormatHasItsDecodersInOrder) {
  using D = DecoderId;
  const std::string dir = TempDir();
  ASSERT_TRUE(WritePng(dir + "/p.png", Pattern(3, 2, 3)));
  // The large PNGs sit around 2^30 = 1073741824 bytes. 18000 x 18000 x 3 is 972000000, well below.
  // 18918 x 18919 x 3 is 1073728926, still below, but PNG's one filter byte for each row brings it
  // to 1073747845, just above, and the plan shrinks to libpng alone. Their pixel data is a single
  // byte, so a plan must come from the header without decoding.
  const struct {
    const char* what;
    std::string bytes;
    std::vector<DecoderId> order;
  } cases[] = {
      {"png: libpng, then SOIL", ReadFile(dir + "/p.png"), {D::Libpng, D::Soil, D::Fallback}},
      {"gif: giflib keeps transparent colours", S("GIF89a\x03\0\x02\0\0\0\0", 13), {D::Gif, D::Fallback}},
      {"binary pnm at 255: the fallback's pixels", "P6 3 2 255\n", {D::Fallback, D::Netpbm}},
      {"plain pnm: netpbm's", "P2 3 2 255\n", {D::Netpbm, D::Fallback}},
      {"pnm at another maxval", "P5 3 2 1023\n", {D::Netpbm, D::Fallback}},
      {"webp", S("RIFF\x10\0\0\0WEBPVP8 ", 16), {D::Webp}},
      {"tiff", S("II*\0\x08\0\0\0", 8), {D::Tiff}},
      {"radiance: not SOIL's", "#?RADIANCE\n\n-Y 2 +X 3\n", {D::Fallback}},
      {"a variant the fallback takes first", S("\xFF\xD8\xFF\xC0\0\x0b\x08\0\x02\0\x03\x01\x01\x11\0", 15),
       {D::Fallback, D::OwnJpeg, D::Soil}},
      {"unknown: every decoder", "hello", {D::Soil, D::Fallback}},
      {"png under 2^30 bytes", PngFile(18000, 18000, 8, 2, std::string(1, '\0')), {D::Libpng, D::Soil, D::Fallback}},
      {"png with a tRNS colour: the fallback's pixels", PngFile(3, 2, 8, 0, std::string(8, '\0'), {{"tRNS", S("\0\1", 2)}}),
       {D::Fallback, D::Libpng, D::Soil}},
      {"png whose rows SOIL would spin on", PngFile(18918, 18919, 8, 2, std::string(1, '\0')), {D::Libpng}},
      {"png past 2^30 bytes", PngFile(26000, 27531, 8, 2, std::string(1, '\0')), {D::Libpng}},
  };
  for (const auto& c : cases) EXPECT_EQ(Plan(c.bytes), c.order) << c.what;
}

TEST(Protocol, TheCommandLineRoundTripsAndAnythingElseIsRefused) {
  HelperCommand c;
  c.parent = 4242;
  // The encoded arguments leave out the program's name; the lambda below puts one in front, as a
  // real argv has.
  std::vector<std::string> args = EncodeCommand(c);
  // The argv pointers borrow from `a`, which outlives the call even when it is a temporary.
  auto parse = [](const std::vector<std::string>& a, HelperCommand& out) {
    std::vector<const char*> argv{"greydecode"};
    for (const std::string& s : a) argv.push_back(s.c_str());
    return ParseCommand(static_cast<int>(argv.size()), argv.data(), out);
  };
  HelperCommand back;
  ASSERT_TRUE(parse(args, back));
  EXPECT_EQ(back.parent, 4242);
  // In turn: nothing, zero, a negative number, another base, a trailing letter, and a number too
  // large for 64 bits. A lenient conversion would accept some of these, for example by reading
  // "7s" as 7.
  for (const char* bad : {"", "0", "-5", "0x10", "7s", "99999999999999999999"})
    EXPECT_FALSE(parse({bad}, back)) << "'" << bad << "'";
  // Checked after the refusals as well as the good parse, so a refused command must not have
  // switched the flag on.
  EXPECT_FALSE(back.wholeRow);
  // A second helper's: the whole row of decoders, said by one word.
  c.wholeRow = true;
  ASSERT_TRUE(parse(EncodeCommand(c), back));
  EXPECT_EQ(back.parent, 4242);
  EXPECT_TRUE(back.wholeRow);
  // The second argument has to be the exact word, once: another value, a repeat and a near
  // spelling are refused, as is a command with no arguments at all.
  EXPECT_FALSE(parse({"4242", "1"}, back));
  EXPECT_FALSE(parse({"4242", "whole-row", "whole-row"}, back));
  EXPECT_FALSE(parse({"4242", "whole-rows"}, back));
  EXPECT_FALSE(parse({}, back));
}

// The answer and the decode request: every field read back as written, and
// any byte outside what either side can mean refused.
TEST(Protocol, TheAnswerAndTheDecodeRequestRoundTripAndAreChecked) {
  HeaderAnswer a;
  a.status = HeaderAnswer::kSized;
  a.format = PictureFormat::Jp2;
  a.width = 23170;
  // A size that makes no sense as a picture still travels unchanged: parsing an answer checks its
  // form and leaves the judgement of the size to the caller.
  a.height = -5;
  a.channels = 3;
  // `order` and `count` are filled together; a slot written without raising the count would not be
  // part of the plan.
  a.plan.order[a.plan.count++] = DecoderId::Jp2;
  unsigned char m[kAnswerSize];
  EncodeAnswer(a, m);
  HeaderAnswer back;
  ASSERT_TRUE(ParseAnswer(m, sizeof m, back));
  EXPECT_EQ(back.format, PictureFormat::Jp2);
  EXPECT_EQ(back.width, 23170);
  EXPECT_EQ(back.height, -5);
  EXPECT_EQ(back.channels, 3u);
  ASSERT_EQ(back.plan.count, 1u);
  EXPECT_EQ(back.plan.order[0], DecoderId::Jp2);
  // The length must match exactly; a message one byte short is refused even though the bytes
  // present are right.
  EXPECT_FALSE(ParseAnswer(m, sizeof m - 1, back));
  const struct {
    std::size_t at;
    unsigned char value;
  } bad[] = {{0, 'x'}, {4, 5}, {8, static_cast<unsigned char>(kLastFormat + 1)}, {12, 5}, {16, 5}, {17, 0}, {17, 99}, {18, 1}, {21, 1}};
  // Every edit starts from a fresh copy of the good message, so the byte named is the only thing
  // wrong and a refusal can be put down to it.
  for (const auto& b : bad) {
    unsigned char edited[kAnswerSize];
    std::memcpy(edited, m, sizeof m);
    edited[b.at] = b.value;
    EXPECT_FALSE(ParseAnswer(edited, sizeof edited, back)) << "byte " << b.at << " = " << int{b.value};
  }

  DecoderPlan plan;
  plan.order[plan.count++] = DecoderId::Fallback;
  plan.order[plan.count++] = DecoderId::Soil;
  unsigned char request[kDecodeSize];
  EncodeDecode(plan, request);
  EXPECT_EQ(request[0], static_cast<unsigned char>(kRequestDecode));
  DecoderPlan got;
  // The first byte says which request this is and is not part of what ParseDecode reads, hence the
  // + 1. The offsets in the loop below count from the start of the request, that byte included.
  ASSERT_TRUE(ParseDecode(request + 1, got));
  ASSERT_EQ(got.count, 2u);
  EXPECT_EQ(got.order[0], DecoderId::Fallback);
  EXPECT_EQ(got.order[1], DecoderId::Soil);
  for (const auto& b : {std::pair<std::size_t, unsigned char>{1, 0}, {1, 5}, {2, 200}, {4, 1}}) {
    unsigned char edited[kDecodeSize];
    std::memcpy(edited, request, sizeof request);
    edited[b.first] = b.second;
    EXPECT_FALSE(ParseDecode(edited + 1, got)) << "byte " << b.first;
  }
}

TEST(Protocol, EachFieldOfAReportIsChecked) {
  // The smallest numbers that tell the fields apart: 3 x 2 pixels of 1 channel make the 6 bytes.
  // Status keeps its default, which stands for a picture held at an address.
  DecoderReport good;
  good.width = 3;
  good.height = 2;
  good.channels = 1;
  good.decoder = static_cast<std::uint32_t>(DecoderId::Soil);
  good.address = 0x1000;
  good.bytes = 6;
  // Encodes whatever it is given, even impossible reports, since the checks under test are the
  // parser's. The address is compared for a picture alone, the one kind here that carries one.
  auto kind = [](const DecoderReport& r) {
    unsigned char m[kReportSize];
    EncodeReport(r, m);
    DecoderReport back;
    const ReportKind k = ParseReport(m, sizeof m, back);
    if (k == ReportKind::Picture) {
      EXPECT_EQ(back.address, r.address);
    }
    return k;
  };
  EXPECT_EQ(kind(good), ReportKind::Picture);
  DecoderReport refused;
  refused.status = DecoderReport::kRefused;
  refused.decoder = static_cast<std::uint32_t>(DecoderId::Fallback);
  EXPECT_EQ(kind(refused), ReportKind::Refused);
  DecoderReport oom;
  oom.status = DecoderReport::kOutOfMemory;
  EXPECT_EQ(kind(oom), ReportKind::OutOfMemory);
  // A decoder left to a second helper: which one, and nothing else.
  DecoderReport elsewhere;
  elsewhere.status = DecoderReport::kElsewhere;
  elsewhere.decoder = static_cast<std::uint32_t>(DecoderId::Soil);
  EXPECT_EQ(kind(elsewhere), ReportKind::Elsewhere);
  // Without a decoder's number the message does not say what the second helper should run, so it
  // is garbage.
  elsewhere.decoder = 0;
  EXPECT_EQ(kind(elsewhere), ReportKind::Garbage);
  // Put back first, so that the width set next is the only thing wrong.
  elsewhere.decoder = static_cast<std::uint32_t>(DecoderId::Soil);
  elsewhere.width = 3;
  EXPECT_EQ(kind(elsewhere), ReportKind::Garbage);
  // Each edit breaks one rule of the good report. A width of 4 would need 4 x 2 x 1 = 8 bytes
  // where 6 are given, so the byte count guards the sizes too. The lambdas must capture nothing to
  // fit the plain function pointer.
  const struct {
    const char* what;
    void (*edit)(DecoderReport&);
  } bad[] = {
      {"status", [](DecoderReport& r) { r.status = 3; }},
      {"width", [](DecoderReport& r) { r.width = 4; }},
      {"height", [](DecoderReport& r) { r.height = 0; }},
      {"channels", [](DecoderReport& r) { r.channels = 0; }},
      {"decoder", [](DecoderReport& r) { r.decoder = 200; }},
      {"address", [](DecoderReport& r) { r.address = 0; }},
      {"bytes", [](DecoderReport& r) { r.bytes = 5; }},
      {"a refusal with a size", [](DecoderReport& r) { r.status = DecoderReport::kRefused; }},
  };
  for (const auto& b : bad) {
    DecoderReport r = good;
    b.edit(r);
    EXPECT_EQ(kind(r), ReportKind::Garbage) << b.what;
  }
}

// A picture decoded into the shared memory: no address, 3 or 4 channels,
// its bytes the product; each other field checked as for any picture.
TEST(Protocol, AReportInPlaceHasNoAddressAndWideChannels) {
  // 5 x 4 pixels of 3 channels are 60 bytes, and of 4 channels 80. The address is left at its
  // default, as setting one makes the report garbage.
  DecoderReport good;
  good.status = DecoderReport::kInPlace;
  good.width = 5;
  good.height = 4;
  good.channels = 3;
  good.decoder = static_cast<std::uint32_t>(DecoderId::Libpng);
  good.bytes = 60;
  auto kind = [](const DecoderReport& r) {
    unsigned char m[kReportSize];
    EncodeReport(r, m);
    DecoderReport back;
    return ParseReport(m, sizeof m, back);
  };
  EXPECT_EQ(kind(good), ReportKind::InPlace);
  DecoderReport rgba = good;
  rgba.channels = 4;
  rgba.bytes = 80;
  EXPECT_EQ(kind(rgba), ReportKind::InPlace);
  // The grey cases change the bytes along with the channels, to 5 x 4 x 1 = 20 and 5 x 4 x 2 = 40.
  // The product is then right, and the channel count alone must cause the refusal.
  const struct {
    const char* what;
    void (*edit)(DecoderReport&);
  } bad[] = {
      {"an address", [](DecoderReport& r) { r.address = 0x1000; }},
      {"grey", [](DecoderReport& r) { r.channels = 1, r.bytes = 20; }},
      {"grey and alpha", [](DecoderReport& r) { r.channels = 2, r.bytes = 40; }},
      {"bytes", [](DecoderReport& r) { r.bytes = 59; }},
      {"width", [](DecoderReport& r) { r.width = 0; }},
      {"status past the last", [](DecoderReport& r) { r.status = 5; }},
  };
  for (const auto& b : bad) {
    DecoderReport r = good;
    b.edit(r);
    EXPECT_EQ(kind(r), ReportKind::Garbage) << b.what;
  }
}

// Progress: its own magic, the rows, zeros after; never a report, and a
// report never progress.
TEST(Protocol, ProgressIsItsOwnMessage) {
  // Progress has the same length as a report, so a reader cannot tell them apart by size; the
  // magic has to do it, which is why each parser is also given the other's message.
  unsigned char m[kReportSize];
  EncodeProgress(1234, m);
  std::uint32_t rows = 0;
  ASSERT_TRUE(ParseProgress(m, sizeof m, rows));
  EXPECT_EQ(rows, 1234u);
  DecoderReport r;
  EXPECT_EQ(ParseReport(m, sizeof m, r), ReportKind::Garbage);
  EXPECT_FALSE(ParseProgress(m, sizeof m - 1, rows));
  // One byte of the magic, then the first and the last of the zeros. The rows are not among the
  // edits, because a different number there is still valid progress.
  for (std::size_t at : {std::size_t{0}, std::size_t{8}, kReportSize - 1}) {
    unsigned char edited[kReportSize];
    std::memcpy(edited, m, sizeof m);
    edited[at] ^= 1;
    EXPECT_FALSE(ParseProgress(edited, sizeof edited, rows)) << "byte " << at;
  }
  DecoderReport picture;
  // A valid report of the smallest picture, 1 x 1 x 1 in 1 byte, so it is turned down for being a
  // report and not for a bad field.
  picture.width = picture.height = picture.channels = 1;
  picture.address = 0x1000;
  picture.bytes = 1;
  EncodeReport(picture, m);
  EXPECT_FALSE(ParseProgress(m, sizeof m, rows));
}

// The decode request carries the shared picture's bytes, none by default,
// and at most the largest picture.
TEST(Protocol, TheDecodeRequestSaysTheSharedPicturesBytes) {
  DecoderPlan plan;
  plan.order[plan.count++] = DecoderId::Libpng;
  // No shared picture, a tiny one, and the largest allowed: the limit itself is accepted, and the
  // end of the test goes one byte beyond it.
  for (const std::uint64_t bytes : {std::uint64_t{0}, std::uint64_t{3}, std::uint64_t{MaxImageBytes}}) {
    unsigned char request[kDecodeSize];
    EncodeDecode(plan, request, bytes);
    DecoderPlan got;
    // Starts at a value no case uses, so a parser that leaves it unwritten fails, even where zero
    // is expected.
    std::uint64_t shared = 99;
    ASSERT_TRUE(ParseDecode(request + 1, got, shared)) << bytes;
    EXPECT_EQ(shared, bytes);
    EXPECT_EQ(got.count, 1u);
  }
  unsigned char request[kDecodeSize];
  EncodeDecode(plan, request);
  DecoderPlan got;
  std::uint64_t shared = 99;
  ASSERT_TRUE(ParseDecode(request + 1, got, shared));
  EXPECT_EQ(shared, 0u);
  // The encoder writes the excess as given; refusing it is the parser's part. The limit is widened
  // to 64 bits before the 1 is added, so the sum cannot overflow a narrower type.
  EncodeDecode(plan, request, std::uint64_t{MaxImageBytes} + 1);
  EXPECT_FALSE(ParseDecode(request + 1, got, shared));
}

}  // namespace
}  // namespace greytest
