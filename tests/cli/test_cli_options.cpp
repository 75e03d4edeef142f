// The options some programs take and the window arithmetic behind them: how
// the command line reads them, where --keep-aspect puts the picture, which of
// the fixed size and place -geometry replaces.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "Program.h"
#include "Viewer.h"

namespace {

// Each suite here calls one function on rows of plain data and compares the result with what the
// row expects. A row is a struct, an empty fixture class carries it as the test parameter, and one
// test body serves the whole table, so a new case is normally just a new row. The option tests
// reach ParseCommandLine through Parse, which builds the argument array from literals. The two
// quoting suites also depend on the process-wide LC_CTYPE locale, so they set it, call, and
// restore it before comparing.
CommandLine Parse(const std::vector<const char*>& args, unsigned accepted) {
  std::vector<char*> argv{const_cast<char*>("prog")};
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  // As in main, a null pointer follows the last argument and is not counted, hence the minus one
  // in the call below.
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(argv.size()) - 1, argv.data(), accepted);
}

struct OptionCase {
  std::vector<const char*> args;
  unsigned accepted;
  CommandLine::Action action;
  // Compared only when action is Run; in a refusal row these are placeholders.
  bool keepAspect, quiet, hasOutput;
  std::string output;  // or the option named by a refusal
  std::vector<std::string> operands;
};

class ProgramOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ProgramOptions, AreTakenOnlyByTheProgramsThatNameThem) {
  const OptionCase& c = GetParam();
  const CommandLine line = Parse(c.args, c.accepted);
  EXPECT_EQ(line.action, c.action);
  // A refused line is checked for the option it names and nothing more, so what the parser leaves
  // in the other fields is not pinned down here.
  if (c.action != CommandLine::Action::Run) {
    EXPECT_EQ(line.bad, c.output);
    return;
  }
  EXPECT_EQ(line.keepAspect, c.keepAspect);
  EXPECT_EQ(line.quiet, c.quiet);
  EXPECT_EQ(line.hasOutput, c.hasOutput);
  EXPECT_EQ(line.output, c.output);
  EXPECT_EQ(line.operands, c.operands);
}

using A = CommandLine::Action;
// Leaves out kOptionSize, which the --size test relies on: it adds that bit to have the option
// taken and passes kAll alone to have it refused.
constexpr unsigned kAll = kOptionOutput | kOptionKeepAspect | kOptionQuiet;
// The mask decides as much as the words do: -q runs under kAll but is a BadOption once
// kOptionQuiet is missing, and bad then holds the option as it was typed. A repeated -o keeps the
// last name, b.txt, and after -- even -o is an operand.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramOptions,
    ::testing::Values(
        OptionCase{{"--keep-aspect", "a"}, kOptionKeepAspect, A::Run, true, false, false, "", {"a"}},
        OptionCase{{"--keep-aspect"}, 0, A::BadOption, false, false, false, "--keep-aspect", {}},
        OptionCase{{"-q"}, kAll, A::Run, false, true, false, "", {}},
        OptionCase{{"--quiet"}, kAll, A::Run, false, true, false, "", {}},
        OptionCase{{"-q"}, kOptionOutput | kOptionKeepAspect, A::BadOption, false, false, false, "-q", {}},
        OptionCase{{"-o", "t.txt", "a.png"}, kAll, A::Run, false, false, true, "t.txt", {"a.png"}},
        // The value is the name whatever it looks like.
        OptionCase{{"-o", "-n", "a.png"}, kAll, A::Run, false, false, true, "-n", {"a.png"}},
        OptionCase{{"--output", "t.txt"}, kAll, A::Run, false, false, true, "t.txt", {}},
        OptionCase{{"--output=t.txt"}, kAll, A::Run, false, false, true, "t.txt", {}},
        OptionCase{{"-o", "a.txt", "-o", "b.txt"}, kAll, A::Run, false, false, true, "b.txt", {}},
        OptionCase{{"a.png", "-o"}, kAll, A::MissingValue, false, false, false, "-o", {}},
        OptionCase{{"-o", "t.txt"}, kOptionKeepAspect, A::BadOption, false, false, false, "-o", {}},
        OptionCase{{"--", "-o", "x"}, kAll, A::Run, false, false, false, "", {"-o", "x"}}));

// A plain TEST, so it runs as ProgramOptions while the rows above run as Cases/ProgramOptions; a
// test filter has to cover both. The option takes no value: a.png after it stays an operand.
TEST(ProgramOptions, SizeIsTakenOnlyWhereNamed) {
  const CommandLine taken = Parse({"--size", "a.png"}, kAll | kOptionSize);
  EXPECT_EQ(taken.action, A::Run);
  EXPECT_TRUE(taken.size);
  EXPECT_EQ(taken.operands, std::vector<std::string>{"a.png"});
  const CommandLine refused = Parse({"--size", "a.png"}, kAll);
  EXPECT_EQ(refused.action, A::BadOption);
  EXPECT_EQ(refused.bad, "--size");
  EXPECT_FALSE(Parse({"a.png"}, kAll | kOptionSize).size);
}

struct FitCase {
  int W, H, w, h;
  bool keep;
  float zoomH, zoomV;
  int x, y;
};

class Fit : public ::testing::TestWithParam<FitCase> {};

TEST_P(Fit, PutsThePictureWhereTheWindowShowsIt) {
  const FitCase& c = GetParam();
  const PictureFit f = FitPicture(c.W, c.H, c.w, c.h, c.keep);
  // Exact float comparison, so a row must round as the result does. The uneven rows divide in
  // double and then narrow to float; writing them another way could differ in the last bit.
  EXPECT_EQ(f.zoomH, c.zoomH);
  EXPECT_EQ(f.zoomV, c.zoomV);
  EXPECT_EQ(f.x, c.x);
  EXPECT_EQ(f.y, c.y);
}

// Worked through for 1000, 500, 3, 7 kept: the zooms would be 333.3 and 71.43, the smaller wins, 3
// * 71.43 is 214.3, and half of the remaining 785.7 is 392.86, cut to 392. Shrinking follows the
// same path: 500 / 2000 gives 0.25, 1000 becomes 250, and half the rest is 125.
INSTANTIATE_TEST_SUITE_P(
    Cases, Fit,
    ::testing::Values(
        // Stretched, as always: each direction its own zoom, from the corner.
        FitCase{800, 800, 400, 200, false, 2.0f, 4.0f, 0, 0}, FitCase{1000, 500, 500, 500, false, 2.0f, 1.0f, 0, 0},
        FitCase{1000, 500, 3, 7, false, static_cast<float>(1000.0 / 3), static_cast<float>(500.0 / 7), 0, 0},
        // Kept: the smaller zoom both ways, centred, the corner cut toward 0.
        FitCase{500, 500, 4, 3, true, 125.0f, 125.0f, 0, 62}, FitCase{1000, 500, 3, 2, true, 250.0f, 250.0f, 125, 0},
        FitCase{1000, 500, 3, 7, true, static_cast<float>(500.0 / 7), static_cast<float>(500.0 / 7), 392, 0},
        FitCase{1000, 500, 7, 3, true, static_cast<float>(1000.0 / 7), static_cast<float>(1000.0 / 7), 0, 35},
        FitCase{500, 500, 500, 500, true, 1.0f, 1.0f, 0, 0},
        // Larger than the window: shrunk, still centred.
        FitCase{500, 500, 2000, 1000, true, 0.25f, 0.25f, 0, 125},
        FitCase{1, 1, 3, 1, true, static_cast<float>(1.0 / 3), static_cast<float>(1.0 / 3), 0, 0}));

struct GeometryCase {
  std::vector<std::string> toolkit;
  // Independent of each other: a geometry may give both, either one or neither.
  bool size, position;
};

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, ReplacesOnlyWhatItGivesWhole) {
  const GeometryCase& c = GetParam();
  const GeometryGiven g = GivenByGeometry(c.toolkit);
  EXPECT_EQ(g.size, c.size);
  EXPECT_EQ(g.position, c.position);
}

// A width without a height, as in "400", gives no size. Two -geometry options are not merged:
// "400x300" followed by "+1+1" leaves only the position. After -display the word -geometry is that
// option's value, and a final -geometry without a value gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Geometry,
    ::testing::Values(GeometryCase{{}, false, false}, GeometryCase{{"-iconic"}, false, false},
                      GeometryCase{{"-geometry", "400x300+100+100"}, true, true},
                      GeometryCase{{"-geometry", "400x300"}, true, false},
                      GeometryCase{{"-geometry", "+5-7"}, false, true},
                      GeometryCase{{"-geometry", "400"}, false, false},
                      GeometryCase{{"-geometry", "junk"}, false, false},
                      // The last one counts; a value never passes for the option.
                      GeometryCase{{"-geometry", "400x300", "-geometry", "+1+1"}, false, true},
                      GeometryCase{{"-display", "-geometry"}, false, false},
                      GeometryCase{{"-display", "-geometry", "-iconic"}, false, false},
                      GeometryCase{{"-geometry"}, false, false}));

struct QuoteCase {
  std::string text;
  std::string quoted;
  const char* locale;
};

class Quoting : public ::testing::TestWithParam<QuoteCase> {};

// The forms a shell takes back to the same bytes.
TEST_P(Quoting, GivesWhatAShellReadsBackAsTheSameName) {
  const QuoteCase& c = GetParam();
  // Copied into a string because the next setlocale call may overwrite the storage the returned
  // pointer refers to.
  const std::string old = std::setlocale(LC_CTYPE, nullptr);
  // A failed setlocale changes nothing, so leaving the test here needs no restore. The C.UTF-8
  // rows need that locale on the machine.
  ASSERT_NE(std::setlocale(LC_CTYPE, c.locale), nullptr) << c.locale;
  const std::string got = Quoted(c.text);
  // Restored before the comparison, so later tests in the same process do not inherit the row's
  // locale.
  std::setlocale(LC_CTYPE, old.c_str());
  EXPECT_EQ(got, c.quoted);
}

// Plain single quotes are the usual form. An apostrophe switches to double quotes, unless
// something like $ or ! is present: then it's $x is closed, escaped and reopened as 'it'\''s $x'.
// Unprintable bytes go into $'...' pieces, with an empty '' in front when the text starts with
// one. The locale decides what prints: the same two bytes are \303\251 under C and stay as they
// are under C.UTF-8. The literal before "b" is split because b is a hex digit and would extend the
// escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, Quoting,
    ::testing::Values(QuoteCase{"plain", "'plain'", "C"}, QuoteCase{"", "''", "C"}, QuoteCase{"a b", "'a b'", "C"},
                      QuoteCase{"\x1b", "''$'\\033'", "C"}, QuoteCase{"a\nb", "'a'$'\\n''b'", "C"},
                      QuoteCase{"tab\there", "'tab'$'\\t''here'", "C"}, QuoteCase{"a\n", "'a'$'\\n'", "C"},
                      QuoteCase{"it's", "\"it's\"", "C"}, QuoteCase{"'", "\"'\"", "C"},
                      QuoteCase{"it's $x", "'it'\\''s $x'", "C"}, QuoteCase{"it's!x", "'it'\\''s!x'", "C"},
                      QuoteCase{"it's-x.y:z@w_v,u+t%s]", "\"it's-x.y:z@w_v,u+t%s]\"", "C"},
                      QuoteCase{"'\n", "''\\'''$'\\n'", "C"}, QuoteCase{"a\n'b", "'a'$'\\n'\\''b'", "C"},
                      QuoteCase{"x$y", "'x$y'", "C"}, QuoteCase{"back\\slash", "'back\\slash'", "C"},
                      QuoteCase{"\"q\"", "'\"q\"'", "C"}, QuoteCase{"~home", "'~home'", "C"},
                      QuoteCase{"\xff", "''$'\\377'", "C"}, QuoteCase{"\x7f", "''$'\\177'", "C"},
                      QuoteCase{"\xc3\xa9t\xc3\xa9", "''$'\\303\\251''t'$'\\303\\251'", "C"},
                      QuoteCase{"\xc3\xa9t\xc3\xa9", "'\xc3\xa9t\xc3\xa9'", "C.UTF-8"},
                      QuoteCase{"it's\xc3\xa9", "\"it's\xc3\xa9\"", "C.UTF-8"},
                      // A lone lead byte, and a separator the locale does not print.
                      QuoteCase{"\xc3", "''$'\\303'", "C.UTF-8"},
                      QuoteCase{"a\xe2\x80\xa8" "b", "'a'$'\\342\\200\\250''b'", "C.UTF-8"}));

struct CutCase {
  std::string text;
  std::string shown;
};

class Values : public ::testing::TestWithParam<CutCase> {};

TEST_P(Values, AreCutToSixteenBytesWithoutSplittingACharacter) {
  const std::string old = std::setlocale(LC_CTYPE, nullptr);
  // Fixed for every row, since where a character ends depends on the locale's encoding.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  const std::string got = QuotedValue(GetParam().text);
  std::setlocale(LC_CTYPE, old.c_str());
  EXPECT_EQ(got, GetParam().shown);
}

// Spells out long runs of escapes in the expected text; a count of zero or less gives an empty
// string.
std::string Repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The limit counts bytes of the input, not of the quoted form: 17 control bytes show 16 escapes,
// far more than 16 characters, and then the dots. Exactly 16 letters are shown whole, and the dots
// stand outside the quotes. In the two-byte row the limit falls inside the character, so only 15
// bytes remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, Values,
    ::testing::Values(CutCase{"abc", "'abc'"}, CutCase{"abcdefghijklmnop", "'abcdefghijklmnop'"},
                      CutCase{"abcdefghijklmnopq", "'abcdefghijklmnop'..."},
                      // 15 bytes, then a two-byte character across the cut.
                      CutCase{"abcdefghijklmno\xc3\xa9", "'abcdefghijklmno'..."},
                      CutCase{"\x01\x02\x03\x04\x05\x06\x07\x08\x0e\x0f\x10\x11\x12\x13\x14\x15\x16",
                              "''$'\\001\\002\\003\\004\\005\\006\\a\\b\\016\\017\\020\\021\\022\\023\\024\\025'..."},
                      // Bytes that are all continuations are cut where the limit is.
                      CutCase{std::string(20, '\x80'), "''$'" + Repeated("\\200", 16) + "'..."}));

}  // namespace
