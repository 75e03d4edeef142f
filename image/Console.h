// Standard output without stdio buffering: every call goes out whole at once,
// so a reader of the pipe sees complete lines as they come.
#pragma once

#include <cstddef>

// Writes all n bytes to file descriptor 1, retrying after interruptions and
// partial writes. False when the write fails (a full disk, a closed pipe with
// SIGPIPE ignored).
bool WriteStdout(const char* p, std::size_t n);
// The same for any file descriptor.
bool WriteAll(int fd, const char* p, std::size_t n);
bool WriteStdoutText(const char* text);
