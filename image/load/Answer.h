// The helper's first step: what the picture in the file is and which
// decoders should read it, from the bytes alone and before any decoder
// allocates a picture. Runs in the helper, under its header limits and its
// filter, and in the fuzz targets; greyscribe only reads the answer.
#pragma once

#include <cstddef>

#include "Protocol.h"

HeaderAnswer AnswerHeader(const unsigned char* file, std::size_t size);
