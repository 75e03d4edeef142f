#include <GL/gl.h>

#include "Rastrix.h"

static_assert(kColorModeRGB == GL_RGB && kColorModeRGBA == GL_RGBA, "colour modes match OpenGL");

void Rastrix::Display() {
  // Rows are not padded, so unpacking must not assume 4-byte alignment.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelZoom(zoomH, zoomV);
  glRasterPos2f(static_cast<float>(PosX), static_cast<float>(PosY));
  if (data == nullptr || sizeX < 1 || sizeY < 1) return;
  glDrawPixels(sizeX, sizeY, colorMode, GL_UNSIGNED_BYTE, data);
}
