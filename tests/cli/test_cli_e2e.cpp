// Both programs as a script meets them: --help and --version, unknown
// options, the mode without a window, a picture on standard input, the one
// standard-error line of every failure, the terminal left alone when output
// is redirected, and the end of a program whose window is destroyed or which
// is interrupted while it decodes.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures.h"
#include "XSession.h"

// POSIX leaves this declaration to the program. Environment() copies the children's variables from
// it.
extern char** environ;

namespace greytest {
namespace {

const std::string kVersion = GREY_PROJECT_VERSION;
// Starts in the middle of a line: a test puts "Error loading image NAME" in front, and the full
// stop closes that sentence.
const std::string kTwoLines = ".\nImagem nao encontrada!\n";
// Neither question ends in a newline, so with redirected input the next message follows on the
// same line.
const std::string kQuestions = "Digite a largura da imagem(Eixo X): Digite a altura da imagem(Eixo Y): ";
constexpr long kMiB = 1024;  // ru_maxrss counts KiB

// Exit statuses are 0 to 255 and signals small negative numbers, so -999 can be neither. It stays
// when RunProgram returns early because no pipe could be made.
struct Ran {
  int status = -999;  // exit status, or -N after signal N
  std::string out;
  std::string err;
  long maxRssKiB = 0;
};

// What RunProgram needs for one run. argv[0] must be a path, since execve does not search PATH.
// When both are given, the pipe takes precedence over stdinPath.
struct Spawn {
  Spawn(std::vector<std::string> a, std::string in = "", const std::string* pipe = nullptr, std::string out = "",
        std::string dpy = "", std::vector<std::string> extra = {})
      : argv(std::move(a)), stdinPath(std::move(in)), piped(pipe), stdoutPath(std::move(out)), display(std::move(dpy)),
        env(std::move(extra)) {}
  std::vector<std::string> argv;
  std::string stdinPath;               // empty: /dev/null (or the pipe below)
  // Only the pointer is kept, so the string must outlive the run. RunProgram joins the thread that
  // reads it before returning.
  const std::string* piped = nullptr;  // fed to standard input through a pipe
  std::string stdoutPath;              // empty: a file of the test's, read back
  std::string display;                 // empty: DISPLAY unset
  std::vector<std::string> env;
  // RunProgram duplicates it, so the caller still has to close its own descriptor. Nothing is read
  // back in this case and Ran::out stays empty.
  int stdoutFd = -1;  // instead of stdoutPath
};

std::vector<std::string> Environment(const std::string& display, const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  // The eight characters compared include the '=', so a variable whose name merely begins with
  // DISPLAY is still passed on.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  // An empty display leaves the variable out altogether instead of setting it to an empty string.
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Runs a program to its end and measures its peak resident set (wait4).
Ran RunProgram(const Spawn& s, int timeoutMs = kWaitMs) {
  const std::string dir = TempDir();
  const std::string out = s.stdoutPath.empty() ? dir + "/out" : s.stdoutPath, err = dir + "/err";
  int fds[2] = {-1, -1};
  // Close-on-exec matters for the write end: a child that kept it open would hold its own standard
  // input open and never see the end of the data.
  if (s.piped != nullptr && ::pipe2(fds, O_CLOEXEC) != 0) return {};
  const int in = s.piped != nullptr ? fds[0] : ::open(s.stdinPath.empty() ? "/dev/null" : s.stdinPath.c_str(), O_RDONLY | O_CLOEXEC);
  // The duplicate gets a number of 3 or above, clear of the three standard descriptors that the
  // child overwrites. It also lets the parent close `o` in every case without touching the
  // caller's descriptor.
  const int o = s.stdoutFd >= 0 ? ::fcntl(s.stdoutFd, F_DUPFD_CLOEXEC, 3) : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<std::string> env = Environment(s.display, s.env);
  // Both arrays are built before the fork, so the child needs no allocation between fork and
  // execve. They point into s.argv and env, which must stay unchanged until then, and each ends
  // with the null pointer that execve requires.
  std::vector<char*> args, envp;
  for (const auto& a : s.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& v : env) envp.push_back(const_cast<char*>(v.c_str()));
  envp.push_back(nullptr);
  // The fork comes before the feeder thread is started. In the child, dup2 clears close-on-exec on
  // 0, 1 and 2, so just these three survive execve. SIGPIPE is reset because an ignored signal
  // stays ignored across execve, and an earlier piped run may have set that here. Status 127 means
  // that execve itself failed.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(in);
  ::close(o);
  ::close(e);
  // A pipe holds only a limited amount, so a large input blocks its writer until the child reads.
  // Writing from a thread of its own leaves this one free to enforce the time limit.
  std::thread feeder;
  if (s.piped != nullptr) {
    // A program that stops reading early closes the pipe under the feeder.
    ::signal(SIGPIPE, SIG_IGN);
    // The lambda takes the descriptor by value and closes it when done, which is what gives the
    // child its end of input.
    feeder = std::thread([w = fds[1], data = s.piped] {
      for (std::size_t done = 0; done < data->size();) {
        const ssize_t n = ::write(w, data->data() + done, data->size() - done);
        // With SIGPIPE ignored, a reader that has gone shows up here as a failed write, and the
        // rest of the data is dropped.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(w);
    });
  }
  Ran r;
  int status = 0;
  rusage ru{};
  // WNOHANG makes wait4 return 0 while the child runs, so the condition holds only once the child
  // is reaped. The same call fills in the status and the resource usage.
  const bool ended = WaitUntil([&] { return ::wait4(pid, &status, WNOHANG, &ru) == pid; }, timeoutMs);
  // A child that overruns is killed and then reaped with a blocking wait, so no zombie remains.
  // The test is marked as failed but goes on, with status -9.
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::wait4(pid, &status, 0, &ru);
    ADD_FAILURE() << s.argv[0] << " did not end in time";
  }
  // Joined only after the child has ended. The parent closed its copy of the read end earlier, so
  // a feeder still blocked in write gets an error instead of waiting for ever.
  if (feeder.joinable()) feeder.join();
  // Folds both outcomes into one number: exit(2) gives 2, death by SIGTERM gives -15.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  r.maxRssKiB = ru.ru_maxrss;
  struct stat st{};
  // Reading /dev/full back would yield zero bytes without end, hence the test for a regular file.
  if (s.stdoutFd < 0 && ::stat(out.c_str(), &st) == 0 && S_ISREG(st.st_mode)) r.out = ReadFile(out);  // not /dev/full
  r.err = ReadFile(err);
  return r;
}

std::string Prog(const char* name) { return ProgramPath(name); }

// Without a newline find returns npos, and substr then gives the whole string.
std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// Exactly one line, the program's own.
::testing::AssertionResult OneLineFrom(const std::string& program, const std::string& err) {
  // The prefix test comes first, so err is known not to be empty when back() is called.
  if (err.rfind(program + ": ", 0) == 0 && CountLines(err) == 1 && err.back() == '\n')
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "standard error: [" << err << "]";
}

// One option that prints something and ends. firstLine is the whole output for a version, but only
// the beginning of a help text.
struct InfoCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  std::string firstLine;
};

class Info : public ::testing::TestWithParam<InfoCase> {};

// Without a display, and before any picture or input is looked at.
TEST_P(Info, NeedsNoDisplayAndEndsWithZero) {
  const InfoCase& c = GetParam();
  std::vector<std::string> argv{Prog(c.program)};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const Ran r = RunProgram({argv});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(FirstLine(r.out), c.firstLine);
  EXPECT_EQ(r.err, "");
  if (c.firstLine.find("Usage") == 0) {
    for (const char* word : {"--no-window", "--version", "Esc", "Exit status", "man "}) {
      EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
  } else {
    // The GNU form: the name with the package and version, the copyright,
    // the licence, the warranty.
    EXPECT_EQ(r.out, c.firstLine +
                         "\nCopyright (c) the greytools authors.\n"
                         "License MIT: see the LICENSE file that comes with greytools.\n"
                         "This is free software: you are free to change and redistribute it.\n"
                         "There is NO WARRANTY, to the extent permitted by law.\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Info,
    ::testing::Values(InfoCase{"ScribeHelp", "greyscribe", {"--help"}, "Usage: greyscribe [-n] PICTURE > picture.txt"},
                      InfoCase{"ScribeH", "greyscribe", {"missing.png", "-h"}, "Usage: greyscribe [-n] PICTURE > picture.txt"},
                      InfoCase{"ScribeVersion", "greyscribe", {"--version"}, "greyscribe (greytools) " + kVersion},
                      InfoCase{"PaintHelp", "greypaint", {"-h"}, "Usage: greypaint [-n] < picture.txt"},
                      InfoCase{"PaintVersion", "greypaint", {"--version"}, "greypaint (greytools) " + kVersion}),
    [](const auto& p) { return std::string(p.param.name); });

struct RefusedLine {
  const char* name;
  const char* program;
  std::vector<std::string> args;
};

class Refused : public ::testing::TestWithParam<RefusedLine> {};

// The empty standard output shows that the refusal comes before greypaint asks its first question
// and before greyscribe writes any text.
TEST_P(Refused, SaysOneLineAndEndsWithTwo) {
  const RefusedLine& c = GetParam();
  std::vector<std::string> argv{Prog(c.program)};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const Ran r = RunProgram({argv});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(OneLineFrom(c.program, r.err));
}

// ScribeDashName shows that a picture name with a leading dash is taken for an option.
// PaintFileArgument exercises the operand check in greypaint's main.
INSTANTIATE_TEST_SUITE_P(Cases, Refused,
                         ::testing::Values(RefusedLine{"ScribeUnknown", "greyscribe", {"-x", "a.png"}},
                                           RefusedLine{"ScribeDashName", "greyscribe", {"-a.png"}},
                                           RefusedLine{"ScribeLongUnknown", "greyscribe", {"--window", "a.png"}},
                                           RefusedLine{"PaintUnknown", "greypaint", {"--bogus"}},
                                           RefusedLine{"PaintFileArgument", "greypaint", {"picture.txt"}}),
                         [](const auto& p) { return std::string(p.param.name); });

// A listening socket DISPLAY points at: any attempt to reach the display
// would wait in its queue.
struct FakeDisplay {
  // The socket is non-blocking, so Contacted() can ask at any moment without waiting.
  int fd = -1;
  std::string name;
  FakeDisplay() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the kernel picks a free one at bind, and getsockname writes it
    // back into `a`.
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    const int port = ntohs(a.sin_port);
    if (port > 6000) name = "127.0.0.1:" + std::to_string(port - 6000);
  }
  ~FakeDisplay() { ::close(fd); }
  bool Contacted() const {
    // The kernel completes a connection and queues it without the listener's help, so one made
    // during the run is still found afterwards. An empty queue gives -1 at once.
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) ::close(c);
    return c >= 0;
  }
};

// The windowed run's standard output, after Esc where the window opens.
std::string WindowedOutput(const std::string& file, int& status) {
  const std::string dir = TempDir();
  RunOptions o;
  o.stdoutPath = dir + "/out";
  Process p({Prog("greyscribe"), file}, o);
  // Ends the wait on either outcome: a refused picture lets the program finish by itself, while a
  // good one produces text and then needs Esc. The second Running() test keeps a program that has
  // already ended from being sent a key.
  if (WaitUntil([&] { return !p.Running() || CountLines(ReadFile(o.stdoutPath)) > 0; }) && p.Running()) {
    const Window w = Window::Find("Image Converter");
    if (w.Valid()) w.Key("Escape");
  }
  p.WaitExit(status);
  return ReadFile(o.stdoutPath);
}

struct NoWindowCase {
  const char* name;
  // Null leaves the file unwritten, which makes the case of a missing picture.
  bool (*write)(const std::string&, const Picture&);
  int status;
};

// Gives WriteJpg the two-parameter form that NoWindowCase::write points to.
bool WriteJpeg(const std::string& f, const Picture& p) { return WriteJpg(f, p); }

class NoWindow : public ::testing::TestWithParam<NoWindowCase> {};

TEST_P(NoWindow, WritesTheWindowedRunsBytesWithoutTheDisplay) {
  const NoWindowCase& c = GetParam();
  const std::string dir = TempDir();
  const std::string file = dir + "/picture";
  if (c.write != nullptr) {
    ASSERT_TRUE(c.write(file, Pattern(9, 7, 3)));
  }
  int windowedStatus = -999;
  // This run uses the session's display and sets the bytes to compare with. Only the -n run below
  // gets the fake one.
  const std::string windowed = WindowedOutput(file, windowedStatus);
  FakeDisplay fake;
  // Without a name the -n run would have DISPLAY unset, and the check that nothing was contacted
  // would prove nothing.
  ASSERT_FALSE(fake.name.empty());
  const Ran r = RunProgram({{Prog("greyscribe"), "-n", file}, "", nullptr, "", fake.name});
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(windowedStatus, c.status == 0 ? 0 : 1);
  EXPECT_EQ(r.out, windowed);
  EXPECT_FALSE(fake.Contacted()) << "the display was reached";
  if (c.status == 0) {
    EXPECT_EQ(r.err, "");
    // The picture is 9 wide and 7 high: one line for the size and seven for the rows.
    EXPECT_EQ(CountLines(r.out), 8);
  } else {
    EXPECT_EQ(r.out, "Error loading image " + file + kTwoLines);
    EXPECT_TRUE(OneLineFrom("greyscribe", r.err));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NoWindow,
                         ::testing::Values(NoWindowCase{"Png", WritePng, 0}, NoWindowCase{"Jpeg", WriteJpeg, 0},
                                           NoWindowCase{"Missing", nullptr, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

// There are two ways around a leading dash: "--" ends the options, and "./" hides the dash.
TEST(NoWindow, APictureNamedWithADashIsReachable) {
  const std::string dir = TempDir();
  const Picture pic = Pattern(3, 2, 3);
  ASSERT_TRUE(WritePng(dir + "/-p.png", pic));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-n", "--", "-p.png"}, std::vector<std::string>{"-n", "./-p.png"}}) {
    std::vector<std::string> argv{Prog("greyscribe")};
    argv.insert(argv.end(), args.begin(), args.end());
    // Run from the picture's folder.
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    const std::string cwd = here;
    // The folder belongs to the whole test process and the child inherits it at the fork. It is
    // put back right after the run, before the results are checked, so that a failed check leaves
    // later tests where they started.
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    const Ran r = RunProgram({argv});
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, TextImageOf(pic));
  }
}

// The same picture through every kind of stream gives the file's bytes.
TEST(StandardInput, PipeDevStdinAndFifoGiveTheFilesBytes) {
  const std::string dir = TempDir();
  const Picture pic = Pattern(40, 30, 3);
  const std::string file = dir + "/p.png";
  ASSERT_TRUE(WritePng(file, pic));
  const std::string bytes = ReadFile(file);
  const Ran fromFile = RunProgram({{Prog("greyscribe"), "-n", file}});
  ASSERT_EQ(fromFile.status, 0);
  ASSERT_EQ(fromFile.out, TextImageOf(pic));
  // Both names mean standard input, which is a pipe here and so cannot seek.
  for (const char* name : {"-", "/dev/stdin"}) {
    const Ran r = RunProgram({{Prog("greyscribe"), "-n", name}, "", &bytes});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out, fromFile.out) << name;
  }
  // A FIFO by name, its writer coming after greyscribe opened it.
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own thread;
  // opened on this one, it would wait for a greyscribe not yet started.
  std::thread writer([&] {
    std::ofstream f(fifo, std::ios::binary);
    f << bytes;
  });
  const Ran r = RunProgram({{Prog("greyscribe"), "-n", fifo}});
  writer.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fromFile.out);
  // A regular file given as standard input is read as that file.
  const Ran redirected = RunProgram({{Prog("greyscribe"), "-n", "-"}, file});
  EXPECT_EQ(redirected.status, 0);
  EXPECT_EQ(redirected.out, fromFile.out);
}

TEST(StandardInput, AnEndlessStreamOfNoPictureIsRefusedFromItsFirstBytes) {
  // /dev/zero never ends, and its first bytes are no format's: refused
  // there, with nothing more read or held.
  const auto start = std::chrono::steady_clock::now();
  const Ran r = RunProgram({{Prog("greyscribe"), "-n", "/dev/zero"}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error loading image /dev/zero" + kTwoLines);
  EXPECT_TRUE(OneLineFrom("greyscribe", r.err));
  EXPECT_NE(r.err.find("not a picture in a format greyscribe reads"), std::string::npos) << r.err;
  EXPECT_LT(r.maxRssKiB, 16 * kMiB);
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(StandardInput, AnEndlessStreamThatStartsAsAPictureIsRefusedAtItsCapWithoutHoldingIt) {
  // A PNG's signature, then zeros for ever, through a FIFO: reading stops
  // one byte past 2147483647, and the copy lives in a memory file, not in
  // greyscribe's own memory.
  const std::string fifo = TempDir() + "/endless";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int w = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (w < 0) return;
    std::string block(std::size_t{1} << 20, '\0');
    block.replace(0, 8, "\x89PNG\r\n\x1a\n");
    bool first = true;
    // Ends with EPIPE once the reader is gone (SIGPIPE is ignored here).
    for (;;) {
      const char* p = block.data();
      std::size_t n = block.size();
      if (!first) block.replace(0, 8, std::string(8, '\0'));
      first = false;
      while (n > 0) {
        const ssize_t k = ::write(w, p, n);
        if (k <= 0) {
          ::close(w);
          return;
        }
        p += k;
        n -= static_cast<std::size_t>(k);
      }
    }
  });
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  const Ran r = RunProgram({{Prog("greyscribe"), "-n", fifo}}, 6 * kWaitMs);
  writer.join();
  ::sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error loading image " + fifo + kTwoLines);
  EXPECT_NE(r.err.find("the stream holds more than the 2147483647 bytes"), std::string::npos) << r.err;
  EXPECT_LT(r.maxRssKiB, 64 * kMiB);
}

// One stderr line per kind of failure, with its reason.
struct FailureCase {
  const char* name;
  // Receives the test's temporary folder, puts there whatever the case needs and returns the name
  // to pass.
  std::function<std::string(const std::string& dir)> make;  // the name to pass
  // Compared as a prefix. A reason ending in a newline therefore fixes the whole line, and one
  // without it leaves the rest open.
  std::string reason;                                       // after "greyscribe: NAME: "
  const char* helper = nullptr;  // a stand-in for the decoder helper, or the real one
};

// A copy of greyscribe that finds `helper` where its decoder helper belongs.
std::string GreyscribeWith(const std::string& helper) {
  const std::string root = TempDir();
  // The copy is written from the file's bytes alone, so the execute permission has to be set again
  // before it can be run.
  auto copy = [](const std::string& from, const std::string& to) {
    return WriteFile(to, ReadFile(from)) && ::chmod(to.c_str(), 0755) == 0;
  };
  // mkdir makes one level at a time, so each parent has to come before its child.
  EXPECT_EQ(::mkdir((root + "/bin").c_str(), 0755), 0);
  EXPECT_EQ(::mkdir((root + "/libexec").c_str(), 0755), 0);
  EXPECT_EQ(::mkdir((root + "/libexec/greytools").c_str(), 0755), 0);
  EXPECT_TRUE(copy(Prog("greyscribe"), root + "/bin/greyscribe"));
  EXPECT_TRUE(copy(helper, root + "/libexec/greytools/greydecode"));
  return root + "/bin/greyscribe";
}

// Returns the path so that a file can be written in the middle of an argument list.
std::string Write(const std::string& path, const std::string& bytes) {
  WriteFile(path, bytes);
  return path;
}

class FailureKinds : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureKinds, GiveTheTwoLinesAndTheReasonOnStandardError) {
  const FailureCase& c = GetParam();
  const std::string dir = TempDir();
  const std::string name = c.make(dir);
  const std::string program = c.helper != nullptr ? GreyscribeWith(c.helper) : Prog("greyscribe");
  const Ran r = RunProgram({{program, "-n", name}}, 3 * kWaitMs);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error loading image " + name + kTwoLines);
  EXPECT_TRUE(OneLineFrom("greyscribe", r.err));
  const std::string want = "greyscribe: '" + name + "': " + c.reason;
  EXPECT_EQ(r.err.rfind(want, 0), 0u) << r.err;
}

// The header claims w x h pixels, but the data holds a single RGB one: a filter byte and three
// samples. At 100000 x 100000 the claim comes to 30000000000 bytes, so the refusal has to rest on
// the header and the test file stays tiny.
std::string PngClaiming(std::uint32_t w, std::uint32_t h) {
  return PngFile(static_cast<int>(w), static_cast<int>(h), 8, 2, std::string(1 + 3 * 1, '\0'));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureKinds,
    ::testing::Values(
        FailureCase{"Missing", [](const std::string& d) { return d + "/missing.png"; }, "No such file or directory\n"},
        FailureCase{"Directory", [](const std::string& d) { return d; }, "Is a directory\n"},
        FailureCase{"NotAPicture", [](const std::string& d) { return Write(d + "/a.png", "just some text\n"); },
                    "not a picture in a format greyscribe reads (PNG, JPEG, BMP"},
        FailureCase{"HeaderTooLarge", [](const std::string& d) { return Write(d + "/big.png", PngClaiming(100000, 100000)); },
                    "the header claims 100000 x 100000 pixels, larger than the 2147483647 bytes"},
        FailureCase{"Damaged",
                    [](const std::string& d) {
                      std::string png = PngFile(8, 8, 8, 2, std::string(8 * 25, '\x01'));
                      return Write(d + "/cut.png", png.substr(0, png.size() - 20));
                    },
                    "damaged"},
        // A stand-in helper that spins, as a decoder stuck in a loop does.
        FailureCase{"HelperTimedOut", [](const std::string& d) { return Write(d + "/spin", "spin"); },
                    "the decoder took longer than its time limit", FAKE_HELPER_PATH},
        FailureCase{"StreamOfNoPicture", [](const std::string&) { return std::string("/dev/zero"); },
                    "not a picture in a format greyscribe reads"}),
    [](const auto& p) { return std::string(p.param.name); });

// Linux's /dev/full accepts the open and fails each write with ENOSPC. Both inputs are valid, so
// the failed write is the only cause left for status 1.
TEST(FailureKinds, AFullDiskIsSaidWithItsErrno) {
  const std::string dir = TempDir();
  ASSERT_TRUE(WritePng(dir + "/p.png", Pattern(4, 4, 3)));
  const Ran r = RunProgram({{Prog("greyscribe"), "-n", dir + "/p.png"}, "", nullptr, "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "greyscribe: standard output: No space left on device\n");
  const Ran paint = RunProgram({{Prog("greypaint"), "-n"}, Write(dir + "/t.txt", "1 1 5"), nullptr, "/dev/full"});
  EXPECT_EQ(paint.status, 1);
  EXPECT_EQ(paint.err, "greypaint: standard output: No space left on device\n");
}

// The usage line goes to standard output and the reason to standard error. The status is 1, not
// the 2 of an unknown option.
TEST(FailureKinds, AWrongNumberOfPicturesIsSaidBesideTheUsage) {
  const Ran r = RunProgram({{Prog("greyscribe"), "-n", "a.png", "b.png"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Formato: ./greyscribe NomeDaImagem > NomeDoTxt\n");
  EXPECT_TRUE(OneLineFrom("greyscribe", r.err));
}

// `rows` counts the rows begun, including the one that fails: a 4 x 3 picture cut after 5 values
// breaks off in its second row, so two lines are expected. The closing "Dados invalidos" has no
// newline, unlike "Concluiu Leitura.".
std::string Progress(int rows, bool complete) {
  std::string s = kQuestions + "Iniciou Leitura...\n";
  for (int y = 0; y < rows; ++y) s += "Lendo linha " + std::to_string(y) + "\n";
  return s + (complete ? "Concluiu Leitura.\n" : "Dados invalidos");
}

struct TextCase {
  const char* name;
  std::string text;
  std::string out;
  std::string err;  // the whole of standard error
};

class Validator : public ::testing::TestWithParam<TextCase> {};

TEST_P(Validator, ChecksTheTextImageWithoutAWindow) {
  const TextCase& c = GetParam();
  const std::string dir = TempDir();
  const Ran r = RunProgram({{Prog("greypaint"), "-n"}, Write(dir + "/in.txt", c.text)});
  // An empty expected error stands for success, so a case needs no status of its own.
  EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
}

// Good holds levels outside 0 to 255 and two numbers after its six values, and all of that is
// accepted. Rows and values count from 0: in BadValue 17 zeros stand before the word, hence "value
// 17". TooLarge has 1600000000 pixels, which would fit under the limit at one byte each but not at
// three. A bad width stops the dialogue before the second question, so those cases expect only the
// first.
INSTANTIATE_TEST_SUITE_P(
    Cases, Validator,
    ::testing::Values(
        TextCase{"Good", "3 2\n  10  20  30\n 256 300  -1\n3 2\n", Progress(2, true), ""},
        TextCase{"Cut", "4 3\n1 2 3 4\n5", Progress(2, false), "greypaint: the text ended after 5 of 12 values\n"},
        TextCase{"BadValue", "20 4\n"
                                 "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                                 "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 abc 0 0\n",
                 Progress(4, false), "greypaint: row 3, value 17: 'abc' is not a whole number\n"},
        TextCase{"ValueTooLarge", "2 1\n1 99999999999\n", Progress(1, false),
                 "greypaint: row 0, value 1: '99999999999' is outside -2147483648 ... 2147483647\n"},
        TextCase{"ZeroWidth", "0 5\n", kQuestions + "Dados invalidos", "greypaint: width 0: must be at least 1\n"},
        TextCase{"NegativeHeight", "5 -2\n", kQuestions + "Dados invalidos", "greypaint: height -2: must be at least 1\n"},
        TextCase{"TooLarge", "40000 40000\n", kQuestions + "Dados invalidos",
                 "greypaint: 40000 x 40000 is larger than the 2147483647 bytes a picture may hold\n"},
        TextCase{"WordForWidth", "largura 3", "Digite a largura da imagem(Eixo X): Dados invalidos",
                 "greypaint: width: 'largura' is not a whole number\n"},
        TextCase{"Empty", "", "Digite a largura da imagem(Eixo X): Dados invalidos",
                 "greypaint: the text ended before the width\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// A redirected file is read by offset, a pipe as a stream: the same text must
// give the same dialogue, reason and status either way, wherever in it the
// converter's layout breaks off (several threads' worth of rows here).
TEST(Validator, AFileAndAPipeGiveTheSameAnswer) {
  const int w = 300, h = 1000;
  std::string rows;
  for (int i = 0; i < w * h; ++i) {
    // The newline goes before each row, so the size line needs none of its own and each variant
    // decides how the text ends.
    if (i % w == 0) rows += '\n';
    char f[8];
    // Levels run from 0 to 255, so a width of 4 puts at least one blank before each number and
    // makes all fields the same length. The offsets computed below depend on that.
    std::snprintf(f, sizeof f, "%4d", (i * 31) % 256);
    rows += f;
  }
  const std::string head = std::to_string(w) + " " + std::to_string(h);
  // Where value x of row y starts.
  const auto at = [&](int y, int x) {
    // A row takes 1 + 4 * 300 = 1201 bytes, newline included. Value 5 of row 217 thus starts at
    // 217 * 1201 + 1 + 20 = 260638.
    return static_cast<std::size_t>(y) * (4 * w + 1) + 1 + 4 * static_cast<std::size_t>(x);
  };
  struct Variant {
    const char* name;
    std::string text;
    bool complete;
  };
  // The second variant puts a newline inside row 217, which breaks the layout but no number. The
  // third replaces the four characters of one value with a word. In the fifth the 7 joins the last
  // level, 1, to make 17, still a whole number, so the picture is complete.
  const Variant variants[] = {
      {"the converter's own", head + rows + "\n", true},
      {"out of step, then good", head + rows.substr(0, at(217, 5)) + "\n" + rows.substr(at(217, 5)) + "\n", true},
      {"a word", head + rows.substr(0, at(640, 9)) + "   x" + rows.substr(at(640, 10)), false},
      {"cut short", head + rows.substr(0, at(999, 150)), false},
      {"a digit after the last", head + rows + "7", true},
      {"ends in the first row", head + "\n   1\n", false},
  };
  const std::string dir = TempDir();
  for (const Variant& v : variants) {
    const Ran file = RunProgram({{Prog("greypaint"), "-n"}, Write(dir + "/in.txt", v.text)});
    const Ran pipe = RunProgram({{Prog("greypaint"), "-n"}, "", &v.text});
    EXPECT_EQ(file.status, v.complete ? 0 : 1) << v.name;
    // Thousands of progress lines: where they part is what tells.
    const auto tail = [](const std::string& t) { return t.substr(t.size() > 60 ? t.size() - 60 : 0); };
    EXPECT_TRUE(file.out == pipe.out) << v.name << ": ..." << tail(file.out) << " against ..." << tail(pipe.out);
    EXPECT_EQ(file.err, pipe.err) << v.name;
    EXPECT_EQ(file.status, pipe.status) << v.name;
  }
}

// Pictures large enough that their rows come out of the decoder in several
// batches on several threads, and their text in several blocks: RGB rows
// copied straight into place, grey ones widened on the way.
TEST(Export, PicturesOfManyBatchesAndBlocksAreExact) {
  const std::string dir = TempDir();
  // The heights differ so that both pictures hold about the same number of samples: 1503 * 1001 *
  // 3 = 4513509 in colour and 1503 * 3001 = 4510503 in grey.
  for (int channels : {3, 1}) {
    // Three batches of either.
    const Picture pic = Pattern(1503, channels == 3 ? 1001 : 3001, channels);
    const std::string png = dir + "/big" + std::to_string(channels) + ".png";
    ASSERT_TRUE(WritePng(png, pic));
    const Ran r = RunProgram({{Prog("greyscribe"), "-n", png}});
    EXPECT_EQ(r.status, 0) << channels;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, millions of
    // characters, when they differ.
    EXPECT_TRUE(r.out == TextImageOf(pic)) << channels << " channels: the text differs";
  }
}

// A size the picture may have, followed by three values: the answer comes
// without the memory of the whole picture being touched.
TEST(Validator, ALargeSizeWithFewValuesCostsLittleMemory) {
  const std::string dir = TempDir();
  // Both sizes lie just under the limit of 2147483647 bytes at three per pixel: 26754 * 26754 * 3
  // = 2147329548 and 715827882 * 3 = 2147483646. They pass the size check, and the run then fails
  // for want of values.
  for (const char* text : {"26754 26754\n1 2 3\n", "1 715827882\n1 2 3\n"}) {
    const Ran r = RunProgram({{Prog("greypaint"), "-n"}, Write(dir + "/in.txt", text)});
    EXPECT_EQ(r.status, 1) << text;
    // "Dados invalidos" has 15 characters. Only the end is compared, whatever progress lines come
    // before it.
    EXPECT_EQ(r.out.substr(r.out.size() - 15), "Dados invalidos") << text;
    EXPECT_TRUE(OneLineFrom("greypaint", r.err));
#ifndef GREY_SANITIZED
    // (The sanitizer's allocator writes shadow memory for the whole block.)
    EXPECT_LT(r.maxRssKiB, 64 * kMiB) << text;
#endif
  }
}

TEST(Terminal, ARedirectedOutputGetsNoEscapeCodes) {
  const std::string dir = TempDir();
  // TERM names a capable terminal, so the missing escape codes must come from the redirection and
  // not from an unknown terminal type.
  const Ran r = RunProgram({{Prog("greypaint"), "-n"}, Write(dir + "/in.txt", "1 1 7"), nullptr, "", "", {"TERM=xterm"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Progress(1, true));
}

TEST(Terminal, ATerminalHasItsScreenClearedButNotItsScrollback) {
  // What the program writes to the slave side comes out at the master, so it sees a terminal while
  // the test sees the bytes.
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string dir = TempDir();
  std::string shown;
  // Reads while the program runs, since a terminal's buffer is small and a full one would block
  // the program. On Linux the read fails once no slave descriptor is open, and that ends the loop.
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(master, buf, sizeof buf)) > 0) shown.append(buf, static_cast<std::size_t>(n));
  });
  Spawn s{{Prog("greypaint"), "-n"}, Write(dir + "/in.txt", "1 1 7"), nullptr, "", "", {"TERM=xterm"}};
  s.stdoutFd = slave;
  const Ran r = RunProgram(s);
  ::close(slave);  // the last writer gone, the reader sees the end
  // `shown` belongs to the reader thread until this join, so it is examined only afterwards.
  reader.join();
  ::close(master);
  EXPECT_EQ(r.status, 0);
  // Cursor to the top left, then erase the screen. The sequence with 3J, which must not appear,
  // erases the scrollback.
  const std::string clearScreen = "\x1b[H\x1b[2J";
  EXPECT_EQ(shown.rfind(clearScreen, 0), 0u) << "the screen is cleared first";
  EXPECT_EQ(shown.find("\x1b[3J"), std::string::npos) << "the scrollback is kept";
  // Searched for and not compared whole, because a terminal by default turns each newline into a
  // carriage return and a newline.
  EXPECT_NE(shown.find("Concluiu Leitura."), std::string::npos);
}

// Decoder helpers (greydecode) whose parent is `parent`.
std::vector<pid_t> Helpers(pid_t parent) {
  std::vector<pid_t> found;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return found;
  while (const dirent* e = ::readdir(d)) {
    // Entries of /proc that are not processes, such as "self", give 0 and are skipped.
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string stat = ReadFile("/proc/" + std::string(e->d_name) + "/stat");
    // The line reads "PID (NAME) STATE PPID ...", and a name may itself contain a parenthesis, so
    // the fields are counted from the last one. "812 (greydecode) R 800" gives state R and parent
    // 800.
    const auto close = stat.rfind(')');
    // A process that ended after readdir listed it leaves nothing to read and is passed over here.
    if (stat.find("(greydecode)") == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) found.push_back(pid);
  }
  ::closedir(d);
  return found;
}

// Gone, or a zombie waiting for whoever adopted it.
bool Ended(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  // The state letter stands two places after the parenthesis, behind a blank. An empty text means
  // that the process is gone.
  return stat.empty() || close == std::string::npos || stat[close + 2] == 'Z';
}

struct Interruption {
  const char* name;
  int signal;
  // Sent once the text has begun to go out, rows told while the rest
  // decode; otherwise as soon as the helper is there.
  bool textBegun;
};

class Interrupted : public ::testing::TestWithParam<Interruption> {};

// No helper is left behind, and a standard output redirected into a file
// is left as it was: whatever of the text went out while the picture
// decoded is taken back.
TEST_P(Interrupted, WhileDecodingLeavesNoHelperBehind) {
  const Interruption& c = GetParam();
  // A file that keeps its decoder busy for a good part of a second
  // (tests/cli/files/make.py).
  const std::string file = std::string(GREY_SOURCE_DIR) + "/tests/cli/files/slow-decode.png";
  const std::string dir = TempDir();
  RunOptions o;
  o.withDisplay = false;
  o.stdoutPath = dir + "/out.txt";
  Process p({Prog("greyscribe"), "-n", file}, o);
  std::vector<pid_t> helpers;
  ASSERT_TRUE(WaitUntil([&] { return !(helpers = Helpers(p.Pid())).empty(); })) << "no helper started";
  if (c.textBegun) {
    ASSERT_TRUE(WaitUntil([&] {
      struct stat st {};
      return ::stat(o.stdoutPath.c_str(), &st) == 0 && st.st_size > 0;
    })) << "no text written";
  }
  ASSERT_EQ(::kill(p.Pid(), c.signal), 0);
  int st = 0;
  ASSERT_TRUE(p.WaitExit(st));
  EXPECT_EQ(st, -c.signal);
  EXPECT_EQ(ReadFile(o.stdoutPath), "");
  for (pid_t h : helpers) EXPECT_TRUE(WaitUntil([&] { return Ended(h); }, 5000)) << "helper " << h << " left running";
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(Interruption{"Sigint", SIGINT, false}, Interruption{"Sigterm", SIGTERM, false},
                                           Interruption{"SigintWithTextBegun", SIGINT, true},
                                           Interruption{"SigtermWithTextBegun", SIGTERM, true}),
                         [](const auto& p) { return std::string(p.param.name); });

struct DestroyCase {
  const char* name;
  bool converter;
  bool killClient;  // xkill; otherwise the window is destroyed (xdotool windowclose)
};

class DestroyedWindow : public ::testing::TestWithParam<DestroyCase> {};

TEST_P(DestroyedWindow, EndsTheProgramWithZeroAndTheTextComplete) {
  const DestroyCase& c = GetParam();
  const std::string dir = TempDir();
  const Picture pic = Pattern(5, 4, 3);
  ASSERT_TRUE(WritePng(dir + "/p.png", pic));
  WriteFile(dir + "/p.txt", TextImageOf(pic));
  RunOptions o;
  o.stdoutPath = dir + "/out";
  // Only greypaint reads its picture from standard input; greyscribe gets the PNG as an argument.
  if (!c.converter) o.stdinPath = dir + "/p.txt";
  Process p(c.converter ? std::vector<std::string>{Prog("greyscribe"), dir + "/p.png"}
                        : std::vector<std::string>{Prog("greypaint")},
            o);
  const std::string expected = c.converter ? TextImageOf(pic) : Progress(4, true);
  // The window is destroyed only after the complete output has arrived, so the final comparison
  // concerns what the ending does to it.
  ASSERT_TRUE(WaitForFile(o.stdoutPath, [&](const std::string& t) { return t == expected; })) << ReadFile(o.stdoutPath);
  const Window w = Window::Find(c.converter ? "Image Converter" : "Image Loader");
  ASSERT_TRUE(w.Valid());
  EXPECT_TRUE(Helpers(p.Pid()).empty()) << "a helper outlived the export";
  if (c.killClient)
    w.KillClient();
  else
    w.Destroy();
  int st = -999;
  ASSERT_TRUE(p.WaitExit(st)) << "the program runs on without its window";
  EXPECT_EQ(st, 0);
  // Read a second time to show that the ending neither cut the text nor added to it.
  EXPECT_EQ(ReadFile(o.stdoutPath), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DestroyedWindow,
                         ::testing::Values(DestroyCase{"ConverterDestroyed", true, false},
                                           DestroyCase{"ConverterClientKilled", true, true},
                                           DestroyCase{"LoaderDestroyed", false, false},
                                           DestroyCase{"LoaderClientKilled", false, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// The manual pages name the version the programs print.
TEST(Version, TheManualPagesNameIt) {
  for (const char* page : {"greyscribe", "greypaint"}) {
    const std::string text = ReadFile(std::string(GREY_SOURCE_DIR) + "/man/" + page + ".1");
    // The closing quotation mark is part of what is sought, so a version that merely begins with
    // the same characters does not match.
    EXPECT_NE(FirstLine(text).find("\"greytools " + kVersion + "\""), std::string::npos) << page;
  }
}

}  // namespace
}  // namespace greytest
