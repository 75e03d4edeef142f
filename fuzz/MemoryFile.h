// The fuzz input as a file for the readers that take a descriptor.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>

// A memory file holding `text`, its offset at 0; -1 when one cannot be made.
inline int MemoryFile(const char* name, const std::string& text) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    at += static_cast<std::size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}
