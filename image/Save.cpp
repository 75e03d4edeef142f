#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "Console.h"
#include "OutputFile.h"
#include "Rastrix.h"

namespace {

// What the write callback saw go wrong; libpng's own refusals have no errno.
struct Sink {
  int fd;
  int error;
};

void WriteBytes(png_structp png, png_bytep p, png_size_t n) {
  Sink* sink = static_cast<Sink*>(png_get_io_ptr(png));
  if (!WriteAll(sink->fd, reinterpret_cast<const char*>(p), n)) {
    sink->error = errno != 0 ? errno : EIO;
    png_error(png, "write");
  }
}

void Flush(png_structp) {}

// libpng's messages are not ours to print: a failure is told by errno.
void Quiet(png_structp, png_const_charp) {}

[[noreturn]] void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The libpng part alone, with nothing but plain data on its frames, so that
// its error jump skips no destructor. True once the whole file is written.
bool WriteGreyPng(int fd, const unsigned char* data, int w, int h, int channels, int& error) {
  Sink sink{fd, 0};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
  if (png == nullptr) {
    error = ENOMEM;
    return false;
  }
  png_infop info = png_create_info_struct(png);
  unsigned char* row = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(w)));
  if (info == nullptr || row == nullptr) {
    std::free(row);
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    error = ENOMEM;
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    std::free(row);
    png_destroy_write_struct(&png, &info);
    error = sink.error != 0 ? sink.error : EINVAL;
    return false;
  }
  png_set_write_fn(png, &sink, WriteBytes, Flush);
  // Every size a picture may have (libpng stops at a million by default).
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // PNG rows go top first; ours are bottom-up.
  const std::size_t stride = static_cast<std::size_t>(w) * static_cast<std::size_t>(channels);
  for (int y = h - 1; y >= 0; --y) {
    const unsigned char* src = data + stride * static_cast<std::size_t>(y);
    for (int x = 0; x < w; ++x) row[x] = src[static_cast<std::size_t>(x) * static_cast<std::size_t>(channels)];
    png_write_row(png, row);
  }
  png_write_end(png, info);
  std::free(row);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool Rastrix::Save(const char* nome) {
  if (nome == nullptr || data == nullptr || sizeX < 1 || sizeY < 1) {
    errno = EINVAL;
    return false;
  }
  OutputFile out;
  if (!out.Open(nome)) return false;
  int error = 0;
  if (!WriteGreyPng(out.Fd(), data, sizeX, sizeY, channels, error)) {
    out.Abandon();
    errno = error;
    return false;
  }
  return out.Commit();
}
