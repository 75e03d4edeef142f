// Fuzz target over greypaint's text reader: the input, read through a file
// descriptor with a buffer size of its own choosing, must give the values
// that formatted extraction gives, value for value, and the same kind of
// answer where it stops.
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "TextReader.h"

namespace {

// What `stream >> value` makes of the next value.
TextReader::Result Reference(std::istringstream& in, int& value) {
  in >> std::ws;
  if (in.peek() == std::char_traits<char>::eof()) return TextReader::Result::End;
  int v = 0;
  in >> v;
  if (!in.fail()) {
    value = v;
    return TextReader::Result::Ok;
  }
  return v == INT_MAX || v == INT_MIN ? TextReader::Result::OutOfRange : TextReader::Result::NotInteger;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the buffer: tiny ones put every number across a
  // boundary; 0 keeps the reader's own size.
  const std::size_t buffer = data[0] == 0 ? std::size_t{1} << 17 : data[0] % 64 + 1;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  const int fd = memfd_create("fuzz-text", MFD_CLOEXEC);
  if (fd < 0) return 0;
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n <= 0) {
      close(fd);
      return 0;
    }
    at += static_cast<std::size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);

  TextReader reader(fd, buffer);
  std::istringstream in(text);
  for (int i = 0; i < 100000; ++i) {
    int got = 0, want = 0;
    const TextReader::Result r = reader.Next(got);
    const TextReader::Result e = Reference(in, want);
    if (r != e) std::abort();
    if (r != TextReader::Result::Ok) break;
    if (got != want) std::abort();
  }
  close(fd);
  return 0;
}
