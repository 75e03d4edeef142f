// The one translation unit that compiles the current decoder's implementation.
#include "Fallback.h"

#include <climits>

// Static functions only: the first decoder's shared library exports an old
// copy of the same stbi_* names, and the two must not meet at link time.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
// Files come to us as bytes; no stdio paths are needed.
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace fallback {

bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  if (file == nullptr || size == 0 || size > static_cast<std::size_t>(INT_MAX)) return false;
  int w = 0, h = 0, c = 0;
  if (stbi_info_from_memory(file, static_cast<int>(size), &w, &h, &c) == 0) return false;
  width = w;
  height = h;
  channels = c;
  return true;
}

unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  if (file == nullptr || size == 0 || size > static_cast<std::size_t>(INT_MAX)) return nullptr;
  int w = 0, h = 0, c = 0;
  unsigned char* p = stbi_load_from_memory(file, static_cast<int>(size), &w, &h, &c, 0);
  if (p == nullptr) return nullptr;
  if (w <= 0 || h <= 0 || c < 1 || c > 4) {
    stbi_image_free(p);
    return nullptr;
  }
  width = w;
  height = h;
  channels = c;
  return p;  // stb allocates with malloc
}

}  // namespace fallback
