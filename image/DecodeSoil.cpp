/*
 * Decodes in-process through SOIL, keeping the file's own channel count; bottomUp stays false, so
 * the loader flips the rows.
 */
#include <SOIL/SOIL.h>

#include "Decode.h"

bool DecodePicture(const char* name, DecodedPicture& out) {
  out = DecodedPicture{};
  int w = 0, h = 0, c = 0;
  unsigned char* p = SOIL_load_image(name, &w, &h, &c, SOIL_LOAD_AUTO);
  if (p == nullptr) return false;
  out.pixels = p;
  out.width = w;
  out.height = h;
  out.channels = c;
  return true;
}
