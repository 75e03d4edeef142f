/*
 * Builds image files in memory, as strings of bytes, from small generated pictures whose true
 * pixels are known. Each PNG, PSD, TGA or BMP writer takes a Picture with its top row first, turns
 * the samples into rows in the order its format wants, and puts a header in front; JPEG files come
 * from libjpeg instead. The 16-bit formats lose low bits, so their pictures are drawn from levels
 * that survive the trip. RoutedVariants pairs the writers with those pictures, so a test can
 * decode the bytes and compare the result with the truth.
 */
#include "VariantFiles.h"

#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "ByteWriter.h"

namespace greytest {

namespace {

// The 5-bit (and 6-bit) values whose widening to 8 bits is the same by bit
// replication, by v * 255 / max truncated and by it rounded.
const int kLevels5[] = {0, 1, 2, 5, 6, 9, 10, 11, 14, 15, 18, 19, 23, 27, 31};
const int kLevels6[] = {0, 2, 4, 6, 8, 10, 21, 23, 25, 27, 29, 31, 42, 44, 46, 63};

// Bit replication: the value moves to the top and its own high bits fill the gap. With 5 bits, 19
// becomes (19 << 3) | (19 >> 2) = 156, and Narrow gives 19 back by dropping the filled bits. The
// second shift needs bits to be at least 4.
int Widen(int v, int bits) { return (v << (8 - bits)) | (v >> (2 * bits - 8)); }
int Narrow(int v8, int bits) { return v8 >> (8 - bits); }

// Draws a picture from widened levels only, so narrowing and widening again changes no sample. The
// step per run differs for red, green and blue, and the row number shifts each of them, which
// varies the colours across and down the picture. At width 13 a row holds four runs of three and
// one single pixel, so the run-length writers emit both packet kinds.
template <std::size_t N>
Picture Snapped(int width, int height, const int (&red)[N], const int* green, std::size_t greenCount, int greenBits) {
  Picture p{width, height, 3, {}};
  p.px.resize(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Runs of three equal pixels, every run different from its neighbours.
      const int run = x / 3;
      std::uint8_t* o = p.At(x, y);
      o[0] = static_cast<std::uint8_t>(Widen(red[(run + 2 * y) % N], 5));
      o[1] = static_cast<std::uint8_t>(Widen(green[(3 * run + y + 1) % greenCount], greenBits));
      o[2] = static_cast<std::uint8_t>(Widen(red[(5 * run + 3 * y + 7) % N], 5));
    }
  return p;
}

// Red takes bits 10 to 14, green 5 to 9 and blue 0 to 4. Bit 15 is the attribute bit: white packs
// to 0x7FFF without it and to 0xFFFF with it.
unsigned Pack555(const std::uint8_t* s, bool attribute) {
  return (attribute ? 0x8000u : 0u) | (Narrow(s[0], 5) << 10) | (Narrow(s[1], 5) << 5) | Narrow(s[2], 5);
}
unsigned Pack565(const std::uint8_t* s) { return (Narrow(s[0], 5) << 11) | (Narrow(s[1], 6) << 5) | Narrow(s[2], 5); }

// TGA run-length packets over one row of equal-sized pixels.
std::string TgaRle(const std::vector<std::string>& row) {
  std::string out;
  std::size_t i = 0;
  while (i < row.size()) {
    std::size_t run = 1;
    while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
    // A run of two or more becomes one packet: the top bit marks a run, the low seven bits hold
    // its length less one, and the pixel follows once. Three equal pixels give 0x82 and one pixel.
    // The limit of 128 is the most those seven bits can hold.
    if (run >= 2) {
      out += static_cast<char>(0x80 | (run - 1));
      out += row[i];
      i += run;
      continue;
    }
    // A literal packet takes at least one pixel and stops before a pixel that equals its
    // successor, leaving that pair to a run packet. The row A B C C gives 0x01 A B, then 0x81 C.
    std::size_t lit = 1;
    while (i + lit < row.size() && lit < 128 && !(i + lit + 1 < row.size() && row[i + lit] == row[i + lit + 1])) ++lit;
    out += static_cast<char>(lit - 1);
    for (std::size_t k = 0; k < lit; ++k) out += row[i + k];
    i += lit;
  }
  return out;
}

// The fixed 18-byte TGA header, with an empty ID field, so that the colour map or the pixels
// follow at once. Files without a map pass 0 for mapType, mapLength and entryBits. The low four
// bits of the descriptor count attribute bits; bit 5 must stay clear, because it would declare the
// top row first while TgaBody writes the bottom row first.
std::string TgaHeader(int mapType, int type, int mapLength, int entryBits, int width, int height, int depth,
                      int descriptor) {
  std::string h;
  h += '\0';
  h += static_cast<char>(mapType);
  h += static_cast<char>(type);
  AppendLe16(h, 0);
  AppendLe16(h, static_cast<unsigned>(mapLength));
  h += static_cast<char>(entryBits);
  AppendLe16(h, 0);
  AppendLe16(h, 0);
  AppendLe16(h, static_cast<unsigned>(width));
  AppendLe16(h, static_cast<unsigned>(height));
  h += static_cast<char>(depth);
  h += static_cast<char>(descriptor);
  return h;
}

// Rows of per-pixel byte strings, bottom row first (the TGA default order).
std::string TgaBody(const std::vector<std::vector<std::string>>& rowsTopFirst, bool rle) {
  std::string out;
  for (auto r = rowsTopFirst.rbegin(); r != rowsTopFirst.rend(); ++r) {
    if (rle) {
      // Each row is packed by itself, so no packet runs over a row's end.
      out += TgaRle(*r);
    } else {
      for (const std::string& px : *r) out += px;
    }
  }
  return out;
}

std::string Px16(unsigned v) {
  std::string s;
  AppendLe16(s, v);
  return s;
}

// PackBits over one row of one channel.
std::string PackBits(const std::string& row) {
  std::string out;
  std::size_t i = 0;
  while (i < row.size()) {
    std::size_t run = 1;
    while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 2) {
      // The header byte of a run is 1 less its length, as a signed byte: three equal bytes give
      // -2, or 0xFE. The longest run, 128, gives -127, which keeps clear of -128, a value PackBits
      // reserves as a no-op.
      out += static_cast<char>(static_cast<signed char>(1 - static_cast<int>(run)));
      out += row[i];
      i += run;
      continue;
    }
    std::size_t lit = 1;
    while (i + lit < row.size() && lit < 128 && !(i + lit + 1 < row.size() && row[i + lit] == row[i + lit + 1])) ++lit;
    out += static_cast<char>(lit - 1);
    out.append(row, i, lit);
    i += lit;
  }
  return out;
}

// Puts the file header (14 bytes), the info header (40 bytes) and the optional masks before the
// pixels, so the pixel offset is 54 without masks and 66 with three. The positive height declares
// bottom-up rows, so the caller must pass them in that order, already padded to a multiple of four
// bytes.
std::string BmpFile(const Picture& p, int bits, std::uint32_t compression, const std::vector<std::uint32_t>& masks,
                    const std::string& rowsBottomFirst) {
  const std::uint32_t offset = 14 + 40 + 4 * static_cast<std::uint32_t>(masks.size());
  std::string f = "BM";
  AppendLe32(f, offset + static_cast<std::uint32_t>(rowsBottomFirst.size()));
  AppendLe32(f, 0);
  AppendLe32(f, offset);
  AppendLe32(f, 40);
  AppendLe32(f, static_cast<std::uint32_t>(p.width));
  AppendLe32(f, static_cast<std::uint32_t>(p.height));
  AppendLe16(f, 1);
  AppendLe16(f, static_cast<unsigned>(bits));
  AppendLe32(f, compression);
  AppendLe32(f, static_cast<std::uint32_t>(rowsBottomFirst.size()));
  AppendLe32(f, 2835);
  AppendLe32(f, 2835);
  AppendLe32(f, 0);
  AppendLe32(f, 0);
  for (std::uint32_t m : masks) AppendLe32(f, m);
  return f + rowsBottomFirst;
}

std::string Jpeg(const Picture& p, int interval, int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0, libjpeg allocates the memory itself and may replace it as the
  // file grows. The pointer and size are final only after jpeg_finish_compress, and the block is
  // then released with free.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(p.width);
  c.image_height = static_cast<JDIMENSION>(p.height);
  c.input_components = p.channels;
  c.in_color_space = p.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on the input colour space, so that is set first. This call also resets the
  // quality tables and the restart interval, so both must be set after it and before compression
  // starts.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  c.restart_interval = static_cast<unsigned>(interval);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(p.At(0, static_cast<int>(c.next_scanline)));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<const char*>(mem), size);
  std::free(mem);
  return out;
}

}  // namespace

// The 15 is the number of entries in kLevels5 and must change with that array.
Picture FiveBitPicture(int width, int height) { return Snapped(width, height, kLevels5, kLevels5, 15, 5); }

// Green needs its own 6-bit levels here. Level 21 widens to 85, which a 5-bit field could not give
// back.
Picture FiveSixFivePicture(int width, int height) {
  return Snapped(width, height, kLevels5, kLevels6, sizeof kLevels6 / sizeof kLevels6[0], 6);
}

std::string TransparentColourPng(const Picture& p) {
  std::string rows, trns;
  for (int y = 0; y < p.height; ++y) {
    // Each PNG scanline starts with a filter type byte; 0 means the samples follow unfiltered.
    rows += '\0';
    rows.append(reinterpret_cast<const char*>(p.At(0, y)), static_cast<std::size_t>(p.width * p.channels));
  }
  // tRNS stores 16 bits per channel even for 8-bit samples: two bytes for grey, six for RGB.
  for (int c = 0; c < p.channels; ++c) AppendBe16(trns, p.At(0, 0)[c]);
  return PngFile(p.width, p.height, 8, p.channels == 1 ? 0 : 2, rows, {{"tRNS", trns}});
}

// PSD stores its channels as planes, all red rows first, then green, then blue, and gives the
// height before the width. The picture needs at least three channels.
std::string RgbPsd(const Picture& p, bool rle) {
  std::string f = "8BPS";
  AppendBe16(f, 1);
  f.append(6, '\0');
  AppendBe16(f, 3);
  AppendBe32(f, static_cast<std::uint32_t>(p.height));
  AppendBe32(f, static_cast<std::uint32_t>(p.width));
  AppendBe16(f, 8);
  AppendBe16(f, 3);  // RGB
  AppendBe32(f, 0);  // colour mode data
  AppendBe32(f, 0);  // image resources
  AppendBe32(f, 0);  // layers and masks
  AppendBe16(f, rle ? 1 : 0);
  std::vector<std::string> planes;  // one row of one channel each, channel by channel
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < p.height; ++y) {
      std::string row;
      for (int x = 0; x < p.width; ++x) row += static_cast<char>(p.At(x, y)[c]);
      planes.push_back(rle ? PackBits(row) : row);
    }
  // The packed lengths of all rows precede the first row's data, which is why the rows are
  // collected before any is written. A picture 7 rows high has 21 lengths.
  if (rle)
    for (const std::string& r : planes) AppendBe16(f, static_cast<unsigned>(r.size()));
  for (const std::string& r : planes) f += r;
  return f;
}

std::string Tga16(const Picture& p, int depth, bool rle) {
  std::vector<std::vector<std::string>> rows(static_cast<std::size_t>(p.height));
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) rows[y].push_back(Px16(Pack555(p.At(x, y), depth == 16)));
  // Both depths take two bytes a pixel. Only depth 16 sets the attribute bit in the pixels, and
  // the descriptor then declares that one bit.
  return TgaHeader(0, rle ? 10 : 2, 0, 0, p.width, p.height, depth, depth == 16 ? 1 : 0) + TgaBody(rows, rle);
}

std::string MappedTga(const Picture& p, int entryBits, int indexBits, bool rle) {
  std::map<std::uint32_t, int> index;
  std::string map;
  std::vector<std::vector<std::string>> rows(static_cast<std::size_t>(p.height));
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* s = p.At(x, y);
      const std::uint32_t key = (static_cast<std::uint32_t>(s[0]) << 16) | (s[1] << 8) | s[2];
      auto it = index.find(key);
      if (it == index.end()) {
        // Colours are numbered in order of first appearance, and the map entry is appended at the
        // same moment, so an entry's position equals its index. The size is read before the
        // insertion, so the first colour gets 0.
        it = index.emplace(key, static_cast<int>(index.size())).first;
        if (entryBits == 24) {
          // 24-bit map entries are stored blue, green, red.
          map += static_cast<char>(s[2]);
          map += static_cast<char>(s[1]);
          map += static_cast<char>(s[0]);
        } else {
          map += Px16(Pack555(s, entryBits == 16));
        }
      }
      std::string idx;
      if (indexBits == 16) {
        AppendLe16(idx, static_cast<unsigned>(it->second));
      } else {
        idx += static_cast<char>(it->second);
      }
      rows[y].push_back(idx);
    }
  return TgaHeader(1, rle ? 9 : 1, static_cast<int>(index.size()), entryBits, p.width, p.height, indexBits, 0) +
         map + TgaBody(rows, rle);
}

// Without bitfields no masks are written and a reader assumes 5-5-5, so green6 belongs with
// bitfields. A row of 13 pixels takes 26 bytes and is padded to 28.
std::string Bmp16(const Picture& p, bool bitfields, bool green6) {
  std::string rows;
  for (int y = p.height - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < p.width; ++x) AppendLe16(row, green6 ? Pack565(p.At(x, y)) : Pack555(p.At(x, y), false));
    while (row.size() % 4 != 0) row += '\0';
    rows += row;
  }
  std::vector<std::uint32_t> masks;
  if (bitfields) masks = green6 ? std::vector<std::uint32_t>{0xF800, 0x07E0, 0x001F} : std::vector<std::uint32_t>{0x7C00, 0x03E0, 0x001F};
  return BmpFile(p, 16, bitfields ? 3 : 0, masks, rows);
}

std::string Bmp32Bitfields(const Picture& p) {
  std::string rows;
  for (int y = p.height - 1; y >= 0; --y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* s = p.At(x, y);
      // The value is written low byte first, so a pixel lies in the file as 0, red, green, blue.
      // Red 0x12, green 0x34, blue 0x56 give 0x56341200. Four bytes a pixel need no row padding.
      AppendLe32(rows, (static_cast<std::uint32_t>(s[0]) << 8) | (static_cast<std::uint32_t>(s[1]) << 16) |
                     (static_cast<std::uint32_t>(s[2]) << 24));
    }
  return BmpFile(p, 32, 3, {0x0000FF00u, 0x00FF0000u, 0xFF000000u}, rows);
}

std::string GreyJpeg(const Picture& grey, int interval, int quality) { return Jpeg(grey, interval, quality); }

std::string ColourJpeg(const Picture& rgb, int interval, int quality) { return Jpeg(rgb, interval, quality); }

bool DecodeJpeg(const std::string& bytes, Picture& out) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  // libjpeg reads straight from the string's memory, so bytes must stay unchanged until decoding
  // ends.
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_start_decompress(&d);
  // The output size and channel count are settled by jpeg_start_decompress, so the picture is
  // sized after it and the scanlines are then decoded directly into its rows.
  out = Picture{static_cast<int>(d.output_width), static_cast<int>(d.output_height), d.output_components, {}};
  out.px.resize(static_cast<std::size_t>(out.width) * out.height * out.channels);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.At(0, static_cast<int>(d.output_scanline));
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

namespace {

Picture Rgb() { return Pattern(13, 7, 3); }
Picture Grey() { return Pattern(13, 7, 1); }
Picture Five() { return FiveBitPicture(13, 7); }
Picture Five565() { return FiveSixFivePicture(13, 7); }
// Sizes and quality at which SOIL's last block before a marker is far off.
std::string GreyJpegFile() { return GreyJpeg(Pattern(33, 24, 1), 0, 75); }
// 40 by 24 pixels are 5 by 3 blocks; an interval of 1 puts a restart marker between each block and
// the next.
std::string GreyJpegRestartFile() { return GreyJpeg(Pattern(40, 24, 1), 1, 75); }
// JPEG does not keep the exact samples, so the truth is libjpeg's decode of the file and not the
// pattern it was made from.
Picture Reference(const std::string& jpeg) {
  Picture p;
  DecodeJpeg(jpeg, p);
  return p;
}

}  // namespace

// Bytes and truth are functions, so a file is built only when a test asks for it. Both must start
// from the same picture, or the pixel comparison means nothing. Several variants name the same
// regression file because one table row covers them all.
std::vector<Variant> RoutedVariants() {
  return {
      {"PngGreyTrns", [] { return TransparentColourPng(Grey()); }, Grey, "png-trns-rgb.png", false},
      {"PngRgbTrns", [] { return TransparentColourPng(Rgb()); }, Rgb, "png-trns-rgb.png", false},
      {"PsdRaw", [] { return RgbPsd(Rgb(), false); }, Rgb, "psd-rgb-rle.psd", false},
      {"PsdRle", [] { return RgbPsd(Rgb(), true); }, Rgb, "psd-rgb-rle.psd", false},
      {"Tga15", [] { return Tga16(Five(), 15, false); }, Five, "tga-map16.tga", false},
      {"Tga16", [] { return Tga16(Five(), 16, false); }, Five, "tga-map16.tga", false},
      {"Tga15Rle", [] { return Tga16(Five(), 15, true); }, Five, "tga-map16.tga", false},
      {"Tga16Rle", [] { return Tga16(Five(), 16, true); }, Five, "tga-map16.tga", false},
      {"TgaMap15", [] { return MappedTga(Five(), 15, 8, false); }, Five, "tga-map16.tga", false},
      {"TgaMap16", [] { return MappedTga(Five(), 16, 8, false); }, Five, "tga-map16.tga", false},
      {"TgaMap16Rle", [] { return MappedTga(Five(), 16, 8, true); }, Five, "tga-map16.tga", false},
      {"TgaMap24Index16", [] { return MappedTga(Rgb(), 24, 16, false); }, Rgb, "tga-map16.tga", false},
      {"TgaMap24Index16Rle", [] { return MappedTga(Rgb(), 24, 16, true); }, Rgb, "tga-map16.tga", false},
      {"Bmp565", [] { return Bmp16(Five565(), true, true); }, Five565, "bmp-565.bmp", false},
      {"Bmp555Bitfields", [] { return Bmp16(Five(), true, false); }, Five, "bmp-565.bmp", false},
      {"Bmp32Bitfields", [] { return Bmp32Bitfields(Rgb()); }, Rgb, "bmp-565.bmp", false},
      {"JpegGrey", GreyJpegFile, [] { return Reference(GreyJpegFile()); }, "jpeg-grey.jpg", true},
      {"JpegGreyRestarts", GreyJpegRestartFile, [] { return Reference(GreyJpegRestartFile()); }, "jpeg-grey.jpg", true},
  };
}

}  // namespace greytest
