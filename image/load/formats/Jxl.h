// JPEG XL: a bare codestream (FF 0A) or the boxed container, decoded by libjxl
// on the calling thread (no parallel runner).
#pragma once

#include <cstddef>

#include "Bytes.h"
#include "Format.h"
#include "Source.h"

namespace jxl {

bool Matches(ByteView head);
// The codestream's size header (in the container: from the 'jxlc' box, or
// the 'jxlp' parts in order), turned by the orientation the image metadata
// names, as the decoder turns it. Channels: 1 or 3 from the colour encoding
// (3 where the colour space is unknown), plus 1 for an alpha channel. When
// the extra channels' descriptions lie too deep to read within the bounded
// look (more than 64 KiB of them), 4 is reported: an upper bound.
bool Header(const Source& file, PictureHeader& out);
void Prepare();
unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);
// The library's own basic info (JxlDecoderGetBasicInfo): the size Decode
// gives, its orientation applied, and its channels.
bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);

}  // namespace jxl
