#include "Converter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

std::size_t FormatTextRow(const Rastrix& image, int y, char* out) {
  const unsigned char* row = image.RowAddress(y);
  const int w = image.SizeX();
  const int c = image.Channels();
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

void SetTextOutput(const std::string& name) {
  toFile = name != "-";
  textName = name;
}

void ExportaImagem() {
  char line[32];
  if (!WriteAll(textFd, line, SizeLine(line))) FailWith(1, TextLabel() + ": " + std::strerror(errno));
  // The rows, top first, formatted a block at a time on worker threads and
  // written in order here, in few large writes.
  const std::size_t rowBytes = 4 * static_cast<std::size_t>(Image.SizeX()) + 1;
  const std::size_t height = static_cast<std::size_t>(Image.SizeY());
  const std::size_t rowsPerBlock = std::max<std::size_t>(1, kExportBlockBytes / rowBytes);
  const std::size_t blocks = (height + rowsPerBlock - 1) / rowsPerBlock;
  // A row wider than a block is a block alone, and is formatted into the one
  // buffer while nothing is written.
  const bool wide = rowBytes > kExportBlockBytes;
  const unsigned threads = wide ? 1 : static_cast<unsigned>(std::min<std::size_t>(WorkerThreads(), blocks));
  const auto make = [&](std::size_t b, std::vector<char>& out) {
    const std::size_t first = b * rowsPerBlock;
    const std::size_t n = std::min(rowsPerBlock, height - first);
    out.resize(n * rowBytes);
    std::size_t used = 0;
    for (std::size_t i = 0; i < n; ++i)
      used += FormatTextRow(Image, static_cast<int>(height - 1 - (first + i)), out.data() + used);
    out.resize(used);  // a picture without pixels gives bare line ends
  };
  int failure = 0;
  const auto take = [&](const std::vector<char>& block) {
    if (WriteAll(textFd, block.data(), block.size())) return true;
    failure = errno;
    return false;
  };
  // The workers are stopped before a failed write ends the program.
  if (!InOrder(blocks, threads, wide ? 1 : threads + 2, make, take))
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

void ConverterStart(int argc, char** argv) {
  CheckOperands(argc);
  CarregaImagem(argv[1]);
  if (!toFile) {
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

void ConverterWithoutWindow(int argc, char** argv) {
  ConverterStart(argc, argv);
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
