// The helper's first step: what the picture in the file is and which
// decoders should read it, before any decoder allocates a picture. Runs in
// the helper, under its header limits and its filter, and in the fuzz
// targets; greyscribe only reads the answer.
#pragma once

#include <cstddef>

#include "Protocol.h"

// A planned decoder's own header call (the helper's loaded module, or the
// library itself in a test): false where that decoder has none, is not
// there, or does not read the file's header. Channels 0: it cannot tell.
using HeaderCall = bool (*)(DecoderId decoder, const unsigned char* file, std::size_t size, int& width, int& height,
                            int& channels);

// The picture's sides come from the first planned decoder whose header call
// reads the file, its channels from the first that tells them. Where none
// reads it (or `call` is null), the file is refused as its own bytes claim
// (a zero or oversized side, a header that cannot be right) or, where they
// claim nothing, left unsized for the decoders to refuse.
HeaderAnswer AnswerHeader(const unsigned char* file, std::size_t size, HeaderCall call = nullptr);
