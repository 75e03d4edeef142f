/*
 * Loads a file into an Image and keeps the reason of the last load for LastLoadResult. The old
 * picture and the old reason are dropped before the new file is tried.
 */
#include <cerrno>
#include <cstdlib>

#include "Console.h"
#include "Load.h"
#include "Rastrix.h"

namespace {
LoadResult lastLoad;
}

const LoadResult& LastLoadResult() { return lastLoad; }

void ReleasePicture(DecodedPicture& pic) {
  ReleasePixels(pic.pixels);
  pic = DecodedPicture{};
}

bool Image::LoadImageFile(const char* name) {
  Release();
  lastLoad = LoadResult{};
  DecodedPicture pic;
  if (name == nullptr || !DecodePicture(name, pic, &lastLoad)) {
    // DecodePicture never sees a null name, so the reason is filled in here.
    if (name == nullptr) lastLoad.outcome = LoadOutcome::CannotOpen, lastLoad.error = EFAULT;
    WriteStdoutText("Error loading image ");
    WriteStdoutText(name != nullptr ? name : "");
    WriteStdoutText(".\n");
    return false;
  }
  // The helper hands its rows over straight into their bottom-up places,
  // already 3 or 4 channels.
  data = pic.pixels;
  // The image now holds the buffer, so `pic` must not be released here.
  sizeX = pic.width;
  sizeY = pic.height;
  channels = pic.channels;
  return true;
}

int Rastrix::Load(const char* nome) {
  if (!LoadImageFile(nome)) return 0;
  SetColorMode();
  return 1;
}
