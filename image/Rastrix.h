// The in-memory picture shared by greyscribe and greypaint.
//
// Contract:
//  - `data` holds sizeX * sizeY * channels bytes of interleaved 8-bit samples,
//    red, green, blue (and alpha when channels is 4); nothing else is ever
//    seen by the pixel operations: decoded grey files are widened to 3 or 4.
//  - Rows follow each other without padding and are stored bottom-up: row 0 is
//    the lowest row on screen. Pixel (x, y) starts at (y * sizeX + x) * channels.
//  - The byte count never exceeds 2147483647 (`MaxImageBytes`), so every offset
//    fits in a signed 32-bit integer; larger or negative sizes are refused.
//  - The buffer comes from malloc (or is a shared mapping the loader adopted,
//    see AdoptMappedPixels) and is owned by the object; Delete releases it
//    and may be called any number of times. The object cannot be copied.
//  - A failed load or size leaves no buffer (data is null).
//  - Pixels outside the picture are never touched: DrawPixel ignores them and
//    ReadPixel answers black.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest byte count a picture may have: offsets are held in 32 bits.
constexpr std::size_t MaxImageBytes = 2147483647u;

// The one size check: true and the byte count when sizeX * sizeY * channels is
// non-negative and at most MaxImageBytes. Checked before multiplying.
bool ImageByteCount(long long sizeX, long long sizeY, long long channels, std::size_t& bytes);

// A picture buffer that is a shared memory mapping of `bytes` bytes rather
// than a block of the C library's heap: the loader's, where the decoder wrote
// the picture straight into memory both processes map. ReleasePixels unmaps
// such a buffer, and frees any other. False when too many are held already
// (the caller then copies the picture into a heap block).
bool AdoptMappedPixels(unsigned char* p, std::size_t bytes);
void ReleasePixels(unsigned char* p);

// Weighted intensity of one pixel: red and green products first, then blue,
// in IEEE double. Callers truncate it toward zero to get the grey level.
inline double PointIntensity(unsigned char r, unsigned char g, unsigned char b) {
  return (0.3 * static_cast<double>(r) + 0.59 * static_cast<double>(g)) + 0.11 * static_cast<double>(b);
}

class Image {
 public:
  explicit Image(int channels);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  int SizeX() const { return sizeX; }
  int SizeY() const { return sizeY; }
  int Channels() const { return channels; }

  // Decodes the file into a new buffer (3 or 4 channels, bottom-up). On failure
  // writes "Error loading image NAME." to standard output and leaves no buffer.
  bool LoadImageFile(const char* name);
  // Reverses the row order in place; cannot fail.
  void FlipY();

 protected:
  void Release();

  unsigned char* data;
  int sizeX;
  int sizeY;
  int channels;
};

class Rastrix : public Image {
 public:
  explicit Rastrix(int channels);
  Rastrix(int sizeX, int sizeY, int channels);

  // A white picture of that size (channels 3 or 4); any previous buffer is
  // released first. False, with no buffer left, when the size is refused or
  // the allocation fails.
  bool SetSize(int sizeX, int sizeY, int channels);
  // The same size and checks as SetSize, but the buffer is left as malloc
  // gives it: for a caller that writes every byte itself (greypaint's reader),
  // so a large picture's pages cost memory only as they are filled.
  bool SetSizeUnfilled(int sizeX, int sizeY, int channels);
  int Load(const char* nome);
  // Writes the picture as an 8-bit grey PNG of its first sample (a grey
  // picture's three are equal), whole or not at all (OutputFile). False, with
  // errno, when it cannot. In the image_save library, which brings libpng.
  bool Save(const char* nome);
  void Delete();
  unsigned char* GetImagePtr() { return data; }
  const unsigned char* GetImagePtr() const { return data; }
  // The first byte of buffer row y (0 = bottom), or null outside the picture:
  // the one place a row's offset is worked out.
  unsigned char* RowAddress(int y);
  const unsigned char* RowAddress(int y) const;

  void DrawPixel(int x, int y, unsigned char r, unsigned char g, unsigned char b);
  void ReadPixel(int x, int y, unsigned char& r, unsigned char& g, unsigned char& b) const;
  double GetPointIntensity(int x, int y) const;
  void Clear();
  void CopyTo(Rastrix* i);
  void SetColorMode();

  // Raster display (needs an OpenGL context).
  void Display();
  void SetPos(int X, int Y) { PosX = X; PosY = Y; }
  void SetZoomH(float H) { zoomH = H; }
  void SetZoomV(float V) { zoomV = V; }
  float GetZoomH() const { return zoomH; }
  float GetZoomV() const { return zoomV; }

  // Drawing primitives; pixels outside the picture are skipped.
  void DrawLineH(int y, int x1, int x2, unsigned char r, unsigned char g, unsigned char b);
  void DrawLineV(int x, int y1, int y2, unsigned char r, unsigned char g, unsigned char b);
  void DrawBox(int x1, int y1, int x2, int y2, unsigned char r, unsigned char g, unsigned char b);
  void DrawLine(int x0, int y0, int x1, int y1, unsigned char r, unsigned char g, unsigned char bb);

  std::uint32_t ColorMode() const { return colorMode; }

 protected:
  // The one place that decides what lies outside the picture: null there.
  const unsigned char* PixelAddress(int x, int y) const;
  unsigned char* PixelAddress(int x, int y);
  bool Allocate(int sizeX, int sizeY, int channels, bool white);

  int PosX;
  int PosY;
  float zoomH;
  float zoomV;
  std::uint32_t colorMode;  // GL_RGB or GL_RGBA, handed to glDrawPixels
};

// Same values as OpenGL's enumerators, so the core needs no GL header.
constexpr std::uint32_t kColorModeRGB = 0x1907;
constexpr std::uint32_t kColorModeRGBA = 0x1908;
