/*
 * All output ends in one loop over write, which moves past whatever each call took until nothing
 * is left.
 */
#include "Console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

bool WriteStdout(const char* p, std::size_t n) { return WriteAll(1, p, n); }

bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      // EINTR means nothing was written, so p and n still stand.
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool WriteStdoutText(const char* text) { return WriteStdout(text, std::strlen(text)); }
