/*
 * Runs greyscribe as a child process on pictures written just before and checks its text output,
 * exit status and window. The text goes to a file that is polled until enough lines are there,
 * then compared with a text image worked out from the same pixels. After a successful export the
 * program stays up with its window open, so those tests send Escape before they ask for the exit
 * status. The error cases send no key, because there the program must end by itself. Window checks
 * poll screenshots, since drawing lags behind the key or resize that causes it.
 */
#include <SOIL/SOIL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "Fixtures.h"
#include "XSession.h"

namespace greytest {
namespace {

const char kUsage[] = "Formato: ./greyscribe NomeDaImagem > NomeDoTxt\n";

// greyscribe on one file, its standard output in a file of the test's own.
struct Converter {
  // Must stay declared before `out`, whose initializer uses it: members are initialized in order
  // of declaration.
  std::string dir = TempDir();
  std::string out = dir + "/out.txt";
  // Null until Start has run, and Status dereferences it, so Start comes first.
  std::unique_ptr<Process> proc;

  void Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ProgramPath("greyscribe")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions o;
    o.stdoutPath = out;
    proc = std::make_unique<Process>(argv, o);
  }
  // Waits until the size line and all pixel lines are out.
  std::string WaitText(int lines) {
    // The result of the wait is dropped on purpose of the comparison that follows: if lines are
    // missing, the caller's check against the full text fails and shows what did arrive.
    WaitForFile(out, [&](const std::string& t) { return CountLines(t) >= lines; });
    return ReadFile(out);
  }
  int Status() {
    // Starts at a value that no test expects as an exit status.
    int st = -999;
    EXPECT_TRUE(proc->WaitExit(st)) << "greyscribe did not end";
    return st;
  }
};

struct FormatCase {
  const char* name;
  int channels;
  std::function<bool(const std::string&, const Picture&)> write;
  bool soilReference;  // lossy: expected levels come from a decode of the same file
};

std::string PalettePng(const Picture& p) {
  // Each pixel's RGB becomes its own palette entry (pictures here are small).
  std::string plte, rows;
  // Doubles as pixel number and palette entry. It is stored in one byte and a PNG palette holds at
  // most 256 entries, so width times height must not pass 256; the 7 x 5 picture uses 35.
  int index = 0;
  for (int y = 0; y < p.height; ++y) {
    // PNG puts a filter type before each row; 0 means unfiltered, so the indexes after it stand as
    // they are.
    rows += '\0';
    for (int x = 0; x < p.width; ++x, ++index) {
      const std::uint8_t* s = p.At(x, y);
      plte.append(reinterpret_cast<const char*>(s), 3);
      rows += static_cast<char>(index);
    }
  }
  return PngFile(p.width, p.height, 8, 3, rows, {{"PLTE", plte}});
}

class ConverterFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ConverterFormats, WritesTheExactTextImage) {
  const FormatCase& c = GetParam();
  const Picture pic = Pattern(7, 5, c.channels);  // odd sizes: no row padding hides
  Converter conv;
  const std::string file = conv.dir + "/picture";
  ASSERT_TRUE(c.write(file, pic));
  std::string expected = TextImageOf(pic);
  // A JPEG does not give back the pixels it was made from, so the expected text comes from
  // decoding the written file. SOIL_LOAD_RGB forces three channels whatever `ch` reports, which is
  // why the copy takes w * h * 3 bytes.
  if (c.soilReference) {
    int w, h, ch;
    unsigned char* px = SOIL_load_image(file.c_str(), &w, &h, &ch, SOIL_LOAD_RGB);
    ASSERT_NE(px, nullptr);
    Picture decoded{w, h, 3, std::vector<std::uint8_t>(px, px + w * h * 3)};
    SOIL_free_image_data(px);
    expected = TextImageOf(decoded);
  }
  conv.Start({file});
  // One line for the size and one per row: 6 lines for the 5 rows here.
  EXPECT_EQ(conv.WaitText(pic.height + 1), expected);
  const Window win = Window::Find("Image Converter");
  ASSERT_TRUE(win.Valid());
  win.Key("Escape");
  EXPECT_EQ(conv.Status(), 0);
  EXPECT_EQ(ReadFile(conv.out), expected);  // nothing more after the export
}

// The lambdas fit writers to the two-argument call that `write` makes, as with the third argument
// that turns on run-length coding for TgaRle. The names become part of the test names, so they
// must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    AllFormats, ConverterFormats,
    ::testing::Values(
        FormatCase{"PngRgb", 3, WritePng, false}, FormatCase{"PngRgba", 4, WritePng, false},
        FormatCase{"PngGrey", 1, WritePng, false}, FormatCase{"PngGreyAlpha", 2, WritePng, false},
        FormatCase{"PngPalette", 3, [](const std::string& f, const Picture& p) { return WriteFile(f, PalettePng(p)); },
                   false},
        FormatCase{"Bmp24", 3, WriteBmp, false},
        FormatCase{"Tga", 3, [](const std::string& f, const Picture& p) { return WriteTga(f, p); }, false},
        FormatCase{"TgaRle", 4, [](const std::string& f, const Picture& p) { return WriteTga(f, p, true); }, false},
        FormatCase{"Jpeg", 3, [](const std::string& f, const Picture& p) { return WriteJpg(f, p); }, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ConverterErrors, WrongArgumentCountGivesUsage) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"a.png", "b.png"}}) {
    Converter conv;
    conv.Start(args);
    // Waiting for the end first makes the file complete before it is read.
    EXPECT_EQ(conv.Status(), 1);
    EXPECT_EQ(ReadFile(conv.out), kUsage);
  }
}

TEST(ConverterErrors, ToolkitOptionsAreNotArguments) {
  Converter conv;
  const std::string file = conv.dir + "/p.png";
  ASSERT_TRUE(WritePng(file, Pattern(2, 2, 3)));
  // The toolkit takes -geometry and its value off the command line.
  conv.Start({"-geometry", "300x200+10+10", file});
  EXPECT_EQ(conv.WaitText(3), TextImageOf(Pattern(2, 2, 3)));
  Window::Find("Image Converter").Key("Escape");
  EXPECT_EQ(conv.Status(), 0);
}

TEST(ConverterErrors, UnreadableFilesGiveTheTwoLines) {
  // Never started; it only lends its folder, which also serves as the third name: a directory
  // instead of a file.
  Converter conv;
  const std::string notImage = conv.dir + "/text.png";
  ASSERT_TRUE(WriteFile(notImage, "this is not a picture\n"));
  for (const std::string& name : {conv.dir + "/missing.png", notImage, conv.dir}) {
    Converter c;
    c.Start({name});
    EXPECT_EQ(c.Status(), 1) << name;
    EXPECT_EQ(ReadFile(c.out), "Error loading image " + name + ".\nImagem nao encontrada!\n");
  }
}

TEST(ConverterErrors, FullDiskIsAFailure) {
  const std::string dir = TempDir();
  const std::string file = dir + "/p.png";
  ASSERT_TRUE(WritePng(file, Pattern(4, 4, 3)));
  RunOptions o;
  // On Linux each write to this device fails with "no space left", so the export cannot succeed
  // and the status must show it.
  o.stdoutPath = "/dev/full";
  Process p({ProgramPath("greyscribe"), file}, o);
  int st = -999;
  ASSERT_TRUE(p.WaitExit(st));
  EXPECT_EQ(st, 1);
}

TEST(ConverterErrors, ClosedPipeEndsItLikeAnyFilter) {
  const std::string dir = TempDir();
  const std::string file = dir + "/p.png";
  // Large enough to outlast the pipe: at four characters a level the text is about 160 KB, while a
  // Linux pipe holds 64 KB by default. The writer therefore still has text left when the read end
  // closes.
  ASSERT_TRUE(WritePng(file, Pattern(200, 200, 3)));
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Open the read end first so the writer does not block, then close it.
  const int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(rd, 0);
  RunOptions o;
  o.stdoutPath = fifo;
  Process p({ProgramPath("greyscribe"), file}, o);
  char buf[16];
  // Until the writer has opened the fifo and written, read gives 0 or -1. Closing before that
  // could leave the writer blocked in its own open, with no reader to wait for.
  ASSERT_TRUE(WaitUntil([&] { return read(rd, buf, sizeof buf) > 0; }));
  close(rd);
  int st = 0;
  ASSERT_TRUE(p.WaitExit(st));
  // A death by signal is reported as the negated signal number.
  EXPECT_EQ(st, -SIGPIPE);
}

// A 4 x 2 picture of eight distinct colours: each shows as a 250 x 250 block.
Picture Quadrants() {
  Picture p{4, 2, 3, {}};
  const std::uint8_t colours[8][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {255, 255, 0},
                                      {0, 255, 255}, {255, 0, 255}, {128, 128, 128}, {10, 200, 90}};
  for (const auto& c : colours) p.px.insert(p.px.end(), c, c + 3);
  return p;
}

std::uint32_t Rgb(const std::uint8_t* s) { return (s[0] << 16) | (s[1] << 8) | s[2]; }
// The grey level repeated in all three bytes: level 41 gives 0x292929.
std::uint32_t GreyRgb(const std::uint8_t* s) {
  const std::uint32_t v = static_cast<std::uint32_t>(GreyOf(s[0], s[1], s[2]));
  return (v << 16) | (v << 8) | v;
}

bool ShowsPicture(const Screenshot& s, const Picture& p, std::uint32_t (*colour)(const std::uint8_t*)) {
  return s.ShowsStretched(p.width, p.height, [&](int x, int y) { return colour(p.At(x, y)); });
}

TEST(ConverterWindow, StretchedPictureGreyKeyResizeAndEsc) {
  Converter conv;
  const Picture pic = Quadrants();
  const std::string file = conv.dir + "/q.png";
  ASSERT_TRUE(WritePng(file, pic));
  conv.Start({file});
  const std::string text = conv.WaitText(3);
  const Window win = Window::Find("Image Converter");
  ASSERT_TRUE(win.Valid());
  EXPECT_EQ(win.Placement(), "1000x500+10+10");
  // The wait can also end with a capture that does not match, so the condition is checked again on
  // what it returned.
  Screenshot shot = win.WaitForPicture([&](const Screenshot& s) { return ShowsPicture(s, pic, Rgb); });
  ASSERT_TRUE(ShowsPicture(shot, pic, Rgb)) << "colour picture not shown";

  // Capital G and the arrows change nothing.
  for (const char* key : {"G", "Up", "Down", "Left", "Right", "x"}) win.Key(key);
  win.Key("g");
  shot = win.WaitForPicture([&](const Screenshot& s) { return ShowsPicture(s, pic, GreyRgb); });
  EXPECT_TRUE(ShowsPicture(shot, pic, GreyRgb)) << "g did not grey the window";
  EXPECT_TRUE(WaitForFile(conv.out, [&](const std::string& t) { return t == text + "4 2\n"; }))
      << "g must append exactly one size line";

  win.Resize(400, 600);
  // The width test rules out a capture from before the resize, which already showed the grey
  // picture.
  shot = win.WaitForPicture([&](const Screenshot& s) { return s.width == 400 && ShowsPicture(s, pic, GreyRgb); });
  EXPECT_TRUE(ShowsPicture(shot, pic, GreyRgb)) << "picture must fill the resized window";

  win.Key("Escape");
  EXPECT_EQ(conv.Status(), 0);
  EXPECT_EQ(ReadFile(conv.out), text + "4 2\n");
}

// Written to a regular file, the text goes out as the rows decode; the
// window shows the picture after it, so none of its rows may be let go of:
// the top half (the first rows of the text) and the bottom half are both
// shown in their colours.
TEST(ConverterWindow, APictureWhoseTextWentOutAsItDecodedIsShownWhole) {
  Picture pic{600, 400, 3, {}};
  const std::uint8_t top[3] = {0xC0, 0x40, 0x20}, bottom[3] = {0x20, 0x80, 0xE0};
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) pic.px.insert(pic.px.end(), y < 200 ? top : bottom, (y < 200 ? top : bottom) + 3);
  Converter conv;
  const std::string file = conv.dir + "/halves.png";
  ASSERT_TRUE(WritePng(file, pic));
  conv.Start({file});
  const std::string text = conv.WaitText(401);
  EXPECT_EQ(text.substr(0, 8), "600 400\n");
  const Window win = Window::Find("Image Converter");
  ASSERT_TRUE(win.Valid());
  // The 600 x 400 picture fills a 1000 x 500 window, so the colours meet at window row 250. Rows
  // 125 and 375 show picture rows 100 and 300; rows 20 and 480 show 16 and 384, close to the outer
  // edges.
  const auto shown = [&](const Screenshot& s) {
    return s.At(500, 125) == Rgb(top) && s.At(500, 375) == Rgb(bottom) && s.At(50, 20) == Rgb(top) &&
           s.At(950, 480) == Rgb(bottom);
  };
  const Screenshot shot = win.WaitForPicture(shown);
  EXPECT_TRUE(shown(shot)) << "the picture is not shown whole";
  win.Key("Escape");
  EXPECT_EQ(conv.Status(), 0);
}

TEST(ConverterWindow, GreyKeyKeepsAlphaAndSettles) {
  // A grey picture greyed again drops some levels by one per press until
  // they settle: 42 goes 41, 40, 39, 38.
  Picture p{3, 1, 4, {42, 42, 42, 77, 128, 128, 128, 0, 2, 2, 2, 255}};
  Converter conv;
  const std::string file = conv.dir + "/a.png";
  ASSERT_TRUE(WritePng(file, p));
  conv.Start({file});
  EXPECT_EQ(conv.WaitText(2), "3 1\n  41 127   1\n");
  const Window win = Window::Find("Image Converter");
  // Levels after each press. The first row equals the exported text, and the last two are the same
  // because 38 stays 38.
  const std::uint32_t after[][3] = {{41, 127, 1}, {40, 127, 0}, {39, 127, 0}, {38, 127, 0}, {38, 127, 0}};
  for (const auto& levels : after) {
    win.Key("g");
    const Screenshot s = win.WaitForPicture([&](const Screenshot& shot) {
      // Samples the middle of each column, about 333 window pixels wide: x = 166, 499 and 832.
      for (int i = 0; i < 3; ++i)
        if (shot.At(i * 333 + 166, 250) != levels[i] * 0x010101u) return false;
      return true;
    });
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.At(i * 333 + 166, 250), levels[i] * 0x010101u) << i;
  }
  win.Key("Escape");
  EXPECT_EQ(conv.Status(), 0);
}

}  // namespace
}  // namespace greytest
