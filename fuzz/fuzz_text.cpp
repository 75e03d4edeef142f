// Fuzz target over greypaint's text reader: the input, read through a file
// descriptor with a buffer size of its own choosing, must give the values
// that formatted extraction gives, value for value, and the same kind of
// answer where it stops.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "MemoryFile.h"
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
  if (size < 2) return 0;
  // The first byte picks the buffer: tiny ones put every number across a
  // boundary; 0 keeps the reader's own size. The second picks how many values
  // one call asks for, as the loader asks for a row piece at a time.
  const std::size_t buffer = data[0] == 0 ? std::size_t{1} << 17 : data[0] % 64 + 1;
  const std::size_t piece = data[1] % 64 + 1;
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  const int fd = MemoryFile("fuzz-text", text);
  if (fd < 0) return 0;

  // What formatted extraction makes of the whole text, and where it stops.
  std::istringstream in(text);
  std::vector<int> want;
  TextReader::Result stop = TextReader::Result::Ok;
  while (want.size() < 100000) {
    int v = 0;
    stop = Reference(in, v);
    if (stop != TextReader::Result::Ok) break;
    want.push_back(v);
  }

  TextReader reader(fd, buffer);
  std::vector<int> got(piece);
  for (std::size_t done = 0; done < want.size() || stop != TextReader::Result::Ok;) {
    const TextReader::Result r = reader.Next(piece, got.data());
    const std::size_t left = want.size() - done;
    const std::size_t valid = left < piece ? left : piece;
    for (std::size_t i = 0; i < valid; ++i)
      if (got[i] != want[done + i]) std::abort();
    if (left >= piece) {
      if (r != TextReader::Result::Ok) std::abort();
      done += piece;
      continue;
    }
    if (r != stop) std::abort();
    break;
  }
  close(fd);
  return 0;
}
