#include "Converter.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Console.h"
#include "Load.h"
#include "OutputFile.h"
#include "Outcome.h"
#include "Protocol.h"
#include "Viewer.h"
#include "Workers.h"

Rastrix Image(3);

namespace {

// About this much text a block of the export.
constexpr std::size_t kExportBlockBytes = std::size_t{2} << 20;

// Where the text image goes: standard output, or -o's file.
bool toFile = false;
std::string textName;
int textFd = 1;

// What a failed write of the text image is said as.
std::string TextLabel() { return toFile ? Quoted(textName) : std::string("standard output"); }

std::size_t SizeLine(char (&line)[32]) {
  return static_cast<std::size_t>(std::snprintf(line, sizeof line, "%d %d\n", Image.SizeX(), Image.SizeY()));
}

void EmitSizeLine() {
  char line[32];
  Emit(line, SizeLine(line));
}

// The 4-character field of every grey level, right-aligned.
struct FieldTable {
  char text[256][4];
  FieldTable() {
    for (int v = 0; v < 256; ++v) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%4d", v);
      std::memcpy(text[v], buf, 4);
    }
  }
};
const FieldTable fields;

// The three weighted products of PointIntensity for every sample value,
// taken from PointIntensity itself with one channel non-zero: the others add
// exact zeros, so each entry is the very double its product is. Summed in its
// order, (red + green) + blue, they give the same intensity bit for bit
// without the conversions and multiplications per pixel.
struct ProductTable {
  double red[256];
  double green[256];
  double blue[256];
  ProductTable() {
    for (int v = 0; v < 256; ++v) {
      const auto s = static_cast<unsigned char>(v);
      red[v] = PointIntensity(s, 0, 0);
      green[v] = PointIntensity(0, s, 0);
      blue[v] = PointIntensity(0, 0, s);
    }
  }
  int Grey(const unsigned char* px) const { return static_cast<int>((red[px[0]] + green[px[1]]) + blue[px[2]]); }
};
const ProductTable products;

}  // namespace

namespace {

// One pixel row (or none: a bare line end) as a text image line.
std::size_t FormatPixelRow(const unsigned char* row, int w, int c, char* out) {
  char* o = out;
  if (row != nullptr) {
    for (int x = 0; x < w; ++x, row += c) {
      std::memcpy(o, fields.text[products.Grey(row) & 0xFF], 4);
      o += 4;
    }
  }
  *o++ = '\n';
  return static_cast<std::size_t>(o - out);
}

// A standard output written while the picture decodes, cut back to where it
// began if a signal ends the program then: an unfinished text was never
// left there. The ending signals, whichever thread they reach, are passed to
// a watcher of their own, which waits for the write under way, cuts the
// file back and ends the program with the signal, so that no write can
// follow the cut.
pthread_t cutBackWatcher;
void PassToWatcher(int sig) { ::pthread_kill(cutBackWatcher, sig); }

class CutBack {
 public:
  // Before any thread that writes is started.
  bool Arm(off_t at) {
    at_ = at;
    sigemptyset(&set_);
    for (int sig : kSignals) {
      struct sigaction old {};
      // A signal someone chose to ignore (nohup) stays ignored.
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) sigaddset(&set_, sig);
    }
    // The watcher starts with them blocked, and waits for them.
    sigset_t waited = set_, before;
    sigaddset(&waited, Done());
    if (::pthread_sigmask(SIG_BLOCK, &waited, &before) != 0) return false;
    try {
      watcher_ = std::thread([this, waited] { Watch(waited); });
    } catch (...) {
      ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
      return false;
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    cutBackWatcher = watcher_.native_handle();
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
      passed_[i] = sigismember(&set_, kSignals[i]) == 1;
      if (!passed_[i]) continue;
      struct sigaction sa {};
      sa.sa_handler = PassToWatcher;
      sigemptyset(&sa.sa_mask);
      passed_[i] = ::sigaction(kSignals[i], &sa, &before_[i]) == 0;
    }
    return true;
  }

  // The stream is over: the signals come as before, the watcher ends.
  void Disarm() {
    if (!watcher_.joinable()) return;
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
      if (passed_[i]) ::sigaction(kSignals[i], &before_[i], nullptr);
    ::pthread_kill(watcher_.native_handle(), Done());
    watcher_.join();
  }

  // Held by the writer across each write, so that the cut waits for it.
  std::mutex writing;
  bool cut = false;  // under `writing`: no write may start

 private:
  static int Done() { return SIGRTMIN + 1; }  // the stream's end, from Disarm

  void Watch(sigset_t waited) {
    int sig = 0;
    while (::sigwait(&waited, &sig) == 0 && sig != Done()) {
      if (sigismember(&set_, sig) != 1) continue;
      {
        std::lock_guard<std::mutex> lock(writing);
        cut = true;
        if (::ftruncate(1, at_) != 0) {
        }
      }
      // The default action, in this thread, where the signal is let through.
      ::signal(sig, SIG_DFL);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, sig);
      ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
      ::raise(sig);
    }
  }

  static constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2};
  off_t at_ = 0;
  sigset_t set_{};
  struct sigaction before_[sizeof kSignals / sizeof kSignals[0]] {};
  bool passed_[sizeof kSignals / sizeof kSignals[0]] = {};
  std::thread watcher_;
};

// A picture's pixels as the text image is written from them: rows bottom-up.
struct Pixels {
  const unsigned char* data;
  int width, height, channels;
};

// Writes the text image of `p` to `fd`: the size line, then the rows, top
// first, formatted a block at a time on worker threads and written in order
// here, in few large writes. `ready(n)` waits until the first n rows from
// the top may be read, false when they never will; `formatted(first, n)`
// is told of rows no longer read. False on a failed write (`failure` its
// errno) or rows that never came (`failure` 0).
bool WriteTextImage(int fd, const Pixels& p, std::size_t blockBytes, unsigned mostThreads,
                    const std::function<bool(std::size_t)>& ready, int& failure, CutBack* cutBack = nullptr,
                    const std::function<void(std::size_t, std::size_t)>& formatted = nullptr) {
  failure = 0;
  char line[32];
  const auto sizeLine = static_cast<std::size_t>(std::snprintf(line, sizeof line, "%d %d\n", p.width, p.height));
  {
    std::unique_lock<std::mutex> lock;
    if (cutBack != nullptr) lock = std::unique_lock<std::mutex>(cutBack->writing);
    if (!WriteAll(fd, line, sizeLine)) {
      failure = errno;
      return false;
    }
  }
  const std::size_t rowBytes = 4 * static_cast<std::size_t>(p.width) + 1;
  const std::size_t height = static_cast<std::size_t>(p.height);
  const std::size_t rowsPerBlock = std::max<std::size_t>(1, blockBytes / rowBytes);
  const std::size_t blocks = (height + rowsPerBlock - 1) / rowsPerBlock;
  // A row wider than a block is a block alone, and is formatted into the one
  // buffer while nothing is written.
  const bool wide = rowBytes > blockBytes;
  const unsigned threads = wide ? 1 : static_cast<unsigned>(std::min<std::size_t>(mostThreads, blocks));
  const std::size_t stride = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.channels);
  std::atomic<bool> missing{false};
  const auto make = [&](std::size_t b, std::vector<char>& out) {
    const std::size_t first = b * rowsPerBlock;
    const std::size_t n = std::min(rowsPerBlock, height - first);
    if (ready && !ready(first + n)) {
      missing = true;
      out.clear();
      return;
    }
    out.resize(n * rowBytes);
    std::size_t used = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char* row = p.data != nullptr ? p.data + (height - 1 - (first + i)) * stride : nullptr;
      used += FormatPixelRow(row, p.width, p.channels, out.data() + used);
    }
    out.resize(used);  // a picture without pixels gives bare line ends
    if (formatted) formatted(first, n);
  };
  const auto take = [&](const std::vector<char>& block) {
    if (missing.load()) return false;
    std::unique_lock<std::mutex> lock;
    if (cutBack != nullptr) {
      lock = std::unique_lock<std::mutex>(cutBack->writing);
      if (cutBack->cut) return false;
    }
    if (WriteAll(fd, block.data(), block.size())) return true;
    failure = errno;
    return false;
  };
  // The workers are stopped before a failed write ends the program.
  return InOrder(blocks, threads, wide ? 1 : threads + 2, make, take) && !missing.load();
}

// The text image written while the picture decodes, where the decoder tells
// its rows as they come (top first, as the text's are): by the end of the
// decode little is left to write. Whatever a failed load would have shown
// stays unseen: the text goes into -o's temporary file, removed on failure,
// or into a standard output that is a regular file at its end, which is cut
// back to where it was before the error lines are written. Anywhere else
// (a pipe, a terminal) nothing is written before the picture is whole.
class StreamedText {
 public:
  // `giveBack`: the picture is not read after its text (no window shows
  // it), so the pages of the rows formatted go back to the system as the
  // text is made, beside the decode, rather than all at the end.
  explicit StreamedText(bool giveBack) : giveBack_(giveBack) {}
  StreamedText(const StreamedText&) = delete;
  StreamedText& operator=(const StreamedText&) = delete;
  ~StreamedText() { Stop(); }

  // Main thread: the first `rows` rows from the top of `pixels` are final.
  void Rows(const unsigned char* pixels, int width, int height, int channels, int rows) {
    if (refused_) return;
    if (!thread_.joinable() && !Begin(Pixels{pixels, width, height, channels})) {
      refused_ = true;
      return;
    }
    std::lock_guard<std::mutex> lock(m_);
    rows_ = static_cast<std::size_t>(rows);
    grown_.notify_all();
  }

  // Main thread: the rows told are void; what was written is taken back.
  void Abandoned() {
    if (!thread_.joinable()) return;
    Stop();
    if (toFile) {
      out_.Abandon();
    } else {
      if (::ftruncate(1, start_) != 0 || ::lseek(1, start_, SEEK_SET) < 0) {
        // Checked to work when the stream began: nothing else is left to do.
      }
      cutBack_.Disarm();
    }
  }

  // After the load: true when the whole text went out with the picture
  // (then -o's file is committed here); false when it must be written now.
  bool Complete() {
    if (!thread_.joinable()) return false;
    thread_.join();
    if (!written_) {
      if (failure_ != 0) FailWith(1, TextLabel() + ": " + std::strerror(failure_));
      Abandoned();
      return false;
    }
    if (!toFile) cutBack_.Disarm();
    if (toFile && !out_.Commit()) FailWith(1, Quoted(textName) + ": " + std::strerror(errno));
    return true;
  }

 private:
  bool Begin(const Pixels& p) {
    int fd = 1;
    if (toFile) {
      if (!out_.Open(textName)) return false;
      fd = out_.Fd();
    } else {
      // A regular file at its end, which we may cut back: the truncation to
      // the size it has is tried now.
      struct stat st {};
      const off_t at = ::lseek(1, 0, SEEK_CUR);
      if (::fstat(1, &st) != 0 || !S_ISREG(st.st_mode) || at < 0 || at != st.st_size || ::ftruncate(1, at) != 0)
        return false;
      start_ = at;
      if (!cutBack_.Arm(at)) return false;
    }
    pixels_ = p;
    // The decode is the slower side: a few threads keep up with it, in
    // small blocks, so that little is held and little is left at its end.
    const unsigned threads = std::min(WorkerThreads(), 4u);
    try {
      thread_ = std::thread([this, fd, threads] {
        const auto ready = [this](std::size_t n) {
          std::unique_lock<std::mutex> lock(m_);
          grown_.wait(lock, [&] { return stop_ || rows_ >= n; });
          return !stop_;
        };
        int failure = 0;
        std::function<void(std::size_t, std::size_t)> formatted;
        if (giveBack_) formatted = [this](std::size_t first, std::size_t n) { GiveBack(first, n); };
        written_ = WriteTextImage(fd, pixels_, kStreamBlockBytes, threads, ready, failure, toFile ? nullptr : &cutBack_,
                                  formatted);
        failure_ = failure;
      });
    } catch (...) {  // no thread: the text is written after the load, as anywhere else
      if (toFile) out_.Abandon();
      if (!toFile) cutBack_.Disarm();
      return false;
    }
    return true;
  }

  // The pages wholly within the rows first .. first + n - 1 from the top
  // (bottom-up in memory): the told rows are in the loader's shared memory
  // file, whose pages this frees; they read as zeros after.
  void GiveBack(std::size_t first, std::size_t n) const {
    if (pixels_.data == nullptr) return;
    const PageSpan s = PagesWithinRows(reinterpret_cast<std::uintptr_t>(pixels_.data),
                                       static_cast<std::size_t>(pixels_.width) * static_cast<std::size_t>(pixels_.channels),
                                       static_cast<std::size_t>(pixels_.height), first, n,
                                       static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)));
    // A refusal leaves the pages to the picture's release.
    if (s.from < s.to) ::madvise(reinterpret_cast<void*>(s.from), s.to - s.from, MADV_REMOVE);
  }

  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    grown_.notify_all();
    thread_.join();
  }

  static constexpr std::size_t kStreamBlockBytes = std::size_t{512} << 10;
  const bool giveBack_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable grown_;
  std::size_t rows_ = 0;
  bool stop_ = false;
  bool refused_ = false;
  bool written_ = false;
  int failure_ = 0;
  Pixels pixels_{nullptr, 0, 0, 0};
  off_t start_ = 0;
  OutputFile out_;
  CutBack cutBack_;
};

}  // namespace

PageSpan PagesWithinRows(std::uintptr_t base, std::size_t stride, std::size_t height, std::size_t first,
                         std::size_t n, std::uintptr_t page) {
  if (page == 0 || first >= height || n == 0) return PageSpan{0, 0};
  n = std::min(n, height - first);
  const std::uintptr_t from = (base + (height - first - n) * stride + page - 1) / page * page;
  const std::uintptr_t to = (base + (height - first) * stride) / page * page;
  return from < to ? PageSpan{from, to} : PageSpan{0, 0};
}

std::size_t FormatTextRow(const Rastrix& image, int y, char* out) {
  return FormatPixelRow(image.RowAddress(y), image.SizeX(), image.Channels(), out);
}

void SetTextOutput(const std::string& name) {
  toFile = name != "-";
  textName = name;
}

void ExportaImagem() {
  int failure = 0;
  const Pixels p{Image.GetImagePtr(), Image.SizeX(), Image.SizeY(), Image.Channels()};
  if (!WriteTextImage(textFd, p, kExportBlockBytes, WorkerThreads(), nullptr, failure))
    FailWith(1, TextLabel() + ": " + std::strerror(failure));
}

void ConvertToGrayscale() {
  EmitSizeLine();
  unsigned char* data = Image.GetImagePtr();
  if (data == nullptr) return;
  // Each pixel's new value depends on its own old value only, so one pass
  // over the buffer in memory order gives what the row-by-row walk gives.
  const std::size_t c = static_cast<std::size_t>(Image.Channels());
  const std::size_t pixels = static_cast<std::size_t>(Image.SizeX()) * static_cast<std::size_t>(Image.SizeY());
  unsigned char* px = data;
  for (std::size_t n = 0; n < pixels; ++n, px += c) {
    const auto v = static_cast<unsigned char>(products.Grey(px) & 0xFF);
    px[0] = px[1] = px[2] = v;  // alpha, where there is one, stays
  }
}

namespace {

// "a/bin/../libexec/x" as "a/libexec/x": the place a user would look.
std::string Tidy(const std::string& path) {
  std::vector<std::string> parts;
  for (std::size_t at = 1; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// The decoder helper could not be started: where it was looked for.
std::string HelperMissing(const LoadResult& r) {
  const std::string& found = DecoderHelperPath();
  if (!found.empty())
    return "the decoder helper " + Quoted(Tidy(found)) + " could not be started: " +
           std::strerror(r.error != 0 ? r.error : ENOEXEC);
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "the decoder helper greydecode could not be found: the program's own place is not known";
  std::string dir(self, static_cast<std::size_t>(n));
  dir.erase(dir.find_last_of('/') + 1);
  return "the decoder helper is not at " + Quoted(Tidy(dir + GREY_HELPER_FROM_BINDIR + "/" + kDecoderHelperName)) +
         " (nor at " + Quoted(Tidy(dir + kDecoderHelperName)) + ")";
}

// After the load's own "Error loading image NAME." line: the second line,
// the reason on standard error, status 1.
[[noreturn]] void LoadFailed(const char* nome, const LoadResult& result) {
  static const char notFound[] = "Imagem nao encontrada!\n";
  Emit(notFound, sizeof notFound - 1);
  // The reason, in the form other tools use, beside the two fixed lines.
  std::string reason =
      result.outcome == LoadOutcome::HelperMissing ? HelperMissing(result) : DescribeLoadResult(result);
  if (reason.empty()) reason = "cannot be loaded";
  FailWith(1, Quoted(nome) + ": " + reason);
}

// One picture operand, or the usage line and status 1.
void CheckOperands(int argc) {
  if (argc == 2) return;
  static const char usage[] = "Formato: ./greyscribe NomeDaImagem > NomeDoTxt\n";
  Emit(usage, sizeof usage - 1);
  FailWith(1, "takes one picture, " + std::to_string(argc - 1) + " given (greyscribe --help tells more)");
}

}  // namespace

void CarregaImagem(char* nome) {
  if (Image.Load(nome) == 0) LoadFailed(nome, LastLoadResult());
}

void ConverterSize(int argc, char** argv) {
  CheckOperands(argc);
  long long width = 0, height = 0;
  LoadResult why;
  if (!DescribePicture(argv[1], width, height, &why)) {
    // The line a failed load writes, then the rest of its failure.
    WriteStdoutText("Error loading image ");
    WriteStdoutText(argv[1]);
    WriteStdoutText(".\n");
    LoadFailed(argv[1], why);
  }
  char line[48];
  Emit(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "%lld %lld\n", width, height)));
  std::exit(0);
}

void ConverterPrefetch(const CommandLine& line) {
  // Only a command line that ConverterStart will accept; a wrong guess
  // costs no more than a decode that is thrown away.
  if (line.operands.size() == 1) PrefetchPicture(line.operands[0].c_str());
}

namespace {

// `keep`: the picture is shown after its text.
void Convert(int argc, char** argv, bool keep) {
  CheckOperands(argc);
  StreamedText streamed(!keep);
  RowWatch watch;
  watch.rows = [&](const unsigned char* pixels, int w, int h, int c, int rows) { streamed.Rows(pixels, w, h, c, rows); };
  watch.abandoned = [&] { streamed.Abandoned(); };
  WatchDecodedRows(&watch);
  CarregaImagem(argv[1]);
  WatchDecodedRows(nullptr);
  if (streamed.Complete()) {
    // Written while it decoded.
  } else if (!toFile) {
    ExportaImagem();
  } else {
    // Opened only once the picture is loaded: a picture that cannot be
    // leaves no file behind, nor a file replaced.
    OutputFile out;
    if (!out.Open(textName)) FailWith(1, Quoted(textName) + ": " + std::strerror(errno));
    textFd = out.Fd();
    ExportaImagem();
    textFd = 1;
    if (!out.Commit()) FailWith(1, Quoted(textName) + ": " + std::strerror(errno));
  }
  EndDecoding();
}

}  // namespace

void ConverterStart(int argc, char** argv) { Convert(argc, argv, true); }

void ConverterWithoutWindow(int argc, char** argv) {
  Convert(argc, argv, false);
  std::exit(0);
}

void keyboard(unsigned char key, int /*x*/, int /*y*/) {
  switch (key) {
    case kKeyEsc:
      QuitViewer();
    case 'g':
      ConvertToGrayscale();
      RedrawViewer();
      break;
    default:
      break;
  }
}
