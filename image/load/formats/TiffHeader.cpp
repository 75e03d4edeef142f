// The signature and the channel rule alone, with no call into the decoder
// library: the size is libtiff's own (Tiff.cpp).
#include "Tiff.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "Orient.h"

namespace tiff_format {

// Reads a TIFF's size and channel count from its bytes alone, without calling the decoder library.
// Header checks the signature, takes byte order and classic or BigTIFF layout from it, then
// follows the first directory offset and walks that directory's entries. A Dir carries the two
// layout choices through the number reads. The values gathered end in Channels, which Decode also
// calls, so the announced channel count and the decoded one follow the same rule.
bool Matches(ByteView head) {
  return head.Starts("II*\0", 4) || head.Starts("MM\0*", 4) || head.Starts("II+\0", 4) || head.Starts("MM\0+", 4);
}

// Returns 0 for a combination that is refused, and both callers test for it. For example, RGB with
// 4 samples, 1 of them extra and unspecified, gives 4 channels, while grey with 2 samples and an
// unspecified extra gives 1, because samples is not above 3.
int Channels(unsigned photometric, bool havePhotometric, unsigned samples, unsigned extra, unsigned firstExtra) {
  if (samples < 1 || extra >= samples) return 0;
  const unsigned colour = samples - extra;
  if (!havePhotometric) {
    // The library's guess for a directory without the tag.
    if (colour == 1) photometric = PHOTOMETRIC_MINISBLACK;
    else if (colour == 3) photometric = PHOTOMETRIC_RGB;
    else return 0;
  }
  // The library's reading of the first extra sample: alpha when it says so,
  // or when an unspecified one follows three or more samples.
  const bool alpha = extra >= 1 && (firstExtra == EXTRASAMPLE_ASSOCALPHA || firstExtra == EXTRASAMPLE_UNASSALPHA ||
                                    (firstExtra == EXTRASAMPLE_UNSPECIFIED && samples > 3));
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      return alpha ? 2 : 1;
    case PHOTOMETRIC_RGB:
      return alpha ? 4 : 3;
    // These come out of the RGBA reading as plain colour, so an extra sample adds no alpha channel
    // here.
    case PHOTOMETRIC_PALETTE:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_SEPARATED:
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
      return 3;
    default:
      return 0;
  }
}

}  // namespace tiff_format
