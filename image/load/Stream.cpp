#include "Stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include "Sniff.h"

namespace {

int Failed(LoadResult& result, LoadOutcome outcome, int error) {
  result = LoadResult{};
  result.outcome = outcome;
  result.error = error;
  if (outcome == LoadOutcome::StreamTooLarge) result.limitBytes = kStreamCapBytes;
  return -1;
}

bool WriteAll(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

int CopyStreamToMemory(int in, LoadResult& result, std::uint64_t cap) {
  const int mem = ::memfd_create("greyscribe-stream", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (mem < 0) return Failed(result, LoadOutcome::CannotOpen, errno);
  std::vector<unsigned char> buf(std::size_t{1} << 20);
  std::uint64_t total = 0;
  // The first bytes, kept until they say whether the stream is a picture at
  // all: one whose signature no format has is refused before the rest is read.
  std::vector<unsigned char> head;
  bool sniffed = false;
  for (;;) {
    // Never more than one byte past the cap: that byte is the refusal.
    const std::uint64_t room = cap + 1 - total;
    std::size_t want = room < buf.size() ? static_cast<std::size_t>(room) : buf.size();
    if (!sniffed) want = std::min(want, kSniffBytes - head.size());
    pollfd ready{in, POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
      const int e = errno;
      ::close(mem);
      return Failed(result, LoadOutcome::CannotOpen, e);
    }
    const ssize_t n = ::read(in, buf.data(), want);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      const int e = errno;
      ::close(mem);
      return Failed(result, LoadOutcome::CannotOpen, e);
    }
    if (n == 0) break;
    if (!sniffed) {
      const std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(n), kSniffBytes - head.size());
      head.insert(head.end(), buf.data(), buf.data() + keep);
      if (head.size() == kSniffBytes) {
        sniffed = true;
        if (SniffFormat(ByteView(head.data(), head.size())) == PictureFormat::Unknown) {
          ::close(mem);
          return Failed(result, LoadOutcome::UnknownFormat, 0);
        }
      }
    }
    total += static_cast<std::uint64_t>(n);
    if (total > cap) {
      ::close(mem);
      return Failed(result, LoadOutcome::StreamTooLarge, 0);
    }
    if (!WriteAll(mem, buf.data(), static_cast<std::size_t>(n))) {
      const int e = errno != 0 ? errno : EIO;
      ::close(mem);
      return Failed(result, LoadOutcome::CannotOpen, e);
    }
  }
  // Shorter than the signature's bytes: what there is says it. (An empty
  // stream is left to the check of an empty file.)
  if (!sniffed && !head.empty() && SniffFormat(ByteView(head.data(), head.size())) == PictureFormat::Unknown) {
    ::close(mem);
    return Failed(result, LoadOutcome::UnknownFormat, 0);
  }
  // Sealed, the memory file is as unchangeable as a file could be: neither
  // we nor the helper that gets it can write, grow or shrink it.
  if (::fcntl(mem, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0 ||
      ::lseek(mem, 0, SEEK_SET) != 0) {
    const int e = errno;
    ::close(mem);
    return Failed(result, LoadOutcome::CannotOpen, e);
  }
  result = LoadResult{};
  return mem;
}

int OpenPicture(const char* name, LoadResult& result) {
  if (std::strcmp(name, "-") == 0) return CopyStreamToMemory(STDIN_FILENO, result);
  // Non-blocking, so that opening a FIFO without a writer cannot hold us here.
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Failed(result, LoadOutcome::CannotOpen, errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
    result = LoadResult{};
    return fd;
  }
  // The descriptor stays non-blocking: the copy waits in poll, which for a
  // FIFO whose writer has not come yet waits for it (a read would see an
  // end at once), and which never loses what a writer already left behind
  // (opening the FIFO again would, once this opening is closed).
  const int mem = CopyStreamToMemory(fd, result);
  ::close(fd);
  return mem;
}
