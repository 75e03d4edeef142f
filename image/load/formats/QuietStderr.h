// While a library that writes its notes on stderr decodes: stderr points at
// a stream that drops the text, with no descriptor and no system call, so
// nothing reaches the terminal and the sandbox sees nothing.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

class QuietStderr {
 public:
  QuietStderr() {
    cookie_io_functions_t drop = {};
    drop.write = [](void*, const char*, std::size_t n) -> ssize_t { return static_cast<ssize_t>(n); };
    quiet_ = fopencookie(nullptr, "w", drop);
    if (quiet_ != nullptr) stderr = quiet_;
  }
  ~QuietStderr() {
    if (quiet_ == nullptr) return;
    stderr = saved_;
    std::fclose(quiet_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  FILE* saved_ = stderr;
  FILE* quiet_ = nullptr;
};
