// Decoding in a separate process. The decoders are old or complex C code that
// hostile files can make abort, write past a buffer or loop; here they run in
// a helper program that holds nothing but the file and a socket back, under a
// memory and a time limit.
#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "HandOver.h"
#include "Limits.h"
#include "Rastrix.h"
#include "Workers.h"

extern char** environ;

namespace {

// poll takes an int of milliseconds; waits are cut into pieces no longer.
constexpr int kLongestPollMs = 60000;
// process_vm_readv takes at most this many pieces at once (IOV_MAX).
constexpr std::size_t kMostIovecs = 1024;
// Rows are copied out of the helper in batches of about this many bytes; the
// helper gives each batch's pages back as soon as it is copied, so that no
// more than a batch a thread is held twice.
constexpr std::size_t kCopyBatchBytes = std::size_t{2} << 20;
// The batches being copied reach at most about this far below the first
// batch not yet copied.
constexpr std::size_t kCopyAheadBytes = std::size_t{16} << 20;

long long NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A helper that delivered its picture and was killed but not yet waited for.
pid_t unreaped = -1;

void Reap(pid_t& pid, int* status = nullptr) {
  if (pid <= 0) return;
  int s = 0;
  while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) {
  }
  if (status != nullptr) *status = s;
  pid = -1;
}

// The helper's environment: ours, but in sanitized builds, where its sandbox
// forbids starting a program, opening a file, cloning and ptrace, the reports
// are not symbolized (that starts a program), not coloured (that asks the
// terminal), and there is no leak check at its exit (that stops the process
// with a ptrace-ing clone of itself and reads /proc).
std::vector<std::string> HelperEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  if (kSanitizedBuild) {
    struct Extra {
      const char* name;
      const char* options;
    };
    // SIGBUS is left to kill it, as in any build: it is how a file cut short
    // under the helper's mapping ends it, an outcome the parent names.
    for (const Extra x : {Extra{"ASAN_OPTIONS=", "symbolize=0:color=never:detect_leaks=0:handle_sigbus=0"},
                          Extra{"UBSAN_OPTIONS=", "symbolize=0:color=never"}}) {
      bool found = false;
      for (std::string& e : env)
        if (e.compare(0, std::strlen(x.name), x.name) == 0) {
          e = e + ":" + x.options;
          found = true;
        }
      if (!found) env.push_back(std::string(x.name) + x.options);
    }
  }
  return env;
}

// Spawn's own set-up, each step checked: a step that fails is a helper that
// cannot start, not one that runs with the terminal or our descriptors.
class SpawnSetup {
 public:
  SpawnSetup() { ok_ = posix_spawn_file_actions_init(&files_) == 0 && posix_spawnattr_init(&attr_) == 0; }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&files_);
    posix_spawnattr_destroy(&attr_);
  }
  void Step(int result) { ok_ = ok_ && result == 0; }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t files_;
  posix_spawnattr_t attr_;

 private:
  bool ok_;
};

}  // namespace

int HighFd(int fd) {
  if (fd < 0 || fd > kHelperPictureFd) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kHelperPictureFd + 1);
  ::close(fd);
  return moved;
}

void ReapEndedHelper() { Reap(unreaped); }

Target::~Target() { std::free(p_); }

bool Target::Reserve(std::size_t n) {
  if (p_ != nullptr && bytes_ == n) return true;
  auto* q = static_cast<unsigned char*>(std::realloc(p_, n == 0 ? 1 : n));
  if (q == nullptr) return false;
  p_ = q;
  bytes_ = n;
  return true;
}

unsigned char* Target::Release() {
  unsigned char* q = p_;
  p_ = nullptr;
  bytes_ = 0;
  return q;
}

HelperRun::HelperRun(int fileFd, const HelperCommand& command)
    : deadline_(NowMs() + static_cast<long long>(kHeaderTimeLimitMs)) {
  Start(fileFd, command);
}

HelperRun::~HelperRun() {
  StopProviding();
  Stop();
  if (sock_ >= 0) ::close(sock_);
  if (shared_ != nullptr) ::munmap(shared_, static_cast<std::size_t>(sharedBytes_));
  if (pictureFd_ >= 0) ::close(pictureFd_);
}

void HelperRun::Start(int fileFd, const HelperCommand& command) {
  const std::string& helper = DecoderHelperPath();
  if (helper.empty()) {
    startError_ = ENOENT;
    return;
  }
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    startError_ = errno;
    return;
  }
  sock_ = sv[0];
  const int theirs = HighFd(sv[1]);
  if (theirs < 0) {
    startError_ = errno;
    return;
  }
  // Without a memory file the picture is copied out as from any decoder.
  pictureFd_ = HighFd(::memfd_create("greyscribe-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING));

  const std::vector<std::string> args = EncodeCommand(command);
  std::vector<const char*> argv{helper.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const std::vector<std::string> env = HelperEnvironment();
  std::vector<const char*> envp;
  for (const std::string& e : env) envp.push_back(e.c_str());
  envp.push_back(nullptr);

  SpawnSetup s;
  // The file on 0, the socket on 3, nothing on the terminal; every other
  // descriptor (the display connection among them) stays behind.
  s.Step(posix_spawn_file_actions_adddup2(&s.files_, fileFd, kHelperFileFd));
  s.Step(posix_spawn_file_actions_addopen(&s.files_, 1, "/dev/null", O_WRONLY, 0));
  if (kSanitizedBuild) {
    // A sanitizer report from the helper must reach the test's log.
    s.Step(posix_spawn_file_actions_adddup2(&s.files_, 2, 2));
  } else {
    s.Step(posix_spawn_file_actions_addopen(&s.files_, 2, "/dev/null", O_WRONLY, 0));
  }
  s.Step(posix_spawn_file_actions_adddup2(&s.files_, theirs, kHelperSocketFd));
  if (pictureFd_ >= 0) s.Step(posix_spawn_file_actions_adddup2(&s.files_, pictureFd_, kHelperPictureFd));
  s.Step(posix_spawn_file_actions_addclosefrom_np(&s.files_, pictureFd_ >= 0 ? kHelperPictureFd + 1 : kHelperSocketFd + 1));
  // Default signal handling, nothing blocked, and a session of its own, so
  // it has no controlling terminal to write to.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  s.Step(posix_spawnattr_setsigdefault(&s.attr_, &all));
  s.Step(posix_spawnattr_setsigmask(&s.attr_, &none));
  s.Step(posix_spawnattr_setflags(&s.attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID));
  pid_t pid = -1;
  const int spawned = s.ok() ? posix_spawn(&pid, helper.c_str(), &s.files_, &s.attr_,
                                           const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()))
                             : EINVAL;
  ::close(theirs);
  if (spawned == 0) {
    pid_ = pid;
  } else {
    startError_ = spawned;
  }
}

void HelperRun::Stop() {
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

bool HelperRun::DeadlinePassed() const { return NowMs() >= deadline_; }

int HelperRun::MsLeft() const {
  const long long left = deadline_ - NowMs();
  return left <= 0 ? 0 : (left > kLongestPollMs ? kLongestPollMs : static_cast<int>(left));
}

// Reads up to n bytes, until the peer closes. -1 at the deadline.
int HelperRun::Receive(unsigned char* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    pollfd pf{sock_, POLLIN, 0};
    const int r = ::poll(&pf, 1, MsLeft());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return static_cast<int>(got);
    if (r == 0) {
      if (DeadlinePassed()) return -1;
      continue;
    }
    const ssize_t k = ::recv(sock_, p + got, n - got, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return static_cast<int>(got);
    got += static_cast<std::size_t>(k);
  }
  return static_cast<int>(got);
}

void HelperRun::Unreadable(LoadResult& why, int got) {
  if (got == 0) {
    Ended(why, false);  // it ended without a word: how it ended says why
    return;
  }
  why.outcome = LoadOutcome::HelperFailed;
  why.status = -1;
}

void HelperRun::Ended(LoadResult& why, bool timedOut) {
  if (timedOut && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    killedAtDeadline_ = true;
  }
  int status = 0;
  Reap(pid_, &status);
  if (killedAtDeadline_ || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)) {
    why.outcome = LoadOutcome::TimedOut;
  } else if (WIFSIGNALED(status)) {
    why.outcome = LoadOutcome::HelperKilled;
    why.signal = WTERMSIG(status);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == kHelperExitCannotRead) {
    why.outcome = LoadOutcome::CannotOpen;
    why.error = EIO;
  } else {
    // It limits itself first: any other end before its report means it could not.
    why.outcome = LoadOutcome::HelperFailed;
    why.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
}

bool HelperRun::Message(unsigned char* p, std::size_t n, int& got, LoadResult& why, bool more) {
  if (pid_ <= 0) {
    why.outcome = LoadOutcome::HelperMissing;
    why.error = startError_;
    return false;
  }
  got = Receive(p, n);
  if (got < 0) {
    Ended(why, true);
    return false;
  }
  // The helper sends nothing after a message until it is asked: a byte
  // already waiting makes the message longer than it is, and garbage.
  if (!more && got == static_cast<int>(n) && ::recv(sock_, p + got, 1, MSG_DONTWAIT | MSG_PEEK) == 1) ++got;
  return true;
}

bool HelperRun::Answer(HeaderAnswer& answer, LoadResult& why) {
  unsigned char message[kAnswerSize + 1];
  int got = 0;
  if (!Message(message, kAnswerSize, got, why)) return false;
  if (ParseAnswer(message, static_cast<std::size_t>(got), answer)) {
    answer_ = answer;
    return true;
  }
  Unreadable(why, got);
  return false;
}

namespace {
// The soft limit raised to `soft` under the hard one the helper set itself.
bool RaiseSoft(pid_t pid, int resource, std::uint64_t soft, std::uint64_t hard) {
  const rlimit r{static_cast<rlim_t>(soft < hard ? soft : hard), static_cast<rlim_t>(hard)};
  return ::prlimit(pid, static_cast<__rlimit_resource>(resource), &r, nullptr) == 0;
}
}  // namespace

bool HelperRun::Decode(const HeaderAnswer& answer, const DecoderPlan& plan, std::uint64_t claimedBytes,
                       LoadResult& why) {
  answer_ = answer;
  claim_ = claimedBytes;
  bool raised = RaiseSoft(pid_, RLIMIT_CPU, kHeaderCpuSeconds + DecodeCpuLimitSeconds(claimedBytes), CpuCeilingSeconds());
  if (!kSanitizedBuild)
    raised = raised && RaiseSoft(pid_, RLIMIT_DATA, DecodeMemoryLimitBytes(claimedBytes, plan), DataCeilingBytes());
  if (!raised) {
    why.outcome = LoadOutcome::HelperFailed;
    why.status = kHelperExitCannotLimit;
    return false;
  }
  deadline_ = NowMs() + static_cast<long long>(DecodeTimeLimitMs(claimedBytes));
  // A picture the answer sized gets its memory here, of exactly that size:
  // a decoder that writes into a buffer it is given writes there.
  std::uint64_t shared = 0;
  if (answer.status == HeaderAnswer::kSized && ShareAnswered(claimedBytes)) shared = claimedBytes;
  unsigned char request[kDecodeSize];
  EncodeDecode(plan, request, shared);
  // A helper gone already is seen by Collect, from how it ended.
  ::send(sock_, request, sizeof request, MSG_NOSIGNAL);
  if (shared > 0) Provide();
  return true;
}

void HelperRun::Provide() {
  // The pages of the picture come into being here, on a thread of ours,
  // from the top rows (the end of the bottom-up picture) down, ahead of the
  // decoder: its writes then find them made and zeroed, and its one thread
  // spends its time decoding. They are the picture's own pages, made no
  // further than kProvideAheadBytes past the rows it has told, so that a
  // file refused part way costs no more than it did.
  const int fd = pictureFd_;
  const std::uint64_t bytes = sharedBytes_;
  try {
    provider_ = std::thread([this, fd, bytes] {
      constexpr std::uint64_t kStep = std::uint64_t{4} << 20;
      for (std::uint64_t end = bytes; end > 0;) {
        const std::uint64_t start = end > kStep ? end - kStep : 0;
        std::uint64_t told = 0;
        {
          std::unique_lock<std::mutex> lock(provideLock_);
          provideMore_.wait(lock, [&] { return stopProviding_ || bytes - start <= toldBytes_ + kProvideAheadBytes; });
          if (stopProviding_) return;
          told = toldBytes_;
        }
        // Rows told are the decoder's own pages already, and the reader may
        // have given them back since: only the part below them is made.
        const std::uint64_t until = std::min(end, bytes - std::min(told, bytes));
        if (start < until && ::fallocate(fd, 0, static_cast<off_t>(start), static_cast<off_t>(until - start)) != 0)
          return;
        end = start;
      }
    });
  } catch (...) {  // no thread: the decoder makes the pages as it writes
  }
}

void HelperRun::Told(std::uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(provideLock_);
    toldBytes_ = bytes;
  }
  provideMore_.notify_one();
}

void HelperRun::StopProviding() {
  if (!provider_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(provideLock_);
    stopProviding_ = true;
  }
  provideMore_.notify_one();
  provider_.join();
}

bool HelperRun::ShareAnswered(std::uint64_t bytes) {
  if (pictureFd_ < 0 || shared_ != nullptr || bytes == 0 || bytes > MaxImageBytes) return false;
  // A memory file is a file to the file size limit: one it would pass (and
  // be killed for) is not made, and the rows are copied out instead.
  rlimit fsize{};
  if (::getrlimit(RLIMIT_FSIZE, &fsize) != 0 || (fsize.rlim_cur != RLIM_INFINITY && bytes > fsize.rlim_cur)) {
    ::close(pictureFd_);
    pictureFd_ = -1;
    return false;
  }
  // Sealed at its size: neither process can shrink it under the other's
  // mapping, nor grow it past the picture.
  void* p = MAP_FAILED;
  if (::ftruncate(pictureFd_, static_cast<off_t>(bytes)) == 0 &&
      ::fcntl(pictureFd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
    p = ::mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, pictureFd_, 0);
  if (p == MAP_FAILED) {
    ::close(pictureFd_);
    pictureFd_ = -1;
    return false;
  }
  shared_ = static_cast<unsigned char*>(p);
  sharedBytes_ = bytes;
  return true;
}

bool HelperRun::ReportAfterProgress(unsigned char* message, int& got, LoadResult& why, const RowWatch* watch,
                                    bool& told) {
  std::uint32_t done = 0;
  const int channels = answer_.channels > 0 ? WideChannels(static_cast<int>(answer_.channels)) : 0;
  for (;;) {
    if (!Message(message, kReportSize, got, why, true)) return false;
    std::uint32_t rows = 0;
    if (!ParseProgress(message, static_cast<std::size_t>(got), rows)) break;
    // Only a decode into the shared picture has progress, each message
    // further down it than the last.
    if (shared_ == nullptr || rows <= done || rows > answer_.height) {
      Unreadable(why, got);
      return false;
    }
    done = rows;
    Told(sharedBytes_ / answer_.height * rows);
    if (watch != nullptr && watch->rows) {
      watch->rows(shared_, static_cast<int>(answer_.width), static_cast<int>(answer_.height), channels,
                  static_cast<int>(rows));
      told = true;
    }
  }
  // The report: no byte may follow it.
  if (got == static_cast<int>(kReportSize) && ::recv(sock_, message + got, 1, MSG_DONTWAIT | MSG_PEEK) == 1) ++got;
  return true;
}

bool HelperRun::AsAnswered(const DecoderReport& r, LoadResult& why) const {
  bool same = true;
  if (answer_.status == HeaderAnswer::kSized) {
    same = r.width == answer_.width && r.height == answer_.height;
  } else {
    std::uint64_t bytes = 0;
    same = PictureBytes(r.width, r.height, static_cast<int>(r.channels), bytes) && bytes <= claim_;
  }
  if (same) return true;
  why.outcome = LoadOutcome::NotAsAnswered;
  why.width = r.width;
  why.height = r.height;
  why.claimedBytes = claim_;
  if (answer_.status == HeaderAnswer::kSized) {
    why.answeredWidth = answer_.width;
    why.answeredHeight = answer_.height;
  }
  return false;
}

bool HelperRun::Collect(Target& target, DecodedPicture& out, LoadResult& why, const RowWatch* watch) {
  bool told = false;
  const bool ok = CollectTold(target, out, why, watch, told);
  StopProviding();
  // Rows told of a picture that did not come, or came another way, are void.
  if (told && (!ok || out.pixels != inPlace_) && watch->abandoned) watch->abandoned();
  return ok;
}

bool HelperRun::CollectTold(Target& target, DecodedPicture& out, LoadResult& why, const RowWatch* watch,
                            bool& told) {
  unsigned char message[kReportSize + 1];
  int got = 0;
  if (!ReportAfterProgress(message, got, why, watch, told)) return false;
  DecoderReport report;
  switch (ParseReport(message, static_cast<std::size_t>(got), report)) {
    case ReportKind::Picture:
      break;
    case ReportKind::InPlace:
      return TakeShared(report, out, why, watch, told);
    case ReportKind::Refused:
      why.outcome = LoadOutcome::Damaged;
      why.decoder = DecoderName(static_cast<DecoderId>(report.decoder));
      return false;
    case ReportKind::OutOfMemory:
      why.outcome = LoadOutcome::MemoryLimit;
      return false;
    case ReportKind::Elsewhere:
      why.outcome = LoadOutcome::Damaged;
      why.decoder = DecoderName(static_cast<DecoderId>(report.decoder));
      elsewhere_ = report.decoder;
      return false;
    case ReportKind::Garbage:
      Unreadable(why, got);
      return false;
  }
  if (!AsAnswered(report, why)) return false;
  std::uint64_t bytes = 0;
  const int wide = WideChannels(static_cast<int>(report.channels));
  if (!PictureBytes(report.width, report.height, static_cast<int>(report.channels), bytes) ||
      !target.Reserve(static_cast<std::size_t>(bytes))) {
    why.outcome = LoadOutcome::MemoryLimit;
    return false;
  }
  // The limit bounds the decoder; once its picture is reported, the copy
  // gets a time of its own, so a caller that collects late (greyscribe
  // opening its window) does not throw a finished picture away. It is the
  // claimed picture's: a report can never lengthen it.
  deadline_ = NowMs() + static_cast<long long>(DecodeTimeLimitMs(claim_));
  RowPlacer placer(target.Data(), report.width, report.height, report.channels);
  const Copy copy = ReadRows(report, placer);
  if (copy != Copy::Done && !(copy == Copy::NotAllowed && SendRows(placer))) {
    siginfo_t info{};
    const auto ended = [&] {
      return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
    };
    if (DeadlinePassed()) {
      Ended(why, true);
    } else if (gone_ || ended()) {
      Ended(why, false);  // it died midway: how it ended says why
    } else {
      why.outcome = LoadOutcome::CopyFailed;  // it stopped answering midway
    }
    return false;
  }
  out.width = static_cast<int>(report.width);
  out.height = static_cast<int>(report.height);
  out.channels = wide;
  out.pixels = target.Release();
  delivered_ = true;
  why = LoadResult{};
  return true;
}

bool HelperRun::TakeShared(const DecoderReport& report, DecodedPicture& out, LoadResult& why,
                           const RowWatch* watch, bool& told) {
  if (!AsAnswered(report, why)) return false;
  // Of the very size we gave it, or nothing of ours is read.
  std::uint64_t bytes = 0;
  if (shared_ == nullptr ||
      !PictureBytes(report.width, report.height, static_cast<int>(report.channels), bytes) ||
      bytes != sharedBytes_ || report.bytes != sharedBytes_) {
    why.outcome = LoadOutcome::HelperFailed;
    why.status = -1;
    return false;
  }
  out.width = static_cast<int>(report.width);
  out.height = static_cast<int>(report.height);
  out.channels = static_cast<int>(report.channels);
  if (AdoptMappedPixels(shared_, static_cast<std::size_t>(sharedBytes_))) {
    out.pixels = shared_;
    inPlace_ = shared_;
    shared_ = nullptr;
    if (watch != nullptr && watch->rows) {
      watch->rows(out.pixels, out.width, out.height, out.channels, out.height);
      told = true;
    }
  } else {
    // Too many pictures in hand: this one on the heap like any other (and
    // the rows told, in the mapping, are void).
    out.pixels = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(sharedBytes_)));
    if (out.pixels == nullptr) {
      out = DecodedPicture{};
      why.outcome = LoadOutcome::MemoryLimit;
      return false;
    }
    std::memcpy(out.pixels, shared_, static_cast<std::size_t>(sharedBytes_));
  }
  delivered_ = true;
  why = LoadResult{};
  return true;
}

// Copies the rows straight out of the decoder's memory, a batch at a time on
// several threads: the page faults of a fresh picture are most of the cost,
// and they scale with threads where one thread's copy does not.
HelperRun::Copy HelperRun::ReadRows(const DecoderReport& r, RowPlacer& placer) {
  const std::size_t row = placer.SourceRowBytes();
  const bool direct = r.channels >= 3;
  std::uint32_t k = static_cast<std::uint32_t>(kCopyBatchBytes / row);
  if (k < 1) k = 1;
  if (direct && k > kMostIovecs) k = kMostIovecs;
  const std::uint32_t batches = (r.height + k - 1) / k;

  std::atomic<std::uint32_t> next{0};
  std::atomic<bool> failed{false};
  // The helper gives back the rows of the batches copied so far from the
  // top, in one request each time that run grows. A thread held up on one
  // batch holds the run up: the others go no further ahead of it than
  // kCopyAheadBytes, which bounds what the two processes hold twice.
  std::mutex m;
  std::condition_variable grown;
  std::vector<bool> copied(batches, false);
  std::uint32_t run = 0;
  // Rows wider than a batch are a batch each: fewer threads then, so that
  // what is held twice (and staged, for grey) stays within the same bound.
  const std::uint32_t ahead = static_cast<std::uint32_t>(
      std::min<std::size_t>(kCopyAheadBytes / (std::size_t{k} * row), std::numeric_limits<std::uint32_t>::max()));
  const std::uint32_t threads = std::clamp<std::uint32_t>(ahead, 1, std::min(WorkerThreads(), batches));
  const std::uint32_t lag = std::max(threads, ahead);
  const auto copy = [&](std::uint32_t b, std::vector<unsigned char>& staging, std::vector<iovec>& local) {
    const std::uint32_t y = b * k;
    const std::uint32_t n = std::min(k, r.height - y);
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(r.address + std::uint64_t{y} * row)),
                 std::size_t{n} * row};
    local.clear();
    if (direct) {
      for (std::uint32_t i = 0; i < n; ++i) local.push_back({placer.DestRow(y + i), row});
    } else {
      staging.resize(std::size_t{n} * row);
      local.push_back({staging.data(), staging.size()});
    }
    const ssize_t got = ::process_vm_readv(pid_, local.data(), local.size(), &remote, 1, 0);
    if (got < 0 && errno == ESRCH) gone_ = true;
    if (got < 0 || static_cast<std::size_t>(got) != remote.iov_len || DeadlinePassed()) return false;
    if (!direct)
      for (std::uint32_t i = 0; i < n; ++i) placer.PlaceRow(y + i, staging.data() + std::size_t{i} * row);
    std::lock_guard<std::mutex> lock(m);
    copied[b] = true;
    const std::uint32_t before = run;
    while (run < batches && copied[run]) ++run;
    if (run > before) {
      // A lost request only keeps the helper's pages a little longer.
      unsigned char release[kReleaseSize];
      EncodeRelease(std::min<std::uint64_t>(std::uint64_t{run} * k, r.height) * row, release);
      ::send(sock_, release, sizeof release, MSG_NOSIGNAL | MSG_DONTWAIT);
      grown.notify_all();
    }
    return true;
  };
  const auto work = [&] {
    std::vector<unsigned char> staging;
    std::vector<iovec> local;
    for (std::uint32_t b; !failed.load() && (b = next.fetch_add(1)) < batches;) {
      {
        std::unique_lock<std::mutex> lock(m);
        grown.wait(lock, [&] { return failed.load() || b < run + lag; });
      }
      if (failed.load() || copy(b, staging, local)) continue;
      std::lock_guard<std::mutex> lock(m);
      failed = true;
      grown.notify_all();
    }
  };
  // The first batch alone: where reading the helper is not allowed, nothing
  // has been given back when the rows are asked for down the socket instead.
  // A batch after it that fails has pages given back before it: the rows
  // cannot be asked for again.
  next = 1;
  {
    std::vector<unsigned char> staging;
    std::vector<iovec> local;
    if (!copy(0, staging, local)) return Copy::NotAllowed;
  }
  RunWorkers(threads, work);
  return failed.load() ? Copy::Failed : Copy::Done;
}

// Where reading another process's memory is not allowed: the rows down the socket.
bool HelperRun::SendRows(RowPlacer& placer) {
  if (::send(sock_, &kRequestRows, 1, MSG_NOSIGNAL) != 1) return false;
  std::vector<unsigned char> chunk(std::size_t{1} << 20);
  while (!placer.Complete()) {
    pollfd pf{sock_, POLLIN, 0};
    const int r = ::poll(&pf, 1, MsLeft());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    const ssize_t k = ::recv(sock_, chunk.data(), chunk.size(), 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0 || !placer.Take(chunk.data(), static_cast<std::size_t>(k))) return false;
  }
  return true;
}
