// Drives the real programs the way a user meets them: a private X server, the
// program's own window found by its title, keys typed into it and its pixels
// read back. Every wait has a deadline and polls a condition; none sleeps for
// a fixed time. The tests and the demo's window driver (xdrive) share it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace greytest {

// Milliseconds a wait may take before the test gives up; generous, because a
// loaded two-core machine renders slowly in software.
constexpr int kWaitMs = 20000;

// Polls `ready` until it holds or `timeoutMs` passes; true when it held.
bool WaitUntil(const std::function<bool()>& ready, int timeoutMs = kWaitMs);

// A private Xvfb for this test process, started on first use on a display
// number it picks itself (-displayfd), and ended at process exit.
class XServer {
 public:
  static XServer& Get();
  // Before the first Get(): connect to this running display instead of
  // starting a private one (the demo drives the user's own display).
  static void UseDisplay(const std::string& name);
  const std::string& DisplayName() const { return name_; }
  void* Connection() const { return dpy_; }  // the Xlib Display*

 private:
  XServer();
  ~XServer();
  static std::string& Existing();
  std::string name_;
  pid_t pid_ = -1;
  void* dpy_ = nullptr;
};

struct RunOptions {
  std::string stdinPath;   // empty: /dev/null
  std::string stdoutPath;  // empty: /dev/null
  std::string stderrPath;  // empty: /dev/null
  bool withDisplay = true;
  std::vector<std::string> env;  // extra NAME=VALUE entries
  // Resources (RLIMIT_*) whose soft and hard limits are lowered to the value
  // before the program starts, as a shell's `ulimit -H` would.
  std::vector<std::pair<int, unsigned long long>> limits;
  // The program (or its decoder helper) is meant to write a sanitizer report;
  // any other report on its error output fails the test.
  bool expectSanitizerReport = false;
};

// True when the text holds a report of AddressSanitizer, LeakSanitizer or
// UndefinedBehaviorSanitizer.
bool HasSanitizerReport(const std::string& text);
// What is done with a report a program was not meant to write: printed on
// standard error unless the tests make it a failure of the running test.
void SetSanitizerReportHandler(void (*handler)(const std::string& message));

// A program started by a test; it is killed if still running when the object dies.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const RunOptions& options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running();
  // Waits for the end: true with the exit status (or -N after signal N),
  // false when the deadline passes first.
  bool WaitExit(int& status, int timeoutMs = kWaitMs);
  void Kill();

 private:
  // Once it has ended: a sanitizer report it wrote and was not meant to
  // fails the test.
  void CheckErrorOutput();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string program_;
  std::string stderrPath_;  // where its error output went, when it went to a file
  bool ownStderr_ = false;  // a file of the harness's own, removed after the check
  bool expectReport_ = false;
};

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // top row first, 3 bytes a pixel

  // Pixel (x, y) with y counted from the top, as a screen shows it.
  std::uint32_t At(int x, int y) const;  // 0xRRGGBB
  bool SavePng(const std::string& path) const;
  // True when a w x h picture stretched over the whole shot shows
  // expected(x, y) (0xRRGGBB, y from the top) inside and at the edges of
  // every block.
  bool ShowsStretched(int w, int h, const std::function<std::uint32_t(int x, int y)>& expected) const;
};

// An X window of the program under test.
class Window {
 public:
  // Waits until a viewable top-level window with this title exists.
  static Window Find(const std::string& title, int timeoutMs = kWaitMs);

  bool Valid() const { return id_ != 0; }
  unsigned long Id() const { return id_; }
  Screenshot Capture() const;
  // Waits until a capture satisfies `ok`; returns the last capture.
  Screenshot WaitForPicture(const std::function<bool(const Screenshot&)>& ok, int timeoutMs = kWaitMs) const;
  void Geometry(int& x, int& y, int& w, int& h) const;
  // Size and place on the screen as "WxH+X+Y".
  std::string Placement() const;
  // Types one key (an X keysym name such as "g", "G", "Escape", "Up").
  void Key(const std::string& keysym) const;
  void Resize(int w, int h) const;
  // Destroys the window from the test's own connection, as another client
  // (xdotool windowclose) does.
  void Destroy() const;
  // Closes the connection of the client that owns the window, as xkill does.
  void KillClient() const;
  // Waits until the window no longer exists.
  bool WaitGone(int timeoutMs = kWaitMs) const;

 private:
  unsigned long id_ = 0;
};

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& bytes);
// A fresh directory for one test's files.
std::string TempDir();
// Waits until the file's content satisfies `ok`.
bool WaitForFile(const std::string& path, const std::function<bool(const std::string&)>& ok,
                 int timeoutMs = kWaitMs);
// Counts the line feeds in text.
int CountLines(const std::string& text);

// Paths of the built programs and test data, filled in by CMake; defined by
// the tests' support library (tests/support/Paths.cpp), not by xdrive.
std::string ProgramPath(const std::string& name);

}  // namespace greytest
