// What a user at a terminal reads on standard error: names quoted as a shell
// would take them back, a refused value escaped and cut short, the reason on
// a line of its own after "Dados invalidos" on the same terminal, where the
// decoder helper was looked for. Standard output keeps the names as given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
        std::vector<std::string> env = {}) {
  RunOptions o;
  o.stdinPath = stdinPath;
  o.env = std::move(env);
  return RunTo(argv, std::move(o));
}

struct NameCase {
  const char* name;
  std::string file;    // as passed
  std::string shown;   // as standard error shows it
  const char* locale;
};

class QuotedNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(QuotedNames, AreQuotedOnStandardErrorAndKeptOnStandardOutput) {
  const NameCase& c = GetParam();
  // A folder of the test's own as the working one, so the name is bare.
  const std::string dir = TempDir();
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  const Ran r = RunTo({ProgramPath("greyscribe"), "-n", c.file}, "", {std::string("LC_ALL=") + c.locale});
  ASSERT_EQ(::chdir(here), 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error loading image " + c.file + kTwoLines);
  EXPECT_EQ(r.err, "greyscribe: " + c.shown + ": No such file or directory\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedNames,
    ::testing::Values(NameCase{"Plain", "photo.png", "'photo.png'", "C"}, NameCase{"Empty", "", "''", "C"},
                      NameCase{"Escape", "\x1b[31mred", "''$'\\033''[31mred'", "C"},
                      NameCase{"LineEnd", "a\nb.png", "'a'$'\\n''b.png'", "C"},
                      NameCase{"Apostrophe", "it's.png", "\"it's.png\"", "C"},
                      NameCase{"ApostropheAndDollar", "it's $x", "'it'\\''s $x'", "C"},
                      NameCase{"AccentsInC", "\xc3\xa9t\xc3\xa9", "''$'\\303\\251''t'$'\\303\\251'", "C"},
                      NameCase{"AccentsInUtf8", "\xc3\xa9t\xc3\xa9", "'\xc3\xa9t\xc3\xa9'", "C.UTF-8"}),
    [](const auto& p) { return std::string(p.param.name); });

struct ValueCase {
  const char* name;
  std::string text;
  std::string err;
};

class RefusedValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(RefusedValues, AreEscapedAndCutToSixteenBytes) {
  const ValueCase& c = GetParam();
  const std::string dir = TempDir();
  ASSERT_TRUE(WriteFile(dir + "/in.txt", c.text));
  const Ran r = RunTo({ProgramPath("greypaint"), "-n", "-q"}, dir + "/in.txt", {"LC_ALL=C"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Dados invalidos");
  EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedValues,
    ::testing::Values(
        ValueCase{"Short", "2 1\n1 abc\n", "greypaint: row 0, value 1: 'abc' is not a whole number\n"},
        ValueCase{"SixteenBytes", "1 1\nabcdefghijklmnop\n",
                  "greypaint: row 0, value 0: 'abcdefghijklmnop' is not a whole number\n"},
        ValueCase{"Long", "1 1\nabcdefghijklmnopqrstuvwxyz\n",
                  "greypaint: row 0, value 0: 'abcdefghijklmnop'... is not a whole number\n"},
        // A picture file fed in place of its text.
        ValueCase{"Binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
                  "greypaint: width: ''$'\\211''PNG' is not a whole number\n"},
        ValueCase{"LongNumber", "1 1\n123456789012345678901234567890\n",
                  "greypaint: row 0, value 0: '1234567890123456'... is outside -2147483648 ... 2147483647\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// What a terminal shows when greypaint's standard output is `out` and its
// standard error `err` (terminals or files), and what went to the file.
struct Shown {
  std::string terminal, errFile;
};

Shown OnTerminal(const std::string& text, bool errToTerminal, bool sameTerminal) {
  int master = -1, slave = -1, master2 = -1, slave2 = -1;
  EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(::openpty(&master2, &slave2, nullptr, nullptr, nullptr), 0);
  const std::string dir = TempDir();
  WriteFile(dir + "/in.txt", text);
  const int in = ::open((dir + "/in.txt").c_str(), O_RDONLY | O_CLOEXEC);
  const int errFile = ::open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = errToTerminal ? (sameTerminal ? slave : slave2) : errFile;
  // The harness's runner reads a program's error output back when it ends,
  // which a terminal would never let it finish: the child is started here.
  const std::string program = ProgramPath("greypaint");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(slave, 1);
    ::dup2(err, 2);
    for (int fd : {master, master2, slave, slave2}) ::close(fd);
    ::execl(program.c_str(), program.c_str(), "-n", "-q", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in);
  ::close(errFile);
  ::close(slave);
  ::close(slave2);
  Shown s;
  char buf[4096];
  ssize_t n;
  // The last writer gone, reading the terminal ends.
  while ((n = ::read(master, buf, sizeof buf)) > 0) s.terminal.append(buf, static_cast<std::size_t>(n));
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  ::close(master);
  ::close(master2);
  if (!errToTerminal) s.errFile = ReadFile(dir + "/err");
  return s;
}

TEST(DadosInvalidos, IsFollowedByALineEndOnlyOnTheSameTerminal) {
  const std::string text = "2 1\n1 abc\n";
  const std::string reason = "greypaint: row 0, value 1: 'abc' is not a whole number";
  // The terminal turns each line feed into a carriage return and a line feed.
  EXPECT_EQ(OnTerminal(text, true, true).terminal, "Dados invalidos\r\n" + reason + "\r\n");
  EXPECT_EQ(OnTerminal(text, true, false).terminal, "Dados invalidos");
  const Shown toFile = OnTerminal(text, false, false);
  EXPECT_EQ(toFile.terminal, "Dados invalidos");
  EXPECT_EQ(toFile.errFile, reason + "\n");
}

TEST(HelperMissing, SaysWhereTheHelperWasLookedFor) {
  const std::string root = TempDir();
  ASSERT_EQ(::mkdir((root + "/bin").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(root + "/bin/greyscribe", ReadFile(ProgramPath("greyscribe"))));
  ASSERT_EQ(::chmod((root + "/bin/greyscribe").c_str(), 0755), 0);
  const std::string dir = TempDir();
  ASSERT_TRUE(WritePng(dir + "/p.png", Pattern(2, 2, 3)));
  const Ran r = RunTo({root + "/bin/greyscribe", "-n", dir + "/p.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error loading image " + dir + "/p.png" + kTwoLines);
  EXPECT_EQ(r.err, "greyscribe: '" + dir + "/p.png': the decoder helper is not at '" + root +
                       "/libexec/greytools/greydecode' (nor at '" + root + "/bin/greydecode')\n");
}

}  // namespace
}  // namespace greytest
