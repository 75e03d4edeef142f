/*
 * Loads a file into the picture by chaining decoding, widening and the size check, then taking
 * over the buffer; the outcome stays in one static record that the next load resets.
 */
#include <cstdio>

#include "Console.h"
#include "Decode.h"
#include "Outcome.h"
#include "Rastrix.h"

namespace {
LoadResult lastLoad;
}

const LoadResult& LastLoadResult() { return lastLoad; }

bool Image::LoadImageFile(const char* name) {
  lastLoad = LoadResult{};
  Release();
  DecodedPicture pic;
  std::size_t bytes = 0;
  bool ok = name != nullptr && DecodePicture(name, pic) && WidenToColour(pic) &&
            ImageByteCount(pic.width, pic.height, pic.channels, bytes) && pic.width > 0 && pic.height > 0;
  if (!ok) {
    ReleasePicture(pic);
    lastLoad.outcome = LoadOutcome::Damaged;
    WriteStdoutText("Error loading image ");
    WriteStdoutText(name != nullptr ? name : "");
    WriteStdoutText(".\n");
    return false;
  }
  // Ownership of the malloc'd block moves here; DecodedPicture has no destructor, so it is freed
  // once, by Release.
  data = pic.pixels;
  sizeX = pic.width;
  sizeY = pic.height;
  channels = pic.channels;
  // The decoder hands its rows over straight into their bottom-up places.
  if (!pic.bottomUp) FlipY();
  return true;
}

int Rastrix::Load(const char* nome) {
  if (!LoadImageFile(nome)) return 0;
  SetColorMode();
  return 1;
}
