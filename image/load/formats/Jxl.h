// JPEG XL: a bare codestream (FF 0A) or the boxed container, decoded by libjxl
// on the calling thread (no parallel runner).
#pragma once

#include <cstddef>

#include "Bytes.h"
#include "Format.h"
#include "Source.h"

namespace jxl {

bool Matches(ByteView head);
void Prepare();
unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);
// The library's own basic info (JxlDecoderGetBasicInfo): the size Decode
// gives, its orientation applied, and its channels.
bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);

}  // namespace jxl
