#define GL_GLEXT_PROTOTYPES  // glWindowPos (OpenGL 1.4)
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Rastrix.h"

static_assert(kColorModeRGB == GL_RGB && kColorModeRGBA == GL_RGBA, "colour modes match OpenGL");

namespace {

// Tests shrink the tile to see the seams on a small picture; never larger
// than what the implementation takes.
int TestTileLimit() {
  static const int limit = [] {
    const char* v = std::getenv("GREY_TEST_TILE");
    const long n = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
    return n >= 1 && n <= 1 << 30 ? static_cast<int>(n) : 0;
  }();
  return limit;
}

// The widest and tallest block one glDrawPixels shows whole. Mesa draws the
// pixels as a texture and silently drops what lies past its largest texture
// (16384 on llvmpipe, in each direction); the viewport's own limit bounds any
// drawing.
void TileLimits(int& w, int& h) {
  GLint texture = 0;
  GLint viewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  // Every implementation allows at least 64; a failed query must not stall the loop.
  w = std::max(64, std::min(texture, viewport[0]));
  h = std::max(64, std::min(texture, viewport[1]));
  if (const int t = TestTileLimit()) {
    w = std::min(w, t);
    h = std::min(h, t);
  }
}

// Window coordinates of an object point when glRasterPos marks it invalid
// (outside the viewport): the same transform, done here, so the tiles that
// do reach the window are still drawn. False when it has no image.
bool WindowPoint(float x, float y, float& wx, float& wy) {
  GLdouble mv[16], pr[16];
  GLint vp[4];
  glGetDoublev(GL_MODELVIEW_MATRIX, mv);
  glGetDoublev(GL_PROJECTION_MATRIX, pr);
  glGetIntegerv(GL_VIEWPORT, vp);
  double eye[4], clip[4];
  for (int r = 0; r < 4; ++r) eye[r] = mv[r] * x + mv[4 + r] * y + mv[12 + r];
  for (int r = 0; r < 4; ++r) clip[r] = pr[r] * eye[0] + pr[4 + r] * eye[1] + pr[8 + r] * eye[2] + pr[12 + r] * eye[3];
  if (!(clip[3] > 0)) return false;
  wx = static_cast<float>(vp[0] + (clip[0] / clip[3] + 1) * vp[2] / 2);
  wy = static_cast<float>(vp[1] + (clip[1] / clip[3] + 1) * vp[3] / 2);
  return true;
}

// True when [a, a + length * zoom] misses [lo, hi] by more than a pixel.
bool Outside(double a, int length, double zoom, double lo, double hi) {
  const double b = a + length * zoom;
  return std::max(a, b) < lo - 1 || std::min(a, b) > hi + 1;
}

// glDrawPixels starts at the raster position rounded to a whole pixel, so a
// tile lines up with its neighbours exactly only where origin + start * zoom
// is a whole number. Where the tile must end, the end in the upper half of
// the allowed run that comes nearest to one; `exact` tells whether it is one.
int TileEnd(int start, int size, int limit, double origin, double zoom, bool& exact) {
  exact = true;
  if (size - start <= limit) return size;
  int best = start + limit;
  double bestOff = 1;
  for (int e = start + limit; e > start + limit / 2; --e) {
    const double at = origin + static_cast<double>(e) * zoom;
    const double off = std::fabs(at - std::nearbyint(at));
    if (off < bestOff) {
      best = e;
      bestOff = off;
      if (off < 1e-4) break;
    }
  }
  exact = bestOff < 1e-4;
  return best;
}

// Texels a tile reaches past its end when its neighbour's start was rounded:
// enough to cover the pixel the rounding may open; the neighbour, drawn
// later, covers the overlap again.
int Overlap(bool exact, double zoom) {
  if (exact) return 0;
  const double z = std::fabs(zoom);
  return z >= 1 ? 1 : static_cast<int>(std::ceil(1 / z)) + 1;
}

}  // namespace

// The picture goes out in tiles the implementation draws whole, each at its
// own window position (a raster position off the window would be invalid and
// its tile dropped, hence glWindowPos) with the same zoom, reading straight
// from the buffer through the unpack row length: the same pixels as one
// glDrawPixels where that works, and the whole picture where it would crop.
void Rastrix::Display() {
  // Rows are not padded, so unpacking must not assume 4-byte alignment.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelZoom(zoomH, zoomV);
  glRasterPos2f(static_cast<float>(PosX), static_cast<float>(PosY));
  if (data == nullptr || sizeX < 1 || sizeY < 1) return;

  GLboolean valid = GL_FALSE;
  GLfloat raster[4] = {0, 0, 0, 1};
  glGetBooleanv(GL_CURRENT_RASTER_POSITION_VALID, &valid);
  glGetFloatv(GL_CURRENT_RASTER_POSITION, raster);
  float ox = raster[0], oy = raster[1];
  if (valid == GL_FALSE && !WindowPoint(static_cast<float>(PosX), static_cast<float>(PosY), ox, oy)) return;
  const float oz = valid == GL_FALSE ? 0.0f : raster[2];

  int tileW = 0, tileH = 0;
  TileLimits(tileW, tileH);
  GLint vp[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, vp);

  // The picture's own origin as glDrawPixels uses it: rounded.
  const double x0 = std::nearbyint(ox), y0 = std::nearbyint(oy);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, sizeX);
  bool exactY = true;
  for (int ty = 0, endY = 0; ty < sizeY; ty = endY) {
    endY = TileEnd(ty, sizeY, tileH, y0, zoomV, exactY);
    const int th = std::min(sizeY - ty, endY - ty + Overlap(exactY, zoomV));
    const double wy = y0 + static_cast<double>(ty) * zoomV;
    if (Outside(wy, th, zoomV, vp[1], vp[1] + vp[3])) continue;
    glPixelStorei(GL_UNPACK_SKIP_ROWS, ty);
    bool exactX = true;
    for (int tx = 0, endX = 0; tx < sizeX; tx = endX) {
      endX = TileEnd(tx, sizeX, tileW, x0, zoomH, exactX);
      const int tw = std::min(sizeX - tx, endX - tx + Overlap(exactX, zoomH));
      const double wx = x0 + static_cast<double>(tx) * zoomH;
      if (Outside(wx, tw, zoomH, vp[0], vp[0] + vp[2])) continue;
      glPixelStorei(GL_UNPACK_SKIP_PIXELS, tx);
      // The first tile keeps the raster position itself, unrounded.
      glWindowPos3f(tx == 0 ? ox : static_cast<float>(wx), ty == 0 ? oy : static_cast<float>(wy), oz);
      glDrawPixels(tw, th, colorMode, GL_UNSIGNED_BYTE, data);
    }
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  // Leave the raster position where one draw would have left it.
  glRasterPos2f(static_cast<float>(PosX), static_cast<float>(PosY));
}
