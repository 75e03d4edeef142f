// Turning an image file into samples. Kept apart from the image model so the
// pixel arithmetic links without the decoder.
#pragma once

struct DecodedPicture {
  unsigned char* pixels = nullptr;  // malloc'd, no padding
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 to 4
  bool bottomUp = false;  // false: top row first, as files store them
};

// Decodes the named file in a separate, limited process (see decode/). On
// failure returns false and leaves `out` empty; it prints nothing (the caller
// writes the one error line). A picture comes back with 3 or 4 channels and
// its rows already bottom-up.
bool DecodePicture(const char* name, DecodedPicture& out);

// Starts decoding the named file now, so that the decoder works while the
// caller does something else (greyscribe opens its window); the next
// DecodePicture of the same name collects the result, and one of another name
// drops it. Prints nothing and never fails: every verdict is kept for the
// DecodePicture that collects it.
void PrefetchPicture(const char* name);

// Waits for the helper of the last decode, stopped once its picture was
// copied but not waited for then so the export could start at once; after
// this no helper process is left.
void EndDecoding();

// Brings 1 or 2 channels to 3 or 4 in place: grey v becomes (v, v, v) and grey
// with alpha (v, a) becomes (v, v, v, a). False (picture released) when the
// wider picture would be refused or cannot be allocated.
bool WidenToColour(DecodedPicture& pic);

void ReleasePicture(DecodedPicture& pic);
