/*
 * Builds the text of the routing listing: first what the tables say of decoders, unread kinds,
 * formats and routes, then a line for each picture. PlanListing gathers pictures from disk, from
 * RoutedVariants and from tiny headers built here, and passes the bytes of each to FileLine, which
 * sniffs, routes and plans them without calling a decode function. The result is meant to be
 * compared line by line, so what comes in no fixed order (directory entries) is sorted before it
 * is written. No state is kept between calls.
 */
#include "PlanListing.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <vector>

#include "Fixtures.h"
#include "Route.h"
#include "Sniff.h"
#include "Source.h"
#include "Unread.h"
#include "VariantFiles.h"
#include "XSession.h"

namespace greytest {
namespace {

// The length is passed because these byte strings hold NULs, at which the one-argument std::string
// constructor would stop. It must match the literal's bytes, its closing NUL counting as one more.
std::string S(const char* p, std::size_t n) { return std::string(p, n); }

// Keeps the plan's own order, so two decoders changing places shows as a changed line. Each name
// brings its leading space, which lets callers append the result straight after a word.
std::string Names(const DecoderPlan& plan) {
  std::string s;
  for (std::size_t i = 0; i < plan.count; ++i) s += std::string(" ") + DecoderName(plan.order[i]);
  return s.empty() ? " (none)" : s;
}

// The decoders the helper loads before its sandbox for a file of this
// format, by number: whatever the plan of such a file can name.
std::string Loaded(PictureFormat format) {
  const DecoderPlan readers = DecodersReading(format);
  std::vector<unsigned> ids;
  for (std::size_t i = 0; i < readers.count; ++i) ids.push_back(static_cast<unsigned>(readers.order[i]));
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::string s;
  for (unsigned id : ids) s += std::string(" ") + DecoderName(static_cast<DecoderId>(id));
  return s;
}

std::string FileLine(const std::string& name, const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const Source file(p, bytes.size());
  const PictureFormat format = SniffFormat(file.Head());
  // An empty string's data() is not null, so the null for an empty file is passed explicitly. An
  // index at or past RouteRowCount() means no row matched and prints as "-".
  const std::size_t route = MatchingRoute(bytes.empty() ? nullptr : p, bytes.size());
  std::ostringstream out;
  out << name << ": " << FormatName(format) << ", unread " << UnreadKind(UnreadVariant(format, file)) << ", route "
      << (route < RouteRowCount() ? RouteRowAt(route).regression : "-") << ", plan"
      << Names(PlanDecoders(format, file)) << "\n";
  return out.str();
}

// Excludes by extension instead of naming picture types, so a new picture format is listed with no
// change here. The comparison is case-sensitive, and a file without an extension is listed.
bool Listed(const std::filesystem::path& p) {
  const std::string ext = p.extension().string();
  return ext != ".txt" && ext != ".py" && ext != ".sh" && ext != ".md" && ext != ".cpp" && ext != ".h" &&
         ext != ".cmake";
}

// A minimal JPEG frame header: marker, precision, one component.
std::string JpegFrame(unsigned char marker) {
  // The segment length 0x000b is 11: itself 2, precision 1, height 2, width 3 in 2, component
  // count 1, and 3 for the component. The picture is 2 high and 3 wide.
  return S("\xFF\xD8\xFF", 3) + static_cast<char>(marker) + S("\0\x0b\x08\0\x02\0\x03\x01\x01\x11\0", 11);
}

// A BMP header with the 40-byte info header and this compression.
std::string Bmp(unsigned compression, unsigned bits) {
  // 54 bytes are the 14-byte file header and the 40-byte info header, with no pixels after them.
  // Width and height are 4; bits and compression are stored as one byte each, so they must stay
  // below 256.
  std::string b(54, '\0');
  b[0] = 'B';
  b[1] = 'M';
  b[14] = 40;
  b[18] = 4;
  b[22] = 4;
  b[26] = 1;
  b[28] = static_cast<char>(bits);
  b[30] = static_cast<char>(compression);
  return b;
}

// A DDS header with these pixel-format flags.
std::string Dds(std::uint32_t flags) {
  std::string b(128, '\0');
  b.replace(0, 5, "DDS |", 5);
  // Writes the flags little-endian at offset 80: 0x20000 puts 2 in byte 82 and leaves the other
  // three 0.
  for (int k = 0; k < 4; ++k) b[80 + static_cast<std::size_t>(k)] = static_cast<char>((flags >> (8 * k)) & 255);
  return b;
}

// A JP2 signature, file type and header box with a colour box naming this
// enumerated colour space.
std::string Jp2WithColour(unsigned space) {
  // The literal spells 14 bytes and its closing NUL is the 15th, matching the box length 0x0f.
  // Byte 14 is the low byte of the big-endian colour space number, so `space` must fit in a byte.
  // The enclosing jp2h length 0x17 is 23: its own 8 bytes plus these 15.
  std::string colr = S("\0\0\0\x0f" "colr\x01\0\0\0\0\0", 15);
  colr[14] = static_cast<char>(space);
  return S("\0\0\0\x0cjP  \r\n\x87\n", 12) + S("\0\0\0\x14" "ftypjp2 \0\0\0\0jp2 ", 20) + S("\0\0\0\x17jp2h", 8) +
         colr;
}

}  // namespace

std::string PlanListing(const std::string& testsDir) {
  std::ostringstream out;
  for (unsigned id = 0; id < 256; ++id)
    if (KnownDecoderId(id))
      out << "decoder " << id << ": " << DecoderName(static_cast<DecoderId>(id)) << ", memory need "
          << DecoderMemoryNeed(static_cast<DecoderId>(id)) << "\n";
  out << "most memory need " << MostDecoderMemoryNeed() << "\n";
  // Kinds without words are skipped; one numbered above 16 would need this bound raised to be
  // listed.
  for (unsigned kind = 0; kind <= 16; ++kind)
    if (UnreadWords(kind) != nullptr) out << "unread " << kind << ": " << UnreadWords(kind) << "\n";
  for (unsigned f = 0; f <= kLastFormat; ++f)
    out << "format " << f << ": " << FormatName(static_cast<PictureFormat>(f)) << ", loads"
        << Loaded(static_cast<PictureFormat>(f)) << "\n";
  std::vector<std::string> routes;
  for (std::size_t i = 0; i < RouteRowCount(); ++i) {
    const RouteRow& r = RouteRowAt(i);
    routes.push_back(std::string("route ") + r.regression + ": " + r.variant + "; " + r.reason +
                     (r.alone ? "; alone" : "") + "\n");
  }
  // Sorted so that the order of rows in the table does not affect these lines.
  std::sort(routes.begin(), routes.end());
  for (const std::string& r : routes) out << r;

  std::vector<std::filesystem::path> files;
  for (const char* dir : {"routing/files", "fixtures", "formats_b/files", "fidelity/files", "decode/files",
                          "load/files", "cli/files"})
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::filesystem::path(testsDir) / dir))
      if (e.is_regular_file() && Listed(e.path())) files.push_back(e.path());
  // Directory iteration order is unspecified, so without this sort the listing could differ
  // between machines. Paths are then printed relative to testsDir, which keeps the checkout's
  // location out of the text.
  std::sort(files.begin(), files.end());
  for (const auto& f : files)
    out << FileLine(std::filesystem::relative(f, testsDir).string(), ReadFile(f.string()));

  for (const Variant& v : RoutedVariants()) out << FileLine(std::string("written ") + v.name, v.bytes());

  // An 8-bit grey PNG of 3 by 2 unpacks to 2 * (1 + 3) = 8 bytes, a filter byte leading each row.
  const std::string rows8(8, '\0');
  // The large PNGs only declare their size and carry a few bytes of row data. At three bytes a
  // pixel, 18000 x 18000 is 972,000,000, below 2^30 (1,073,741,824); 18918 x 18919 is
  // 1,073,728,926, just below it; 26000 x 27531 is 2,147,418,000, past it and just below 2^31.
  const std::vector<std::pair<const char*, std::string>> edges = {
      {"empty", ""},
      {"text", "hello"},
      {"png under 2^30 bytes", PngFile(18000, 18000, 8, 2, std::string(1, '\0'))},
      {"png whose rows SOIL would spin on", PngFile(18918, 18919, 8, 2, std::string(1, '\0'))},
      {"png past 2^30 bytes", PngFile(26000, 27531, 8, 2, std::string(1, '\0'))},
      {"png grey with a tRNS colour", PngFile(3, 2, 8, 0, rows8, {{"tRNS", S("\0\1", 2)}})},
      {"png grey with a tRNS colour past 2^30 bytes", PngFile(26000, 27531, 8, 0, rows8, {{"tRNS", S("\0\1", 2)}})},
      {"png palette with tRNS",
       PngFile(2, 2, 8, 3, rows8, {{"PLTE", S("\0\0\0\xff\xff\xff", 6)}, {"tRNS", S("\0", 1)}})},
      {"jpeg baseline grey", JpegFrame(0xC0)},
      {"jpeg progressive grey", JpegFrame(0xC2)},
      {"jpeg lossless", JpegFrame(0xC3)},
      {"jpeg arithmetic", JpegFrame(0xC9)},
      {"jpeg arithmetic progressive", JpegFrame(0xCA)},
      {"jpeg arithmetic lossless", JpegFrame(0xCB)},
      {"jpeg hierarchical", JpegFrame(0xC5)},
      {"jpeg start marker alone", S("\xFF\xD8", 2)},
      {"bmp 24", Bmp(0, 24)},
      {"bmp rle8", Bmp(1, 8)},
      {"bmp rle4", Bmp(2, 4)},
      {"bmp bitfields", Bmp(3, 16)},
      {"gif", S("GIF89a\x03\0\x02\0\0\0\0", 13)},
      {"psd", S("8BPS\0\1\0\0\0\0\0\0\0\3\0\0\0\2\0\0\0\3\0\x08\0\3", 26)},
      {"psd rgba", S("8BPS\0\1\0\0\0\0\0\0\0\4\0\0\0\2\0\0\0\3\0\x08\0\3", 26)},
      {"radiance", "#?RADIANCE\n\n-Y 2 +X 3\n"},
      {"pic", S("\x53\x80\xF6\x34", 4) + std::string(84, '\0') + "PICT"},
      {"pnm binary at 255", "P6 3 2 255\n"},
      {"pnm plain", "P2 3 2 255\n"},
      {"pnm at another maxval", "P5 3 2 1023\n"},
      {"pnm bitmap", "P4 3 2\n"},
      {"pam", "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nENDHDR\n"},
      {"dds compressed", Dds(0x4)},
      {"dds rgb", Dds(0x40)},
      {"dds luminance", Dds(0x20000)},
      {"dds alpha", Dds(0x2)},
      {"webp", S("RIFF\x10\0\0\0WEBPVP8 ", 16)},
      {"tiff", S("II*\0\x08\0\0\0", 8)},
      {"bigtiff", S("MM\0+\0\x08\0\0", 8)},
      {"heic", S("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24)},
      {"avif", S("\0\0\0\x14" "ftypavif\0\0\0\0avif", 20)},
      {"jxl codestream", S("\xFF\x0A", 2)},
      {"jxl container", S("\0\0\0\x0CJXL \r\n\x87\n", 12)},
      {"j2k codestream", S("\xFF\x4F\xFF\x51", 4)},
      {"jp2 sYCC", Jp2WithColour(18)},
      {"jp2 e-sYCC", Jp2WithColour(24)},
      {"jp2 CMYK", Jp2WithColour(12)},
      {"jp2 sRGB", Jp2WithColour(16)},
      {"tga", S("\0\0\x02\0\0\0\0\0\0\0\0\0\x02\0\x02\0\x18\0", 18)},
      {"tga 16", S("\0\0\x02\0\0\0\0\0\0\0\0\0\x02\0\x02\0\x10\0", 18)},
      {"tga grey+alpha 16", S("\0\0\x03\0\0\0\0\0\0\0\0\0\x02\0\x02\0\x10\0", 18)},
  };
  for (const auto& e : edges) out << FileLine(std::string("made ") + e.first, e.second);
  return out.str();
}

}  // namespace greytest
