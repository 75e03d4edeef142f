// The signature alone, with no call into the decoder library: the size is
// libjxl's own basic info (Jxl.cpp).
#include "Jxl.h"

namespace jxl {

namespace {

const unsigned char kBare[] = {0xFF, 0x0A};
const unsigned char kBoxed[] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};

}  // namespace

bool Matches(ByteView head) { return head.Starts(kBare, sizeof kBare) || head.Starts(kBoxed, sizeof kBoxed); }

}  // namespace jxl
