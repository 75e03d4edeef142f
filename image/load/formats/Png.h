// PNG pictures, decoded with libpng to the 8-bit pixels SOIL and the
// fallback decoder give every file they read right: the first decoder of
// every PNG, and the only one past their 2^30-byte limits or in the band
// where SOIL never finishes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Bytes.h"
#include "DecoderModule.h"
#include "Format.h"
#include "Source.h"

namespace png_format {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The image header (IHDR) and whether a tRNS chunk comes before the data.
struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;    // 1, 2, 4, 8 or 16
  int colourType = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  bool interlaced = false;
  bool transparency = false;  // a tRNS chunk (for types 0, 2, 3)
};

// True when the first bytes carry the PNG signature.
bool Matches(ByteView head);

// Our own bounded parser, for the routing and the refusals alone (the
// answer's size is libpng's header call's): the IHDR, then chunk headers up to the first IDAT
// (at most a few thousand, by offset, never their contents) to learn whether
// a tRNS chunk is there. False when the header is malformed or cut short.
// Where the walk gives up before the data (too many chunks), transparency is
// assumed: the channel count is then an upper bound.
bool ReadHeader(const Source& file, PngHeader& out);

// Deflate's most: no stream gives more than this many bytes for each of its own.
constexpr std::uint64_t kMostInflation = 1032;
// False when the image data, all its IDAT chunks together, could not inflate
// to the filtered rows the header claims even at deflate's most: the claim
// is one the file cannot back. True for an interlaced file (its passes are
// left to the decoders). The chunks are walked by their headers alone, over
// the whole file where the source is the helper's mapping.
bool DataCanHold(const Source& file, const PngHeader& h);

// The file's channel count as decoded: 1 grey, 2 grey with alpha or a tRNS
// colour, 3 RGB or palette, 4 with alpha or tRNS.
int Channels(const PngHeader& h);

// What SOIL does with a well-formed file of this header.
// Miscounts: it decodes a grey or RGB picture with a tRNS colour into grey
// and alpha (RGB and alpha) but reports one channel fewer, so whoever takes
// its word reads the rows wrongly; the fallback decoder reads such files.
enum class SoilDoes { Decodes, Refuses, Hangs, Miscounts };
SoilDoes Soil(const PngHeader& h);
// True when the fallback decoder decodes a well-formed file of this header
// and size.
bool FallbackDecodes(const PngHeader& h, std::uint64_t fileSize);
// True when this decoder should take the file alone, with nothing to try
// after it: neither small decoder reads it, or SOIL would spin.
bool PastSmallDecoders(const PngHeader& h, std::uint64_t fileSize);

// Nothing to set up: libpng reads from memory and starts no thread.
inline void Prepare() {}

// The whole file in memory to a malloc'd picture, top row first, 8 bits a
// sample (16-bit samples keep their high byte), palette expanded to RGB, a
// tRNS chunk turned into an alpha channel. Null on any failure; refuses
// before allocating when the picture, widened to 3 or 4 channels as the
// image model holds it, would pass 2147483647 bytes, and before reading a
// file whose PLTE and tRNS SOIL and the fallback decoder read otherwise than
// libpng: a second PLTE or one after the image data, a second tRNS before
// it, a palette longer than its bit depth indexes or a tRNS that does not
// fit the palette (they take the last chunk, and the chunks as they stand).
unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);
// libpng's own reading of the chunks before the data (png_read_info): the
// size and channels Decode gives. False for a file Decode leaves to others.
bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);
// Decode's pixels straight into `out` (DecoderModule.h's decodeInto): rows
// bottom-up, grey widened, for a picture of exactly the given size.
bool DecodeInto(const unsigned char* file, std::size_t size, unsigned char* out, std::size_t outBytes, int width,
                int height, int& channels, RowsDoneFn rowsDone, void* ctx);

}  // namespace png_format
