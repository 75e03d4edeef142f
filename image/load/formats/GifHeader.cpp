// The header parser alone, with no call into the decoder library: the
// helper's header step runs this part, its decode the rest.
#include "Gif.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gif_lib.h>


namespace gif {

bool Matches(ByteView head) { return head.Starts("GIF87a", 6) || head.Starts("GIF89a", 6); }

bool Header(const Source& file, PictureHeader& out) {
  const ByteView b = file.Head();
  unsigned w = 0, h = 0;
  if (!Matches(b) || !b.Le16(6, w) || !b.Le16(8, h) || w == 0 || h == 0 || !b.Has(10, 3)) return false;
  out.known = true;
  out.width = w;
  out.height = h;
  out.channels = 4;
  return true;
}

}  // namespace gif
