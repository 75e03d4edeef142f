/*
 * Builds small valid files in less common layouts, each paired with the picture a reader should
 * get from it. Most builders derive the pixels and the encoded bytes from the same Picture or
 * formula, so the two cannot drift apart, and they write the format's headers, row order and
 * padding by hand. The progressive JPEG is the exception: its bytes are read from disk and its
 * expected picture is computed by Smooth(), so it is marked lossy. FallbackVariants() gathers them
 * all for the tests.
 */
#include "Variants.h"

#include <functional>

#include "ByteWriter.h"
#include "XSession.h"

#ifndef GREY_DECODE_FILES
#define GREY_DECODE_FILES ""
#endif

namespace greytest {

namespace {

// Each row a filter byte 0 and its packed samples.
std::string PackedRows(const Picture& p, int bits, const std::function<int(int, int)>& sample, int perPixel) {
  std::string rows;
  for (int y = 0; y < p.height; ++y) {
    rows += '\0';
    // The bit buffer starts afresh on each row, because PNG rows begin on a byte boundary.
    int acc = 0, n = 0;
    for (int x = 0; x < p.width; ++x)
      for (int c = 0; c < perPixel; ++c) {
        acc = (acc << bits) | sample(x, y * perPixel + c);
        n += bits;
        // A byte is flushed only when exactly 8 bits are held, so `bits` must divide 8.
        if (n == 8) {
          rows += static_cast<char>(acc);
          acc = n = 0;
        }
      }
    // Leftover bits move to the high end of the last byte: 13 one-bit pixels give one full byte
    // and 5 bits, shifted left by 3.
    if (n > 0) rows += static_cast<char>(acc << (8 - n));
  }
  return rows;
}

Variant Png1Bit() {
  // The width is not a multiple of 8, so each row ends in a partly used byte.
  Picture p{13, 5, 1, {}};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) p.px.push_back(((x * 3 + y * 5) % 7) < 3 ? 255 : 0);
  const std::string rows = PackedRows(p, 1, [&](int x, int y) { return p.At(x, y)[0] ? 1 : 0; }, 1);
  return {"png-1-bit-grey", PngFile(p.width, p.height, 1, 0, rows), p};
}

Variant Png4BitPalette() {
  std::string plte;
  for (int i = 0; i < 16; ++i) {
    plte += static_cast<char>(i * 17);
    plte += static_cast<char>(255 - i * 13);
    plte += static_cast<char>((i * 71) & 0xFF);
  }
  Picture p{7, 5, 3, {}};
  // The expected picture and the packed samples both use this formula. Pixel (3, 2) gives 21 % 16
  // = 5, and palette entry 5 is 85, 190, 99.
  auto index = [](int x, int y) { return (x * 5 + y * 3) % 16; };
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int c = 0; c < 3; ++c) p.px.push_back(static_cast<std::uint8_t>(plte[index(x, y) * 3 + c]));
  const std::string rows = PackedRows(p, 4, index, 1);
  return {"png-4-bit-palette", PngFile(p.width, p.height, 4, 3, rows, {{"PLTE", plte}}), p};
}

Variant Png16Bit() {
  const Picture p = Pattern(7, 5, 3);
  std::string rows;
  for (int y = 0; y < p.height; ++y) {
    rows += '\0';
    for (int i = 0; i < p.width * 3; ++i) {
      const std::uint8_t v = p.px[static_cast<std::size_t>(y * p.width * 3 + i)];
      // Writing the byte twice makes the 16-bit value v * 257, so 200 becomes 51400. Dropping the
      // low byte and scaling by 255/65535 both give 200 back, which allows an exact comparison.
      rows += static_cast<char>(v);  // v * 257, high byte first
      rows += static_cast<char>(v);
    }
  }
  return {"png-16-bit-rgb", PngFile(p.width, p.height, 16, 2, rows), p};
}

Variant PngInterlaced() {
  const Picture p = Pattern(9, 7, 3);
  // For each of the seven Adam7 passes: first column, first row, column step, row step. In the
  // first pass row 0 holds only columns 0 and 8 of the 9.
  static const int pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::string data;
  for (const auto& s : pass) {
    for (int y = s[1]; y < p.height; y += s[3]) {
      std::string row;
      for (int x = s[0]; x < p.width; x += s[2]) row.append(reinterpret_cast<const char*>(p.At(x, y)), 3);
      // A pass without columns must leave no bytes, not even a filter byte. At 9 x 7 each pass has
      // pixels.
      if (!row.empty()) data += '\0' + row;
    }
  }
  return {"png-interlaced", PngFile(p.width, p.height, 8, 2, data, {}, 1), p};
}

std::string BmpFileHeader(std::uint32_t fileSize, std::uint32_t offset) {
  std::string s = "BM";
  AppendLe32(s, fileSize);
  AppendLe32(s, 0);
  AppendLe32(s, offset);
  return s;
}

// Rows bottom-up (or top-down), padded to 4 bytes, blue green red.
std::string Bgr(const Picture& p, bool topDown) {
  std::string rows;
  for (int i = 0; i < p.height; ++i) {
    const int y = topDown ? i : p.height - 1 - i;
    std::string row;
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* s = p.At(x, y);
      row += static_cast<char>(s[2]);
      row += static_cast<char>(s[1]);
      row += static_cast<char>(s[0]);
    }
    while (row.size() % 4) row += '\0';
    // A row of 7 pixels is 21 bytes and is padded to 24, so the 7 x 5 pictures take 120 bytes.
    rows += row;
  }
  return rows;
}

// Writes 40 bytes whatever `size` says; a caller that names a longer header must append the rest
// itself.
std::string InfoHeader(std::uint32_t size, int w, int h, int bpp, std::uint32_t colours) {
  std::string s;
  AppendLe32(s, size);
  AppendLe32(s, static_cast<std::uint32_t>(w));
  AppendLe32(s, static_cast<std::uint32_t>(h));
  AppendLe16(s, 1);
  AppendLe16(s, static_cast<std::uint32_t>(bpp));
  AppendLe32(s, 0);  // BI_RGB
  AppendLe32(s, 0);
  AppendLe32(s, 2835);
  AppendLe32(s, 2835);
  AppendLe32(s, colours);
  AppendLe32(s, 0);
  return s;
}

Variant BmpV5() {
  const Picture p = Pattern(7, 5, 3);
  // The 40 bytes written here and the 84 appended below make up the 124 that the size field
  // claims. The pixels therefore start at 14 + 124 = 138.
  std::string info = InfoHeader(124, p.width, p.height, 24, 0);
  for (int i = 0; i < 4; ++i) AppendLe32(info, 0);  // no masks for BI_RGB
  info += "BGRs";                                 // sRGB
  info += std::string(36 + 12, '\0');             // endpoints, gamma
  AppendLe32(info, 4);                               // intent
  AppendLe32(info, 0);
  AppendLe32(info, 0);
  AppendLe32(info, 0);
  const std::string rows = Bgr(p, false);
  const auto offset = static_cast<std::uint32_t>(14 + info.size());
  return {"bmp-v5-24-bit", BmpFileHeader(offset + static_cast<std::uint32_t>(rows.size()), offset) + info + rows, p};
}

Variant BmpTopDown() {
  const Picture p = Pattern(7, 5, 3);
  // A negative height marks rows stored from the top down. -5 is written as 0xFFFFFFFB, and Bgr
  // must be told to use the same order.
  const std::string info = InfoHeader(40, p.width, -p.height, 24, 0);
  const std::string rows = Bgr(p, true);
  return {"bmp-top-down", BmpFileHeader(54 + static_cast<std::uint32_t>(rows.size()), 54) + info + rows, p};
}

Variant Bmp1Bit() {
  const std::uint8_t colours[2][3] = {{20, 40, 160}, {250, 220, 10}};
  Picture p{13, 5, 3, {}};
  auto bit = [](int x, int y) { return ((x + 2 * y) % 3) == 0 ? 1 : 0; };
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) p.px.insert(p.px.end(), colours[bit(x, y)], colours[bit(x, y)] + 3);
  std::string palette;
  for (const auto& c : colours) {
    palette += static_cast<char>(c[2]);
    palette += static_cast<char>(c[1]);
    palette += static_cast<char>(c[0]);
    palette += '\0';
  }
  std::string rows;
  for (int y = p.height - 1; y >= 0; --y) {
    std::string row((p.width + 7) / 8, '\0');
    // The leftmost pixel is the highest bit: x = 9 sets 0x40 in byte 1. The 13 pixels fill 2
    // bytes, padded to 4.
    for (int x = 0; x < p.width; ++x)
      if (bit(x, y)) row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
    while (row.size() % 4) row += '\0';
    rows += row;
  }
  // The two palette entries of 4 bytes each lie between the headers and the pixels.
  const std::uint32_t offset = 54 + 8;
  return {"bmp-1-bit",
          BmpFileHeader(offset + static_cast<std::uint32_t>(rows.size()), offset) + InfoHeader(40, p.width, p.height, 1, 2) +
              palette + rows,
          p};
}

// A GIF whose picture data is one literal code per pixel, with a clear code
// often enough that the codes stay 9 bits wide.
Variant Gif() {
  const Picture p = Pattern(7, 5, 3);
  std::vector<std::uint32_t> palette;
  std::vector<int> index;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* s = p.At(x, y);
      const std::uint32_t rgb = (std::uint32_t{s[0]} << 16) | (std::uint32_t{s[1]} << 8) | s[2];
      // Colours get their index in order of first appearance. 35 pixels can need at most 35
      // entries, well within the 256 that 8-bit codes can name.
      std::size_t i = 0;
      while (i < palette.size() && palette[i] != rgb) ++i;
      if (i == palette.size()) palette.push_back(rgb);
      index.push_back(static_cast<int>(i));
    }
  std::string g = "GIF89a";
  AppendLe16(g, static_cast<std::uint32_t>(p.width));
  AppendLe16(g, static_cast<std::uint32_t>(p.height));
  g += '\xF7';  // global table of 256 entries
  g += '\0';
  g += '\0';
  for (int i = 0; i < 256; ++i)
    for (int k = 2; k >= 0; --k)
      g += static_cast<char>(i < static_cast<int>(palette.size()) ? (palette[static_cast<std::size_t>(i)] >> (8 * k)) & 0xFF : 0);
  g += ',';
  AppendLe32(g, 0);
  AppendLe16(g, static_cast<std::uint32_t>(p.width));
  AppendLe16(g, static_cast<std::uint32_t>(p.height));
  g += '\0';
  g += '\x08';  // minimum code size
  std::string codes;
  std::uint32_t acc = 0;
  int bits = 0;
  // Codes are packed from the lowest bit up. Clear code 256 gives a byte 0x00 and leaves one set
  // bit; the first pixel's index, 0, goes in above it, so the next byte is 0x01.
  auto put = [&](int code) {
    acc |= static_cast<std::uint32_t>(code) << bits;
    bits += 9;
    while (bits >= 8) {
      codes += static_cast<char>(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  };
  for (std::size_t i = 0; i < index.size(); ++i) {
    // A decoder adds about one table entry per code, starting at 258, and widens its codes near
    // 512. Clearing every 200 pixels keeps it below that; these 35 pixels need only the clear at
    // the start.
    if (i % 200 == 0) put(256);
    put(index[i]);
  }
  put(257);
  if (bits > 0) codes += static_cast<char>(acc & 0xFF);
  // Each data block starts with its length in one byte, hence the limit of 255. The 37 codes here
  // take 333 bits, so one block of 42 bytes holds them.
  for (std::size_t at = 0; at < codes.size(); at += 255) {
    const std::string block = codes.substr(at, 255);
    g += static_cast<char>(block.size());
    g += block;
  }
  g += '\0';
  g += ';';
  return {"gif", g, p};
}

Variant Ppm() {
  const Picture p = Pattern(7, 5, 3);
  // The size is written out as text and must be kept equal to the Pattern call above.
  return {"pnm-ppm", "P6\n7 5\n255\n" + std::string(p.px.begin(), p.px.end()), p};
}

Variant Pgm() {
  const Picture p = Pattern(7, 5, 1);
  return {"pnm-pgm", "P5\n# grey\n7 5\n255\n" + std::string(p.px.begin(), p.px.end()), p};
}

Variant ProgressiveJpeg() {
  return {"jpeg-progressive", ReadFile(std::string(GREY_DECODE_FILES) + "/progressive.jpg"), Smooth(32, 24), true};
}

}  // namespace

// At 32 x 24 the channels stay within 40 to 195, 62 to 200 and 90 to 198. A larger picture would
// wrap: column 44 already gives 260 in the first channel.
Picture Smooth(int width, int height) {
  Picture p{width, height, 3, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      p.px.push_back(static_cast<std::uint8_t>(40 + x * 5));
      p.px.push_back(static_cast<std::uint8_t>(200 - y * 6));
      p.px.push_back(static_cast<std::uint8_t>(90 + (x + y) * 2));
    }
  return p;
}

std::vector<Variant> FallbackVariants() {
  return {Png1Bit(), Png4BitPalette(), Png16Bit(), PngInterlaced(), ProgressiveJpeg(), BmpV5(),
          Bmp1Bit(),  Gif(),           Ppm(),      Pgm(),           BmpTopDown()};
}

}  // namespace greytest
