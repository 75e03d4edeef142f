// In-process costs of the two programs on a photograph-sized picture: the text
// image export (one row, the whole picture to /dev/null and to a file), the g
// key's grey conversion, reading the text image back from a file and from
// a pipe, and a decoded picture turned to its orientation. The end-to-end times, window and decoder included, come from
// compare.sh.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Converter.h"
#include "Picture.h"
#include "LayoutRows.h"
#include "Orient.h"
#include "Workers.h"
#include "TextReader.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

const bool kNoSigpipe = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// Converter's global picture, filled with the smooth test picture once.
void PrepareImage(int w, int h) {
  if (Image.SizeX() == w && Image.SizeY() == h) return;
  if (!Image.SetSize(w, h, 3)) std::abort();
  MakeSmoothPicture(w, h, Image.GetImagePtr());
}

// Points standard output somewhere else for the lifetime of the object, so
// the programs' own writes do not mix with the benchmark's report.
class StdoutTo {
 public:
  explicit StdoutTo(int fd) : saved_(::dup(1)) { ::dup2(fd, 1); }
  ~StdoutTo() {
    ::dup2(saved_, 1);
    ::close(saved_);
  }
  StdoutTo(const StdoutTo&) = delete;
  StdoutTo& operator=(const StdoutTo&) = delete;

 private:
  int saved_;
};

std::size_t TextImageBytes(int w, int h) {
  return std::to_string(w).size() + 1 + std::to_string(h).size() + 1 +
         static_cast<std::size_t>(h) * (4 * static_cast<std::size_t>(w) + 1);
}

void BM_FormatTextRow(benchmark::State& state) {
  PrepareImage(kWidth, kHeight);
  std::vector<char> line(4 * kWidth + 1);
  int y = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatTextRow(Image, y, line.data()));
    benchmark::ClobberMemory();
    y = (y + 1) % kHeight;
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(line.size()));
}
BENCHMARK(BM_FormatTextRow);

void BM_ExportaImagemDevNull(benchmark::State& state) {
  PrepareImage(kWidth, kHeight);
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  {
    StdoutTo redirect(fd);
    for (auto _ : state) ExportaImagem();
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(TextImageBytes(kWidth, kHeight)));
}
BENCHMARK(BM_ExportaImagemDevNull)->Unit(benchmark::kMillisecond);

// A real file in the temporary directory, emptied before every pass, as the
// shell's redirection gives it.
void BM_ExportaImagemFile(benchmark::State& state) {
  PrepareImage(kWidth, kHeight);
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/grey_bench_XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) {
    state.SkipWithError("cannot create a temporary file");
    return;
  }
  ::unlink(path.c_str());
  {
    StdoutTo redirect(fd);
    for (auto _ : state) {
      state.PauseTiming();
      if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) std::abort();
      state.ResumeTiming();
      ExportaImagem();
    }
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(TextImageBytes(kWidth, kHeight)));
}
BENCHMARK(BM_ExportaImagemFile)->Unit(benchmark::kMillisecond);

void BM_ConvertToGrayscale(benchmark::State& state) {
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  {
    StdoutTo redirect(fd);
    for (auto _ : state) {
      state.PauseTiming();
      PrepareImage(1, 1);  // force a fresh colour picture each pass
      PrepareImage(kWidth, kHeight);
      state.ResumeTiming();
      ConvertToGrayscale();
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(kWidth) * kHeight);
}
BENCHMARK(BM_ConvertToGrayscale)->Unit(benchmark::kMillisecond);

// The text image the converter writes for the smooth picture, pixel lines
// only (the size line is not what the loader's inner loop reads).
const std::string& PixelText(int w, int h) {
  static std::string text;
  if (text.empty()) {
    PrepareImage(w, h);
    std::vector<char> line(4 * static_cast<std::size_t>(w) + 1);
    text.reserve(static_cast<std::size_t>(h) * line.size());
    for (int y = h - 1; y >= 0; --y) text.append(line.data(), FormatTextRow(Image, y, line.data()));
  }
  return text;
}

// Reads every value of the text as the loader does, a row at a time.
bool ReadAll(TextReader& reader, int w, int h, unsigned char* row) {
  std::vector<int> values(static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    if (reader.Next(values.size(), values.data()) != TextReader::Result::Ok) return false;
    for (int x = 0; x < w; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = static_cast<unsigned char>(values[x] & 0xFF);
    benchmark::DoNotOptimize(row);
  }
  return true;
}

// Standard input redirected from a file: a memory file stands in for it.
void BM_TextReaderFile(benchmark::State& state) {
  const int h = static_cast<int>(state.range(0));
  const std::string& text = PixelText(kWidth, kHeight);
  const std::size_t bytes = static_cast<std::size_t>(h) * (4 * kWidth + 1);
  const int fd = ::memfd_create("grey_bench", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, text.data(), bytes) != static_cast<ssize_t>(bytes)) {
    state.SkipWithError("cannot fill a memory file");
    return;
  }
  std::vector<unsigned char> row(3 * kWidth);
  for (auto _ : state) {
    if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
    TextReader reader(fd);
    if (!ReadAll(reader, kWidth, h, row.data())) {
      state.SkipWithError("reader failed");
      break;
    }
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(bytes));
}
BENCHMARK(BM_TextReaderFile)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// The rows read by offset, as greypaint reads a redirected file: all of the
// picture's pixels placed, by one thread and by as many as it would start.
void BM_LayoutRows(benchmark::State& state) {
  const std::string& text = PixelText(kWidth, kHeight);
  // From the line end of the size line on, where greypaint's reader stands.
  const int fd = ::memfd_create("grey_bench", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, "\n", 1) != 1 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    state.SkipWithError("cannot fill a memory file");
    return;
  }
  std::vector<unsigned char> pixels(3 * static_cast<std::size_t>(kWidth) * kHeight);
  LayoutPlan plan;
  plan.fd = fd;
  plan.width = kWidth;
  plan.height = kHeight;
  plan.pixels = pixels.data();
  plan.threads = state.range(0) == 0 ? WorkerThreads() : static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    if (ReadLayoutRows(plan) != kHeight) {
      state.SkipWithError("rows out of the layout");
      break;
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size()));
}
// 0: the threads greypaint would start here.
BENCHMARK(BM_LayoutRows)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Standard input from a pipe, a writer thread on the other end.
void BM_TextReaderPipe(benchmark::State& state) {
  const int h = 1000;
  const std::string& text = PixelText(kWidth, kHeight);
  const std::size_t bytes = static_cast<std::size_t>(h) * (4 * kWidth + 1);
  std::vector<unsigned char> row(3 * kWidth);
  for (auto _ : state) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    std::thread writer([&] {
      std::size_t done = 0;
      while (done < bytes) {
        const ssize_t n = ::write(fds[1], text.data() + done, bytes - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fds[1]);
    });
    TextReader reader(fds[0]);
    const bool ok = ReadAll(reader, kWidth, h, row.data());
    ::close(fds[0]);  // a writer left over after a failure gets EPIPE, not a hang
    writer.join();
    if (!ok) {
      state.SkipWithError("reader failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(bytes));
}
BENCHMARK(BM_TextReaderPipe)->Unit(benchmark::kMillisecond);

}  // namespace

// A decoded RGB picture turned to its TIFF orientation in the helper: 3
// (half a turn, rows read backwards) and 6 (a quarter turn, the one that
// reads the stored rows across).
void BM_Oriented(benchmark::State& state) {
  const auto orientation = static_cast<unsigned>(state.range(0));
  const std::size_t bytes = std::size_t{kWidth} * kHeight * 3;
  for (auto _ : state) {
    auto* p = static_cast<unsigned char*>(std::malloc(bytes));
    if (p == nullptr) {
      state.SkipWithError("out of memory");
      break;
    }
    std::memset(p, 7, bytes);
    int w = kWidth, h = kHeight;
    unsigned char* turned = formats::Oriented(p, w, h, 3, orientation);
    benchmark::DoNotOptimize(turned);
    std::free(turned != nullptr ? turned : p);
  }
}
BENCHMARK(BM_Oriented)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
