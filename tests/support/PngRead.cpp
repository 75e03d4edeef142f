/*
 * Reads a PNG twice: libpng's simplified API decodes it to 8-bit grey, while bit depth and colour
 * type come from the raw header bytes.
 */
#include <png.h>

#include "Fixtures.h"
#include "XSession.h"

namespace greytest {

bool ReadPngFile(const std::string& path, ReadPng& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return false;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  // The header itself, not what the simplified API would turn it into.
  const std::string bytes = ReadFile(path);
  // 8 signature bytes plus a 25-byte IHDR chunk; this early return must free what the begin call
  // allocated.
  if (bytes.size() < 33) {
    png_image_free(&image);
    return false;
  }
  out.bitDepth = static_cast<unsigned char>(bytes[24]);
  out.colourType = static_cast<unsigned char>(bytes[25]);
  image.format = PNG_FORMAT_GRAY;
  out.grey.assign(PNG_IMAGE_SIZE(image), 0);
  return png_image_finish_read(&image, nullptr, out.grey.data(), 0, nullptr) != 0;
}

}  // namespace greytest
