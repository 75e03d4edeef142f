// Decoding in a separate process. The decoders are old or complex C code that
// hostile files can make abort, write past a buffer or loop; here they run in
// a helper program that holds nothing but the file and a socket back, under a
// memory and a time limit. Its death, a signal, silence or a malformed answer
// is a failed load, never ours.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Decode.h"
#include "HandOver.h"
#include "Header.h"
#include "Helper.h"
#include "Rastrix.h"

#include "Route.h"
#include "Stream.h"

extern char** environ;

namespace {

// The one place that picks the first decoder for a file.
bool StartWithFallback(const unsigned char* file, std::size_t size) {
  return ChooseDecoder(file, size) == DecoderChoice::Fallback;
}

// The sanitizers reserve terabytes of address space for their shadow memory,
// so an address-space limit would stop every decode there: in a sanitized
// build the memory limit is off and only the time limit holds.
constexpr bool kMemoryLimitApplies =
#ifdef GREY_SANITIZED
    false;
#else
    true;
#endif

long long NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Closes the descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Moves a descriptor to 3 or above, so that mapping it onto 0 and 3 in the
// child never overwrites one with the other.
int HighFd(int fd) {
  if (fd < 0 || fd > kHelperSocketFd) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kHelperSocketFd + 1);
  ::close(fd);
  return moved;
}

// The picture's buffer, allocated from the header's size and touched page by
// page while the decoder works, so that its page faults cost no extra time.
struct Target {
  unsigned char* p = nullptr;
  std::size_t bytes = 0;
  std::size_t touched = 0;

  ~Target() { std::free(p); }
  bool Reserve(std::size_t n) {
    if (p != nullptr && bytes == n) return true;
    auto* q = static_cast<unsigned char*>(std::realloc(p, n == 0 ? 1 : n));
    if (q == nullptr) return false;
    p = q;
    touched = bytes < n ? (touched < bytes ? touched : bytes) : n;
    bytes = n;
    return true;
  }
  bool TouchSome() {
    constexpr std::size_t page = 4096, chunk = std::size_t{4} << 20;
    const std::size_t end = bytes - touched < chunk ? bytes : touched + chunk;
    for (std::size_t i = touched; i < end; i += page) p[i] = 0;
    touched = end;
    return touched < bytes;
  }
  unsigned char* Release() {
    unsigned char* q = p;
    p = nullptr;
    bytes = touched = 0;
    return q;
  }
};

enum class Outcome { Picture, Refused, Died, TimedOut };

// A helper that delivered its picture and was killed but not yet waited for.
pid_t unreaped = -1;

void Reap(pid_t& pid) {
  if (pid <= 0) return;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

class Decoder {
 public:
  Decoder(int fileFd, const char* mode, std::uint64_t limitMs, std::uint64_t memoryBytes)
      : deadline_(NowMs() + static_cast<long long>(limitMs)) {
    Start(fileFd, mode, limitMs, memoryBytes);
  }
  ~Decoder() { Stop(); }

  // Waits for the answer and brings the rows into `target`, bottom-up.
  Outcome Run(Target& target, DecodedPicture& out) {
    if (pid_ <= 0) return Outcome::Died;
    unsigned char message[kReportSize];
    const int got = Receive(message, sizeof message, &target);
    if (got < 0) return Outcome::TimedOut;
    DecoderReport report;
    const ReportKind kind = ParseReport(message, static_cast<std::size_t>(got), report);
    if (kind == ReportKind::Refused) return Outcome::Refused;
    if (kind == ReportKind::Garbage) return Outcome::Died;
    std::size_t bytes = 0;
    const int wide = WideChannels(static_cast<int>(report.channels));
    if (!ImageByteCount(report.width, report.height, wide, bytes) || !target.Reserve(bytes)) return Outcome::Died;
    // The limit bounds the decoder; once its picture is reported, the copy
    // gets a time of its own, so a caller that collects late (greyscribe
    // opening its window) does not throw a finished picture away.
    deadline_ = NowMs() + static_cast<long long>(DecodeTimeLimitMs(bytes));
    RowPlacer placer(target.p, report.width, report.height, report.channels);
    if (!ReadRows(report, placer) && !SendRows(placer)) return Now() ? Outcome::TimedOut : Outcome::Died;
    out.width = static_cast<int>(report.width);
    out.height = static_cast<int>(report.height);
    out.channels = wide;
    out.pixels = target.Release();
    out.bottomUp = true;
    delivered_ = true;
    return Outcome::Picture;
  }

 private:
  void Start(int fileFd, const char* mode, std::uint64_t limitMs, std::uint64_t memoryBytes) {
    const std::string& helper = DecoderHelperPath();
    if (helper.empty()) return;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    sock_.fd = sv[0];
    Fd theirs(HighFd(sv[1]));
    if (theirs.fd < 0) return;

    const std::string cpu = std::to_string(limitMs / 1000 + 2);
    const std::string memory = std::to_string(memoryBytes);
    const std::string parent = std::to_string(::getpid());
    const char* argv[] = {helper.c_str(), mode, cpu.c_str(), memory.c_str(), parent.c_str(), nullptr};

    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&files) != 0) return;
    if (posix_spawnattr_init(&attr) != 0) {
      posix_spawn_file_actions_destroy(&files);
      return;
    }
    // The file on 0, the socket on 3, nothing on the terminal; every other
    // descriptor (the display connection among them) stays behind.
    posix_spawn_file_actions_adddup2(&files, fileFd, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&files, theirs.fd, kHelperSocketFd);
    posix_spawn_file_actions_addclosefrom_np(&files, kHelperSocketFd + 1);
    // Default signal handling, nothing blocked, and a session of its own, so
    // it has no controlling terminal to write to.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    if (posix_spawn(&pid, helper.c_str(), &files, &attr, const_cast<char* const*>(argv), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // After a picture, the helper's memory is torn down while we go on: it
    // is reaped at the next load (or by the system when we end).
    if (delivered_ && unreaped <= 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
      unreaped = pid_;
      pid_ = -1;
      return;
    }
    Reap(pid_);
  }

  // True once the deadline has passed.
  bool Now() const { return NowMs() >= deadline_; }
  int Remaining() const {
    const long long left = deadline_ - NowMs();
    return left <= 0 ? 0 : (left > 60000 ? 60000 : static_cast<int>(left));
  }

  // Reads up to n bytes, until the peer closes. -1 at the deadline.
  int Receive(unsigned char* p, std::size_t n, Target* touch) {
    std::size_t got = 0;
    bool touching = touch != nullptr && touch->p != nullptr;
    while (got < n) {
      pollfd pf{sock_.fd, POLLIN, 0};
      if (touching) touching = touch->TouchSome();
      const int r = ::poll(&pf, 1, touching ? 0 : Remaining());
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return static_cast<int>(got);
      if (r == 0) {
        if (Now()) return -1;
        continue;
      }
      const ssize_t k = ::recv(sock_.fd, p + got, n - got, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return static_cast<int>(got);
      got += static_cast<std::size_t>(k);
    }
    // One byte more would mean the answer is longer than a report.
    return static_cast<int>(got);
  }

  // Copies the rows straight out of the decoder's memory.
  bool ReadRows(const DecoderReport& r, RowPlacer& placer) {
    const std::size_t row = placer.SourceRowBytes();
    constexpr std::size_t batchBytes = std::size_t{32} << 20;
    const bool direct = r.channels >= 3;
    std::vector<unsigned char> staging;
    std::vector<iovec> local;
    for (std::uint32_t y = 0; y < r.height;) {
      std::uint32_t k = static_cast<std::uint32_t>(batchBytes / row);
      if (k < 1) k = 1;
      if (direct && k > 1024) k = 1024;  // IOV_MAX
      if (k > r.height - y) k = r.height - y;
      iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(r.address + std::uint64_t{y} * row)),
                   std::size_t{k} * row};
      local.clear();
      if (direct) {
        for (std::uint32_t i = 0; i < k; ++i) local.push_back({placer.DestRow(y + i), row});
      } else {
        staging.resize(std::size_t{k} * row);
        local.push_back({staging.data(), staging.size()});
      }
      const ssize_t n = ::process_vm_readv(pid_, local.data(), local.size(), &remote, 1, 0);
      if (n < 0 || static_cast<std::size_t>(n) != remote.iov_len || Now()) return false;
      if (!direct)
        for (std::uint32_t i = 0; i < k; ++i) placer.PlaceRow(y + i, staging.data() + std::size_t{i} * row);
      y += k;
    }
    return true;
  }

  // Where reading another process's memory is not allowed: the rows down the socket.
  bool SendRows(RowPlacer& placer) {
    const char ask = 'P';
    if (::send(sock_.fd, &ask, 1, MSG_NOSIGNAL) != 1) return false;
    std::vector<unsigned char> chunk(std::size_t{1} << 20);
    while (!placer.Complete()) {
      pollfd pf{sock_.fd, POLLIN, 0};
      const int r = ::poll(&pf, 1, Remaining());
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      const ssize_t k = ::recv(sock_.fd, chunk.data(), chunk.size(), 0);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0 || !placer.Take(chunk.data(), static_cast<std::size_t>(k))) return false;
    }
    return true;
  }

  long long deadline_;
  pid_t pid_ = -1;
  bool delivered_ = false;
  Fd sock_;
};

struct Mapping {
  void* p = MAP_FAILED;
  std::size_t size = 0;
  ~Mapping() {
    if (p != MAP_FAILED) ::munmap(p, size);
  }
};

}  // namespace

namespace {

// One decode from opening the file to the picture. Begin does all that needs
// no waiting and starts the first helper; Finish waits for it.
class Pending {
 public:
  explicit Pending(const char* name) : name_(name != nullptr ? name : "") {
    if (name != nullptr) Begin(name);
  }

  const std::string& Name() const { return name_; }

  bool Finish(DecodedPicture& out) {
    if (first_ == nullptr) return false;
    Outcome outcome = first_->Run(target_, out);
    first_.reset();
    // A first decoder that died may have died on something the fallback
    // reads; one that ran out of time has used the time.
    if (outcome == Outcome::Died && !fallbackFirst_) {
      Decoder second(file_.fd, "fallback", limitMs_, memory_);
      outcome = second.Run(target_, out);
    }
    return outcome == Outcome::Picture;
  }

 private:
  void Begin(const char* name) {
    // "-", a pipe, a FIFO or a device: copied whole into a sealed memory
    // file first, which from here on is read exactly as a regular file.
    // Anything else is opened as it always was (non-blocking, so nothing
    // holds us here) and checked below.
    LoadResult opened;
    file_.fd = HighFd(OpenPicture(name, opened));
    if (file_.fd < 0) return;
    struct stat st{};
    if (::fstat(file_.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);

    // The header and the routing look at the file through a read-only
    // mapping: only the pages they touch are read.
    std::uint64_t claim = 0;
    PictureHeader header;
    {
      Mapping map;
      map.size = static_cast<std::size_t>(fileSize);
      map.p = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, file_.fd, 0);
      if (map.p == MAP_FAILED) return;
      const auto* bytes = static_cast<const unsigned char*>(map.p);
      header = ReadHeader(bytes, map.size);
      switch (CheckHeader(header, claim)) {
        case HeaderVerdict::Refused:
          return;
        case HeaderVerdict::Unknown:
          claim = ClaimWithoutHeader(fileSize);
          break;
        case HeaderVerdict::Fits:
          if (FileTooShort(bytes, map.size, header)) return;
          break;
      }
      fallbackFirst_ = StartWithFallback(bytes, map.size);
    }

    limitMs_ = DecodeTimeLimitMs(claim);
    memory_ = kMemoryLimitApplies ? DecodeMemoryLimitBytes(claim, fileSize) : 0;
    if (header.known && !target_.Reserve(static_cast<std::size_t>(claim))) return;
    first_ = std::make_unique<Decoder>(file_.fd, fallbackFirst_ ? "fallback" : "soil", limitMs_, memory_);
  }

  std::string name_;
  Fd file_;
  bool fallbackFirst_ = false;
  std::uint64_t limitMs_ = 0;
  std::uint64_t memory_ = 0;
  Target target_;
  std::unique_ptr<Decoder> first_;
};

// A decode started ahead of its DecodePicture call.
std::unique_ptr<Pending> ahead;

}  // namespace

void EndDecoding() { Reap(unreaped); }

void PrefetchPicture(const char* name) {
  Reap(unreaped);
  ahead.reset();
  if (name != nullptr) ahead = std::make_unique<Pending>(name);
}

bool DecodePicture(const char* name, DecodedPicture& out) {
  out = DecodedPicture{};
  std::unique_ptr<Pending> job;
  // The name is what the caller asked for: a decode started ahead for
  // another name is dropped (its helper killed) and this one starts now.
  if (ahead != nullptr && name != nullptr && ahead->Name() == name) job = std::move(ahead);
  ahead.reset();
  Reap(unreaped);
  if (name == nullptr) return false;
  if (job == nullptr) job = std::make_unique<Pending>(name);
  return job->Finish(out);
}
