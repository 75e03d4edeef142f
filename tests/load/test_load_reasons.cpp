// Every reason a load can end with reaches the caller: through the real
// loading path (the probe loads as greyscribe does, without a window), with
// the real helper where a file can show it, and with a stand-in helper for
// the endings no file should be able to cause.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Fixtures.h"
#include "XSession.h"

namespace greytest {
namespace {

// What the probe says of one file, run as `probe`.
std::string Probe(const std::string& probe, const std::string& file, int timeoutMs = kWaitMs) {
  const std::string out = TempDir() + "/probe.out";
  RunOptions o;
  o.stdoutPath = out;
  o.withDisplay = false;
  Process p({probe, file}, o);
  int status = -1;
  EXPECT_TRUE(p.WaitExit(status, timeoutMs)) << file;
  EXPECT_EQ(status, 0) << file;
  return ReadFile(out);
}

bool Copy(const std::string& from, const std::string& to) {
  return WriteFile(to, ReadFile(from)) && ::chmod(to.c_str(), 0755) == 0;
}

// A tree where the probe finds `helper` (or none) where greydecode belongs.
std::string ProbeWithHelper(const char* helper) {
  const std::string root = TempDir();
  EXPECT_EQ(::mkdir((root + "/bin").c_str(), 0755), 0);
  EXPECT_TRUE(Copy(DECODE_PROBE_PATH, root + "/bin/decode_probe"));
  if (helper != nullptr) {
    EXPECT_EQ(::mkdir((root + "/libexec").c_str(), 0755), 0);
    EXPECT_EQ(::mkdir((root + "/libexec/greytools").c_str(), 0755), 0);
    EXPECT_TRUE(Copy(helper, root + "/libexec/greytools/greydecode"));
  }
  return root + "/bin/decode_probe";
}

std::string Written(const std::string& name, const std::string& bytes) {
  const std::string path = TempDir() + "/" + name;
  EXPECT_TRUE(WriteFile(path, bytes));
  return path;
}

struct Reason {
  const char* what;
  std::string file;
  const char* says;  // what the reason line must hold
};

TEST(LoadReasons, FilesThatShowEachReason) {
  const std::string dir = TempDir();
  const std::string png = PngFile(3, 2, 8, 2, std::string(3 * (1 + 3 * 3), '\0'));
  const Reason cases[] = {
      {"missing", dir + "/missing.png", "No such file or directory"},
      {"a directory", dir, "Is a directory"},
      {"not a picture", Written("text.png", "hello, not a picture\n"), "not a picture in a format"},
      {"too short", Written("short.bmp", png.substr(0, 0) + std::string("BM\x36\x10\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"
                                                                         "\x40\0\0\0\x40\0\0\0\x01\0\x18\0", 30)),
       "shorter than its header says"},
      {"header too large", Written("huge.png", PngFile(30000, 30000, 8, 0, std::string(1, '\0'))),
       "the header claims 30000 x 30000 pixels, larger than the 2147483647 bytes"},
      // The data spoilt from its zlib header on: no decoder reads it.
      {"damaged", Written("damaged.png", png.substr(0, 41) + std::string(png.size() - 41, 'x')),
       "damaged: the stb_image decoder refused it"},
      {"scan before any frame", Written("scan.jpg", std::string("\xFF\xD8\xFF\xDA\0\x08\x01\x01\0\0\x3f\0", 12)),
       "damaged: its header cannot be right"},
  };
  for (const Reason& c : cases) {
    const std::string said = Probe(DECODE_PROBE_PATH, c.file);
    EXPECT_NE(said.find(c.says), std::string::npos) << c.what << ": " << said;
  }
}

TEST(LoadReasons, EveryEndingOfTheHelper) {
  const std::string probe = ProbeWithHelper(FAKE_HELPER_PATH);
  const Reason cases[] = {
      {"out of time", Written("spin", "spin"), "longer than its time limit"},
      {"out of memory", Written("oom", "oom"), "ran out of its memory limit"},
      {"killed by a signal", Written("abort", "signal 6"), "died of signal 6"},
      {"cannot limit itself", Written("exit3", "exit 3"), "could not set its limits or its sandbox (status 3)"},
      {"ends without a word", Written("exit1", "exit 1"), "ended with status 1 before it answered"},
      {"garbage", Written("garbage", "garbage"), "answer was not a report"},
      {"longer than a report", Written("long", "long"), "answer was not a report"},
      {"out of time before it answers", Written("answer-spin", "answer-spin"), "longer than its time limit"},
      {"an answer that is not one", Written("answer-garbage", "answer-garbage"), "answer was not a report"},
      {"alive, but no rows to copy", Written("copy-fails", "copy-fails"), "could not be copied out of the decoder helper"},
  };
  for (const Reason& c : cases) {
    const std::string said = Probe(probe, c.file, 3 * kWaitMs);  // out of time takes two runs' CPU limits
    EXPECT_NE(said.find(c.says), std::string::npos) << c.what << ": " << said;
  }
}

// A report of another picture than the helper's answer said is refused as
// soon as it comes: no copy, and no longer wait for one.
TEST(LoadReasons, AReportLargerThanTheAnswerIsRefusedAtOnce) {
  const std::string probe = ProbeWithHelper(FAKE_HELPER_PATH);
  const auto start = std::chrono::steady_clock::now();
  const std::string said = Probe(probe, Written("larger", "larger"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(said.find("the decoder gave a picture of 20000 x 20000 pixels, not the 8 x 6 its header says"),
            std::string::npos)
      << said;
  // The fake helper never ends by itself: only the refusal ends the wait.
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(LoadReasons, NoHelperProgram) {
  const std::string file = TempDir() + "/p.png";
  ASSERT_TRUE(WritePng(file, Pattern(3, 2, 3)));
  EXPECT_NE(Probe(ProbeWithHelper(nullptr), file).find("greydecode could not be started"), std::string::npos);
}

// A file emptied while greyscribe checks its header: the loading path reads
// it with pread, so a short read is a short file and never a signal.
TEST(LoadRace, AFileCutShortDuringTheCheckIsNeverASignal) {
  const std::string file = TempDir() + "/big.jpg";
  ASSERT_TRUE(WriteJpg(file, Pattern(2600, 2000, 3), 100));
  const std::string bytes = ReadFile(file);
  ASSERT_GT(bytes.size(), 2000000u);
  for (int run = 0; run < 20; ++run) {
    ASSERT_TRUE(WriteFile(file, bytes));
    const std::string out = TempDir() + "/out.txt";
    RunOptions o;
    o.stdoutPath = out;
    o.withDisplay = false;
    Process p({ProgramPath("greyscribe"), "-n", file}, o);
    // Cut it at once, or a little later, while greyscribe reads or decodes.
    if (run % 2 == 1) WaitUntil([&] { return ReadFile(out).size() > 0 || !p.Running(); }, 5 * (run % 5));
    ASSERT_EQ(::truncate(file.c_str(), run % 3 == 0 ? 0 : 1000), 0);
    int status = -1;
    ASSERT_TRUE(p.WaitExit(status));
    // The picture or the two lines: a signal would show as -N.
    EXPECT_TRUE(status == 0 || status == 1) << "run " << run << ": " << status;
  }
}

// Sparse files of 2 GiB whose first bytes start a picture: refused from the
// header at once, without reading what follows.
TEST(LoadSparse, AHugeFileIsRefusedFromItsHeaderAlone) {
  using namespace std::string_literals;
  const std::pair<const char*, std::string> heads[] = {
      {"scan.jpg", "\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xFF\xDA\0\x08\x01\x01\0\0\x3f\0"s},
      {"radiance.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n"s},
  };
  for (const auto& [name, head] : heads) {
    const std::string file = TempDir() + "/" + name;
    ASSERT_TRUE(WriteFile(file, head));
    ASSERT_EQ(::truncate(file.c_str(), 2147483647), 0);
    const std::string greyscribe = ProgramPath("greyscribe");
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(greyscribe.c_str(), "greyscribe", "-n", file.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << name;
#ifndef GREY_SANITIZED  // the sanitizers' own shadow memory is counted too
    // The probe and every process it waited for, at their peak.
    EXPECT_LT(usage.ru_maxrss, 64 * 1024) << name << ": " << usage.ru_maxrss << " KiB";
#endif
    ::unlink(file.c_str());
  }
}

// The time limit is CPU time: siblings that keep every core busy slow a
// valid decode down but never get it killed.
TEST(LoadLimits, BusySiblingsDoNotKillAValidDecode) {
  const std::string file = TempDir() + "/p.png";
  const Picture picture = Pattern(1200, 900, 3);
  ASSERT_TRUE(WritePng(file, picture));
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  std::vector<pid_t> busy;
  for (long i = 0; i < 2 * cores; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (volatile unsigned long n = 0;; n = n + 1) {
      }
    }
    busy.push_back(pid);
  }
  const std::string out = TempDir() + "/out.txt";
  RunOptions o;
  o.stdoutPath = out;
  o.withDisplay = false;
  Process p({ProgramPath("greyscribe"), "-n", file}, o);
  int status = -1;
  const bool ended = p.WaitExit(status, 6 * kWaitMs);
  for (pid_t pid : busy) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(out), TextImageOf(picture));
}

}  // namespace
}  // namespace greytest
