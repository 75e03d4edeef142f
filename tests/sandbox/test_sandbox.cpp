// The decoder helper's sandbox as greyscribe meets it. A copy of greyscribe
// in a tree of its own finds the tests' misbehaving helper where it looks for
// greydecode: each forbidden call kills that helper with SIGSYS and greyscribe
// fails the load as it fails any other; in sanitized builds an overrun in it
// is reported on greyscribe's error output. The real helper, caught while it
// waits to hand its picture over, shows its filter and limits in /proc, and
// refuses to decode when it cannot set its limits.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DecoderModule.h"
#include "Fixtures.h"
#include "Limits.h"
#include "Outcome.h"
#include "Protocol.h"
#include "Route.h"
#include "XSession.h"

namespace greytest {
namespace {

namespace fs = std::filesystem;

constexpr bool kSanitized =
#ifdef GREY_SANITIZED
    true;
#else
    false;
#endif

std::string Refusal(const std::string& file) { return "Error loading image " + file + ".\nImagem nao encontrada!\n"; }

// What the probe printed: the numbers of a LoadResult and its description.
struct Reason {
  int outcome = -1;
  int signal = -1;
  int status = -1;
  std::string text;
};

Reason RunProbe(const std::string& probe, const std::string& file, const RunOptions& base) {
  RunOptions o = base;
  o.withDisplay = false;
  o.stdoutPath = file + ".reason";
  o.stderrPath.clear();
  Process p({probe, file}, o);
  int status = -999;
  Reason r;
  EXPECT_TRUE(p.WaitExit(status));
  EXPECT_EQ(status, 0);
  std::istringstream in(ReadFile(o.stdoutPath));
  in >> r.outcome >> r.signal >> r.status;
  in.ignore(1);
  std::getline(in, r.text);
  return r;
}

// A tree laid out as an installed prefix, with copies of greyscribe and the
// probe in bin/ and the misbehaving helper in greydecode's place. Copies,
// not links: a program finds its helper from /proc/self/exe, which sees
// through a link to the build tree's real helper.
class EvilHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir();
    const fs::path bin = fs::path(dir_) / "bin";
    const fs::path helper = bin / HELPER_FROM_BINDIR / kDecoderHelperName;
    fs::create_directories(helper.parent_path());
    fs::copy_file(ProgramPath("greyscribe"), bin / "greyscribe");
    fs::copy_file(SANDBOX_PROBE_PATH, bin / "sandbox_probe");
    fs::copy_file(EVIL_DECODER_PATH, helper);
    // The window the copy opens is loaded from beside its helper.
    fs::copy_file(WINDOW_MODULE_PATH, helper.parent_path() / fs::path(WINDOW_MODULE_PATH).filename());
    greyscribe_ = (bin / "greyscribe").string();
    probe_ = (bin / "sandbox_probe").string();
    file_ = dir_ + "/picture.png";
    ASSERT_TRUE(WritePng(file_, Pattern(8, 6, 3)));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  static RunOptions Mode(const std::string& mode) {
    RunOptions o;
    o.env.push_back("GREY_TEST_HELPER_MODE=" + mode);
    return o;
  }

  // greyscribe with the helper in `mode`: its exit status; its two output
  // streams in out and err.
  int RunGreyscribe(RunOptions o, std::string& out, std::string& err) {
    o.stdoutPath = dir_ + "/out.txt";
    o.stderrPath = dir_ + "/err.txt";
    Process p({greyscribe_, file_}, o);
    int status = -999;
    EXPECT_TRUE(p.WaitExit(status)) << "greyscribe did not end";
    out = ReadFile(o.stdoutPath);
    err = ReadFile(o.stderrPath);
    return status;
  }

  std::string dir_, greyscribe_, probe_, file_;
};

// Every decoder of the list that names a module has it beside the helper,
// exporting the one symbol the helper asks it for, and no module is there
// that the list does not name.
TEST(DecoderModules, AreTheListsAndEachExportsItsSymbol) {
  const fs::path folder = fs::path(HELPER_PATH).parent_path();
  std::vector<std::string> named;
  for (std::size_t i = 0; i < DecoderCount(); ++i) {
    const DecoderRow& row = DecoderAt(i);
    if (row.module == nullptr) continue;
    named.push_back(std::string("greydecode-") + row.module + ".so");
    const std::string path = (folder / named.back()).string();
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << row.name << ": " << ::dlerror();
    const std::string symbol = std::string(GREY_DECODER_MODULE_SYMBOL) + row.module;
    EXPECT_NE(::dlsym(handle, symbol.c_str()), nullptr) << row.name << " exports no " << symbol;
  }
  std::vector<std::string> present;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("greydecode-", 0) == 0) present.push_back(name);
  }
  std::sort(named.begin(), named.end());
  std::sort(present.begin(), present.end());
  EXPECT_EQ(present, named);
}

// The helper loads SOIL, which comes with OpenGL and X11, only for the PNGs
// libpng refuses, in a second helper: with a libpng that refuses every file,
// greyscribe still writes the picture (SOIL's pixels); without SOIL's module
// as well, the fallback, the plan's last, reads it.
TEST(SecondHelper, ReadsWhatLibpngRefusesWithSoil) {
  const std::string dir = TempDir();
  const fs::path bin = fs::path(dir) / "bin";
  const fs::path helpers = bin / HELPER_FROM_BINDIR;
  fs::create_directories(helpers);
  fs::copy_file(ProgramPath("greyscribe"), bin / "greyscribe");
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(HELPER_PATH).parent_path()))
    fs::copy_file(e.path(), helpers / e.path().filename());
  fs::remove(helpers / "greydecode-libpng.so");
  fs::copy_file(REFUSING_MODULE_PATH, helpers / "greydecode-libpng.so");
  const std::string file = dir + "/picture.png";
  const Picture picture = Pattern(8, 6, 3);
  ASSERT_TRUE(WritePng(file, picture));
  RunOptions o;
  o.withDisplay = false;
  o.stdoutPath = dir + "/out.txt";
  o.stderrPath = dir + "/err.txt";
  int status = -999;
  {
    Process p({(bin / "greyscribe").string(), "-n", file}, o);
    ASSERT_TRUE(p.WaitExit(status));
  }
  EXPECT_EQ(status, 0) << ReadFile(o.stderrPath);
  EXPECT_EQ(ReadFile(o.stdoutPath), TextImageOf(picture));
  fs::remove(helpers / "greydecode-soil.so");
  {
    Process p({(bin / "greyscribe").string(), "-n", file}, o);
    ASSERT_TRUE(p.WaitExit(status));
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(o.stdoutPath), TextImageOf(picture));
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// What a misdeed comes to in a sanitized build.
enum class Sanitized {
  Same,
  Report,  // the sanitizer reports it instead (tested below)
  Fails,   // the call fails instead of killing: the runtime needs that (see Sandbox.cpp)
};

struct Misdeed {
  const char* mode;
  int signal;  // what the helper must die of
  Sanitized sanitized = Sanitized::Same;
};

void PrintTo(const Misdeed& m, std::ostream* os) { *os << m.mode; }

class Misbehaving : public EvilHelper, public ::testing::WithParamInterface<Misdeed> {};

// Every call outside what decoding needs ends the helper there and then,
// even on a descriptor it holds; a death of its own (abort, the allocator's
// check) stays what it was, not a sandbox's.
TEST_P(Misbehaving, HelperDiesOfItsSignalAndTheLoadFails) {
  const Misdeed& m = GetParam();
  if (kSanitized && m.sanitized == Sanitized::Report) GTEST_SKIP() << "AddressSanitizer reports this one itself";
  std::string out, err;
  EXPECT_EQ(RunGreyscribe(Mode(m.mode), out, err), 1);
  EXPECT_EQ(out, Refusal(file_));

  const Reason r = RunProbe(probe_, file_, Mode(m.mode));
  if (kSanitized && m.sanitized == Sanitized::Fails) {
    // Refused: the helper goes on, having opened nothing, and says so.
    EXPECT_EQ(r.outcome, static_cast<int>(LoadOutcome::HelperFailed)) << r.text;
    EXPECT_EQ(r.status, 31) << r.text;
    return;
  }
  EXPECT_EQ(r.outcome, static_cast<int>(LoadOutcome::HelperKilled));
  EXPECT_EQ(r.signal, m.signal) << r.text;
  if (m.signal == SIGSYS) {
    EXPECT_EQ(r.text, "the decoder tried something its sandbox forbids (signal 31, Bad system call)");
  } else {
    EXPECT_EQ(r.text.find("sandbox"), std::string::npos) << r.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, Misbehaving,
                         ::testing::Values(Misdeed{"open", SIGSYS}, Misdeed{"open-syscall", SIGSYS, Sanitized::Fails},
                                           Misdeed{"x32-open", SIGSYS}, Misdeed{"socket", SIGSYS},
                                           Misdeed{"connect", SIGSYS}, Misdeed{"execve", SIGSYS},
                                           Misdeed{"fork", SIGSYS}, Misdeed{"ptrace", SIGSYS},
                                           Misdeed{"kill-parent", SIGSYS}, Misdeed{"exec-memory", SIGSYS},
                                           Misdeed{"map-file", SIGSYS}, Misdeed{"map-picture", SIGSYS},
                                           Misdeed{"map-shared-memory", SIGSYS},
                                           Misdeed{"raise-limit", SIGSYS}, Misdeed{"prlimit", SIGSYS},
                                           Misdeed{"abort", SIGABRT}, Misdeed{"double-free", SIGABRT, Sanitized::Report},
                                           Misdeed{"segv", SIGSEGV, Sanitized::Report}),
                         [](const auto& p) {
                           std::string s = p.param.mode;
                           for (char& c : s)
                             if (c == '-') c = '_';
                           return s;
                         });

// A helper that dies after its report, while its rows are being copied:
// the load fails with the death as its reason, not as a garbled answer,
// and no row is asked for again from a helper that gave pages back.
TEST_F(EvilHelper, DyingWhileItsRowsAreCopiedFailsTheLoad) {
  // A header of the picture it reports, so that the report is the answer's,
  // and as much data as deflate needs at the least for its rows.
  ASSERT_TRUE(WriteFile(file_, PngHead(4000, 6000, 8, 2) + PngChunk("IDAT", std::string(80000, '\0')) +
                                   PngChunk("IEND", "")));
  std::string out, err;
  EXPECT_EQ(RunGreyscribe(Mode("die-while-copied"), out, err), 1);
  EXPECT_EQ(out, Refusal(file_));
  const Reason r = RunProbe(probe_, file_, Mode("die-while-copied"));
  EXPECT_EQ(r.outcome, static_cast<int>(LoadOutcome::HelperKilled)) << r.text;
  EXPECT_EQ(r.signal, SIGKILL) << r.text;
}

// Where greyscribe may not read its helper's memory (a helper it has no
// privilege over and that is not dumpable), the rows come down the socket
// instead, on request: run as an unprivileged user, the text image is the
// picture the helper sent, not the one its memory holds.
TEST_F(EvilHelper, RowsComeDownTheSocketWhereTheHelpersMemoryCannotBeRead) {
  const std::string setpriv = "/usr/bin/setpriv";
  ASSERT_EQ(::access(setpriv.c_str(), X_OK), 0) << setpriv << " (util-linux) is needed";
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
  RunOptions o = Mode("rows-by-socket");
  o.withDisplay = false;
  o.stdoutPath = dir_ + "/out.txt";
  o.stderrPath = dir_ + "/err.txt";
  Process p({setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", greyscribe_, "-n", file_}, o);
  int status = -999;
  ASSERT_TRUE(p.WaitExit(status));
  EXPECT_EQ(status, 0) << ReadFile(o.stderrPath);
  Picture sent;
  sent.width = 8;
  sent.height = 6;
  sent.channels = 3;
  for (std::size_t i = 0; i < 8 * 6 * 3; ++i) sent.px.push_back(static_cast<std::uint8_t>(i * 37 + i / 7));
  EXPECT_EQ(ReadFile(o.stdoutPath), TextImageOf(sent));
}

// A helper that decodes into the picture's shared memory may say only what
// is so: progress that goes down the picture and no further, and a report
// of the very picture and bytes it was given. Anything else fails the load
// with the two lines, its answer not being one.
class LyingInPlace : public EvilHelper, public ::testing::WithParamInterface<const char*> {};

TEST_P(LyingInPlace, FailsTheLoad) {
  std::string out, err;
  EXPECT_EQ(RunGreyscribe(Mode(GetParam()), out, err), 1);
  EXPECT_EQ(out, Refusal(file_));
  const Reason r = RunProbe(probe_, file_, Mode(GetParam()));
  EXPECT_EQ(r.outcome, static_cast<int>(LoadOutcome::HelperFailed)) << r.text;
  EXPECT_EQ(r.status, -1) << r.text;
}

INSTANTIATE_TEST_SUITE_P(Reports, LyingInPlace,
                         ::testing::Values("progress-backwards", "progress-past-height", "in-place-other-channels"),
                         [](const auto& p) {
                           std::string s = p.param;
                           for (char& c : s)
                             if (c == '-') c = '_';
                           return s;
                         });

// The same start-up followed by only what a decoder does (large and small
// buffers, growing one, the clock, its error output, its file, its socket)
// is a helper that lives to refuse the file: the deaths above come from the
// calls, not from the set-up.
TEST_F(EvilHelper, WhatDecodingNeedsIsAllowed) {
  std::string out, err;
  EXPECT_EQ(RunGreyscribe(Mode("allowed"), out, err), 1);
  EXPECT_EQ(out, Refusal(file_));
  const Reason r = RunProbe(probe_, file_, Mode("allowed"));
  EXPECT_EQ(r.outcome, static_cast<int>(LoadOutcome::Damaged)) << r.text;
}

struct Fault {
  const char* mode;
  const char* first;  // the report's first line holds this
  const char* last;   // and its end this
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.mode; }

class Faulting : public EvilHelper, public ::testing::WithParamInterface<Fault> {};

// A fault in the helper, under the filter, is reported in full on
// greyscribe's error output, where the test's log sees it; the load fails.
TEST_P(Faulting, IsReportedOnGreyscribesErrorOutput) {
  if (!kSanitized) GTEST_SKIP() << "only a sanitized build reports these";
  const Fault& f = GetParam();
  RunOptions o = Mode(f.mode);
  o.expectSanitizerReport = true;
  std::string out, err;
  EXPECT_EQ(RunGreyscribe(o, out, err), 1);
  EXPECT_EQ(out, Refusal(file_));
  EXPECT_NE(err.find(f.first), std::string::npos) << err;
  // Written to the end, not cut short by the sandbox.
  EXPECT_NE(err.find(f.last), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Reports, Faulting,
    ::testing::Values(Fault{"read-past-end", "ERROR: AddressSanitizer: heap-buffer-overflow",
                            "SUMMARY: AddressSanitizer: heap-buffer-overflow"},
                      Fault{"segv", "ERROR: AddressSanitizer: SEGV", "SUMMARY: AddressSanitizer: SEGV"},
                      // No summary line here: the stack is the end.
                      Fault{"signed-overflow", "runtime error: signed integer overflow", "\n    #1 0x"}),
    [](const auto& p) {
      std::string s = p.param.mode;
      for (char& c : s)
        if (c == '-') c = '_';
      return s;
    });

// The same report, not expected, fails the test that met it.
TEST_F(EvilHelper, UnexpectedReportFailsTheTest) {
  if (!kSanitized) GTEST_SKIP() << "only a sanitized build reports an overrun";
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter catcher(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    std::string out, err;
    RunGreyscribe(Mode("read-past-end"), out, err);
  }
  ASSERT_EQ(failures.size(), 1);
  EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("wrote a sanitizer report"), std::string::npos);
}

// Children of a process, over all its threads.
std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> kids;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream in(ReadFile(task.path().string() + "/children"));
    for (pid_t k; in >> k;) kids.push_back(k);
  }
  return kids;
}

// The first child a program starts (its helper), as soon as it shows; -1
// when the program ends first.
pid_t FirstChild(Process& p) {
  pid_t child = -1;
  // Polled without a pause, so that a caller can stop greyscribe the
  // moment its helper is seen: a pause here lets a loaded machine's
  // greyscribe read the answer and raise the limits before the header step
  // is looked at.
  for (int i = 0; i < 2000000 && child <= 0 && p.Running(); ++i) {
    const std::vector<pid_t> kids = Children(p.Pid());
    if (!kids.empty()) child = kids.front();
  }
  return child;
}

// The value of a "Name:\tvalue" line of /proc/PID/status.
std::string StatusField(const std::string& status, const std::string& name) {
  const std::string key = "\n" + name + ":\t";
  const std::size_t at = ("\n" + status).find(key);
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size() - 1;
  return status.substr(from, status.find('\n', from) - from);
}

// Soft and hard values of a line of /proc/PID/limits, as written there.
std::string LimitsOf(const std::string& limits, const std::string& name) {
  std::istringstream in(limits);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, name.size(), name) != 0) continue;
    std::istringstream values(line.substr(name.size()));
    std::string soft, hard;
    values >> soft >> hard;
    return soft + " " + hard;
  }
  return {};
}

// The real helper, stopped in the act twice: greyscribe is frozen as soon
// as its helper appears, so the helper answers and then waits for a word to
// decode, under its filter and the header step's small soft limits; let go,
// greyscribe raises the soft limits and asks for the decode, and is frozen
// again once they show, so the helper decodes and then waits for a parent
// that never asks.
TEST(RealHelper, AnswersUnderSmallLimitsAndDecodesUnderRaisedOnes) {
  const std::string dir = TempDir();
  const std::string file = dir + "/picture.png";
  const int w = 4000, h = 3000;
  ASSERT_TRUE(WritePng(file, Pattern(w, h, 3)));
  const std::uint64_t claim = std::uint64_t{w} * h * 3;
  DecoderPlan plan;
  for (DecoderId id : {DecoderId::Libpng, DecoderId::Soil, DecoderId::Fallback}) plan.order[plan.count++] = id;
  const std::string cpuCeiling = std::to_string(CpuCeilingSeconds());
  const std::string dataCeiling = std::to_string(DataCeilingBytes());
  const std::string raisedCpu = std::to_string(kHeaderCpuSeconds + DecodeCpuLimitSeconds(claim)) + " " + cpuCeiling;

  std::string answering, answeringLimits, decoding, decodingLimits;
  // Started again if it was too quick to be caught (it rarely is).
  for (int attempt = 0; attempt < 3 && decoding.empty(); ++attempt) {
    answering.clear();
    RunOptions o;
    o.stdoutPath = dir + "/out.txt";
    Process p({ProgramPath("greyscribe"), "-n", file}, o);
    const pid_t helper = FirstChild(p);
    if (helper <= 0) continue;
    ASSERT_EQ(::kill(p.Pid(), SIGSTOP), 0);
    const std::string proc = "/proc/" + std::to_string(helper);
    const auto underFilter = [&](const std::string& s) {
      return StatusField(s, "Name") == kDecoderHelperName && StatusField(s, "Seccomp") == "2";
    };
    const auto gone = [&](const std::string& s) { return s.empty() || StatusField(s, "State").compare(0, 1, "Z") == 0; };
    // The stop lands a moment after the signal is sent: greyscribe may have
    // taken the answer and raised the limits by then, which is a catch too
    // late (started again), never a helper that answered under them.
    const std::string self = "/proc/" + std::to_string(p.Pid()) + "/status";
    WaitUntil([&] { return StatusField(ReadFile(self), "State").compare(0, 1, "T") == 0 || !p.Running(); });
    WaitUntil([&] {
      const std::string s = ReadFile(proc + "/status");
      if (underFilter(s)) {
        answering = s;
        answeringLimits = ReadFile(proc + "/limits");
      }
      return !answering.empty() || gone(s);
    });
    ::kill(p.Pid(), SIGCONT);
    if (!answering.empty() && LimitsOf(answeringLimits, "Max cpu time") == raisedCpu) answering.clear();
    if (answering.empty()) continue;
    // Polled without a pause: the decode is the window to see it in.
    for (int i = 0; i < 2000000 && decoding.empty(); ++i) {
      const std::string limits = ReadFile(proc + "/limits");
      if (limits.empty()) break;
      if (LimitsOf(limits, "Max cpu time") != raisedCpu) continue;
      ::kill(p.Pid(), SIGSTOP);
      decoding = ReadFile(proc + "/status");
      decodingLimits = ReadFile(proc + "/limits");
    }
    ::kill(p.Pid(), SIGCONT);
  }
  ASSERT_FALSE(answering.empty()) << "the helper was never seen under its filter";
  ASSERT_FALSE(decoding.empty()) << "the helper was never seen with its limits raised";
  for (const std::string& status : {answering, decoding}) {
    EXPECT_EQ(StatusField(status, "NoNewPrivs"), "1");
    EXPECT_EQ(StatusField(status, "Seccomp_filters"), "1");
    EXPECT_EQ(StatusField(status, "Seccomp"), "2");
  }
  EXPECT_EQ(LimitsOf(answeringLimits, "Max cpu time"), std::to_string(kHeaderCpuSeconds) + " " + cpuCeiling)
      << answeringLimits;
  EXPECT_EQ(LimitsOf(decodingLimits, "Max cpu time"), raisedCpu) << decodingLimits;
  for (const std::string& limits : {answeringLimits, decodingLimits}) {
    EXPECT_EQ(LimitsOf(limits, "Max core file size"), "0 0") << limits;
  }
  if (!kSanitized) {
    EXPECT_EQ(LimitsOf(answeringLimits, "Max data size"), std::to_string(kHeaderDataBytes) + " " + dataCeiling)
        << answeringLimits;
    EXPECT_EQ(LimitsOf(decodingLimits, "Max data size"),
              std::to_string(DecodeMemoryLimitBytes(claim, plan)) + " " + dataCeiling)
        << decodingLimits;
    EXPECT_EQ(LimitsOf(decodingLimits, "Max file size"), "0 0") << decodingLimits;
  }
}

// The JPEG decoder's workers are started before the filter, which then
// covers every thread of the helper: caught while it waits for the word to
// decode, each of its threads is under the filter, and there is one for
// each processor it may run on (at most 8).
TEST(RealHelper, EveryWorkerThreadIsUnderTheFilter) {
  cpu_set_t set;
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  const unsigned cpus = std::min(8u, static_cast<unsigned>(CPU_COUNT(&set)));  // OwnJpeg.cpp kMostThreads
  const std::string dir = TempDir();
  std::vector<std::string> statuses;
  for (int attempt = 0; attempt < 3 && statuses.empty(); ++attempt) {
    RunOptions o;
    o.stdoutPath = dir + "/out.txt";
    Process p({ProgramPath("greyscribe"), "-n", FixturePath("ownjpeg/sample-2x2.jpg")}, o);
    const pid_t helper = FirstChild(p);
    if (helper <= 0) continue;
    ASSERT_EQ(::kill(p.Pid(), SIGSTOP), 0);
    const std::string proc = "/proc/" + std::to_string(helper);
    WaitUntil([&] {
      const std::string s = ReadFile(proc + "/status");
      return s.empty() || StatusField(s, "Seccomp") == "2" || StatusField(s, "State").compare(0, 1, "Z") == 0;
    });
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(proc + "/task", ec)) {
      const std::string s = ReadFile(task.path().string() + "/status");
      if (!s.empty()) statuses.push_back(s);
    }
    if (statuses.empty() || StatusField(statuses.front(), "Seccomp") != "2") statuses.clear();
    ::kill(p.Pid(), SIGCONT);
    int status = -1;
    EXPECT_TRUE(p.WaitExit(status)) << "greyscribe did not end";
    EXPECT_EQ(status, 0);
  }
  ASSERT_FALSE(statuses.empty()) << "the helper was never seen under its filter";
  EXPECT_EQ(statuses.size(), cpus) << "the decoder's workers and the helper's own thread";
  for (const std::string& status : statuses) {
    EXPECT_EQ(StatusField(status, "Seccomp"), "2") << status;
    EXPECT_EQ(StatusField(status, "NoNewPrivs"), "1") << status;
  }
}

// Both steps as a user with no privilege at all: the helper's hard limits
// are the ceiling it set itself, so raising the soft ones needs none. The
// picture needs more memory than the header step's.
TEST(RealHelper, BothStepsRunAsAnUnprivilegedUser) {
  const std::string dir = TempDir();
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  // The programs copied where that user can reach them: the build tree may
  // lie in a folder only its owner may enter.
  const fs::path bin = fs::path(dir) / "bin", helperDir = bin / HELPER_FROM_BINDIR;
  fs::create_directories(helperDir);
  fs::copy_file(ProgramPath("greyscribe"), bin / "greyscribe");
  for (const auto& entry : fs::directory_iterator(fs::path(HELPER_PATH).parent_path()))
    if (entry.is_regular_file()) fs::copy_file(entry.path(), helperDir / entry.path().filename());
  for (fs::path at = helperDir; at != fs::path(dir); at = at.parent_path())
    fs::permissions(at, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const std::string file = dir + "/picture.png";
  // Grey, widened to 3 channels: cheap to write, and over the header step's memory.
  const Picture picture = Pattern(5000, 4500, 1);
  ASSERT_TRUE(WritePng(file, picture));
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_GT(std::uint64_t{5000} * 4500 * 3, kHeaderDataBytes);
  const std::string setpriv = "/usr/bin/setpriv";
  ASSERT_EQ(::access(setpriv.c_str(), X_OK), 0) << setpriv << " (util-linux) is needed";
  RunOptions o;
  o.stdoutPath = dir + "/out.txt";
  o.stderrPath = dir + "/err.txt";
  o.withDisplay = false;
  Process p({setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", (bin / "greyscribe").string(), "-n", file},
            o);
  int status = -999;
  ASSERT_TRUE(p.WaitExit(status, 4 * kWaitMs));
  EXPECT_EQ(status, 0) << ReadFile(o.stderrPath);
  EXPECT_EQ(ReadFile(o.stdoutPath), TextImageOf(picture));
}

// Under a hard CPU-time limit lower than the ceiling the helper sets itself,
// its setrlimit fails: it decodes nothing and the load fails with its reason.
TEST(RealHelper, RefusesToDecodeWhenItCannotLimitItself) {
  const std::string dir = TempDir();
  const std::string file = dir + "/picture.png";
  ASSERT_TRUE(WritePng(file, Pattern(8, 6, 3)));
  RunOptions o;
  o.limits.push_back({RLIMIT_CPU, CpuCeilingSeconds() - 1});
  o.stdoutPath = dir + "/out.txt";
  Process p({ProgramPath("greyscribe"), file}, o);
  int status = -999;
  ASSERT_TRUE(p.WaitExit(status));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(ReadFile(o.stdoutPath), Refusal(file));

  const Reason r = RunProbe(SANDBOX_PROBE_PATH, file, o);
  EXPECT_EQ(r.outcome, static_cast<int>(LoadOutcome::HelperFailed)) << r.text;
  EXPECT_EQ(r.status, kHelperExitCannotLimit) << r.text;
}

}  // namespace
}  // namespace greytest
