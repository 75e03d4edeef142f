// Netpbm's family: P1 to P6 (plain and binary bitmaps, grey maps, pixmaps,
// any maxval up to 65535) and PAM (P7) with the grey, grey+alpha, RGB,
// RGB+alpha and black-and-white tuple types, read by netpbm's own library.
#pragma once

#include <cstddef>

#include "Bytes.h"
#include "Format.h"
#include "Source.h"

namespace pnm {

bool Matches(ByteView head);
// The most of a file its text header (comments and all) may take: netpbm's
// reader sets no bound, and no header written by a tool comes near this.
constexpr std::size_t kMostHeaderBytes = std::size_t{4} << 20;
// Our own parser of the text header: exact width, height and channels.
bool Header(const Source& file, PictureHeader& out);
// The header's maxval (1 for P1/P4) and kind ('1' to '7'), for routing: a
// binary P5/P6 at maxval 255 reads the same everywhere.
bool Kind(ByteView head, char& kind, unsigned& maxval);
// The routing rule: true for what netpbm reads (P1 to P4, P7, and P5/P6 at a
// maxval other than 255); false for binary P5/P6 at 255, which keep the
// fallback decoder's pixels (the same), and for a malformed header.
bool ForNetpbm(ByteView head);
void Prepare();
// A sample becomes value * 255 / maxval rounded to nearest.
unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);
// netpbm's own reading of the header (pnm_readpaminit): width, height and
// the tuple depth, 1 to 4.
bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);

}  // namespace pnm
