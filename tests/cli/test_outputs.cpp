// The files the programs write with -o: whole after a good run, with the
// mode a shell's redirection gives; absent, or left as they were, after any
// failure (a picture that cannot be loaded, a folder that is not there, a
// full disk); standard output keeping its messages.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Fixtures.h"
#include "Ran.h"
#include "XSession.h"

namespace greytest {
namespace {

const std::string kTwoLines = ".\nImagem nao encontrada!\n";

Ran RunTo(const std::vector<std::string>& argv, const std::string& stdinPath = "",
        std::vector<std::pair<int, unsigned long long>> limits = {}) {
  RunOptions o;
  o.stdinPath = stdinPath;
  o.limits = std::move(limits);
  return RunTo(argv, std::move(o));
}

// The names in a folder, sorted: a temporary file left behind shows.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.emplace_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A program the tests need from the system; its absence fails the test.
std::string Tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  dirs += ":/usr/sbin:/sbin";
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  ADD_FAILURE() << name << " is not installed (util-linux)";
  return {};
}

struct UmaskScope {
  mode_t old;
  explicit UmaskScope(mode_t m) : old(::umask(m)) {}
  ~UmaskScope() { ::umask(old); }
};

TEST(TextOutput, AGoodRunWritesTheExactTextAndNothingElse) {
  const std::string dir = TempDir();
  const Picture pic = Pattern(9, 7, 3);
  ASSERT_TRUE(WritePng(dir + "/p.png", pic));
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    UmaskScope scope(mask);
    const std::string out = dir + "/out.txt";
    ::unlink(out.c_str());
    const Ran r = RunTo({ProgramPath("greyscribe"), "-n", "-o", out, dir + "/p.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(out), TextImageOf(pic));
    EXPECT_EQ(ModeOf(out), 0666u & ~static_cast<unsigned>(mask)) << "umask " << mask;
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"out.txt", "p.png"}));
  }
  // "-" is standard output, as without the option.
  const Ran r = RunTo({ProgramPath("greyscribe"), "-n", "-o", "-", dir + "/p.png"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, TextImageOf(pic));
}

TEST(TextOutput, AnExistingFileKeepsItsModeAndALinkItsTarget) {
  const std::string dir = TempDir();
  const Picture pic = Pattern(4, 3, 3);
  ASSERT_TRUE(WritePng(dir + "/p.png", pic));
  ASSERT_TRUE(WriteFile(dir + "/old.txt", "an older text\n"));
  ASSERT_EQ(::chmod((dir + "/old.txt").c_str(), 0604), 0);
  Ran r = RunTo({ProgramPath("greyscribe"), "-n", "-o", dir + "/old.txt", dir + "/p.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir + "/old.txt"), TextImageOf(pic));
  EXPECT_EQ(ModeOf(dir + "/old.txt"), 0604u);

  // A relative link into a folder beside it, and a link to that link.
  ASSERT_EQ(::mkdir((dir + "/texts").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(dir + "/texts/real.txt", "old"));
  ASSERT_EQ(::symlink("texts/real.txt", (dir + "/link.txt").c_str()), 0);
  ASSERT_EQ(::symlink("link.txt", (dir + "/link2.txt").c_str()), 0);
  r = RunTo({ProgramPath("greyscribe"), "-n", "-o", dir + "/link2.txt", dir + "/p.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir + "/texts/real.txt"), TextImageOf(pic));
  char to[256] = {};
  EXPECT_EQ(::readlink((dir + "/link.txt").c_str(), to, sizeof to - 1), 14) << "the link stays a link";
  EXPECT_EQ(Listing(dir + "/texts"), std::vector<std::string>{"real.txt"});
  // A link to a file that is not there yet: the file is made where it points.
  ASSERT_EQ(::symlink("texts/new.txt", (dir + "/dangling.txt").c_str()), 0);
  r = RunTo({ProgramPath("greyscribe"), "-n", "-o", dir + "/dangling.txt", dir + "/p.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir + "/texts/new.txt"), TextImageOf(pic));
}

struct FailureCase {
  const char* name;
  // Makes what the run needs in dir; returns the picture's name.
  std::function<std::string(const std::string& dir)> picture;
  std::string output;        // relative to dir
  bool pictureFails;         // the two lines on standard output
  std::string reason;        // the end of standard error's one line
  std::vector<std::pair<int, unsigned long long>> limits;
};

class TextOutputFailure : public ::testing::TestWithParam<FailureCase> {};

// Whether the output was there before or not, it is after as it was before.
TEST_P(TextOutputFailure, LeavesNoFileAndNoneReplaced) {
  const FailureCase& c = GetParam();
  for (const bool existed : {false, true}) {
    const std::string dir = TempDir();
    const std::string name = c.picture(dir);
    const std::string out = dir + "/" + c.output;
    // A file cannot be there in a folder that is not, nor where a folder is.
    if (existed && (c.output.find('/') != std::string::npos || c.output == "texts")) continue;
    if (existed) {
      ASSERT_TRUE(WriteFile(out, "the text that was there\n"));
      ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    }
    const std::vector<std::string> before = Listing(dir);
    const Ran r = RunTo({ProgramPath("greyscribe"), "-n", "-o", out, name}, "", c.limits);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, c.pictureFails ? "Error loading image " + name + kTwoLines : "") << c.name;
    EXPECT_EQ(CountLines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("greyscribe: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.reason + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(Listing(dir), before) << c.name << (existed ? ", over a file" : "");
    if (existed) {
      EXPECT_EQ(ReadFile(out), "the text that was there\n");
      EXPECT_EQ(ModeOf(out), 0640u);
    }
  }
}

std::string GoodPicture(const std::string& dir) {
  WritePng(dir + "/p.png", Pattern(60, 50, 3));  // its text: 12,056 bytes
  return dir + "/p.png";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextOutputFailure,
    ::testing::Values(
        FailureCase{"MissingPicture", [](const std::string& d) { return d + "/missing.png"; }, "out.txt", true,
                    "No such file or directory", {}},
        FailureCase{"RefusedPicture",
                    [](const std::string& d) {
                      WriteFile(d + "/text.png", "not a picture at all\n");
                      return d + "/text.png";
                    },
                    "out.txt", true, ")", {}},
        FailureCase{"NoSuchFolder", GoodPicture, "gone/out.txt", false, "No such file or directory", {}},
        FailureCase{"AFolder",
                    [](const std::string& d) {
                      ::mkdir((d + "/texts").c_str(), 0755);
                      return GoodPicture(d);
                    },
                    "texts", false, "Is a directory", {}},
        // A file size limit stands in for a full disk: the write fails part way.
        FailureCase{"FileSizeLimit", GoodPicture, "out.txt", false, "File too large", {{RLIMIT_FSIZE, 4096}}}),
    [](const auto& p) { return std::string(p.param.name); });

// A disk that really fills: a 8 KiB tmpfs in a mount namespace of the run's
// own, the text three times as large.
TEST(TextOutputFailure, AFullDiskLeavesNoFileAndNoneReplaced) {
  const std::string unshare = Tool("unshare"), mount = Tool("mount");
  ASSERT_FALSE(unshare.empty() || mount.empty());
  const std::string dir = TempDir();
  const std::string picture = GoodPicture(dir);
  ASSERT_EQ(::mkdir((dir + "/disk").c_str(), 0755), 0);
  // The namespace's mounts are made private first, so that the tmpfs is seen
  // nowhere else; where the root is no mount point of its own (a chroot),
  // that cannot be done, and the run goes on only if no mount is shared.
  const std::string script =
      "set -e; \"$1\" --make-rprivate / 2>/dev/null || ! grep -q ' shared:' /proc/self/mountinfo || "
      "{ echo 'shared mounts that cannot be made private' >&2; exit 3; }; "
      "\"$1\" -t tmpfs -o size=8k tmpfs \"$2\"; "
      "\"$3\" -n -o \"$2/new.txt\" \"$4\" && exit 9 || echo \"new: $?\"; ls -A \"$2\"; "
      "printf kept > \"$2/old.txt\"; "
      "\"$3\" -n -o \"$2/old.txt\" \"$4\" && exit 9 || echo \"old: $?\"; ls -A \"$2\"; cat \"$2/old.txt\"";
  std::vector<std::string> argv{unshare};
  // A user namespace only where the tests are not root already.
  if (::geteuid() != 0) argv.push_back("-r");
  argv.insert(argv.end(), {"-m", "--propagation", "unchanged", "/bin/sh", "-c", script, "sh", mount, dir + "/disk",
                           ProgramPath("greyscribe"), picture});
  const Ran r = RunTo(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "new: 1\nold: 1\nold.txt\nkept");
  EXPECT_EQ(r.err, "greyscribe: '" + dir + "/disk/new.txt': No space left on device\n" + "greyscribe: '" + dir +
                       "/disk/old.txt': No space left on device\n");
}

// A signal that ends the program part way through the export takes the
// temporary file with it. The program is stopped as soon as the file shows,
// so that it cannot finish before it is looked at.
TEST(TextOutput, AnEndingSignalTakesTheTemporaryFileWithIt) {
  const std::string dir = TempDir();
  const int w = 5000, h = 4000;  // a text of 80 MB
  std::string rows;
  rows.reserve(static_cast<std::size_t>(w + 1) * h);
  for (int y = 0; y < h; ++y) {
    rows += '\0';
    for (int x = 0; x < w; ++x) rows += static_cast<char>((x * 7 + y) & 0xFF);
  }
  ASSERT_TRUE(WriteFile(dir + "/big.png", PngFile(w, h, 8, 0, rows)));
  rows.clear();
  ASSERT_TRUE(WriteFile(dir + "/big.txt", "the text that was there\n"));
  RunOptions o;
  o.withDisplay = false;
  Process p({ProgramPath("greyscribe"), "-n", "-o", dir + "/big.txt", dir + "/big.png"}, o);
  const auto temporary = [&] {
    for (const std::string& name : Listing(dir))
      if (name.rfind(".big.txt.", 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(WaitUntil([&] { return temporary() || !p.Running(); }));
  ASSERT_EQ(::kill(p.Pid(), SIGSTOP), 0);
  ASSERT_TRUE(temporary()) << "the export ended before it could be stopped";
  ASSERT_EQ(::kill(p.Pid(), SIGTERM), 0);
  ASSERT_EQ(::kill(p.Pid(), SIGCONT), 0);
  int st = 0;
  ASSERT_TRUE(p.WaitExit(st));
  EXPECT_EQ(st, -SIGTERM);
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"big.png", "big.txt"}));
  EXPECT_EQ(ReadFile(dir + "/big.txt"), "the text that was there\n");
}

TEST(TextOutput, TheWindowedRunKeepsItsSizeLinesOnStandardOutput) {
  const std::string dir = TempDir();
  const Picture pic = Pattern(5, 4, 3);
  ASSERT_TRUE(WritePng(dir + "/p.png", pic));
  RunOptions o;
  o.stdoutPath = dir + "/stdout";
  Process p({ProgramPath("greyscribe"), "-o", dir + "/p.txt", dir + "/p.png"}, o);
  ASSERT_TRUE(WaitForFile(dir + "/p.txt", [&](const std::string& t) { return t == TextImageOf(pic); }));
  const Window win = Window::Find("Image Converter");
  ASSERT_TRUE(win.Valid());
  win.Key("g");
  EXPECT_TRUE(WaitForFile(o.stdoutPath, [](const std::string& t) { return t == "5 4\n"; })) << ReadFile(o.stdoutPath);
  win.Key("Escape");
  int st = -999;
  ASSERT_TRUE(p.WaitExit(st));
  EXPECT_EQ(st, 0);
  EXPECT_EQ(ReadFile(dir + "/p.txt"), TextImageOf(pic));
  EXPECT_EQ(ReadFile(o.stdoutPath), "5 4\n");
}

// greypaint's dialogue for a text image of that many rows.
std::string Dialogue(int rows, bool complete = true) {
  std::string s = "Digite a largura da imagem(Eixo X): Digite a altura da imagem(Eixo Y): Iniciou Leitura...\n";
  for (int y = 0; y < rows; ++y) s += "Lendo linha " + std::to_string(y) + "\n";
  return s + (complete ? "Concluiu Leitura.\n" : "Dados invalidos");
}

// A text image of w x h values, noisy enough that its PNG does not shrink
// much, with values past both ends of 0 ... 255.
std::string NoisyText(int w, int h, std::vector<std::uint8_t>& low8) {
  std::string t = std::to_string(w) + " " + std::to_string(h) + "\n";
  unsigned seed = 12345;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int v = static_cast<int>((seed >> 16) % 700) - 200;  // -200 ... 499
      low8.push_back(static_cast<std::uint8_t>(v & 0xFF));
      t += std::to_string(v) + (x + 1 < w ? " " : "\n");
    }
  }
  return t;
}

TEST(PictureOutput, TheRoundTripGivesThePngTheTextsLevels) {
  const std::string dir = TempDir();
  const Picture pic = Pattern(23, 17, 3);
  ASSERT_TRUE(WritePng(dir + "/x.png", pic));
  const Ran r = RunTo({"/bin/sh", "-c", "\"$1\" -n \"$3/x.png\" | \"$2\" -n -o \"$3/y.png\"", "sh",
                       ProgramPath("greyscribe"), ProgramPath("greypaint"), dir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Dialogue(17));
  EXPECT_EQ(r.err, "");
  ReadPng png;
  ASSERT_TRUE(ReadPngFile(dir + "/y.png", png));
  EXPECT_EQ(png.width, 23);
  EXPECT_EQ(png.height, 17);
  EXPECT_EQ(png.bitDepth, 8);
  EXPECT_EQ(png.colourType, 0);
  // The levels of the text itself, in its order.
  const std::string text = TextImageOf(pic);
  std::vector<std::uint8_t> levels;
  std::size_t at = text.find('\n');
  for (int v; at < text.size() && std::sscanf(text.c_str() + at, "%d", &v) == 1;) {
    levels.push_back(static_cast<std::uint8_t>(v & 0xFF));
    at = text.find_first_not_of(" \n", at);
    at = text.find_first_of(" \n", at);
  }
  EXPECT_EQ(levels.size(), 23u * 17u);
  EXPECT_TRUE(png.grey == levels);
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"x.png", "y.png"}));
}

TEST(PictureOutput, KeepsTheLowEightBitsAndIsWrittenWithTheWindowToo) {
  const std::string dir = TempDir();
  std::vector<std::uint8_t> low8;
  ASSERT_TRUE(WriteFile(dir + "/t.txt", NoisyText(31, 9, low8)));
  RunOptions o;
  o.stdinPath = dir + "/t.txt";
  o.stdoutPath = dir + "/stdout";
  Process p({ProgramPath("greypaint"), "-o", dir + "/t.png"}, o);
  const Window win = Window::Find("Image Loader");
  ASSERT_TRUE(win.Valid());
  ReadPng png;
  ASSERT_TRUE(WaitUntil([&] { return ReadPngFile(dir + "/t.png", png); }));
  EXPECT_EQ(png.width, 31);
  EXPECT_EQ(png.height, 9);
  EXPECT_TRUE(png.grey == low8);
  win.Key("Escape");
  int st = -999;
  ASSERT_TRUE(p.WaitExit(st));
  EXPECT_EQ(st, 0);
  EXPECT_EQ(ReadFile(o.stdoutPath), Dialogue(9));
}

struct PaintFailure {
  const char* name;
  std::string text;
  std::string output;  // relative to the folder
  std::string out;     // standard output
  std::string reason;  // the end of standard error's one line
  std::vector<std::pair<int, unsigned long long>> limits;
};

class PictureOutputFailure : public ::testing::TestWithParam<PaintFailure> {};

TEST_P(PictureOutputFailure, LeavesNoFileAndNoneReplaced) {
  const PaintFailure& c = GetParam();
  for (const bool existed : {false, true}) {
    const std::string dir = TempDir();
    const std::string out = dir + "/" + c.output;
    if (existed && c.output.find('/') != std::string::npos) continue;
    if (existed) {
      ASSERT_TRUE(WriteFile(out, "an older picture"));
    }
    ASSERT_TRUE(WriteFile(dir + "/in.txt", c.text));
    const std::vector<std::string> before = Listing(dir);
    const Ran r = RunTo({ProgramPath("greypaint"), "-n", "-o", out}, dir + "/in.txt", c.limits);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(r.out == c.out) << c.name << ": " << r.out.substr(r.out.size() > 80 ? r.out.size() - 80 : 0);
    EXPECT_EQ(CountLines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(c.reason + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(Listing(dir), before) << c.name;
    if (existed) {
      EXPECT_EQ(ReadFile(out), "an older picture");
    }
  }
}

std::string Noisy(int w, int h) {
  std::vector<std::uint8_t> ignored;
  return NoisyText(w, h, ignored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureOutputFailure,
    ::testing::Values(
        PaintFailure{"CutShort", "2 2\n1 2 3\n", "p.png", Dialogue(2, false), "the text ended after 3 of 4 values", {}},
        PaintFailure{"NoSuchFolder", "1 1 7", "gone/p.png", Dialogue(1), "No such file or directory", {}},
        // The dialogue fits under the limit, the noisy picture's PNG does not.
        PaintFailure{"FileSizeLimit", Noisy(200, 200), "p.png", Dialogue(200), "File too large", {{RLIMIT_FSIZE, 16384}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PictureOutput, StandardOutputIsRefused) {
  const Ran r = RunTo({ProgramPath("greypaint"), "-n", "-o", "-"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(CountLines(r.err), 1);
}

struct QuietCase {
  const char* name;
  std::string text;
  std::string err;  // empty: a good text
};

class Quiet : public ::testing::TestWithParam<QuietCase> {};

// Through a file and through a pipe (read by offset, and as a stream).
TEST_P(Quiet, SaysNothingButAFailure) {
  const QuietCase& c = GetParam();
  const std::string dir = TempDir();
  ASSERT_TRUE(WriteFile(dir + "/in.txt", c.text));
  for (const char* option : {"-q", "--quiet"}) {
    const Ran file = RunTo({ProgramPath("greypaint"), "-n", option}, dir + "/in.txt");
    const Ran pipe = RunTo({"/bin/sh", "-c", "cat \"$2\" | \"$1\" -n \"$3\"", "sh", ProgramPath("greypaint"), dir + "/in.txt", option});
    for (const Ran* r : {&file, &pipe}) {
      EXPECT_EQ(r->status, c.err.empty() ? 0 : 1) << option;
      EXPECT_EQ(r->out, c.err.empty() ? "" : "Dados invalidos") << option;
      EXPECT_EQ(r->err, c.err) << option;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Quiet,
    ::testing::Values(QuietCase{"Good", "3 2\n  10  20  30\n 256 300  -1\n", ""},
                      QuietCase{"Cut", "4 3\n1 2 3 4\n5", "greypaint: the text ended after 5 of 12 values\n"},
                      QuietCase{"ZeroWidth", "0 5\n", "greypaint: width 0: must be at least 1\n"},
                      QuietCase{"Empty", "", "greypaint: the text ended before the width\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// On a terminal: not cleared, nothing written to it at all.
TEST(Quiet, LeavesTheTerminalAlone) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string dir = TempDir();
  ASSERT_TRUE(WriteFile(dir + "/in.txt", "1 1 7"));
  RunOptions o;
  o.withDisplay = false;
  o.stdinPath = dir + "/in.txt";
  o.stdoutPath = ::ttyname(slave);
  o.env.push_back("TERM=xterm");
  int st = -999;
  {
    Process p({ProgramPath("greypaint"), "-n", "-q"}, o);
    ASSERT_TRUE(p.WaitExit(st));
  }
  ::close(slave);
  std::string shown;
  char buf[256];
  ssize_t n;
  while ((n = ::read(master, buf, sizeof buf)) > 0) shown.append(buf, static_cast<std::size_t>(n));
  ::close(master);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(shown, "");
}

TEST(Quiet, ShowsThePictureInItsWindow) {
  const std::string dir = TempDir();
  ASSERT_TRUE(WriteFile(dir + "/in.txt", "2 1\n0 255\n"));
  RunOptions o;
  o.stdinPath = dir + "/in.txt";
  o.stdoutPath = dir + "/stdout";
  Process p({ProgramPath("greypaint"), "--quiet"}, o);
  const Window win = Window::Find("Image Loader");
  ASSERT_TRUE(win.Valid());
  const auto shows = [](const Screenshot& s) { return s.ShowsStretched(2, 1, [](int x, int) { return x == 0 ? 0u : 0xFFFFFFu; }); };
  EXPECT_TRUE(shows(win.WaitForPicture(shows)));
  win.Key("Escape");
  int st = -999;
  ASSERT_TRUE(p.WaitExit(st));
  EXPECT_EQ(st, 0);
  EXPECT_EQ(ReadFile(o.stdoutPath), "");
}

}  // namespace
}  // namespace greytest
