// What a file's header says about its picture, read before anything decodes
// it (our own bounded parsers: no decoder's code runs in greyscribe), and the
// sizes and limits that follow from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Format.h"
#include "Source.h"

// Width, height and channels from the header alone, through bounded reads.
// Formats whose size is not read here (DDS, and any unknown file) come back
// with `known` false.
PictureHeader ReadHeader(PictureFormat format, const Source& file);
// The same for bytes in memory, the format sniffed from them.
PictureHeader ReadHeader(const unsigned char* file, std::size_t size);

// Channels of the picture we keep: grey (1) becomes 3, grey with alpha (2) 4.
int WideChannels(int channels);

enum class HeaderVerdict { Unknown, Fits, Refused };

// Refuses a zero or negative dimension and a byte count, after the grey
// expansion, over MaxImageBytes. `claimedBytes` is that byte count when it fits.
HeaderVerdict CheckHeader(const PictureHeader& header, std::uint64_t& claimedBytes);

// True when an uncompressed (or run-length) BMP, TGA or PNM file is too
// short to hold the pixels its header claims, by more than one row: such a
// file is the start of a picture, and the decoders would make up the rest
// (slowly, for a header that claims hundreds of MB).
bool FileTooShort(const Source& file, const PictureHeader& header);
bool FileTooShort(const unsigned char* file, std::size_t size, const PictureHeader& header);

// A DDS header that the first decoder's reader cannot survive: a side with
// its top bit set or a byte count past the limit, more mip levels than the
// size has halvings, or a pixel format with no layout it knows.
bool DdsHeaderRefused(const Source& file);

// The picture size the limits are worked out from when no header tells it:
// a compressed texture may hold 8 times its file size.
std::uint64_t ClaimWithoutHeader(std::uint64_t fileSize);

// The most of the file a decoder may need for a picture of `claimedBytes`:
// compressed data never needs more than a few times the pixels, so the rest
// of a file far larger than its picture (a sparse file, junk appended) is
// never read. The whole file when no header tells the picture's size.
std::uint64_t FileBytesNeeded(std::uint64_t claimedBytes, bool known, std::uint64_t fileSize);

// CPU-time limit for one decode: a floor of 4 s, then 1 s for every 20 MB of
// claimed picture, several times what the slowest decoder we measured needs.
std::uint64_t DecodeCpuLimitSeconds(std::uint64_t claimedBytes);
// Wall-clock ceiling for one decode, well above its CPU time, for a helper
// that stalls without using any.
std::uint64_t DecodeTimeLimitMs(std::uint64_t claimedBytes);

// Address-space limit for the decoder process: its own code and libraries,
// the picture a few times over (compressed data, the decoder's working copy,
// its result and a format conversion) and the file.
std::uint64_t DecodeMemoryLimitBytes(std::uint64_t claimedBytes, std::uint64_t fileSize);
