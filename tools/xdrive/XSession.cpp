/*
 * Starts programs, finds their windows on an X display, feeds them input and reads their pixels
 * back. One lazily made server object holds the connection that the window operations go through,
 * so a display chosen with UseDisplay takes effect only if it is set before that object exists.
 * Programs are forked with their streams redirected, and their end is noticed by polling, which is
 * also when their error output is searched for sanitizer reports. Waits share one polling loop
 * with a deadline. Setup failures throw, while X protocol errors are swallowed and show up only in
 * the return values of the calls.
 */
#include "XSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Only PNG writing, for saving captures; static so a program that also links
// another copy of the writer keeps both apart.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

extern char** environ;

namespace greytest {

namespace {

using Clock = std::chrono::steady_clock;

// The first call may start the X server, because Get() builds it on demand.
Display* Dpy() { return static_cast<Display*>(XServer::Get().Connection()); }

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// Children must not inherit a handler that ignores SIGPIPE, or a closed pipe
// would look different from a user's shell.
void ResetSignals() {
  signal(SIGPIPE, SIG_DFL);
  // A blocked signal mask survives exec just as an ignored signal does, so it is emptied as well.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Close-on-exec drops these descriptors when a child starts its program; the copies dup2 puts on
// 0, 1 and 2 do not carry the flag and stay open.
int OpenOr(const std::string& path, int flags, const char* fallback) {
  const std::string p = path.empty() ? fallback : path;
  return open(p.c_str(), flags | O_CLOEXEC, 0644);
}

std::string WindowName(Display* d, ::Window w) {
  char* name = nullptr;
  std::string out;
  if (XFetchName(d, w, &name) && name != nullptr) out = name;
  if (name != nullptr) XFree(name);
  return out;
}

// Xlib's default handler ends the process on a protocol error. A window may vanish between being
// listed and being queried, so errors are dropped here and callers look at what the failed call
// returned.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

// The condition is tested before the deadline, so it runs at least once even with a timeout of 0,
// and once more after the last sleep.
bool WaitUntil(const std::function<bool()>& ready, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int pauseMs = 1;
  for (;;) {
    if (ready()) return true;
    if (Clock::now() >= deadline) return false;
    // Polling interval only; the condition decides when the wait ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    // The pause goes 1, 2, 4, 8, 16, 32 ms and then stays at 32, so quick events are seen early
    // and long waits cost little.
    if (pauseMs < 20) pauseMs *= 2;
  }
}

XServer& XServer::Get() {
  static XServer server;
  return server;
}

// A static inside a function exists as soon as it is asked for, so the name can be set before the
// server object is built.
std::string& XServer::Existing() {
  static std::string name;
  return name;
}

void XServer::UseDisplay(const std::string& name) { Existing() = name; }

XServer::XServer() {
  // With a display that already runs, pid_ stays -1, and the destructor then closes the connection
  // but leaves the server alone.
  if (!Existing().empty()) {
    name_ = Existing();
    dpy_ = XOpenDisplay(name_.c_str());
    if (dpy_ == nullptr) Fail("cannot connect to " + name_);
    XSetErrorHandler(IgnoreXErrors);
    return;
  }
  int fds[2];
  // The write end must stay open across exec, since Xvfb is told its number and writes to it; that
  // is why the pipe is made without close-on-exec.
  if (pipe(fds) != 0) Fail("pipe");
  pid_ = fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    close(fds[0]);
    ResetSignals();
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // While the parent held the write end, a dead Xvfb would never give end of file, and the loop
  // below would sit until its deadline.
  close(fds[1]);
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
  for (;;) {
    // The time left is worked out anew for each character, so kWaitMs bounds the whole number and
    // not each read. The bytes "99" and a line feed end as the display name ":99".
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0 || poll(&p, 1, left) <= 0) break;
    char c;
    const ssize_t n = read(fds[0], &c, 1);
    if (n <= 0 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) Fail("Xvfb did not start (is the xvfb package installed?)");
  name_ = ":" + number;
  dpy_ = XOpenDisplay(name_.c_str());
  if (dpy_ == nullptr) Fail("cannot connect to " + name_);
  XSetErrorHandler(IgnoreXErrors);
}

XServer::~XServer() {
  // The connection is closed while the server still runs; Xlib treats a lost server as a fatal I/O
  // error. Waiting after the signal leaves no zombie.
  if (dpy_ != nullptr) XCloseDisplay(static_cast<Display*>(dpy_));
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int st;
    waitpid(pid_, &st, 0);
  }
}

namespace {
void PrintReport(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }
void (*reportHandler)(const std::string&) = PrintReport;
}  // namespace

void SetSanitizerReportHandler(void (*handler)(const std::string& message)) {
  // Null brings back printing, so the pointer can be called without a check.
  reportHandler = handler != nullptr ? handler : PrintReport;
}

bool HasSanitizerReport(const std::string& text) {
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "ERROR: UndefinedBehaviorSanitizer",
                           "runtime error:"})
    if (text.find(mark) != std::string::npos) return true;
  return false;
}

// The argument and environment arrays are built before the fork, leaving the child only system
// calls between fork and exec. An empty argv throws from at(0).
Process::Process(const std::vector<std::string>& argv, const RunOptions& options)
    : program_(argv.at(0)), stderrPath_(options.stderrPath), expectReport_(options.expectSanitizerReport) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // The caller's DISPLAY is left out, so a program run without withDisplay does not find the
    // user's screen by accident.
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  }
  if (options.withDisplay) env.push_back("DISPLAY=" + XServer::Get().DisplayName());
#ifdef GREY_SANITIZED
  // The windowed programs load Mesa's driver, which leaves its allocations
  // behind and unloads itself at exit, so a leak report there names no
  // frame of ours. Memory errors are still caught; leaks are checked in the
  // unit tests, where no driver is loaded.
  for (auto& e : env)
    if (e.rfind("ASAN_OPTIONS=", 0) == 0) e += ":detect_leaks=0";
  // Needed when the loop above found no entry to extend.
  if (std::getenv("ASAN_OPTIONS") == nullptr) env.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
  for (const auto& e : options.env) env.push_back(e);
  const int in = OpenOr(options.stdinPath, O_RDONLY, "/dev/null");
  const int out = OpenOr(options.stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, "/dev/null");
#ifdef GREY_SANITIZED
  // A report written where nobody looks would pass unseen: an error output
  // the test does not want still goes to a file, to be checked at the end.
  if (stderrPath_.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base ? base : "/tmp") + "/greytest-stderr.XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable, terminated copy. The
    // descriptor is closed at once because the file is opened again by path below.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) Fail("mkstemp");
    close(fd);
    stderrPath_ = buf.data();
    ownStderr_ = true;
  }
#endif
  const int err = OpenOr(stderrPath_, O_WRONLY | O_CREAT | O_TRUNC, "/dev/null");
  if (in < 0 || out < 0 || err < 0) Fail("cannot open the redirections of " + argv.at(0));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  // These pointers lead into the strings of env and argv, which must not change from here until
  // the fork.
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    ResetSignals();
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Limits come after the redirections, so they cannot hinder those. Status 126 means a limit
    // was refused, 127 that the program could not be executed. execve does not search PATH, so
    // argv[0] has to be a path.
    for (const auto& [resource, value] : options.limits) {
      const rlimit r{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      if (setrlimit(resource, &r) != 0) _exit(126);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(in);
  close(out);
  close(err);
}

Process::~Process() { Kill(); }

// Polls without blocking and collects the child at most once, since its pid may be reused
// afterwards. An exit with 3 is stored as 3, an end by SIGKILL as -9. The error output is checked
// on this same transition, hence once.
bool Process::Running() {
  if (reaped_) return false;
  int st = 0;
  const pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    CheckErrorOutput();
    return false;
  }
  return true;
}

// The text is read before a file of the harness's own is removed, and that file goes whether or
// not a report was expected.
void Process::CheckErrorOutput() {
  if (stderrPath_.empty()) return;
  const std::string text = ReadFile(stderrPath_);
  if (ownStderr_) unlink(stderrPath_.c_str());
  if (!expectReport_ && HasSanitizerReport(text))
    reportHandler(program_ + " (or its decoder helper) wrote a sanitizer report:\n" + text);
}

// On a timeout status is left untouched and the program keeps running.
bool Process::WaitExit(int& status, int timeoutMs) {
  if (!WaitUntil([this] { return !Running(); }, timeoutMs)) return false;
  status = status_;
  return true;
}

void Process::Kill() {
  // Running() first collects a child that has already ended, which keeps its real status and
  // avoids signalling a pid that is no longer its own.
  if (pid_ > 0 && Running()) {
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
    reaped_ = true;
    status_ = -SIGKILL;
    CheckErrorOutput();
  }
}

std::uint32_t Screenshot::At(int x, int y) const {
  // Pixels use only the low 24 bits, so this value equals no real colour and a comparison outside
  // the shot fails.
  if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFFu;
  const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
}

// Samples nine points in each block. With a shot 300 wide and w = 3, block 1 covers columns 100 to
// 199 and is read at 101, 149 and 198. A shot smaller than the picture is refused.
bool Screenshot::ShowsStretched(int w, int h, const std::function<std::uint32_t(int, int)>& expected) const {
  if (width < w || height < h || w < 1 || h < 1) return false;
  const double bw = static_cast<double>(width) / w, bh = static_cast<double>(height) / h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // One pixel in from each edge of the block: which block owns the pixel
      // on a fractional boundary is the rasteriser's business.
      const int x0 = static_cast<int>(x * bw) + 1, x1 = static_cast<int>((x + 1) * bw) - 2;
      const int y0 = static_cast<int>(y * bh) + 1, y1 = static_cast<int>((y + 1) * bh) - 2;
      const std::uint32_t want = expected(x, y);
      for (int sx : {x0, (x0 + x1) / 2, x1})
        for (int sy : {y0, (y0 + y1) / 2, y1})
          if (At(sx, sy) != want) return false;
    }
  }
  return true;
}

bool Screenshot::SavePng(const std::string& path) const {
  if (width < 1 || height < 1) return false;
  return stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
}

// Looks only at direct children of the root window and takes the first match. After a timeout the
// result holds id 0, which Valid() reports.
Window Window::Find(const std::string& title, int timeoutMs) {
  Window found;
  Display* d = Dpy();
  WaitUntil(
      [&] {
        ::Window root = DefaultRootWindow(d), parent, *kids = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return false;
        for (unsigned int i = 0; i < n && found.id_ == 0; ++i) {
          XWindowAttributes a;
          if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable && WindowName(d, kids[i]) == title)
            found.id_ = kids[i];
        }
        if (kids != nullptr) XFree(kids);
        return found.id_ != 0;
      },
      timeoutMs);
  return found;
}

// A window that is gone or cannot be read gives an empty shot of width 0, which WaitForPicture
// takes as "not yet".
Screenshot Window::Capture() const {
  Screenshot s;
  Display* d = Dpy();
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, id_, &a)) return s;
  XImage* img = XGetImage(d, id_, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (img == nullptr) return s;
  s.width = a.width;
  s.height = a.height;
  s.rgb.resize(static_cast<std::size_t>(s.width) * s.height * 3);
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      const unsigned long px = XGetPixel(img, x, y);
      std::uint8_t* o = &s.rgb[(static_cast<std::size_t>(y) * s.width + x) * 3];
      // The fixed shifts expect red, green and blue in bits 16-23, 8-15 and 0-7, as on the 24-bit
      // screen Xvfb is started with: 0x123456 becomes 0x12, 0x34, 0x56.
      o[0] = static_cast<std::uint8_t>((px & img->red_mask) >> 16);
      o[1] = static_cast<std::uint8_t>((px & img->green_mask) >> 8);
      o[2] = static_cast<std::uint8_t>(px & img->blue_mask);
    }
  }
  XDestroyImage(img);
  return s;
}

// The last capture comes back after a timeout too, so the caller must judge for itself whether it
// satisfied the condition.
Screenshot Window::WaitForPicture(const std::function<bool(const Screenshot&)>& ok, int timeoutMs) const {
  Screenshot last;
  WaitUntil(
      [&] {
        last = Capture();
        return last.width > 0 && ok(last);
      },
      timeoutMs);
  return last;
}

void Window::Geometry(int& x, int& y, int& w, int& h) const {
  Display* d = Dpy();
  XWindowAttributes a{};
  XGetWindowAttributes(d, id_, &a);
  ::Window child;
  // The attributes give a position relative to the parent, which a window manager may have put in
  // between, so the window's origin is translated to root coordinates.
  XTranslateCoordinates(d, id_, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  w = a.width;
  h = a.height;
}

std::string Window::Placement() const {
  int x = 0, y = 0, w = 0, h = 0;
  Geometry(x, y, w, h);
  return std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

void Window::Key(const std::string& keysym) const {
  Display* d = Dpy();
  const KeySym sym = XStringToKeysym(keysym.c_str());
  if (sym == NoSymbol) Fail("unknown key " + keysym);
  const KeyCode code = XKeysymToKeycode(d, sym);
  // Upper case needs Shift held, as a user's keyboard would send it.
  KeySym lower, upper;
  XConvertCase(sym, &lower, &upper);
  // For "G" the lower form is "g", which differs, so Shift is held; "g" and "Up" are their own
  // lower forms and go without.
  const bool shifted = sym != lower;
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  // XTest events go wherever the keyboard focus is, so the focus must be moved first.
  XSetInputFocus(d, id_, RevertToParent, CurrentTime);
  if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
  // Waits until the server has handled the requests; the program itself may still have the key
  // events ahead of it.
  XSync(d, False);
}

void Window::Resize(int w, int h) const {
  Display* d = Dpy();
  XResizeWindow(d, id_, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XSync(d, False);
}

void Window::Destroy() const {
  Display* d = Dpy();
  XDestroyWindow(d, id_);
  XSync(d, False);
}

void Window::KillClient() const {
  Display* d = Dpy();
  XKillClient(d, id_);
  XSync(d, False);
}

bool Window::WaitGone(int timeoutMs) const {
  Display* d = Dpy();
  return WaitUntil(
      [&] {
        // Relies on the silent error handler: asking about a destroyed window raises an error and
        // returns 0.
        XWindowAttributes a;
        return XGetWindowAttributes(d, id_, &a) == 0;
      },
      timeoutMs);
}

// A file that is missing reads as an empty string, which lets WaitForFile start polling before the
// file is created.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  return static_cast<bool>(f);
}

std::string TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base ? base : "/tmp") + "/greytest.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) Fail("mkdtemp");
  return buf.data();
}

// The whole file is read again at each poll, so the condition may be shown half-written content
// and must reject it.
bool WaitForFile(const std::string& path, const std::function<bool(const std::string&)>& ok, int timeoutMs) {
  return WaitUntil([&] { return ok(ReadFile(path)); }, timeoutMs);
}

// A last line without a line feed is not counted: "a\nb" gives 1.
int CountLines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

}  // namespace greytest
