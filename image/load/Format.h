// The formats the loading path knows by their signature (each its row of
// FormatTable.cpp), and what a file's header says about its picture.
#pragma once

#include "Bytes.h"

enum class PictureFormat {
  Unknown,
  Png,
  Jpeg,
  Bmp,
  Tga,  // no signature: recognised from a header that holds together
  Gif,
  Psd,
  Hdr,
  Pic,
  Pnm,  // P1 to P7 (P7 is PAM)
  Dds,
  Webp,
  Tiff,
  Heif,  // HEIF, HEIC and AVIF: the same box structure
  Jxl,   // a bare codestream or the boxed container
  Jp2,   // a .jp2 file or a bare codestream (.j2k)
};
// The last of them, for whoever reads a format's number off the wire (a new
// format comes after it, and becomes the last).
constexpr unsigned kLastFormat = static_cast<unsigned>(PictureFormat::Jp2);

// What the header says. `known` false: this format's size is not read from
// its header; the limits are then worked out from the file's size.
struct PictureHeader {
  bool known = false;
  long long width = 0;
  long long height = 0;
  int channels = 0;  // as the file holds them, 1 to 4
  // The format is recognised but its header cannot be right (a JPEG scan
  // before any frame, a Radiance file without a size line): refused unread.
  bool damaged = false;
};
