// The text image written while a PNG decodes: byte for byte the text of the
// picture, wherever standard output goes; and a picture refused part way
// through its rows leaves exactly what a refused picture always left (the
// two lines, status 1), with nothing of its rows anywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "Ran.h"
#include "XSession.h"

namespace greytest {
namespace {

// The committed pictures (tests/cli/files/make.py) and their formulas.
std::string Committed(const std::string& name) { return std::string(GREY_SOURCE_DIR) + "/tests/cli/files/" + name; }

int Sample(int x, int y, int c) {
  switch (c) {
    case 0:
      return (x + 2 * y) & 0xFF;
    case 1:
      return (3 * x + y) & 0xFF;
    case 2:
      return ((x * y) >> 5) & 0xFF;
    default:
      return (x ^ y) & 0xFF;
  }
}
int Grey(int x, int y) { return (x * 7 + y * 3 + ((x * y) >> 6)) & 0xFF; }

Picture Made(int w, int h, int channels) {
  Picture p;
  p.width = w;
  p.height = h;
  p.channels = channels;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (channels == 3) {
        for (int c = 0; c < 3; ++c) p.px.push_back(static_cast<std::uint8_t>(Sample(x, y, c)));
      } else {
        p.px.push_back(static_cast<std::uint8_t>(Grey(x, y)));
        if (channels == 2) p.px.push_back(static_cast<std::uint8_t>(Sample(x, y, 3)));
      }
    }
  return p;
}

// Where the text goes, as a shell sends it there: `before` is what the
// output file already holds (a `>>` appends to it).
struct Way {
  const char* name;
  const char* script;  // $1 greyscribe, $2 the picture, $3 the output file
  std::string before;
  bool viaOption;  // -o: the messages stay on standard output
};

const Way kWays[] = {
    {"Redirected", "exec \"$1\" -n \"$2\" > \"$3\"", "", false},
    {"Appended", "exec \"$1\" -n \"$2\" >> \"$3\"", "an earlier line\n", false},
    {"Piped", "{ \"$1\" -n \"$2\"; echo $? > \"$3.status\"; } | cat > \"$3\"; exit $(cat \"$3.status\")", "", false},
    {"Option", "exec \"$1\" -n -o \"$3\" \"$2\"", "", true},
};

struct Converted {
  int status = -999;
  std::string file, out, err;
  bool fileThere = false;
};

Converted Convert(const Way& way, const std::string& picture) {
  const std::string dir = TempDir();
  const std::string file = dir + "/text.txt";
  if (!way.before.empty()) {
    EXPECT_TRUE(WriteFile(file, way.before));
  }
  RunOptions o;
  const Ran r = RunTo({"/bin/sh", "-c", way.script, "sh", ProgramPath("greyscribe"), picture, file}, o);
  Converted run;
  run.status = r.status;
  run.out = r.out;
  run.err = r.err;
  struct stat st {};
  run.fileThere = ::stat(file.c_str(), &st) == 0;
  run.file = ReadFile(file);
  return run;
}

struct Streamed {
  const char* name;
  const char* file;
  int width, height, channels;
};

void PrintTo(const Streamed& s, std::ostream* os) { *os << s.name; }

class StreamedText : public ::testing::TestWithParam<Streamed> {};

// Many rows, told by the decoder as they come: the text is the picture's,
// every way it can go (RGB, grey widened in place, an interlaced picture
// whose rows are final only at its end).
TEST_P(StreamedText, IsTheTextImageOfThePicture) {
  const Streamed& s = GetParam();
  const std::string want = TextImageOf(Made(s.width, s.height, s.channels));
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const Converted r = Convert(way, Committed(s.file));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.file == way.before + want) << "the text differs (" << r.file.size() << " bytes, "
                                             << (way.before + want).size() << " wanted)";
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, StreamedText,
                         ::testing::Values(Streamed{"Rgb", "streamed-rgb.png", 1200, 900, 3},
                                           Streamed{"Grey", "streamed-grey.png", 1000, 700, 1},
                                           Streamed{"GreyAlphaInterlaced", "streamed-grey-alpha-adam7.png", 500, 300, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

// Its last image data spoilt, the picture fails after most of its rows have
// decoded (and been told): standard output, however it goes, holds what it
// held and the two lines, and -o leaves no file.
TEST(StreamedText, APictureRefusedPartWayLeavesOnlyTheTwoLines) {
  const std::string picture = Committed("damaged-last-idat.png");
  const std::string lines = "Error loading image " + picture + ".\nImagem nao encontrada!\n";
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const Converted r = Convert(way, picture);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("greyscribe: '" + picture + "': "), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    if (way.viaOption) {
      EXPECT_EQ(r.out, lines);
      EXPECT_FALSE(r.fileThere);
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.file, way.before + lines);
    }
  }
}

}  // namespace
}  // namespace greytest
