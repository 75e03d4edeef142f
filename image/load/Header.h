// What a file's header claims, by our own bounded reading, for the refusals
// alone: the answer's size is the decoders' own header calls' (Answer.h).
// Kept where a library's call, refusing a header, cannot say why: a zero
// or oversized side (said with the numbers the file states), a header no
// decoder should be given (a JPEG scan before its frame, a Radiance file
// without a size line, a PNM header netpbm would refuse), and the sides the
// short-file check needs when no call reads them. Run in the helper's
// header step under its small limits and its filter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Format.h"
#include "Limits.h"
#include "Source.h"

// Width, height and channels from the header alone, through bounded reads.
// Formats whose size is only ever their library's (GIF, WebP, TIFF, HEIF,
// JPEG XL, DDS, and any unknown file) come back with `known` false.
PictureHeader ReadHeader(PictureFormat format, const Source& file);
// The same for bytes in memory, the format sniffed from them.
PictureHeader ReadHeader(const unsigned char* file, std::size_t size);

enum class HeaderVerdict { Unknown, Fits, Refused };

// Refuses a zero or negative dimension and a byte count, after the grey
// expansion, over MaxImageBytes. `claimedBytes` is that byte count when it fits.
HeaderVerdict CheckHeader(const PictureHeader& header, std::uint64_t& claimedBytes);

// True when an uncompressed (or run-length) BMP, TGA or PNM file, or a DDS
// texture, is too short to hold the pixels its header claims, by more than
// one row: such a file is the start of a picture, and the decoders would
// make up the rest (slowly, for a header that claims hundreds of MB).
bool FileTooShort(const Source& file, const PictureHeader& header);
bool FileTooShort(const unsigned char* file, std::size_t size, const PictureHeader& header);

// True for a BMP of a palette (8 bits a pixel or fewer) whose pixel data
// would start inside its own headers: the decoders find no palette there and
// read its colours from memory they never filled (SOIL: another picture on
// each run).
bool BmpPaletteInHeaders(ByteView file);

// A DDS header that the first decoder's reader cannot survive: a side with
// its top bit set or a byte count past the limit, more mip levels than the
// size has halvings, or a pixel format with no layout it knows.
bool DdsHeaderRefused(const Source& file);
