/*
 * Holds a picture as one block of bytes without row padding, and sizes, flips, reads and changes
 * it. ImageByteCount decides whether a size is allowed before Allocate asks for memory. RowAddress
 * and PixelAddress turn coordinates into pointers, or null outside the picture, and the pixel
 * functions rest on that null. Every block is given back through ReleasePixels, which looks in a
 * shared, locked table to choose between munmap and free.
 */
#include "Rastrix.h"

#include <sys/mman.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

// False leaves bytes untouched. A zero factor is allowed and gives 0 bytes, so success does not
// mean there is anything to allocate.
bool ImageByteCount(long long sizeX, long long sizeY, long long channels, std::size_t& bytes) {
  if (sizeX < 0 || sizeY < 0 || channels < 0) return false;
  const long long limit = static_cast<long long>(MaxImageBytes);
  if (sizeX > limit || sizeY > limit || channels > limit) return false;
  // Each step is checked before it is taken, so nothing wraps.
  if (sizeX != 0 && sizeY > limit / sizeX) return false;
  const long long pixels = sizeX * sizeY;
  if (channels != 0 && pixels > limit / channels) return false;
  bytes = static_cast<std::size_t>(pixels * channels);
  return true;
}

namespace {
// The adopted mappings: few at a time (the one image, a picture in hand).
// Plain data, so that the global image released at exit still finds its own.
struct Mapped {
  unsigned char* p;
  std::size_t bytes;
};
constexpr std::size_t kMostMapped = 8;
Mapped mapped[kMostMapped];
std::mutex mappedLock;
}  // namespace

// False, for null or a full table, means the mapping was not entered: the caller still owns it and
// must not pass it to ReleasePixels, which would hand it to free.
bool AdoptMappedPixels(unsigned char* p, std::size_t bytes) {
  if (p == nullptr) return false;
  std::lock_guard<std::mutex> lock(mappedLock);
  for (Mapped& m : mapped)
    if (m.p == nullptr) {
      m = Mapped{p, bytes};
      return true;
    }
  return false;
}

void ReleasePixels(unsigned char* p) {
  if (p == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(mappedLock);
    for (Mapped& m : mapped)
      if (m.p == p) {
        ::munmap(p, m.bytes);
        // The lock is held since before munmap, so a new mapping at the same address cannot be
        // entered while the old entry still stands.
        m = Mapped{nullptr, 0};
        return;
      }
  }
  std::free(p);
}

Image::Image(int channels_) : data(nullptr), sizeX(0), sizeY(0), channels(channels_) {}

Image::~Image() { Release(); }

// The sizes stay as they were, so a null data, not a zero size, marks a picture without pixels. A
// second call does nothing.
void Image::Release() {
  ReleasePixels(data);
  data = nullptr;
}

// Rows are swapped in pairs from the two ends inward. With 5 rows there are 2 swaps and row 2
// stays; a row of 5000 bytes goes in pieces of 4096 and 904.
void Image::FlipY() {
  if (data == nullptr || sizeY < 2) return;
  const std::size_t TamLinha = static_cast<std::size_t>(sizeX) * static_cast<std::size_t>(channels);
  // A fixed buffer swaps the rows piece by piece, so flipping cannot fail.
  unsigned char ImgLineTemp[4096];
  unsigned char* InicioLinhaA = data;
  unsigned char* InicioLinhaB = data + static_cast<std::size_t>(sizeY - 1) * TamLinha;
  for (int line = 0; line < sizeY / 2; ++line) {
    for (std::size_t done = 0; done < TamLinha; done += sizeof ImgLineTemp) {
      const std::size_t n = TamLinha - done < sizeof ImgLineTemp ? TamLinha - done : sizeof ImgLineTemp;
      std::memcpy(ImgLineTemp, InicioLinhaA + done, n);
      std::memcpy(InicioLinhaA + done, InicioLinhaB + done, n);
      std::memcpy(InicioLinhaB + done, ImgLineTemp, n);
    }
    InicioLinhaA += TamLinha;
    InicioLinhaB -= TamLinha;
  }
}

Rastrix::Rastrix(int /*channels*/)
    : Image(3), PosX(0), PosY(0), zoomH(1.0f), zoomV(1.0f), colorMode(kColorModeRGB) {
  // Every caller asks for 3; the count stays 3 whatever is passed.
  SetColorMode();
}

// The result of SetSize is lost here; after a failure data is null and both sizes are 0.
Rastrix::Rastrix(int sizeX_, int sizeY_, int channels_)
    : Image(3), PosX(0), PosY(0), zoomH(1.0f), zoomV(1.0f), colorMode(kColorModeRGB) {
  SetSize(sizeX_, sizeY_, channels_);
}

bool Rastrix::SetSize(int sizeX_, int sizeY_, int channels_) { return Allocate(sizeX_, sizeY_, channels_, true); }

bool Rastrix::SetSizeUnfilled(int sizeX_, int sizeY_, int channels_) {
  return Allocate(sizeX_, sizeY_, channels_, false);
}

// The old pixels go first, so a failed call loses them too. Without white the new bytes are
// indeterminate and must be written before they are read.
bool Rastrix::Allocate(int sizeX_, int sizeY_, int channels_, bool white) {
  Release();
  std::size_t tam = 0;
  const bool fits = (channels_ == 3 || channels_ == 4) && ImageByteCount(sizeX_, sizeY_, channels_, tam);
  if (fits) {
    sizeX = sizeX_;
    sizeY = sizeY_;
    channels = channels_;
    if (tam > 0) {
      data = static_cast<unsigned char*>(std::malloc(tam));
      if (data != nullptr && white) std::memset(data, 255, tam);
    }
  }
  PosX = PosY = 0;
  zoomH = zoomV = 1.0f;
  // A size such as 0 by 5 needs no bytes, so null data is a success there.
  if (!fits || (tam > 0 && data == nullptr)) {
    sizeX = sizeY = 0;
    return false;
  }
  SetColorMode();
  return true;
}

void Rastrix::Delete() { Release(); }

void Rastrix::SetColorMode() {
  if (channels == 3) colorMode = kColorModeRGB;
  if (channels == 4) colorMode = kColorModeRGBA;
}

const unsigned char* Rastrix::RowAddress(int y) const {
  if (data == nullptr || y < 0 || y >= sizeY) return nullptr;
  // Widened before multiplying, as the product may not fit an int. With 10 pixels of 3 channels,
  // row 2 starts at byte 60.
  return data + static_cast<std::size_t>(y) * static_cast<std::size_t>(sizeX) * static_cast<std::size_t>(channels);
}

unsigned char* Rastrix::RowAddress(int y) {
  return const_cast<unsigned char*>(static_cast<const Rastrix*>(this)->RowAddress(y));
}

// Continuing that example, x = 3 adds 9 and gives byte 69.
const unsigned char* Rastrix::PixelAddress(int x, int y) const {
  const unsigned char* row = x >= 0 && x < sizeX ? RowAddress(y) : nullptr;
  return row == nullptr ? nullptr : row + static_cast<std::size_t>(x) * static_cast<std::size_t>(channels);
}

unsigned char* Rastrix::PixelAddress(int x, int y) {
  return const_cast<unsigned char*>(static_cast<const Rastrix*>(this)->PixelAddress(x, y));
}

// Points outside are dropped, so lines may run past the edges. A fourth channel keeps its value.
void Rastrix::DrawPixel(int x, int y, unsigned char r, unsigned char g, unsigned char b) {
  unsigned char* p = PixelAddress(x, y);
  if (p == nullptr) return;
  p[0] = r;
  p[1] = g;
  p[2] = b;
}

// Outside the picture the answer is black, the same as for a black pixel.
void Rastrix::ReadPixel(int x, int y, unsigned char& r, unsigned char& g, unsigned char& b) const {
  const unsigned char* p = PixelAddress(x, y);
  if (p == nullptr) {
    r = g = b = 0;
    return;
  }
  r = p[0];
  g = p[1];
  b = p[2];
}

double Rastrix::GetPointIntensity(int x, int y) const {
  unsigned char r, g, b;
  ReadPixel(x, y, r, g, b);
  // The order of evaluation is part of the text format: the weights fall just
  // short of 1 in double, so (128,128,128) gives 127.99999999999999, i.e. 127.
  return PointIntensity(r, g, b);
}

// White, and with 4 channels the alpha becomes 255 as well.
void Rastrix::Clear() {
  if (data == nullptr) return;
  std::memset(data, 255, static_cast<std::size_t>(sizeX) * sizeY * channels);
}

// Bytes are copied in one run and the target keeps its own size, so pixels keep their places only
// when both have the same width and channels.
void Rastrix::CopyTo(Rastrix* i) {
  if (i == nullptr || i->data == nullptr || data == nullptr) return;
  const std::size_t mine = static_cast<std::size_t>(sizeX) * sizeY * channels;
  const std::size_t theirs = static_cast<std::size_t>(i->sizeX) * i->sizeY * i->channels;
  // Never write past the target's own buffer.
  std::memcpy(i->data, data, mine < theirs ? mine : theirs);
}
