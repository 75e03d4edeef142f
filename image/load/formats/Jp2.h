// JPEG 2000: a .jp2 file or a bare codestream (.j2k, .j2c), decoded by
// libopenjp2 from memory on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Bytes.h"
#include "Format.h"
#include "Source.h"

namespace jp2 {

constexpr unsigned char kBoxed[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
constexpr unsigned char kBare[] = {0xFF, 0x4F, 0xFF, 0x51};  // SOC, then SIZ
// Channels kept of a picture with this many components.
inline int ChannelsOf(std::uint32_t components) { return components >= 4 ? 4 : static_cast<int>(components); }

bool Matches(ByteView head);
// The codestream's SIZ marker (in a .jp2, at the start of the 'jp2c' box):
// the image area and the component count. Channels as decoded: 1 grey,
// 2 grey+alpha, 3 colour, 4 colour+alpha (further components dropped); in a
// .jp2 with a palette, the palette's columns (or its channel map's entries)
// instead of the coded components.
bool Header(const Source& file, PictureHeader& out);
// The enumerated colour space (16 sRGB, 17 grey, 18 sYCC, 24 e-sYCC, 12
// CMYK...) the header box's first colour box names, or 0 for none, another
// method or a bare codestream.
std::uint32_t ColourSpace(const Source& file);
// False when some tile of the picture has no coded data in the codestream
// (or there are more tiles than a codestream can name): the decoder would
// fill the whole picture for the few tiles the file holds, so the claim is
// one the file cannot back. True when the codestream cannot be walked: the
// decoder refuses it itself.
bool EveryTileCoded(const Source& file);
// True when every component of every tile is coded with the reversible
// wavelet (by the main header and each tile-part's), as far as the
// codestream can be walked.
bool EveryComponentReversible(const Source& file);
// True when the decoded components are the coded ones in their order: a
// bare codestream, or a .jp2 with no palette, no channel map, and channel
// definitions (if any) that move no channel.
bool ChannelsAsCoded(const Source& file);
// The library's own reading of the main header, no tile decoded: the size
// Decode gives. Channels 0: a palette is applied only as it decodes.
bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);
// Worker threads come only from OPJ_NUM_THREADS in the environment: it is
// cleared so that none start.
void Prepare();
// Components of another precision than 8 bits are scaled to 8 as
// value * 255 / (2^prec - 1) rounded to nearest (signed ones first shifted by
// 2^(prec-1)). Subsampled components and YCC/CMYK colour spaces are refused.
unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);

// How much of the picture one decode call makes: a picture whose
// components each fit in `bytes` (4 bytes a sample, the library's) is
// decoded whole; a larger one in windows, each decoded and converted
// before the next, a component of a window within `bytes`: whole tiles,
// or bands of whole rows. Bands are `fewestRows` rows at least, beyond
// `bytes` in a picture wide enough, or with `columns` cut into columns
// too (each window's code-blocks decoded again by the next: far slower).
struct Windows {
  std::uint64_t bytes = std::uint64_t{16} << 20;
  std::uint64_t fewestRows = 256;
  bool columns = false;
};
// Decode, with windows of that size: the same pixels whatever the windows.
// `decodes`, if given, counts the library's decode calls made.
unsigned char* DecodeInWindows(const unsigned char* file, std::size_t size, const Windows& windows, int& width,
                               int& height, int& channels, std::size_t* decodes = nullptr);

}  // namespace jp2
