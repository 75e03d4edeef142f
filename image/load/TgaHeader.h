// A TGA's 18-byte header, read in one place for every check that needs it:
// the sniffer (TGA has no signature of its own), the header step, the
// short-file check and the routing of its 16-bit variants.
#pragma once

#include "Bytes.h"

struct TgaHeader {
  unsigned idLength = 0, mapType = 0, type = 0, mapLength = 0, entryBits = 0, width = 0, height = 0, depth = 0;
};

// False when the file is too short to hold the fields: the decoders need
// its first 17 bytes, not the 18th (the descriptor reads as 0 past the end).
inline bool ReadTgaHeader(ByteView f, TgaHeader& t) {
  return f.U8(0, t.idLength) && f.U8(1, t.mapType) && f.U8(2, t.type) && f.Le16(5, t.mapLength) &&
         f.U8(7, t.entryBits) && f.Le16(12, t.width) && f.Le16(14, t.height) && f.U8(16, t.depth);
}
