/*
 * Runs the greypaint program as a child process and checks how it turns a text image on standard
 * input into a window. The input comes from a file or, to imitate typing, from a named pipe; the
 * printed dialogue goes to a file, and the window is compared with the expected grey levels
 * through screenshots. Good input leads through both questions and a progress line per row to a
 * window that stays until Escape. Bad input must end the program with status 1 and an error as its
 * last words. One test feeds it the output of greyscribe, which ties the two programs' text format
 * together.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "XSession.h"

namespace greytest {
namespace {

// Input from a file is not echoed, so no line break separates the two questions.
const std::string kQuestions = "Digite a largura da imagem(Eixo X): Digite a altura da imagem(Eixo Y): ";

// greypaint reading a text image from a file; its output in another.
struct Loader {
  std::string dir = TempDir();
  std::string in = dir + "/in.txt";
  std::string out = dir + "/out.txt";
  std::unique_ptr<Process> proc;

  // The input file is complete before the program starts, so it never meets a half-written one.
  void Start(const std::string& input) {
    WriteFile(in, input);
    RunOptions o;
    o.stdinPath = in;
    o.stdoutPath = out;
    proc = std::make_unique<Process>(std::vector<std::string>{ProgramPath("greypaint")}, o);
  }
  // What it printed from the first question on; the terminal clearing
  // before it depends on the terminal.
  std::string Dialogue() const {
    const std::string all = ReadFile(out);
    const auto at = all.find("Digite");
    // Without any question the whole output is returned, so a failed comparison shows what was
    // printed instead.
    return at == std::string::npos ? all : all.substr(at);
  }
  bool WaitDialogue(const std::string& text) const {
    return WaitUntil([&] { return Dialogue() == text; });
  }
  int Status() {
    int st = -999;
    EXPECT_TRUE(proc->WaitExit(st)) << "greypaint did not end";
    return st;
  }
};

std::string Progress(int rows) {
  std::string s = kQuestions + "Iniciou Leitura...\n";
  for (int y = 0; y < rows; ++y) s += "Lendo linha " + std::to_string(y) + "\n";
  return s + "Concluiu Leitura.\n";
}

// `levels` holds w x h values, top row first, and each is repeated in red, green and blue.
bool ShowsLevels(const Screenshot& s, int w, int h, const std::vector<int>& levels) {
  return s.ShowsStretched(w, h, [&](int x, int y) { return static_cast<std::uint32_t>(levels[y * w + x]) * 0x010101u; });
}

TEST(LoaderWindow, ReadsTopRowFirstAndKeepsLowEightBits) {
  Loader l;
  // Trailing numbers and junk after the last needed value are never read.
  l.Start("3 2\n10 20 30\n256 300 -1\n7 7 junk");
  ASSERT_TRUE(l.WaitDialogue(Progress(2))) << l.Dialogue();
  const Window win = Window::Find("Image Loader");
  ASSERT_TRUE(win.Valid());
  EXPECT_EQ(win.Placement(), "500x500+10+10");
  // Only the low eight bits count: 256 becomes 0, 300 becomes 300 - 256 = 44, and -1 becomes 255.
  const std::vector<int> levels{10, 20, 30, 0, 44, 255};
  Screenshot s = win.WaitForPicture([&](const Screenshot& shot) { return ShowsLevels(shot, 3, 2, levels); });
  ASSERT_TRUE(ShowsLevels(s, 3, 2, levels));
  for (const char* key : {"g", "G", "Up", "Down", "space"}) win.Key(key);
  win.Resize(300, 600);
  s = win.WaitForPicture([&](const Screenshot& shot) { return shot.width == 300 && ShowsLevels(shot, 3, 2, levels); });
  EXPECT_TRUE(ShowsLevels(s, 3, 2, levels)) << "picture must fill the resized window and ignore other keys";
  win.Key("Escape");
  EXPECT_EQ(l.Status(), 0);
  // The dialogue is compared again at the end, so the keys and the resize must have printed
  // nothing.
  EXPECT_EQ(l.Dialogue(), Progress(2));
}

TEST(LoaderWindow, RoundTripShowsTheConvertersGreyLevels) {
  const std::string dir = TempDir();
  const Picture pic = Pattern(5, 4, 3);
  ASSERT_TRUE(WritePng(dir + "/p.png", pic));
  RunOptions o;
  o.stdoutPath = dir + "/p.txt";
  Process conv({ProgramPath("greyscribe"), dir + "/p.png"}, o);
  // Five lines are the size line and four rows. The export has to be whole before Escape ends the
  // converter, as its file is the loader's input.
  ASSERT_TRUE(WaitForFile(o.stdoutPath, [](const std::string& t) { return CountLines(t) == 5; }));
  Window::Find("Image Converter").Key("Escape");
  int st = -1;
  ASSERT_TRUE(conv.WaitExit(st));
  ASSERT_EQ(st, 0);

  // The levels are computed from the picture itself and not read from the text, so an error in
  // either program shows.
  std::vector<int> levels;
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) levels.push_back(GreyOf(pic.At(x, y)[0], pic.At(x, y)[1], pic.At(x, y)[2]));
  Loader l;
  l.Start(ReadFile(o.stdoutPath));
  const Window win = Window::Find("Image Loader");
  const Screenshot s = win.WaitForPicture([&](const Screenshot& shot) { return ShowsLevels(shot, 5, 4, levels); });
  EXPECT_TRUE(ShowsLevels(s, 5, 4, levels));
  EXPECT_EQ(l.Dialogue(), Progress(4));
  win.Key("Escape");
  EXPECT_EQ(l.Status(), 0);
}

TEST(LoaderDialogue, TypedAnswersAreAskedForOneByOne) {
  // A pipe fed piece by piece, as a person types: each question and each
  // progress line must be out before the program waits for what follows.
  const std::string dir = TempDir();
  const std::string fifo = dir + "/typed";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading and writing, the pipe does not block on Linux while no reader is there. It
  // also keeps a write end open, so the program waits for more input and does not see the end of
  // it between answers.
  const int keyboard = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(keyboard, 0);
  RunOptions o;
  o.stdinPath = fifo;
  o.stdoutPath = dir + "/out.txt";
  Process p({ProgramPath("greypaint")}, o);
  // Checks only the end of the output, since the next answer may be typed once the awaited text is
  // the last thing printed. The size test keeps the subtraction from wrapping on short output.
  const auto shows = [&](const std::string& tail) {
    return WaitForFile(o.stdoutPath, [&](const std::string& t) {
      return t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
    });
  };
  // Each pair is the text to wait for and the answer then typed. A row's progress line is due
  // before its values are sent, so output held back in a buffer would stop the test here.
  const std::pair<const char*, const char*> steps[] = {
      {"Digite a largura da imagem(Eixo X): ", "2\n"},
      {"Digite a altura da imagem(Eixo Y): ", "2\n"},
      {"Iniciou Leitura...\nLendo linha 0\n", "1 2\n"},
      {"Lendo linha 1\n", "3 4\n"},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(shows(step.first)) << "waiting for: " << step.first << "\ngot: " << ReadFile(o.stdoutPath);
    ASSERT_EQ(write(keyboard, step.second, std::strlen(step.second)), static_cast<ssize_t>(std::strlen(step.second)));
  }
  EXPECT_TRUE(shows("Lendo linha 1\nConcluiu Leitura.\n"));
  Window::Find("Image Loader").Key("Escape");
  int st = -1;
  ASSERT_TRUE(p.WaitExit(st));
  EXPECT_EQ(st, 0);
  close(keyboard);
}

struct BadInput {
  const char* name;
  const char* text;
};

class LoaderBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(LoaderBadInput, SaysDadosInvalidosAndEndsWithOne) {
  Loader l;
  l.Start(GetParam().text);
  EXPECT_EQ(l.Status(), 1);
  const std::string said = l.Dialogue();
  const std::string tail = "Dados invalidos";
  ASSERT_GE(said.size(), tail.size()) << said;
  EXPECT_EQ(said.substr(said.size() - tail.size()), tail) << said;
  // rfind from position 0 tests for a prefix: even with empty input the first question is printed
  // before the error.
  EXPECT_EQ(said.rfind(kQuestions.substr(0, 20), 0), 0u) << said;
}

// Some numbers sit at exact edges. 2147483648 is one more than an int holds; 4294967296 would turn
// into a valid 0 if cut to 32 bits; 715827883 x 3 = 2147483649 is past the int range although the
// width alone is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderBadInput,
    ::testing::Values(BadInput{"Empty", ""}, BadInput{"OnlyWidth", "4"}, BadInput{"WordForWidth", "largura 3"},
                      BadInput{"EndsEarly", "2 2\n1 2\n3"}, BadInput{"WordInPixels", "2 2\n1 2\nx 4\n"},
                      BadInput{"DecimalPoint", "2 1\n1.5 2\n"}, BadInput{"ZeroWidth", "0 5\n"},
                      BadInput{"ZeroHeight", "5 0\n"}, BadInput{"NegativeWidth", "-3 2\n1 2 3 4 5 6\n"},
                      BadInput{"WidthPastInt", "2147483648 1\n0\n"}, BadInput{"ValuePastInt", "1 1\n4294967296\n"},
                      BadInput{"TooLargeToHold", "50000 50000\n"},
                      BadInput{"LargestRowTooLarge", "715827883 1\n"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace greytest
