// The formats beyond SOIL's, through the real greyscribe: each made by
// Debian's own encoder from a picture the test writes, each written back as
// the exact text image of that picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Fixtures.h"
#include "XSession.h"

namespace greytest {
namespace {

bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }
bool Shell(const std::string& command) { return std::system(("(" + command + ") 2>/dev/null").c_str()) == 0; }

std::string TextImageOfRun(const std::string& file, int height) {
  const std::string out = TempDir() + "/out.txt";
  RunOptions o;
  o.stdoutPath = out;
  Process p({ProgramPath("greyscribe"), file}, o);
  WaitForFile(out, [&](const std::string& t) { return CountLines(t) >= height + 1 || !p.Running(); });
  const Window win = Window::Find("Image Converter", p.Running() ? kWaitMs : 0);
  if (win.Valid()) win.Key("Escape");
  int status = -999;
  EXPECT_TRUE(p.WaitExit(status)) << file;
  EXPECT_EQ(status, 0) << file << ": " << ReadFile(out).substr(0, 200);
  return ReadFile(out);
}

// A binary PAM of the picture, any depth.
std::string Pam(const Picture& p) {
  static const char* const types[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
  std::string s = "P7\nWIDTH " + std::to_string(p.width) + "\nHEIGHT " + std::to_string(p.height) + "\nDEPTH " +
                  std::to_string(p.channels) + "\nMAXVAL 255\nTUPLTYPE " + types[p.channels] + "\nENDHDR\n";
  return s + std::string(p.px.begin(), p.px.end());
}

struct Made {
  const char* name;
  const char* tool;     // the encoder that must be there
  const char* command;  // from IN (a PAM or PNG of the picture) to OUT
  int channels;         // of the source picture
  bool png;             // the encoder takes a PNG rather than a PAM
  // For a lossy format: the library's own reference decoder, from OUT to a
  // PNG at REF, whose text image the file's must equal exactly.
  const char* reference = nullptr;
};

void Replace(std::string& s, const char* what, const std::string& with) {
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, std::strlen(what), with);
}

void PrintTo(const Made& m, std::ostream* os) { *os << m.name; }

// The picture written as the encoder's input in `dir`, then encoded to `out`.
::testing::AssertionResult Encode(const Made& m, const Picture& picture, const std::string& dir,
                                  const std::string& out) {
  const std::string in = dir + (m.png ? "/in.png" : "/in.pam");
  if (!(m.png ? WritePng(in, picture) : WriteFile(in, Pam(picture))))
    return ::testing::AssertionFailure() << "cannot write " << in;
  std::string command = m.command;
  Replace(command, "IN", in);
  Replace(command, "OUT", out);
  if (!Shell(command)) return ::testing::AssertionFailure() << command;
  return ::testing::AssertionSuccess();
}

class NewFormat : public ::testing::TestWithParam<Made> {};

TEST_P(NewFormat, GivesTheExactTextImage) {
  const Made& m = GetParam();
  if (!Have(m.tool)) GTEST_SKIP() << m.tool << " is not installed";
  const Picture picture = Pattern(9, 6, m.channels);
  const std::string dir = TempDir(), out = dir + "/" + m.name;
  ASSERT_TRUE(Encode(m, picture, dir, out));
  ASSERT_GT(ReadFile(out).size(), 0u) << m.command;
  std::string want = TextImageOf(picture);
  if (m.reference != nullptr) {
    std::string decode = m.reference;
    Replace(decode, "OUT", out);
    Replace(decode, "REF", dir + "/reference.png");
    ASSERT_TRUE(Shell(decode)) << decode;
    want = TextImageOfRun(dir + "/reference.png", picture.height);
  }
  EXPECT_EQ(TextImageOfRun(out, picture.height), want) << m.name;
}

// The same file cut short and damaged in its body: greyscribe without a
// window ends in time, never of a signal, with one line of reason on
// standard error when it refuses (a decoder may still read a damaged body).
TEST_P(NewFormat, DamagedCopiesEndCleanly) {
  const Made& m = GetParam();
  if (!Have(m.tool)) GTEST_SKIP() << m.tool << " is not installed";
  const Picture picture = Pattern(15, 12, m.channels);  // few colours enough for a GIF
  const std::string dir = TempDir(), out = dir + "/" + m.name;
  ASSERT_TRUE(Encode(m, picture, dir, out));
  const std::string good = ReadFile(out);
  ASSERT_GT(good.size(), 16u);
  std::string flipped = good;
  for (std::size_t at = good.size() / 3; at < good.size(); at += 7) flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
  const std::string copies[] = {good.substr(0, good.size() / 2), good.substr(0, 16), flipped};
  for (const std::string& bad : copies) {
    const std::string file = dir + "/bad-" + m.name;
    ASSERT_TRUE(WriteFile(file, bad));
    const std::string outPath = dir + "/out.txt", errPath = dir + "/err.txt";
    RunOptions o;
    o.stdoutPath = outPath;
    o.stderrPath = errPath;
    o.withDisplay = false;
    Process p({ProgramPath("greyscribe"), "-n", file}, o);
    int status = -999;
    ASSERT_TRUE(p.WaitExit(status, 3 * kWaitMs)) << m.name << " did not end";
    EXPECT_TRUE(status == 0 || status == 1) << m.name << ": " << status;
    if (status == 1) {
      const std::string err = ReadFile(errPath);
      EXPECT_EQ(err.rfind("greyscribe: ", 0), 0u) << err;
      EXPECT_EQ(CountLines(err), 1) << err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NewFormat,
    ::testing::Values(Made{"lossless.webp", "cwebp", "cwebp -quiet -lossless IN -o OUT", 3, true},
                      Made{"alpha.webp", "cwebp", "cwebp -quiet -lossless -exact IN -o OUT", 4, true},
                      Made{"rgb.tiff", "pnmtotiff", "pamtopnm IN | pnmtotiff > OUT", 3, false},
                      Made{"lzw.tiff", "pnmtotiff", "pamtopnm IN | pnmtotiff -lzw > OUT", 3, false},
                      Made{"plain.pgm", "pnmtoplainpnm", "pamtopnm IN | pnmtoplainpnm > OUT", 1, false},
                      Made{"plain.ppm", "pnmtoplainpnm", "pamtopnm IN | pnmtoplainpnm > OUT", 3, false},
                      Made{"maxval1023.pgm", "pamdepth", "pamdepth 1023 IN | pamtopnm > OUT", 1, false},
                      Made{"rgba.pam", "cp", "cp IN OUT", 4, false},
                      Made{"few-colours.gif", "pamtogif", "pamtopnm IN | pamtogif > OUT", 3, false},
                      Made{"lossless.jxl", "cjxl", "cjxl IN OUT -d 0", 3, true},
                      Made{"lossless.jp2", "opj_compress", "pamtopnm IN > IN.ppm && opj_compress -n 2 -i IN.ppm -o OUT", 3, false},
                      Made{"lossless.j2k", "opj_compress", "pamtopnm IN > IN.ppm && opj_compress -n 2 -i IN.ppm -o OUT", 3, false},
                      Made{"lossy.jp2", "opj_compress", "pamtopnm IN > IN.ppm && opj_compress -n 2 -r 20 -i IN.ppm -o OUT", 3, false,
                           "opj_decompress -i OUT -o REF"},
                      Made{"photo.heic", "heif-enc", "heif-enc -q 60 IN -o OUT", 3, true, "heif-convert OUT REF"},
                      Made{"photo.avif", "heif-enc", "heif-enc -A -q 60 IN -o OUT", 3, true, "heif-convert OUT REF"},
                      Made{"lossy.jxl", "cjxl", "cjxl IN OUT -d 2", 3, true, "djxl OUT REF"}),
    [](const auto& p) {
      std::string s = p.param.name;
      for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return s;
    });

}  // namespace
}  // namespace greytest
