// Fuzz target over greypaint's reading by offset: the rows taken in the
// converter's layout, then the general reader from the row after them, must
// give what the general reader alone gives, value for value, and stop in the
// same place for the same reason.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "LayoutRows.h"
#include "MemoryFile.h"
#include "TextReader.h"

namespace {

struct Reading {
  std::vector<unsigned char> pixels;  // bottom-up, as greypaint keeps them
  int rows = 0;                       // rows read whole
  TextReader::Result stop = TextReader::Result::Ok;
  std::size_t stored = 0;  // values of the row it stopped in
};

// Rows [from, h) as greypaint reads them, a row a call.
void ReadRows(TextReader& reader, int w, int h, int from, Reading& r) {
  std::vector<int> values(static_cast<std::size_t>(w));
  for (int y = from; y < h; ++y) {
    r.stop = reader.Next(values.size(), values.data());
    const std::size_t n = r.stop == TextReader::Result::Ok ? values.size() : reader.Stored();
    for (std::size_t x = 0; x < n; ++x)
      for (int c = 0; c < 3; ++c)
        r.pixels[(static_cast<std::size_t>(h - 1 - y) * w + x) * 3 + c] = static_cast<unsigned char>(values[x] & 0xFF);
    if (r.stop != TextReader::Result::Ok) {
      r.stored = n;
      return;
    }
    r.rows = y + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // The first bytes pick the picture's size, the unit and the threads; the
  // rest is the text from row 0's leading whitespace on.
  const int w = data[0] % 12 + 1;
  const int h = data[1] % 8 + 1;
  const std::size_t unit = data[2] % 16 + 1;
  const unsigned threads = data[2] / 16 % 3 + 1;
  const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);

  const int fd = MemoryFile("fuzz-layout", text);
  if (fd < 0) return 0;
  const std::size_t bytes = static_cast<std::size_t>(w) * h * 3;

  Reading alone;
  alone.pixels.assign(bytes, 0);
  lseek(fd, 0, SEEK_SET);
  TextReader general(fd, 64);
  ReadRows(general, w, h, 0, alone);

  Reading both;
  both.pixels.assign(bytes, 0);
  LayoutPlan plan;
  plan.fd = fd;
  plan.width = w;
  plan.height = h;
  plan.pixels = both.pixels.data();
  plan.threads = threads;
  plan.unitFields = unit;
  const int rows = ReadLayoutRows(plan);
  // Every row it claims is one the general reader reads whole.
  if (rows < 0 || rows > alone.rows) std::abort();
  TextReader rest(fd, 64);
  if (!rest.SeekTo(static_cast<off_t>(rows) * LayoutRowBytes(w))) std::abort();
  both.rows = rows;
  ReadRows(rest, w, h, rows, both);
  if (both.rows != alone.rows || both.stop != alone.stop || both.stored != alone.stored) std::abort();
  // The rows up to where both stopped, and the values of the row they stopped in.
  const std::size_t rowBytes = static_cast<std::size_t>(w) * 3;
  for (int y = 0; y < h && y <= alone.rows; ++y) {
    const std::size_t at = static_cast<std::size_t>(h - 1 - y) * rowBytes;
    const std::size_t n = y < alone.rows ? rowBytes : alone.stored * 3;
    for (std::size_t i = 0; i < n; ++i)
      if (both.pixels[at + i] != alone.pixels[at + i]) std::abort();
  }
  close(fd);
  return 0;
}
