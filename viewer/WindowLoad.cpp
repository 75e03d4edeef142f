// The programs' side of the window: the module is loaded at the first call
// that needs the window (WindowModule.h).
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Program.h"
#include "WindowModule.h"

namespace {

std::string ModulePath() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return GREY_WINDOW_MODULE;
  std::string dir(self, static_cast<std::size_t>(n));
  dir.erase(dir.find_last_of('/') + 1);
  // Beside the decoder helper, as installed and in the build tree; else
  // beside the program.
  const std::string installed = dir + GREY_HELPER_FROM_BINDIR + "/" + GREY_WINDOW_MODULE;
  return ::access(installed.c_str(), R_OK) == 0 ? installed : dir + GREY_WINDOW_MODULE;
}

const WindowCalls& Window() {
  static const WindowCalls* calls = nullptr;
  if (calls == nullptr) {
    const std::string path = ModulePath();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const void* entry = handle != nullptr ? ::dlsym(handle, GREY_WINDOW_SYMBOL) : nullptr;
    if (entry == nullptr) {
      const char* why = ::dlerror();
      FailWith(1, "cannot load the window: " + std::string(why != nullptr ? why : path));
    }
    calls = static_cast<const WindowCalls*>(entry);
  }
  return *calls;
}

}  // namespace

void RunViewer(const char* program, const CommandLine& line, const ViewerSettings& settings) {
  Window().run(program, line, settings);
  std::exit(0);
}

void RunViewer(int argc, char** argv, const ViewerSettings& settings) {
  RunViewer(argv[0], ParseCommandLine(argc, argv), settings);
}

void QuitViewer() {
  Window().quit();
  std::exit(0);
}

void RedrawViewer() { Window().redraw(); }
