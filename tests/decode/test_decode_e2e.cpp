// greyscribe on hostile files and on the variants only the fallback decoder
// reads, run for real in a private X server.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "BadFiles.h"
#include "Header.h"
#include "Variants.h"
#include "XSession.h"

namespace greytest {
namespace {

struct Case {
  std::string name;
  std::string bytes;
};

// Seconds the load may take: the limit of the header's claim, twice (a first
// decoder that dies is followed by the fallback), plus the window's start-up
// on a loaded machine.
int AllowedMs(const std::string& bytes) {
  // CheckHeader fills in the claim. When it cannot judge the header, the claim is worked out from
  // the file's length instead, so each file gets a finite limit.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::uint64_t claim = 0;
  if (CheckHeader(ReadHeader(p, bytes.size()), claim) == HeaderVerdict::Unknown)
    claim = ClaimWithoutHeader(bytes.size());
  return static_cast<int>(2 * DecodeTimeLimitMs(claim)) + 8000;
}

std::vector<Case> HostileFiles() {
  std::vector<Case> cases;
  // The names are copied and the bytes moved; the temporary vector lives until the loop ends.
  for (BadFile& f : BadFiles()) cases.push_back({f.name, std::move(f.bytes)});
  // One committed file for each crash, hang or runaway found.
  const std::string dir = std::string(GREY_DECODE_FILES) + "/regressions";
  // If the directory cannot be opened, only the generated files are run.
  if (DIR* d = opendir(dir.c_str())) {
    std::vector<std::string> names;
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    // readdir promises no order, so sorting keeps the order of the tests the same from run to run.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) cases.push_back({"regression-" + n, ReadFile(dir + "/" + n)});
  }
  return cases;
}

// googletest finds this through the type's namespace and prints the name; otherwise a failure
// could dump the file's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// googletest allows only letters, digits and underscores here, so "png-no-data" becomes
// png_no_data. Names that differ only in punctuation would collide.
std::string TestName(std::string s) {
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

class HostileFile : public ::testing::TestWithParam<Case> {};

TEST_P(HostileFile, GivesTheTwoLinesAndStatusOneInTime) {
  const Case& c = GetParam();
  const std::string dir = TempDir();
  const std::string file = dir + "/" + c.name;
  ASSERT_TRUE(WriteFile(file, c.bytes));
  RunOptions o;
  o.stdoutPath = dir + "/out.txt";
  o.stderrPath = dir + "/err.txt";
  const auto start = std::chrono::steady_clock::now();
  Process p({ProgramPath("greyscribe"), file}, o);
  // No real exit status has this value, so a status that was never filled in cannot pass for one.
  int status = -999;
  ASSERT_TRUE(p.WaitExit(status, AllowedMs(c.bytes))) << "greyscribe did not end in time";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(status, 1);
  // The whole output is compared, so a single extra line on stdout fails the test.
  EXPECT_EQ(ReadFile(o.stdoutPath), "Error loading image " + file + ".\nImagem nao encontrada!\n");
  // greyscribe's own reason, one line, and nothing from the decoder.
  const std::string err = ReadFile(o.stderrPath);
  EXPECT_EQ(err.rfind("greyscribe: ", 0), 0u) << err;
  EXPECT_EQ(CountLines(err), 1) << err;
  EXPECT_TRUE(!err.empty() && err.back() == '\n') << err;
  RecordProperty("milliseconds", static_cast<int>(ms));
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFile, ::testing::ValuesIn(HostileFiles()),
                         [](const auto& p) { return TestName(p.param.name); });

// The grey levels of a text image, row by row.
std::vector<int> Levels(const std::string& text, int& w, int& h) {
  // The first two numbers are the width and height, and the rest are levels, read until the first
  // thing that is not an integer.
  std::istringstream in(text);
  in >> w >> h;
  std::vector<int> v;
  int x;
  while (in >> x) v.push_back(x);
  return v;
}

}  // namespace

// Outside the unnamed namespace because Variant itself belongs to greytest, where the lookup for
// printing takes place.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

namespace {

class FallbackVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(FallbackVariant, GivesTheRightTextImage) {
  const Variant& v = GetParam();
  ASSERT_FALSE(v.bytes.empty());
  const std::string dir = TempDir();
  const std::string file = dir + "/" + v.name;
  ASSERT_TRUE(WriteFile(file, v.bytes));
  RunOptions o;
  o.stdoutPath = dir + "/out.txt";
  Process p({ProgramPath("greyscribe"), file}, o);
  const std::string expected = TextImageOf(v.expected);
  // The program stays open behind its window, so its exit cannot signal that the text is complete.
  // The wait is for one size line and one line per row: 25 lines for the 24-row JPEG.
  WaitForFile(o.stdoutPath, [&](const std::string& t) { return CountLines(t) >= v.expected.height + 1; });
  const std::string text = ReadFile(o.stdoutPath);
  if (v.lossy) {
    int w = 0, h = 0, we = 0, he = 0;
    const std::vector<int> got = Levels(text, w, h), want = Levels(expected, we, he);
    ASSERT_EQ(w, we);
    ASSERT_EQ(h, he);
    // Stops the test when the counts differ, since the loop below indexes both lists together.
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
    // JPEG decoding does not give back the exact pixels, so each level may be off by up to 3; the
    // lossless variants must match character for character.
    EXPECT_LE(worst, 3) << text;
  } else {
    EXPECT_EQ(text, expected);
  }
  // Escape is what ends a successful run, which must then report status 0.
  Window::Find("Image Converter").Key("Escape");
  int status = -999;
  ASSERT_TRUE(p.WaitExit(status));
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, FallbackVariant, ::testing::ValuesIn(FallbackVariants()),
                         [](const auto& p) { return TestName(p.param.name); });

}  // namespace
}  // namespace greytest
