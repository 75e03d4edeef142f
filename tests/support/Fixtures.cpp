/*
 * Makes test pictures in memory, writes them to disk through stb_image_write or builds PNG bytes
 * by hand, and works out and compares the grey text a picture should give. Pattern fills a Picture
 * whose unpadded pixels the writers and TextImageOf read directly. PngFile joins the head, extra
 * chunks, one IDAT and IEND; each chunk goes through PngChunk, which adds its length and PngCrc.
 * The two comparers return an empty string on agreement, otherwise a description of the first
 * difference.
 */
#include "Fixtures.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ByteWriter.h"

// Static, so these names cannot meet the older copies libSOIL exports.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace greytest {

namespace {

// zlib stream of stored (uncompressed) blocks: every decoder must read it.
std::string Stored(const std::string& raw) {
  std::string z = "\x78\x01";
  std::size_t pos = 0;
  // The body runs once even for empty input, since the stream needs a final block. A block's
  // length field has 16 bits, so 70000 bytes become one block of 65535 with flag 0 and one of 4465
  // with flag 1.
  do {
    const std::size_t n = raw.size() - pos > 65535 ? 65535 : raw.size() - pos;
    const bool last = pos + n == raw.size();
    z += static_cast<char>(last ? 1 : 0);
    AppendLe16(z, static_cast<std::uint32_t>(n));
    AppendLe16(z, static_cast<std::uint32_t>(~n));
    z.append(raw, pos, n);
    pos += n;
  } while (pos < raw.size());
  // Adler-32 of the raw bytes, stored big-endian unlike the block lengths. The single byte 97
  // gives a = 98 and b = 98, so 0x00620062.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  AppendBe32(z, (b << 16) | a);
  return z;
}

}  // namespace

Picture Pattern(int width, int height, int channels) {
  Picture p;
  p.width = width;
  p.height = height;
  p.channels = channels;
  p.px.resize(static_cast<std::size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* o = p.At(x, y);
      // The divisor makes the last column exactly 255, and a width of 1 divides by 1 instead of 0.
      const int r = (x * 255) / (width > 1 ? width - 1 : 1);
      const int g = (y * 255) / (height > 1 ? height - 1 : 1);
      const int b = ((x + 2 * y) * 37 + 11) & 0xFF;
      if (channels <= 2) {
        o[0] = static_cast<std::uint8_t>((r + 3 * g + b) / 5);
        // The mask limits the subtracted part to 127, so alpha stays between 128 and 255.
        if (channels == 2) o[1] = static_cast<std::uint8_t>(255 - ((x * 29 + y * 13) & 0x7F));
      } else {
        o[0] = static_cast<std::uint8_t>(r);
        o[1] = static_cast<std::uint8_t>(g);
        o[2] = static_cast<std::uint8_t>(b);
        if (channels == 4) o[3] = static_cast<std::uint8_t>(255 - ((x * 29 + y * 13) & 0x7F));
      }
    }
  }
  return p;
}

bool WritePng(const std::string& path, const Picture& p) {
  return stbi_write_png(path.c_str(), p.width, p.height, p.channels, p.px.data(), p.width * p.channels) != 0;
}

bool WriteBmp(const std::string& path, const Picture& p) {
  return stbi_write_bmp(path.c_str(), p.width, p.height, p.channels, p.px.data()) != 0;
}

bool WriteTga(const std::string& path, const Picture& p, bool rle) {
  // This switch in stb keeps its value between calls, so it is set either way each time.
  stbi_write_tga_with_rle = rle ? 1 : 0;
  return stbi_write_tga(path.c_str(), p.width, p.height, p.channels, p.px.data()) != 0;
}

bool WriteHdr(const std::string& path, int w, int h, const float* rgb) {
  return stbi_write_hdr(path.c_str(), w, h, 3, rgb) != 0;
}

bool WriteJpg(const std::string& path, const Picture& p, int quality) {
  return stbi_write_jpg(path.c_str(), p.width, p.height, p.channels, p.px.data(), quality) != 0;
}

std::uint32_t PngCrc(const std::string& typeAndBody) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      // Eight steps, low bit first: n = 128 shifts down to 1 in seven, and the eighth gives the
      // constant itself.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : typeAndBody) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string PngChunk(const std::string& type, const std::string& body) {
  std::string out;
  // The length counts the body alone, while the CRC also covers the type.
  AppendBe32(out, static_cast<std::uint32_t>(body.size()));
  const std::string typed = type + body;
  out += typed;
  AppendBe32(out, PngCrc(typed));
  return out;
}

std::string PngHead(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType, int interlace) {
  std::string ihdr;
  AppendBe32(ihdr, width);
  AppendBe32(ihdr, height);
  ihdr += static_cast<char>(bitDepth);
  ihdr += static_cast<char>(colourType);
  ihdr += '\0';
  ihdr += '\0';
  ihdr += static_cast<char>(interlace);
  // Eight signature bytes and a 25-byte IHDR chunk make 33 bytes, with the bit depth at offset 24.
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr);
}

std::string PngFile(int width, int height, int bitDepth, int colourType, const std::string& scanlines,
                    const std::vector<std::pair<std::string, std::string>>& before, int interlace) {
  std::string out =
      PngHead(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), bitDepth, colourType, interlace);
  for (const auto& c : before) out += PngChunk(c.first, c.second);
  out += PngChunk("IDAT", Stored(scanlines));
  out += PngChunk("IEND", "");
  return out;
}

int GreyOf(int r, int g, int b) {
  // For 10, 20, 30 this is 3 + 11.8 + 3.3 = 18.1, so 18. Regrouping the terms can change the
  // rounding and with it the truncated level.
  const double v = (0.3 * r + 0.59 * g) + 0.11 * b;
  return static_cast<int>(v);
}

std::string TextImageOf(const Picture& p) {
  std::string out = std::to_string(p.width) + " " + std::to_string(p.height) + "\n";
  char field[8];
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* s = p.At(x, y);
      // With one or two channels s[1] is the next pixel or alpha, so the grey sample is repeated.
      const int v = p.channels <= 2 ? GreyOf(s[0], s[0], s[0]) : GreyOf(s[0], s[1], s[2]);
      std::snprintf(field, sizeof field, "%4d", v);
      out += field;
    }
    out += '\n';
  }
  return out;
}

std::string TextImagesApart(const std::string& got, const std::string& want, int levels) {
  std::istringstream g(got), w(want);
  std::string gw, gh, ww, wh;
  g >> gw >> gh;
  w >> ww >> wh;
  if (gw != ww || gh != wh) return "the sizes differ: " + gw + " " + gh + " against " + ww + " " + wh;
  long a = 0, b = 0;
  for (std::size_t i = 0;; ++i) {
    // Both streams are read before either result is tested, which keeps them in step. Whitespace
    // is skipped, so line breaks are not compared.
    const bool more = static_cast<bool>(g >> a), wanted = static_cast<bool>(w >> b);
    if (!more && !wanted) return {};
    if (more != wanted) return "one has more levels than the other, after " + std::to_string(i);
    if (a - b > levels || b - a > levels)
      return "level " + std::to_string(i) + ": " + std::to_string(a) + " against " + std::to_string(b);
  }
}

std::string SamplesApart(const std::vector<unsigned char>& got, const std::vector<unsigned char>& want, int levels) {
  if (got.size() != want.size()) return "the sizes differ";
  for (std::size_t i = 0; i < got.size(); ++i)
    if (std::abs(int{got[i]} - int{want[i]}) > levels)
      return "sample " + std::to_string(i) + ": " + std::to_string(got[i]) + " against " + std::to_string(want[i]);
  return {};
}

}  // namespace greytest
