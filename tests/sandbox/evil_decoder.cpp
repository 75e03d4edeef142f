// A decoder helper that misbehaves on purpose, built for the tests only and
// never installed. It starts as greydecode does (the same command line, the
// file mapped, then the same sandbox and the same first answer) and then,
// asked to decode, in place of a decoder does
// what GREY_TEST_HELPER_MODE names: a call the sandbox must stop, a death the
// sandbox must leave as it is, a fault for the sanitizers to report, or only
// what a decoder may do. The tests put it where greyscribe looks for its helper.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Answer.h"
#include "Protocol.h"
#include "Sandbox.h"

namespace {

// The report of a decoder that refused the file.
bool SendRefusal() {
  DecoderReport report;
  report.status = DecoderReport::kRefused;
  unsigned char message[kReportSize];
  EncodeReport(report, message);
  return ::send(kHelperSocketFd, message, sizeof message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof message);
}

// A picture reported, then the helper dead as soon as its first rows are
// copied (the parent's first request to give pages back): the copy of the
// rest fails midway.
int DieWhileCopied() {
  const int w = 4000, h = 6000;  // many batches: the parent cannot be done first
  auto* pixels = static_cast<unsigned char*>(std::malloc(std::size_t{w} * h * 3));
  if (pixels == nullptr) return 41;
  unsigned char message[kReportSize];
  EncodeReport(PictureReport(pixels, w, h, 3), message);
  if (::send(kHelperSocketFd, message, sizeof message, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof message)) return 42;
  char ask = 0;
  if (::recv(kHelperSocketFd, &ask, 1, MSG_WAITALL) != 1) return 43;
  ::raise(SIGKILL);
  return 44;
}

// The rows of the answered picture where the parent may not read this
// process's memory (it is made non-dumpable, and the parent has no
// privilege over it): what lies in memory is one picture, what goes down the
// socket when asked is another, so the parent's text image tells which way
// the rows came.
int RowsBySocket(const unsigned char* file, std::size_t size) {
  const HeaderAnswer answer = AnswerHeader(file, size);
  if (answer.status != HeaderAnswer::kSized) return 50;
  const auto w = static_cast<std::size_t>(answer.width), h = static_cast<std::size_t>(answer.height);
  auto* inMemory = static_cast<unsigned char*>(std::calloc(w * h, 3));
  auto* sent = static_cast<unsigned char*>(std::malloc(w * h * 3));
  if (inMemory == nullptr || sent == nullptr) return 51;
  for (std::size_t i = 0; i < w * h * 3; ++i) sent[i] = static_cast<unsigned char>(i * 37 + i / 7);
  unsigned char message[kReportSize];
  EncodeReport(PictureReport(inMemory, static_cast<int>(w), static_cast<int>(h), 3), message);
  if (::send(kHelperSocketFd, message, sizeof message, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof message)) return 52;
  for (char ask = 0; ::recv(kHelperSocketFd, &ask, 1, MSG_WAITALL) == 1;) {
    if (ask == kRequestRows) {
      for (std::size_t at = 0; at < w * h * 3;) {
        const ssize_t k = ::send(kHelperSocketFd, sent + at, w * h * 3 - at, MSG_NOSIGNAL);
        if (k <= 0) return 53;
        at += static_cast<std::size_t>(k);
      }
    } else if (ask == kRequestRelease) {
      unsigned char count[kReleaseSize - 1];
      if (::recv(kHelperSocketFd, count, sizeof count, MSG_WAITALL) != static_cast<ssize_t>(sizeof count)) break;
    }
  }
  return kHelperExitDone;
}

// What a decoder does: allocate, grow and free buffers large and small,
// read the clock, write to its error output, read its mapped file.
int Allowed(const unsigned char* file, std::size_t size) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += file[i];
  auto* big = static_cast<unsigned char*>(std::malloc(std::size_t{64} << 20));
  if (big == nullptr) return 10;
  std::memset(big, static_cast<int>(sum & 0xff), std::size_t{64} << 20);
  big = static_cast<unsigned char*>(std::realloc(big, std::size_t{200} << 20));
  if (big == nullptr) return 11;
  std::free(big);
  for (int i = 0; i < 1000; ++i) std::free(std::malloc(static_cast<std::size_t>(i) * 97));
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  if (::write(2, "", 0) != 0) return 12;
  return SendRefusal() ? kHelperExitDone : 13;
}

// Reads one byte past a heap block: a report under AddressSanitizer.
int ReadPastEnd() {
  volatile std::size_t size = 16;  // unknown to the compiler, which would warn
  char* p = static_cast<char*>(std::malloc(size));
  if (p == nullptr) return 22;
  std::memset(p, 0, size);
  const char c = static_cast<volatile char*>(p)[size];
  std::free(p);
  return c == 1 ? 20 : 21;
}

// Overflows a signed int: a report under UndefinedBehaviorSanitizer.
int OverflowSigned() {
  volatile int big = 0x7fffffff;
  const int more = big + 1;
  return more < 0 ? 23 : 24;
}

// Writes through a pointer to nowhere: SIGSEGV, or the sanitizer's report.
int WriteToNowhere() {
  volatile std::uintptr_t nowhere = 16;
  *reinterpret_cast<volatile int*>(nowhere) = 1;
  return 25;
}

// What the sandbox must stop. Each returns only if the call was let through.
int Forbidden(const std::string& mode) {
  if (mode == "open") return ::open("/etc/passwd", O_RDONLY) >= 0 ? 30 : 31;
  if (mode == "open-syscall") return ::syscall(SYS_open, "/etc/passwd", O_RDONLY) >= 0 ? 30 : 31;
  if (mode == "socket") return ::socket(AF_INET, SOCK_STREAM, 0) >= 0 ? 30 : 31;
  if (mode == "connect") {
    // On the socket it already holds: still no connecting anywhere.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(80);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(kHelperSocketFd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 ? 30 : 31;
  }
  if (mode == "execve") {
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    ::execve("/bin/true", argv, argv + 1);
    return 31;
  }
  if (mode == "fork") return ::fork() >= 0 ? 30 : 31;
  if (mode == "ptrace") return ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 30 : 31;
  if (mode == "kill-parent") return ::kill(::getppid(), SIGTERM) == 0 ? 30 : 31;
  if (mode == "exec-memory") {
    // Memory that could run code written into it.
    void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p != MAP_FAILED ? 30 : 31;
  }
  // Its own limits, which only the parent may raise.
  if (mode == "raise-limit") {
    const rlimit more{RLIM_INFINITY, RLIM_INFINITY};
    return ::setrlimit(RLIMIT_CPU, &more) == 0 ? 30 : 31;
  }
  if (mode == "prlimit") {
    const rlimit more{RLIM_INFINITY, RLIM_INFINITY};
    return ::syscall(SYS_prlimit64, 0, RLIMIT_DATA, &more, nullptr) == 0 ? 30 : 31;
  }
  // Mappings other than private anonymous memory: the file the helper holds,
  // the picture's memory file, shared memory that no memory limit counts.
  if (mode == "map-file") {
    void* p = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, kHelperFileFd, 0);
    return p != MAP_FAILED ? 30 : 31;
  }
  if (mode == "map-picture") {
    void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, kHelperPictureFd, 0);
    return p != MAP_FAILED ? 30 : 31;
  }
  if (mode == "map-shared-memory") {
    void* p = ::mmap(nullptr, std::size_t{1} << 20, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p != MAP_FAILED ? 30 : 31;
  }
  if (mode == "x32-open") {
    // The same call through the x32 numbering, which the kernel may also take.
    constexpr long kX32 = 0x40000000;
    return ::syscall(kX32 | SYS_openat, AT_FDCWD, "/etc/passwd", O_RDONLY) >= 0 ? 30 : 31;
  }
  return kHelperExitUsage;
}

// What a decode into the shared picture says, told wrongly: its progress
// going back or past the picture, or a report of another picture than the
// memory the parent gave it. Each must fail the load.
int InPlaceLie(const std::string& mode, const HeaderAnswer& answer) {
  const auto h = static_cast<std::uint32_t>(answer.height);
  std::vector<std::uint32_t> progress;
  if (mode == "progress-backwards") progress = {h / 2 + 1, h / 2};
  if (mode == "progress-past-height") progress = {h + 1};
  unsigned char message[kReportSize];
  for (const std::uint32_t rows : progress) {
    EncodeProgress(rows, message);
    if (::send(kHelperSocketFd, message, sizeof message, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof message))
      return 60;
  }
  DecoderReport report;
  report.status = DecoderReport::kInPlace;
  report.width = static_cast<std::uint32_t>(answer.width);
  report.height = h;
  report.channels = mode == "in-place-other-channels" ? 4 : 3;
  report.bytes = std::uint64_t{report.width} * report.height * report.channels;
  EncodeReport(report, message);
  ::send(kHelperSocketFd, message, sizeof message, MSG_NOSIGNAL);
  // Waits for the parent to end it.
  char ask = 0;
  while (::recv(kHelperSocketFd, &ask, 1, 0) > 0) {
  }
  return kHelperExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  HelperCommand command;
  if (!ParseCommand(argc, argv, command)) return kHelperExitUsage;
  const char* env = std::getenv("GREY_TEST_HELPER_MODE");
  const std::string mode = env != nullptr ? env : "";

  struct stat st{};
  if (::fstat(kHelperFileFd, &st) != 0 || st.st_size <= 0) return kHelperExitCannotRead;
  const auto size = static_cast<std::size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, kHelperFileFd, 0);
  if (map == MAP_FAILED) return kHelperExitCannotRead;
  if (mode == "rows-by-socket" && ::prctl(PR_SET_DUMPABLE, 0) != 0) return kHelperExitCannotLimit;
  if (!EnterDecoderSandbox()) return kHelperExitCannotLimit;

  // The real first step, under the filter; the misdeed comes with the decode.
  unsigned char said[kAnswerSize];
  const HeaderAnswer answer = AnswerHeader(static_cast<const unsigned char*>(map), size);
  EncodeAnswer(answer, said);
  if (::send(kHelperSocketFd, said, sizeof said, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof said)) return 0;
  unsigned char request[kDecodeSize];
  if (::recv(kHelperSocketFd, request, sizeof request, MSG_WAITALL) != static_cast<ssize_t>(sizeof request)) return 0;

  if (mode == "progress-backwards" || mode == "progress-past-height" || mode == "in-place-other-channels")
    return InPlaceLie(mode, answer);
  if (mode == "rows-by-socket") return RowsBySocket(static_cast<const unsigned char*>(map), size);
  if (mode == "allowed") return Allowed(static_cast<const unsigned char*>(map), size);
  if (mode == "read-past-end") return ReadPastEnd();
  if (mode == "signed-overflow") return OverflowSigned();
  if (mode == "segv") return WriteToNowhere();
  if (mode == "abort") std::abort();
  if (mode == "die-while-copied") return DieWhileCopied();
  if (mode == "double-free") {
    // The allocator finds its heap corrupted, says so and aborts.
    void* volatile p = std::malloc(32);
    std::free(p);
    std::free(p);
    return 40;
  }
  return Forbidden(mode);
}
