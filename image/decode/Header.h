// What a file's header says about its picture, read before anything decodes
// it, and the sizes and limits that follow from it.
#pragma once

#include <cstddef>
#include <cstdint>

struct PictureHeader {
  bool known = false;  // false: no header query reads this format (DDS, say)
  long long width = 0;
  long long height = 0;  // row order already taken out: never negative for a top-down BMP
  int channels = 0;      // as the file holds them, 1 to 4
};

// Reads width, height and channels from the header alone.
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
bool FileTooShort(const unsigned char* file, std::size_t size, const PictureHeader& header);

// The picture size the limits are worked out from when no header tells it:
// a compressed texture may hold 8 times its file size.
std::uint64_t ClaimWithoutHeader(std::uint64_t fileSize);

// Wall-clock limit for one decode: a floor of 2 s, then 1 s for every 50 MB
// of claimed picture, so a legitimate 2 GB picture still has ~45 s.
std::uint64_t DecodeTimeLimitMs(std::uint64_t claimedBytes);

// Address-space limit for the decoder process: its own code and libraries,
// the picture a few times over (compressed data, the decoder's working copy,
// its result and a format conversion) and the file.
std::uint64_t DecodeMemoryLimitBytes(std::uint64_t claimedBytes, std::uint64_t fileSize);
