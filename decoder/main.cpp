// greydecode: decodes one picture for greyscribe in a process of its own.
// It holds nothing but the file (descriptor 0) and a socket back (3); its
// output goes to /dev/null. It limits itself before it reads a byte of the
// file, reports the picture's size and where its rows lie, and waits: the
// caller copies the rows out of its memory, or asks for them on the socket.
#include <SOIL/SOIL.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Fallback.h"
#include "HandOver.h"
#include "Helper.h"

namespace {

void Limit(int resource, rlim_t value) {
  rlimit r{value, value};
  ::setrlimit(resource, &r);
}

bool SendAll(const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::send(kHelperSocketFd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

unsigned char* DecodeFallback(int& w, int& h, int& c) {
  struct stat st{};
  if (::fstat(0, &st) != 0 || st.st_size <= 0) return nullptr;
  const auto size = static_cast<std::size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, 0, 0);
  if (map == MAP_FAILED) return nullptr;
  unsigned char* p = fallback::Decode(static_cast<const unsigned char*>(map), size, w, h, c);
  ::munmap(map, size);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  // Die with the caller; if it is already gone, do nothing.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (static_cast<long long>(::getppid()) != std::atoll(argv[4])) return 2;
  const bool soilFirst = std::strcmp(argv[1], "soil") == 0;
  if (!soilFirst && std::strcmp(argv[1], "fallback") != 0) return 2;

  // The limits, before any byte of the file is read. CPU time backs up the
  // caller's wall-clock limit; no core files, no files written, few files open.
  Limit(RLIMIT_CORE, 0);
  Limit(RLIMIT_FSIZE, 0);
  Limit(RLIMIT_NOFILE, 16);
  const unsigned long long cpu = std::strtoull(argv[2], nullptr, 10);
  if (cpu > 0) {
    rlimit r{cpu, cpu + 1};
    ::setrlimit(RLIMIT_CPU, &r);
  }
  const unsigned long long memory = std::strtoull(argv[3], nullptr, 10);
  if (memory > 0) Limit(RLIMIT_AS, memory);
  // Whatever the caller's spawn left open beyond the socket is closed.
  ::syscall(SYS_close_range, kHelperSocketFd + 1, ~0U, 0);

  int w = 0, h = 0, c = 0;
  unsigned char* pixels = nullptr;
  if (soilFirst) {
    // Reopened through /proc so that the first decoder reads the file by
    // name, exactly as it would read the user's file.
    pixels = SOIL_load_image("/proc/self/fd/0", &w, &h, &c, SOIL_LOAD_AUTO);
    if (pixels != nullptr && (w <= 0 || h <= 0 || c < 1 || c > 4)) pixels = nullptr;
  }
  if (pixels == nullptr) pixels = DecodeFallback(w, h, c);

  DecoderReport report;
  if (pixels == nullptr) {
    report.status = DecoderReport::kRefused;
  } else {
    report = PictureReport(pixels, w, h, c);
  }
  unsigned char message[kReportSize];
  EncodeReport(report, message);
  if (!SendAll(message, sizeof message) || pixels == nullptr) _exit(0);

  // The caller reads the rows out of this process's memory and then ends it;
  // it asks for them on the socket only where that is not allowed.
  char ask = 0;
  while (::recv(kHelperSocketFd, &ask, 1, 0) == 1) {
    if (ask == 'P' && !SendAll(pixels, report.bytes)) break;
  }
  _exit(0);
}
