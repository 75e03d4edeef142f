/*
 * Finds the decoder helper's executable beside the running program, or at a fixed path relative to
 * it, and keeps the first answer, even an empty one, for the life of the process.
 */
#include "Protocol.h"

#include <limits.h>
#include <unistd.h>

namespace {

std::string FindHelper() {
  char self[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string dir(self, static_cast<std::size_t>(n));
  dir.erase(dir.find_last_of('/') + 1);
  for (const std::string& candidate :
       {dir + GREY_HELPER_FROM_BINDIR + "/" + kDecoderHelperName, dir + kDecoderHelperName}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

const std::string& DecoderHelperPath() {
  static const std::string path = FindHelper();
  return path;
}
