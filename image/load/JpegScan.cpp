#include "JpegScan.h"

bool JpegHasScan(ByteView f) {
  if (!f.Starts("\xFF\xD8", 2)) return false;
  std::size_t at = 2;
  bool frame = false;
  for (;;) {
    unsigned b = 0;
    // Anything but a marker between segments is passed over.
    while (f.U8(at, b) && b != 0xFF) ++at;
    while (f.U8(at, b) && b == 0xFF) ++at;
    unsigned marker = 0;
    if (!f.U8(at, marker)) return false;
    ++at;
    if (marker == 0xDA) return frame;
    if (marker == 0xD9) return false;
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    unsigned len = 0;
    if (!f.Be16(at, len) || len < 2) return false;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) frame = true;
    at += len;
  }
}
