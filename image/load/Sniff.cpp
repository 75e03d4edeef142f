#include "Sniff.h"

namespace {

bool Png(ByteView h) { return h.Starts("\x89PNG\r\n\x1a\n", 8); }

// Fill bytes may come before the start marker; the decoders skip them.
bool Jpeg(ByteView h) {
  std::size_t at = 0;
  unsigned b = 0;
  while (h.U8(at, b) && b == 0xFF) ++at;
  return at >= 1 && b == 0xD8;
}

// The decoder of P5 and P6 reads the width right after the kind, with or
// without a space between.
bool Pnm(ByteView h) {
  unsigned kind = 0, next = 0;
  return h.Starts("P", 1) && h.U8(1, kind) && kind >= '1' && kind <= '7' && h.U8(2, next) &&
         (next == ' ' || (next >= '\t' && next <= '\r') || kind == '5' || kind == '6');
}

bool Webp(ByteView h) { return h.Tag(0, "RIFF") && h.Tag(8, "WEBP"); }

bool Tiff(ByteView h) { return h.Starts("II*\0", 4) || h.Starts("MM\0*", 4) || h.Starts("II+\0", 4) || h.Starts("MM\0+", 4); }

// An ISO media file whose major or compatible brands name a still picture.
bool Heif(ByteView h) {
  std::uint32_t size = 0;
  if (!h.Be32(0, size) || !h.Tag(4, "ftyp") || size < 16 || size > 4096) return false;
  static const char* const brands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"};
  for (std::size_t at = 8; at + 4 <= size; at += 4) {
    if (at == 12) continue;  // the minor version
    for (const char* b : brands)
      if (h.Tag(at, b)) return true;
  }
  return false;
}

bool Jxl(ByteView h) { return h.Starts("\xFF\x0A", 2) || h.Starts("\0\0\0\x0CJXL \r\n\x87\n", 12); }

bool Jp2(ByteView h) { return h.Starts("\0\0\0\x0CjP  \r\n\x87\n", 12) || h.Starts("\xFF\x4F\xFF\x51", 4); }

bool Pic(ByteView h) { return h.Starts("\x53\x80\xF6\x34", 4) && h.Tag(88, "PICT"); }

bool Hdr(ByteView h) { return h.Starts("#?RADIANCE\n", 11) || h.Starts("#?RGBE\n", 7); }

// TGA has no signature: the header's fields must all be ones a TGA can hold.
// The decoders need its first 17 bytes, not the 18th (the descriptor reads
// as 0 past the end), so a header cut there is still a TGA, and too short.
bool Tga(ByteView h) {
  unsigned mapType = 0, type = 0, entryBits = 0, width = 0, height = 0, depth = 0;
  if (!h.U8(1, mapType) || !h.U8(2, type) || !h.U8(7, entryBits) || !h.Le16(12, width) || !h.Le16(14, height) ||
      !h.U8(16, depth))
    return false;
  if (width < 1 || height < 1) return false;
  if (mapType == 1) {
    if (type != 1 && type != 9) return false;
    if (entryBits != 8 && entryBits != 15 && entryBits != 16 && entryBits != 24 && entryBits != 32) return false;
    return depth == 8 || depth == 16;
  }
  if (mapType != 0) return false;
  if (type != 2 && type != 3 && type != 10 && type != 11) return false;
  return depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
}

struct Signature {
  PictureFormat format;
  const char* name;
  bool (*matches)(ByteView head);
};

// Order matters only where signatures could overlap; TGA, with none, is last.
const Signature kSignatures[] = {
    {PictureFormat::Png, "png", Png},
    {PictureFormat::Jpeg, "jpeg", Jpeg},
    {PictureFormat::Bmp, "bmp", [](ByteView h) { return h.Starts("BM", 2); }},
    {PictureFormat::Gif, "gif", [](ByteView h) { return h.Starts("GIF87a", 6) || h.Starts("GIF89a", 6); }},
    {PictureFormat::Psd, "psd", [](ByteView h) { return h.Starts("8BPS", 4); }},
    {PictureFormat::Hdr, "hdr", Hdr},
    {PictureFormat::Pic, "pic", Pic},
    {PictureFormat::Pnm, "pnm", Pnm},
    {PictureFormat::Dds, "dds", [](ByteView h) { return h.Starts("DDS ", 4); }},
    {PictureFormat::Webp, "webp", Webp},
    {PictureFormat::Tiff, "tiff", Tiff},
    {PictureFormat::Heif, "heif", Heif},
    {PictureFormat::Jxl, "jxl", Jxl},
    {PictureFormat::Jp2, "jp2", Jp2},
    {PictureFormat::Tga, "tga", Tga},
};

}  // namespace

PictureFormat SniffFormat(ByteView head) {
  for (const Signature& s : kSignatures)
    if (s.matches(head)) return s.format;
  return PictureFormat::Unknown;
}

const char* FormatName(PictureFormat format) {
  for (const Signature& s : kSignatures)
    if (s.format == format) return s.name;
  return "unknown";
}
