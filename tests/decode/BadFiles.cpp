/*
 * Makes a list of named, malformed picture files in memory. Good() has the shared writers save one
 * small pattern picture per format and reads the bytes back; BadFiles() then cuts those bytes
 * short, overwrites single ones at fixed header offsets, or puts a handmade header in front of
 * good data. Other entries are a bare header whose claimed size has no pixels behind it. The
 * offsets rely on the layout the writers produce, so a change there can move an edit to another
 * field.
 */
#include "BadFiles.h"

#include <cstdio>
#include <unistd.h>

#include "ByteWriter.h"
#include "Fixtures.h"
#include "XSession.h"

namespace greytest {

namespace {

// A good file of the format, written by the shared fixture writers.
std::string Good(bool (*write)(const std::string&, const Picture&), const Picture& p) {
  char tmpl[] = "/tmp/grey-bad-XXXXXX";
  // mkstemp is used only to reserve a unique name; the writer opens the file again by that name.
  const int fd = mkstemp(tmpl);
  if (fd < 0) return {};
  close(fd);
  write(tmpl, p);
  std::string bytes = ReadFile(tmpl);
  std::remove(tmpl);
  return bytes;
}

bool Jpg(const std::string& f, const Picture& p) { return WriteJpg(f, p, 90); }
bool Tga(const std::string& f, const Picture& p) { return WriteTga(f, p, false); }
bool TgaRle(const std::string& f, const Picture& p) { return WriteTga(f, p, true); }

// The 54 bytes of a 24-bit BMP header; no pixels follow.
std::string BmpHeader(std::int32_t w, std::int32_t h, int bpp = 24) {
  std::string s = "BM";
  AppendLe32(s, 54);
  AppendLe32(s, 0);
  // Pixels would start at 54, after the 14-byte file header and the 40-byte info header. The six
  // zero fields at the end bring the string to exactly that length.
  AppendLe32(s, 54);
  AppendLe32(s, 40);
  AppendLe32(s, static_cast<std::uint32_t>(w));
  AppendLe32(s, static_cast<std::uint32_t>(h));
  AppendLe16(s, 1);
  AppendLe16(s, static_cast<std::uint32_t>(bpp));
  for (int i = 0; i < 6; ++i) AppendLe32(s, 0);
  return s;
}

// Gives the 18 bytes of a TGA header, the length that the substr(18) calls below cut from a good
// file before joining the two. The nine zeros cover the colour map fields and the origin.
std::string TgaHeader(int type, int w, int h, int bpp) {
  std::string s(2, '\0');
  s += static_cast<char>(type);
  s += std::string(9, '\0');
  AppendLe16(s, static_cast<std::uint32_t>(w));
  AppendLe16(s, static_cast<std::uint32_t>(h));
  s += static_cast<char>(bpp);
  s += '\0';
  return s;
}

// Baseline JPEG markers up to and including SOF0, with the given size.
std::string JpegUpToSof(int w, int h) {
  std::string s = "\xFF\xD8";
  // The length is passed because the literal holds a zero byte, at which a plain conversion would
  // stop.
  s += std::string("\xFF\xC0\x00\x11\x08", 5);
  AppendBe16(s, static_cast<std::uint32_t>(h));
  AppendBe16(s, static_cast<std::uint32_t>(w));
  s += std::string("\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01", 10);
  return s;
}

// Gives 0 and not npos when nothing is found, so sums such as idat + 4 + 20 cannot wrap round.
std::size_t Find(const std::string& s, const std::string& what) {
  const std::size_t at = s.find(what);
  return at == std::string::npos ? 0 : at;
}

}  // namespace

std::vector<BadFile> BadFiles() {
  const Picture pic = Pattern(24, 16, 3);
  const std::string png = Good(WritePng, pic), jpg = Good(Jpg, pic), bmp = Good(WriteBmp, pic),
                    tga = Good(Tga, pic), tgaRle = Good(TgaRle, pic);
  std::vector<BadFile> v;
  auto add = [&](const std::string& name, const std::string& bytes) { v.push_back({name, bytes}); };
  // Works on a copy, so the good file stays usable; a position past the end changes nothing.
  auto with = [](std::string s, std::size_t at, char c) {
    if (at < s.size()) s[at] = c;
    return s;
  };

  // Nothing like a picture.
  add("empty", "");
  add("text", "this is not a picture\n");

  // PNG.
  const std::size_t idat = Find(png, "IDAT");
  add("png-signature-only", png.substr(0, 8));
  add("png-header-only", png.substr(0, 33));
  add("png-cut-in-data", png.substr(0, idat + 4 + 20));
  add("png-bad-zlib-header", with(png, idat + 4, '\x7F'));
  // The data starts 4 bytes after the chunk's name, with two bytes of zlib header. This is the
  // first deflate byte, and 0xFF selects the reserved block type 3.
  add("png-bad-deflate-block", with(png, idat + 6, '\xFF'));
  add("png-bad-bit-depth", with(png, 24, '\x03'));
  add("png-bad-colour-type", with(png, 25, '\x05'));
  add("png-huge-claim", PngHead(65535, 65535, 8, 6) + PngChunk("IEND", ""));
  // 0x40000000 x 4 pixels of 4 bytes is 2 to the power 34, which is 0 in 32-bit arithmetic.
  add("png-wrapping-claim", PngHead(0x40000000u, 4, 8, 6) + PngChunk("IEND", ""));
  add("png-zero-width", PngHead(0, 16, 8, 2) + png.substr(33));
  add("png-no-data", PngHead(24, 16, 8, 2) + PngChunk("IEND", ""));

  // JPEG.
  const std::size_t sos = Find(jpg, "\xFF\xDA");
  add("jpeg-cut-to-4-bytes", jpg.substr(0, 4));
  add("jpeg-start-only", jpg.substr(0, 2));
  add("jpeg-header-only", jpg.substr(0, sos));
  add("jpeg-huge-claim", JpegUpToSof(65535, 65535) + "\xFF\xD9");
  add("jpeg-zero-width", JpegUpToSof(0, 16) + jpg.substr(sos));
  // The component count follows the marker, length, precision, height and width: 2 + 2 + 1 + 2 + 2
  // = 9 bytes.
  add("jpeg-bad-component-count", with(jpg, Find(jpg, "\xFF\xC0") + 9, '\x07'));

  // BMP.
  add("bmp-header-cut", bmp.substr(0, 30));
  add("bmp-tall-header-only", BmpHeader(1, 16000000));
  add("bmp-huge-header-only", BmpHeader(1000, 16000000));
  // The height is 2 to the power 30 plus 16. At 72 bytes a row the size wraps in 32 bits to 72 x
  // 16 = 1152, just what a 24 x 16 picture needs.
  add("bmp-wrapping-claim", BmpHeader(24, 1073741840));
  add("bmp-zero-width", BmpHeader(0, 16) + bmp.substr(54));
  add("bmp-bad-depth", BmpHeader(24, 16, 7) + bmp.substr(54));
  add("bmp-bad-planes", with(bmp, 26, '\x05'));
  add("bmp-unknown-header-size", with(bmp, 14, '\x29'));

  // TGA.
  add("tga-header-only-huge", TgaHeader(2, 65535, 65535, 24));
  add("tga-zero-size", TgaHeader(2, 0, 0, 24) + tga.substr(18));
  add("tga-bad-type", with(tga, 2, '\x63'));
  add("tga-bad-depth", TgaHeader(2, 24, 16, 7) + tga.substr(18));
  add("tga-rle-header-only", tgaRle.substr(0, 18));

  // Formats the header query does not read (DDS) or hardly reads.
  add("dds-header-only", std::string("DDS ", 4) + std::string("\x7C\0\0\0\x07\x10\0\0", 8) + std::string(112, '\0'));
  add("pnm-huge-claim", "P6\n100000 100000\n255\n");
  add("gif-header-only", std::string("GIF89a\x18\x00\x10\x00\x80\x00\x00", 13));
  // Height and width are both 65536, so even the pixel count wraps to 0 in 32 bits.
  add("psd-huge-claim", std::string("8BPS\x00\x01\0\0\0\0\0\0\x00\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x08\x00\x03", 26));
  return v;
}

}  // namespace greytest
