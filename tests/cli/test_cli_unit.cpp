// The pieces under the command line: the stream copy into a memory file, the
// option parser, the reader's account of a refused value, the unfilled picture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Program.h"
#include "Rastrix.h"
#include "Stream.h"
#include "TextReader.h"

namespace {

// Reads with pread at the offset already gathered, so the descriptor's own position never moves.
// The copy test relies on that: its later lseek check still sees where the copier left the
// position.
std::string ReadAll(int fd) {
  std::string s;
  char buf[65536];
  ssize_t n;
  while ((n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(s.size()))) > 0) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

// A stream that starts as a picture does (a PNG's signature), then anything.
std::string Bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 9));
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  s.replace(0, std::min(n, signature.size()), signature.substr(0, std::min(n, signature.size())));
  return s;
}

// A pipe whose writer runs beside the test, so streams longer than the
// pipe's buffer flow; it writes `bytes` and closes, or keeps writing forever.
struct Feeder {
  int rd = -1;
  std::thread writer;
  explicit Feeder(std::string bytes) {
    int fds[2];
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed pipe
    // ends the program.
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    rd = fds[0];
    // The thread owns the write end and its own copy of the bytes. Closing that end when done is
    // what gives the reader its end of file.
    writer = std::thread([w = fds[1], bytes = std::move(bytes)] {
      // A write may take only part of what it is offered, so the loop goes on from the count so
      // far.
      for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(w, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(w);
    });
  }
  // The read end closes before the join: a writer blocked on a full pipe would otherwise never
  // come back, and the join would wait forever.
  ~Feeder() {
    ::close(rd);
    writer.join();
  }
};

// One stream length against one cap; `fits` is true up to and including the cap.
struct StreamCase {
  const char* name;
  std::size_t bytes;
  std::uint64_t cap;
  bool fits;
};

class StreamCopy : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamCopy, HoldsTheStreamOrRefusesOnTheByteAfterTheCap) {
  const StreamCase& c = GetParam();
  const std::string data = Bytes(c.bytes);
  Feeder feed(data);
  LoadResult r;
  // Preset to a wrong outcome, so the check for Decoded below proves that the copy set it itself.
  r.outcome = LoadOutcome::Damaged;
  const int fd = CopyStreamToMemory(feed.rd, r, c.cap);
  if (!c.fits) {
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(r.outcome, LoadOutcome::StreamTooLarge);
    // Reading stopped at the byte past the cap: the rest is still there.
    std::string rest;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(feed.rd, buf, sizeof buf)) > 0) rest.append(buf, static_cast<std::size_t>(n));
    // The copy may take cap + 1 bytes and no more. With 3100000 bytes and a cap of 3000000, 99999
    // are left; with one byte over, substr starts exactly at the end and gives an empty string.
    EXPECT_EQ(rest, data.substr(static_cast<std::size_t>(c.cap) + 1));
    return;
  }
  ASSERT_GE(fd, 0);
  EXPECT_EQ(r.outcome, LoadOutcome::Decoded);
  struct stat st{};
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "handed on as a regular file";
  EXPECT_EQ(ReadAll(fd), data);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "read from the start";
  // Sealed: nobody can change the picture once it is copied.
  EXPECT_EQ(::pwrite(fd, "x", 1, 0), -1);
  // EPERM is the answer of a write seal. A descriptor merely opened for reading would give EBADF,
  // so the errno tells the two apart.
  EXPECT_EQ(errno, EPERM);
  // Growing by one byte must fail as well, since a write seal alone does not fix the length.
  EXPECT_NE(::ftruncate(fd, static_cast<off_t>(c.bytes) + 1), 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
}

// ExactlyTheCap and OneByteOver stand on either side of the limit. The last case sends 5242880
// bytes, far more than a pipe usually holds, so it passes only if the copy reads while the feeder
// is still writing, and it needs kStreamCapBytes to be at least that large.
INSTANTIATE_TEST_SUITE_P(Sizes, StreamCopy,
                         ::testing::Values(StreamCase{"Empty", 0, 100, true}, StreamCase{"Small", 5000, 10000, true},
                                           StreamCase{"ExactlyTheCap", 3000000, 3000000, true},
                                           StreamCase{"OneByteOver", 3000001, 3000000, false},
                                           StreamCase{"ManyOver", 3100000, 3000000, false},
                                           StreamCase{"LargerThanThePipe", 5 << 20, kStreamCapBytes, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// A stream whose first bytes carry no format's signature is refused there:
// nothing after them is read, however long it goes on.
TEST(StreamCopy, AStreamThatStartsAsNoPictureIsRefusedFromItsFirstBytes) {
  for (const std::size_t bytes : {std::size_t{10}, kSniffBytes, std::size_t{3} << 20}) {
    std::string data(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>('a' + i % 26);
    Feeder feed(data);
    LoadResult r;
    EXPECT_EQ(CopyStreamToMemory(feed.rd, r), -1) << bytes;
    EXPECT_EQ(r.outcome, LoadOutcome::UnknownFormat) << bytes;
    std::string rest;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(feed.rd, buf, sizeof buf)) > 0) rest.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(rest, data.substr(std::min(bytes, kSniffBytes))) << bytes;
  }
}

// A directory can be opened for reading, but read on it fails with EISDIR, which gives a read
// error without any special device.
TEST(StreamCopy, AReadErrorIsCannotOpenWithItsErrno) {
  const int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  LoadResult r;
  EXPECT_EQ(CopyStreamToMemory(dir, r), -1);
  EXPECT_EQ(r.outcome, LoadOutcome::CannotOpen);
  EXPECT_EQ(r.error, EISDIR);
  ::close(dir);
}

// A FIFO opened without blocking, as greyscribe opens every name: its
// writer may come later, or may already have come and gone.
TEST(StreamCopy, ANonBlockingFifoWaitsForItsWriterAndKeepsWhatItLeft) {
  // An array and not a literal, because mkdtemp writes the final name over the X's.
  char tmpl[] = "/tmp/greycli.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string fifo = std::string(tmpl) + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Must stay below the pipe's capacity, usually 65536 bytes: in the writer-first pass the whole
  // write happens on this thread before anything reads, and a longer one would block for good.
  const std::string data = Bytes(30000);
  for (const bool writerFirst : {true, false}) {
    // The read end is opened first. Without O_NONBLOCK this open would wait for a writer, and
    // without a reader the writer's own blocking open would wait in turn.
    const int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(rd, 0);
    const auto write = [&] {
      const int w = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      EXPECT_EQ(::write(w, data.data(), data.size()), static_cast<ssize_t>(data.size()));
      ::close(w);
    };
    std::thread later;
    if (writerFirst)
      write();
    else
      later = std::thread(write);
    LoadResult r;
    // With the writer gone, the copy must still collect the 30000 bytes left in the FIFO. With the
    // writer yet to come, a read returns 0 at once, and the copy must not take that for the end of
    // the stream.
    const int fd = CopyStreamToMemory(rd, r);
    // Joined before the assertion, because a failed ASSERT returns, and destroying a thread that
    // is still joinable ends the program. In the writer-first pass no thread was started.
    if (later.joinable()) later.join();
    ASSERT_GE(fd, 0) << writerFirst;
    EXPECT_EQ(ReadAll(fd), data) << writerFirst;
    ::close(fd);
    ::close(rd);
  }
  ::unlink(fifo.c_str());
  ::rmdir(tmpl);
}

// Asks the kernel what a descriptor refers to. readlink adds no terminating zero, so the string is
// built from the returned length; a failure gives an empty string.
std::string FdTarget(int fd) {
  char buf[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

TEST(OpenPicture, StreamsAreCopiedFilesAndDirectoriesAreNot) {
  char tmpl[] = "/tmp/greycli.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, file = dir + "/p.bin", fifo = dir + "/fifo";
  const std::string data = Bytes(200000);
  {
    const int f = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::write(f, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(f);
  }
  LoadResult r;
  // A regular file and a directory come back as opened, for the caller's
  // checks; only streams become memory files.
  for (const std::string& name : {file, dir}) {
    const int fd = OpenPicture(name.c_str(), r);
    ASSERT_GE(fd, 0) << name;
    // The link still naming the original path shows that no copy was made.
    EXPECT_EQ(FdTarget(fd), name);
    ::close(fd);
  }
  // A FIFO whose writer comes only after the open: it is waited for.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The 200000 bytes exceed what the pipe usually holds, so the writer needs OpenPicture to drain
  // the FIFO meanwhile and cannot run on this thread.
  std::thread writer([&] {
    const int w = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    for (std::size_t done = 0; w >= 0 && done < data.size();) {
      const ssize_t n = ::write(w, data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(w);
  });
  const int fd = OpenPicture(fifo.c_str(), r);
  writer.join();
  ASSERT_GE(fd, 0);
  // Links of memory files start with "/memfd:"; rfind with position 0 tests just the prefix.
  EXPECT_EQ(FdTarget(fd).rfind("/memfd:", 0), 0u) << FdTarget(fd);
  EXPECT_EQ(ReadAll(fd), data);
  ::close(fd);
  // A character device is a stream too.
  const int null = OpenPicture("/dev/null", r);
  // A stream that ends at once is no failure: it gives a valid, empty memory file.
  ASSERT_GE(null, 0);
  EXPECT_EQ(FdTarget(null).rfind("/memfd:", 0), 0u);
  EXPECT_EQ(ReadAll(null), "");
  ::close(null);

  EXPECT_EQ(OpenPicture((dir + "/missing").c_str(), r), -1);
  EXPECT_EQ(r.outcome, LoadOutcome::CannotOpen);
  EXPECT_EQ(r.error, ENOENT);
  ::unlink(fifo.c_str());
  ::unlink(file.c_str());
  ::rmdir(dir.c_str());
}

struct LineCase {
  std::vector<const char*> args;
  CommandLine::Action action;
  bool noWindow;
  // Toolkit options with their values, in the order given.
  std::vector<std::string> toolkit;
  std::vector<std::string> operands;
};

class CommandLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLines, AreReadAsBothProgramsReadThem) {
  const LineCase& c = GetParam();
  // Built like main's argv: a program name first and a null pointer last, which argc leaves out.
  // For "-n a.png" the vector has four entries and argc is 3.
  std::vector<char*> argv{const_cast<char*>("prog")};
  for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  const CommandLine line = ParseCommandLine(static_cast<int>(argv.size()) - 1, argv.data());
  EXPECT_EQ(line.action, c.action);
  // For the other actions only the action is compared, so those rows leave the remaining fields
  // empty.
  if (c.action != CommandLine::Action::Run) return;
  EXPECT_EQ(line.noWindow, c.noWindow);
  EXPECT_EQ(line.toolkit, c.toolkit);
  EXPECT_EQ(line.operands, c.operands);
}

using A = CommandLine::Action;
// Arguments are judged from left to right and the first deciding one wins: "--version -x" is
// Version, while "-x --help" is BadOption. A file name that starts with a dash needs "--" before
// it, as "-name.png" shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLines,
    ::testing::Values(
        LineCase{{"a.png"}, A::Run, false, {}, {"a.png"}}, LineCase{{"-n", "a.png"}, A::Run, true, {}, {"a.png"}},
        LineCase{{"a.png", "--no-window"}, A::Run, true, {}, {"a.png"}},
        LineCase{{"-"}, A::Run, false, {}, {"-"}},
        LineCase{{"--", "-n", "--help"}, A::Run, false, {}, {"-n", "--help"}},
        LineCase{{"-geometry", "30x20+1+1", "-iconic", "x", "-display", ":5"},
                 A::Run, false, {"-geometry", "30x20+1+1", "-iconic", "-display", ":5"}, {"x"}},
        // The value of a toolkit option is never taken for our option or a name.
        LineCase{{"-display", "-n"}, A::Run, false, {"-display", "-n"}, {}},
        LineCase{{"-display"}, A::Run, false, {"-display"}, {}},  // the toolkit complains
        LineCase{{"a", "b"}, A::Run, false, {}, {"a", "b"}},      // the count is the program's to check
        LineCase{{"--help"}, A::Help, false, {}, {}}, LineCase{{"a.png", "-h"}, A::Help, false, {}, {}},
        LineCase{{"--version", "-x"}, A::Version, false, {}, {}}, LineCase{{"-x", "--help"}, A::BadOption, false, {}, {}},
        LineCase{{"-name.png"}, A::BadOption, false, {}, {}}, LineCase{{"--nowindow"}, A::BadOption, false, {}, {}},
        LineCase{{"-N"}, A::BadOption, false, {}, {}}));

TEST(CommandLines, AnUnknownOptionIsNamed) {
  char* argv[] = {const_cast<char*>("p"), const_cast<char*>("-q"), nullptr};
  EXPECT_EQ(ParseCommandLine(2, argv).bad, "-q");
}

// `want` is how many values are asked for and `stored` how many arrive before reading stops.
// `refused` is compared only for NotInteger and OutOfRange.
struct RefusalCase {
  const char* text;
  std::size_t want;
  TextReader::Result result;
  std::size_t stored;
  const char* refused;
};

class ReaderRefusal : public ::testing::TestWithParam<RefusalCase> {};

// What greypaint's message names: how many values came before the refused
// one, and the refused text itself.
TEST_P(ReaderRefusal, CountsTheValuesBeforeItAndQuotesIt) {
  const RefusalCase& c = GetParam();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string text = c.text;
  // The text is short enough for the pipe to hold, so it is written and closed before the reader
  // starts, and no thread is needed.
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  // A small buffer: the refusal may sit across a refill.
  TextReader r(fds[0], 7);
  std::vector<int> v(c.want);
  EXPECT_EQ(r.Next(c.want, v.data()), c.result);
  EXPECT_EQ(r.Stored(), c.stored);
  if (c.result == TextReader::Result::NotInteger || c.result == TextReader::Result::OutOfRange) {
    EXPECT_EQ(r.Refused(), c.refused);
  }
  ::close(fds[0]);
}

// In "1.5 2" the 1 counts as a value and ".5" is refused as the next one. 4294967296 is 2 to the
// power 32, which would wrap to 0 in 32 bits and look valid; -2147483649 is one below the smallest
// int. With fills of seven bytes, "x7y" is split after its x.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderRefusal,
    ::testing::Values(RefusalCase{"1 2 abc 4", 4, TextReader::Result::NotInteger, 2, "abc"},
                      RefusalCase{"   1   2   3 x7y 5", 5, TextReader::Result::NotInteger, 3, "x7y"},
                      RefusalCase{"1 +q", 2, TextReader::Result::NotInteger, 1, "+q"},
                      RefusalCase{"1.5 2", 2, TextReader::Result::NotInteger, 1, ".5"},
                      RefusalCase{"7 4294967296 1", 3, TextReader::Result::OutOfRange, 1, "4294967296"},
                      RefusalCase{"-2147483649", 1, TextReader::Result::OutOfRange, 0, "-2147483649"},
                      RefusalCase{"1 2 3", 5, TextReader::Result::End, 3, ""},
                      RefusalCase{"1 2 3 4", 4, TextReader::Result::Ok, 4, ""}));

TEST(UnfilledPicture, HasTheSizeAndChecksOfSetSizeWithoutTheWhite) {
  Rastrix img(3);
  ASSERT_TRUE(img.SetSizeUnfilled(5, 3, 3));
  EXPECT_EQ(img.SizeX(), 5);
  EXPECT_EQ(img.SizeY(), 3);
  ASSERT_NE(img.GetImagePtr(), nullptr);
  // Rows are packed without padding: row 2 starts 30 bytes in, at 2 rows of 5 pixels of 3 bytes.
  EXPECT_EQ(img.RowAddress(2), img.GetImagePtr() + 2 * 5 * 3);
  EXPECT_EQ(img.RowAddress(3), nullptr);
  EXPECT_EQ(img.RowAddress(-1), nullptr);
  // Refused where SetSize refuses, with no buffer left.
  EXPECT_FALSE(img.SetSizeUnfilled(26755, 26755, 3));
  // 26755 x 26755 x 3 is 2147490075, just above the largest int, 2147483647. The refusal also
  // drops the 5 x 3 picture held until then.
  EXPECT_EQ(img.GetImagePtr(), nullptr);
  EXPECT_EQ(img.SizeX(), 0);
  EXPECT_FALSE(img.SetSizeUnfilled(2, 2, 2));
  // SetSize still whitens.
  ASSERT_TRUE(img.SetSize(2, 1, 3));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(img.GetImagePtr()[i], 255);
}

}  // namespace
