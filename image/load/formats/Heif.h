// HEIF, HEIC and AVIF: the ISO base media box structure with an HEVC or AV1
// coded primary image, decoded by libheif with its own decoders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Bytes.h"
#include "Format.h"
#include "Source.h"

namespace heif {

// Our own reading of the primary item, for the decode's checks: its size as
// coded and whether it has alpha; false when a grid does not fit its size.
// The primary item's transformations are listed in their 'ipma' order, the
// order they apply in.
struct Transform {
  char kind = 0;       // 'c' a clean aperture, 'r' a rotation, 'm' a mirror
  unsigned value = 0;  // quarter turns anticlockwise; the mirror's axis
  // The clean aperture: width, height, horizontal and vertical offset, each
  // a fraction (numerator, denominator), the offsets signed.
  std::int64_t clap[8] = {};
};
struct Checked {
  std::uint32_t width = 0, height = 0;
  bool alpha = false;
  static constexpr int kMostTransforms = 8;
  Transform transforms[kMostTransforms];
  int transformCount = 0;
};
bool CheckPrimary(const unsigned char* file, std::size_t size, Checked& out);
// The primary item's claim as its 'ispe' (a grid's own) states it, for the
// refusals alone: where the library's header call refuses a claim past its
// own limits (libheif 1.19 and later refuse a 65535 x 65535 grid there,
// 1.15 answers it), the file is refused with the size it claims, the same
// on every release. Channels: 4 with an alpha item, else 3.
bool Header(const Source& file, PictureHeader& out);

// Whether a grid primary item's tiles (all of its first tile's size, as the
// format has them) cover the size it is pasted into: a grid whose tiles
// leave most of it empty claims far more picture than the file holds.
// True for anything else, and for what cannot be read here.
bool TilesCover(const Source& file);

// An 'ftyp' box first, with a still-image brand (heic, heix, mif1, avif...)
// as its major or one of its compatible brands.
bool Matches(ByteView head);
void Prepare();
// The library's own reading of the primary item's handle, without decoding
// it: its coded size, with the item's crops and turns applied as Decode
// applies them, and its channels: the size and channels Decode gives.
bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);
unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);

}  // namespace heif
