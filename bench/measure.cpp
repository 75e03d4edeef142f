// Runs one command and reports how long it took to reach a condition and the
// peak private memory of all its processes together until then.
//
//   measure [--stdin FILE] [--stdout FILE] [--until-size BYTES | --until-text TEXT] -- CMD ARGS...
//
// Conditions:
//   (none)              the command ends (exit status 0 required);
//   --until-size BYTES  the --stdout file has reached BYTES bytes;
//   --until-text TEXT   TEXT has appeared on the command's standard output
//                       (which is then read through a pipe, kept in --stdout
//                       if given).
// When a condition is met the command and all its descendants are killed: a
// program that keeps its window open is stopped there.
//
// Memory: every descendant of the command, whatever session or group it
// chose, is found by scanning /proc (this program is their subreaper, so
// orphans stay descendants); each sample sums RssAnon + RssShmem
// (anonymous and shared-memory pages resident in RAM, from /proc/PID/status)
// over them. File-backed pages (program text, mapped libraries, the page cache
// of the files written) are not counted; nothing else is left out. A child
// between fork or vfork and exec reports the very pages of its parent, so
// processes whose counters are identical in one sample are counted once.
// Memory is sampled every half millisecond (or on every output), the process
// tree rescanned every 5 ms.
//
// Prints one line: "SECONDS PEAK_KIB" on success; otherwise a message on the
// error output and exit status 1.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

bool ReadSmallFile(const char* path, char* buf, std::size_t cap) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t len = 0;
  while (len + 1 < cap) {
    const ssize_t n = ::read(fd, buf + len, cap - 1 - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    len += static_cast<std::size_t>(n);
  }
  ::close(fd);
  buf[len] = '\0';
  return len > 0;
}

// Every live process and its parent.
std::map<long, long> Parents() {
  std::map<long, long> parents;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return parents;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char path[300];
    char buf[1024];
    std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
    if (!ReadSmallFile(path, buf, sizeof buf)) continue;
    const char* p = std::strrchr(buf, ')');
    char state = 0;
    long ppid = 0;
    if (p == nullptr || std::sscanf(p + 1, " %c %ld", &state, &ppid) != 2 || state == 'Z') continue;
    parents[std::atol(e->d_name)] = ppid;
  }
  ::closedir(d);
  return parents;
}

// The root and all its descendants, whatever session or group they chose.
std::set<long> Tree(long root) {
  const std::map<long, long> parents = Parents();
  std::set<long> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parents)
      if (tree.count(ppid) != 0 && tree.insert(pid).second) grew = true;
  }
  return tree;
}

struct Counters {
  long anon = 0, shmem = 0, vmsize = 0;
  bool operator<(const Counters& o) const {
    return std::tie(anon, shmem, vmsize) < std::tie(o.anon, o.shmem, o.vmsize);
  }
};

bool ReadCounters(long pid, Counters& c) {
  char path[64];
  char buf[4096];
  std::snprintf(path, sizeof path, "/proc/%ld/status", pid);
  if (!ReadSmallFile(path, buf, sizeof buf)) return false;
  bool any = false;
  for (char* line = buf; line != nullptr && *line != '\0';) {
    char* next = std::strchr(line, '\n');
    if (next != nullptr) *next++ = '\0';
    long v = 0;
    if (std::sscanf(line, "RssAnon: %ld", &v) == 1) c.anon = v, any = true;
    else if (std::sscanf(line, "RssShmem: %ld", &v) == 1) c.shmem = v;
    else if (std::sscanf(line, "VmSize: %ld", &v) == 1) c.vmsize = v;
    line = next;
  }
  return any;
}

long SampleKib(const std::set<long>& pids) {
  std::set<Counters> distinct;
  for (long pid : pids) {
    Counters c;
    if (ReadCounters(pid, c)) distinct.insert(c);
  }
  long sum = 0;
  for (const Counters& c : distinct) sum += c.anon + c.shmem;
  return sum;
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: measure [--stdin FILE] [--stdout FILE] [--until-size BYTES | --until-text TEXT] -- CMD ARGS...\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  const char* inPath = "/dev/null";
  const char* outPath = nullptr;
  long long untilSize = -1;
  std::string untilText;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) Usage();
    if (a == "--stdin") inPath = argv[++i];
    else if (a == "--stdout") outPath = argv[++i];
    else if (a == "--until-size") untilSize = std::atoll(argv[++i]);
    else if (a == "--until-text") untilText = argv[++i];
    else Usage();
  }
  if (i >= argc) Usage();
  if (untilSize >= 0 && outPath == nullptr) Usage();
  const bool watchText = !untilText.empty();

  int inFd = ::open(inPath, O_RDONLY | O_CLOEXEC);
  if (inFd < 0) {
    std::perror(inPath);
    return 1;
  }
  int outFd = -1;
  if (outPath != nullptr) {
    outFd = ::open(outPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outFd < 0) {
      std::perror(outPath);
      return 1;
    }
  }
  int pipeFds[2] = {-1, -1};
  if (watchText && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    std::perror("pipe");
    return 1;
  }
  const int childOut = watchText ? pipeFds[1] : (outFd >= 0 ? outFd : ::open("/dev/null", O_WRONLY | O_CLOEXEC));

  ::signal(SIGPIPE, SIG_IGN);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const double start = Now();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    ::setpgid(0, 0);
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(inFd, 0);
    ::dup2(childOut, 1);
    ::execvp(argv[i], argv + i);
    std::perror(argv[i]);
    _exit(127);
  }
  ::setpgid(child, child);  // whichever of the two runs first
  if (watchText) {
    ::close(pipeFds[1]);
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  }

  std::set<long> group{static_cast<long>(child)};
  long peak = 0;
  double lastScan = 0;
  double end = -1;
  int status = 0;
  bool exited = false;
  std::string tail;  // the text read so far, less what can no longer start a match
  char chunk[65536];
  for (;;) {
    const double t = Now();
    if (t - lastScan > 0.005) {
      group = Tree(child);  // the dead drop out before their numbers can be reused
      lastScan = t;
    }
    peak = std::max(peak, SampleKib(group));

    if (untilSize >= 0) {
      struct stat st{};
      if (::fstat(outFd, &st) == 0 && st.st_size >= untilSize) {
        end = Now();
        break;
      }
    }
    if (watchText) {
      for (;;) {
        const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        if (outFd >= 0 && ::write(outFd, chunk, static_cast<std::size_t>(n)) < 0) {
        }
        tail.append(chunk, static_cast<std::size_t>(n));
        if (tail.find(untilText) != std::string::npos) {
          end = Now();
          break;
        }
        if (tail.size() > untilText.size()) tail.erase(0, tail.size() - untilText.size());
      }
      if (end >= 0) break;
    }
    const pid_t w = ::waitpid(child, &status, WNOHANG);
    if (w == child) {
      exited = true;
      end = Now();
      break;
    }
    if (watchText) {
      pollfd pfd{pipeFds[0], POLLIN, 0};
      ::poll(&pfd, 1, 1);
    } else {
      const timespec pause{0, 500000};
      ::nanosleep(&pause, nullptr);
    }
  }

  const bool wanted = untilSize < 0 && !watchText;
  // Stop the command and anything it left behind, then reap them all.
  // The child, even ended, is not yet reaped, so its number and its group's
  // are still ours; the others are its live descendants as of now.
  ::kill(-child, SIGKILL);
  for (long pid : Tree(child)) ::kill(static_cast<pid_t>(pid), SIGKILL);
  if (!exited) ::waitpid(child, &status, 0);
  while (::waitpid(-1, nullptr, 0) > 0) {
  }
  if (exited && !wanted) {
    std::fprintf(stderr, "measure: %s ended before its condition was met (status %d)\n", argv[i], status);
    return 1;
  }
  if (exited && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    std::fprintf(stderr, "measure: %s failed (status %d)\n", argv[i], status);
    return 1;
  }
  std::printf("%.4f %ld\n", end - start, peak);
  return 0;
}
