// Drives a program's window on the current display from a shell script:
//   xdrive wait TITLE            wait until the window is shown
//   xdrive key TITLE KEYSYM      type one key into it
//   xdrive shot TITLE FILE.png [grey]
//                                save the window once it shows a picture
//                                (with "grey": once every pixel is grey)
// Exit status 0 on success, 1 when the window or picture did not come.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "XSession.h"

using greytest::Screenshot;
using greytest::Window;

namespace {

// Any pixel other than the blue background means the picture is drawn.
bool Drawn(const Screenshot& s) {
  for (int y = 0; y < s.height; y += 7)
    for (int x = 0; x < s.width; x += 7)
      if (s.At(x, y) != 0x0000FFu) return true;
  return false;
}

bool AllGrey(const Screenshot& s) {
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const std::uint32_t c = s.At(x, y);
      if (((c >> 16) & 0xFF) != (c & 0xFF) || ((c >> 8) & 0xFF) != (c & 0xFF)) return false;
    }
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: xdrive wait|key|shot TITLE [KEYSYM | FILE.png [grey]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    std::fprintf(stderr, "xdrive: no DISPLAY\n");
    return 1;
  }
  greytest::XServer::UseDisplay(display);
  const std::string cmd = argv[1];
  try {
    const Window win = Window::Find(argv[2]);
    if (!win.Valid()) {
      std::fprintf(stderr, "xdrive: no window \"%s\"\n", argv[2]);
      return 1;
    }
    if (cmd == "wait") return 0;
    if (cmd == "key" && argc == 4) {
      win.Key(argv[3]);
      return 0;
    }
    if (cmd == "shot" && (argc == 4 || argc == 5)) {
      const bool grey = argc == 5 && std::string(argv[4]) == "grey";
      const Screenshot s = win.WaitForPicture([&](const Screenshot& shot) { return Drawn(shot) && (!grey || AllGrey(shot)); });
      if (!Drawn(s) || (grey && !AllGrey(s))) {
        std::fprintf(stderr, "xdrive: the picture did not show\n");
        return 1;
      }
      return s.SavePng(argv[3]) ? 0 : 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xdrive: %s\n", e.what());
    return 1;
  }
  return Usage();
}
