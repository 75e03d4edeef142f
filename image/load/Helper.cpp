#include "Helper.h"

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
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Fallback.h"
#include "Protocol.h"

namespace {

constexpr bool kSanitized =
#ifdef GREY_SANITIZED
    true;
#else
    false;
#endif

// Few descriptors are ever needed: the file, the socket, the three standard ones.
constexpr rlim_t kMostOpenFiles = 16;

bool Limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit r{soft, hard};
  return ::setrlimit(resource, &r) == 0;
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

unsigned char* DecodeWithSoil(const unsigned char* file, std::size_t size, int& w, int& h, int& c) {
  if (size > static_cast<std::size_t>(INT_MAX)) return nullptr;
  unsigned char* p = SOIL_load_image_from_memory(file, static_cast<int>(size), &w, &h, &c, SOIL_LOAD_AUTO);
  if (p != nullptr && (w <= 0 || h <= 0 || c < 1 || c > 4)) {
    SOIL_free_image_data(p);
    return nullptr;
  }
  return p;
}

// The decoders this program holds, by the number the parent names them with.
struct HelperDecoder {
  DecoderId id;
  unsigned char* (*decode)(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);
};
const HelperDecoder kHelperDecoders[] = {
    {DecoderId::Soil, DecodeWithSoil},
    {DecoderId::Fallback, fallback::Decode},
};

const HelperDecoder* Find(DecoderId id) {
  for (const HelperDecoder& d : kHelperDecoders)
    if (d.id == id) return &d;
  return nullptr;
}

// The limits, before any byte of the file is read: no core files, no files
// written (but a sanitizer's report on the error output), few files open,
// CPU time and address space as the parent says. A limit that cannot be set
// is a helper that must not decode.
bool LimitSelf(const HelperCommand& c) {
  bool ok = Limit(RLIMIT_CORE, 0, 0) && Limit(RLIMIT_NOFILE, kMostOpenFiles, kMostOpenFiles);
  if (!kSanitized) ok = ok && Limit(RLIMIT_FSIZE, 0, 0);
  if (c.cpuSeconds > 0) ok = ok && Limit(RLIMIT_CPU, c.cpuSeconds, c.cpuSeconds + 1);
  if (c.memoryBytes > 0) ok = ok && Limit(RLIMIT_AS, c.memoryBytes, c.memoryBytes);
  // Whatever the caller's spawn left open beyond the socket is closed.
  return ok && ::syscall(SYS_close_range, kHelperSocketFd + 1, ~0U, 0) == 0;
}

}  // namespace

int RunDecoderHelper(int argc, char** argv) {
  HelperCommand command;
  if (!ParseCommand(argc, argv, command)) return kHelperExitUsage;
  // Die with the caller; if it is already gone, do nothing.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return kHelperExitCannotLimit;
  if (static_cast<long long>(::getppid()) != command.parent) return kHelperExitUsage;
  if (!LimitSelf(command)) return kHelperExitCannotLimit;

  // The file, or as much of it as a picture of its size can need. A file
  // cut short under the mapping raises SIGBUS here, never in the parent.
  struct stat st{};
  if (::fstat(kHelperFileFd, &st) != 0 || st.st_size <= 0) return kHelperExitCannotRead;
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (command.fileBytes > 0 && command.fileBytes < size) size = command.fileBytes;
  void* map = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, kHelperFileFd, 0);
  if (map == MAP_FAILED) return kHelperExitCannotRead;
  const auto* file = static_cast<const unsigned char*>(map);

  DecoderReport report;
  report.status = DecoderReport::kRefused;
  unsigned char* pixels = nullptr;
  bool outOfMemory = false;
  for (std::size_t i = 0; i < command.plan.count && pixels == nullptr; ++i) {
    const HelperDecoder* d = Find(command.plan.order[i]);
    if (d == nullptr) continue;
    int w = 0, h = 0, c = 0;
    errno = 0;
    pixels = d->decode(file, static_cast<std::size_t>(size), w, h, c);
    // A decoder that gives up says so only through the allocator's errno.
    if (pixels == nullptr && errno == ENOMEM) outOfMemory = true;
    report.decoder = static_cast<std::uint32_t>(d->id);
    if (pixels != nullptr) {
      const std::uint32_t decoder = report.decoder;
      report = PictureReport(pixels, w, h, c);
      report.decoder = decoder;
    }
  }
  if (pixels == nullptr && outOfMemory) {
    report = DecoderReport{};
    report.status = DecoderReport::kOutOfMemory;
  }
  unsigned char message[kReportSize];
  EncodeReport(report, message);
  if (!SendAll(message, sizeof message) || pixels == nullptr) return kHelperExitDone;

  // The caller reads the rows out of this process's memory and then ends it;
  // it asks for them on the socket only where that is not allowed.
  char ask = 0;
  while (::recv(kHelperSocketFd, &ask, 1, 0) == 1) {
    if (ask == kRequestRows && !SendAll(pixels, report.bytes)) break;
  }
  return kHelperExitDone;
}
