// The signature alone, with no call into the decoder library: the size is
// giflib's screen and first image (Gif.cpp).
#include "Gif.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gif_lib.h>


namespace gif {

bool Matches(ByteView head) { return head.Starts("GIF87a", 6) || head.Starts("GIF89a", 6); }

}  // namespace gif
