#include "OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The temporary file not yet committed, for the end of the process: an exit
// from anywhere (a failure ends the programs through exit) or a signal that
// ends it. One at a time is all the programs write; a path kept in a plain
// array so that a signal handler may read it.
char pending[PATH_MAX + 1];
std::atomic<bool> hasPending{false};

void RemovePending() {
  if (hasPending.exchange(false)) ::unlink(pending);
}

void OnEndingSignal(int sig) {
  RemovePending();
  // The handler is gone again (SA_RESETHAND): the signal ends the process as
  // it would have without it.
  ::raise(sig);
}

void GuardOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  std::atexit(RemovePending);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2}) {
    struct sigaction old {};
    // A signal someone chose to ignore (nohup) stays ignored.
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = OnEndingSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(sig, &sa, nullptr);
  }
  // A file size limit is a full disk to the writer: the write fails with
  // EFBIG and is said, instead of the signal ending the process mid-file.
  struct sigaction old {};
  if (::sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) ::signal(SIGXFSZ, SIG_IGN);
}

std::string Folder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string OutputFile::Resolve(const std::string& name, int& error) {
  error = 0;
  std::string at = name;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    if (links == 40) {
      error = ELOOP;
      return at;
    }
    char to[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), to, sizeof to);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof to) {
      error = n < 0 ? errno : ENAMETOOLONG;
      return at;
    }
    const std::string link(to, static_cast<std::size_t>(n));
    // A relative link is relative to the folder that holds it.
    at = link[0] == '/' || at.find('/') == std::string::npos ? link : Folder(at) + "/" + link;
  }
}

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Open(const std::string& name) {
  Abandon();
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  int error = 0;
  target_ = Resolve(name, error);
  if (error != 0) {
    errno = error;
    return false;
  }
  struct stat st {};
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  // What a redirection would refuse is refused here too, though the rename
  // would get past it.
  if (exists && ::access(target_.c_str(), W_OK) != 0) return false;
  if (exists && !S_ISREG(st.st_mode)) {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    inPlace_ = fd_ >= 0;
    return inPlace_;
  }
  if (Folder(target_).size() + BaseName(target_).size() + 10 > PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  GuardOnce();
  unsigned long seed = static_cast<unsigned long>(::getpid()) * 2654435761ul ^ static_cast<unsigned long>(std::time(nullptr));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    seed = seed * 6364136223846793005ul + 1442695040888963407ul;
    std::snprintf(suffix, sizeof suffix, ".%06lx", (seed >> 20) & 0xFFFFFF);
    std::string temp = Folder(target_) + "/." + BaseName(target_) + suffix;
    // 0666 through the umask, as a redirection creates a file.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    std::memcpy(pending, temp.c_str(), temp.size() + 1);
    hasPending = true;
    fd_ = fd;
    temp_ = std::move(temp);
    if (exists) {
      // The replaced file's owner and mode, as far as this process may give
      // them (the owner first: a change of owner clears set-id bits).
      if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd_, st.st_uid, st.st_gid) != 0) {
      }
      if (::fchmod(fd_, st.st_mode & 07777) != 0) {
        const int e = errno;
        Abandon();
        errno = e;
        return false;
      }
    }
    return true;
  }
  errno = EEXIST;
  return false;
}

bool OutputFile::Commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  // A file system that reports a failed write only when the file is closed
  // (NFS, a quota) fails here.
  if (::close(fd) != 0 && errno != EINTR) {
    const int e = errno;
    Abandon();
    errno = e;
    return false;
  }
  if (inPlace_) {
    inPlace_ = false;
    return true;
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int e = errno;
    Abandon();
    errno = e;
    return false;
  }
  hasPending = false;
  temp_.clear();
  return true;
}

void OutputFile::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  inPlace_ = false;
  if (!temp_.empty()) {
    hasPending = false;
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}
