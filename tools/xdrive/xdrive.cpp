// Drives a program's window on the current display from a shell script:
//   xdrive wait TITLE            wait until the window is shown
//   xdrive key TITLE KEYSYM      type one key into it
//   xdrive shot TITLE FILE.png colour|grey
//                                save the window once it shows the picture:
//                                painted (not only the blue background nor the
//                                black of a window not yet drawn), the same in
//                                two captures in a row, and with "colour" at
//                                least one colour pixel, with "grey" every
//                                pixel grey
// Exit status 0 on success, 1 when the window or picture did not come (with
// what was seen last on standard error), 2 on a usage error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "XSession.h"

using greytest::Screenshot;
using greytest::Window;

namespace {

constexpr std::uint32_t kBackground = 0x0000FFu;  // the viewer's clear colour
constexpr std::uint32_t kUnpainted = 0x000000u;   // a mapped window before its first frame

bool IsGrey(std::uint32_t c) { return ((c >> 16) & 0xFF) == (c & 0xFF) && ((c >> 8) & 0xFF) == (c & 0xFF); }

struct Seen {
  bool painted = false;  // some pixel is neither background nor unpainted
  bool anyColour = false;
  bool allGrey = true;
};

Seen Look(const Screenshot& s) {
  Seen seen;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const std::uint32_t c = s.At(x, y);
      if (c != kBackground && c != kUnpainted) seen.painted = true;
      if (IsGrey(c)) continue;
      seen.anyColour = true;
      seen.allGrey = false;
    }
  return seen;
}

bool Wanted(const Seen& seen, bool grey) { return seen.painted && (grey ? seen.allGrey : seen.anyColour); }

std::string Describe(const Screenshot& s, const Seen& seen, bool grey) {
  if (s.width == 0) return "no capture could be taken";
  if (!seen.painted) {
    bool allBlack = true;
    for (std::uint8_t b : s.rgb) allBlack = allBlack && b == 0;
    return allBlack ? "the window stayed black (never painted)" : "the window showed only its blue background";
  }
  if (grey && !seen.allGrey) return "the picture never turned grey";
  if (!grey && !seen.anyColour) return "the picture showed no colour";
  return "the picture never stayed the same over two captures";
}

int Usage() {
  std::fprintf(stderr, "usage: xdrive wait TITLE | key TITLE KEYSYM | shot TITLE FILE.png colour|grey\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string cmd = argv[1];
  const bool shot = cmd == "shot" && argc == 5;
  if (!(cmd == "wait" && argc == 3) && !(cmd == "key" && argc == 4) && !shot) return Usage();
  const std::string kind = shot ? argv[4] : "";
  if (shot && kind != "colour" && kind != "grey") return Usage();
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    std::fprintf(stderr, "xdrive: no DISPLAY\n");
    return 1;
  }
  greytest::XServer::UseDisplay(display);
  try {
    const Window win = Window::Find(argv[2]);
    if (!win.Valid()) {
      std::fprintf(stderr, "xdrive: no window \"%s\" appeared\n", argv[2]);
      return 1;
    }
    if (cmd == "wait") return 0;
    if (cmd == "key") {
      win.Key(argv[3]);
      return 0;
    }
    const bool grey = kind == "grey";
    Screenshot previous;
    bool stable = false;
    const Screenshot s = win.WaitForPicture([&](const Screenshot& now) {
      // A frame counts once the very same pixels come twice in a row, so a
      // capture taken while the window is being drawn is never saved.
      stable = Wanted(Look(now), grey) && now.width == previous.width && now.height == previous.height &&
               now.rgb == previous.rgb;
      previous = now;
      return stable;
    });
    if (!stable) {
      const std::string failed = std::string(argv[3]) + ".failed.png";
      s.SavePng(failed);
      std::fprintf(stderr, "xdrive: no %s picture in \"%s\": %s (last capture: %s)\n", kind.c_str(), argv[2],
                   Describe(s, Look(s), grey).c_str(), failed.c_str());
      return 1;
    }
    if (!s.SavePng(argv[3])) {
      std::fprintf(stderr, "xdrive: cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xdrive: %s\n", e.what());
    return 1;
  }
}
